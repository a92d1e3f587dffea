// Publishes made-up samples and events through the viewer's stream code, for
// the subscribers' tests (Python's Stream, ocuvia-cli listen) where a whole
// viewer is not what is tested.
//
//   stream_test_publisher ENDPOINT COUNT RATE [FIRST_FRAME]
//
// Binds ENDPOINT, prints "endpoint <as bound>" on standard output, waits for
// a line on standard input (the subscriber has connected), then sends COUNT
// samples at RATE a second. Sample i carries:
//   frameCount FIRST_FRAME + i, reportId 200 + i % 2, leftAux1 i % 65536,
//   leftGlintX i + 0.25, leftPupilY -i / 8, rightScreenX i * 1e6, rightLatitude
//   1 / (i + 1) (as floats), leftTracked i % 2, rightPupilFound 1,
//   trigger i % 3, every other field 0; hostTime NaN for i < 10, else
//   1000 + i / RATE.
// Before sample 0 and after every 100th, an event "test.mark" with "index"
// (the samples sent so far) and "label" "mark <index>"; after the last, an
// event "test.end" with "count".
// Then it prints "sent COUNT" and waits half a second for the messages to
// leave before it exits.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "gaze_stream.h"

namespace {

T_RESULTS_STRUCT madeSample(uint64_t firstFrame, uint64_t i) {
    T_RESULTS_STRUCT s{};
    s.frameCount = firstFrame + i;
    s.reportId = static_cast<uint16_t>(200 + i % 2);
    s.leftAux1 = static_cast<uint16_t>(i % 65536);
    s.leftGlintX = static_cast<float>(i) + 0.25f;
    s.leftPupilY = -static_cast<float>(i) / 8;
    s.rightScreenX = static_cast<float>(i) * 1e6f;
    s.rightLatitude = 1.0f / static_cast<float>(i + 1);
    s.leftTracked = static_cast<uint8_t>(i % 2);
    s.rightPupilFound = 1;
    s.trigger = static_cast<uint8_t>(i % 3);
    return s;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: stream_test_publisher ENDPOINT COUNT RATE [FIRST_FRAME]\n");
        return 2;
    }
    const std::string address = argv[1];
    const uint64_t count = std::strtoull(argv[2], nullptr, 10);
    const double rate = std::strtod(argv[3], nullptr);
    const uint64_t firstFrame = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 0;
    std::string error;
    auto publisher = gaze_stream::Publisher::open(address, error);
    if (!publisher) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("endpoint %s\n", publisher->endpoint().c_str());
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);

    const auto start = std::chrono::steady_clock::now();
    const auto mark = [&](uint64_t index) {
        publisher->event("test.mark", 0.5 * static_cast<double>(index), index ? std::optional(firstFrame + index - 1) : std::nullopt,
                         {{"index", uint64_t{index}}, {"label", std::string("mark ") + std::to_string(index)}});
    };
    mark(0);
    for (uint64_t i = 0; i < count; ++i) {
        std::this_thread::sleep_until(start + std::chrono::duration<double>(static_cast<double>(i) / rate));
        const double hostTime = i < 10 ? std::nan("") : 1000.0 + static_cast<double>(i) / rate;
        publisher->sample(madeSample(firstFrame, i), hostTime);
        publisher->flush();
        if ((i + 1) % 100 == 0) mark(i + 1);
    }
    publisher->event("test.end", 0, count ? std::optional(firstFrame + count - 1) : std::nullopt, {{"count", count}});
    std::printf("sent %llu\n", static_cast<unsigned long long>(count));
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return 0;
}
