// The camera pipeline of the process: preview, and recording beside it.
// The slots are all the video state there is; GStreamer's streaming threads
// never touch them, so the one calling thread may use them without locks.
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

// The camera names, by the tracker that is (or was last) open.
const char *modelCameraName();
const char *firstChoiceCameraName();   // Init
const char *secondChoiceCameraName();  // Start's retry

// Building blocks shared by the preview and the recording.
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
void setCameraName(const char *name);
void releaseAll();

// Sends end-of-stream through a running recording branch and waits (about 2
// s at most) until the file sink has it, so the muxer writes its index and
// final header and no queued frame is lost. Does nothing without a
// recording or a second time.
void finishRecording();

}  // namespace ocuvia
