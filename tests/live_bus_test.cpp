// The live virtual tracker behind a bus that polls it, as the launcher sets
// it up from OCUVIA_SIM_USB_POLL_US: a program reading as fast as it can
// gets each report no sooner than the first poll after the tracker made it
// (the tracker's own record of when, OCUVIA_SIM_REPORT_TIMES), and so in
// batches, one a poll.
#include <gtest/gtest.h>
#include <hidapi/hidapi.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ocuvia_sim.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(LiveBus, ReportsReachTheProgramAtThePolls) {
    const char *pollText = std::getenv("OCUVIA_SIM_USB_POLL_US");
    const char *timesPath = std::getenv("OCUVIA_SIM_REPORT_TIMES");
    ASSERT_TRUE(pollText != nullptr && timesPath != nullptr)
        << "run under the ocuvia-sim launcher with OCUVIA_SIM_USB_POLL_US and OCUVIA_SIM_REPORT_TIMES set";
    const auto poll = std::chrono::microseconds(std::atoll(pollText));
    ASSERT_GE(poll, std::chrono::milliseconds(2)) << "a poll long enough to see between reads";

    hid_device *dev = hid_open(ocuvia_sim::kVendorId, 0x3410, nullptr);
    ASSERT_NE(dev, nullptr);
    struct Arrival {
        uint64_t frame;
        Clock::time_point readEnd;
    };
    std::vector<Arrival> arrivals;
    size_t batches = 0;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < end) {
        uint8_t report[64];
        bool any = false;
        while (hid_read_timeout(dev, report, sizeof report, 0) == 64) {
            uint64_t frame = 0;
            for (int i = 7; i >= 0; --i) frame = frame << 8 | report[8 + i];
            arrivals.push_back({frame, Clock::now()});
            any = true;
        }
        batches += any ? 1 : 0;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    hid_close(dev);

    std::map<uint64_t, double> made;
    std::ifstream times(timesPath);
    unsigned long long frame = 0;
    double seconds = 0;
    while (times >> frame >> seconds) made[frame] = seconds;
    ASSERT_GT(arrivals.size(), 20u);
    const double pollSeconds = std::chrono::duration<double>(poll).count();
    for (const Arrival &arrival : arrivals) {
        ASSERT_TRUE(made.count(arrival.frame)) << "report " << arrival.frame << " not in the tracker's record";
        const double madeAt = made[arrival.frame];
        const double reached = std::ceil(madeAt / pollSeconds) * pollSeconds;
        const double readAt = std::chrono::duration<double>(arrival.readEnd.time_since_epoch()).count();
        EXPECT_LE(reached, readAt + 1e-6) << "report " << arrival.frame << " read before the poll after it was made";
    }
    // One batch a poll at most: reads every half millisecond would otherwise
    // find a report at each.
    const double span = std::chrono::duration<double>(arrivals.back().readEnd - arrivals.front().readEnd).count();
    EXPECT_LE(static_cast<double>(batches), span / pollSeconds + 2);
}

}  // namespace
