// The virtual tracker as seen through hidapi's own functions: the parts of
// its behaviour the library's tests rely on.
#include <hidapi/hidapi.h>

#include <chrono>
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

}  // namespace
