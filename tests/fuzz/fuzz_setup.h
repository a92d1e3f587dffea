// What every fuzz target of the library sets up before its first input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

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

// Reads an input front to back; past its end every byte reads as 0, so a
// short input is still a whole program.
class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::vector<uint8_t> bytes(size_t n) {
        std::vector<uint8_t> out(n, 0);
        for (size_t i = 0; i < n && pos_ < size_; ++i) out[i] = data_[pos_++];
        return out;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// A broken promise stops the fuzzer where it was found.
inline void check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace fuzz_setup
