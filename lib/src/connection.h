// The one tracker connection of the process and what was learnt from the
// tracker when it was opened. All of it lives for the life of the process.
#pragma once

#include <hidapi/hidapi.h>

#include <cstdint>

#include "ocuvia.h"

namespace ocuvia {

inline constexpr size_t kBuildTextCapacity = 32;  // 31 characters and the NUL

struct TrackerConnection {
    hid_device *handle = nullptr;
    OCUVIA_MODEL model = OCUVIA_MODEL_NONE;
    uint16_t firmwareVersion = 0;
    char buildDateTime[kBuildTextCapacity] = "Build date not supported";

    bool isOpen() const { return handle != nullptr; }
    // Closes the device, if open, and forgets the model. Caches stay.
    void close();
};

extern TrackerConnection tracker;

}  // namespace ocuvia
