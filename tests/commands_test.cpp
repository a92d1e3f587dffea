// Commands and queries: the exact messages written, the replies awaited,
// the pauses after commands, and the faults a tracker can show.
#include <chrono>
#include <functional>

#include "tracker_fixture.h"

using namespace ocuvia_sim;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

using CommandTest = TrackerTest;

// Each case pairs the API call to make with the message the tracker must receive from it; name
// becomes the test's suffix.
struct WireCase {
    const char *name;
    std::function<void()> call;
    Bytes expected;
};

class MessageBytesTest : public TrackerTest, public testing::WithParamInterface<WireCase> {};

// Exactly one write is expected for every case, queries included, so awaiting a reply must add no
// writes of its own.
TEST_P(MessageBytesTest, WritesOneFramedMessage) {
    VirtualTracker &tracker = openTracker();
    tracker.setParam(0, 3);
    GetParam().call();
    ASSERT_EQ(tracker.written().size(), 1u);
    const Bytes &frame = tracker.written()[0].bytes;
    // The frame is 65 bytes: a leading report number byte, which must be 0, and then the message
    // that tracker.message(0) returns.
    ASSERT_EQ(frame.size(), 65u);
    EXPECT_EQ(frame[0], 0) << "report number";
    EXPECT_EQ(tracker.message(0), GetParam().expected);
}

// The case table's lambdas capture nothing, so the queries need globals to point their outputs at;
// what they receive is never checked.
int32_t scratchValue;
bool scratchLeft, scratchRight;

// Multi-byte values go out low byte first in bytes 4 to 7: 0x12345678 becomes 0x78, 0x56, 0x34,
// 0x12, and -2 becomes 0xFE, 0xFF, 0xFF, 0xFF. Byte 2 differs per parameter (1 for IPD, 7 for SRG,
// 2 for SCROLL here), and the id 0x10009 keeps only its low 16 bits, 0x0009, so byte 2 is 9.
// Tracking puts left in bit 0 and right in bit 1 of byte 4. The last lambda names each instance
// after WireCase::name, so names must stay unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Commands, MessageBytesTest,
    testing::Values(
        WireCase{"ResultsRaw", [] { dvoOcuviaSetResultsType(OCUVIA_RESULTS_RAW); }, messageBytes(104)},
        WireCase{"ResultsCalibrated", [] { dvoOcuviaSetResultsType(OCUVIA_RESULTS_CALIBRATED); },
                 messageBytes(105)},
        WireCase{"SetIpd", [] { dvoOcuviaSetParam(OCUVIA_PARAM_IPD, 0x12345678); },
                 messageBytes(303, {{2, 1}, {4, 0x78}, {5, 0x56}, {6, 0x34}, {7, 0x12}})},
        WireCase{"SetSrgNegative", [] { dvoOcuviaSetParam(OCUVIA_PARAM_SRG, -2); },
                 messageBytes(303, {{2, 7}, {4, 0xFE}, {5, 0xFF}, {6, 0xFF}, {7, 0xFF}})},
        WireCase{"SetUnlistedIdSendsLow16Bits",
                 [] { dvoOcuviaSetParam(static_cast<OCUVIA_PARAMETER>(0x10009), 5); },
                 messageBytes(303, {{2, 9}, {4, 5}})},
        WireCase{"TrackNeither", [] { dvoOcuviaSetTracking(false, false); }, messageBytes(303)},
        WireCase{"TrackLeft", [] { dvoOcuviaSetTracking(true, false); }, messageBytes(303, {{4, 1}})},
        WireCase{"TrackRight", [] { dvoOcuviaSetTracking(false, true); }, messageBytes(303, {{4, 2}})},
        WireCase{"TrackBoth", [] { dvoOcuviaSetTracking(true, true); }, messageBytes(303, {{4, 3}})},
        WireCase{"GetScroll", [] { dvoOcuviaGetParam(OCUVIA_PARAM_SCROLL, &scratchValue); },
                 messageBytes(402, {{2, 2}})},
        WireCase{"GetTracking", [] { dvoOcuviaGetTracking(&scratchLeft, &scratchRight); }, messageBytes(402)}),
    [](const auto &test) { return std::string(test.param.name); });

// A successful switch returns 65, the size of the framed write, rather than OCUVIA_OK.
TEST_F(CommandTest, SetResultsTypeSwitchesTheTrackerAndReportsTheWrite) {
    VirtualTracker &tracker = openTracker();
    EXPECT_EQ(dvoOcuviaSetResultsType(OCUVIA_RESULTS_CALIBRATED), 65);
    EXPECT_EQ(tracker.resultsType(), 1);
    EXPECT_EQ(dvoOcuviaSetResultsType(OCUVIA_RESULTS_RAW), 65);
    EXPECT_EQ(tracker.resultsType(), 0);
}

// With two reports queued, the first GetResult returns 1, the count still queued. Type values 2,
// -1 and 105 are each refused with -200 before anything is written, so report 2 is still there
// afterwards.
TEST_F(CommandTest, UnknownResultsTypeWritesNothingAndKeepsTheQueue) {
    VirtualTracker &tracker = openTracker();
    tracker.send(rawReport(1, {}, {}));
    tracker.send(rawReport(2, {}, {}));
    T_RESULTS_STRUCT sample;
    ASSERT_EQ(dvoOcuviaGetResult(&sample), 1);
    for (int type : {2, -1, 105}) EXPECT_EQ(dvoOcuviaSetResultsType(static_cast<OCUVIA_RESULTS_TYPE>(type)), -200);
    EXPECT_TRUE(tracker.written().empty());
    ASSERT_EQ(dvoOcuviaGetResult(&sample), 0);
    EXPECT_EQ(sample.frameCount, 2u);
}

// The first GetResult returns 0 because the queue is then empty. Reports 2 and 3 are gone after
// the switch although its write returned -1, so the queue is emptied whether or not the write
// succeeds.
TEST_F(CommandTest, SetResultsTypeEmptiesTheQueueEvenWhenTheWriteFails) {
    VirtualTracker &tracker = openTracker();
    tracker.send(rawReport(1, {}, {}));
    T_RESULTS_STRUCT sample;
    ASSERT_EQ(dvoOcuviaGetResult(&sample), 0);
    tracker.send(rawReport(2, {}, {}));
    tracker.send(rawReport(3, {}, {}));
    tracker.faults.failWrites = true;
    EXPECT_EQ(dvoOcuviaSetResultsType(OCUVIA_RESULTS_CALIBRATED), -1);
    EXPECT_EQ(dvoOcuviaGetResult(&sample), OCUVIA_ERR_NO_DATA);
}

// A failed write still returns OCUVIA_OK from both setters; the tracker's IPD staying 0 shows that
// nothing reached it.
TEST_F(CommandTest, FailedParameterWritesAreNotReported) {
    VirtualTracker &tracker = openTracker();
    tracker.faults.failWrites = true;
    EXPECT_EQ(dvoOcuviaSetParam(OCUVIA_PARAM_IPD, 9), OCUVIA_OK);
    EXPECT_EQ(dvoOcuviaSetTracking(true, false), OCUVIA_OK);
    EXPECT_EQ(tracker.param(OCUVIA_PARAM_IPD), 0);
}

// Setting sends four bytes, but getting returns only byte 4 as an unsigned value: 0x1234 reads
// back as 0x34, and -1 reads back as 255.
TEST_F(CommandTest, GetParamReadsOnlyByteFourOfTheReply) {
    openTracker();
    struct Case {
        int32_t set;
        int32_t read;
    };
    for (const Case &c : {Case{0, 0}, Case{7, 7}, Case{255, 255}, Case{0x1234, 0x34}, Case{-1, 255}}) {
        EXPECT_EQ(dvoOcuviaSetParam(OCUVIA_PARAM_SCROLL, c.set), OCUVIA_OK);
        int32_t value = -99;
        EXPECT_EQ(dvoOcuviaGetParam(OCUVIA_PARAM_SCROLL, &value), OCUVIA_OK);
        EXPECT_EQ(value, c.read) << "set " << c.set;
    }
}

// Only bits 0 and 1 of the word count: 0x100 gives neither side, and 0xFFFFFFFE, with bit 0 clear
// and bit 1 set, gives right only.
TEST_F(CommandTest, GetTrackingReadsBitsZeroAndOneOfTheReplyWord) {
    VirtualTracker &tracker = openTracker();
    struct Case {
        int32_t word;
        bool left, right;
    };
    for (const Case &c : {Case{0, false, false}, Case{1, true, false}, Case{2, false, true}, Case{3, true, true},
                          Case{0x100, false, false}, Case{static_cast<int32_t>(0xFFFFFFFE), false, true}}) {
        tracker.setParam(0, c.word);
        // The outputs start opposite to the expected values, so a call that left them untouched
        // would fail the checks.
        bool left = !c.left, right = !c.right;
        EXPECT_EQ(dvoOcuviaGetTracking(&left, &right), OCUVIA_OK);
        EXPECT_EQ(left, c.left) << "word " << c.word;
        EXPECT_EQ(right, c.right) << "word " << c.word;
    }
}

TEST_F(CommandTest, SetTrackingRoundTrips) {
    openTracker();
    ASSERT_EQ(dvoOcuviaSetTracking(false, true), OCUVIA_OK);
    bool left = true, right = false;
    ASSERT_EQ(dvoOcuviaGetTracking(&left, &right), OCUVIA_OK);
    EXPECT_FALSE(left);
    EXPECT_TRUE(right);
}

// Waits that end without a reply leave the outputs alone and give -1.
struct NoReplyCase {
    const char *name;
    // Applied after the tracker's parameters are set, so the tracker holds answers that the fault
    // keeps from arriving.
    std::function<void(VirtualTracker &)> fault;
    size_t maxReads;  // reads the wait may make before giving up
};

class NoReplyTest : public TrackerTest, public testing::WithParamInterface<NoReplyCase> {};

TEST_P(NoReplyTest, QueriesFailAndLeaveOutputsUntouched) {
    VirtualTracker &tracker = openTracker();
    tracker.setParam(OCUVIA_PARAM_IPD, 5);
    tracker.setParam(OCUVIA_PARAM_TRACKING, 3);
    GetParam().fault(tracker);
    // Logging starts only here, so reads() holds just the reads made by the queries below.
    tracker.logReads(true);

    int32_t value = -7;
    EXPECT_EQ(dvoOcuviaGetParam(OCUVIA_PARAM_IPD, &value), OCUVIA_ERR_NO_DATA);
    EXPECT_EQ(value, -7);
    EXPECT_LE(tracker.reads().size(), GetParam().maxReads);

    bool left = false, right = false;
    EXPECT_EQ(dvoOcuviaGetTracking(&left, &right), OCUVIA_ERR_NO_DATA);
    EXPECT_FALSE(left || right);
}

// The wait's limit lies between two cases: a reply after 100 empty reads is given up on here,
// while one after 99 is still taken in the next test. Failing reads and an unplugged device end
// the wait at the first read.
INSTANTIATE_TEST_SUITE_P(
    Faults, NoReplyTest,
    testing::Values(NoReplyCase{"Silent", [](VirtualTracker &device) { device.faults.silent = true; }, 100},
                    NoReplyCase{"WrongKey", [](VirtualTracker &device) { device.faults.wrongKey = true; }, 101},
                    NoReplyCase{"ReplyAfterHundredEmptyReads",
                                [](VirtualTracker &device) { device.faults.replyAfterEmptyReads = 100; }, 100},
                    NoReplyCase{"FailingReads", [](VirtualTracker &device) { device.faults.failingReads = -1; }, 1},
                    NoReplyCase{"Unplugged", [](VirtualTracker &device) { device.unplug(); }, 1}),
    [](const auto &test) { return std::string(test.param.name); });

TEST_F(CommandTest, ReplyAfterNinetyNineEmptyReadsStillCounts) {
    VirtualTracker &tracker = openTracker();
    tracker.setParam(OCUVIA_PARAM_SRG, 42);
    tracker.faults.replyAfterEmptyReads = 99;
    int32_t value = 0;
    EXPECT_EQ(dvoOcuviaGetParam(OCUVIA_PARAM_SRG, &value), OCUVIA_OK);
    EXPECT_EQ(value, 42);
}

// Each of the 99 rounds scripts a zero-length read, a 10-byte read and a 64-byte reply for another
// key. That is 297 reads in all, yet only the 99 empty ones count toward the limit, so the reply
// still lands inside the wait.
TEST_F(CommandTest, ShortReadsAndOtherMessagesDoNotCountAsEmptyReads) {
    VirtualTracker &tracker = openTracker();
    tracker.setParam(OCUVIA_PARAM_IPD, 61);
    // 99 empty reads, with short reads and foreign messages in between,
    // then the reply: the wait must still be alive for it.
    for (int i = 0; i < 99; ++i) {
        tracker.scriptRead(0);
        tracker.scriptRead(10, Bytes(10, 0xEE));
        const Report other = reportWithId(402, 2);  // a reply for another parameter
        tracker.scriptRead(64, Bytes(other.begin(), other.end()));
    }
    int32_t value = 0;
    EXPECT_EQ(dvoOcuviaGetParam(OCUVIA_PARAM_IPD, &value), OCUVIA_OK);
    EXPECT_EQ(value, 61);
}

// The query's wait queues tracking reports in arrival order, raw and calibrated alike, while the
// message with id 999 never becomes a sample: drain yields frames 10 to 13 only.
TEST_F(CommandTest, TrackingReportsArrivingDuringAWaitAreQueued) {
    VirtualTracker &tracker = openTracker();
    tracker.setParam(OCUVIA_PARAM_IPD, 8);
    for (uint64_t frame = 10; frame < 13; ++frame) tracker.send(rawReport(frame, {}, {}));
    tracker.send(calibratedReport(13, {}, {}));
    tracker.send(reportWithId(999));
    int32_t value = 0;
    ASSERT_EQ(dvoOcuviaGetParam(OCUVIA_PARAM_IPD, &value), OCUVIA_OK);
    EXPECT_EQ(value, 8);
    std::vector<uint64_t> frames;
    for (const T_RESULTS_STRUCT &s : drain()) frames.push_back(s.frameCount);
    EXPECT_EQ(frames, (std::vector<uint64_t>{10, 11, 12, 13}));
}

// The reply arrives only after the wait has given up, so it sits in the tracker's buffer; the next
// GetResult reads it, keeps no sample from it and returns OCUVIA_ERR_NO_DATA.
TEST_F(CommandTest, ReplyArrivingAfterItsWaitIsDroppedByTheNextRead) {
    VirtualTracker &tracker = openTracker();
    tracker.setParam(OCUVIA_PARAM_IPD, 4);
    tracker.faults.replyAfterEmptyReads = 100;
    int32_t value = 0;
    ASSERT_EQ(dvoOcuviaGetParam(OCUVIA_PARAM_IPD, &value), OCUVIA_ERR_NO_DATA);
    tracker.faults.replyAfterEmptyReads = 0;
    EXPECT_EQ(tracker.buffered(), 1u) << "the late reply is waiting";
    T_RESULTS_STRUCT sample;
    EXPECT_EQ(dvoOcuviaGetResult(&sample), OCUVIA_ERR_NO_DATA);
    EXPECT_EQ(tracker.buffered(), 0u);
}

// The reply that missed its wait stays buffered, and a second query for the same key takes it; the
// silent fault ensures no fresh reply could answer instead.
TEST_F(CommandTest, LateReplyIsTakenByTheNextWaitForTheSameKey) {
    VirtualTracker &tracker = openTracker();
    tracker.setParam(OCUVIA_PARAM_IPD, 4);
    tracker.faults.replyAfterEmptyReads = 100;
    int32_t value = 0;
    ASSERT_EQ(dvoOcuviaGetParam(OCUVIA_PARAM_IPD, &value), OCUVIA_ERR_NO_DATA);
    tracker.faults.silent = true;  // only the stale reply can answer now
    EXPECT_EQ(dvoOcuviaGetParam(OCUVIA_PARAM_IPD, &value), OCUVIA_OK);
    EXPECT_EQ(value, 4);
}

// The pause after a command: the device sees no write for 50 ms, but the
// library keeps reading so that the tracker's stream cannot overflow the
// operating system's 64-report buffer.
TEST_F(CommandTest, PausesLastFiftyMillisecondsWithoutWritingButKeepReading) {
    VirtualTracker &tracker = openTracker();
    tracker.logReads(true);
    const std::function<void()> commands[] = {
        [] { dvoOcuviaSetParam(OCUVIA_PARAM_IPD, 1); },
        [] { dvoOcuviaSetTracking(true, true); },
        [] { dvoOcuviaSetResultsType(OCUVIA_RESULTS_RAW); },
    };
    for (const auto &command : commands) {
        tracker.clearWritten();
        const size_t readsBefore = tracker.reads().size();
        command();
        // Taken at once after the command returns, so the measured gap covers the whole pause.
        const auto returned = steady_clock::now();
        ASSERT_EQ(tracker.written().size(), 1u);
        const auto wrote = tracker.written()[0].when;
        EXPECT_GE(returned - wrote, milliseconds(50));
        // Reading starts at once and goes on to the end of the pause.
        const std::vector<ReadRecord> &reads = tracker.reads();
        ASSERT_GE(reads.size() - readsBefore, 2u);
        // A first read well inside 45 ms shows reading begins at the write instead of after the
        // pause has slept.
        EXPECT_LT(reads[readsBefore].when - wrote, milliseconds(45));
        // The last logged read falls at or after 50 ms, so reading covers the pause to its end.
        EXPECT_GE(reads.back().when - wrote, milliseconds(50));
    }
}

TEST_F(CommandTest, FastStreamLosesNothingWhileSettingsAreSent) {
    VirtualTracker &tracker = openTracker();
    tracker.startStream(500);
    // The viewer's settings update: four commands in a row, 200 ms in all,
    // about 100 reports: more than the operating system buffers, so a pause
    // that only slept would lose some. The rate leaves the reading pause
    // 128 ms of slack for a busy machine.
    dvoOcuviaSetTracking(true, true);
    dvoOcuviaSetParam(OCUVIA_PARAM_IPD, 60);
    dvoOcuviaSetParam(OCUVIA_PARAM_SCROLL, 3);
    dvoOcuviaSetParam(OCUVIA_PARAM_SRG, 1);
    tracker.stopStream();
    const std::vector<T_RESULTS_STRUCT> samples = drain();
    // No drops and one sample per streamed report: every report crossed the 64-report buffer while
    // commands paused.
    EXPECT_EQ(tracker.droppedReports(), 0u);
    ASSERT_EQ(samples.size(), tracker.reportsStreamed());
    // At least 95 samples, against the roughly 100 that four 50 ms pauses at 500 reports a second
    // produce.
    EXPECT_GE(samples.size(), 95u);
    // Consecutive frame counts show no report was lost or reordered anywhere in the run.
    for (size_t i = 1; i < samples.size(); ++i)
        ASSERT_EQ(samples[i].frameCount, samples[i - 1].frameCount + 1) << "gap at sample " << i;
}

// At 2000 reports a second, the 50 ms pause alone streams about 100 reports, and more than 50 are
// required. The drain is still empty, so SetResultsType throws away what it reads during its
// pause, unlike the parameter commands, which keep it.
TEST_F(CommandTest, SetResultsTypeDiscardsWhatArrivedDuringItsPause) {
    VirtualTracker &tracker = openTracker();
    tracker.startStream(2000);
    EXPECT_EQ(dvoOcuviaSetResultsType(OCUVIA_RESULTS_CALIBRATED), 65);
    tracker.stopStream();
    EXPECT_GT(tracker.reportsStreamed(), 50u);
    EXPECT_TRUE(drain().empty());
}

}  // namespace
