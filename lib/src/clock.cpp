#include "clock.h"

#include <chrono>
#include <thread>

namespace ocuvia {
namespace {

int64_t steadyNowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void steadySleepMicros(int64_t micros) {
    if (micros > 0) std::this_thread::sleep_for(std::chrono::microseconds(micros));
}

}  // namespace

// Constant-initialised: loading the library runs no code of ours.
constinit Clock protocolClock{steadyNowMicros, steadySleepMicros};

}  // namespace ocuvia
