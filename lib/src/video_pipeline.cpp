// The pipeline plumbing that the preview and the recording share.
//
//   ocuviacamerasrc device-name="Ocuvia Halo" ! videoconvert ! tee name=videotee
//       videotee. ! queue ! glimagesink sync=false
#include "video_pipeline.h"

#include <gst/video/videooverlay.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "camera_source.h"
#include "connection.h"

namespace ocuvia {

VideoFactories videoFactories;
constinit VideoRecord video;

namespace {

// Long enough for the branch's queue to drain through the encoder on a
// busy machine; short enough that a stuck branch cannot hang the caller.
constexpr auto kFinishTimeout = std::chrono::seconds(2);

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

void setCameraName(const char *name) {
    if (video.source != nullptr && hasProperty(video.source, "device-name"))
        g_object_set(video.source, "device-name", name, nullptr);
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

// The state an element is in, or on its way to.
GstState targetState(GstElement *element) {
    GST_OBJECT_LOCK(element);
    const GstState state = GST_STATE_TARGET(element);
    GST_OBJECT_UNLOCK(element);
    return state;
}

// READY, PAUSED, PLAYING; only the last answer counts. A state the pipeline
// has already reached is not requested again: going back down through READY
// would restart a running recording's file in the middle.
GstStateChangeReturn requestPlaying() {
    for (const GstState state : {GST_STATE_READY, GST_STATE_PAUSED})
        if (targetState(video.pipeline) < state) gst_element_set_state(video.pipeline, state);
    return gst_element_set_state(video.pipeline, GST_STATE_PLAYING);
}

// One attempt to play with the camera under the given name (null: the name
// it has). The source is asked for its device on its own first: a name no
// device has then fails before the sink has opened its GL context and its
// window inside the caller's, and a failed attempt takes the whole pipeline
// back to NULL, so that the next attempt starts as cleanly as the first.
GstStateChangeReturn playWithCamera(const char *name) {
    if (targetState(video.source) == GST_STATE_NULL) {
        if (name != nullptr) setCameraName(name);
        if (gst_element_set_state(video.source, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
            gst_element_set_state(video.source, GST_STATE_NULL);
            return GST_STATE_CHANGE_FAILURE;
        }
    }
    const GstStateChangeReturn result = requestPlaying();
    if (result == GST_STATE_CHANGE_FAILURE) gst_element_set_state(video.pipeline, GST_STATE_NULL);
    return result;
}

bool pipelineRunning() {
    GstState current = GST_STATE_NULL;
    gst_element_get_state(video.pipeline, &current, nullptr, 0);
    return current >= GST_STATE_PAUSED;
}

// What the branch's probes and the waiting thread share. Each probe holds a
// reference of its own that goes only with the probe itself, after any call
// of it has returned, so the wait may give up at any moment.
struct EndOfStreamWait {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;

    void end() {
        const std::lock_guard lock(mutex);
        ended = true;
        changed.notify_all();
    }
};
using SharedEndOfStreamWait = std::shared_ptr<EndOfStreamWait>;

EndOfStreamWait &waitOf(gpointer data) { return **static_cast<SharedEndOfStreamWait *>(data); }

bool isEndOfStream(GstPadProbeInfo *info) {
    return GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS;
}

// The file sink has everything: the muxer wrote its index and header.
GstPadProbeReturn fileSinkReachedEnd(GstPad *, GstPadProbeInfo *info, gpointer data) {
    if (isEndOfStream(info)) waitOf(data).end();
    return GST_PAD_PROBE_OK;
}

// Events keep their order, so when end-of-stream leaves the encoder without
// the encoder ever having given the muxer a format, no frame reached the
// muxer and it has nothing to finish: it would never pass the end on.
GstPadProbeReturn encoderReachedEnd(GstPad *pad, GstPadProbeInfo *info, gpointer data) {
    if (isEndOfStream(info) && !gst_pad_has_current_caps(pad)) waitOf(data).end();
    return GST_PAD_PROBE_OK;
}

void dropProbeReference(gpointer data) { delete static_cast<SharedEndOfStreamWait *>(data); }

// A probe on an element's pad that shares the wait; removed again when the
// probe object goes.
class EndOfStreamProbe {
public:
    EndOfStreamProbe(GstElement *element, const char *padName, GstPadProbeCallback callback,
                     const SharedEndOfStreamWait &wait)
        : pad_(gst_element_get_static_pad(element, padName)) {
        if (pad_ != nullptr)
            id_ = gst_pad_add_probe(pad_, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, callback,
                                    new SharedEndOfStreamWait(wait), dropProbeReference);
    }
    ~EndOfStreamProbe() {
        if (pad_ == nullptr) return;
        if (id_ != 0) gst_pad_remove_probe(pad_, id_);
        gst_object_unref(pad_);
    }
    EndOfStreamProbe(const EndOfStreamProbe &) = delete;
    EndOfStreamProbe &operator=(const EndOfStreamProbe &) = delete;
    bool installed() const { return id_ != 0; }

private:
    GstPad *pad_;
    gulong id_ = 0;
};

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

int32_t buildPreview(uintptr_t window) {
    // The earlier pipeline would keep the camera open, and the new one
    // could not open it.
    freeVideo();
    video.window = window;
    if (!initialiseGStreamer() || !createMainLine(firstChoiceCameraName())) {
        g_printerr("Not all elements could be created.\n");
        return -1;
    }
    return linkMainLine();
}

int32_t startPlaying(const char *retryName) {
    GstStateChangeReturn result = GST_STATE_CHANGE_FAILURE;
    if (video.linked) {
        result = playWithCamera(nullptr);
        if (result == GST_STATE_CHANGE_FAILURE) result = playWithCamera(retryName);
    }
    if (result == GST_STATE_CHANGE_FAILURE) {
        g_printerr("Unable to set the pipeline to the playing state.\n");
        freeVideo();
        return -1;
    }
    clearObject(video.bus);
    video.bus = gst_element_get_bus(video.pipeline);
    return static_cast<int32_t>(result);
}

void finishRecording() {
    if (video.recordBinPad == nullptr || video.recordFileSink == nullptr || video.recordingFinished) return;
    video.recordingFinished = true;
    if (!pipelineRunning()) return;
    const auto wait = std::make_shared<EndOfStreamWait>();
    const EndOfStreamProbe fileSink(video.recordFileSink, "sink", fileSinkReachedEnd, wait);
    const EndOfStreamProbe encoder(video.recordEncoder, "src", encoderReachedEnd, wait);
    if (!fileSink.installed()) return;
    gst_pad_send_event(video.recordBinPad, gst_event_new_eos());
    std::unique_lock lock(wait->mutex);
    wait->changed.wait_for(lock, kFinishTimeout, [&] { return wait->ended; });
}

void freeVideo() {
    finishRecording();
    reportMessage();
    releaseAll();
}

}  // namespace ocuvia
