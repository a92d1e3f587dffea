/*
 * Implements the camera-pipeline helpers and fixture: lookups into the library's global pipeline
 * that release every reference they take, recording started through a fixed 512-byte buffer, and a
 * per-test temporary folder. VideoTest's SetUp and TearDown wrap TrackerTest's. They free the
 * video side with its output captured and reset the factory choice and window, so each test starts
 * and ends without a pipeline.
 */
#include "video_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

Captured captureOutput(const std::function<void()> &f) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    Captured c;
    c.out = testing::internal::GetCapturedStdout();
    c.err = testing::internal::GetCapturedStderr();
    return c;
}

GstElement *pipelineChild(const char *name) {
    if (ocuvia::video.pipeline == nullptr) return nullptr;
    return gst_bin_get_by_name(GST_BIN(ocuvia::video.pipeline), name);
}

std::string factoryOf(GstElement *element) {
    GstElementFactory *factory = element != nullptr ? gst_element_get_factory(element) : nullptr;
    return factory != nullptr ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : "";
}

std::string peerOf(GstElement *element, const char *padName) {
    if (element == nullptr) return "";
    GstPad *pad = gst_element_get_static_pad(element, padName);
    if (pad == nullptr) return "";
    std::string name;
    if (GstPad *peer = gst_pad_get_peer(pad)) {
        GstElement *parent = gst_pad_get_parent_element(peer);
        // A ghost pad's owner is the bin it stands for.
        if (parent != nullptr) {
            name = GST_OBJECT_NAME(parent);
            gst_object_unref(parent);
        }
        gst_object_unref(peer);
    }
    gst_object_unref(pad);
    return name;
}

std::string stringProperty(GstElement *element, const char *name) {
    gchar *value = nullptr;
    g_object_get(element, name, &value, nullptr);
    std::string result = value != nullptr ? value : "";
    // g_object_get hands back its own copy of the string, which is freed here once it has been
    // copied into the result.
    g_free(value);
    return result;
}

GstState currentState(GstElement *element) {
    GstState state = GST_STATE_VOID_PENDING;
    // A timeout of 0 reports the state as it is now, without waiting for an asynchronous change to
    // finish.
    gst_element_get_state(element, &state, nullptr, 0);
    return state;
}

int32_t startRecordTo(const std::string &path) {
    char buffer[512] = {};
    // The buffer starts zeroed and at most 511 bytes are copied, so it stays NUL-terminated; a
    // 600-character path is cut to its first 511.
    path.copy(buffer, sizeof buffer - 1);
    return dvoOcuviaVideoStartRecord(buffer, sizeof buffer);
}

int32_t startRecordTo(const std::string &path, Captured &printed) {
    int32_t code = 0;
    printed = captureOutput([&] { code = startRecordTo(path); });
    return code;
}

bool waitUntilPlaying() {
    if (ocuvia::video.pipeline == nullptr) return false;
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(ocuvia::video.pipeline, &state, nullptr, 10 * GST_SECOND);
    return state == GST_STATE_PLAYING;
}

void VideoTest::SetUp() {
    TrackerTest::SetUp();
    captureOutput([] { dvoOcuviaVideoFree(); });
    ocuvia::videoFactories = {};
    ocuvia::video.window = 0;
}

void VideoTest::TearDown() {
    // The video side is freed before TrackerTest's TearDown closes the library and counts the
    // handles left open.
    captureOutput([] { dvoOcuviaVideoFree(); });
    ocuvia::videoFactories = {};
    if (!temporaryDirectory_.empty()) std::filesystem::remove_all(temporaryDirectory_);
    TrackerTest::TearDown();
}

const std::filesystem::path &VideoTest::temporaryDirectory() {
    if (temporaryDirectory_.empty()) {
        const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->test_suite_name()) + "." + test->name();
        // Parameterised names contain '/', which would otherwise make nested folders: suite
        // Ways/RecordingTornDown with test LeavesACompleteFile/Free becomes
        // ocuvia-<pid>-Ways-RecordingTornDown.LeavesACompleteFile-Free.
        std::replace(name.begin(), name.end(), '/', '-');
        temporaryDirectory_ =
            std::filesystem::path(testing::TempDir()) / ("ocuvia-" + std::to_string(::getpid()) + "-" + name);
        // Clears anything left under the same name before the folder is made.
        std::filesystem::remove_all(temporaryDirectory_);
        std::filesystem::create_directories(temporaryDirectory_);
    }
    return temporaryDirectory_;
}

ocuvia_sim::VirtualTracker &VideoTest::trackerWithCamera(int model, uint16_t firmware, const std::string &cameraName,
                                                         bool open) {
    ocuvia_sim::TrackerOptions options;
    options.model = model;
    options.firmwareVersion = firmware;
    options.cameraName = cameraName;
    if (open) return openTracker(options);
    return ocuvia_sim::addTracker(options);
}
