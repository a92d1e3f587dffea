// Recordings made through the exported functions, checked by a decoder that
// is not GStreamer's (ffprobe) and frame by frame through the virtual
// camera's frame stamps: every frame that entered the recording branch must
// be in the file, in order, and the file must carry its index.
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>

#include <gst/video/video.h>

#include "frame_stamp.h"
#include "video_fixture.h"

using ocuvia::video;

namespace {

struct ProbeResult {
    std::map<std::string, std::string> fields;  // ffprobe's key=value lines
    std::string text;
};

ProbeResult ffprobe(const std::string &path) {
    const std::string command =
        "ffprobe -v error -count_frames -select_streams v:0 "
        "-show_entries stream=codec_name,width,height,nb_frames,nb_read_frames:format=format_name,duration "
        "-of default=noprint_wrappers=1 '" +
        path + "' 2>&1";
    ProbeResult result;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    std::array<char, 512> line{};
    while (fgets(line.data(), static_cast<int>(line.size()), pipe) != nullptr) {
        std::string text(line.data());
        result.text += text;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        const auto equals = text.find('=');
        if (equals != std::string::npos) result.fields[text.substr(0, equals)] = text.substr(equals + 1);
    }
    pclose(pipe);
    return result;
}

GstPadProbeReturn collectStamp(GstPad *pad, GstPadProbeInfo *info, gpointer data) {
    GstCaps *caps = gst_pad_get_current_caps(pad);
    GstVideoInfo videoInfo;
    const bool known = caps != nullptr && gst_video_info_from_caps(&videoInfo, caps);
    if (caps != nullptr) gst_caps_unref(caps);
    GstVideoFrame frame;
    if (known && gst_video_frame_map(&frame, &videoInfo, GST_PAD_PROBE_INFO_BUFFER(info), GST_MAP_READ)) {
        static_cast<std::vector<uint32_t> *>(data)->push_back(ocuvia_sim::readFrameStamp(
            static_cast<const uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)), GST_VIDEO_FRAME_WIDTH(&frame),
            GST_VIDEO_FRAME_HEIGHT(&frame), GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0)));
        gst_video_frame_unmap(&frame);
    }
    return GST_PAD_PROBE_OK;
}

// The frame stamps of every frame in an AVI file, decoded by GStreamer.
std::vector<uint32_t> stampsInFile(const std::string &path) {
    std::vector<uint32_t> stamps;
    gchar *description = g_strdup_printf(
        "filesrc location=\"%s\" ! avidemux ! jpegdec ! videoconvert ! video/x-raw,format=GRAY8 ! fakesink name=out",
        path.c_str());
    GstElement *pipeline = gst_parse_launch(description, nullptr);
    g_free(description);
    if (pipeline == nullptr) return stamps;
    GstElement *out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    GstPad *pad = gst_element_get_static_pad(out, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, collectStamp, &stamps, nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus(pipeline);
    GstMessage *end = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    EXPECT_TRUE(end != nullptr && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS) << "the file did not decode to its end";
    if (end != nullptr) gst_message_unref(end);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(pad);
    gst_object_unref(out);
    gst_object_unref(pipeline);
    return stamps;
}

// Counts the frames that enter the recording branch, by their stamps.
class BranchWatch {
public:
    void attach() {
        ASSERT_NE(video.recordBinPad, nullptr);
        pad_ = GST_PAD(gst_object_ref(video.recordBinPad));
        probe_ = gst_pad_add_probe(pad_, GST_PAD_PROBE_TYPE_BUFFER, collectStamp, &stamps_, nullptr);
    }
    ~BranchWatch() {
        if (pad_ == nullptr) return;
        gst_pad_remove_probe(pad_, probe_);
        gst_object_unref(pad_);
    }
    // Read once the branch is gone: the streaming threads are stopped.
    const std::vector<uint32_t> &stamps() const { return stamps_; }

private:
    GstPad *pad_ = nullptr;
    gulong probe_ = 0;
    std::vector<uint32_t> stamps_;
};

class VideoRecording : public VideoTest {
protected:
    void SetUp() override {
        VideoTest::SetUp();
        openTrackerForTest();
        captureOutput([] {
            ASSERT_EQ(dvoOcuviaVideoInit(0), 0);
            ASSERT_EQ(dvoOcuviaVideoStart(), GST_STATE_CHANGE_ASYNC);
        });
    }
    virtual void openTrackerForTest() { trackerWithCamera(OCUVIA_MODEL_HALO, ocuvia::kFirmwareNamingCameraByModel); }

    std::string pathFor(const char *name) { return (temporaryDirectory() / name).string(); }

    // Starts recording and watches what enters the branch.
    void startRecording(const std::string &path, BranchWatch &watch) {
        Captured printed;
        ASSERT_EQ(startRecordTo(path, printed), 0);
        ASSERT_EQ(printed.err, "");
        ASSERT_TRUE(waitUntilPlaying());
        watch.attach();
    }

    // The file is a complete Motion-JPEG AVI holding every frame that entered
    // the branch, from the camera's first frame on.
    void expectCompleteRecording(const std::string &path, const BranchWatch &watch) {
        SCOPED_TRACE(path);
        ProbeResult probe = ffprobe(path);
        EXPECT_EQ(probe.fields.count("nb_frames"), 1u) << probe.text;
        EXPECT_EQ(probe.fields["format_name"], "avi");
        EXPECT_EQ(probe.fields["codec_name"], "mjpeg");
        EXPECT_EQ(probe.fields["width"], "640");
        EXPECT_EQ(probe.fields["height"], "480");
        // The header's count is written only at end-of-stream.
        EXPECT_EQ(probe.fields["nb_frames"], probe.fields["nb_read_frames"]) << probe.text;
        EXPECT_NE(probe.fields["duration"], "N/A");

        const std::vector<uint32_t> stamps = stampsInFile(path);
        ASSERT_FALSE(stamps.empty());
        EXPECT_EQ(std::to_string(stamps.size()), probe.fields["nb_read_frames"]);
        for (size_t i = 0; i < stamps.size(); ++i) ASSERT_EQ(stamps[i], i) << "frame " << i << " lost or out of order";
        ASSERT_FALSE(watch.stamps().empty());
        EXPECT_EQ(watch.stamps().back(), stamps.back()) << "frames that entered the branch are missing at the end";
    }
};

TEST_F(VideoRecording, StopRecordFinishesTheFileAndBringsThePreviewBack) {
    BranchWatch watch;
    const std::string path = pathFor("stopped.avi");
    startRecording(path, watch);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const Captured printed = captureOutput([] { EXPECT_EQ(dvoOcuviaVideoStopRecord(), 0); });
    EXPECT_EQ(printed.err, "");
    expectCompleteRecording(path, watch);
    // About 2 s at 60 frames per second; a busy machine may deliver fewer.
    EXPECT_GT(watch.stamps().size(), 30u);

    ASSERT_NE(video.pipeline, nullptr);
    EXPECT_EQ(video.recordBin, nullptr);
    EXPECT_TRUE(waitUntilPlaying());
}

// The other ways a recording's pipeline goes away (a reconnect frees it,
// or builds the preview again) still leave a whole file. A second start is
// checked below.
struct Teardown {
    const char *what;
    void (*run)();
};

class RecordingTornDown : public VideoRecording, public testing::WithParamInterface<Teardown> {};

TEST_P(RecordingTornDown, LeavesACompleteFile) {
    BranchWatch watch;
    const std::string path = pathFor("first.avi");
    startRecording(path, watch);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    captureOutput([&] { GetParam().run(); });
    expectCompleteRecording(path, watch);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, RecordingTornDown,
    testing::Values(Teardown{"Free", [] { dvoOcuviaVideoFree(); }},
                    Teardown{"InitAgain", [] { dvoOcuviaVideoInit(0); }}),
    caseName<Teardown>);

TEST_F(VideoRecording, TheNextRecordingAfterARestartIsCompleteToo) {
    BranchWatch first, second;
    startRecording(pathFor("first.avi"), first);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    startRecording(pathFor("second.avi"), second);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    captureOutput([] { dvoOcuviaVideoStopRecord(); });
    expectCompleteRecording(pathFor("first.avi"), first);
    expectCompleteRecording(pathFor("second.avi"), second);
}

TEST_F(VideoRecording, StartWhileRecordingLeavesThePipelineAndTheFileAsTheyAre) {
    BranchWatch watch;
    const std::string path = pathFor("started-again.avi");
    startRecording(path, watch);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    GstElement *recording = video.pipeline;
    int32_t started = 0;
    const Captured printed = captureOutput([&] { started = dvoOcuviaVideoStart(); });
    EXPECT_EQ(started, GST_STATE_CHANGE_SUCCESS) << "the pipeline plays already";
    EXPECT_EQ(printed.err, "");
    EXPECT_EQ(video.pipeline, recording);
    EXPECT_NE(video.recordBin, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    captureOutput([] { dvoOcuviaVideoStopRecord(); });
    // One run of frames, counted in the header: no restart in the middle.
    expectCompleteRecording(path, watch);
}

// Firmware before the cameras were named by model registers the generic
// name: start-record asks for the model's name first, then for that one.
class OldFirmwareRecording : public VideoRecording {
protected:
    void openTrackerForTest() override {
        trackerWithCamera(OCUVIA_MODEL_HALO, ocuvia::kFirmwareNamingCameraByModel - 1);
    }
};

TEST_F(OldFirmwareRecording, RecordsFromTheCameraWithTheGenericName) {
    BranchWatch watch;
    const std::string path = pathFor("old-firmware.avi");
    startRecording(path, watch);
    EXPECT_EQ(stringProperty(video.source, "device-name"), "Ocuvia Video");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    captureOutput([] { dvoOcuviaVideoStopRecord(); });
    expectCompleteRecording(path, watch);
}

TEST_F(VideoRecording, AFileThatCannotBeCreatedStopsEverythingButReturnsZero) {
    const std::string path = pathFor("missing-folder/video.avi");
    Captured printed;
    EXPECT_EQ(startRecordTo(path, printed), 0);
    EXPECT_EQ(printed.err, "Unable to set the pipeline to the playing state.\n");
    EXPECT_EQ(video.pipeline, nullptr);
    EXPECT_FALSE(std::filesystem::exists(path));
    // Stop-record brings the preview back.
    captureOutput([] { dvoOcuviaVideoStopRecord(); });
    EXPECT_TRUE(waitUntilPlaying());
}

}  // namespace
