// The viewer's modes, shared by the main window's features.
#pragma once

#include <cstdint>

// What the tracker has been told to send, and whether a calibration runs.
enum state : int32_t {
    STATE_RAW = 0,
    STATE_CALIBRATING = 1,
    STATE_CALIBRATED = 2,
};

// The eyes a calibration covers.
enum tracking_eyes : int32_t {
    EYES_NONE = 0,
    EYES_LEFT = 1,
    EYES_RIGHT = 2,
    EYES_BOTH = 3,
};

// Calibration pace: the number of targets shown.
enum cal_mode : int32_t {
    CAL_FAST = 0,
    CAL_MEDIUM = 1,
    CAL_SLOW = 2,
};
