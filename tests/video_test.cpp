// The preview pipeline and the recording branch as built through the
// exported functions, with the virtual camera as the system's video device.
#include <cstring>
#include <string>
#include <vector>

#include "video_fixture.h"

using ocuvia::video;
using ocuvia::videoFactories;

namespace {

// Init looks up the camera by the model's name first from this firmware on. The firmware just
// below it is the last one that tries the generic name first, so each case can sit on either side
// of the boundary.
constexpr uint16_t kFirstModelFirmware = ocuvia::kFirmwareNamingCameraByModel;
constexpr uint16_t kLastGenericFirmware = kFirstModelFirmware - 1;

// Init with window handle 0 only builds: five elements are chained source, convert, tee, queue,
// sink. It sets the source's device name from the tracker's model and turns the sink's sync off.
// The pipeline is left in NULL, with no bus taken and no recording bin, and nothing is printed.
TEST_F(VideoTest, InitBuildsTheMainLineInOrder) {
    trackerWithCamera(OCUVIA_MODEL_HALO, kFirstModelFirmware);
    Captured printed = captureOutput([] { EXPECT_EQ(dvoOcuviaVideoInit(0), 0); });
    EXPECT_EQ(printed.out + printed.err, "");

    ASSERT_NE(video.pipeline, nullptr);
    EXPECT_STREQ(GST_OBJECT_NAME(video.pipeline), "main-pipeline");
    struct Expected {
        const char *name, *factory, *linkedTo;
    };
    // Each row gives an element's name, the factory it must come from, and the element its source
    // pad feeds. The sink ends the line, so its expected peer is empty.
    const Expected line[] = {
        {"source", "ocuviacamerasrc", "convert"}, {"convert", "videoconvert", "videotee"},
        {"videotee", "tee", "queue"},             {"queue", "queue", "sink"},
        {"sink", "glimagesink", ""},
    };
    for (const Expected &e : line) {
        // Tags any failure inside the loop with the element it was checking.
        SCOPED_TRACE(e.name);
        GstElement *element = pipelineChild(e.name);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(factoryOf(element), e.factory);
        // The tee's first source pad was requested by the link.
        EXPECT_EQ(peerOf(element, std::strcmp(e.name, "videotee") == 0 ? "src_0" : "src"), e.linkedTo);
        // The child fetched by name is dropped once its checks are done, so the pipeline stays the
        // only holder.
        gst_object_unref(element);
    }
    EXPECT_EQ(stringProperty(video.source, "device-name"), "Ocuvia Halo");
    // Starts at TRUE, so the expectation below passes only if the property really reads FALSE.
    gboolean sync = TRUE;
    g_object_get(video.sink, "sync", &sync, nullptr);
    EXPECT_FALSE(sync);
    // Only Start takes the bus and moves the state on, and only StartRecord adds a recording bin.
    EXPECT_EQ(currentState(video.pipeline), GST_STATE_NULL);
    EXPECT_EQ(video.bus, nullptr);
    EXPECT_EQ(video.recordBin, nullptr);
}

// Which camera name is looked for first, and which one plays in the end.
struct CameraNameCase {
    const char *what;
    int model;
    uint16_t firmware;
    const char *registeredAs;  // "" the name the tracker gives its camera
    // When false, no tracker is opened, so Init knows neither model nor firmware. The cases below
    // show it then uses the generic name for both attempts.
    bool openTracker;
    // The device name Init sets before anything plays.
    const char *firstChoice;
    const char *playing;  // null: neither name finds the camera
};

class CameraNameRule : public VideoTest, public testing::WithParamInterface<CameraNameCase> {};

// Example, NewFirmwareRetriesGeneric: a third model on new firmware with the camera registered
// under the generic name. Init sets the model's name, Start fails to find the camera by it,
// retries with the generic name and returns ASYNC with the generic name in place.
TEST_P(CameraNameRule, InitLooksUpTheFirstChoiceAndStartRetriesTheSecond) {
    const CameraNameCase &c = GetParam();
    trackerWithCamera(c.model, c.firmware, c.registeredAs, c.openTracker);
    captureOutput([] { ASSERT_EQ(dvoOcuviaVideoInit(0), 0); });
    EXPECT_EQ(stringProperty(video.source, "device-name"), c.firstChoice);

    int32_t started = 0;
    const Captured printed = captureOutput([&] { started = dvoOcuviaVideoStart(); });
    // Neither name found a camera. Start returns -1, prints one line to stderr and frees
    // everything, source included.
    if (c.playing == nullptr) {
        EXPECT_EQ(started, -1);
        EXPECT_EQ(printed.err, "Unable to set the pipeline to the playing state.\n");
        EXPECT_EQ(video.pipeline, nullptr) << "a failed start leaves nothing built";
        EXPECT_EQ(video.source, nullptr);
        return;
    }
    // ASYNC means the move to PLAYING finishes later, which waitUntilPlaying waits for. The bus is
    // taken only on this successful path.
    EXPECT_EQ(started, GST_STATE_CHANGE_ASYNC);
    EXPECT_EQ(printed.err, "");
    EXPECT_EQ(stringProperty(video.source, "device-name"), c.playing);
    EXPECT_NE(video.bus, nullptr);
    EXPECT_TRUE(waitUntilPlaying());
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, CameraNameRule,
    testing::Values(
        CameraNameCase{"OldFirmwareGenericFirst", OCUVIA_MODEL_PRISM, kLastGenericFirmware, "", true, "Ocuvia Video",
                       "Ocuvia Video"},
        CameraNameCase{"OldFirmwareRetriesModel", OCUVIA_MODEL_PRISM, kLastGenericFirmware, "Ocuvia Prism", true,
                       "Ocuvia Video", "Ocuvia Prism"},
        CameraNameCase{"NewFirmwareModelFirst", OCUVIA_MODEL_PRISM, kFirstModelFirmware, "", true, "Ocuvia Prism",
                       "Ocuvia Prism"},
        CameraNameCase{"NewFirmwareRetriesGeneric", OCUVIA_MODEL_VISTA, kFirstModelFirmware, "Ocuvia Video", true,
                       "Ocuvia Vista", "Ocuvia Video"},
        CameraNameCase{"HaloNewFirmware", OCUVIA_MODEL_HALO, kFirstModelFirmware, "", true, "Ocuvia Halo",
                       "Ocuvia Halo"},
        CameraNameCase{"NoTrackerOpenUsesGenericTwice", OCUVIA_MODEL_HALO, kFirstModelFirmware, "Ocuvia Video", false,
                       "Ocuvia Video", "Ocuvia Video"},
        CameraNameCase{"NoTrackerOpenNeverTriesModel", OCUVIA_MODEL_HALO, kFirstModelFirmware, "", false,
                       "Ocuvia Video", nullptr},
        CameraNameCase{"CameraUnderAnotherName", OCUVIA_MODEL_PRISM, kFirstModelFirmware, "Ocuvia Halo", true,
                       "Ocuvia Prism", nullptr}),
    caseName<CameraNameCase>);

// With no Init there is no pipeline to set playing. Start gives the same -1 and message as a
// camera that cannot be found, and builds nothing.
TEST_F(VideoTest, StartWithoutInitFails) {
    trackerWithCamera(OCUVIA_MODEL_HALO, kFirstModelFirmware);
    int32_t started = 0;
    const Captured printed = captureOutput([&] { started = dvoOcuviaVideoStart(); });
    EXPECT_EQ(started, -1);
    EXPECT_EQ(printed.err, "Unable to set the pipeline to the playing state.\n");
    EXPECT_EQ(video.pipeline, nullptr);
}

// Free returns 0 and prints nothing with nothing built, including when called again right after.
TEST_F(VideoTest, FreeOnAnEmptyLibraryTwiceChangesNothing) {
    const Captured printed = captureOutput([] {
        EXPECT_EQ(dvoOcuviaVideoFree(), 0);
        EXPECT_EQ(dvoOcuviaVideoFree(), 0);
    });
    EXPECT_EQ(printed.out + printed.err, "");
    EXPECT_EQ(video.pipeline, nullptr);
}

// Before Start there is no bus, so BusRead returns 0 at once whatever its timeout and keeps no
// message.
TEST_F(VideoTest, BusReadHoldsNothingBeforeStartOrWithoutMessages) {
    trackerWithCamera(OCUVIA_MODEL_HALO, kFirstModelFirmware);
    EXPECT_EQ(dvoOcuviaVideoBusRead(1000), 0);
    EXPECT_EQ(video.message, nullptr);
    captureOutput([] {
        ASSERT_EQ(dvoOcuviaVideoInit(0), 0);
        ASSERT_EQ(dvoOcuviaVideoStart(), GST_STATE_CHANGE_ASYNC);
    });
    EXPECT_EQ(dvoOcuviaVideoBusRead(1000), 0);  // no wait: the bus is not read before Start
    ASSERT_TRUE(waitUntilPlaying());
    // The messages posted while the pipeline reaches PLAYING are not kept: message stays null
    // after a read with no wait.
    EXPECT_EQ(dvoOcuviaVideoBusRead(0), 0);
    EXPECT_EQ(video.message, nullptr);
    // Free prints nothing when no message was kept.
    const Captured printed = captureOutput([] { dvoOcuviaVideoFree(); });
    EXPECT_EQ(printed.out + printed.err, "");
}

// What Free prints for the message the last BusRead kept.
struct BusMessageCase {
    const char *what;
    // Posts one message on the running pipeline, given its sink.
    std::function<void(GstElement *sink)> post;
    // The exact stdout and stderr text Free must print for that message.
    const char *out, *err;
};

class FreeReportsTheKeptMessage : public VideoTest, public testing::WithParamInterface<BusMessageCase> {};

// Play, post one message, let BusRead keep it, then Free. Free must print according to the message
// type, drop the kept message and free the pipeline.
TEST_P(FreeReportsTheKeptMessage, ByItsType) {
    trackerWithCamera(OCUVIA_MODEL_HALO, kFirstModelFirmware);
    captureOutput([] {
        ASSERT_EQ(dvoOcuviaVideoInit(0), 0);
        ASSERT_EQ(dvoOcuviaVideoStart(), GST_STATE_CHANGE_ASYNC);
    });
    ASSERT_TRUE(waitUntilPlaying());
    GetParam().post(video.sink);
    EXPECT_EQ(dvoOcuviaVideoBusRead(10000), 0);
    const Captured printed = captureOutput([] { EXPECT_EQ(dvoOcuviaVideoFree(), 0); });
    EXPECT_EQ(printed.out, GetParam().out);
    EXPECT_EQ(printed.err, GetParam().err);
    EXPECT_EQ(video.message, nullptr);
    EXPECT_EQ(video.pipeline, nullptr);
}

// Posts a resource error from the sink with the given debug text, which may be null. The GError
// can be freed here because the message takes its own copy.
void postError(GstElement *sink, const char *debug) {
    GError *error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_FAILED, "window gone");
    gst_element_post_message(sink, gst_message_new_error(GST_OBJECT(sink), error, debug));
    g_error_free(error);
}

// The end-of-stream event is sent to the whole pipeline and reaches the bus as an EOS message once
// the sink handles it. An error with a null debug string makes Free print the word none.
INSTANTIATE_TEST_SUITE_P(
    Messages, FreeReportsTheKeptMessage,
    testing::Values(
        BusMessageCase{"EndOfStream",
                       [](GstElement *) { gst_element_send_event(video.pipeline, gst_event_new_eos()); },
                       "End-Of-Stream reached.\n", ""},
        BusMessageCase{"ErrorWithDebugText", [](GstElement *sink) { postError(sink, "display lost"); }, "",
                       "Debugging information: display lost\n"},
        BusMessageCase{"ErrorWithoutDebugText", [](GstElement *sink) { postError(sink, nullptr); }, "",
                       "Debugging information: none\n"}),
    caseName<BusMessageCase>);

// A second Init while the first pipeline plays must set that pipeline to NULL and release it.
// Otherwise the second Start could not open the camera again.
TEST_F(VideoTest, InitFreesTheEarlierPipelineSoTheCameraCanBeOpenedAgain) {
    trackerWithCamera(OCUVIA_MODEL_HALO, kFirstModelFirmware);
    captureOutput([] {
        ASSERT_EQ(dvoOcuviaVideoInit(0), 0);
        ASSERT_EQ(dvoOcuviaVideoStart(), GST_STATE_CHANGE_ASYNC);
    });
    ASSERT_TRUE(waitUntilPlaying());
    // The test takes its own reference so the earlier pipeline can still be inspected after Init
    // lets it go. A count of 1 afterwards means only this reference remains.
    GstElement *earlier = GST_ELEMENT(gst_object_ref(video.pipeline));
    captureOutput([] {
        ASSERT_EQ(dvoOcuviaVideoInit(0), 0);
        EXPECT_EQ(dvoOcuviaVideoStart(), GST_STATE_CHANGE_ASYNC);
    });
    EXPECT_EQ(currentState(earlier), GST_STATE_NULL);
    EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(earlier), 1) << "the library still holds the earlier pipeline";
    gst_object_unref(earlier);
    EXPECT_TRUE(waitUntilPlaying());
}

// ---------------------------------------------------------------------------
// Failures to create or link, reached by putting an element in one place that
// cannot be made or cannot link there.

using FactorySlot = const char *ocuvia::VideoFactories::*;

// A case is a slot in the shared factory table, the factory name written into it, and the code and
// stderr text expected. Member pointers let one fixture break any slot.
struct BuildFailure {
    const char *what;
    FactorySlot slot;
    const char *factory;
    int32_t code;
    const char *message;
};

class BuildFailures : public VideoTest, public testing::WithParamInterface<BuildFailure> {
protected:
    void SetUp() override {
        VideoTest::SetUp();
        trackerWithCamera(OCUVIA_MODEL_HALO, kFirstModelFirmware);
        // Sets the chosen slot of the shared table before the test body builds anything.
        videoFactories.*GetParam().slot = GetParam().factory;
    }

};

class MainLineFailures : public BuildFailures {};
class RecordingBranchFailures : public BuildFailures {};

// -1 is a creation failure: what was made stays until Free and Start still fails. Codes -2 to -5
// are link failures, which free everything. Example: audiotestsrc as the source gives audio that
// cannot link to the converter, so -2.
TEST_P(MainLineFailures, InitReportsItsCodeAndMessage) {
    const BuildFailure &f = GetParam();
    int32_t code = 0;
    const Captured printed = captureOutput([&] { code = dvoOcuviaVideoInit(0); });
    EXPECT_EQ(code, f.code);
    EXPECT_EQ(printed.err, f.message);
    if (f.code == -1) {
        // What was made stays until Free, and nothing plays.
        EXPECT_NE(video.pipeline, nullptr);
        int32_t started = 0;
        captureOutput([&] { started = dvoOcuviaVideoStart(); });
        EXPECT_EQ(started, -1);
    } else {
        EXPECT_EQ(video.pipeline, nullptr);
        EXPECT_EQ(video.source, nullptr);
        EXPECT_EQ(video.sink, nullptr);
    }
}

// Start-record builds the same line, with its own text for a creation failure.
TEST_P(MainLineFailures, StartRecordReportsTheSameCode) {
    const BuildFailure &f = GetParam();
    Captured printed;
    // Goes through StartRecord with a path in a temporary directory. No case here gets far enough
    // to write the file.
    EXPECT_EQ(startRecordTo((temporaryDirectory() / "never-written.avi").string(), printed), f.code);
    // A creation failure prints StartRecord's own text. A link failure prints the same text Init
    // does.
    EXPECT_EQ(printed.err, f.code == -1 ? "Not all main-line elements could be created.\n" : f.message);
    if (f.code != -1) {
        EXPECT_EQ(video.pipeline, nullptr);
    }
    EXPECT_EQ(video.bus, nullptr) << "nothing was started";
}

// fakesink has no source pad, so it cannot link on to the tee. videotestsrc has no sink pad, so
// nothing can link into it in the queue or sink slot. Those cases give -3, -4 and -5.
INSTANTIATE_TEST_SUITE_P(
    Elements, MainLineFailures,
    testing::Values(
        BuildFailure{"NoSource", &ocuvia::VideoFactories::source, "no-such-factory", -1,
                     "Not all elements could be created.\n"},
        BuildFailure{"NoSink", &ocuvia::VideoFactories::sink, "no-such-factory", -1,
                     "Not all elements could be created.\n"},
        BuildFailure{"SourceCannotLinkConvert", &ocuvia::VideoFactories::source, "audiotestsrc", -2,
                     "Elements could not be linked source-convert.\n"},
        BuildFailure{"ConvertCannotLinkTee", &ocuvia::VideoFactories::convert, "fakesink", -3,
                     "Elements could not be linked convert-tee.\n"},
        BuildFailure{"TeeCannotLinkQueue", &ocuvia::VideoFactories::previewQueue, "videotestsrc", -4,
                     "Elements could not be linked convert-tee.\n"},
        BuildFailure{"QueueCannotLinkSink", &ocuvia::VideoFactories::sink, "videotestsrc", -5,
                     "Elements could not be linked tee-sink.\n"}),
    caseName<BuildFailure>);

// -6 is a creation failure in the recording branch: the preview line stays built and linked but in
// NULL. The link failures, -7 to -9, free everything.
TEST_P(RecordingBranchFailures, StartRecordReportsItsCodeAndMessage) {
    const BuildFailure &f = GetParam();
    Captured printed;
    EXPECT_EQ(startRecordTo((temporaryDirectory() / "never-written.avi").string(), printed), f.code);
    EXPECT_EQ(printed.err, f.message);
    if (f.code == -6) {
        // The preview line is built but not started.
        ASSERT_NE(video.pipeline, nullptr);
        EXPECT_TRUE(video.linked);
        EXPECT_EQ(currentState(video.pipeline), GST_STATE_NULL);
    } else {
        EXPECT_EQ(video.pipeline, nullptr);
    }
    EXPECT_EQ(video.bus, nullptr) << "nothing was started";
}

// Each videotestsrc case puts an element with no sink pad where data must arrive, so the link into
// that slot fails with its own code.
INSTANTIATE_TEST_SUITE_P(
    Elements, RecordingBranchFailures,
    testing::Values(
        BuildFailure{"NoEncoder", &ocuvia::VideoFactories::encoder, "no-such-factory", -6,
                     "Not all recording elements could be created.\n"},
        BuildFailure{"NoFileSink", &ocuvia::VideoFactories::fileSink, "no-such-factory", -6,
                     "Not all recording elements could be created.\n"},
        BuildFailure{"RecordQueueCannotLinkEncoder", &ocuvia::VideoFactories::encoder, "videotestsrc", -7,
                     "Elements could not be linked  record queue-enc.\n"},
        BuildFailure{"EncoderCannotLinkMuxer", &ocuvia::VideoFactories::muxer, "videotestsrc", -8,
                     "Elements could not be linked record enc-mux.\n"},
        BuildFailure{"MuxerCannotLinkFile", &ocuvia::VideoFactories::fileSink, "videotestsrc", -9,
                     "Elements could not be linked record mux-sink.\n"}),
    caseName<BuildFailure>);

// StartRecord refuses a bad path argument with OCUVIA_ERR_BAD_ARGUMENT and leaves the playing
// preview and its pointer as they were.
TEST_F(VideoTest, StartRecordRefusesAPathItCannotRead) {
    trackerWithCamera(OCUVIA_MODEL_HALO, kFirstModelFirmware);
    captureOutput([] {
        ASSERT_EQ(dvoOcuviaVideoInit(0), 0);
        ASSERT_EQ(dvoOcuviaVideoStart(), GST_STATE_CHANGE_ASYNC);
    });
    GstElement *preview = video.pipeline;
    // Eight bytes of 'a' with no terminating zero inside the length passed.
    char unterminated[8];
    std::memset(unterminated, 'a', sizeof unterminated);
    char fine[16] = "fine.avi";
    EXPECT_EQ(dvoOcuviaVideoStartRecord(nullptr, 512), OCUVIA_ERR_BAD_ARGUMENT);
    EXPECT_EQ(dvoOcuviaVideoStartRecord(unterminated, sizeof unterminated), OCUVIA_ERR_BAD_ARGUMENT);
    // A valid string paired with a length of zero or less is refused as well.
    EXPECT_EQ(dvoOcuviaVideoStartRecord(fine, 0), OCUVIA_ERR_BAD_ARGUMENT);
    EXPECT_EQ(dvoOcuviaVideoStartRecord(fine, -5), OCUVIA_ERR_BAD_ARGUMENT);
    EXPECT_EQ(video.pipeline, preview) << "a refused recording leaves the preview alone";
    EXPECT_EQ(video.recordBin, nullptr);
}

// Start-record looks for the model's name first whatever the firmware, and
// for the generic name when no camera has the model's.
struct RecordCameraCase {
    const char *what;
    uint16_t firmware;
    const char *registeredAs;  // "" the name the tracker gives its camera
    const char *playing;       // null: neither name finds the camera
};

class StartRecordCameraName : public VideoTest, public testing::WithParamInterface<RecordCameraCase> {};

// StartRecord returns 0 even when no camera answers to either name. It prints the start failure
// and frees the pipeline, as the CameraUnderAnotherModelsName case shows.
TEST_P(StartRecordCameraName, ModelsNameFirstThenTheGenericOne) {
    const RecordCameraCase &c = GetParam();
    trackerWithCamera(OCUVIA_MODEL_PRISM, c.firmware, c.registeredAs);
    Captured printed;
    EXPECT_EQ(startRecordTo((temporaryDirectory() / "camera.avi").string(), printed), 0);
    if (c.playing == nullptr) {
        EXPECT_EQ(printed.err, "Unable to set the pipeline to the playing state.\n");
        EXPECT_EQ(video.pipeline, nullptr);
        return;
    }
    EXPECT_EQ(printed.err, "");
    EXPECT_EQ(stringProperty(video.source, "device-name"), c.playing);
    EXPECT_TRUE(waitUntilPlaying());
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, StartRecordCameraName,
    testing::Values(
        RecordCameraCase{"OldFirmwareGenericCamera", kLastGenericFirmware, "", "Ocuvia Video"},
        RecordCameraCase{"OldFirmwareModelCamera", kLastGenericFirmware, "Ocuvia Prism", "Ocuvia Prism"},
        RecordCameraCase{"NewFirmwareModelCamera", kFirstModelFirmware, "", "Ocuvia Prism"},
        RecordCameraCase{"NewFirmwareGenericCamera", kFirstModelFirmware, "Ocuvia Video", "Ocuvia Video"},
        RecordCameraCase{"CameraUnderAnotherModelsName", kFirstModelFirmware, "Ocuvia Halo", nullptr}),
    caseName<RecordCameraCase>);

// With no tracker opened, StartRecord builds the preview line and the recording branch on its own.
// The source gets the generic name, the window stays 0, the recording bin hangs off the tee's
// src_2 pad, and the file sink writes to the given path.
TEST_F(VideoTest, StartRecordWithoutTrackerOrInitBuildsBothBranchesWithoutWindow) {
    trackerWithCamera(OCUVIA_MODEL_PRISM, kLastGenericFirmware, "", false);
    const std::string path = (temporaryDirectory() / "no-tracker.avi").string();
    Captured printed;
    EXPECT_EQ(startRecordTo(path, printed), 0);
    ASSERT_NE(video.pipeline, nullptr);
    EXPECT_EQ(stringProperty(video.source, "device-name"), "Ocuvia Video");
    EXPECT_EQ(video.window, 0u);
    EXPECT_NE(video.recordBin, nullptr);
    EXPECT_EQ(peerOf(video.tee, "src_2"), GST_OBJECT_NAME(video.recordBin));
    EXPECT_EQ(stringProperty(video.recordFileSink, "location"), path);
    EXPECT_TRUE(waitUntilPlaying());
}

}  // namespace
