/*
 * ocuvia.h - public interface of libOcuvia, the host library of the Ocuvia
 * USB video eye tracker.
 *
 * The library keeps one tracker connection, one sample queue and the other
 * device state process-wide; there are no handles. Every function that
 * touches the tracker or that state holds one library lock for its whole
 * duration (the calibration fits only while they look whether a tracker is
 * open: a fit of its own has a lock of its own), so calls made at the same
 * time from several threads run one after the other; a program is still
 * best served by one thread that talks to the tracker. The library's threads of its own are the intake thread,
 * when a caller starts it (dvoOcuviaSetIntakeThread), and those within a
 * video call that waits on GStreamer, which end before the call returns.
 *
 * Every function returns a signed 32-bit status: OCUVIA_OK (0) for success
 * and a negative code for failure, unless its documentation says otherwise.
 * Outputs are returned through pointer arguments, are owned by the caller and
 * are left untouched on failure. The library keeps no pointer it was given
 * beyond the call. Nothing here throws; nothing here allocates for the caller
 * to free.
 *
 * Diagnostics (the devices seen while opening) go to standard output as
 * plain text lines; callers see only status codes.
 */
#ifndef OCUVIA_H
#define OCUVIA_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#if defined(OCUVIA_BUILDING_LIBRARY)
#define OCUVIA_API __attribute__((visibility("default")))
#else
#define OCUVIA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------
 * Enumerations and status codes (all 32-bit signed values)
 * ------------------------------------------------------------------------- */

/* C callers may pass any int; C++ must then be able to hold it too. */
#ifdef __cplusplus
#define OCUVIA_ENUM_TYPE : int32_t
#else
#define OCUVIA_ENUM_TYPE
#endif

/** Model of the open tracker, told by its USB product id (vendor 0x0861). */
typedef enum OCUVIA_MODEL OCUVIA_ENUM_TYPE {
    OCUVIA_MODEL_NONE = 0,  /**< no tracker open */
    OCUVIA_MODEL_HALO = 1,  /**< product id 0x3410 */
    OCUVIA_MODEL_PRISM = 2, /**< product id 0x3411 */
    OCUVIA_MODEL_VISTA = 3  /**< product id 0x3412; one eye, two frames per report */
} OCUVIA_MODEL;

/** Tracker parameters. Ids and values are passed to the device unchecked. */
typedef enum OCUVIA_PARAMETER OCUVIA_ENUM_TYPE {
    OCUVIA_PARAM_TRACKING = 0, /**< tracked eyes: bit 0 left, bit 1 right */
    OCUVIA_PARAM_IPD = 1,      /**< the "IPD" setting */
    OCUVIA_PARAM_SCROLL = 2,   /**< the "Scroll" setting */
    OCUVIA_PARAM_SRG = 7       /**< the "SRG" setting */
} OCUVIA_PARAMETER;

/** Which tracking reports the device sends. */
typedef enum OCUVIA_RESULTS_TYPE OCUVIA_ENUM_TYPE {
    OCUVIA_RESULTS_RAW = 0,       /**< pupil, glints and gaze vector in camera pixels */
    OCUVIA_RESULTS_CALIBRATED = 1 /**< screen position, gaze angles and pupil size */
} OCUVIA_RESULTS_TYPE;

/** Status codes shared by every function. */
enum {
    OCUVIA_OK = 0,                 /**< success */
    OCUVIA_ERR_NO_DATA = -1,       /**< no sample queued, or no reply in time */
    OCUVIA_ERR_NO_DEVICE = -100,   /**< no tracker is open */
    OCUVIA_ERR_BAD_ARGUMENT = -200 /**< an argument is out of range or a required pointer is null */
};

/* ---------------------------------------------------------------------------
 * One tracking sample: 152 bytes, little-endian, fixed offsets.
 *
 * Left-eye fields occupy offsets 12 to 77; the right-eye fields have the same
 * meaning and lie 68 bytes further on. Fields that a report type does not
 * fill are zero. Raw samples fill the glint, pupil and gaze fields (camera
 * pixels); calibrated samples fill the screen position (pixels from the
 * centre of the display, x right, y down), the angles and the pupil size.
 * ------------------------------------------------------------------------- */
typedef struct T_RESULTS_STRUCT {
    uint64_t frameCount; /**< device frame counter (2n and 2n+1 on the Vista model) */
    uint16_t reportId;   /**< 200 raw, 201 calibrated */
    uint8_t reserved0[2];

    uint16_t leftAux1; /**< carried through unchanged */
    uint16_t leftAux2; /**< carried through unchanged */
    float leftGlintX;  /**< raw: glint X in camera pixels (mean of both glints where present) */
    float leftGlintY;  /**< raw: glint Y in camera pixels */
    float leftPupilX;  /**< raw: pupil centre X in camera pixels */
    float leftPupilY;  /**< raw: pupil centre Y in camera pixels */
    float leftPupilWidth;  /**< pupil width in camera pixels (calibrated: in steps of 1/32) */
    float leftPupilHeight; /**< pupil height in camera pixels (calibrated: in steps of 1/32) */
    float leftGazeX; /**< raw: gaze vector X, leftPupilX - leftGlintX, in camera pixels */
    float leftGazeY; /**< raw: gaze vector Y, leftPupilY - leftGlintY, in camera pixels */
    float leftScreenX; /**< calibrated: display pixels from the centre, x right (steps of 1/32) */
    float leftScreenY; /**< calibrated: display pixels from the centre, y down (steps of 1/32) */
    float leftAux3; /**< calibrated: carried through, not interpreted */
    float leftAzimuth;   /**< calibrated: gaze azimuth, degrees (steps of 1/32) */
    float leftElevation; /**< calibrated: gaze elevation, degrees (steps of 1/32) */
    float leftLongitude; /**< calibrated: gaze longitude, degrees (steps of 1/32) */
    float leftLatitude;  /**< calibrated: gaze latitude, degrees (steps of 1/32) */
    uint8_t leftTracked;     /**< 1 when the pupil and at least one glint are tracked; 0: the eye's values are no gaze (a blink reads zeros) */
    uint8_t leftPupilFound;  /**< 1 when the pupil was found */
    uint8_t reserved1[2];

    uint16_t rightAux1;
    uint16_t rightAux2;
    /* The right eye's fields, as the left eye's. */
    float rightGlintX;
    float rightGlintY;
    float rightPupilX;
    float rightPupilY;
    float rightPupilWidth;
    float rightPupilHeight;
    float rightGazeX;
    float rightGazeY;
    float rightScreenX;
    float rightScreenY;
    float rightAux3;
    float rightAzimuth;
    float rightElevation;
    float rightLongitude;
    float rightLatitude;
    uint8_t rightTracked;
    uint8_t rightPupilFound;
    uint8_t reserved2[2];

    uint8_t trigger; /**< 1 when the report's trigger word was non-zero */
    uint8_t reserved3[3];
} T_RESULTS_STRUCT;

#ifdef __cplusplus
#define OCUVIA_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#define OCUVIA_ALIGNOF(type) alignof(type)
#else
#define OCUVIA_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#define OCUVIA_ALIGNOF(type) _Alignof(type)
#endif

OCUVIA_STATIC_ASSERT(sizeof(T_RESULTS_STRUCT) == 152, "T_RESULTS_STRUCT is 152 bytes");
OCUVIA_STATIC_ASSERT(OCUVIA_ALIGNOF(T_RESULTS_STRUCT) == 8, "T_RESULTS_STRUCT is 8-byte aligned");
OCUVIA_STATIC_ASSERT(sizeof(OCUVIA_MODEL) == 4 && sizeof(OCUVIA_PARAMETER) == 4 && sizeof(OCUVIA_RESULTS_TYPE) == 4,
                     "enumerations are 32-bit");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, frameCount) == 0, "frameCount");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, reportId) == 8, "reportId");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, leftAux1) == 12, "leftAux1");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, leftAux2) == 14, "leftAux2");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, leftGlintX) == 16, "leftGlintX");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, leftGlintY) == 20, "leftGlintY");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, leftPupilX) == 24, "leftPupilX");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, leftPupilY) == 28, "leftPupilY");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, leftPupilWidth) == 32, "leftPupilWidth");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, leftPupilHeight) == 36, "leftPupilHeight");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, leftGazeX) == 40, "leftGazeX");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, leftGazeY) == 44, "leftGazeY");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, leftScreenX) == 48, "leftScreenX");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, leftScreenY) == 52, "leftScreenY");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, leftAux3) == 56, "leftAux3");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, leftAzimuth) == 60, "leftAzimuth");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, leftElevation) == 64, "leftElevation");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, leftLongitude) == 68, "leftLongitude");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, leftLatitude) == 72, "leftLatitude");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, leftTracked) == 76, "leftTracked");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, leftPupilFound) == 77, "leftPupilFound");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, rightAux1) == 80, "rightAux1");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, rightAux2) == 82, "rightAux2");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, rightGlintX) == 84, "rightGlintX");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, rightGlintY) == 88, "rightGlintY");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, rightPupilX) == 92, "rightPupilX");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, rightPupilY) == 96, "rightPupilY");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, rightPupilWidth) == 100, "rightPupilWidth");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, rightPupilHeight) == 104, "rightPupilHeight");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, rightGazeX) == 108, "rightGazeX");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, rightGazeY) == 112, "rightGazeY");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, rightScreenX) == 116, "rightScreenX");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, rightScreenY) == 120, "rightScreenY");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, rightAux3) == 124, "rightAux3");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, rightAzimuth) == 128, "rightAzimuth");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, rightElevation) == 132, "rightElevation");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, rightLongitude) == 136, "rightLongitude");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, rightLatitude) == 140, "rightLatitude");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, rightTracked) == 144, "rightTracked");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, rightPupilFound) == 145, "rightPupilFound");
OCUVIA_STATIC_ASSERT(offsetof(T_RESULTS_STRUCT, trigger) == 148, "trigger");

/* ---------------------------------------------------------------------------
 * Connection
 * ------------------------------------------------------------------------- */

/** Opens the first Ocuvia tracker.

    Closes any open tracker and empties the sample queue first, so it also
    serves to reconnect. Lists every HID device it sees on standard output,
    then opens product 0x3410, 0x3411 or 0x3412 of vendor 0x0861, in that
    order, reads the firmware version and build text into the library's
    cache and asks the tracker for raw tracking reports.

    @returns The OCUVIA_MODEL opened, or OCUVIA_MODEL_NONE (0) when no
             tracker could be opened.
*/
OCUVIA_API int32_t dvoOcuviaHidInit(void);

/** Closes the tracker, if one is open.

    Queued samples stay queued but cannot be fetched until the next
    dvoOcuviaHidInit, which empties the queue. The firmware cache is kept.

    @returns Always OCUVIA_OK.
*/
OCUVIA_API int32_t dvoOcuviaHidClose(void);

/* ---------------------------------------------------------------------------
 * Samples
 * ------------------------------------------------------------------------- */

/** Takes in every report the tracker has sent, then hands out the oldest
    queued sample.

    The queue holds the newest 1000 samples; older ones are overwritten.

    @param result Caller's record, filled with the sample on success.

    @returns The number of samples still queued after the one returned
             (0 to 999); OCUVIA_ERR_NO_DATA (-1) when none is queued;
             OCUVIA_ERR_NO_DEVICE (-100) when no tracker is open;
             OCUVIA_ERR_BAD_ARGUMENT (-200) when result is NULL (nothing is
             read from the tracker then).
*/
OCUVIA_API int32_t dvoOcuviaGetResult(T_RESULTS_STRUCT *result);

/** The host clock model as it stands (dvoOcuviaGetClockState).

    The tracker numbers its reports and sends them at a steady rate of its
    own clock, so the moments they are sent lie on a line of this computer's
    clock. The library estimates that line from its own reads of the
    tracker: each report it reads had been sent before the read returned it.
    A report's host time is

        offset + (n - counter / F) / rate

    for report n, whose samples carry frame counters n F to n F + F - 1 (F
    is 2 on the Vista, whose frames 2n and 2n + 1 are one report, and 1 on
    the other models). That is the time of the report's last frame; each
    earlier frame is a frame period (1 / (rate F)) before. Times are seconds
    on CLOCK_MONOTONIC (what clock_gettime(CLOCK_MONOTONIC) and Python's
    time.monotonic() give).

    The model starts afresh when a tracker is opened, when the frame counter
    goes back, and when several reads in a short time contradict the line (a
    stream that paused, a suspend during which this computer's clock stood
    still while the tracker's ran on, a clock that NTP slewed); it then
    gives no times until it has a line again, within seconds. */
typedef struct OCUVIA_CLOCK_STATE {
    int32_t ready;       /**< 1 when it gives times, 0 otherwise */
    int32_t reserved;    /**< always 0 */
    double rate;         /**< reports a second on this computer's clock; NaN before it has a line */
    uint64_t counter;    /**< frame counter of the report the offset is for; 0 before it has a line */
    double offset;       /**< host time of that report, seconds; NaN before it has a line */
    double uncertainty;  /**< seconds, one standard deviation of the newest report's time; NaN before it has a line */
    int64_t reads;       /**< reads of the tracker the line rests on */
    int64_t restarts;    /**< times it started afresh since the tracker was opened */
} OCUVIA_CLOCK_STATE;
OCUVIA_STATIC_ASSERT(sizeof(OCUVIA_CLOCK_STATE) == 56, "OCUVIA_CLOCK_STATE is 56 bytes");

/** Takes in every report the tracker has sent, then hands out the oldest
    queued sample with the host time of its report, as dvoOcuviaGetResult
    does with the same queue.

    The time is when the tracker sent the sample's frame, on this
    computer's clock (seconds on CLOCK_MONOTONIC), as the host clock model
    estimates it from the library's reads (see OCUVIA_CLOCK_STATE): within
    a constant delay of the tracker's own (exposure to USB) and the bus's
    least delay, which no read can see. It is NaN while the model gives no
    times (about the first second after opening, and for seconds after it
    starts afresh), for a sample of a read that contradicted the model's
    line, and for a sample taken in before the model last started afresh
    whose line gave no times.

    @param result   Caller's record, filled with the sample on success.
    @param hostTime Caller's double, set to the sample's host time or NaN on
                    success; left alone otherwise.

    @returns As dvoOcuviaGetResult; OCUVIA_ERR_BAD_ARGUMENT (-200) also when
             hostTime is NULL (nothing is read from the tracker then).
*/
OCUVIA_API int32_t dvoOcuviaGetResultWithTime(T_RESULTS_STRUCT *result, double *hostTime);

/** Reads the host clock model's state.

    Reads nothing from the tracker: the state is that of the last read.

    @param state Caller's record, filled on success.

    @returns OCUVIA_OK; OCUVIA_ERR_NO_DEVICE (-100) when no tracker is open;
             OCUVIA_ERR_BAD_ARGUMENT (-200) when state is NULL.
*/
OCUVIA_API int32_t dvoOcuviaGetClockState(OCUVIA_CLOCK_STATE *state);

/** Starts or stops the library's intake thread.

    Without it (the default) the library reads the tracker only inside its
    own calls, and between calls reports wait in the operating system's HID
    buffer, which holds 64 reports: 32 ms at 2000 reports a second. A caller
    that does not call again within that time loses reports. The intake
    thread takes waiting reports into the sample queue about once a
    millisecond, so a caller may pause for as long as the queue's 1000
    samples last (half a second at 2000 reports a second, two seconds on a
    Vista at 250) and lose nothing. Host times come from its reads as from
    every other read of the library.

    While the thread runs, each call that touches the tracker runs exactly
    as without it: the thread never reads during a call, and the calls still
    take in waiting reports themselves. The thread ends when the tracker is
    closed or opened again (dvoOcuviaHidClose, dvoOcuviaHidInit: start it
    again after opening), when reads fail for a few milliseconds on end (an
    unplugged tracker; a single failed read only ends that intake, as it
    does a call's), and when the library is unloaded or the process exits.
    A child process made by fork() has no intake thread until it starts
    one.

    With OCUVIA_INTAKE=caller in the environment the thread is never
    started: every program then has the intake described in the other
    calls' documentation, for comparison or for anyone who needs it.

    @param on Nonzero to start the thread (nothing changes when it runs),
              0 to stop it and wait for it to end.

    @returns 1 when the thread runs after the call; 0 when it does not (it
             was asked to stop, OCUVIA_INTAKE=caller, or the system had no
             thread to give); OCUVIA_ERR_NO_DEVICE (-100) when asked to
             start with no tracker open.
*/
OCUVIA_API int32_t dvoOcuviaSetIntakeThread(int32_t on);

/** Switches the tracker between raw and calibrated reports and empties the
    sample queue. Blocks for 50 ms, during which reports keep being taken
    in, and then discards every queued sample.

    @param type OCUVIA_RESULTS_RAW or OCUVIA_RESULTS_CALIBRATED.

    @returns The byte count of the HID write (65), or -1 when the write
             failed; OCUVIA_ERR_NO_DEVICE (-100); OCUVIA_ERR_BAD_ARGUMENT
             (-200) for any other type (nothing is written then).
*/
OCUVIA_API int32_t dvoOcuviaSetResultsType(OCUVIA_RESULTS_TYPE type);

/* ---------------------------------------------------------------------------
 * Parameters
 * ------------------------------------------------------------------------- */

/** Sets one tracker parameter. Blocks for 50 ms, during which reports keep
    being taken in. A failed write is not reported.

    @param id    Parameter id (low 16 bits are sent).
    @param value Value to set.

    @returns OCUVIA_OK, or OCUVIA_ERR_NO_DEVICE (-100).
*/
OCUVIA_API int32_t dvoOcuviaSetParam(OCUVIA_PARAMETER id, int32_t value);

/** Reads one tracker parameter. Waits for the reply for up to 100 empty
    reads 1 ms apart; tracking reports that arrive meanwhile are queued.

    @param id    Parameter id.
    @param value Receives the value (0 to 255: the device reports one byte).

    @returns OCUVIA_OK; OCUVIA_ERR_NO_DATA (-1) without a reply (value
             untouched); OCUVIA_ERR_NO_DEVICE (-100);
             OCUVIA_ERR_BAD_ARGUMENT (-200) when value is NULL.
*/
OCUVIA_API int32_t dvoOcuviaGetParam(OCUVIA_PARAMETER id, int32_t *value);

/** Chooses the tracked eyes (parameter 0). Blocks for 50 ms, during which
    reports keep being taken in.

    @returns OCUVIA_OK, or OCUVIA_ERR_NO_DEVICE (-100).
*/
OCUVIA_API int32_t dvoOcuviaSetTracking(bool left, bool right);

/** Reads which eyes are tracked (parameter 0), waiting as dvoOcuviaGetParam.

    @param left  Receives whether the left eye is tracked.
    @param right Receives whether the right eye is tracked.

    @returns OCUVIA_OK with both stored; OCUVIA_ERR_NO_DATA (-1) without a
             reply (nothing stored); OCUVIA_ERR_NO_DEVICE (-100);
             OCUVIA_ERR_BAD_ARGUMENT (-200) when either pointer is NULL.
*/
OCUVIA_API int32_t dvoOcuviaGetTracking(bool *left, bool *right);

/* ---------------------------------------------------------------------------
 * Identity
 * ------------------------------------------------------------------------- */

/** Reads the tracker's USB serial number string.

    @param serial Caller's buffer of at least 255 wide characters; receives
                  a NUL-terminated string.

    @returns 0 on success, -1 on failure, when no tracker is open (this
             function reports -1, not -100) or when serial is NULL.
*/
OCUVIA_API int32_t dvoOcuviaGetSerialNumber(wchar_t *serial);

/** Gives the firmware version cached by the last dvoOcuviaHidInit that
    opened a tracker (0 before that, and for a tracker that did not answer).
    Does not touch the device.

    @returns OCUVIA_OK, or OCUVIA_ERR_BAD_ARGUMENT (-200) when version is NULL.
*/
OCUVIA_API int32_t dvoOcuviaGetFirmwareVersion(uint16_t *version);

/** Copies the firmware build text cached by the last dvoOcuviaHidInit that
    opened a tracker: "Build date not supported" before that, "Not
    supported." for a tracker that did not answer. Does not touch the device.

    @param buffer Pointer to the caller's text buffer pointer; the text is
                  copied into *buffer, NUL-terminated. 32 bytes always hold
                  the whole text; a smaller buffer receives as much as fits
                  with a NUL, and size 0 receives nothing.
    @param size   Size of *buffer in bytes.

    @returns OCUVIA_OK, or OCUVIA_ERR_BAD_ARGUMENT (-200) when buffer or
             *buffer is NULL and size is not 0.
*/
OCUVIA_API int32_t dvoOcuviaGetFirmwareBuildDateTime(char **buffer, uint64_t size);

/* ---------------------------------------------------------------------------
 * Calibration fitting
 *
 * A calibration maps an eye's raw gaze vector (gx, gy) to a point on the
 * display through a 4 x 4 matrix M (16 doubles, row-major, A11 A12 ... A44)
 * and a divisor RPC: with ex = gx / RPC, ey = gy / RPC and
 * ez = 1 - sqrt(ex^2 + ey^2), rows 1 to 3 of M * (ex, ey, ez, 1) give the
 * target's x and y (display pixels from the centre, x right, y down) and the
 * viewing distance. Row 4 takes no part in the fit and carries no meaning.
 * ------------------------------------------------------------------------- */

/** One calibration target with one eye's reduced raw gaze vector. */
typedef struct targ_struct {
    double targetX; /**< pixels right of the display centre */
    double targetY; /**< pixels below the display centre */
    double gazeX;
    double gazeY;
} targ_struct;

/** One calibration target with both eyes' gaze vectors (right eye first). */
typedef struct targ_struct_2eye {
    double targetX;
    double targetY;
    double rightGazeX;
    double rightGazeY;
    double leftGazeX;
    double leftGazeY;
} targ_struct_2eye;

/** The most targets one fit takes. */
#define OCUVIA_MAX_CALIBRATION_TARGETS 16

/** Room for a whole calibration's targets. */
typedef struct targ_struct_arr {
    targ_struct_2eye points[OCUVIA_MAX_CALIBRATION_TARGETS];
} targ_struct_arr;

OCUVIA_STATIC_ASSERT(sizeof(targ_struct) == 32, "targ_struct is 32 bytes");
OCUVIA_STATIC_ASSERT(offsetof(targ_struct, targetY) == 8 && offsetof(targ_struct, gazeX) == 16 &&
                         offsetof(targ_struct, gazeY) == 24,
                     "targ_struct layout");
OCUVIA_STATIC_ASSERT(sizeof(targ_struct_2eye) == 48, "targ_struct_2eye is 48 bytes");
OCUVIA_STATIC_ASSERT(offsetof(targ_struct_2eye, targetY) == 8 && offsetof(targ_struct_2eye, rightGazeX) == 16 &&
                         offsetof(targ_struct_2eye, rightGazeY) == 24 &&
                         offsetof(targ_struct_2eye, leftGazeX) == 32 && offsetof(targ_struct_2eye, leftGazeY) == 40,
                     "targ_struct_2eye layout");
OCUVIA_STATIC_ASSERT(sizeof(targ_struct_arr) == 768, "targ_struct_arr is 768 bytes");

/** Fits one eye's calibration matrix to its targets.

    Runs three fit passes, each three downhill simplex searches with
    tightening tolerances from a fresh simplex around the matrix so far,
    and prints each pass's matrix ("Final Calibration Matrix:") on
    standard output. The result is reproducible bit for bit from the inputs.
    A tracker must be open, although the fit does not talk to it.

    @param count           Number of targets, 0 to 16.
    @param points          count targets.
    @param matrix          16 doubles: the starting point, overwritten with
                           the fitted matrix.
    @param rpc             Divisor of the gaze vector.
    @param viewingDistance The target points' third coordinate.

    @returns The residual of the last pass: the sum over the targets of the
             squared differences in rows 1 to 3, truncated to an integer
             (INT32_MAX when it is not finite or too large);
             OCUVIA_ERR_NO_DEVICE (-100) when no tracker is open;
             OCUVIA_ERR_BAD_ARGUMENT (-200) when count is above 16, matrix
             is NULL, or points is NULL with count above 0. The matrix is
             untouched on failure.
*/
OCUVIA_API int32_t dvoOcuviaCalibrateSingle(uint32_t count, const targ_struct *points, double *matrix, double rpc,
                                            double viewingDistance);

/** Fits both eyes' calibration matrices: the left eye from the left gaze
    vectors, then the right eye from the right ones, three passes each as
    dvoOcuviaCalibrateSingle.

    @param leftError  Receives the left eye's residual.
    @param rightError Receives the right eye's residual (-100 if the tracker
                      was closed before the right eye's fit).

    @returns OCUVIA_OK; OCUVIA_ERR_NO_DEVICE (-100) when no tracker is open;
             OCUVIA_ERR_BAD_ARGUMENT (-200) when count is above 16, an
             output pointer is NULL, or points is NULL with count above 0.
             Nothing is written on failure.
*/
OCUVIA_API int32_t dvoOcuviaCalibrateDual(uint32_t count, const targ_struct_2eye *points, double *leftMatrix,
                                          double *rightMatrix, double rpc, double viewingDistance,
                                          int32_t *leftError, int32_t *rightError);

/* ---------------------------------------------------------------------------
 * The tracker's calibration tables
 *
 * The tracker keeps each eye's calibration (matrix and RPC) in three tables:
 * 1 to 3 for the left eye, 4 to 6 for the right. Values travel as float32;
 * RPC travels as a whole number.
 *
 * Codes besides OCUVIA_OK and OCUVIA_ERR_NO_DEVICE:
 *   -(1 + table), -2 to -7: reading that table back failed (no reply);
 *   -(101 + k), -101 to -116: matrix element k read back differs from the
 *   one written (both narrowed to float32);
 *   -100 is also returned when the RPC read back differs.
 * ------------------------------------------------------------------------- */

/** Selects an eye's calibration tables. */
typedef enum T_EYE OCUVIA_ENUM_TYPE {
    EYE_LEFT = 0, /**< tables 1 to 3; every value other than EYE_RIGHT selects these */
    EYE_RIGHT = 1 /**< tables 4 to 6 */
} T_EYE;
OCUVIA_STATIC_ASSERT(sizeof(T_EYE) == 4, "T_EYE is 32-bit");

/** Uploads one eye's calibration into the tracker's tables, reads it back
    and verifies it. Blocks for at least 250 ms (the tracker's tables need
    the pauses); reports keep being taken in meanwhile. On the Vista model,
    a left-eye upload is repeated for the right eye's tables and the result
    is that of the second upload.

    @param eye    EYE_RIGHT for tables 4 to 6, anything else tables 1 to 3.
    @param matrix 16 doubles, sent as float32.
    @param rpc    Sent truncated toward zero to a whole number.

    @returns OCUVIA_OK when written and verified; OCUVIA_ERR_NO_DEVICE (-100);
             -2 to -7, -101 to -116 or -100 as above;
             OCUVIA_ERR_BAD_ARGUMENT (-200) when matrix is NULL.
*/
OCUVIA_API int32_t dvoOcuviaSetCalibrationSingle(T_EYE eye, const double *matrix, double rpc);

/** Uploads the left eye's calibration, then the right eye's (both always
    attempted).

    @returns The sum of the two dvoOcuviaSetCalibrationSingle results: 0
             only when both succeed.
*/
OCUVIA_API int32_t dvoOcuviaSetCalibrationDual(const double *leftMatrix, const double *rightMatrix, double rpc);

/** Reads one eye's calibration from the tracker's tables.

    @param eye    EYE_RIGHT for tables 4 to 6, anything else tables 1 to 3.
    @param matrix Receives 16 doubles; tables read before a failing one
                  stay written.
    @param rpc    Receives the RPC.

    @returns OCUVIA_OK; OCUVIA_ERR_NO_DEVICE (-100); -(1 + table) when a
             table does not arrive; OCUVIA_ERR_BAD_ARGUMENT (-200) when a
             pointer is NULL.
*/
OCUVIA_API int32_t dvoOcuviaGetCalibration(T_EYE eye, double *matrix, double *rpc);

/* ---------------------------------------------------------------------------
 * Camera preview and recording
 *
 * The tracker's camera is an ordinary video device (V4L2, or any source
 * GStreamer's device monitor lists under "Video/Source") whose display name
 * depends on the tracker: "Ocuvia Halo", "Ocuvia Prism", "Ocuvia Vista", or
 * the generic "Ocuvia Video". The library holds one GStreamer pipeline:
 *
 *   camera -> videoconvert -> tee -> queue -> glimagesink (the caller's window)
 *                                 \-> queue -> jpegenc -> avimux -> filesink
 *
 * the second branch only while recording. GStreamer's own threads capture,
 * draw and write; every function here must still be called from one thread.
 * While a call waits on GStreamer (building, state changes, the bus,
 * finishing a recording) it hands that work to a thread of its own and
 * keeps taking the open tracker's reports into the sample queue about once
 * a millisecond, so no tracking report is lost while the camera starts or
 * stops. Diagnostics go to standard error; callers learn only the result
 * codes.
 * ------------------------------------------------------------------------- */

/** Builds the preview pipeline; nothing plays until dvoOcuviaVideoStart().

    A pipeline that already exists is freed first, as by dvoOcuviaVideoFree()
    (a running recording is finished properly).

    @param window The native X11 window to draw into; the library keeps the
                  handle (also for the recordings' rebuilt previews) and the
                  caller keeps the window alive while the preview runs. 0: no
                  window is given, and the sink opens its own.
    @returns 0 when built; -1 when GStreamer or an element could not be
             created ("Not all elements could be created."); -2 to -5 when a
             link failed (camera-convert, convert-tee, tee-queue,
             queue-sink), after which nothing is left built.
*/
OCUVIA_API int32_t dvoOcuviaVideoInit(uintptr_t window);

/** Sets the pipeline playing. The camera is looked for under one name and,
    if no device has it, under the other: the generic name first for
    firmware below 0x6606, the model's name first from it on. A pipeline that
    plays already (a running recording included) is left as it is.

    @returns The state change result of the request for PLAYING: 1 done (also
             for a pipeline that played already), 2 still completing (the
             usual result for a camera), 3 live without preroll. -1 when no
             pipeline is built or no camera of either name could be played
             ("Unable to set the pipeline to the playing state."); the
             pipeline is then freed.
*/
OCUVIA_API int32_t dvoOcuviaVideoStart(void);

/** Waits up to timeout_ms milliseconds (0: no wait) for an end-of-stream or
    error message from the pipeline and keeps it, replacing any kept one,
    for dvoOcuviaVideoFree() to report. Does nothing before
    dvoOcuviaVideoStart().

    @returns Always 0.
*/
OCUVIA_API int32_t dvoOcuviaVideoBusRead(uint32_t timeout_ms);

/** Reports the kept bus message ("End-Of-Stream reached." on standard
    output, "Debugging information: ..." on standard error), stops and
    releases the pipeline. A running recording is finished first: the
    frames already captured are written and the file gets its index, waiting
    at most about 2 seconds (not at all when no frame has reached the
    recording yet). Safe to call at any time, and twice.

    @returns Always 0.
*/
OCUVIA_API int32_t dvoOcuviaVideoFree(void);

/** Starts recording the camera to a Motion-JPEG AVI file beside the
    preview: the running pipeline (and a running recording) is finished and
    freed, and a new one with both branches is built and started. The
    camera is looked for under the model's name first and, if no device has
    it, under the generic name "Ocuvia Video", whatever the firmware.

    @param path NUL-terminated file path. Linux has no redirected network
                drives, so the library never rewrites it.
    @param size Capacity of the path buffer in bytes; the NUL must lie
                within it.
    @returns 0 when the pipeline was built and started, also when it then
             failed to play (see standard error: no camera, or a file that
             cannot be created). -1 to -5 as for dvoOcuviaVideoInit() ("Not
             all main-line elements could be created." for -1); -6 when a
             recording element could not be created (the preview line is then
             built but not started); -7 to -9 when the recording branch could
             not be linked. -200 (OCUVIA_ERR_BAD_ARGUMENT) when path is NULL
             or not terminated within size bytes; nothing is changed then.
*/
OCUVIA_API int32_t dvoOcuviaVideoStartRecord(char *path, int32_t size);

/** Finishes the recording (the file is complete and indexed when this
    returns, as for dvoOcuviaVideoFree()) and brings the plain preview back
    in the window of the last dvoOcuviaVideoInit(). Without a recording it
    just rebuilds the preview.

    @returns Always 0.
*/
OCUVIA_API int32_t dvoOcuviaVideoStopRecord(void);

/* ---------------------------------------------------------------------------
 * Versions
 * ------------------------------------------------------------------------- */

/** @returns The library version, 6. */
OCUVIA_API int32_t dvoOcuviaGetLibVersion(void);

/** @returns The interface version, 1001. */
OCUVIA_API int32_t dvoOcuviaGetAbiVersion(void);

/** Kept for callers of earlier versions: accepts any arguments, ignores
    them and stores nothing.

    @returns Always 1.
*/
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ > 201710L)
OCUVIA_API int32_t dvoOcuviaSetScreenPixMM(...);
#else
OCUVIA_API int32_t dvoOcuviaSetScreenPixMM();
#endif

#ifdef __cplusplus
}
#endif

#endif /* OCUVIA_H */
