// The camera feed: which camera the host sees as trackers come and go on the
// virtual bus, and which subject it shows.
#include <gtest/gtest.h>

#include <string>

#include "ocuvia_sim.h"

using namespace ocuvia_sim;

namespace {

// One row of the name table: a tracker model, its firmware version, and the camera name the host
// should see for them.
struct NameCase {
    int model;
    uint16_t firmware;
    const char *name;
};

class CameraRegisteredName : public ::testing::TestWithParam<NameCase> {};

TEST_P(CameraRegisteredName, FollowsModelAndFirmware) {
    EXPECT_EQ(cameraRegisteredName(GetParam().model, GetParam().firmware), GetParam().name);
}

// Firmware 26117 gives the generic name on every model; 26118 gives models 1 to 3 their own names,
// while model 4, and model 0 at the largest firmware value, keep the generic one.
INSTANTIATE_TEST_SUITE_P(Table, CameraRegisteredName,
                         ::testing::Values(NameCase{1, 26117, "Ocuvia Video"}, NameCase{2, 26117, "Ocuvia Video"},
                                           NameCase{3, 26117, "Ocuvia Video"}, NameCase{4, 26117, "Ocuvia Video"},
                                           NameCase{1, 26118, "Ocuvia Halo"}, NameCase{2, 26118, "Ocuvia Prism"},
                                           NameCase{3, 26118, "Ocuvia Vista"}, NameCase{4, 26118, "Ocuvia Video"},
                                           NameCase{0, 0xFFFF, "Ocuvia Video"}));

class CameraFeedTest : public ::testing::Test {
protected:
    // Resetting both before and after keeps a tracker added by one test off the virtual bus of the
    // next.
    void SetUp() override { resetScripted(); }
    void TearDown() override { resetScripted(); }

    static TrackerOptions tracker(int model, uint16_t firmware) {
        TrackerOptions options;
        options.model = model;
        options.firmwareVersion = firmware;
        return options;
    }
};

TEST_F(CameraFeedTest, NameIsTheOneTheTrackerRegisters) {
    // No tracker is plugged yet, so the host sees no camera and the name is empty.
    EXPECT_EQ(cameraName(), "");
    TrackerOptions silent = tracker(3, 0x6000);
    silent.answersFirmwareQuery = false;  // its firmware still names the camera
    addTracker(silent);
    EXPECT_EQ(cameraName(), "Ocuvia Video");
}

TEST_F(CameraFeedTest, OverrideNameWins) {
    TrackerOptions options = tracker(2, 0x6606);
    // A name set in the options replaces the one that the model and firmware would give.
    options.cameraName = "USB2.0 Camera";
    addTracker(options);
    EXPECT_EQ(cameraName(), "USB2.0 Camera");
}

TEST_F(CameraFeedTest, FirstPluggedTrackerWithACameraWins) {
    TrackerOptions blind = tracker(1, 0x6606);
    blind.hasCamera = false;
    addTracker(blind);
    EXPECT_EQ(cameraName(), "") << "a tracker without a camera has none to show";

    // Prism and Vista both have cameras; the Prism was plugged first, so its camera is shown until
    // it is unplugged, and then the Vista's takes over.
    VirtualTracker &prism = addTracker(tracker(2, 0x6606));
    addTracker(tracker(3, 0x6606));
    EXPECT_EQ(cameraName(), "Ocuvia Prism");
    prism.unplug();
    EXPECT_EQ(cameraName(), "Ocuvia Vista");
}

TEST_F(CameraFeedTest, UnplugAndResetTakeTheCameraAway) {
    VirtualTracker &halo = addTracker(tracker(1, 0x6606));
    ASSERT_EQ(cameraName(), "Ocuvia Halo");
    halo.unplug();
    EXPECT_EQ(cameraName(), "");

    addTracker(tracker(1, 0x6606));
    ASSERT_EQ(cameraName(), "Ocuvia Halo");
    // Resetting the scripted state removes the plugged tracker, and its camera with it.
    resetScripted();
    EXPECT_EQ(cameraName(), "");
}

TEST_F(CameraFeedTest, ShowsTheSubjectTheCameraTrackerLastReported) {
    SubjectState view;
    TrackerOptions blind = tracker(1, 0x6606);
    blind.hasCamera = false;
    addTracker(blind).sendFromSubject(3);
    EXPECT_FALSE(cameraSubjectView(view)) << "only the tracker whose camera is shown reports to it";

    addTracker().sendFromSubject(3, 250);
    ASSERT_TRUE(cameraSubjectView(view, 60));
    // The view is expected to equal SyntheticSubject(1) at 2/250 s: of three reports sent at 250,
    // the last comes two periods after the first.
    SyntheticSubject same(1);
    const SubjectState expected = same.at(2.0 / 250);
    EXPECT_EQ(view.screenX, expected.screenX);
    EXPECT_EQ(view.left.pupilX, expected.left.pupilX);
    EXPECT_EQ(view.right.pupilWidth, expected.right.pupilWidth);

    resetScripted();
    EXPECT_FALSE(cameraSubjectView(view, 60)) << "a removed tracker's subject stays with it";
}

}  // namespace
