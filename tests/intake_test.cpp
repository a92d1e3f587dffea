// The library's intake thread against the virtual tracker streaming in
// real time: what it saves a caller that pauses, that every call answers
// exactly as without it, and how it ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tracker_fixture.h"

using namespace std::chrono_literals;
using ocuvia_sim::BusLock;
using ocuvia_sim::VirtualTracker;

namespace {

struct Drained {
    size_t samples = 0;
    uint64_t gaps = 0;  // frames missing between successive samples
    uint64_t last = 0;
};

// Pops every queued sample, counting the frames missing between them.
void drainCounting(Drained &d) {
    T_RESULTS_STRUCT sample{};
    while (dvoOcuviaGetResult(&sample) >= 0) {
        if (d.samples > 0 && sample.frameCount > d.last + 1) d.gaps += sample.frameCount - d.last - 1;
        d.last = sample.frameCount;
        ++d.samples;
    }
}

uint64_t droppedAtTheBuffer(VirtualTracker &tracker) {
    const BusLock lock;
    return tracker.droppedReports();
}

size_t readsSoFar(VirtualTracker &tracker) {
    const BusLock lock;
    return tracker.reads().size();
}

// OCUVIA_INTAKE for one test.
class IntakeEnvironment {
public:
    explicit IntakeEnvironment(const char *value) {
        if (value != nullptr)
            setenv("OCUVIA_INTAKE", value, 1);
        else
            unsetenv("OCUVIA_INTAKE");
    }
    ~IntakeEnvironment() { unsetenv("OCUVIA_INTAKE"); }
};

// Whatever the environment the suite runs in asks for, these tests ask for
// the thread themselves.
class IntakeThreadTest : public TrackerTest {
protected:
    void SetUp() override {
        unsetenv("OCUVIA_INTAKE");
        TrackerTest::SetUp();
    }
};

struct PausingCase {
    const char *name;
    bool thread;
    std::chrono::milliseconds pause;
    bool loses;
};

class CallerPausing : public IntakeThreadTest, public testing::WithParamInterface<PausingCase> {};

// At 2000 reports a second the HID buffer holds 32 ms: a caller that pauses
// longer loses reports unless the thread takes them in meanwhile, and then
// it may pause for as long as the queue's 1000 samples last.
TEST_P(CallerPausing, LosesNothingWhileTheThreadTakesReportsIn) {
    const PausingCase &c = GetParam();
    VirtualTracker &tracker = openTracker();
    EXPECT_EQ(dvoOcuviaSetIntakeThread(c.thread ? 1 : 0), c.thread ? 1 : 0);
    tracker.startStream(2000);
    Drained drained;
    for (int i = 0; i < 5; ++i) {
        drainCounting(drained);
        std::this_thread::sleep_for(c.pause);
    }
    drainCounting(drained);
    EXPECT_GT(drained.samples, 400u * static_cast<size_t>(c.pause.count()) / 100);
    if (c.loses) {
        EXPECT_GT(drained.gaps, 0u);
        EXPECT_GT(droppedAtTheBuffer(tracker), 0u);
    } else {
        EXPECT_EQ(drained.gaps, 0u);
        EXPECT_EQ(droppedAtTheBuffer(tracker), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(IntakeThread, CallerPausing,
                         testing::Values(PausingCase{"thread_400ms", true, 400ms, false},
                                         PausingCase{"thread_50ms", true, 50ms, false},
                                         PausingCase{"caller_50ms", false, 50ms, true}),
                         [](const testing::TestParamInfo<PausingCase> &row) { return std::string(row.param.name); });

// Every kind of call, made while reports stream, and what each gave back.
std::vector<std::string> everyKindOfCall() {
    std::vector<std::string> results;
    const auto say = [&results](const std::string &what, auto value) {
        std::ostringstream line;
        line << what << ' ' << value;
        results.push_back(line.str());
    };
    int32_t value = -7;
    say("GetParam", dvoOcuviaGetParam(OCUVIA_PARAM_IPD, &value));
    say("IPD", value);
    say("SetParam", dvoOcuviaSetParam(OCUVIA_PARAM_IPD, 3));
    say("GetParam", dvoOcuviaGetParam(OCUVIA_PARAM_IPD, &value));
    say("IPD", value);
    say("SetTracking", dvoOcuviaSetTracking(true, false));
    bool left = false, right = true;
    say("GetTracking", dvoOcuviaGetTracking(&left, &right));
    say("eyes", std::to_string(left) + std::to_string(right));
    wchar_t serial[256] = {};
    say("GetSerialNumber", dvoOcuviaGetSerialNumber(serial));
    say("serial", static_cast<int>(std::wcslen(serial)));
    uint16_t firmware = 0;
    say("GetFirmwareVersion", dvoOcuviaGetFirmwareVersion(&firmware));
    say("firmware", firmware);
    double leftMatrix[16], rightMatrix[16];
    for (int i = 0; i < 16; ++i) {
        leftMatrix[i] = 0.5 + i;
        rightMatrix[i] = -0.25 * i;
    }
    say("SetCalibrationDual", dvoOcuviaSetCalibrationDual(leftMatrix, rightMatrix, 27.5));
    for (T_EYE eye : {EYE_LEFT, EYE_RIGHT}) {
        double matrix[16] = {}, rpc = 0;
        say("GetCalibration", dvoOcuviaGetCalibration(eye, matrix, &rpc));
        std::ostringstream values;
        for (double m : matrix) values << m << ',';
        say("tables", values.str() + std::to_string(rpc));
    }
    say("SetResultsType", dvoOcuviaSetResultsType(OCUVIA_RESULTS_CALIBRATED));
    std::this_thread::sleep_for(10ms);
    T_RESULTS_STRUCT sample{};
    say("GetResult", dvoOcuviaGetResult(&sample) >= 0);
    say("reportId", sample.reportId);
    say("HidInit", dvoOcuviaHidInit());
    return results;
}

TEST_F(IntakeThreadTest, EveryCallAnswersAndWritesAsWithoutTheThread) {
    std::vector<std::string> answers[2];
    std::vector<Bytes> written[2];
    for (int thread = 0; thread < 2; ++thread) {
        dvoOcuviaHidClose();
        ocuvia_sim::resetScripted();
        VirtualTracker &tracker = openTracker();
        tracker.startStream(2000);
        ASSERT_EQ(dvoOcuviaSetIntakeThread(thread), thread);
        std::this_thread::sleep_for(20ms);
        testing::internal::CaptureStdout();
        answers[thread] = everyKindOfCall();
        testing::internal::GetCapturedStdout();
        // Opening again stopped the thread: nothing reads but this thread.
        const BusLock lock;
        for (const ocuvia_sim::WrittenMessage &m : tracker.written()) written[thread].push_back(m.bytes);
        EXPECT_EQ(tracker.droppedReports(), 0u);
    }
    EXPECT_EQ(answers[1], answers[0]);
    EXPECT_EQ(written[1], written[0]);
    EXPECT_NE(std::find(answers[1].begin(), answers[1].end(), "reportId 201"), answers[1].end())
        << "the calibrated samples come after the switch";
}

// The video calls answer with the camera as with the thread off: they are in
// the video suites; here what they do without a pipeline.
TEST_F(IntakeThreadTest, VideoCallsWithoutAPipelineAnswerAsWithoutTheThread) {
    VirtualTracker &tracker = openTracker();
    tracker.startStream(2000);
    ASSERT_EQ(dvoOcuviaSetIntakeThread(1), 1);
    EXPECT_EQ(dvoOcuviaVideoBusRead(0), 0);
    EXPECT_EQ(dvoOcuviaVideoBusRead(30), 0);
    EXPECT_EQ(dvoOcuviaVideoStopRecord(), 0);
    EXPECT_EQ(dvoOcuviaVideoFree(), 0);
    std::this_thread::sleep_for(100ms);
    Drained drained;
    drainCounting(drained);
    EXPECT_EQ(drained.gaps, 0u);
    EXPECT_EQ(droppedAtTheBuffer(tracker), 0u);
}

// A fit holds no lock the intake thread needs, however long it takes (one
// whose cost is NaN runs every search to its limit), and another thread's
// calls meanwhile run one after the other with the thread's intakes.
TEST_F(IntakeThreadTest, AFitLeavesTheIntakeThreadFree) {
    VirtualTracker &tracker = openTracker();
    tracker.startStream(2000);
    ASSERT_EQ(dvoOcuviaSetIntakeThread(1), 1);
    std::vector<targ_struct_2eye> points(16);
    for (size_t i = 0; i < points.size(); ++i)
        points[i] = {100.0 * static_cast<double>(i % 4), 80.0 * static_cast<double>(i / 4), std::nan(""), 1, 2, 3};
    Drained drained;
    std::atomic<bool> fitting{true};
    std::thread reader([&] {
        while (fitting) {
            drainCounting(drained);
            std::this_thread::sleep_for(100ms);
        }
    });
    double left[16] = {}, right[16] = {};
    int32_t leftError = 0, rightError = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(dvoOcuviaCalibrateDual(static_cast<uint32_t>(points.size()), points.data(), left, right, 27.0, 600.0,
                                     &leftError, &rightError),
              OCUVIA_OK);
    testing::internal::GetCapturedStdout();
    fitting = false;
    reader.join();
    drainCounting(drained);
    EXPECT_GT(drained.samples, 0u);
    EXPECT_EQ(drained.gaps, 0u);
    EXPECT_EQ(droppedAtTheBuffer(tracker), 0u);
}

struct EndingCase {
    const char *name;
    void (*end)(VirtualTracker &tracker);
};

class IntakeThreadEnds : public IntakeThreadTest, public testing::WithParamInterface<EndingCase> {};

// After each of these nothing reads the tracker any more: the thread is
// gone, not spinning on a failing or closed device.
TEST_P(IntakeThreadEnds, AndNothingReadsTheTrackerAfterwards) {
    VirtualTracker &tracker = openTracker();
    {
        const BusLock lock;
        tracker.logReads(true);
    }
    tracker.startStream(2000);
    ASSERT_EQ(dvoOcuviaSetIntakeThread(1), 1);
    std::this_thread::sleep_for(30ms);
    EXPECT_GT(readsSoFar(tracker), 10u) << "the thread reads about once a millisecond";
    // Everything the tracker sent before the end is handed out in order.
    tracker.stopStream();
    Drained drained;
    drainCounting(drained);
    EXPECT_GT(drained.samples, 40u);
    EXPECT_EQ(drained.gaps, 0u);
    GetParam().end(tracker);
    std::this_thread::sleep_for(20ms);
    const size_t readsAfterEnd = readsSoFar(tracker);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(readsSoFar(tracker), readsAfterEnd);
}

INSTANTIATE_TEST_SUITE_P(
    IntakeThread, IntakeThreadEnds,
    testing::Values(EndingCase{"unplugged", [](VirtualTracker &tracker) { tracker.unplug(); }},
                    EndingCase{"closed", [](VirtualTracker &) { dvoOcuviaHidClose(); }},
                    EndingCase{"opened_again",
                               [](VirtualTracker &) {
                                   testing::internal::CaptureStdout();
                                   EXPECT_EQ(dvoOcuviaHidInit(), OCUVIA_MODEL_HALO);
                                   testing::internal::GetCapturedStdout();
                               }},
                    EndingCase{"stopped", [](VirtualTracker &) { EXPECT_EQ(dvoOcuviaSetIntakeThread(0), 0); }}),
    [](const testing::TestParamInfo<EndingCase> &row) { return std::string(row.param.name); });

TEST_F(IntakeThreadTest, StartsAgainAfterAnUnplugOnceATrackerIsOpenedAgain) {
    VirtualTracker &first = openTracker();
    first.startStream(2000);
    ASSERT_EQ(dvoOcuviaSetIntakeThread(1), 1);
    std::this_thread::sleep_for(20ms);
    first.unplug();
    std::this_thread::sleep_for(10ms);
    drain();
    VirtualTracker &second = openTracker();
    second.startStream(2000);
    ASSERT_EQ(dvoOcuviaSetIntakeThread(1), 1);
    std::this_thread::sleep_for(200ms);
    Drained drained;
    drainCounting(drained);
    EXPECT_GT(drained.samples, 300u);
    EXPECT_EQ(drained.gaps, 0u);
    EXPECT_EQ(droppedAtTheBuffer(second), 0u);
}

TEST_F(IntakeThreadTest, StartAndStopInALoopWhileStreamingLoseNothing) {
    VirtualTracker &tracker = openTracker();
    tracker.startStream(2000);
    Drained drained;
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(dvoOcuviaSetIntakeThread(1), 1);
        if (i % 2 == 0) {
            ASSERT_EQ(dvoOcuviaSetIntakeThread(1), 1) << "starting a running thread keeps it";
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500 * (i % 5)));
        drainCounting(drained);
        ASSERT_EQ(dvoOcuviaSetIntakeThread(0), 0);
        drainCounting(drained);
    }
    EXPECT_GT(drained.samples, 100u);
    EXPECT_EQ(drained.gaps, 0u);
    EXPECT_EQ(droppedAtTheBuffer(tracker), 0u);
}

struct EnvironmentCase {
    const char *name;
    const char *value;  // OCUVIA_INTAKE; null: unset
    int32_t started;
    const char *warning;
};

class IntakeEnvironmentChoice : public IntakeThreadTest, public testing::WithParamInterface<EnvironmentCase> {};

TEST_P(IntakeEnvironmentChoice, DecidesWhetherTheThreadRuns) {
    const EnvironmentCase &c = GetParam();
    const IntakeEnvironment environment(c.value);
    EXPECT_EQ(dvoOcuviaSetIntakeThread(1), OCUVIA_ERR_NO_DEVICE) << "no tracker open";
    openTracker();
    testing::internal::CaptureStderr();
    EXPECT_EQ(dvoOcuviaSetIntakeThread(1), c.started);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
    EXPECT_EQ(dvoOcuviaSetIntakeThread(0), 0);
}

INSTANTIATE_TEST_SUITE_P(
    IntakeThread, IntakeEnvironmentChoice,
    testing::Values(EnvironmentCase{"unset", nullptr, 1, ""}, EnvironmentCase{"thread", "thread", 1, ""},
                    EnvironmentCase{"caller", "caller", 0, ""},
                    EnvironmentCase{"unknown", "fast", 1,
                                    "libOcuvia: ignoring OCUVIA_INTAKE=fast: expected thread or caller\n"}),
    [](const testing::TestParamInfo<EnvironmentCase> &row) { return std::string(row.param.name); });

// A program that leaves with the thread running: the thread is gone before
// the virtual tracker's bus (a stand-in for hidapi, destroyed at exit) is.
TEST_F(IntakeThreadTest, AProgramMayExitWithTheThreadRunning) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            VirtualTracker &tracker = openTracker();
            tracker.startStream(2000);
            dvoOcuviaSetIntakeThread(1);
            std::this_thread::sleep_for(20ms);
            std::exit(3);
        },
        testing::ExitedWithCode(3), "");
}

}  // namespace
