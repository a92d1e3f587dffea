// Tracking reports keep flowing into the sample queue while the video calls
// wait on GStreamer: a caller that polls every 20 ms, as the viewer does,
// loses nothing across a whole preview and recording, even from a tracker
// sending 2000 reports a second into an operating-system buffer of 64; and
// the calls answer the same with the library's intake thread running.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "video_fixture.h"

namespace {

using std::chrono::milliseconds;

// A sanitized debug build's video calls take long enough (over half a
// second for a recording's start on a loaded machine) that the library's
// queue of 1000 overflows at 2000 reports a second while one runs: there
// the tracker sends 500 a second, which still overflows the tracker's
// buffer of 64 in a call that stops reading for 128 ms.
#ifdef OCUVIA_SANITIZED_VIDEO_CALLS
constexpr double kReportsPerSecond = 500;
#else
constexpr double kReportsPerSecond = 2000;
#endif

// With the library's intake thread, or with the caller's intake alone.
class VideoIntake : public VideoTest, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        VideoTest::SetUp();
        tracker_ = &trackerWithCamera(OCUVIA_MODEL_HALO, ocuvia::kFirmwareNamingCameraByModel);
        tracker_->startStream(kReportsPerSecond);
        if (GetParam()) {
            unsetenv("OCUVIA_INTAKE");
            ASSERT_EQ(dvoOcuviaSetIntakeThread(1), 1);
        }
    }

    // Polls every 20 ms for the given time, keeping what arrives.
    void pollFor(milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        do {
            takeSamples();
            std::this_thread::sleep_for(milliseconds(20));
        } while (std::chrono::steady_clock::now() < end);
    }

    // Polls on until the pipeline plays (false after 10 s).
    bool pollUntilPlaying() {
        for (int tick = 0; tick < 500; ++tick) {
            if (ocuvia::video.pipeline != nullptr && currentState(ocuvia::video.pipeline) == GST_STATE_PLAYING)
                return true;
            pollFor(milliseconds(20));
        }
        return false;
    }

    void call(const std::function<void()> &videoCall) {
        captureOutput(videoCall);
        takeSamples();
    }

    void expectNothingLost() {
        tracker_->stopStream();
        // Nothing reads beside this thread from here on.
        dvoOcuviaSetIntakeThread(0);
        takeSamples();
        EXPECT_EQ(tracker_->droppedReports(), 0u);
        ASSERT_EQ(frames_.size(), tracker_->reportsStreamed());
        for (size_t i = 1; i < frames_.size(); ++i)
            ASSERT_EQ(frames_[i], frames_[i - 1] + 1) << "gap at sample " << i;
    }

    ocuvia_sim::VirtualTracker *tracker_ = nullptr;

private:
    void takeSamples() {
        for (const T_RESULTS_STRUCT &sample : drain()) frames_.push_back(sample.frameCount);
    }
    std::vector<uint64_t> frames_;
};

TEST_P(VideoIntake, NoReportIsLostAcrossPreviewAndRecording) {
    const std::filesystem::path directory = temporaryDirectory();
    call([] { ASSERT_EQ(dvoOcuviaVideoInit(0), 0); });
    pollFor(milliseconds(100));
    call([] { ASSERT_EQ(dvoOcuviaVideoStart(), GST_STATE_CHANGE_ASYNC); });
    ASSERT_TRUE(pollUntilPlaying());
    pollFor(milliseconds(300));
    call([&] { ASSERT_EQ(startRecordTo((directory / "intake.avi").string()), 0); });
    ASSERT_TRUE(pollUntilPlaying());
    pollFor(milliseconds(700));
    call([] { dvoOcuviaVideoBusRead(50); });
    call([] { dvoOcuviaVideoStopRecord(); });
    pollFor(milliseconds(200));
    call([] { dvoOcuviaVideoFree(); });
    expectNothingLost();
    EXPECT_GT(std::filesystem::file_size(directory / "intake.avi"), 0u);
}

// A recording stopped before the camera's first frame reached it has
// nothing to finish: the calls around it still lose nothing.
TEST_P(VideoIntake, NoReportIsLostWhenARecordingStopsBeforeItsFirstFrame) {
    const std::filesystem::path directory = temporaryDirectory();
    for (int round = 0; round < 3; ++round) {
        call([&] { ASSERT_EQ(startRecordTo((directory / "short.avi").string()), 0); });
        call([] { dvoOcuviaVideoStopRecord(); });
        pollFor(milliseconds(40));
    }
    call([] { dvoOcuviaVideoFree(); });
    expectNothingLost();
}

INSTANTIATE_TEST_SUITE_P(Intake, VideoIntake, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &row) { return row.param ? "thread" : "caller"; });

}  // namespace
