// Time as the library sees it: the pauses of the device protocol.
//
// Production uses the steady clock and real sleeps. Fuzzers and benchmarks
// that link the library's objects directly swap in a clock that only
// pretends to sleep, so that a 50 ms pause costs nothing there.
#pragma once

#include <cstdint>

namespace ocuvia {

struct Clock {
    // Monotonic time in microseconds.
    int64_t (*nowMicros)();
    void (*sleepMicros)(int64_t micros);
};

// The clock every pause of the library goes through.
extern Clock protocolClock;

}  // namespace ocuvia
