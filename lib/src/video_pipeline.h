// The camera pipeline of the process and the plumbing that the preview and
// the recording share: its slots, building and linking the main line,
// playing it, finishing a recording and releasing it all.
//
// The slots are all the video state there is. GStreamer's streaming threads
// never touch them, and each exported call works on them from one thread at
// a time (its own, or the one it hands the work to while it keeps reading
// the tracker), so they need no locks.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <initializer_list>

namespace ocuvia {

// Factories of every element the library makes. Tests put a factory that
// cannot link in one place to reach each failure path; nothing else changes
// them.
struct VideoFactories {
    const char *source = "ocuviacamerasrc";
    const char *convert = "videoconvert";
    const char *tee = "tee";
    const char *previewQueue = "queue";
    // Draws into the caller's X11 window, scales to it keeping the aspect
    // ratio, and runs under Xvfb through Mesa's software GL.
    const char *sink = "glimagesink";
    const char *recordQueue = "queue";
    const char *encoder = "jpegenc";
    const char *muxer = "avimux";
    const char *fileSink = "filesink";
};

extern VideoFactories videoFactories;

// Every element slot owns one reference of its own, so that an element that
// never made it into the pipeline (a creation failure elsewhere) is still
// released by Free.
struct VideoRecord {
    uintptr_t window = 0;
    GstElement *pipeline = nullptr;
    GstBus *bus = nullptr;
    GstMessage *message = nullptr;
    GstElement *source = nullptr;
    GstElement *convert = nullptr;
    GstElement *tee = nullptr;
    GstElement *previewQueue = nullptr;
    GstElement *sink = nullptr;
    GstElement *recordBin = nullptr;
    GstElement *recordQueue = nullptr;
    GstElement *recordEncoder = nullptr;
    GstElement *recordMuxer = nullptr;
    GstElement *recordFileSink = nullptr;
    GstPad *recordTeePad = nullptr;
    GstPad *recordBinPad = nullptr;
    // The main line is built and linked: Start has something to play.
    bool linked = false;
    // End-of-stream was already sent through the recording branch.
    bool recordingFinished = false;
};

extern constinit VideoRecord video;

// Firmware from this version on registers the camera under the model's
// name; older firmware under the generic one.
inline constexpr uint16_t kFirmwareNamingCameraByModel = 0x6606;
inline constexpr const char *kGenericCameraName = "Ocuvia Video";

// The camera names, by the tracker that is (or was last) open.
const char *modelCameraName();
const char *firstChoiceCameraName();   // the preview's first attempt
const char *secondChoiceCameraName();  // the preview's retry

bool initialiseGStreamer();
GstElement *makeElement(const char *factory, const char *name);
// Creates the main-line elements and the pipeline into their slots, sets
// the camera name, "sync" and the window. Returns false when any is missing.
bool createMainLine(const char *cameraName);
struct ElementLink {
    GstElement *from, *to;
    int32_t code;
    const char *message;
};
// Links each pair in turn. At the first that fails: prints its message,
// releases everything and returns its code. 0 when all are linked.
int32_t linkInOrder(std::initializer_list<ElementLink> links);
// Adds and links the main line (codes -2 to -5).
int32_t linkMainLine();

// Builds the plain preview for the window: 0, or -1 to -5 with their
// messages. An earlier pipeline is freed first.
int32_t buildPreview(uintptr_t window);

// Sets the pipeline playing with the camera under the name it has, and
// under retryName when no camera has that one. A pipeline that already
// plays is left as it is. Returns the result of the request for PLAYING, or
// -1 (with its message, and everything freed) when nothing plays.
int32_t startPlaying(const char *retryName);

// Sends end-of-stream through a running recording branch and waits (about 2
// s at most) until the file sink has it, so the muxer writes its index and
// final header and no queued frame is lost. Returns at once when no frame
// ever reached the branch, without a recording, or a second time.
void finishRecording();

// Reports the kept bus message, finishes a recording, and releases the
// pipeline and every slot but the window.
void freeVideo();

}  // namespace ocuvia
