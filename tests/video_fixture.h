// Helpers for the camera pipeline tests: a fixture that starts every test
// from an empty pipeline with the real factories, output capture, and ways
// to look into the pipeline the library built.
#pragma once

#include <gst/gst.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tracker_fixture.h"
#include "video_pipeline.h"

struct Captured {
    std::string out, err;
};

// Runs f with standard output and standard error captured.
Captured captureOutput(const std::function<void()> &f);

// Child of the library's pipeline by name (a new reference), or null.
GstElement *pipelineChild(const char *name);
std::string factoryOf(GstElement *element);
// Name of the element whose pad is linked to this element's pad, or "".
std::string peerOf(GstElement *element, const char *padName);
std::string stringProperty(GstElement *element, const char *name);
GstState currentState(GstElement *element);
// dvoOcuviaVideoStartRecord with the path in a 512-byte buffer, as the
// viewer passes it; what it printed goes to printed when given.
int32_t startRecordTo(const std::string &path);
int32_t startRecordTo(const std::string &path, Captured &printed);
// Waits until the pipeline has reached PLAYING (false after 10 s).
bool waitUntilPlaying();

// Names a parameterised test's instances by their case's "what".
template <typename Case>
std::string caseName(const testing::TestParamInfo<Case> &param) {
    return param.param.what;
}

class VideoTest : public TrackerTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A tracker on the bus whose camera registers under the given name (""
    // for the name its model and firmware give it), opened through the
    // library unless open is false.
    ocuvia_sim::VirtualTracker &trackerWithCamera(int model, uint16_t firmware, const std::string &cameraName = "",
                                                  bool open = true);

    // A folder of this test's own, made on first use and removed with
    // everything in it when the test ends: tests leave no files behind.
    const std::filesystem::path &temporaryDirectory();

private:
    std::filesystem::path temporaryDirectory_;
};
