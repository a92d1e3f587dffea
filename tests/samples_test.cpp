// Tracking reports through dvoOcuviaGetResult: decoding, the Vista model's
// two frames per report, the queue, and odd reads.
#include <cmath>
#include <cstring>

#include "tracker_fixture.h"

using namespace ocuvia_sim;

namespace {

using SampleTest = TrackerTest;

// Sends one report and decodes it. Filling the sample with 0xCD first means any field the decoder
// leaves unwritten shows as a nonzero byte instead of passing as zero by chance. A return of 0
// means no samples remain after this one, so exactly one sample was queued.
T_RESULTS_STRUCT decodeOne(VirtualTracker &tracker, const Report &report) {
    tracker.send(report);
    T_RESULTS_STRUCT sample;
    std::memset(&sample, 0xCD, sizeof sample);
    EXPECT_EQ(dvoOcuviaGetResult(&sample), 0);
    return sample;
}

// Checks the bytes one by one, so a float run passes only as +0.0 bit patterns; -0.0, with its
// sign bit set, fails.
bool allZero(const void *begin, size_t length) {
    const auto *bytes = static_cast<const uint8_t *>(begin);
    for (size_t i = 0; i < length; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// Only the scale is chosen here; every other field keeps the block's default.
RawEyeBlock rawEye(uint16_t scale) {
    RawEyeBlock b;
    b.scale = scale;
    return b;
}

// Scale 16 divides every word: 320/16 = 20, -160/16 = -10, 480/16 = 30 and 400/16 = 25.
TEST_F(SampleTest, RawPupilPositionIsTheWordOverTheScale) {
    VirtualTracker &tracker = openTracker();
    RawEyeBlock left = rawEye(16);
    left.pupilX = 320;
    left.pupilY = -160;
    left.pupilWidth = 480;
    left.pupilHeight = 400;
    const T_RESULTS_STRUCT s = decodeOne(tracker, rawReport(9, left, {}));
    EXPECT_EQ(s.reportId, 200);
    EXPECT_EQ(s.frameCount, 9u);
    EXPECT_FLOAT_EQ(s.leftPupilX, 20.0f);
    EXPECT_FLOAT_EQ(s.leftPupilY, -10.0f);
    EXPECT_FLOAT_EQ(s.leftPupilWidth, 30.0f) << "width comes from the second size word";
    EXPECT_FLOAT_EQ(s.leftPupilHeight, 25.0f) << "height comes from the first size word";
}

// Two raw glints for one eye, a scale, and the glint position expected after decoding.
struct GlintCase {
    const char *name;
    int16_t g1x, g1y, g2x, g2y;
    uint16_t scale;
    float glintX, glintY;
};

class GlintTest : public TrackerTest, public testing::WithParamInterface<GlintCase> {};

TEST_P(GlintTest, SecondGlintIsAveragedPerAxis) {
    const GlintCase &c = GetParam();
    VirtualTracker &tracker = openTracker();
    RawEyeBlock eye = rawEye(c.scale);
    eye.glint1X = c.g1x;
    eye.glint1Y = c.g1y;
    eye.glint2X = c.g2x;
    eye.glint2Y = c.g2y;
    eye.pupilX = 500;
    eye.pupilY = 300;
    const T_RESULTS_STRUCT s = decodeOne(tracker, rawReport(1, eye, eye));
    // The same block is sent as both left and right eye, so one set of expectations holds for each
    // eye.
    for (const auto &[gx, gy, px, py, gazeX, gazeY] :
         {std::tuple{s.leftGlintX, s.leftGlintY, s.leftPupilX, s.leftPupilY, s.leftGazeX, s.leftGazeY},
          std::tuple{s.rightGlintX, s.rightGlintY, s.rightPupilX, s.rightPupilY, s.rightGazeX, s.rightGazeY}}) {
        EXPECT_FLOAT_EQ(gx, c.glintX);
        EXPECT_FLOAT_EQ(gy, c.glintY);
        // Exact equality, not FLOAT_EQ: the decoded gaze must equal the float subtraction done
        // here, bit for bit.
        EXPECT_EQ(gazeX, px - gx) << "gaze is pupil minus glint in single precision";
        EXPECT_EQ(gazeY, py - gy);
    }
}

// BothGlints: ((100+120)/2)/10 = 11 and ((50+70)/2)/10 = 6. A zero second-glint coordinate leaves
// that axis to the first glint alone (100/10 = 10). NegativeSum: -30000 + -30000 does not fit in
// int16, so -7500 shows the sum is taken wider; the y values 7 and -7 average to 0. LargestScale:
// 32767/65535 = 0.49999237.
INSTANTIATE_TEST_SUITE_P(
    Glints, GlintTest,
    testing::Values(GlintCase{"BothGlints", 100, 50, 120, 70, 10, 11.0f, 6.0f},
                    GlintCase{"FirstGlintOnly", 100, 50, 0, 0, 10, 10.0f, 5.0f},
                    GlintCase{"SecondGlintYOnly", 100, 50, 0, 70, 10, 10.0f, 6.0f},
                    GlintCase{"SecondGlintXOnly", 100, 50, 120, 0, 10, 11.0f, 5.0f},
                    GlintCase{"NegativeSum", -30000, 7, -30000, -7, 4, -7500.0f, 0.0f},
                    GlintCase{"LargestScale", 32767, -32768, 32767, -32768, 65535, 0.49999237f, -0.50000763f}),
    [](const auto &test) { return std::string(test.param.name); });

// 0xFFFF and 0x8000 come back unchanged, which shows the aux words are not sign-extended. The
// seven floats from screenX onward are assumed to lie next to each other in the struct.
TEST_F(SampleTest, RawAuxWordsAreCopiedAndCalibratedFieldsStayZero) {
    VirtualTracker &tracker = openTracker();
    RawEyeBlock left = rawEye(1), right = rawEye(1);
    left.aux1 = 0xFFFF;
    left.aux2 = 2;
    right.aux1 = 3;
    right.aux2 = 0x8000;
    const T_RESULTS_STRUCT s = decodeOne(tracker, rawReport(1, left, right));
    EXPECT_EQ(s.leftAux1, 0xFFFF);
    EXPECT_EQ(s.leftAux2, 2);
    EXPECT_EQ(s.rightAux1, 3);
    EXPECT_EQ(s.rightAux2, 0x8000);
    EXPECT_TRUE(allZero(&s.leftScreenX, 7 * sizeof(float)));
    EXPECT_TRUE(allZero(&s.rightScreenX, 7 * sizeof(float)));
}

// With scale 0 the eight floats from glintX onward must be zero, not infinity or NaN. The status
// flags and aux words are still decoded.
TEST_F(SampleTest, ZeroScaleGivesZerosNotInfinities) {
    VirtualTracker &tracker = openTracker();
    RawEyeBlock eye = rawEye(0);
    eye.status = 0x0007;
    eye.aux1 = 11;
    eye.pupilX = 100;
    eye.pupilWidth = 3;
    eye.glint1X = 7;
    eye.glint2X = 9;
    eye.glint1Y = -4;
    const T_RESULTS_STRUCT s = decodeOne(tracker, rawReport(1, eye, eye));
    EXPECT_TRUE(allZero(&s.leftGlintX, 8 * sizeof(float)));
    EXPECT_TRUE(allZero(&s.rightGlintX, 8 * sizeof(float)));
    EXPECT_EQ(s.leftAux1, 11);
    EXPECT_EQ(s.leftTracked, 1);
    EXPECT_EQ(s.leftPupilFound, 1);
}

// Calibrated words are divided by 32: 32767/32 = 1023.96875, -32768/32 = -1024, 3200/32 = 100 and
// 1/32 = 0.03125. Fields that only raw reports carry stay zero.
TEST_F(SampleTest, CalibratedWordsAreThirtySeconds) {
    VirtualTracker &tracker = openTracker();
    CalibratedEyeBlock left;
    left.pupilHeight = 32;
    left.pupilWidth = 64;
    left.screenX = -64;
    left.screenY = 1;
    left.aux3 = -1;
    left.azimuth = 32767;
    left.elevation = -32768;
    left.longitude = 16;
    left.latitude = -16;
    left.aux1 = 5;
    left.aux2 = 6;
    CalibratedEyeBlock right;
    right.screenX = 3200;
    const T_RESULTS_STRUCT s = decodeOne(tracker, calibratedReport(3, left, right));
    EXPECT_EQ(s.reportId, 201);
    EXPECT_EQ(s.leftPupilHeight, 1.0f);
    EXPECT_EQ(s.leftPupilWidth, 2.0f);
    EXPECT_EQ(s.leftScreenX, -2.0f);
    EXPECT_EQ(s.leftScreenY, 0.03125f);
    EXPECT_EQ(s.leftAux3, -0.03125f);
    EXPECT_EQ(s.leftAzimuth, 1023.96875f);
    EXPECT_EQ(s.leftElevation, -1024.0f);
    EXPECT_EQ(s.leftLongitude, 0.5f);
    EXPECT_EQ(s.leftLatitude, -0.5f);
    EXPECT_EQ(s.leftAux1, 5);
    EXPECT_EQ(s.leftAux2, 6);
    EXPECT_EQ(s.rightScreenX, 100.0f);
    EXPECT_TRUE(allZero(&s.leftGlintX, 4 * sizeof(float))) << "glints and pupil position";
    EXPECT_TRUE(allZero(&s.leftGazeX, 2 * sizeof(float)));
    EXPECT_TRUE(allZero(&s.rightGlintX, 4 * sizeof(float)));
}

TEST_F(SampleTest, StatusWordGivesTrackedAndPupilFound) {
    VirtualTracker &tracker = openTracker();
    struct Case {
        uint16_t status;
        uint8_t tracked, pupilFound;
    };
    // Each status is tried twice: in a raw report on the right eye and in a calibrated report on
    // the left. This covers both decoders and both eye slots with the same table.
    for (const Case &c : {Case{0x0006, 1, 0}, Case{0x0003, 0, 1}, Case{0x000C, 0, 0}, Case{0x000B, 1, 1},
                          Case{0x000F, 1, 1}, Case{0x0000, 0, 0}, Case{0xFFF2, 0, 0}, Case{0xFF0E, 1, 0}}) {
        for (bool calibrated : {false, true}) {
            RawEyeBlock raw = rawEye(1);
            raw.status = c.status;
            CalibratedEyeBlock cal;
            cal.status = c.status;
            const Report report = calibrated ? calibratedReport(1, cal, {}) : rawReport(1, {}, raw);
            const T_RESULTS_STRUCT s = decodeOne(tracker, report);
            const uint8_t tracked = calibrated ? s.leftTracked : s.rightTracked;
            const uint8_t found = calibrated ? s.leftPupilFound : s.rightPupilFound;
            EXPECT_EQ(tracked, c.tracked) << std::hex << "status " << c.status;
            EXPECT_EQ(found, c.pupilFound) << std::hex << "status " << c.status;
        }
    }
}

TEST_F(SampleTest, AnyNonZeroTriggerWordSetsTrigger) {
    VirtualTracker &tracker = openTracker();
    // 0x0100 has only its high byte set, so the trigger must test the whole word, in both report
    // kinds.
    for (const auto &[word, trigger] : {std::pair<uint16_t, uint8_t>{0, 0}, {0x0100, 1}, {1, 1}, {0xFFFF, 1}}) {
        EXPECT_EQ(decodeOne(tracker, rawReport(1, {}, {}, word)).trigger, trigger) << word;
        EXPECT_EQ(decodeOne(tracker, calibratedReport(1, {}, {}, word)).trigger, trigger) << word;
    }
}

TEST_F(SampleTest, ReservedBytesAreZeroAndFrameCounterIsSixtyFourBits) {
    VirtualTracker &tracker = openTracker();
    RawEyeBlock eye = rawEye(1);
    eye.status = 0xFFFF;
    // Every byte of the frame number differs, so truncation or swapped bytes would change the
    // value. Status and trigger set to all ones check that no bits spill into the reserved bytes.
    const T_RESULTS_STRUCT s = decodeOne(tracker, rawReport(0xFEDCBA9876543210ull, eye, eye, 0xFFFF));
    EXPECT_EQ(s.frameCount, 0xFEDCBA9876543210ull);
    const auto *bytes = reinterpret_cast<const uint8_t *>(&s);
    // These byte offsets are taken as the struct's reserved and padding bytes.
    for (size_t offset : {10, 11, 78, 79, 146, 147, 149, 150, 151}) EXPECT_EQ(bytes[offset], 0) << offset;
}

TEST_F(SampleTest, OnlyTrackingReportsAreQueued) {
    VirtualTracker &tracker = openTracker();
    // None of these ids is 200 or 201, the two ids seen on decoded samples. Each one must be read
    // and thrown away, leaving no sample.
    for (int id : {0, 104, 199, 202, 301, 400, 402, 0xFFFF}) tracker.send(reportWithId(static_cast<uint16_t>(id), 1));
    T_RESULTS_STRUCT sample;
    EXPECT_EQ(dvoOcuviaGetResult(&sample), OCUVIA_ERR_NO_DATA);
    EXPECT_EQ(tracker.buffered(), 0u) << "every report is read and dropped";
}

// Model 3 turns one report into two samples, both in the left-eye fields. Report frame 5 gives
// frames 10 and 11, and each half uses its own scale: 10/2 = 5 and 10/4 = 2.5.
TEST_F(SampleTest, VistaReportBecomesTwoSamplesOfOneEye) {
    TrackerOptions options;
    options.model = 3;
    VirtualTracker &tracker = openTracker(options);
    RawEyeBlock first = rawEye(2), second = rawEye(4);
    first.status = 0x0007;
    first.pupilX = 10;
    first.aux1 = 1;
    second.status = 0x0001;
    second.pupilX = 10;
    second.aux2 = 2;
    tracker.send(rawReport(5, first, second, 0x10));
    std::vector<T_RESULTS_STRUCT> samples = drain();
    ASSERT_EQ(samples.size(), 2u);
    const T_RESULTS_STRUCT &a = samples[0], &b = samples[1];
    EXPECT_EQ(a.frameCount, 10u);
    EXPECT_EQ(b.frameCount, 11u);
    EXPECT_EQ(a.reportId, 200);
    EXPECT_EQ(b.reportId, 200);
    EXPECT_EQ(a.trigger, 1);
    EXPECT_EQ(b.trigger, 1);
    EXPECT_EQ(a.leftPupilX, 5.0f);
    EXPECT_EQ(a.leftAux1, 1);
    EXPECT_EQ(a.leftTracked, 1);
    EXPECT_EQ(b.leftPupilX, 2.5f);
    EXPECT_EQ(b.leftAux2, 2);
    EXPECT_EQ(b.leftTracked, 0);
    EXPECT_EQ(b.leftPupilFound, 1);
    for (const T_RESULTS_STRUCT &s : samples)
        EXPECT_TRUE(allZero(reinterpret_cast<const uint8_t *>(&s) + 80, 68)) << "right-eye fields";
}

// Doubling wraps modulo 2^64: 2 × 0x8000000000000001 = 2^64 + 2, which gives frames 2 and 3.
TEST_F(SampleTest, VistaFrameNumbersWrapAroundSixtyFourBits) {
    TrackerOptions options;
    options.model = 3;
    VirtualTracker &tracker = openTracker(options);
    tracker.send(calibratedReport(0x8000000000000001ull, {}, {}));
    const std::vector<T_RESULTS_STRUCT> samples = drain();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].frameCount, 2u);
    EXPECT_EQ(samples[1].frameCount, 3u);
}

TEST_F(SampleTest, QueueKeepsTheNewestThousand) {
    VirtualTracker &tracker = openTracker();
    // Raising the tracker's buffer means the tracker drops nothing. Any drop then comes from the
    // library's queue alone.
    tracker.setBufferCapacity(2000);
    for (uint64_t frame = 1; frame <= 1001; ++frame) tracker.send(rawReport(frame, {}, {}));
    T_RESULTS_STRUCT sample;
    // Of 1001 reports only the newest 1000 are kept, so frame 1 is lost. The first read returns
    // frame 2 and the count still waiting, 999.
    ASSERT_EQ(dvoOcuviaGetResult(&sample), 999);
    EXPECT_EQ(sample.frameCount, 2u);
    int32_t remaining = 999;
    uint64_t expected = 3;
    while (remaining > 0) {
        ASSERT_EQ(dvoOcuviaGetResult(&sample), --remaining);
        ASSERT_EQ(sample.frameCount, expected++);
    }
    EXPECT_EQ(dvoOcuviaGetResult(&sample), OCUVIA_ERR_NO_DATA);
}

TEST_F(SampleTest, QueueWrapsAroundItsEndInOrder) {
    VirtualTracker &tracker = openTracker();
    uint64_t sent = 0, received = 0;
    // 40 rounds of 60 sends and 55 reads give 2400 reports in and 2200 out. The 200 left at the
    // end are read by drain(). The backlog never passes 200, so the queue goes past its end many
    // times without dropping anything.
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < 60; ++i) tracker.send(rawReport(++sent, {}, {}));
        for (int i = 0; i < 55; ++i) {
            T_RESULTS_STRUCT sample;
            ASSERT_GE(dvoOcuviaGetResult(&sample), 0);
            ASSERT_EQ(sample.frameCount, ++received);
        }
    }
    EXPECT_EQ(drain().size(), sent - received);
}

TEST_F(SampleTest, EmptyQueueReportsNoDataEveryTimeAndLeavesTheOutputAlone) {
    openTracker();
    T_RESULTS_STRUCT sample;
    std::memset(&sample, 0x5A, sizeof sample);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(dvoOcuviaGetResult(&sample), OCUVIA_ERR_NO_DATA);
    // On no data the output keeps its fill byte, so the sample is never written.
    EXPECT_EQ(reinterpret_cast<uint8_t *>(&sample)[0], 0x5A);
}

TEST_F(SampleTest, ShortReadsAreSkippedAndAFailingReadEndsTheIntake) {
    VirtualTracker &tracker = openTracker();
    const Report full = rawReport(7, {}, {});
    // A 20-byte read is skipped, the full 64-byte read is queued, and the -1 read stops intake.
    // Report 8, sent after these, stays in the tracker until the next call reads it.
    tracker.scriptRead(20, Bytes(full.begin(), full.begin() + 20));
    tracker.scriptRead(64, Bytes(full.begin(), full.end()));
    tracker.scriptRead(-1);
    tracker.send(rawReport(8, {}, {}));
    T_RESULTS_STRUCT sample;
    ASSERT_EQ(dvoOcuviaGetResult(&sample), 0) << "only the whole report is queued";
    EXPECT_EQ(sample.frameCount, 7u);
    EXPECT_EQ(tracker.buffered(), 1u) << "the failed read ended the intake";
    ASSERT_EQ(dvoOcuviaGetResult(&sample), 0);
    EXPECT_EQ(sample.frameCount, 8u);
}

TEST_F(SampleTest, UnpluggedTrackerJustStopsDelivering) {
    VirtualTracker &tracker = openTracker();
    tracker.send(rawReport(1, {}, {}));
    tracker.unplug();
    T_RESULTS_STRUCT sample;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(dvoOcuviaGetResult(&sample), OCUVIA_ERR_NO_DATA);
    // The test requires SetParam to return OK on an unplugged tracker, while SetResultsType
    // returns -1.
    EXPECT_EQ(dvoOcuviaSetParam(OCUVIA_PARAM_IPD, 2), OCUVIA_OK);
    EXPECT_EQ(dvoOcuviaSetResultsType(OCUVIA_RESULTS_RAW), -1);
}

TEST_F(SampleTest, LiveStreamFromTheSyntheticSubjectDecodesToPlausibleSamples) {
    VirtualTracker &tracker = openTracker();
    // A large buffer keeps every streamed report until drain(), so the count depends only on the
    // stream's timing.
    tracker.setBufferCapacity(100000);
    tracker.startStream(1000);
    dvoOcuviaSetParam(OCUVIA_PARAM_IPD, 1);  // 50 ms of reports
    tracker.stopStream();
    const std::vector<T_RESULTS_STRUCT> samples = drain();
    // 40 is the minimum accepted for the stretch of stream produced during the SetParam call.
    ASSERT_GE(samples.size(), 40u);
    for (const T_RESULTS_STRUCT &s : samples) {
        EXPECT_EQ(s.reportId, 200);
        // Pupil bounds and gaze are checked only when the pupil was found; frames without a pupil
        // are allowed to carry other values.
        if (!s.leftPupilFound) continue;
        EXPECT_GT(s.leftPupilX, 100.0f);
        EXPECT_LT(s.leftPupilX, 300.0f);
        EXPECT_GT(s.leftPupilWidth, 10.0f);
        EXPECT_TRUE(std::isfinite(s.leftGazeX));
    }
}

}  // namespace
