// What every fuzz target of the library sets up before its first input.
#pragma once

#include <cstdint>
#include <cstdio>

#include "clock.h"

namespace fuzz_setup {

inline int64_t pretendMicros = 0;
inline int64_t pretendNow() { return pretendMicros; }
inline void pretendSleep(int64_t micros) { pretendMicros += micros > 0 ? micros : 1; }

// Sends standard output (the devices listed while opening, the fitted
// matrices) to /dev/null, and runs the library's pauses on a pretend clock,
// so that a 50 ms pause costs nothing. 0 on success, for
// LLVMFuzzerInitialize to return.
inline int quietOutputAndPretendTime() {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    ocuvia::protocolClock = ocuvia::Clock{pretendNow, pretendSleep};
    return 0;
}

}  // namespace fuzz_setup
