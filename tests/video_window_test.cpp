// The preview drawn into a real X11 window (under Xvfb in ./test): what the
// screen shows is the virtual camera's eye picture, scaled to the window
// with its aspect ratio kept.
#include <chrono>
#include <cstdint>
#include <memory>
#include <cstdlib>
#include <thread>
#include <vector>

#include "eye_picture.h"
#include "frame_stamp.h"
#include "test_window.h"
#include "video_fixture.h"

namespace {

class PreviewWindow : public VideoTest {
protected:
    void SetUp() override {
        VideoTest::SetUp();
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (./test starts Xvfb)";
        openTrackerForTest();
    }
    virtual void openTrackerForTest() { trackerWithCamera(OCUVIA_MODEL_HALO, ocuvia::kFirmwareNamingCameraByModel); }
    // The caller keeps the window alive while the preview draws into it:
    // the pipeline goes first.
    void TearDown() override {
        VideoTest::TearDown();
        window_.reset();
    }

    TestWindow &openWindow(int width, int height) {
        window_ = std::make_unique<TestWindow>(width, height);
        EXPECT_TRUE(window_->open());
        return *window_;
    }

    void startPreview() {
        captureOutput([&] {
            EXPECT_EQ(dvoOcuviaVideoInit(window_->handle()), 0);
            EXPECT_EQ(dvoOcuviaVideoStart(), GST_STATE_CHANGE_ASYNC);
        });
        EXPECT_TRUE(waitUntilPlaying());
        EXPECT_EQ(ocuvia::video.window, window_->handle());
    }

    TestWindow &showInWindow(int width, int height) {
        openWindow(width, height);
        startPreview();
        return *window_;
    }

    std::unique_ptr<TestWindow> window_;
};

// The frame the virtual camera draws as frame n when no tracker stream tells
// it where the eyes are: its own subject, n / 60 seconds in.
std::vector<uint8_t> cameraFrame(uint32_t n) {
    std::vector<uint8_t> frame(640 * 480);
    ocuvia_sim::SyntheticSubject subject(1);
    ocuvia_sim::drawEyePicture(frame.data(), 640, 480, 640, subject.at(n / 60.0));
    ocuvia_sim::writeFrameStamp(frame.data(), 640, 480, 640, n);
    return frame;
}

size_t countInRange(const std::vector<uint8_t> &grey, int width, int x0, int x1, int y0, int y1, int low, int high) {
    size_t count = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const int value = grey[static_cast<size_t>(y * width + x)];
            if (value >= low && value <= high) ++count;
        }
    return count;
}

TEST_F(PreviewWindow, ShowsTheCamerasFramesPixelForPixelInAWindowOfItsSize) {
    TestWindow &window = showInWindow(640, 480);
    // Grab until a frame shows (its stamp reads above 0), then once more to
    // see the picture move on.
    std::vector<uint8_t> shown;
    uint32_t first = 0, later = 0;
    for (int attempt = 0; attempt < 100 && later <= first; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::vector<uint8_t> grey = window.grab();
        const uint32_t stamp = ocuvia_sim::readFrameStamp(grey.data(), 640, 480, 640);
        if (first == 0) {
            first = stamp;
            shown = std::move(grey);
        } else {
            later = stamp;
        }
    }
    ASSERT_GT(first, 0u) << "no frame reached the window";
    EXPECT_GT(later, first) << "the window does not follow the camera";

    // The screen shows exactly that frame: grey levels may round by a step
    // or two on their way through the GL sink.
    const std::vector<uint8_t> expected = cameraFrame(first);
    size_t off = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        if (std::abs(int(shown[i]) - int(expected[i])) > 4) ++off;
    EXPECT_LT(off, expected.size() / 200) << off << " pixels differ from frame " << first;
}

TEST_F(PreviewWindow, KeepsTheAspectRatioInAWideWindow) {
    // 960 x 360: the 4:3 picture becomes 480 x 360 in the middle, with
    // black bars on both sides.
    TestWindow &window = showInWindow(960, 360);
    std::vector<uint8_t> grey;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        grey = window.grab();
        if (countInRange(grey, 960, 240, 720, 0, 360, 100, 140) > 480 * 360 / 2) break;
    }
    EXPECT_GT(countInRange(grey, 960, 240, 720, 0, 360, 100, 140), 480u * 360 / 2) << "no picture in the middle";
    EXPECT_EQ(countInRange(grey, 960, 0, 236, 0, 360, 0, 8), 236u * 360) << "left bar";
    EXPECT_EQ(countInRange(grey, 960, 724, 960, 0, 360, 0, 8), 236u * 360) << "right bar";
}

// True once the window has shown two different frames of the camera: a
// live picture, not what an earlier preview left on the screen. The window
// is as large as the camera's frames, so the stamp reads pixel for pixel.
bool showsLiveFrames(TestWindow &window) {
    constexpr uint32_t kNoStamp = 0xFFFFFFFF;  // a white, empty window
    uint32_t seen = kNoStamp;
    for (int attempt = 0; attempt < 200; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::vector<uint8_t> grey = window.grab();
        const uint32_t stamp = ocuvia_sim::readFrameStamp(grey.data(), window.width(), window.height(), window.width());
        // A camera's stamps count its frames from 0: far below the white
        // window's all-ones.
        if (stamp > 0x00FFFFFF) continue;
        if (seen != kNoStamp && stamp != seen) return true;
        seen = stamp;
    }
    return false;
}

// The camera is there only under the name Start tries second. The first
// attempt's failure must leave nothing behind that keeps the picture out of
// the window, however often the preview is started again.
struct SecondChoiceCase {
    const char *what;
    int model;
    bool answersFirmwareQuery;
    const char *cameraName;  // "" the name the tracker registers
    const char *playing;
};

class SecondChoicePreview : public PreviewWindow, public testing::WithParamInterface<SecondChoiceCase> {
protected:
    void openTrackerForTest() override {
        ocuvia_sim::TrackerOptions options;
        options.model = GetParam().model;
        options.answersFirmwareQuery = GetParam().answersFirmwareQuery;
        options.cameraName = GetParam().cameraName;
        openTracker(options);
    }
};

TEST_P(SecondChoicePreview, ShowsTheCameraAfterEveryStart) {
    TestWindow &window = openWindow(640, 480);
    constexpr int kStarts = 24;
    int blank = 0;
    for (int start = 0; start < kStarts; ++start) {
        startPreview();
        EXPECT_EQ(stringProperty(ocuvia::video.source, "device-name"), GetParam().playing);
        if (!showsLiveFrames(window)) ++blank;
        captureOutput([] { dvoOcuviaVideoFree(); });
    }
    EXPECT_EQ(blank, 0) << blank << " of " << kStarts << " starts left the window without the camera's picture";
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, SecondChoicePreview,
    testing::Values(SecondChoiceCase{"SilentPrismCameraByModel", OCUVIA_MODEL_PRISM, false, "", "Ocuvia Prism"},
                    SecondChoiceCase{"NewFirmwareGenericCamera", OCUVIA_MODEL_VISTA, true, "Ocuvia Video",
                                     "Ocuvia Video"}),
    caseName<SecondChoiceCase>);

}  // namespace
