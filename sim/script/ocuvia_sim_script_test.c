/*
 * Each call of ocuvia_sim_script.h, checked by what libOcuvia then sees
 * through its exported functions. Linked with the virtual tracker ahead of
 * libOcuvia, as a program run under the launcher has it.
 */
#include <math.h>
#include <stdbool.h>
#include <stdio.h>
#include <string.h>

#include <ocuvia.h>

#include "ocuvia_sim_script.h"

/* Named in every CHECK failure message; test_faults sets it to each fault's name so that a failure
   names the fault. */
static const char *currentCase = "";
static int failures = 0;

#define CHECK(cond)                                                                                       \
    do {                                                                                                  \
        if (!(cond)) {                                                                                    \
            fprintf(stderr, "%s:%d: [%s] failed: %s\n", __FILE__, __LINE__, currentCase, #cond);           \
            ++failures;                                                                                   \
        }                                                                                                 \
    } while (0)

/* The model values double as the expected returns of dvoOcuviaHidInit, which open_tracker relies
   on. */
enum { HALO = 1, PRISM = 2, VISTA = 3, FIRMWARE = 0x6606, MAX_SAMPLES = 256 };

/* True only when the tracker was added and the library then opened it as the same model. */
static bool open_tracker(int model, int firmware, int answers, size_t capacity) {
    return ocuvia_sim_script_add_tracker(model, firmware, answers, capacity) == 0 && dvoOcuviaHidInit() == model;
}

/* Stops at the first negative result, such as no data left, or at MAX_SAMPLES, so samples must
   hold MAX_SAMPLES entries. */
static size_t drain(T_RESULTS_STRUCT *samples) {
    size_t n = 0;
    while (n < MAX_SAMPLES && dvoOcuviaGetResult(&samples[n]) >= 0) ++n;
    return n;
}

/* Runs first: the process's bus then still holds the live tracker. */
static void test_first_tracker_added_replaces_the_live_one(void) {
    /* Nothing has reset the bus yet, so this add clears the launcher's tracker first; firmware
       0x1234 proves that the scripted tracker is the one opened. */
    CHECK(open_tracker(VISTA, 0x1234, 1, 0));
    uint16_t firmware = 0;
    CHECK(dvoOcuviaGetFirmwareVersion(&firmware) == OCUVIA_OK && firmware == 0x1234);
}

static void test_reset_empties_the_bus(void) {
    CHECK(ocuvia_sim_script_add_tracker(HALO, FIRMWARE, 1, 0) == 0);
    ocuvia_sim_script_reset();
    /* After the reset the tracker just added is gone too, so the library finds no model. */
    CHECK(dvoOcuviaHidInit() == OCUVIA_MODEL_NONE);
}

static void test_add_tracker(void) {
    static const struct {
        int model, firmware, answers;
        uint16_t cached; /* what the library caches: 0 when not answered */
    } added[] = {{HALO, 0x6607, 1, 0x6607}, {PRISM, 0x6605, 0, 0}, {VISTA, 0x1234, 1, 0x1234}};
    for (size_t i = 0; i < sizeof added / sizeof added[0]; ++i) {
        dvoOcuviaHidClose();
        ocuvia_sim_script_reset();
        CHECK(open_tracker(added[i].model, added[i].firmware, added[i].answers, 0));
        /* Starts at 0xFFFF so that a cached 0 is really written and not left over. */
        uint16_t firmware = 0xFFFF;
        CHECK(dvoOcuviaGetFirmwareVersion(&firmware) == OCUVIA_OK);
        CHECK(firmware == added[i].cached);
    }

    static const struct {
        int model, firmware;
    } refused[] = {{0, FIRMWARE}, {4, FIRMWARE}, {HALO, -1}, {HALO, 0x10000}};
    dvoOcuviaHidClose();
    ocuvia_sim_script_reset();
    for (size_t i = 0; i < sizeof refused / sizeof refused[0]; ++i)
        CHECK(ocuvia_sim_script_add_tracker(refused[i].model, refused[i].firmware, 1, 0) == -1);
    /* Refused adds leave the freshly reset bus empty. */
    CHECK(dvoOcuviaHidInit() == OCUVIA_MODEL_NONE);
}

static void test_buffer_capacity(void) {
    static const struct {
        size_t capacity;
        uint64_t sent, kept;
    } cases[] = {{8, 20, 8}, {0, 70, 64}};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        dvoOcuviaHidClose();
        ocuvia_sim_script_reset();
        CHECK(open_tracker(HALO, FIRMWARE, 1, cases[i].capacity));
        for (uint64_t frame = 0; frame < cases[i].sent; ++frame) CHECK(ocuvia_sim_script_send_raw(frame) == 0);
        CHECK(ocuvia_sim_script_dropped_reports() == cases[i].sent - cases[i].kept);
        T_RESULTS_STRUCT samples[MAX_SAMPLES];
        const size_t n = drain(samples);
        CHECK(n == cases[i].kept);
        /* Newer reports are the ones dropped, so the last kept frame is kept - 1: 7 and 63 in
           these cases. */
        if (n > 0) CHECK(samples[n - 1].frameCount == cases[i].kept - 1); /* the newest are lost */
    }
}

static void test_send_raw(void) {
    CHECK(open_tracker(HALO, FIRMWARE, 1, 0));
    CHECK(ocuvia_sim_script_send_raw(41) == 0);
    T_RESULTS_STRUCT s[MAX_SAMPLES];
    CHECK(drain(s) == 1);
    CHECK(s[0].frameCount == 41 && s[0].reportId == 200 && s[0].trigger == 0);
    CHECK(s[0].leftPupilX == 200 && s[0].leftPupilY == 240 && s[0].leftPupilWidth == 31 && s[0].leftPupilHeight == 28);
    /* Glint X is the mean of 194 and 202, which is 198. Gaze is 200 - 198 = 2 and 240 - 245 = -5. */
    CHECK(s[0].leftGlintX == 198 && s[0].leftGlintY == 245 && s[0].leftGazeX == 2 && s[0].leftGazeY == -5);
    CHECK(s[0].rightPupilX == 440 && s[0].rightPupilY == 240 && s[0].rightPupilWidth == 32 &&
          s[0].rightPupilHeight == 29);
    /* Glint X is (433 + 441) / 2 = 437. Gaze is 440 - 437 = 3 and 240 - 246 = -6. */
    CHECK(s[0].rightGlintX == 437 && s[0].rightGlintY == 246 && s[0].rightGazeX == 3 && s[0].rightGazeY == -6);
    CHECK(s[0].leftTracked == 1 && s[0].leftPupilFound == 1 && s[0].rightTracked == 1 && s[0].rightPupilFound == 1);

    /* A Vista makes two frames of it, the right block in the left fields. */
    dvoOcuviaHidClose();
    ocuvia_sim_script_reset();
    CHECK(open_tracker(VISTA, FIRMWARE, 1, 0));
    CHECK(ocuvia_sim_script_send_raw(5) == 0);
    CHECK(drain(s) == 2);
    /* Vista frame 5 becomes frames 2 * 5 = 10 and 11, with the left block first. */
    CHECK(s[0].frameCount == 10 && s[0].leftPupilX == 200);
    /* The second frame carries the right eye's values (440, gaze Y -6) in the left-eye fields. */
    CHECK(s[1].frameCount == 11 && s[1].leftPupilX == 440 && s[1].leftGazeY == -6);
}

static void test_send_report(void) {
    CHECK(open_tracker(PRISM, FIRMWARE, 1, 0));
    uint8_t report[64] = {0};
    /* 201 fits in byte 0, so byte 1 stays 0 as the high byte of the little-endian id. */
    report[0] = 201 & 0xFF; /* a calibrated report */
    report[8] = 9;          /* frame counter */
    report[26] = 64;        /* left screen X: 2 pixels in 1/32 */
    CHECK(ocuvia_sim_script_send_report(report) == 0);
    T_RESULTS_STRUCT s[MAX_SAMPLES];
    CHECK(drain(s) == 1);
    CHECK(s[0].reportId == 201 && s[0].frameCount == 9 && s[0].leftScreenX == 2.0f);
    CHECK(ocuvia_sim_script_send_report(NULL) == -1);
}

static void test_send_from_subject_follows_the_results_type(void) {
    CHECK(open_tracker(HALO, FIRMWARE, 1, 0));
    T_RESULTS_STRUCT s[MAX_SAMPLES];
    /* Frames count from the tracker's own 0, so the ten reports carry frames 0 to 9. */
    CHECK(ocuvia_sim_script_send_from_subject(10, 250) == 0);
    size_t n = drain(s);
    CHECK(n == 10);
    for (size_t i = 0; i < n; ++i) CHECK(s[i].reportId == 200 && s[i].frameCount == i);

    /* Raw is the type dvoOcuviaHidInit sets; switching to calibrated should make the subject send
       id 201. */
    CHECK(dvoOcuviaSetResultsType(OCUVIA_RESULTS_CALIBRATED) >= 0);
    CHECK(ocuvia_sim_script_send_from_subject(3, 500) == 0);
    n = drain(s);
    CHECK(n == 3);
    /* The frame counter continues from 10, across the change of results type. */
    for (size_t i = 0; i < n; ++i) CHECK(s[i].reportId == 201 && s[i].frameCount == 10 + i);

    /* Each bad rate must be refused by both calls. */
    const double badRates[] = {0, -250, NAN, INFINITY};
    for (size_t i = 0; i < sizeof badRates / sizeof badRates[0]; ++i) {
        CHECK(ocuvia_sim_script_send_from_subject(1, badRates[i]) == -1);
        CHECK(ocuvia_sim_script_start_stream(badRates[i]) == -1);
    }
    /* Refused calls sent nothing, so no sample is waiting. */
    CHECK(drain(s) == 0);
}

static void test_stream_counts_what_it_produced_and_lost(void) {
    CHECK(open_tracker(HALO, FIRMWARE, 1, 0));
    /* So fast that the buffer overflows at once; stopping before the
     * library reads keeps the reading finite. */
    CHECK(ocuvia_sim_script_start_stream(1e12) == 0);
    CHECK(ocuvia_sim_script_stop_stream() == 0);
    T_RESULTS_STRUCT s[MAX_SAMPLES];
    /* Only the default 64 survive, however many fell due. */
    const size_t n = drain(s);
    CHECK(n == 64);
    /* No report was sent by hand on this tracker, so everything the stream produced is either kept
       or dropped. */
    CHECK(ocuvia_sim_script_reports_streamed() == n + ocuvia_sim_script_dropped_reports());
    T_RESULTS_STRUCT later;
    /* The stopped stream adds nothing after the drain. */
    CHECK(dvoOcuviaGetResult(&later) == OCUVIA_ERR_NO_DATA);
}

static void test_unplug(void) {
    CHECK(open_tracker(HALO, FIRMWARE, 1, 0));
    CHECK(ocuvia_sim_script_unplug() == 0);
    wchar_t serial[255];
    /* The still-open handle now fails like an unplugged device's. */
    CHECK(dvoOcuviaGetSerialNumber(serial) == -1);
    /* The bus no longer lists the unplugged tracker. */
    CHECK(dvoOcuviaHidInit() == OCUVIA_MODEL_NONE);
}

/* Each probe below exercises one path of the library that a fault can break. */
static bool param_answered(void) {
    int32_t value = 0;
    return dvoOcuviaGetParam(OCUVIA_PARAM_IPD, &value) == OCUVIA_OK;
}
static bool firmware_answered(void) {
    uint16_t firmware = 0;
    /* Reopens, so it also depends on the tracker answering the firmware query at open time. */
    return dvoOcuviaHidInit() == HALO && dvoOcuviaGetFirmwareVersion(&firmware) == OCUVIA_OK && firmware == FIRMWARE;
}
static bool write_delivered(void) { return dvoOcuviaSetResultsType(OCUVIA_RESULTS_RAW) >= 0; }
static bool opens(void) { return dvoOcuviaHidInit() == HALO; }
static bool serial_read(void) {
    wchar_t serial[255];
    return dvoOcuviaGetSerialNumber(serial) == 0;
}

static void test_faults(void) {
    /* Each fault makes its probe fail (or not), and 0 lifts it. */
    static const struct {
        const char *name;
        int value;
        bool (*probe)(void);
        bool succeedsWithFault;
    } faults[] = {
        {"silent", 1, param_answered, false},
        {"silent", 1, firmware_answered, false},
        {"wrongKey", 1, param_answered, false},
        {"wrongKey", 1, firmware_answered, true}, /* its reply carries no key */
        {"failWrites", 1, write_delivered, false},
        {"failingReads", -1, param_answered, false},
        {"replyAfterEmptyReads", 5, param_answered, true},
        {"replyAfterEmptyReads", 500, param_answered, false},
        {"openFails", 1, opens, false},
        {"stringsFail", 1, serial_read, false},
    };
    /* Each case gets a fresh tracker, so no fault carries over from the case before. */
    for (size_t i = 0; i < sizeof faults / sizeof faults[0]; ++i) {
        dvoOcuviaHidClose();
        ocuvia_sim_script_reset();
        CHECK(open_tracker(HALO, FIRMWARE, 1, 0));
        currentCase = faults[i].name;
        /* Must pass before the fault is set, so that a failure afterwards is due to the fault. */
        CHECK(faults[i].probe());
        CHECK(ocuvia_sim_script_set_fault(faults[i].name, faults[i].value) == 0);
        /* replyAfterEmptyReads at 5 still lets the parameter query succeed, while at 500 it fails. */
        CHECK(faults[i].probe() == faults[i].succeedsWithFault);
        CHECK(ocuvia_sim_script_set_fault(faults[i].name, 0) == 0);
        /* Setting the fault back to 0 must restore the probe. */
        CHECK(faults[i].probe());
    }
    currentCase = "faults";
    /* The fault names match exactly, so different case, an empty string and NULL are all refused. */
    CHECK(ocuvia_sim_script_set_fault("Silent", 1) == -1);
    CHECK(ocuvia_sim_script_set_fault("", 1) == -1);
    CHECK(ocuvia_sim_script_set_fault(NULL, 1) == -1);
}

static void test_params_and_results_type(void) {
    CHECK(open_tracker(HALO, FIRMWARE, 1, 0));
    CHECK(dvoOcuviaSetParam(OCUVIA_PARAM_IPD, 64) == OCUVIA_OK);
    CHECK(ocuvia_sim_script_param(OCUVIA_PARAM_IPD) == 64);
    CHECK(ocuvia_sim_script_param(OCUVIA_PARAM_SCROLL) == 0);
    CHECK(ocuvia_sim_script_set_param(OCUVIA_PARAM_SRG, 9) == 0);
    int32_t srg = 0;
    CHECK(dvoOcuviaGetParam(OCUVIA_PARAM_SRG, &srg) == OCUVIA_OK && srg == 9);

    /* Raw (0) right after the open, since dvoOcuviaHidInit sets raw. */
    CHECK(ocuvia_sim_script_results_type() == 0);
    CHECK(dvoOcuviaSetResultsType(OCUVIA_RESULTS_CALIBRATED) >= 0);
    CHECK(ocuvia_sim_script_results_type() == 1);
    CHECK(dvoOcuviaSetResultsType(OCUVIA_RESULTS_RAW) >= 0);
    CHECK(ocuvia_sim_script_results_type() == 0);
}

static void test_calibration(void) {
    CHECK(open_tracker(HALO, FIRMWARE, 1, 0));
    double matrix[16], rpc = 0;
    CHECK(ocuvia_sim_script_calibration(1, matrix, &rpc) == 0);
    /* Before any upload, each eye reports the subject's own calibration, with RPC 138.76. */
    CHECK(rpc == 138.76);

    double uploaded[16];
    /* k + 0.5 survives the trip through float32, so memcmp can compare exactly. */
    for (int k = 0; k < 16; ++k) uploaded[k] = k + 0.5; /* exact in float32 */
    CHECK(dvoOcuviaSetCalibrationSingle(EYE_RIGHT, uploaded, 140.9) == OCUVIA_OK);
    CHECK(ocuvia_sim_script_calibration(1, matrix, &rpc) == 0);
    CHECK(memcmp(matrix, uploaded, sizeof matrix) == 0);
    /* 140.9 arrives as 140. */
    CHECK(rpc == 140); /* sent truncated */
    CHECK(ocuvia_sim_script_calibration(0, matrix, &rpc) == 0);
    /* Only the right eye was uploaded, so the left eye still holds its default. */
    CHECK(rpc == 138.76);

    uint8_t table[64];
    CHECK(ocuvia_sim_script_calibration_table(4, table) == 0);
    /* Table 4 is the first right-eye table; id 301 sits little-endian in bytes 0 and 1, and bytes
       2 and 3 read 4 and 0. */
    CHECK(table[0] + 256 * table[1] == 301 && table[2] == 4 && table[3] == 0);
    CHECK(ocuvia_sim_script_calibration_table(1, table) == -1); /* never written */
    CHECK(ocuvia_sim_script_calibration_table(7, table) == -1);
    CHECK(ocuvia_sim_script_calibration_table(4, NULL) == -1);
    CHECK(ocuvia_sim_script_calibration(2, matrix, &rpc) == -1);
    CHECK(ocuvia_sim_script_calibration(0, NULL, &rpc) == -1);
    CHECK(ocuvia_sim_script_calibration(0, matrix, NULL) == -1);
}

/* Runs after main's reset, with no tracker added, so nothing is current. */
static void test_calls_without_a_tracker_change_nothing(void) {
    double matrix[16], rpc;
    uint8_t report[64] = {0};
    /* Every call is made while the array is initialised, and each must return -1. */
    const int refused[] = {
        ocuvia_sim_script_send_from_subject(1, 250), ocuvia_sim_script_send_raw(0),
        ocuvia_sim_script_send_report(report),       ocuvia_sim_script_start_stream(250),
        ocuvia_sim_script_stop_stream(),             ocuvia_sim_script_unplug(),
        ocuvia_sim_script_set_fault("silent", 1),    ocuvia_sim_script_set_param(1, 1),
        ocuvia_sim_script_results_type(),            ocuvia_sim_script_calibration(0, matrix, &rpc),
        ocuvia_sim_script_calibration_table(1, report),
    };
    for (size_t i = 0; i < sizeof refused / sizeof refused[0]; ++i) CHECK(refused[i] == -1);
    CHECK(ocuvia_sim_script_param(1) == 0);
    CHECK(ocuvia_sim_script_dropped_reports() == 0 && ocuvia_sim_script_reports_streamed() == 0);
    /* Nothing got added by the refused calls. */
    CHECK(dvoOcuviaHidInit() == OCUVIA_MODEL_NONE);
}

int main(void) {
    static const struct {
        const char *name;
        void (*run)(void);
    } cases[] = {
        {"first tracker added replaces the live one", test_first_tracker_added_replaces_the_live_one},
        {"reset empties the bus", test_reset_empties_the_bus},
        {"add_tracker", test_add_tracker},
        {"buffer capacity", test_buffer_capacity},
        {"send_raw", test_send_raw},
        {"send_report", test_send_report},
        {"send_from_subject", test_send_from_subject_follows_the_results_type},
        {"stream", test_stream_counts_what_it_produced_and_lost},
        {"unplug", test_unplug},
        {"faults", test_faults},
        {"params and results type", test_params_and_results_type},
        {"calibration", test_calibration},
        {"no current tracker", test_calls_without_a_tracker_change_nothing},
    };
    /* Each case starts on an empty bus, except the first, which needs the launcher's tracker still
       present. */
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        currentCase = cases[i].name;
        const int before = failures;
        cases[i].run();
        fprintf(stderr, "%s %s\n", failures == before ? "ok  " : "FAIL", cases[i].name);
        /* Closing before the reset keeps the library from holding a handle to a removed device. */
        dvoOcuviaHidClose();
        ocuvia_sim_script_reset();
    }
    /* Exits 1 when any CHECK failed. */
    return failures == 0 ? 0 : 1;
}
