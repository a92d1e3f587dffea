// One tick of the main window's 20 ms timer during a calibration, as
// viewer_tick_bench times it outside one: 40 samples (a 2000 Hz tracker) and
// 1 sample, the tick alone and with the paints it leaves to the event loop.
//
// BM_SequenceTick: the target sequence runs; every sample draws the target
// into the display-sized target window and gathers both eyes' gaze. The
// sequence is kept going by rewinding it to its first target (outside the
// timing) before its last target can end it, so no timed tick holds the fit.
// BM_FitTick: the one tick whose 40 samples end a 9-target sequence, with
// the fit and the results picture.
// BM_CalibratedGazeTick: after a calibration, with calibrated data selected,
// every sample draws both eyes' gaze dots into the target window and the
// mirror.
//
// The scripted virtual tracker is linked ahead of libOcuvia; its reports are
// sent outside the timing. The target window covers the first screen: 800x800
// on the offscreen platform (the default here), a real display's size under
//   QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1920x1080x24" build-bench/bench/viewer_calibration_tick_bench
// The label names the target window's size.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "Dialogs.h"
#include "Form1.h"
#include "Form2.h"
#include "calibration_sequence.h"
#include "ocuvia.h"
#include "ocuvia_sim.h"
#include "qt_benchmark_main.h"
#include "quiet_stdout.h"
#include "tick_sizes.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTicksToFillCharts = 10;
constexpr size_t kBusyTick = 40;

// Camera pixels carry four fractional bits in a raw report.
constexpr uint16_t kRawScale = 16;
constexpr double kGlintX = 300;
constexpr double kGlintY = 240;

int16_t scaled(double value)
{
    return static_cast<int16_t>(std::lround(value * kRawScale));
}

// A tracked eye whose gaze vector is the subject's true one for the target,
// with a little jitter, so that the fit works on gaze it can fit.
ocuvia_sim::RawEyeBlock eyeLookingAt(int eye, double targetX, double targetY, uint64_t frame)
{
    static const std::array<std::array<double, 16>, 2> truth = {
        ocuvia_sim::SyntheticSubject::groundTruthCalibration(0, 138.76, 500.0),
        ocuvia_sim::SyntheticSubject::groundTruthCalibration(1, 138.76, 500.0)};
    const auto [gazeX, gazeY] =
        ocuvia_sim::SyntheticSubject::gazeVectorFor(truth[static_cast<size_t>(eye)], 138.76, targetX, targetY);
    const double jitter = 0.2 * std::sin(static_cast<double>(frame) * 0.37 + eye);
    ocuvia_sim::RawEyeBlock block;
    block.status = 0x0f;
    block.scale = kRawScale;
    block.pupilWidth = scaled(20);
    block.pupilHeight = scaled(18);
    block.pupilX = scaled(kGlintX + gazeX + jitter);
    block.pupilY = scaled(kGlintY + gazeY - jitter);
    block.glint1X = block.glint2X = scaled(kGlintX);
    block.glint1Y = block.glint2Y = scaled(kGlintY);
    return block;
}

// A tracked eye on the display, wandering over most of it.
ocuvia_sim::CalibratedEyeBlock eyeOnDisplay(uint64_t frame, double offset)
{
    const double t = static_cast<double>(frame) * 0.003 + offset;
    ocuvia_sim::CalibratedEyeBlock block;
    block.status = 0x0f;
    block.pupilWidth = 20 * 32;
    block.pupilHeight = 18 * 32;
    block.screenX = static_cast<int16_t>(std::lround(350 * std::sin(t) * 32));
    block.screenY = static_cast<int16_t>(std::lround(250 * std::cos(t * 0.8) * 32));
    return block;
}

// The window over a scripted Halo tracking both eyes, built once: its
// connect sleeps 500 ms.
struct Viewer {
    Viewer()
    {
        // calibMatrix.txt would land in the working directory.
        QDir::setCurrent(workDir.path());
        answerer.message = [](const QString &, const QString &, dialogs::Icon) {};
        dialogs::setAnswerer(&answerer);
        ocuvia_sim::resetScripted();
        ocuvia_sim::TrackerOptions options;
        options.parameters = {{ocuvia_sim::Param::kTracking, 3},
                              {ocuvia_sim::Param::kIpd, 32},
                              {ocuvia_sim::Param::kScroll, 120},
                              {ocuvia_sim::Param::kSrg, 18}};
        // No preview: its drawing runs on GStreamer's threads, not the tick.
        options.hasCamera = false;
        tracker = &ocuvia_sim::addTracker(options);
        window = withQuietStdout([] { return std::make_unique<Form1>(); });
        window->tmrMain->stop();
        window->show();
        window->setSampleObserver([this](const T_RESULTS_STRUCT &) { ++observed; });
    }

    ~Viewer() { dialogs::setAnswerer(nullptr); }

    // Reports of the kind the window asked for: raw ones looking at the
    // current target, or calibrated ones.
    void send(size_t reports)
    {
        const bool calibrated = window->isUsingCalibrated;
        const auto index = std::min<size_t>(window->pointIndex, calibration::kMaxTargets - 1);
        const targ_struct_2eye &target = window->calibPoints->points[index];
        for (size_t i = 0; i < reports; ++i) {
            if (calibrated)
                tracker->send(ocuvia_sim::calibratedReport(frame, eyeOnDisplay(frame, 0), eyeOnDisplay(frame, 0.5)));
            else
                tracker->send(ocuvia_sim::rawReport(frame, eyeLookingAt(0, target.targetX, target.targetY, frame),
                                                    eyeLookingAt(1, target.targetX, target.targetY, frame)));
            ++frame;
        }
    }

    // An untimed tick, and the paints it leaves.
    void tick(size_t reports)
    {
        send(reports);
        window->tmrMain_Tick();
        QApplication::processEvents();
    }

    void startSequence()
    {
        withQuietStdout([this] {
            window->btnCalibrate_Click();
            return 0;
        });
        // The sequence takes samples once its target window is painted.
        const QDeadlineTimer deadline(5000);
        while (!window->sequenceTargetShown && !deadline.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        // Without it the sequence would wait for ever.
        if (!window->sequenceTargetShown)
            qFatal("the target window was never painted");
    }

    // Runs a whole sequence with raw data, its fit included.
    void calibrate()
    {
        startSequence();
        withQuietStdout([this] {
            while (window->currentMode == STATE_CALIBRATING)
                tick(kBusyTick);
            return 0;
        });
    }

    std::string targetWindowSize() const
    {
        const QSize size = window->calibPanel != nullptr ? window->calibPanel->size() : QSize();
        return "target " + std::to_string(size.width()) + "x" + std::to_string(size.height());
    }

    QTemporaryDir workDir;
    dialogs::Answerer answerer;
    ocuvia_sim::VirtualTracker *tracker = nullptr;
    std::unique_ptr<Form1> window;
    uint64_t frame = 0;
    uint64_t observed = 0;
};

// Made on first use; main destroys it while the application still exists.
std::unique_ptr<Viewer> theViewer;

Viewer &viewer()
{
    if (!theViewer)
        theViewer = std::make_unique<Viewer>();
    return *theViewer;
}

enum class Stage { Sequence, CalibratedGaze };

// Puts the window into the stage, outside the timing.
void enter(Viewer &v, Stage stage)
{
    if (stage == Stage::Sequence) {
        if (v.window->currentMode != STATE_CALIBRATING)
            v.startSequence();
    } else if (v.window->currentMode != STATE_CALIBRATED) {
        v.calibrate();
        withQuietStdout([&v] {
            v.window->rbtnDataCalibrated->setChecked(true);
            return 0;
        });
    }
    // Fill the chart ring, as a running viewer's is.
    for (int tick = 0; tick < kTicksToFillCharts; ++tick) {
        if (stage == Stage::Sequence && v.window->pointIndex + 1 >= v.window->sequenceDotNumber)
            v.window->pointIndex = 0;
        v.tick(kBusyTick);
    }
}

void runTicks(benchmark::State &state, Stage stage, bool timePaints)
{
    const auto perTick = static_cast<size_t>(state.range(0));
    Viewer &v = viewer();
    enter(v, stage);
    const auto expectedMode = stage == Stage::Sequence ? STATE_CALIBRATING : STATE_CALIBRATED;

    const uint64_t observedBefore = v.observed;
    double seconds = 0;
    for (auto _ : state) {
        // At most one target ends in a tick: the last one never does.
        if (stage == Stage::Sequence && v.window->pointIndex + 1 >= v.window->sequenceDotNumber)
            v.window->pointIndex = 0;
        v.send(perTick);
        const Clock::time_point start = Clock::now();
        v.window->tmrMain_Tick();
        const Clock::time_point ticked = Clock::now();
        QApplication::processEvents();
        const double elapsed =
            std::chrono::duration<double>((timePaints ? Clock::now() : ticked) - start).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
    }
    if (v.window->currentMode != expectedMode)
        state.SkipWithError("the window left the calibration stage being timed");
    const auto samples = static_cast<double>(v.observed - observedBefore);
    const auto expected = static_cast<double>(state.iterations()) * static_cast<double>(perTick);
    if (samples != expected)
        state.SkipWithError("the tick did not take every sample sent");
    state.counters["us_per_sample"] = samples > 0 ? seconds * 1e6 / samples : 0;
    state.SetLabel(v.targetWindowSize());
}

void BM_SequenceTick(benchmark::State &state)
{
    runTicks(state, Stage::Sequence, false);
}

void BM_SequenceTickThenPaint(benchmark::State &state)
{
    runTicks(state, Stage::Sequence, true);
}

void BM_CalibratedGazeTick(benchmark::State &state)
{
    runTicks(state, Stage::CalibratedGaze, false);
}

void BM_CalibratedGazeTickThenPaint(benchmark::State &state)
{
    runTicks(state, Stage::CalibratedGaze, true);
}

// The tick that ends a 9-target sequence: each iteration runs a sequence
// untimed up to the last 40 samples, then times the tick that takes them
// (and the paints, with timePaints).
void runFitTicks(benchmark::State &state, bool timePaints)
{
    Viewer &v = viewer();
    if (v.window->isUsingCalibrated)
        withQuietStdout([&v] {
            v.window->rbtnDataRaw->setChecked(true);
            return 0;
        });
    v.window->rbCalibSlow->setChecked(true);
    int ended = 0;
    for (auto _ : state) {
        v.startSequence();
        Form1 &w = *v.window;
        // Every sample is tracked, so each counts: the samples still to come
        // before the last one ends the sequence.
        auto toEnd = [&w] {
            constexpr size_t kPerTarget = calibration::kSaccadeSamples + calibration::kFixationSamples;
            return static_cast<size_t>(w.remainingSaccade) + w.remainingFixation +
                   static_cast<size_t>(w.sequenceDotNumber - 1 - w.pointIndex) * kPerTarget;
        };
        withQuietStdout([&] {
            while (toEnd() > kBusyTick)
                v.tick(std::min(kBusyTick, toEnd() - kBusyTick));
            return 0;
        });
        v.send(kBusyTick);
        const auto [elapsed, mode] = withQuietStdout([&] {
            const Clock::time_point start = Clock::now();
            w.tmrMain_Tick();
            const Clock::time_point ticked = Clock::now();
            QApplication::processEvents();
            const double seconds =
                std::chrono::duration<double>((timePaints ? Clock::now() : ticked) - start).count();
            return std::pair{seconds, w.currentMode};
        });
        state.SetIterationTime(elapsed);
        if (mode == STATE_RAW)
            ++ended;
    }
    if (ended != state.iterations())
        state.SkipWithError("a timed tick did not end the sequence");
    state.SetLabel(v.targetWindowSize());
}

void BM_FitTick(benchmark::State &state)
{
    runFitTicks(state, false);
}

void BM_FitTickThenPaint(benchmark::State &state)
{
    runFitTicks(state, true);
}

void fitTick(benchmark::internal::Benchmark *benchmark)
{
    benchmark->Iterations(5)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5)
        ->DisplayAggregatesOnly(true);
}

BENCHMARK(BM_SequenceTick)->Apply(tickSizes);
BENCHMARK(BM_SequenceTickThenPaint)->Apply(tickSizes);
BENCHMARK(BM_CalibratedGazeTick)->Apply(tickSizes);
BENCHMARK(BM_CalibratedGazeTickThenPaint)->Apply(tickSizes);
BENCHMARK(BM_FitTick)->Apply(fitTick);
BENCHMARK(BM_FitTickThenPaint)->Apply(fitTick);

}  // namespace

int main(int argc, char **argv)
{
    // The window goes before the application it was made in.
    return runQtBenchmarks<QApplication>(argc, argv, [] {
        theViewer.reset();
        dvoOcuviaHidClose();
    });
}
