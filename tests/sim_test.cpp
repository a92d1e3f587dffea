// The virtual tracker as seen through hidapi's own functions: the parts of
// its behaviour the library's tests rely on.
#include <hidapi/hidapi.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <thread>
#include <utility>
#include <vector>

#include "tracker_fixture.h"

using namespace ocuvia_sim;

namespace {

using VirtualTrackerTest = TrackerTest;

TEST_F(VirtualTrackerTest, InputBufferHoldsSixtyFourReportsAndLosesTheRest) {
    VirtualTracker &tracker = addTracker();
    for (uint64_t frame = 0; frame < 100; ++frame) tracker.send(rawReport(frame, {}, {}));
    EXPECT_EQ(tracker.buffered(), 64u);
    EXPECT_EQ(tracker.droppedReports(), 36u);

    hid_device *dev = hid_open(kVendorId, 0x3410, nullptr);
    ASSERT_NE(dev, nullptr);
    hid_set_nonblocking(dev, 1);
    uint8_t report[64];
    uint64_t lastFrame = 0;
    int count = 0;
    while (hid_read(dev, report, sizeof report) == 64) {
        lastFrame = report[8];
        ++count;
    }
    EXPECT_EQ(count, 64);
    EXPECT_EQ(lastFrame, 63u) << "the newest reports are the ones lost";
    hid_close(dev);
}

TEST_F(VirtualTrackerTest, EnumerationFiltersAndOpensByPathOrSerial) {
    addForeignDevice(0x1111, 0x2222, "/dev/hidraw9", L"Other", L"Thing", L"X");
    TrackerOptions options;
    options.model = 3;
    options.serial = L"V1";
    addTracker(options);

    hid_device_info *all = hid_enumerate(0, 0);
    hid_device_info *trackers = hid_enumerate(kVendorId, 0);
    hid_device_info *none = hid_enumerate(kVendorId, 0x3410);
    ASSERT_NE(all, nullptr);
    ASSERT_NE(all->next, nullptr);
    EXPECT_EQ(all->next->next, nullptr);
    ASSERT_NE(trackers, nullptr);
    EXPECT_EQ(trackers->product_id, 0x3412);
    EXPECT_STREQ(trackers->product_string, L"Ocuvia Vista");
    EXPECT_EQ(none, nullptr);

    hid_device *byPath = hid_open_path(trackers->path);
    EXPECT_NE(byPath, nullptr);
    EXPECT_EQ(hid_open(kVendorId, 0x3412, L"nope"), nullptr);
    hid_device *bySerial = hid_open(kVendorId, 0x3412, L"V1");
    EXPECT_NE(bySerial, nullptr);
    EXPECT_EQ(openHandles(), 2);
    hid_close(byPath);
    hid_close(bySerial);
    hid_free_enumeration(all);
    hid_free_enumeration(trackers);
}

TEST_F(VirtualTrackerTest, StringsAreCutToTheCallersLimit) {
    TrackerOptions options;
    options.serial = L"ABCDEFGH";
    addTracker(options);
    hid_device *dev = hid_open(kVendorId, 0x3410, nullptr);
    ASSERT_NE(dev, nullptr);
    wchar_t text[4];
    EXPECT_EQ(hid_get_serial_number_string(dev, text, 4), 0);
    EXPECT_STREQ(text, L"ABC");
    EXPECT_EQ(hid_get_feature_report(dev, reinterpret_cast<unsigned char *>(text), sizeof text), -1);
    EXPECT_NE(std::wstring(hid_error(dev)), L"Success");
    hid_close(dev);
}

TEST_F(VirtualTrackerTest, BlockingReadWaitsForTheStream) {
    VirtualTracker &tracker = addTracker();
    hid_device *dev = hid_open(kVendorId, 0x3410, nullptr);
    ASSERT_NE(dev, nullptr);
    tracker.startStream(500);
    uint8_t report[64];
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(hid_read(dev, report, sizeof report), 64);
        EXPECT_EQ(report[0], 200);
        EXPECT_EQ(report[8], i);
    }
    hid_close(dev);
}

// A clock error makes the stream that much faster, and each report is told
// with when it fell due: never after the read that returned it, one period
// of the fast clock apart.
TEST_F(VirtualTrackerTest, ClockErrorSpeedsTheStreamAndEachReportIsToldWithItsTime) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::pair<uint64_t, Clock::time_point>> made;
    TrackerOptions options;
    options.clockPpm = 5000;
    options.reportMade = [&made](uint64_t frame, Clock::time_point when) { made.emplace_back(frame, when); };
    VirtualTracker &tracker = addTracker(options);
    hid_device *dev = hid_open(kVendorId, 0x3410, nullptr);
    ASSERT_NE(dev, nullptr);
    hid_set_nonblocking(dev, 1);
    tracker.startStream(1000);
    uint8_t report[64];
    size_t returned = 0;
    const auto end = Clock::now() + std::chrono::milliseconds(120);
    while (Clock::now() < end) {
        while (hid_read(dev, report, sizeof report) == 64) {
            const Clock::time_point readEnd = Clock::now();
            ASSERT_LT(returned, made.size());
            EXPECT_EQ(report[8], static_cast<uint8_t>(made[returned].first));
            EXPECT_LE(made[returned].second, readEnd);
            ++returned;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(7));
    }
    ASSERT_GT(made.size(), 100u);
    const double period = std::chrono::duration<double>(made.back().second - made.front().second).count() /
                          static_cast<double>(made.size() - 1);
    EXPECT_NEAR(period, 1.0 / 1005.0, 1e-8);
    hid_close(dev);
}

// With bus polls a report reaches the host at the first poll at or after it
// was made: never before (a read between polls finds nothing new), and not
// after (whatever was made by a poll is there for a read after it). Both
// kinds of read: non-blocking at varied moments, and blocking, which wakes
// at the poll that brings the next report.
TEST_F(VirtualTrackerTest, ReportsReachTheHostOnlyAtTheBusPolls) {
    using Clock = std::chrono::steady_clock;
    static constexpr auto kPoll = std::chrono::milliseconds(8);
    std::vector<Clock::time_point> made;
    TrackerOptions options;
    options.usbPollPeriod = kPoll;
    options.reportMade = [&made](uint64_t, Clock::time_point when) { made.push_back(when); };
    VirtualTracker &tracker = addTracker(options);
    hid_device *dev = hid_open(kVendorId, 0x3410, nullptr);
    ASSERT_NE(dev, nullptr);
    const auto pollAtOrBefore = [](Clock::time_point when) {
        return when - when.time_since_epoch() % kPoll;
    };
    const auto pollAtOrAfter = [&](Clock::time_point when) {
        const Clock::time_point poll = pollAtOrBefore(when);
        return poll == when ? when : poll + kPoll;
    };
    // Nothing lost however the machine holds this thread up.
    tracker.setBufferCapacity(1 << 20);
    tracker.startStream(1000);
    uint8_t report[64];
    size_t returned = 0, emptyReads = 0;
    // Rounds of reads that drain what has come, each but every fourth
    // starting with a blocking read, at varied moments between polls.
    for (int round = 0; round < 60; ++round) {
        for (bool blocking = round % 4 != 0;; blocking = false) {
            const Clock::time_point start = Clock::now();
            const int result = hid_read_timeout(dev, report, sizeof report, blocking ? -1 : 0);
            const Clock::time_point readEnd = Clock::now();
            if (result != 64) {
                EXPECT_FALSE(blocking) << "a blocking read came back empty";
                ++emptyReads;
                // Everything the polls had brought when the read began was
                // taken; what was made since their last waits for the next.
                const auto reached = std::count_if(made.begin(), made.end(), [&](Clock::time_point m) {
                    return pollAtOrAfter(m) <= start;
                });
                EXPECT_EQ(returned, static_cast<size_t>(reached)) << "an empty read with reports delivered";
                break;
            }
            if (returned >= made.size()) {
                ADD_FAILURE() << "a report the tracker never made";
                break;
            }
            EXPECT_LE(pollAtOrAfter(made[returned]), readEnd) << "report " << returned << " before its poll";
            ++returned;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300 + 700 * (round % 5)));
    }
    EXPECT_GT(returned, 100u);
    // Polls bring the reports in batches: a non-blocking read ends each round
    // empty, and a blocking one waits for the poll rather than the report.
    EXPECT_EQ(emptyReads, 60u);
    hid_close(dev);
}

// A stall and a suspend as the stream shows them, with or without bus polls:
// one step in it, where the frame counter and the times the reports were made
// move as the event says, at the moment of the event (reports made before it,
// even those still waiting for a poll, keep their numbers and times), an even
// stream of one report a period on either side, every report read in order.
struct StreamEventCase {
    const char *name;
    std::function<void(VirtualTracker &)> event;
    uint64_t counterStep;
    std::chrono::microseconds timeStep;
    std::chrono::microseconds pause;  // how much later than its period the first report after it comes
};

void PrintTo(const StreamEventCase &c, std::ostream *os) { *os << c.name; }

class StreamEvents : public TrackerTest,
                     public ::testing::WithParamInterface<std::tuple<StreamEventCase, std::chrono::milliseconds>> {};

TEST_P(StreamEvents, MoveTheCounterOrTheScheduleOnce) {
    using Clock = std::chrono::steady_clock;
    const auto &[c, poll] = GetParam();
    std::vector<std::pair<uint64_t, Clock::time_point>> made;
    TrackerOptions options;
    options.usbPollPeriod = poll;
    options.reportMade = [&made](uint64_t frame, Clock::time_point when) { made.emplace_back(frame, when); };
    VirtualTracker &tracker = addTracker(options);
    // Nothing lost however the machine holds this thread up.
    tracker.setBufferCapacity(1 << 20);
    hid_device *dev = hid_open(kVendorId, 0x3410, nullptr);
    ASSERT_NE(dev, nullptr);
    std::vector<uint64_t> read;
    const auto drain = [&] {
        uint8_t report[64];
        while (hid_read_timeout(dev, report, sizeof report, 0) == 64) read.push_back(report[8]);
    };
    tracker.startStream(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    drain();
    // Between polls, with reports made since the last one.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    const Clock::time_point before = Clock::now();
    c.event(tracker);
    const Clock::time_point after = Clock::now();
    for (int n = 0; n < 10; ++n) {
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
        drain();
    }
    ASSERT_GT(made.size(), 20u);
    // All but what still waits for a poll.
    ASSERT_LE(read.size(), made.size());
    EXPECT_LE(made.size() - read.size(), static_cast<size_t>(poll.count()) + 1);
    for (size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i], static_cast<uint8_t>(made[i].first)) << "report " << i;
    size_t steps = 0;
    for (size_t i = 1; i < made.size(); ++i) {
        const uint64_t counterStep = made[i].first - made[i - 1].first;
        const auto timeStep = std::chrono::duration_cast<std::chrono::microseconds>(made[i].second - made[i - 1].second);
        if (counterStep == 1 && std::chrono::abs(timeStep - std::chrono::milliseconds(1)) <= std::chrono::microseconds(1))
            continue;
        ++steps;
        EXPECT_EQ(counterStep, c.counterStep) << "at report " << i;
        EXPECT_LE(std::chrono::abs(timeStep - c.timeStep), std::chrono::microseconds(1)) << "at report " << i;
        EXPECT_LE(made[i - 1].second, after) << "a report made before the event moved with it";
        EXPECT_GE(made[i].second, before + c.pause) << "a report made after the event kept its old place";
    }
    EXPECT_EQ(steps, 1u);
    hid_close(dev);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StreamEvents,
    ::testing::Combine(
        ::testing::Values(StreamEventCase{"pause",
                                          [](VirtualTracker &tracker) {
                                              tracker.pauseStream(std::chrono::milliseconds(30));
                                          },
                                          1, std::chrono::milliseconds(31), std::chrono::milliseconds(30)},
                          StreamEventCase{"jump", [](VirtualTracker &tracker) { tracker.jumpCounter(1000); }, 1001,
                                          std::chrono::milliseconds(1), std::chrono::milliseconds(0)}),
        ::testing::Values(std::chrono::milliseconds(0), std::chrono::milliseconds(8))),
    [](const ::testing::TestParamInfo<std::tuple<StreamEventCase, std::chrono::milliseconds>> &param) {
        return std::string(std::get<0>(param.param).name) + "_poll_" +
               std::to_string(std::get<1>(param.param).count()) + "ms";
    });

}  // namespace
