// Recording the camera beside the preview: a second branch on the tee that
// encodes every frame as JPEG into an AVI file.
//
//   gst-launch-1.0 -e ocuviacamerasrc device-name="Ocuvia Halo" ! videoconvert ! tee name=videotee
//       videotee. ! queue ! glimagesink sync=false
//       videotee. ! queue ! jpegenc ! avimux ! filesink location=test0.avi
//
// Neither start nor stop changes a running pipeline: each tears the current
// one down and builds the next from scratch, beside the tracker's report
// intake as every waiting video call does.
#include <cstring>

#include "intake.h"
#include "ocuvia.h"
#include "protocol.h"
#include "video_pipeline.h"

namespace ocuvia {
namespace {

void pauseThenReady() {
    if (video.pipeline == nullptr) return;
    gst_element_set_state(video.pipeline, GST_STATE_PAUSED);
    gst_element_set_state(video.pipeline, GST_STATE_READY);
}

bool createRecordingBranch(const char *path) {
    GstElement *bin = gst_bin_new(nullptr);
    video.recordBin = bin != nullptr ? GST_ELEMENT(gst_object_ref_sink(bin)) : nullptr;
    video.recordQueue = makeElement(videoFactories.recordQueue, "queue");
    video.recordEncoder = makeElement(videoFactories.encoder, "encoder");
    video.recordMuxer = makeElement(videoFactories.muxer, "muxer");
    video.recordFileSink = makeElement(videoFactories.fileSink, "sink");
    if (video.recordFileSink != nullptr &&
        g_object_class_find_property(G_OBJECT_GET_CLASS(video.recordFileSink), "location") != nullptr)
        g_object_set(video.recordFileSink, "location", path, nullptr);
    return video.recordBin != nullptr && video.recordQueue != nullptr && video.recordEncoder != nullptr &&
           video.recordMuxer != nullptr && video.recordFileSink != nullptr;
}

int32_t linkRecordingBranch() {
    return linkInOrder({
        {video.recordQueue, video.recordEncoder, -7, "Elements could not be linked  record queue-enc.\n"},
        {video.recordEncoder, video.recordMuxer, -8, "Elements could not be linked record enc-mux.\n"},
        {video.recordMuxer, video.recordFileSink, -9, "Elements could not be linked record mux-sink.\n"},
    });
}

// The bin's one input is a ghost of the queue's sink pad, fed from the
// tee's pad "src_2".
void attachRecordingBranch() {
    GstPad *queuePad = gst_element_get_static_pad(video.recordQueue, "sink");
    GstPad *ghost = gst_ghost_pad_new("videosink", queuePad);
    gst_element_add_pad(video.recordBin, ghost);
    gst_object_unref(queuePad);

    GstElement *tee = gst_bin_get_by_name(GST_BIN(video.pipeline), "videotee");
    if (tee != nullptr) {
        gst_object_unref(video.tee);
        video.tee = tee;
        video.recordTeePad = gst_element_request_pad_simple(tee, "src_2");
    }
    video.recordBinPad = gst_element_get_static_pad(video.recordBin, "videosink");
    gst_bin_add(GST_BIN(video.pipeline), video.recordBin);
    if (video.recordTeePad != nullptr && video.recordBinPad != nullptr)
        gst_pad_link(video.recordTeePad, video.recordBinPad);
}

bool pathFitsBuffer(const char *path, int32_t size) {
    return path != nullptr && size > 0 && std::memchr(path, '\0', static_cast<size_t>(size)) != nullptr;
}

int32_t startRecording(const char *path) {
    finishRecording();
    pauseThenReady();
    freeVideo();

    const bool gstReady = initialiseGStreamer();
    const bool mainLine = gstReady && createMainLine(modelCameraName());
    const bool branch = gstReady && createRecordingBranch(path);
    if (!mainLine) {
        g_printerr("Not all main-line elements could be created.\n");
        return -1;
    }
    if (const int32_t linked = linkMainLine(); linked != 0) return linked;
    if (!branch) {
        g_printerr("Not all recording elements could be created.\n");
        return -6;
    }
    gst_bin_add_many(GST_BIN(video.recordBin), video.recordQueue, video.recordEncoder, video.recordMuxer,
                     video.recordFileSink, nullptr);
    if (const int32_t linked = linkRecordingBranch(); linked != 0) return linked;
    attachRecordingBranch();
    // The model's name first, then the generic one: firmware too old to
    // name its camera by model has it under the generic name.
    startPlaying(kGenericCameraName);
    return 0;
}

void stopRecording() {
    finishRecording();
    pauseThenReady();
    freeVideo();
    buildPreview(video.window);
    startPlaying(secondChoiceCameraName());
}

}  // namespace
}  // namespace ocuvia

using namespace ocuvia;

extern "C" OCUVIA_API int32_t dvoOcuviaVideoStartRecord(char *path, int32_t size) {
    const LibraryCall call;
    // Linux has no redirected network drives: the path is used as it is.
    if (!pathFitsBuffer(path, size)) return OCUVIA_ERR_BAD_ARGUMENT;
    int32_t code = 0;
    runWhileReading([&] { code = startRecording(path); });
    return code;
}

extern "C" OCUVIA_API int32_t dvoOcuviaVideoStopRecord(void) {
    const LibraryCall call;
    runWhileReading(stopRecording);
    return 0;
}
