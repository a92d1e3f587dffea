// The virtual tracker as seen through hidapi's own functions: the parts of
// its behaviour the library's tests rely on.
#include <hidapi/hidapi.h>

#include <chrono>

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

}  // namespace
