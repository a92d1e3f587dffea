/*
 * ocuvia.h - public interface of libOcuvia, the host library of the Ocuvia
 * USB video eye tracker.
 *
 * The library keeps one tracker connection, one sample queue and the other
 * device state process-wide; there are no handles. It creates no threads and
 * takes no locks: call every function from one thread at a time.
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
    float leftGlintX;  /**< raw: glint X (mean of both glints where present) */
    float leftGlintY;  /**< raw: glint Y */
    float leftPupilX;  /**< raw: pupil centre X */
    float leftPupilY;  /**< raw: pupil centre Y */
    float leftPupilWidth;
    float leftPupilHeight;
    float leftGazeX; /**< raw: leftPupilX - leftGlintX */
    float leftGazeY; /**< raw: leftPupilY - leftGlintY */
    float leftScreenX; /**< calibrated: display pixels from the centre */
    float leftScreenY;
    float leftAux3; /**< calibrated: carried through, not interpreted */
    float leftAzimuth;
    float leftElevation;
    float leftLongitude;
    float leftLatitude;
    uint8_t leftTracked;     /**< 1 when the pupil and at least one glint are tracked */
    uint8_t leftPupilFound;  /**< 1 when the pupil was found */
    uint8_t reserved1[2];

    uint16_t rightAux1;
    uint16_t rightAux2;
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
