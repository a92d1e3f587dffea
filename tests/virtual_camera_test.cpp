// The virtual camera: its picture and frame stamp, and the GStreamer plugin
// in real pipelines, found the way the library finds the real camera.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "eye_picture.h"
#include "frame_stamp.h"
#include "ocuvia_sim.h"

using namespace ocuvia_sim;

namespace {

// --- the picture ------------------------------------------------------------

SubjectState lookingSubject() {
    // Both eyes open at different x positions, so each lands in its own half of the frame; the
    // picture tests draw this subject and check the drawing against these numbers through
    // eyeToFrame.
    SubjectState s;
    s.left = {true, 200, 240, 30, 28, true, true, 185, 254, 215, 254};
    // The right eye has lost its second glint; where it was must stay dark.
    s.right = {true, 440, 230, 32, 30, true, false, 425, 246, 455, 246};
    return s;
}

// A frame buffer with rows stride bytes apart, filled with 0xAB so that any byte the code under
// test does not write keeps that value and can be checked for.
struct Image {
    int width, height, stride;
    std::vector<uint8_t> bytes;

    Image(int w, int h, int s) : width(w), height(h), stride(s), bytes(static_cast<size_t>(s) * h, 0xAB) {}
    // Fractional frame coordinates are floored to the pixel that contains them.
    uint8_t at(double x, double y) const {
        return bytes[static_cast<size_t>(std::floor(y)) * stride + static_cast<size_t>(std::floor(x))];
    }
    // True if any pixel in columns x0 up to but not including x1, over all rows, has exactly this
    // level.
    bool any(int x0, int x1, uint8_t level) const {
        for (int y = 0; y < height; ++y)
            for (int x = x0; x < x1; ++x)
                if (bytes[static_cast<size_t>(y) * stride + x] == level) return true;
        return false;
    }
};

// stride is at least width; a larger stride leaves padding at the end of each row, e.g. 320 wide
// with stride 352 leaves 32 bytes.
struct FrameSize {
    int width, height, stride;
};

class EyePicture : public ::testing::TestWithParam<FrameSize> {};

TEST_P(EyePicture, DrawsEachEyeInItsHalf) {
    const FrameSize size = GetParam();
    Image image(size.width, size.height, size.stride);
    const SubjectState subject = lookingSubject();
    drawEyePicture(image.bytes.data(), size.width, size.height, size.stride, subject);

    for (int eye = 0; eye < 2; ++eye) {
        SCOPED_TRACE(eye == 0 ? "left eye" : "right eye");
        const EyeView &view = eye == 0 ? subject.left : subject.right;
        // eyeToFrame maps this eye's tracker coordinates into its half of the frame; every probe
        // below goes through it.
        const EyeToFrame map = eyeToFrame(size.width, size.height, eye);
        const double x = map.x(view.pupilX), y = map.y(view.pupilY);
        EXPECT_EQ(x < size.width / 2, eye == 0) << "the subject's left eye is on the left";
        const double pupilRadius = view.pupilWidth / 2 * map.scale;
        // The iris radius scales the mean pupil radius, (w + h) / 4, by kIrisToPupilRadius; a
        // pupil 30 by 28 has mean radius 14.5.
        const double irisRadius = kIrisToPupilRadius * (view.pupilWidth + view.pupilHeight) / 4 * map.scale;
        EXPECT_EQ(image.at(x, y), kPupilLevel);
        // Halfway between the pupil's edge and the iris's edge, straight up, lies inside the iris
        // ring whatever rounding the drawing uses; 2 pixels beyond the iris is skin.
        EXPECT_EQ(image.at(x, y - (pupilRadius + irisRadius) / 2), kIrisLevel);
        EXPECT_EQ(image.at(x, y - irisRadius - 2), kSkinLevel);
        EXPECT_EQ(image.at(map.x(view.glint1X), map.y(view.glint1Y)), kGlintLevel);
        // The second glint is lit only when present, so the right eye's missing one must leave its
        // place unlit.
        EXPECT_EQ(image.at(map.x(view.glint2X), map.y(view.glint2Y)) == kGlintLevel, view.glint2Present);
    }
    EXPECT_EQ(image.at(0, 0), kSkinLevel);
    // Rows are drawn width bytes wide; the padding up to stride must keep 0xAB.
    for (int y = 0; y < size.height; ++y)
        for (int x = size.width; x < size.stride; ++x)
            ASSERT_EQ(image.bytes[static_cast<size_t>(y) * size.stride + x], 0xAB) << "row padding at " << x << "," << y;
}

TEST_P(EyePicture, ABlinkClosesTheEye) {
    const FrameSize size = GetParam();
    Image image(size.width, size.height, size.stride);
    SubjectState subject = lookingSubject();
    subject.left = EyeView{};  // what the tracker reports during a blink
    drawEyePicture(image.bytes.data(), size.width, size.height, size.stride, subject);

    // The left eye fills the columns below width / 2: none of its pupil, iris or glint levels may
    // remain there, the lid takes their place, and the right half keeps its pupil.
    const int middle = size.width / 2;
    EXPECT_FALSE(image.any(0, middle, kPupilLevel));
    EXPECT_FALSE(image.any(0, middle, kIrisLevel));
    EXPECT_FALSE(image.any(0, middle, kGlintLevel));
    const EyeToFrame map = eyeToFrame(size.width, size.height, 0);
    EXPECT_EQ(image.at(map.x(320), map.y(kLidY)), kLidLevel);
    EXPECT_TRUE(image.any(middle, size.width, kPupilLevel)) << "the other eye stays open";
}

// Padded strides (352 for 320, 260 for 256, 644 for 641) check that drawing honours stride; 641
// wide gives halves of 320 and 321 columns.
INSTANTIATE_TEST_SUITE_P(Sizes, EyePicture,
                         ::testing::Values(FrameSize{640, 480, 640}, FrameSize{320, 240, 352},
                                           FrameSize{1280, 720, 1280}, FrameSize{256, 64, 260},
                                           FrameSize{641, 481, 644}));

// --- the frame stamp ----------------------------------------------------------

class FrameStamp : public ::testing::TestWithParam<FrameSize> {};

TEST_P(FrameStamp, RoundTripsInTheBottomLeftBlockRow) {
    const FrameSize size = GetParam();
    // The stamp fills one block row of 8 rows starting at a multiple of 8 that still fits: for
    // height 101 it must start at 88 or earlier, since 96 + 8 > 101.
    const int top = frameStampTop(size.height);
    EXPECT_EQ(top % 8, 0);
    EXPECT_LE(top + 8, size.height);
    // Frame numbers with no bits, one bit, only the top bit, mixed bits and all 32 bits set must
    // each come back unchanged.
    for (const uint32_t frame : {0u, 1u, 0x80000000u, 0xDEADBEEFu, 0xFFFFFFFFu}) {
        Image image(size.width, size.height, size.stride);
        writeFrameStamp(image.bytes.data(), size.width, size.height, size.stride, frame);
        EXPECT_EQ(readFrameStamp(image.bytes.data(), size.width, size.height, size.stride), frame);
        // Inside the stamp block, columns below kFrameStampWidth, every byte is pure black or
        // white; everything else, padding included, stays 0xAB, so writing touches nothing but the
        // stamp.
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.stride; ++x) {
                const bool inStamp = y >= top && y < top + 8 && x < kFrameStampWidth;
                const uint8_t v = image.bytes[static_cast<size_t>(y) * size.stride + x];
                if (inStamp)
                    ASSERT_TRUE(v == 0 || v == 255) << x << "," << y;
                else
                    ASSERT_EQ(v, 0xAB) << "outside the stamp at " << x << "," << y;
            }
    }
}

// 256 x 8 leaves room for exactly one block row, which must start at 0; heights 270 and 101 are
// not multiples of 8; 300 wide has a stride of 304.
INSTANTIATE_TEST_SUITE_P(Sizes, FrameStamp,
                         ::testing::Values(FrameSize{640, 480, 640}, FrameSize{256, 8, 256},
                                           FrameSize{480, 270, 480}, FrameSize{300, 101, 304}));

// --- the plugin ------------------------------------------------------------------

struct Frame {
    // Rows are packed width bytes apart, so the stamp is read with stride equal to width. pts
    // stays GST_CLOCK_TIME_NONE if the buffer could not be mapped.
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // rows packed
    GstClockTime pts = GST_CLOCK_TIME_NONE;
    uint32_t stamp() const { return readFrameStamp(pixels.data(), width, height, width); }
};

// What the plugin should produce for frame n, byte for byte: the picture first, then the stamp
// written over its corner, in packed rows.
std::vector<uint8_t> expectedPicture(int width, int height, const SubjectState &subject, uint32_t frame) {
    std::vector<uint8_t> gray(static_cast<size_t>(width) * height);
    drawEyePicture(gray.data(), width, height, width, subject);
    writeFrameStamp(gray.data(), width, height, width, frame);
    return gray;
}

// A pipeline ending in an appsink named "sink".
class Pipeline {
public:
    // The wrapper owns the pipeline and releases it on destruction. gst_bin_get_by_name returns a
    // new reference to the sink, released there too; sink_ is null when no element is named sink.
    explicit Pipeline(GstElement *pipeline) : pipeline_(pipeline) {
        sink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
    }
    explicit Pipeline(const std::string &description) : Pipeline(parse(description)) {}
    ~Pipeline() {
        // Going to the NULL state stops the streaming threads before the last reference is
        // dropped.
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        if (sink_ != nullptr) gst_object_unref(sink_);
        gst_object_unref(pipeline_);
    }
    Pipeline(const Pipeline &) = delete;
    Pipeline &operator=(const Pipeline &) = delete;

    GstElement *get() const { return pipeline_; }
    // A live source answers PLAYING with an asynchronous or no-preroll change rather than plain
    // success, so only outright failure counts.
    bool play() const { return gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE; }

    // The time-out only keeps a broken source from hanging the test.
    bool pull(Frame &frame, GstCaps **caps = nullptr) const {
        // Waits at most 10 s and gives null on time-out or end of stream.
        GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), 10 * GST_SECOND);
        if (sample == nullptr) return false;
        GstVideoInfo info;
        const bool ok = gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
        GstVideoFrame video;
        if (ok && gst_video_frame_map(&video, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
            frame.width = GST_VIDEO_FRAME_WIDTH(&video);
            frame.height = GST_VIDEO_FRAME_HEIGHT(&video);
            // Plane strides can exceed the width because GStreamer aligns rows of raw video, so
            // rows are copied one at a time into the packed frame.
            frame.pixels.resize(static_cast<size_t>(frame.width) * frame.height);
            const auto *data = static_cast<const uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&video, 0));
            const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&video, 0);
            for (int y = 0; y < frame.height; ++y)
                std::copy_n(data + static_cast<ptrdiff_t>(y) * stride, frame.width,
                            frame.pixels.begin() + static_cast<ptrdiff_t>(y) * frame.width);
            frame.pts = GST_BUFFER_PTS(gst_sample_get_buffer(sample));
            gst_video_frame_unmap(&video);
        }
        // The caller gets its own reference to the sample's caps and must unref it.
        if (caps != nullptr) *caps = gst_caps_ref(gst_sample_get_caps(sample));
        gst_sample_unref(sample);
        return ok;
    }

private:
    // A parse error is recorded as a test failure without stopping the test; whatever
    // gst_parse_launch returned is passed on.
    static GstElement *parse(const std::string &description) {
        GError *error = nullptr;
        GstElement *pipeline = gst_parse_launch(description.c_str(), &error);
        if (error != nullptr) {
            ADD_FAILURE() << description << ": " << error->message;
            g_error_free(error);
        }
        return pipeline;
    }

    GstElement *pipeline_;
    GstElement *sink_ = nullptr;
};

// g_object_get hands back a copy, freed here; a null string becomes empty.
std::string stringProperty(gpointer object, const char *name) {
    gchar *value = nullptr;
    g_object_get(object, name, &value, nullptr);
    std::string result = value != nullptr ? value : "";
    g_free(value);
    return result;
}

class VirtualCamera : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
    // After resetScripted no virtual camera is listed, as the monitor test checks, so every test
    // starts and ends without one.
    void SetUp() override { resetScripted(); }
    void TearDown() override { resetScripted(); }

    // Every video source the device monitor lists, as the library looks.
    static std::vector<GstDevice *> videoSources() {
        GstDeviceMonitor *monitor = gst_device_monitor_new();
        gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
        GList *devices = gst_device_monitor_get_devices(monitor);
        std::vector<GstDevice *> result;
        for (GList *item = devices; item != nullptr; item = item->next) result.push_back(GST_DEVICE(item->data));
        g_list_free(devices);
        gst_object_unref(monitor);
        return result;
    }

    static std::vector<std::string> virtualCameraNames() {
        std::vector<std::string> names;
        for (GstDevice *device : videoSources()) {
            if (isVirtualCamera(device)) names.push_back(stringProperty(device, "display-name"));
            gst_object_unref(device);
        }
        return names;
    }

    // A device belongs to the simulator when its device.api property is ocuvia-sim; g_strcmp0 also
    // copes with a device that lacks that key.
    static bool isVirtualCamera(GstDevice *device) {
        GstStructure *properties = gst_device_get_properties(device);
        const bool ours = properties != nullptr && g_strcmp0(gst_structure_get_string(properties, "device.api"),
                                                             "ocuvia-sim") == 0;
        if (properties != nullptr) gst_structure_free(properties);
        return ours;
    }

    // Keeps the first virtual camera, whose reference passes to the caller, and releases the rest;
    // null when there is none.
    static GstDevice *virtualCamera() {
        GstDevice *found = nullptr;
        for (GstDevice *device : videoSources()) {
            if (found == nullptr && isVirtualCamera(device))
                found = device;
            else
                gst_object_unref(device);
        }
        return found;
    }
};

// Each case starts from a reset, so its one tracker is alone on the bus. Model, firmware and
// camera name decide the display name; a tracker without a camera lists nothing.
TEST_F(VirtualCamera, MonitorListsTheCameraOfTheTrackerOnTheBus) {
    struct Case {
        const char *what;
        TrackerOptions options;
        std::vector<std::string> names;
    };
    TrackerOptions vistaOldFirmware;
    vistaOldFirmware.model = 3;
    vistaOldFirmware.firmwareVersion = 0x6605;
    TrackerOptions renamed;
    renamed.cameraName = "USB2.0 Camera";
    TrackerOptions blind;
    blind.hasCamera = false;
    const Case cases[] = {{"default Halo", {}, {"Ocuvia Halo"}},
                          {"old firmware", vistaOldFirmware, {"Ocuvia Video"}},
                          {"own name", renamed, {"USB2.0 Camera"}},
                          {"no camera", blind, {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        resetScripted();
        addTracker(c.options);
        EXPECT_EQ(virtualCameraNames(), c.names);
    }
    resetScripted();
    EXPECT_EQ(virtualCameraNames(), std::vector<std::string>{});
}

TEST_F(VirtualCamera, DeviceIsAVideoSourceOfGrayFrames) {
    addTracker();
    GstDevice *device = virtualCamera();
    ASSERT_NE(device, nullptr);
    // Caps are checked for overlap, not equality: the device may offer more than this one mode.
    EXPECT_TRUE(gst_device_has_classes(device, "Video/Source"));
    GstCaps *caps = gst_device_get_caps(device);
    GstCaps *gray = gst_caps_from_string("video/x-raw, format=GRAY8, width=640, height=480, framerate=60/1");
    EXPECT_TRUE(gst_caps_can_intersect(caps, gray));
    gst_caps_unref(gray);
    gst_caps_unref(caps);
    gst_object_unref(device);
}

TEST_F(VirtualCamera, StartedMonitorReportsPlugAndUnplug) {
    GstDeviceMonitor *monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    // Once started, the monitor posts device messages on its bus as trackers come and go; popping
    // does not wait, so each step's message must already be posted when next runs.
    ASSERT_TRUE(gst_device_monitor_start(monitor));
    GstBus *bus = gst_device_monitor_get_bus(monitor);
    // Our provider's messages only: other providers may report real devices.
    auto next = [bus](GstMessageType type) -> std::string {
        while (GstMessage *message = gst_bus_pop_filtered(bus, type)) {
            GstDevice *device = nullptr;
            if (type == GST_MESSAGE_DEVICE_ADDED)
                gst_message_parse_device_added(message, &device);
            else
                gst_message_parse_device_removed(message, &device);
            const std::string name = isVirtualCamera(device) ? stringProperty(device, "display-name") : "";
            gst_object_unref(device);
            gst_message_unref(message);
            if (!name.empty()) return name;
        }
        return "";
    };

    VirtualTracker &prism = addTracker([] {
        TrackerOptions o;
        o.model = 2;
        return o;
    }());
    EXPECT_EQ(next(GST_MESSAGE_DEVICE_ADDED), "Ocuvia Prism");
    addTracker();  // a second tracker's camera is not the one shown
    EXPECT_EQ(next(GST_MESSAGE_DEVICE_ADDED), "");
    // Unplugging the shown tracker removes its camera and brings the second tracker's in its
    // place, in that order.
    prism.unplug();
    EXPECT_EQ(next(GST_MESSAGE_DEVICE_REMOVED), "Ocuvia Prism");
    EXPECT_EQ(next(GST_MESSAGE_DEVICE_ADDED), "Ocuvia Halo");
    resetScripted();
    EXPECT_EQ(next(GST_MESSAGE_DEVICE_REMOVED), "Ocuvia Halo");

    gst_device_monitor_stop(monitor);
    // The bus reference from get_bus is separate from the monitor's, so both are released.
    gst_object_unref(bus);
    gst_object_unref(monitor);
}

TEST_F(VirtualCamera, DeviceElementStreamsStampedPicturesOfItsOwnSubject) {
    addTracker();
    GstDevice *device = virtualCamera();
    ASSERT_NE(device, nullptr);
    // The element is created from the device as the library would; the device reference is not
    // needed once the element exists.
    GstElement *source = gst_device_create_element(device, "camera");
    gst_object_unref(device);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(stringProperty(source, "camera-name"), "Ocuvia Halo");

    GstElement *pipeline = gst_pipeline_new(nullptr);
    GstElement *sink = gst_element_factory_make("appsink", "sink");
    gst_bin_add_many(GST_BIN(pipeline), source, sink, nullptr);
    ASSERT_TRUE(gst_element_link(source, sink));
    // From here Pipeline owns the pipeline, and with it source and sink, and finds the sink by its
    // name.
    Pipeline running(pipeline);
    ASSERT_TRUE(running.play());

    // Nothing reports a subject here, so the camera draws its own.
    SyntheticSubject subject(1);
    constexpr int kFrames = 5;
    GstClockTime firstPts = 0;
    for (uint32_t n = 0; n < kFrames; ++n) {
        Frame frame;
        GstCaps *caps = nullptr;
        ASSERT_TRUE(running.pull(frame, &caps));
        if (n == 0) {
            GstCaps *expected = gst_caps_from_string(
                "video/x-raw, format=GRAY8, width=640, height=480, framerate=60/1, pixel-aspect-ratio=1/1");
            EXPECT_TRUE(gst_caps_is_equal(caps, expected)) << gst_caps_to_string(caps);
            gst_caps_unref(expected);
        }
        gst_caps_unref(caps);
        EXPECT_EQ(frame.stamp(), n);
        // Base source moves all time stamps by the first frame's start-up delay.
        if (n == 0) firstPts = frame.pts;
        // Time stamps advance by one frame each: frame 3 comes 50,000,000 ns after the first.
        EXPECT_EQ(frame.pts - firstPts, gst_util_uint64_scale(n, GST_SECOND, 60));
        // Frame n shows the subject at n / 60 s, e.g. frame 3 at 0.05 s, with stamp n.
        EXPECT_TRUE(frame.pixels == expectedPicture(640, 480, subject.at(n / 60.0), n)) << "frame " << n;
    }

    GstQuery *latency = gst_query_new_latency();
    ASSERT_TRUE(gst_element_query(running.get(), latency));
    gboolean live = FALSE;
    GstClockTime min = 0;
    gst_query_parse_latency(latency, &live, &min, nullptr);
    EXPECT_TRUE(live);
    // A live source with a minimum latency of one frame: 1 s / 60 rounds down to 16,666,666 ns.
    EXPECT_EQ(min, gst_util_uint64_scale(GST_SECOND, 1, 60));
    gst_query_unref(latency);

    guint64 produced = 0;
    g_object_get(source, "frames-produced", &produced, nullptr);
    // At least the pulled frames were produced; the source may already be ahead.
    EXPECT_GE(produced, static_cast<guint64>(kFrames));
}

TEST_F(VirtualCamera, FramesShowTheSubjectTheTrackerReports) {
    VirtualTracker &tracker = addTracker();
    // Far from wherever the camera's own subject looks in the first frames.
    tracker.subject().lookAt(700, 400);
    // Here the element comes from its factory name rather than from the device.
    Pipeline running("ocuviavirtualcamsrc ! appsink name=sink");
    ASSERT_TRUE(running.play());

    // A frame is drawn ahead of its time, so it may show any subject reported
    // so far; each must be one of those.
    std::vector<SubjectState> reported;
    int matching = 0;
    for (int i = 0; i < 30; ++i) {
        // Each round reports one more subject state, records the one cameraSubjectView gives, then
        // pulls a frame.
        tracker.sendFromSubject(1);
        SubjectState view;
        ASSERT_TRUE(cameraSubjectView(view, 60));
        reported.push_back(view);
        Frame frame;
        ASSERT_TRUE(running.pull(frame));
        const uint32_t n = frame.stamp();
        // Checked newest first, stopping at the first match; the frame's own stamp supplies the
        // number drawn into the expected picture.
        for (auto it = reported.rbegin(); it != reported.rend(); ++it)
            if (frame.pixels == expectedPicture(640, 480, *it, n)) {
                ++matching;
                break;
            }
    }
    // At least one of the 30 frames must show a reported subject rather than the camera's own.
    EXPECT_GT(matching, 0);
}

struct Negotiated {
    // The caps filter placed between source and sink, and the size and rate the frames must then
    // have.
    const char *filter;  // caps between source and sink; empty: none
    int width, height, fpsN;
};

class VirtualCameraCaps : public VirtualCamera, public ::testing::WithParamInterface<Negotiated> {};

TEST_P(VirtualCameraCaps, DrawsAtTheNegotiatedSizeAndRate) {
    const Negotiated n = GetParam();
    std::string description = "ocuviavirtualcamsrc num-buffers=3 ! ";
    // Without a filter the source keeps its own 640 x 480 at 60 fps.
    if (*n.filter) description += std::string(n.filter) + " ! ";
    Pipeline running(description + "appsink name=sink");
    ASSERT_TRUE(running.play());
    SyntheticSubject subject(1);
    GstClockTime firstPts = 0;
    for (uint32_t i = 0; i < 3; ++i) {
        Frame frame;
        ASSERT_TRUE(running.pull(frame));
        ASSERT_EQ(frame.width, n.width);
        ASSERT_EQ(frame.height, n.height);
        if (i == 0) firstPts = frame.pts;
        // Steps of one frame at the negotiated rate: at 30 fps frame 2 comes 66,666,666 ns after
        // the first.
        EXPECT_EQ(frame.pts - firstPts, gst_util_uint64_scale(i, GST_SECOND, n.fpsN));
        EXPECT_TRUE(frame.pixels == expectedPicture(n.width, n.height, subject.at(double(i) / n.fpsN), i));
    }
}

// A rate left open stays at 60; with ranges the expected 300 x 200 are their upper ends.
INSTANTIATE_TEST_SUITE_P(Caps, VirtualCameraCaps,
                         ::testing::Values(Negotiated{"", 640, 480, 60},
                                           Negotiated{"video/x-raw,width=320,height=240,framerate=30/1", 320, 240, 30},
                                           Negotiated{"video/x-raw,width=1280,height=720", 1280, 720, 60},
                                           Negotiated{"video/x-raw,width=[100,300],height=[100,200]", 300, 200, 60}));

class StampThroughJpeg : public VirtualCamera, public ::testing::WithParamInterface<const char *> {};

TEST_P(StampThroughJpeg, SurvivesEncodeAndDecode) {
    // Each frame is scaled to the given size, compressed to JPEG and back, and converted to GRAY8
    // again; the stamp read from the decoded pixels must still give 0 to 7.
    Pipeline running(std::string("ocuviavirtualcamsrc num-buffers=8 ! ") + GetParam() +
                     " ! jpegenc ! jpegdec ! videoconvert ! video/x-raw,format=GRAY8 ! appsink name=sink");
    ASSERT_TRUE(running.play());
    for (uint32_t n = 0; n < 8; ++n) {
        Frame frame;
        ASSERT_TRUE(running.pull(frame));
        EXPECT_EQ(frame.stamp(), n);
    }
}

// Heights 270 and 100 are not multiples of 8, so the stamp's block row is not the frame's last
// rows.
INSTANTIATE_TEST_SUITE_P(Sizes, StampThroughJpeg,
                         ::testing::Values("video/x-raw,width=640,height=480", "video/x-raw,width=480,height=270",
                                           "video/x-raw,width=256,height=100"));

// A GStreamer program that never touches hidapi sees the tracker the
// environment describes.
struct LiveCase {
    // The model and firmware as the environment gives them, and the display name the listed
    // sources must then include.
    const char *model, *firmware, *name;
};

class LiveVirtualCamera : public ::testing::TestWithParam<LiveCase> {};

TEST_P(LiveVirtualCamera, ProgramSeesTheEnvironmentsTracker) {
    gchar **env = g_get_environ();
    // The tracker is described only through these variables in the child's environment; this
    // process's own environment stays unchanged.
    env = g_environ_setenv(env, "OCUVIA_SIM_MODEL", GetParam().model, TRUE);
    env = g_environ_setenv(env, "OCUVIA_SIM_FIRMWARE", GetParam().firmware, TRUE);
    // Without G_SPAWN_SEARCH_PATH argv[0] is used as a path, not looked up.
    gchar *argv[] = {const_cast<gchar *>(LIST_VIDEO_SOURCES), nullptr};
    gchar *out = nullptr, *err = nullptr;
    gint status = 0;
    GError *error = nullptr;
    const bool ran = g_spawn_sync(nullptr, argv, env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &status, &error);
    g_strfreev(env);
    ASSERT_TRUE(ran) << error->message;
    // A non-zero exit or a signal fails here, with the child's stderr shown.
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << err;
    const std::string listed = out != nullptr ? out : "";
    g_free(out);
    g_free(err);
    // The name must be followed by a newline, so it has to end a line of the listing.
    EXPECT_NE(listed.find(std::string(GetParam().name) + "\n"), std::string::npos) << listed;
}

// 26117 equals 0x6605, so firmware is given in decimal for vista and in hex for prism; halo passes
// none.
INSTANTIATE_TEST_SUITE_P(Trackers, LiveVirtualCamera,
                         ::testing::Values(LiveCase{"prism", "0x6606", "Ocuvia Prism"},
                                           LiveCase{"vista", "26117", "Ocuvia Video"},
                                           LiveCase{"halo", "none", "Ocuvia Halo"}));

}  // namespace
