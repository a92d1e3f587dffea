/*
 * Helpers and a fixture for the virtual-tracker tests: each test starts with the library closed
 * and the simulator's scripts reset, and ends by checking that closing the library left no device
 * handle open.
 */
#include "tracker_fixture.h"

Bytes messageBytes(uint16_t id, std::initializer_list<std::pair<size_t, uint8_t>> bytes) {
    Bytes m(64, 0);
    m[0] = static_cast<uint8_t>(id);
    // The id goes in little-endian, so 0x0102 gives 0x02 then 0x01. The pairs are applied
    // afterwards and may overwrite it, and an offset of 64 or more throws std::out_of_range.
    m[1] = static_cast<uint8_t>(id >> 8);
    for (const auto &[offset, value] : bytes) m.at(offset) = value;
    return m;
}

std::pair<int32_t, std::string> initCapturingStdout() {
    testing::internal::CaptureStdout();
    const int32_t model = dvoOcuviaHidInit();
    return {model, testing::internal::GetCapturedStdout()};
}

void TrackerTest::SetUp() {
    dvoOcuviaHidClose();
    ocuvia_sim::resetScripted();
}

void TrackerTest::TearDown() {
    dvoOcuviaHidClose();
    EXPECT_EQ(ocuvia_sim::openHandles(), 0) << "the library leaked a device handle";
}

ocuvia_sim::VirtualTracker &TrackerTest::openTracker(const ocuvia_sim::TrackerOptions &options) {
    ocuvia_sim::VirtualTracker &tracker = ocuvia_sim::addTracker(options);
    int32_t model = 0;
    std::tie(model, initOutput) = initCapturingStdout();
    EXPECT_EQ(model, options.model);
    tracker.clearWritten();
    return tracker;
}

std::vector<T_RESULTS_STRUCT> TrackerTest::drain() {
    std::vector<T_RESULTS_STRUCT> samples;
    T_RESULTS_STRUCT sample;
    while (dvoOcuviaGetResult(&sample) >= 0) samples.push_back(sample);
    return samples;
}
