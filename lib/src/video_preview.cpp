// The camera preview: one pipeline from the tracker's camera into the
// caller's window, with a tee that the recording branch hangs on.
//
// Every call that may wait on GStreamer (building, state changes, the bus,
// finishing a recording) runs that work beside the tracker's report intake,
// so no tracking report is lost while the camera starts or stops.
#include "ocuvia.h"
#include "intake.h"
#include "protocol.h"
#include "video_pipeline.h"

using namespace ocuvia;

extern "C" OCUVIA_API int32_t dvoOcuviaVideoFree(void) {
    const LibraryCall call;
    runWhileReading(freeVideo);
    return 0;
}

extern "C" OCUVIA_API int32_t dvoOcuviaVideoInit(uintptr_t window) {
    const LibraryCall call;
    int32_t code = 0;
    runWhileReading([&] { code = buildPreview(window); });
    return code;
}

extern "C" OCUVIA_API int32_t dvoOcuviaVideoStart(void) {
    const LibraryCall call;
    int32_t result = 0;
    runWhileReading([&] { result = startPlaying(secondChoiceCameraName()); });
    return result;
}

extern "C" OCUVIA_API int32_t dvoOcuviaVideoBusRead(uint32_t timeout_ms) {
    const LibraryCall call;
    if (video.bus == nullptr) return 0;
    const GstClockTime timeout = static_cast<GstClockTime>(timeout_ms) * GST_MSECOND;
    GstMessage *message = nullptr;
    const auto popMessage = [&] {
        message = gst_bus_timed_pop_filtered(video.bus, timeout,
                                             static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    };
    if (timeout_ms == 0)
        popMessage();
    else
        runWhileReading(popMessage);
    if (video.message != nullptr) gst_mini_object_unref(GST_MINI_OBJECT_CAST(video.message));
    video.message = message;
    return 0;
}
