// One tick of the main window's 20 ms timer, as Form1::tmrMain_Tick runs it:
// draining the samples that arrived since the last tick and redrawing both
// charts. 40 samples a tick is a 2000 Hz tracker; 1 sample a tick is the
// tick's fixed cost (mostly the chart redraw). The scripted virtual tracker
// is linked ahead of libOcuvia; its reports are sent outside the timing.
// BM_TickThenPaint also times the paints the tick leaves to the event loop;
// the WhileRecording pair does the same with a sample recording running
// (into a file in a temporary folder: one line per sample). BM_TickStreaming
// is BM_Tick on a window that publishes its live stream to one listener on
// a thread of its own, reading as fast as it comes; the other windows have
// the stream off.
//
// build-bench/bench/viewer_tick_bench   (offscreen unless QT_QPA_PLATFORM is set)
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "Dialogs.h"
#include "Form1.h"
#include "gaze_stream.h"
#include "ocuvia.h"
#include "ocuvia_sim.h"
#include "qt_benchmark_main.h"
#include "quiet_stdout.h"
#include "tick_sizes.h"

namespace {

using Clock = std::chrono::steady_clock;

// A tracked eye moving smoothly, so that every chart slot draws a dot.
ocuvia_sim::RawEyeBlock eyeAt(uint64_t frame)
{
    const double t = static_cast<double>(frame) * 0.01;
    ocuvia_sim::RawEyeBlock eye;
    eye.status = 0x0f;
    eye.pupilWidth = 20;
    eye.pupilHeight = 18;
    eye.pupilX = static_cast<int16_t>(100 + std::lround(15 * std::sin(t)));
    eye.pupilY = static_cast<int16_t>(50 + std::lround(10 * std::cos(t * 0.7)));
    eye.glint1X = 90;
    eye.glint1Y = 45;
    eye.glint2X = 92;
    eye.glint2Y = 45;
    return eye;
}

// The window over a scripted tracker, built once: its connect sleeps 500 ms.
struct Viewer {
    explicit Viewer(bool streaming)
    {
        ocuvia_sim::resetScripted();
        tracker = &ocuvia_sim::addTracker();
        qputenv("OCUVIA_STREAM", streaming ? "tcp://127.0.0.1:*" : "off");
        window = withQuietStdout([] { return std::make_unique<Form1>(); });
        qunsetenv("OCUVIA_STREAM");
        window->tmrMain->stop();
        window->show();
        window->setSampleObserver([this](const T_RESULTS_STRUCT &) { ++observed; });
        if (streaming)
            listen();
    }

    ~Viewer()
    {
        listening = false;
        if (listener.joinable())
            listener.join();
    }

    // One listener that reads everything as it comes, connected before the
    // timing starts.
    void listen()
    {
        std::string error;
        auto subscriber = gaze_stream::Subscriber::connect(window->liveStream()->endpoint(), true, true, error);
        while (!subscriber->receive(10)) {
            send(1);
            window->tmrMain_Tick();
        }
        listener = std::thread([this, s = std::move(subscriber)] {
            while (listening)
                if (s->receive(20))
                    ++heard;
        });
    }

    void send(size_t reports)
    {
        for (size_t i = 0; i < reports; ++i) {
            tracker->send(ocuvia_sim::rawReport(frame, eyeAt(frame), eyeAt(frame)));
            ++frame;
        }
    }

    ocuvia_sim::VirtualTracker *tracker = nullptr;
    std::unique_ptr<Form1> window;
    uint64_t frame = 0;
    uint64_t observed = 0;
    std::thread listener;
    std::atomic<bool> listening{true};
    std::atomic<uint64_t> heard{0};
};

// Made on first use; main destroys them while the application still exists.
std::unique_ptr<Viewer> theViewer;
std::unique_ptr<Viewer> theStreamingViewer;

Viewer &viewer(bool streaming = false)
{
    std::unique_ptr<Viewer> &made = streaming ? theStreamingViewer : theViewer;
    if (!made) {
        // One window holds the tracker at a time: the other goes.
        theViewer.reset();
        theStreamingViewer.reset();
        made = std::make_unique<Viewer>(streaming);
    }
    return *made;
}

// A sample recording for as long as it lives, its save dialog answered
// with a file in a folder of its own.
class SampleRecording {
public:
    explicit SampleRecording(Form1 &window) : window_(window)
    {
        answerer_.saveFileName = [this](const dialogs::SaveRequest &) {
            return std::optional<QString>(folder_.filePath(QStringLiteral("samples.txt")));
        };
        dialogs::setAnswerer(&answerer_);
        window_.btnTextRecord_Click();
    }
    ~SampleRecording()
    {
        window_.btnTextRecord_Click();
        dialogs::setAnswerer(nullptr);
    }
    SampleRecording(const SampleRecording &) = delete;
    SampleRecording &operator=(const SampleRecording &) = delete;

    bool recording() const { return window_.isRecordingData; }

private:
    Form1 &window_;
    QTemporaryDir folder_;
    dialogs::Answerer answerer_;
};

void runTicks(benchmark::State &state, bool timePaints, bool recording, bool streaming = false)
{
    const auto perTick = static_cast<size_t>(state.range(0));
    Viewer &v = viewer(streaming);
    std::optional<SampleRecording> samplesFile;
    if (recording) {
        samplesFile.emplace(*v.window);
        if (!samplesFile->recording()) {
            state.SkipWithError("the sample recording did not start");
            return;
        }
    }
    // Fill the chart ring first, as a running viewer's is.
    for (int tick = 0; tick < 10; ++tick) {
        v.send(40);
        v.window->tmrMain_Tick();
    }
    QApplication::processEvents();

    const uint64_t observedBefore = v.observed;
    double seconds = 0;
    for (auto _ : state) {
        v.send(perTick);
        const Clock::time_point start = Clock::now();
        v.window->tmrMain_Tick();
        const Clock::time_point ticked = Clock::now();
        // The paints the tick scheduled, as the event loop runs them
        // between ticks.
        QApplication::processEvents();
        const double elapsed = std::chrono::duration<double>((timePaints ? Clock::now() : ticked) - start).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
    }
    const auto samples = static_cast<double>(v.observed - observedBefore);
    const auto expected = static_cast<double>(state.iterations()) * static_cast<double>(perTick);
    if (samples != expected)
        state.SkipWithError("the tick did not take every sample sent");
    state.counters["samples_per_tick"] = samples / static_cast<double>(state.iterations());
    state.counters["us_per_sample"] = samples > 0 ? seconds * 1e6 / samples : 0;
}
void BM_Tick(benchmark::State &state)
{
    runTicks(state, false, false);
}

void BM_TickStreaming(benchmark::State &state)
{
    runTicks(state, false, false, true);
}

void BM_TickThenPaint(benchmark::State &state)
{
    runTicks(state, true, false);
}

void BM_TickWhileRecording(benchmark::State &state)
{
    runTicks(state, false, true);
}

void BM_TickThenPaintWhileRecording(benchmark::State &state)
{
    runTicks(state, true, true);
}

BENCHMARK(BM_Tick)->Apply(tickSizes);
BENCHMARK(BM_TickStreaming)->Apply(tickSizes);
BENCHMARK(BM_TickThenPaint)->Apply(tickSizes);
BENCHMARK(BM_TickWhileRecording)->Apply(tickSizes);
BENCHMARK(BM_TickThenPaintWhileRecording)->Apply(tickSizes);

}  // namespace

int main(int argc, char **argv)
{
    // The window goes before the application it was made in.
    return runQtBenchmarks<QApplication>(argc, argv, [] {
        theViewer.reset();
        theStreamingViewer.reset();
        dvoOcuviaHidClose();
    });
}
