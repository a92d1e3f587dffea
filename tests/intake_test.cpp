// The library's intake thread against the virtual tracker streaming in
// real time: what it saves a caller that pauses, that every call answers
// exactly as without it, how it ends, and its edges: a read that fails
// once, a process that exits in the middle of a call or forks while the
// thread runs, and every call from several threads at once.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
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

// Every sample handed out in order, and nothing lost in the HID buffer.
void expectNothingLost(const Drained &drained, VirtualTracker &tracker) {
    EXPECT_EQ(drained.gaps, 0u);
    EXPECT_EQ(droppedAtTheBuffer(tracker), 0u);
}

size_t readsSoFar(VirtualTracker &tracker) {
    const BusLock lock;
    return tracker.reads().size();
}

enum class ChildEnd { kExited, kSignalled, kHung };
struct ChildResult {
    ChildEnd end;
    int code;  // exit status or signal
};

std::string fileText(const std::string &path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Where a hung child's threads wait: each thread's state, kernel wait and
// system call, and their stacks where gdb is installed. A hang seen once on
// a loaded machine is otherwise a bare "hung". Never throws: the child must
// be killed whatever /proc shows.
void describeHungChild(pid_t pid) {
    std::fflush(stdout);  // after the test's own lines in a merged log
    const std::string procDir = "/proc/" + std::to_string(pid);
    std::fprintf(stderr, "child %d hung; its threads:\n", static_cast<int>(pid));
    std::error_code error;
    for (std::filesystem::directory_iterator task(procDir + "/task", error), end; !error && task != end;
         task.increment(error)) {
        const std::string dir = task->path().string();
        // The state is the letter after the parenthesised command name.
        const std::string stat = fileText(dir + "/stat");
        const size_t nameEnd = stat.rfind(')');
        const std::string state = nameEnd == std::string::npos || nameEnd + 2 >= stat.size()
                                      ? "?"
                                      : stat.substr(nameEnd + 2, 1);
        std::fprintf(stderr, "  thread %s: state %s, waits in %s, system call %s\n",
                     task->path().filename().c_str(), state.c_str(), fileText(dir + "/wchan").c_str(),
                     fileText(dir + "/syscall").c_str());
    }
    if (error) std::fprintf(stderr, "  (no threads to read: %s)\n", error.message().c_str());
    if (access("/usr/bin/gdb", X_OK) != 0) return;
    // A child already traced (a sanitizer's leak check at exit) cannot be
    // attached to: say by whom.
    const std::string status = fileText(procDir + "/status");
    const size_t tracer = status.find("TracerPid:");
    if (tracer != std::string::npos)
        std::fprintf(stderr, "  %s\n", status.substr(tracer, status.find('\n', tracer) - tracer).c_str());
    const std::string command =
        "timeout 60 /usr/bin/gdb -p " + std::to_string(pid) + " -batch -nx -ex 'thread apply all bt' 1>&2";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "  (gdb could not show the stacks)\n");
}

// Runs body in a forked child, which ends with what body returns (without
// exit handlers) unless body ends it itself; a child still running after
// `limit` is described, killed and reported hung.
ChildResult inChild(const std::function<int()> &body, std::chrono::milliseconds limit) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Where only ancestors may trace a process, gdb (the parent's child)
        // may still look at this one if it hangs.
        prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
        std::_Exit(body());
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            try {
                describeHungChild(pid);
            } catch (...) {
                std::fprintf(stderr, "  (could not describe the hung child)\n");
            }
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return {ChildEnd::kHung, 0};
        }
        std::this_thread::sleep_for(2ms);
    }
    if (WIFEXITED(status)) return {ChildEnd::kExited, WEXITSTATUS(status)};
    return {ChildEnd::kSignalled, WTERMSIG(status)};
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
    int model = ocuvia_sim::Model::kHalo;
    double reportsPerSecond = 2000;
};

class CallerPausing : public IntakeThreadTest, public testing::WithParamInterface<PausingCase> {};

// At 2000 reports a second the HID buffer holds 32 ms: a caller that pauses
// longer loses reports unless the thread takes them in meanwhile, and then
// it may pause for as long as the queue's 1000 samples last (two seconds of
// a Vista at 250, whose reports are two samples each).
TEST_P(CallerPausing, LosesNothingWhileTheThreadTakesReportsIn) {
    const PausingCase &c = GetParam();
    ocuvia_sim::TrackerOptions options;
    options.model = c.model;
    VirtualTracker &tracker = openTracker(options);
    EXPECT_EQ(dvoOcuviaSetIntakeThread(c.thread ? 1 : 0), c.thread ? 1 : 0);
    tracker.startStream(c.reportsPerSecond);
    Drained drained;
    for (int i = 0; i < 5; ++i) {
        drainCounting(drained);
        std::this_thread::sleep_for(c.pause);
    }
    drainCounting(drained);
    const double framesPerReport = c.model == ocuvia_sim::Model::kVista ? 2 : 1;
    const double sent = 5 * std::chrono::duration<double>(c.pause).count() * c.reportsPerSecond * framesPerReport;
    EXPECT_GT(static_cast<double>(drained.samples), 0.4 * sent);
    if (c.loses) {
        EXPECT_GT(drained.gaps, 0u);
        EXPECT_GT(droppedAtTheBuffer(tracker), 0u);
    } else {
        expectNothingLost(drained, tracker);
    }
}

INSTANTIATE_TEST_SUITE_P(IntakeThread, CallerPausing,
                         testing::Values(PausingCase{"thread_400ms", true, 400ms, false},
                                         PausingCase{"thread_50ms", true, 50ms, false},
                                         PausingCase{"caller_50ms", false, 50ms, true},
                                         PausingCase{"vista_thread_1500ms", true, 1500ms, false,
                                                     ocuvia_sim::Model::kVista, 250},
                                         PausingCase{"vista_caller_400ms", false, 400ms, true,
                                                     ocuvia_sim::Model::kVista, 250}),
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
    expectNothingLost(drained, tracker);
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
    expectNothingLost(drained, tracker);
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
    expectNothingLost(drained, second);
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
    expectNothingLost(drained, tracker);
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

// The caller's intake shrugs off a read that fails once: its next call reads
// on. So does the thread: a caller promised half a second would otherwise
// lose reports after any hiccup, with nothing to tell it so.
TEST_F(IntakeThreadTest, OneFailedReadLeavesTheThreadTakingReportsIn) {
    VirtualTracker &tracker = openTracker();
    tracker.startStream(2000);
    ASSERT_EQ(dvoOcuviaSetIntakeThread(1), 1);
    std::this_thread::sleep_for(20ms);
    tracker.scriptRead(-1);
    std::this_thread::sleep_for(20ms);
    Drained drained;
    drainCounting(drained);
    const uint64_t droppedBefore = droppedAtTheBuffer(tracker);
    std::this_thread::sleep_for(200ms);
    drainCounting(drained);
    EXPECT_EQ(droppedAtTheBuffer(tracker) - droppedBefore, 0u) << "reports lost in the HID buffer during a pause";
}

extern "C" void exitFromHandler(int) { std::exit(5); }

// A program whose signal handler calls exit (Ctrl-C in a console program)
// while the main thread is inside a call: the exit handler waits for the
// thread, which must not wait for the library lock the interrupted call
// holds.
TEST_F(IntakeThreadTest, ExitInTheMiddleOfACallEndsTheProcess) {
    VirtualTracker &tracker = openTracker();
    tracker.startStream(2000);
    const ChildResult result = inChild(
        [] {
            // The thread inherits this mask: the alarm goes to the caller.
            sigset_t alarm;
            sigemptyset(&alarm);
            sigaddset(&alarm, SIGALRM);
            pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
            if (dvoOcuviaSetIntakeThread(1) != 1) return 10;
            pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
            std::signal(SIGALRM, exitFromHandler);
            itimerval timer{};
            timer.it_value.tv_usec = 10000;
            setitimer(ITIMER_REAL, &timer, nullptr);
            // 50 ms with the library lock held.
            dvoOcuviaSetParam(OCUVIA_PARAM_IPD, 3);
            return 11;
        },
        3s);
    EXPECT_EQ(result.end, ChildEnd::kExited) << (result.end == ChildEnd::kHung ? "hung at exit" : "killed by a signal");
    EXPECT_EQ(result.code, 5);
}

// A child forked while the thread runs has no thread, whatever the parent's
// state says: starting one must start one, and the child must be able to
// exit.
TEST_F(IntakeThreadTest, AChildForkedWhileTheThreadRunsStartsItsOwnAndExits) {
    VirtualTracker &tracker = openTracker();
    tracker.startStream(2000);
    ASSERT_EQ(dvoOcuviaSetIntakeThread(1), 1);
    std::this_thread::sleep_for(20ms);
    const ChildResult result = inChild(
        [&tracker] {
            if (dvoOcuviaSetIntakeThread(1) != 1) return 10;
            Drained drained;
            drainCounting(drained);
            const uint64_t droppedBefore = droppedAtTheBuffer(tracker);
            std::this_thread::sleep_for(200ms);
            drainCounting(drained);
            if (droppedAtTheBuffer(tracker) != droppedBefore) return 11;  // nothing took reports in
            std::exit(0);  // with the exit handler
        },
        // Its work takes a quarter of a second: only a wait that never ends
        // outlasts this on a loaded machine.
        15s);
    EXPECT_EQ(result.end, ChildEnd::kExited) << (result.end == ChildEnd::kHung ? "hung" : "killed by a signal")
                                             << " " << result.code;
    EXPECT_EQ(result.code, 0) << "10: start refused, 11: reports lost while the thread was said to run";
}

// Forked at any moment, a child can call the library and read the tracker:
// the thread may have held the library lock, or been inside a read, at the
// fork.
TEST_F(IntakeThreadTest, AChildForkedAtAnyMomentCanCallTheLibrary) {
    VirtualTracker &tracker = openTracker();
    tracker.startStream(2000);
    ASSERT_EQ(dvoOcuviaSetIntakeThread(1), 1);
    int hung = 0;
    for (int i = 0; i < 300 && hung == 0; ++i) {
        const ChildResult result = inChild(
            [] {
                // Takes the library lock, then reads the tracker.
                uint16_t firmware = 0;
                dvoOcuviaGetFirmwareVersion(&firmware);
                T_RESULTS_STRUCT sample{};
                dvoOcuviaGetResult(&sample);
                return 0;
            },
            1s);
        if (result.end == ChildEnd::kHung) {
            ++hung;
            std::printf("child %d of the loop hung\n", i);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(137 * (i % 7)));
    }
    EXPECT_EQ(hung, 0) << "a child hung in its first call";
}

// A child forked while the thread runs, that leaves at once: its exit
// handler must not wait for the parent's thread.
TEST_F(IntakeThreadTest, AChildForkedWhileTheThreadRunsExits) {
    VirtualTracker &tracker = openTracker();
    tracker.startStream(2000);
    ASSERT_EQ(dvoOcuviaSetIntakeThread(1), 1);
    std::this_thread::sleep_for(20ms);
    const ChildResult result = inChild([]() -> int { std::exit(0); }, 3s);
    EXPECT_EQ(result.end, ChildEnd::kExited) << (result.end == ChildEnd::kHung ? "hung" : "killed by a signal")
                                             << " " << result.code;
}

// Every call from several threads at once, with the thread started and
// stopped and the tracker opened again meanwhile: for ThreadSanitizer, and
// nothing may hang.
TEST_F(IntakeThreadTest, EveryCallFromSeveralThreadsAtOnce) {
    VirtualTracker &tracker = openTracker();
    tracker.startStream(2000);
    std::atomic<bool> running{true};
    std::vector<std::thread> threads;
    const auto loop = [&](std::function<void(int)> body) {
        threads.emplace_back([&running, body] {
            for (int i = 0; running; ++i) body(i);
        });
    };
    testing::internal::CaptureStdout();
    loop([](int) {
        T_RESULTS_STRUCT sample{};
        double time = 0;
        dvoOcuviaGetResult(&sample);
        dvoOcuviaGetResultWithTime(&sample, &time);
        OCUVIA_CLOCK_STATE state{};
        dvoOcuviaGetClockState(&state);
    });
    loop([](int i) {
        int32_t value = 0;
        dvoOcuviaGetParam(OCUVIA_PARAM_IPD, &value);
        dvoOcuviaSetParam(OCUVIA_PARAM_IPD, i % 40);
        bool left = false, right = false;
        dvoOcuviaGetTracking(&left, &right);
        dvoOcuviaSetResultsType(i % 2 ? OCUVIA_RESULTS_RAW : OCUVIA_RESULTS_CALIBRATED);
        double matrix[16] = {}, rpc = 0;
        dvoOcuviaGetCalibration(EYE_LEFT, matrix, &rpc);
        wchar_t serial[256];
        dvoOcuviaGetSerialNumber(serial);
    });
    loop([](int i) {
        dvoOcuviaSetIntakeThread(i % 3 != 0);
        std::this_thread::sleep_for(std::chrono::microseconds(300 * (i % 5)));
    });
    loop([](int i) {
        if (i % 5 == 0) dvoOcuviaHidInit();
        if (i % 11 == 0) dvoOcuviaHidClose();
        dvoOcuviaSetIntakeThread(1);
        uint16_t firmware = 0;
        dvoOcuviaGetFirmwareVersion(&firmware);
        char text[32];
        char *buffer = text;
        dvoOcuviaGetFirmwareBuildDateTime(&buffer, sizeof text);
        std::this_thread::sleep_for(20ms);
    });
    loop([](int) {
        std::vector<targ_struct> points(9);
        for (size_t k = 0; k < points.size(); ++k)
            points[k] = {100.0 * static_cast<double>(k % 3), 80.0 * static_cast<double>(k / 3),
                         0.01 * static_cast<double>(k % 3), 0.02 * static_cast<double>(k / 3)};
        double matrix[16] = {};
        dvoOcuviaCalibrateSingle(static_cast<uint32_t>(points.size()), points.data(), matrix, 27, 600);
        dvoOcuviaVideoBusRead(0);
    });
    std::this_thread::sleep_for(3s);
    running = false;
    for (std::thread &t : threads) t.join();
    testing::internal::GetCapturedStdout();
    (void)tracker;
}

}  // namespace
