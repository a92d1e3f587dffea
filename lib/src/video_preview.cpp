// The camera preview: one pipeline from the tracker's camera into the
// caller's window, with a tee that the recording branch hangs on.
//
//   gst-launch-1.0 ocuviacamerasrc device-name="Ocuvia Halo" ! videoconvert ! tee name=videotee
//       videotee. ! queue ! glimagesink sync=false
#include <gst/video/videooverlay.h>

#include <cstdio>
#include <initializer_list>

#include "camera_source.h"
#include "connection.h"
#include "ocuvia.h"
#include "video.h"

namespace ocuvia {

VideoFactories videoFactories;
constinit VideoRecord video;

namespace {

// Firmware from this version on registers the camera under the model's
// name; older firmware under the generic one.
constexpr uint16_t kFirmwareNamingCameraByModel = 0x6606;
constexpr const char *kGenericCameraName = "Ocuvia Video";

bool hasProperty(GstElement *element, const char *name) {
    return g_object_class_find_property(G_OBJECT_GET_CLASS(element), name) != nullptr;
}

// An element standing in for another in a test may lack the property: the
// link that follows is what such a test is about.
void setSyncOff(GstElement *sink) {
    if (hasProperty(sink, "sync")) g_object_set(sink, "sync", FALSE, nullptr);
}

void giveWindow(GstElement *sink) {
    if (video.window != 0 && GST_IS_VIDEO_OVERLAY(sink))
        gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(sink), video.window);
}

template <typename T>
void clearObject(T *&slot) {
    if (slot != nullptr) gst_object_unref(slot);
    slot = nullptr;
}

void clearElement(GstElement *&slot) {
    if (slot != nullptr) gst_element_set_state(slot, GST_STATE_NULL);
    clearObject(slot);
}

void reportMessage() {
    GstMessage *message = video.message;
    if (message == nullptr) return;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
        g_print("End-Of-Stream reached.\n");
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError *error = nullptr;
        gchar *debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        g_printerr("Debugging information: %s\n", debug != nullptr ? debug : "none");
        g_clear_error(&error);
        g_free(debug);
    } else {
        g_printerr("Unexpected message received.\n");
    }
    gst_mini_object_unref(GST_MINI_OBJECT_CAST(message));
    video.message = nullptr;
}

// READY, PAUSED, PLAYING; only the last answer counts.
GstStateChangeReturn requestPlaying() {
    gst_element_set_state(video.pipeline, GST_STATE_READY);
    gst_element_set_state(video.pipeline, GST_STATE_PAUSED);
    return gst_element_set_state(video.pipeline, GST_STATE_PLAYING);
}

}  // namespace

const char *modelCameraName() {
    switch (tracker.model) {
        case OCUVIA_MODEL_HALO: return "Ocuvia Halo";
        case OCUVIA_MODEL_PRISM: return "Ocuvia Prism";
        case OCUVIA_MODEL_VISTA: return "Ocuvia Vista";
        default: return kGenericCameraName;
    }
}

const char *firstChoiceCameraName() {
    return tracker.firmwareVersion < kFirmwareNamingCameraByModel ? kGenericCameraName : modelCameraName();
}

const char *secondChoiceCameraName() {
    return tracker.firmwareVersion < kFirmwareNamingCameraByModel ? modelCameraName() : kGenericCameraName;
}

bool initialiseGStreamer() { return gst_init_check(nullptr, nullptr, nullptr) && registerCameraSource(); }

GstElement *makeElement(const char *factory, const char *name) {
    GstElement *element = gst_element_factory_make(factory, name);
    return element != nullptr ? GST_ELEMENT(gst_object_ref_sink(element)) : nullptr;
}

void setCameraName(const char *name) {
    if (video.source != nullptr && hasProperty(video.source, "device-name"))
        g_object_set(video.source, "device-name", name, nullptr);
}

bool createMainLine(const char *cameraName) {
    video.source = makeElement(videoFactories.source, "source");
    video.convert = makeElement(videoFactories.convert, "convert");
    video.tee = makeElement(videoFactories.tee, "videotee");
    video.previewQueue = makeElement(videoFactories.previewQueue, "queue");
    video.sink = makeElement(videoFactories.sink, "sink");
    setCameraName(cameraName);
    if (video.sink != nullptr) {
        setSyncOff(video.sink);
        giveWindow(video.sink);
    }
    GstElement *pipeline = gst_pipeline_new("main-pipeline");
    video.pipeline = pipeline != nullptr ? GST_ELEMENT(gst_object_ref_sink(pipeline)) : nullptr;
    return video.pipeline != nullptr && video.source != nullptr && video.convert != nullptr &&
           video.tee != nullptr && video.previewQueue != nullptr && video.sink != nullptr;
}

int32_t linkInOrder(std::initializer_list<ElementLink> links) {
    for (const ElementLink &link : links) {
        if (!gst_element_link(link.from, link.to)) {
            g_printerr("%s", link.message);
            releaseAll();
            return link.code;
        }
    }
    return 0;
}

int32_t linkMainLine() {
    gst_bin_add_many(GST_BIN(video.pipeline), video.source, video.convert, video.tee, video.previewQueue,
                     video.sink, nullptr);
    // The tee-queue link reports the convert-tee text: callers and logs
    // have always seen it so.
    const int32_t code = linkInOrder({
        {video.source, video.convert, -2, "Elements could not be linked source-convert.\n"},
        {video.convert, video.tee, -3, "Elements could not be linked convert-tee.\n"},
        {video.tee, video.previewQueue, -4, "Elements could not be linked convert-tee.\n"},
        {video.previewQueue, video.sink, -5, "Elements could not be linked tee-sink.\n"},
    });
    video.linked = code == 0;
    return code;
}

void releaseAll() {
    if (video.pipeline != nullptr) gst_element_set_state(video.pipeline, GST_STATE_NULL);
    for (GstElement **slot : {&video.source, &video.convert, &video.tee, &video.previewQueue, &video.sink,
                              &video.recordBin, &video.recordQueue, &video.recordEncoder, &video.recordMuxer,
                              &video.recordFileSink})
        clearElement(*slot);
    clearObject(video.recordTeePad);
    clearObject(video.recordBinPad);
    clearObject(video.pipeline);
    clearObject(video.bus);
    video.linked = false;
    video.recordingFinished = false;
}

}  // namespace ocuvia

using namespace ocuvia;

extern "C" OCUVIA_API int32_t dvoOcuviaVideoFree(void) {
    finishRecording();
    reportMessage();
    releaseAll();
    return 0;
}

extern "C" OCUVIA_API int32_t dvoOcuviaVideoInit(uintptr_t window) {
    // The earlier pipeline would keep the camera open, and the new one
    // could not open it.
    dvoOcuviaVideoFree();
    video.window = window;
    if (!initialiseGStreamer() || !createMainLine(firstChoiceCameraName())) {
        g_printerr("Not all elements could be created.\n");
        return -1;
    }
    return linkMainLine();
}

extern "C" OCUVIA_API int32_t dvoOcuviaVideoStart(void) {
    GstStateChangeReturn result = GST_STATE_CHANGE_FAILURE;
    if (video.linked) {
        result = requestPlaying();
        if (result == GST_STATE_CHANGE_FAILURE) {
            // No camera under the first name: try the other one.
            setCameraName(secondChoiceCameraName());
            result = requestPlaying();
        }
    }
    if (result == GST_STATE_CHANGE_FAILURE) {
        g_printerr("Unable to set the pipeline to the playing state.\n");
        dvoOcuviaVideoFree();
        return -1;
    }
    clearObject(video.bus);
    video.bus = gst_element_get_bus(video.pipeline);
    return static_cast<int32_t>(result);
}

extern "C" OCUVIA_API int32_t dvoOcuviaVideoBusRead(uint32_t timeout_ms) {
    if (video.bus == nullptr) return 0;
    const GstClockTime timeout = static_cast<GstClockTime>(timeout_ms) * GST_MSECOND;
    GstMessage *message = gst_bus_timed_pop_filtered(
        video.bus, timeout, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (video.message != nullptr) gst_mini_object_unref(GST_MINI_OBJECT_CAST(video.message));
    video.message = message;
    return 0;
}
