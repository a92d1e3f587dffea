// The video calls beside a fast tracker: how long each call takes, and how
// many tracking reports the operating system's 64-report buffer lost while
// it ran, with the virtual tracker sending 2000 reports a second and the
// caller polling every 20 ms between calls, as the viewer does.
//
// Needs an X display for the preview's sink and the virtual camera:
//   xvfb-run -a build/bench/video_calls_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <unistd.h>

#include "ocuvia.h"
#include "ocuvia_sim.h"
#include "quiet_stdout.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kReportsPerSecond = 2000;

// The virtual camera and a registry of the build's own, unless the caller
// chose others.
void useTheBuildsGStreamerPlugins() {
    setenv("GST_PLUGIN_PATH", OCUVIA_GST_PLUGIN_DIR, 0);
    setenv("GST_REGISTRY", OCUVIA_GST_REGISTRY, 0);
    setenv("XDG_RUNTIME_DIR", OCUVIA_XDG_RUNTIME_DIR, 0);
}

class StreamingTracker {
public:
    StreamingTracker() {
        useTheBuildsGStreamerPlugins();
        ocuvia_sim::resetScripted();
        tracker_ = &ocuvia_sim::addTracker();
        withQuietStdout([] { return dvoOcuviaHidInit(); });
        tracker_->startStream(kReportsPerSecond);
    }
    ~StreamingTracker() {
        withQuietStdout([] { return dvoOcuviaVideoFree(); });
        dvoOcuviaHidClose();
    }

    // Runs one call; adds its time and the reports lost meanwhile.
    void timed(const std::function<void()> &call, double &milliseconds) {
        drain();
        const uint64_t lostBefore = tracker_->droppedReports();
        const Clock::time_point start = Clock::now();
        withQuietStdout([&] {
            call();
            return 0;
        });
        milliseconds += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        drain();
        lost += static_cast<double>(tracker_->droppedReports() - lostBefore);
    }

    void pollFor(std::chrono::milliseconds span) {
        const Clock::time_point end = Clock::now() + span;
        while (Clock::now() < end) {
            drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    double lost = 0;

private:
    void drain() {
        T_RESULTS_STRUCT sample;
        while (dvoOcuviaGetResult(&sample) >= 0) benchmark::DoNotOptimize(sample);
    }
    ocuvia_sim::VirtualTracker *tracker_ = nullptr;
};

std::string recordingPath() {
    return (std::filesystem::temp_directory_path() / ("ocuvia-bench-" + std::to_string(getpid()) + ".avi")).string();
}

int32_t startRecordTo(const std::string &path) {
    char buffer[512] = {};
    path.copy(buffer, sizeof buffer - 1);
    return dvoOcuviaVideoStartRecord(buffer, sizeof buffer);
}

// Preview, then a second of recording, then the preview again, then free.
void PreviewAndRecording(benchmark::State &state) {
    StreamingTracker tracker;
    const std::string path = recordingPath();
    double init = 0, start = 0, startRecord = 0, stopRecord = 0, release = 0;
    for (auto _ : state) {
        tracker.timed([] { dvoOcuviaVideoInit(0); }, init);
        tracker.pollFor(std::chrono::milliseconds(100));
        tracker.timed([] { dvoOcuviaVideoStart(); }, start);
        tracker.pollFor(std::chrono::milliseconds(500));
        tracker.timed([&] { startRecordTo(path); }, startRecord);
        tracker.pollFor(std::chrono::seconds(1));
        tracker.timed([] { dvoOcuviaVideoStopRecord(); }, stopRecord);
        tracker.pollFor(std::chrono::milliseconds(300));
        tracker.timed([] { dvoOcuviaVideoFree(); }, release);
    }
    std::filesystem::remove(path);
    const auto average = benchmark::Counter::kAvgIterations;
    state.counters["init_ms"] = benchmark::Counter(init, average);
    state.counters["start_ms"] = benchmark::Counter(start, average);
    state.counters["start_record_ms"] = benchmark::Counter(startRecord, average);
    state.counters["stop_record_ms"] = benchmark::Counter(stopRecord, average);
    state.counters["free_ms"] = benchmark::Counter(release, average);
    state.counters["reports_lost"] = tracker.lost;
}
BENCHMARK(PreviewAndRecording)->Iterations(5)->Unit(benchmark::kMillisecond);

// A recording stopped before the camera's first frame reached it: nothing
// to finish, so stop-record takes no longer than rebuilding the preview.
void StopRecordBeforeTheFirstFrame(benchmark::State &state) {
    StreamingTracker tracker;
    const std::string path = recordingPath();
    double startRecord = 0, stopRecord = 0;
    for (auto _ : state) {
        tracker.timed([&] { startRecordTo(path); }, startRecord);
        tracker.timed([] { dvoOcuviaVideoStopRecord(); }, stopRecord);
        tracker.pollFor(std::chrono::milliseconds(100));
    }
    std::filesystem::remove(path);
    const auto average = benchmark::Counter::kAvgIterations;
    state.counters["start_record_ms"] = benchmark::Counter(startRecord, average);
    state.counters["stop_record_ms"] = benchmark::Counter(stopRecord, average);
    state.counters["reports_lost"] = tracker.lost;
}
BENCHMARK(StopRecordBeforeTheFirstFrame)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
