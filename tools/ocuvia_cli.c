/*
 * ocuvia-cli - a small command-line client of libOcuvia.
 *
 * It uses nothing but the public header, so it doubles as the example of how
 * a program talks to the tracker: open with dvoOcuviaHidInit, start the
 * library's intake thread with dvoOcuviaSetIntakeThread(1), call the other
 * functions from one thread, poll dvoOcuviaGetResult until it runs dry, close
 * with dvoOcuviaHidClose.
 *
 * The intake thread takes the tracker's reports into the library's queue of
 * 1000 samples as they come, so a poll held up (a slow reader of standard
 * output, a busy machine) loses nothing for as long as the queue lasts: half
 * a second at 2000 reports a second. Without it the reports wait in the
 * system's HID buffer of 64, 32 ms at that rate. OCUVIA_INTAKE=caller in the
 * environment keeps the thread off, and the library reads the tracker only
 * within the client's calls.
 *
 * listen is the exception: it never opens the tracker, and reads what
 * OcuviaViewer publishes with the viewer's own stream code
 * (ocuvia_cli_listen.cpp), printing it with this file's functions.
 *
 * Exit codes: 0 success, 1 no tracker or the tracker failed us (listen: no
 * stream to listen to), 2 bad command line (always refused before the
 * tracker is opened).
 */
#define _POSIX_C_SOURCE 200809L

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <locale.h>
#include <math.h>
#include <signal.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

#include <ocuvia.h>

#include "ocuvia_cli_internal.h"

static const char kProgram[] = "ocuvia-cli";

static void print_usage(FILE *out) {
    fprintf(out,
            "usage: %s COMMAND [ARGUMENTS]\n"
            "\n"
            "commands:\n"
            "  info                      show the tracker's model, firmware, serial number,\n"
            "                            settings and measured report rate\n"
            "  stream [--samples N] [--seconds S] [--calibrated] [--times]\n"
            "                            print one line per sample until N samples or S\n"
            "                            seconds, whichever comes first, or Ctrl-C (with\n"
            "                            neither, until Ctrl-C), then the samples\n"
            "                            received, frames lost and stalls; --calibrated asks\n"
            "                            for screen positions instead of camera pixels;\n"
            "                            --times puts first on each line when the tracker\n"
            "                            sent the sample's frame, on this computer's clock\n"
            "                            (seconds on CLOCK_MONOTONIC, from libOcuvia's clock\n"
            "                            model; nan until it has a line, about a second, or\n"
            "                            several on a bus polled every millisecond; a Vista\n"
            "                            report's first frame half a report period earlier)\n"
            "  listen [--samples N] [--seconds S] [--times] [--events] [--endpoint ADDRESS]\n"
            "                            print the samples OcuviaViewer publishes while it\n"
            "                            holds the tracker, as stream prints them (a new\n"
            "                            column-name line whenever they change between raw\n"
            "                            and calibrated), until N samples or S seconds or\n"
            "                            Ctrl-C, then the same summary; it waits for a viewer\n"
            "                            that is not there yet and never opens the tracker;\n"
            "                            --times puts the viewer's host time of each sample\n"
            "                            first; --events adds the viewer's events as\n"
            "                            '# event.KIND {JSON}' lines; --endpoint listens at\n"
            "                            ADDRESS (tcp://HOST:PORT, ipc://PATH) instead of\n"
            "                            OCUVIA_STREAM or the default,\n"
            "                            ipc://$XDG_RUNTIME_DIR/ocuvia/stream or\n"
            "                            ipc:///tmp/ocuvia-UID/stream\n"
            "  set ipd|scroll|srg VALUE  set a parameter (0 to 255) and show what the\n"
            "                            tracker reports back\n"
            "  set tracking left|right|both|none\n"
            "                            choose the tracked eyes\n"
            "  set results raw|calibrated\n"
            "                            choose the report type (the tracker returns to raw\n"
            "                            whenever it is opened again)\n"
            "  record FILE [--seconds S] record the tracker's camera to a Motion-JPEG AVI\n"
            "                            file for S seconds (10 by default) or until\n"
            "                            Ctrl-C, showing it in a window meanwhile\n"
            "\n"
            "exit status: 0 success, 1 no tracker or a tracker error (listen: no stream to\n"
            "listen to), 2 bad arguments\n",
            kProgram);
}

void complain(const char *format, ...) {
    va_list args;
    va_start(args, format);
    fprintf(stderr, "%s: ", kProgram);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
}

/* ------------------------------------------------------------------------
 * Command line
 * ---------------------------------------------------------------------- */

enum Command { CMD_INFO, CMD_STREAM, CMD_LISTEN, CMD_SET, CMD_RECORD };

/* The path buffer handed to the library, as the viewer's. */
enum { RECORD_PATH_CAPACITY = 512 };
enum Setting { SET_PARAM, SET_TRACKING, SET_RESULTS };

struct Options {
    enum Command command;
    /* stream and listen */
    long long maxSamples; /* 0: no limit */
    double maxSeconds;    /* 0: no limit */
    bool calibrated;
    bool times;
    /* listen */
    bool events;
    const char *endpoint;
    /* set */
    enum Setting setting;
    OCUVIA_PARAMETER param;
    const char *paramLabel;
    int32_t value;
    bool left, right;
    OCUVIA_RESULTS_TYPE resultsType;
    /* record */
    const char *recordPath;
};

struct NamedParam {
    const char *name;
    const char *label;
    OCUVIA_PARAMETER id;
};
static const struct NamedParam kParams[] = {
    {"ipd", "IPD", OCUVIA_PARAM_IPD},
    {"scroll", "Scroll", OCUVIA_PARAM_SCROLL},
    {"srg", "SRG", OCUVIA_PARAM_SRG},
};
enum { PARAM_COUNT = sizeof kParams / sizeof kParams[0] };

static bool parse_long_long(const char *text, long long *out) {
    char *end = NULL;
    errno = 0;
    const long long value = strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') return false;
    *out = value;
    return true;
}

static bool parse_seconds(const char *text, double *out) {
    char *end = NULL;
    errno = 0;
    const double value = strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !isfinite(value) || value <= 0) return false;
    *out = value;
    return true;
}

/* stream and listen, whose options differ only in what they read from. */
static bool parse_stream(int argc, char **argv, struct Options *o) {
    const bool listen = o->command == CMD_LISTEN;
    /* Later options override earlier ones, so a wrapper can give defaults.
     * With no limit it streams until interrupted, as tail -f does. */
    for (int i = 0; i < argc; ++i) {
        const char *arg = argv[i];
        if (!listen && strcmp(arg, "--calibrated") == 0) {
            o->calibrated = true;
        } else if (strcmp(arg, "--times") == 0) {
            o->times = true;
        } else if (listen && strcmp(arg, "--events") == 0) {
            o->events = true;
        } else if (listen && strcmp(arg, "--endpoint") == 0) {
            if (i + 1 >= argc) {
                complain("%s needs a value", arg);
                return false;
            }
            const char *value = argv[++i];
            /* ZeroMQ's form, TRANSPORT://ADDRESS; what else is wrong with it
             * shows when it is connected. */
            const char *separator = strstr(value, "://");
            if (separator == NULL || separator == value || separator[3] == '\0') {
                complain("--endpoint wants an address such as tcp://127.0.0.1:5555 or ipc:///path, not '%s'",
                         value);
                return false;
            }
            o->endpoint = value;
        } else if (strcmp(arg, "--samples") == 0 || strcmp(arg, "--seconds") == 0) {
            if (i + 1 >= argc) {
                complain("%s needs a value", arg);
                return false;
            }
            const char *value = argv[++i];
            if (strcmp(arg, "--samples") == 0) {
                if (!parse_long_long(value, &o->maxSamples) || o->maxSamples < 1) {
                    complain("--samples wants a whole number of at least 1, not '%s'", value);
                    return false;
                }
            } else {
                if (!parse_seconds(value, &o->maxSeconds)) {
                    complain("--seconds wants a positive number, not '%s'", value);
                    return false;
                }
            }
        } else {
            complain("%s: unknown option '%s' (try --help)", listen ? "listen" : "stream", arg);
            return false;
        }
    }
    return true;
}

static bool parse_set(int argc, char **argv, struct Options *o) {
    if (argc != 2) {
        complain("set wants a name and a value, e.g. 'set ipd 64' (try --help)");
        return false;
    }
    const char *name = argv[0];
    const char *value = argv[1];
    for (int i = 0; i < PARAM_COUNT; ++i) {
        if (strcasecmp(name, kParams[i].name) != 0) continue;
        long long number = 0;
        if (!parse_long_long(value, &number) || number < 0 || number > 255) {
            complain("%s wants a whole number from 0 to 255, not '%s'", kParams[i].name, value);
            return false;
        }
        o->setting = SET_PARAM;
        o->param = kParams[i].id;
        o->paramLabel = kParams[i].label;
        o->value = (int32_t)number;
        return true;
    }
    if (strcasecmp(name, "tracking") == 0) {
        static const struct {
            const char *name;
            bool left, right;
        } eyes[] = {{"left", true, false}, {"right", false, true}, {"both", true, true}, {"none", false, false}};
        for (size_t i = 0; i < sizeof eyes / sizeof eyes[0]; ++i) {
            if (strcasecmp(value, eyes[i].name) != 0) continue;
            o->setting = SET_TRACKING;
            o->left = eyes[i].left;
            o->right = eyes[i].right;
            return true;
        }
        complain("tracking wants left, right, both or none, not '%s'", value);
        return false;
    }
    if (strcasecmp(name, "results") == 0) {
        o->setting = SET_RESULTS;
        if (strcasecmp(value, "raw") == 0) {
            o->resultsType = OCUVIA_RESULTS_RAW;
        } else if (strcasecmp(value, "calibrated") == 0) {
            o->resultsType = OCUVIA_RESULTS_CALIBRATED;
        } else {
            complain("results wants raw or calibrated, not '%s'", value);
            return false;
        }
        return true;
    }
    complain("set: unknown name '%s' (ipd, scroll, srg, tracking or results)", name);
    return false;
}

static bool parse_record(int argc, char **argv, struct Options *o) {
    o->maxSeconds = 10.0;
    for (int i = 0; i < argc; ++i) {
        const char *arg = argv[i];
        if (strcmp(arg, "--seconds") == 0) {
            if (i + 1 >= argc) {
                complain("--seconds wants a value (try --help)");
                return false;
            }
            const char *value = argv[++i];
            if (!parse_seconds(value, &o->maxSeconds)) {
                complain("--seconds wants a positive number of seconds, not '%s'", value);
                return false;
            }
        } else if (arg[0] == '-' && arg[1] != '\0') {
            complain("record: unknown option '%s' (try --help)", arg);
            return false;
        } else if (o->recordPath != NULL) {
            complain("record takes one file (try --help)");
            return false;
        } else {
            o->recordPath = arg;
        }
    }
    if (o->recordPath == NULL) {
        complain("record wants a file to write, e.g. 'record eye.avi' (try --help)");
        return false;
    }
    if (strlen(o->recordPath) >= RECORD_PATH_CAPACITY) {
        complain("record: the file name is longer than %d bytes", RECORD_PATH_CAPACITY - 1);
        return false;
    }
    return true;
}

static bool parse_command_line(int argc, char **argv, struct Options *o) {
    const char *command = argv[1];
    int rest = argc - 2;
    char **restArgs = argv + 2;
    if (strcmp(command, "info") == 0) {
        o->command = CMD_INFO;
        if (rest != 0) {
            complain("info takes no arguments (try --help)");
            return false;
        }
        return true;
    }
    if (strcmp(command, "stream") == 0 || strcmp(command, "listen") == 0) {
        o->command = strcmp(command, "stream") == 0 ? CMD_STREAM : CMD_LISTEN;
        return parse_stream(rest, restArgs, o);
    }
    if (strcmp(command, "set") == 0) {
        o->command = CMD_SET;
        return parse_set(rest, restArgs, o);
    }
    if (strcmp(command, "record") == 0) {
        o->command = CMD_RECORD;
        return parse_record(rest, restArgs, o);
    }
    complain("unknown command '%s' (try --help)", command);
    return false;
}

/* ------------------------------------------------------------------------
 * info
 * ---------------------------------------------------------------------- */

static const char *model_name(int32_t model) {
    switch (model) {
        case OCUVIA_MODEL_HALO: return "Halo";
        case OCUVIA_MODEL_PRISM: return "Prism";
        case OCUVIA_MODEL_VISTA: return "Vista";
        default: return "unknown";
    }
}

/* Device strings are wide; convert one character at a time so a character
 * the locale cannot show becomes '?' instead of ending the line. */
static void print_wide(const wchar_t *text) {
    mbstate_t state;
    memset(&state, 0, sizeof state);
    char bytes[MB_LEN_MAX];
    for (; *text != L'\0'; ++text) {
        const size_t n = wcrtomb(bytes, *text, &state);
        if (n == (size_t)-1) {
            memset(&state, 0, sizeof state);
            fputc('?', stdout);
        } else {
            fwrite(bytes, 1, n, stdout);
        }
    }
}

static bool print_param(const char *label, OCUVIA_PARAMETER id) {
    int32_t value = 0;
    if (dvoOcuviaGetParam(id, &value) != OCUVIA_OK) {
        printf("%-10s (no reply)\n", label);
        return false;
    }
    printf("%-10s %d\n", label, (int)value);
    return true;
}

static const char *eyes_text(bool left, bool right) {
    if (left && right) return "both";
    if (left) return "left";
    if (right) return "right";
    return "none";
}

/* Reports a second as this computer's clock counts them: the frame counter's
 * advance over about a second of the stream (frames lost on the way still
 * count, as the tracker numbered them). NaN when no report came. */
static double measured_report_rate(int32_t model) {
    T_RESULTS_STRUCT sample;
    /* What waited while the queries ran came in bunches: not timed. */
    while (dvoOcuviaGetResult(&sample) >= 0) {
    }
    const uint64_t frames = model == OCUVIA_MODEL_VISTA ? 2 : 1;
    bool any = false;
    uint64_t first = 0, last = 0;
    double firstAt = 0, lastAt = 0;
    const double start = now_seconds();
    while (now_seconds() - start < 1.2) {
        nanosleep(&(struct timespec){0, 10 * 1000 * 1000}, NULL);
        bool got = false;
        while (dvoOcuviaGetResult(&sample) >= 0) got = true;
        if (!got) continue;
        const double at = now_seconds();
        if (!any) {
            first = sample.frameCount;
            firstAt = at;
            any = true;
        } else {
            last = sample.frameCount;
            lastAt = at;
        }
    }
    if (!any || !(lastAt > firstAt) || last < first) return NAN;
    return (double)((last - first) / frames) / (lastAt - firstAt);
}

static int run_info(int32_t model) {
    bool answered = true;
    printf("%-10s %s\n", "model", model_name(model));

    uint16_t firmware = 0;
    char build[32] = "";
    char *buildBuffer = build;
    dvoOcuviaGetFirmwareVersion(&firmware);
    dvoOcuviaGetFirmwareBuildDateTime(&buildBuffer, sizeof build);
    /* 0 means the tracker did not answer the firmware query. */
    printf("%-10s 0x%04x%s\n", "firmware", (unsigned)firmware, firmware == 0 ? " (not reported)" : "");
    printf("%-10s %s\n", "build", build);

    wchar_t serial[255] = L"";
    printf("%-10s ", "serial");
    if (dvoOcuviaGetSerialNumber(serial) == 0) {
        print_wide(serial);
        fputc('\n', stdout);
    } else {
        printf("(not readable)\n");
        answered = false;
    }

    for (int i = 0; i < PARAM_COUNT; ++i) answered = print_param(kParams[i].label, kParams[i].id) && answered;

    bool left = false, right = false;
    if (dvoOcuviaGetTracking(&left, &right) == OCUVIA_OK) {
        printf("%-10s %s\n", "tracking", eyes_text(left, right));
    } else {
        printf("%-10s (no reply)\n", "tracking");
        answered = false;
    }

    const double rate = measured_report_rate(model);
    if (isnan(rate)) {
        printf("%-10s (no reports)\n", "rate");
        answered = false;
    } else {
        printf("%-10s %.0f reports a second (measured)\n", "rate", rate);
    }

    if (!answered) {
        complain("the tracker did not answer every query");
        return EXIT_DEVICE;
    }
    return EXIT_SUCCESS;
}

/* ------------------------------------------------------------------------
 * stream
 * ---------------------------------------------------------------------- */

static volatile sig_atomic_t stopRequested = 0;

static void request_stop(int signo) {
    (void)signo;
    stopRequested = 1;
}

void stop_on_signals(void) {
    /* No SA_RESTART: Ctrl-C should cut the sleep short too. */
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGTERM, &action, NULL);
}

bool stop_requested(void) {
    return stopRequested != 0;
}

double now_seconds(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* A single-precision value in the fewest significant digits that read back
 * as the same float (nine always do), so that a saved stream holds exactly
 * what the library gave; "nan", "inf" and "-inf" as numpy and strtof read
 * them. */
static void print_value(float value) {
    if (isnan(value)) {
        fputs(" nan", stdout);
        return;
    }
    char text[32];
    for (int digits = 6; digits <= 9; ++digits) {
        snprintf(text, sizeof text, "%.*g", digits, (double)value);
        if (strtof(text, NULL) == value) break;
    }
    putchar(' ');
    fputs(text, stdout);
}

/* One eye's columns: the gaze vector (raw) or the screen position and its
 * angles (calibrated), the pupil, and whether the eye was tracked and its
 * pupil found, by which a blink's zeros are told from gaze. */
static void print_eye(float x, float y, const float *angles, float pupilWidth, float pupilHeight, uint8_t tracked,
                      uint8_t pupilFound) {
    print_value(x);
    print_value(y);
    if (angles != NULL) {
        print_value(angles[0]);
        print_value(angles[1]);
    }
    print_value(pupilWidth);
    print_value(pupilHeight);
    printf(" %u %u", (unsigned)tracked, (unsigned)pupilFound);
}

/* The column names, one per column, as the record's fields are named, so
 * that numpy.genfromtxt(names=True) names them; the line is a comment, as is
 * the summary at the end, so that numpy.loadtxt skips both. */
void print_column_names(bool calibrated, bool times) {
    const char *left = calibrated ? "leftScreenX leftScreenY leftAzimuth leftElevation" : "leftGazeX leftGazeY";
    const char *right =
        calibrated ? "rightScreenX rightScreenY rightAzimuth rightElevation" : "rightGazeX rightGazeY";
    printf("#%s frame %s leftPupilWidth leftPupilHeight leftTracked leftPupilFound"
           " %s rightPupilWidth rightPupilHeight rightTracked rightPupilFound trigger\n",
           times ? " time" : "", left, right);
}

/* A NaN of either sign reads "nan", as numpy and strtod read it. */
void print_host_time(double seconds) {
    if (isnan(seconds))
        fputs("nan ", stdout);
    else
        printf("%.6f ", seconds);
}

/* Numbers only, so that a saved stream loads as a table. */
void print_sample(const T_RESULTS_STRUCT *s) {
    printf("%llu", (unsigned long long)s->frameCount);
    if (s->reportId == REPORT_ID_CALIBRATED) {
        const float leftAngles[2] = {s->leftAzimuth, s->leftElevation};
        const float rightAngles[2] = {s->rightAzimuth, s->rightElevation};
        print_eye(s->leftScreenX, s->leftScreenY, leftAngles, s->leftPupilWidth, s->leftPupilHeight, s->leftTracked,
                  s->leftPupilFound);
        print_eye(s->rightScreenX, s->rightScreenY, rightAngles, s->rightPupilWidth, s->rightPupilHeight,
                  s->rightTracked, s->rightPupilFound);
    } else {
        print_eye(s->leftGazeX, s->leftGazeY, NULL, s->leftPupilWidth, s->leftPupilHeight, s->leftTracked,
                  s->leftPupilFound);
        print_eye(s->rightGazeX, s->rightGazeY, NULL, s->rightPupilWidth, s->rightPupilHeight, s->rightTracked,
                  s->rightPupilFound);
    }
    printf(" %u\n", (unsigned)s->trigger);
}

void print_summary(long long received, unsigned long long framesLost, long long stalls, double longestPause) {
    printf("# Received %lld sample%s; %llu frame%s lost (counter gaps); %lld stall%s, longest pause %.2f s.\n",
           received, received == 1 ? "" : "s", framesLost, framesLost == 1 ? "" : "s", stalls,
           stalls == 1 ? "" : "s", longestPause);
}

/* A counter that goes back means the tracker started afresh (reconnected):
 * the frames it numbered before this one were lost. A repeated counter is
 * no loss. The Vista's frames 2n and 2n+1 of one report need no special
 * case. */
void count_frame(struct FrameGaps *gaps, uint64_t frame) {
    if (gaps->seen) {
        if (frame > gaps->last)
            gaps->lost += (unsigned long long)(frame - gaps->last - 1);
        else if (frame < gaps->last)
            gaps->lost += (unsigned long long)frame;
    }
    gaps->seen = true;
    gaps->last = frame;
}

/* Pauses between the polls that brought samples. A pause longer than
 * STALL_SECONDS is a stall, told once. The tracker is checked for still
 * being there when a pause becomes a stall, and every LOST_CHECK_SECONDS of
 * it after that: each check discards what arrives while it runs (about
 * 50 ms), so a stalled tracker that comes back is checked rarely. */
enum { LOST_CHECK_SECONDS = 5 };

void sample_arrived(struct Pauses *p, double now) {
    if (now - p->lastSample > p->longest) p->longest = now - p->lastSample;
    p->lastSample = now;
    p->lastProbe = now;
    p->stalled = false;
}

static bool pause_wants_probe(struct Pauses *p, double now) {
    if (now - p->lastSample <= STALL_SECONDS) return false;
    if (p->stalled && now - p->lastProbe < LOST_CHECK_SECONDS) return false;
    p->lastProbe = now;
    return true;
}

/* Whether the tracker is still on the bus. Reads from an unplugged tracker
 * fail silently inside the library, and its cached identity still reads;
 * a write fails, and setting the results type is the one call that reports
 * its write. It is the type already in force, sent only while nothing
 * comes. */
static bool tracker_answers_writes(OCUVIA_RESULTS_TYPE type) {
    return dvoOcuviaSetResultsType(type) >= 0;
}

/* Each poll drains the queue into a buffer, each sample with its host time,
 * and then prints it. The library keeps 1000 samples and a drain takes in
 * little more; a drain that fills the buffer stops there. */
enum { DRAIN_CAPACITY = 4096 };

/* Returns how many samples it took; *status is the last call's. */
static int drain(T_RESULTS_STRUCT *buffer, double *times, int32_t *status) {
    int count = 0;
    *status = OCUVIA_ERR_NO_DATA;
    while (count < DRAIN_CAPACITY) {
        *status = dvoOcuviaGetResultWithTime(&buffer[count], &times[count]);
        if (*status < 0) break;
        ++count;
    }
    return count;
}

/* The pause between polls with --times: 10 to 30 ms at random, so that the
 * library's reads fall at every phase of the tracker's reports and its
 * clock model closes in on the line quickly. */
static struct timespec jittered_poll_interval(uint64_t *state) {
    *state ^= *state << 13;
    *state ^= *state >> 7;
    *state ^= *state << 17;
    const long micros = 10000 + (long)(*state % 20001);
    return (struct timespec){0, micros * 1000};
}

static int run_stream(const struct Options *o) {
    if (o->calibrated) {
        const int32_t written = dvoOcuviaSetResultsType(OCUVIA_RESULTS_CALIBRATED);
        if (written < 0) {
            complain("could not switch the tracker to calibrated results (status %d)", (int)written);
            return EXIT_DEVICE;
        }
    }
    print_column_names(o->calibrated, o->times);

    stop_on_signals();

    struct timespec pollInterval = {0, 20 * 1000 * 1000};
    const double start = now_seconds();
    static T_RESULTS_STRUCT drained[DRAIN_CAPACITY];
    static double times[DRAIN_CAPACITY];
    uint64_t jitter = (uint64_t)(start * 1e9) | 1;
    long long received = 0;
    struct FrameGaps gaps = {false, 0, 0};
    struct Pauses pauses = {start, start, 0, 0, false};
    const OCUVIA_RESULTS_TYPE resultsType = o->calibrated ? OCUVIA_RESULTS_CALIBRATED : OCUVIA_RESULTS_RAW;
    int status = EXIT_SUCCESS;
    bool done = false;

    while (!done && !stopRequested) {
        /* Drain everything queued (the library keeps only the newest 1000),
         * then print it. */
        int32_t queued = 0;
        const int count = drain(drained, times, &queued);
        if (o->times) pollInterval = jittered_poll_interval(&jitter);
        const bool any = count > 0;
        for (int k = 0; k < count && !done; ++k) {
            count_frame(&gaps, drained[k].frameCount);
            ++received;
            if (o->times) print_host_time(times[k]);
            print_sample(&drained[k]);
            done = o->maxSamples > 0 && received >= o->maxSamples;
        }
        const double now = now_seconds();
        bool lost = queued == OCUVIA_ERR_NO_DEVICE;
        if (any) {
            sample_arrived(&pauses, now);
        } else if (!lost && pause_wants_probe(&pauses, now)) {
            lost = !tracker_answers_writes(resultsType);
            if (!lost && !pauses.stalled) {
                pauses.stalled = true;
                ++pauses.stalls;
                complain("no sample for more than %d s after %lld sample%s; the tracker is open but silent",
                         STALL_SECONDS, received, received == 1 ? "" : "s");
            }
        }
        if (lost) {
            complain("the tracker was lost after %lld sample%s and %.1f s", received, received == 1 ? "" : "s",
                     now - start);
            status = EXIT_DEVICE;
            break;
        }
        if (o->maxSeconds > 0 && now - start >= o->maxSeconds) break;
        if (!done) nanosleep(&pollInterval, NULL);
    }
    /* A stream that ends in a pause ends that pause. */
    if (!done) sample_arrived(&pauses, now_seconds());

    print_summary(received, gaps.lost, pauses.stalls, pauses.longest);
    return status;
}

/* ------------------------------------------------------------------------
 * record
 * ---------------------------------------------------------------------- */

static int run_record(const struct Options *o) {
    char path[RECORD_PATH_CAPACITY];
    snprintf(path, sizeof path, "%s", o->recordPath);
    struct stat before;
    const bool existedBefore = lstat(path, &before) == 0;
    const int32_t code = dvoOcuviaVideoStartRecord(path, (int32_t)sizeof path);
    if (code != 0) {
        complain("could not build the recording pipeline (status %d)", (int)code);
        dvoOcuviaVideoFree();
        return EXIT_DEVICE;
    }
    stop_on_signals();
    const struct timespec pollInterval = {0, 20 * 1000 * 1000};
    const double start = now_seconds();
    while (!stopRequested && now_seconds() - start < o->maxSeconds) {
        /* Keep the sample queue drained, as a tracking program would. */
        T_RESULTS_STRUCT sample;
        while (dvoOcuviaGetResult(&sample) >= 0) {
        }
        nanosleep(&pollInterval, NULL);
    }
    /* Freeing finishes the file: everything captured is written and indexed. */
    dvoOcuviaVideoFree();
    /* The library starts a recording whether or not the camera then plays;
     * what reached the file is the proof. */
    struct stat written;
    if (stat(path, &written) != 0 || written.st_size == 0) {
        /* An empty file this command made is no recording: take it away. A
         * file that was there before is the user's and stays. */
        if (!existedBefore && lstat(path, &written) == 0 && S_ISREG(written.st_mode) && written.st_size == 0)
            unlink(path);
        complain("nothing was recorded to %s (no camera, no display, or the file cannot be written)", path);
        return EXIT_DEVICE;
    }
    printf("# recorded %s\n", path);
    return EXIT_SUCCESS;
}

/* ------------------------------------------------------------------------
 * set
 * ---------------------------------------------------------------------- */

static int run_set(const struct Options *o) {
    switch (o->setting) {
        case SET_PARAM: {
            if (dvoOcuviaSetParam(o->param, o->value) != OCUVIA_OK) {
                complain("could not set %s", o->paramLabel);
                return EXIT_DEVICE;
            }
            /* Setting is not acknowledged; reading back is the only proof. */
            int32_t readBack = 0;
            if (dvoOcuviaGetParam(o->param, &readBack) != OCUVIA_OK) {
                complain("%s was sent, but the tracker did not answer the read-back", o->paramLabel);
                return EXIT_DEVICE;
            }
            printf("%s %d\n", o->paramLabel, (int)readBack);
            if (readBack != o->value) {
                complain("%s reads back as %d, not %d", o->paramLabel, (int)readBack, (int)o->value);
                return EXIT_DEVICE;
            }
            return EXIT_SUCCESS;
        }
        case SET_TRACKING: {
            if (dvoOcuviaSetTracking(o->left, o->right) != OCUVIA_OK) {
                complain("could not set the tracked eyes");
                return EXIT_DEVICE;
            }
            bool left = false, right = false;
            if (dvoOcuviaGetTracking(&left, &right) != OCUVIA_OK) {
                complain("tracking was sent, but the tracker did not answer the read-back");
                return EXIT_DEVICE;
            }
            printf("tracking %s\n", eyes_text(left, right));
            if (left != o->left || right != o->right) {
                complain("tracking reads back as %s, not %s", eyes_text(left, right), eyes_text(o->left, o->right));
                return EXIT_DEVICE;
            }
            return EXIT_SUCCESS;
        }
        case SET_RESULTS: {
            const int32_t written = dvoOcuviaSetResultsType(o->resultsType);
            if (written < 0) {
                complain("could not set the results type (status %d)", (int)written);
                return EXIT_DEVICE;
            }
            printf("results %s\n", o->resultsType == OCUVIA_RESULTS_CALIBRATED ? "calibrated" : "raw");
            return EXIT_SUCCESS;
        }
    }
    return EXIT_DEVICE;
}

/* ------------------------------------------------------------------------ */

static bool have_display(void) {
    const char *x11 = getenv("DISPLAY");
    const char *wayland = getenv("WAYLAND_DISPLAY");
    return (x11 != NULL && x11[0] != '\0') || (wayland != NULL && wayland[0] != '\0');
}

/* Mesa's GL, which draws the preview on a display without a session (Xvfb,
 * ssh), complains on the terminal when XDG_RUNTIME_DIR is unset or is not a
 * folder of this user's that only this user can enter. Then record runs with
 * a private folder of its own, taken away at the end. */
static char privateRuntimeDir[64];

static bool runtime_dir_usable(const char *dir) {
    struct stat info;
    return dir != NULL && dir[0] == '/' && stat(dir, &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == getuid() && (info.st_mode & 077) == 0;
}

static void use_private_runtime_dir_if_needed(void) {
    if (runtime_dir_usable(getenv("XDG_RUNTIME_DIR"))) return;
    const char *tmp = getenv("TMPDIR");
    if (tmp == NULL || tmp[0] != '/' ||
        snprintf(privateRuntimeDir, sizeof privateRuntimeDir, "%s/ocuvia-cli-XXXXXX", tmp) >=
            (int)sizeof privateRuntimeDir)
        snprintf(privateRuntimeDir, sizeof privateRuntimeDir, "/tmp/ocuvia-cli-XXXXXX");
    /* mkdtemp makes it 0700. */
    if (mkdtemp(privateRuntimeDir) == NULL || setenv("XDG_RUNTIME_DIR", privateRuntimeDir, 1) != 0)
        privateRuntimeDir[0] = '\0';
}

/* What the GL driver left in the private folder is its own scratch: sockets
 * and lock files, no subfolders. */
static void remove_private_runtime_dir(void) {
    if (privateRuntimeDir[0] == '\0') return;
    DIR *folder = opendir(privateRuntimeDir);
    if (folder != NULL) {
        const struct dirent *entry;
        while ((entry = readdir(folder)) != NULL) {
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
            unlinkat(dirfd(folder), entry->d_name, 0);
        }
        closedir(folder);
    }
    rmdir(privateRuntimeDir);
    privateRuntimeDir[0] = '\0';
}

/* The library lists the HID devices it sees on standard output while it
 * opens the tracker. Standard output is kept for data (a stream saved to a
 * file is loaded as one), so the listing goes to standard error. */
static int32_t open_tracker(void) {
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const bool redirected = saved >= 0 && dup2(STDERR_FILENO, STDOUT_FILENO) >= 0;
    const int32_t model = dvoOcuviaHidInit();
    fflush(stdout);
    if (redirected) dup2(saved, STDOUT_FILENO);
    if (saved >= 0) close(saved);
    /* Without the thread (OCUVIA_INTAKE=caller, or none to be had) the
     * client's own polls take the reports in. */
    if (model != OCUVIA_MODEL_NONE) dvoOcuviaSetIntakeThread(1);
    return model;
}

int main(int argc, char **argv) {
    /* Line-buffered even into a pipe, so samples reach a reader as they come. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    setlocale(LC_CTYPE, "");

    if (argc < 2) {
        print_usage(stderr);
        return EXIT_USAGE;
    }
    bool wantHelp = false;
    for (int i = 1; i < argc; ++i)
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) wantHelp = true;
    if (wantHelp) {
        print_usage(stdout);
        return EXIT_SUCCESS;
    }

    struct Options options;
    memset(&options, 0, sizeof options);
    if (!parse_command_line(argc, argv, &options)) return EXIT_USAGE;

    /* Checked before anything is opened or created. */
    if (options.command == CMD_RECORD && !have_display()) {
        complain("record shows the camera in a window and needs a display: neither DISPLAY nor WAYLAND_DISPLAY is set");
        return EXIT_DEVICE;
    }
    if (options.command == CMD_RECORD) use_private_runtime_dir_if_needed();
    /* The viewer holds the tracker; listen reads only what it publishes. */
    if (options.command == CMD_LISTEN) {
        const struct ListenOptions listen = {options.maxSamples, options.maxSeconds, options.times, options.events,
                                             options.endpoint};
        return run_listen(&listen);
    }

    const int32_t model = open_tracker();
    if (model == OCUVIA_MODEL_NONE) {
        complain("no Ocuvia tracker found (is it plugged in, and may this user open its hidraw node?)");
        remove_private_runtime_dir();
        return EXIT_DEVICE;
    }

    int status = EXIT_DEVICE;
    switch (options.command) {
        case CMD_INFO: status = run_info(model); break;
        case CMD_STREAM: status = run_stream(&options); break;
        case CMD_LISTEN: break;
        case CMD_SET: status = run_set(&options); break;
        case CMD_RECORD: status = run_record(&options); break;
    }
    dvoOcuviaHidClose();
    remove_private_runtime_dir();
    return status;
}
