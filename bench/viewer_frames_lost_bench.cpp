// Frames the viewer loses with a fast tracker: a real main window in this
// process, its own 20 ms timer running, the operator moving the IPD slider
// one step every 500 ms (each move sends all four settings, about 200 ms of
// blocking). The sample observer sees every sample a tick takes; a jump of
// n > 1 in the frame counter between consecutive samples lost n - 1 frames.
//
// The attach in the window's constructor (with its 500 ms pause) is counted
// apart: the live tracker numbers its reports from 0 when it is opened, so
// the frames sent before the first sample seen, and the gaps among the
// samples the first tick takes (everything the attach left queued), are the
// attach's losses. The measured span starts when that first tick ends.
//
// Needs the live virtual tracker, so it is run under the launcher:
//   OCUVIA_SIM_RATE=2000 build/sim/ocuvia-sim -- build/bench/viewer_frames_lost_bench [--duration=SECONDS]
// On the offscreen platform by default (no preview); with the preview:
//   OCUVIA_SIM_RATE=2000 QT_QPA_PLATFORM=xcb xvfb-run -a build/sim/ocuvia-sim -- build/bench/viewer_frames_lost_bench
#include <benchmark/benchmark.h>

#include <QAbstractSlider>
#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "Form1.h"
#include "frames_lost.h"
#include "ocuvia.h"
#include "qt_benchmark_main.h"
#include "quiet_stdout.h"

namespace {

using frames_lost::Clock;
using frames_lost::FrameGaps;
using frames_lost::msBetween;
using frames_lost::TickWatch;

double gDurationSeconds = 60;
constexpr auto kMovePeriod = std::chrono::milliseconds(500);

// The build's virtual camera registry and Mesa's runtime folder, unless the
// caller chose others: the preview needs them on the xcb platform.
void useTheBuildsGStreamerSetup()
{
    setenv("GST_REGISTRY", OCUVIA_GST_REGISTRY, 0);
    setenv("XDG_RUNTIME_DIR", OCUVIA_XDG_RUNTIME_DIR, 0);
}

void BM_FramesLostWhileOperating(benchmark::State &state)
{
    useTheBuildsGStreamerSetup();
    for (auto _ : state) {
        const Clock::time_point constructStart = Clock::now();
        auto window = withQuietStdout([] { return std::make_unique<Form1>(); });
        const Clock::time_point constructed = Clock::now();
        if (window->connectedOcuvia == OCUVIA_MODEL_NONE) {
            state.SkipWithError("no tracker: run under the ocuvia-sim launcher");
            break;
        }
        window->show();

        // The attach: what the first tick takes.
        FrameGaps attach;
        std::optional<uint64_t> firstFrame;
        std::optional<uint64_t> previousFrame;
        // The measured span.
        FrameGaps span;
        bool counting = false;
        uint64_t spanFirstFrame = 0;
        Clock::time_point spanStart;

        uint64_t ticks = 0;
        uint64_t emptyTicks = 0;
        uint64_t samplesAtLastTickEnd = 0;
        double longestTickGapMs = 0;
        double longestTickMs = 0;
        double tickMsTotal = 0;
        std::optional<Clock::time_point> previousTickStart;

        uint64_t moves = 0;
        double longestMoveMs = 0;
        double moveMsTotal = 0;

        window->setSampleObserver([&](const T_RESULTS_STRUCT &sample) {
            if (!firstFrame)
                firstFrame = sample.frameCount;
            (counting ? span : attach).add(previousFrame, sample.frameCount);
            previousFrame = sample.frameCount;
        });

        QEventLoop loop;
        QTimer operatorMoves;
        operatorMoves.setInterval(kMovePeriod);
        bool up = true;
        QObject::connect(&operatorMoves, &QTimer::timeout, [&] {
            // Up to the end of the slider, then back down, as a hand would.
            QSlider *slider = window->trackBarIPD;
            if (slider->value() >= slider->maximum())
                up = false;
            else if (slider->value() <= slider->minimum())
                up = true;
            const Clock::time_point moveStart = Clock::now();
            slider->triggerAction(up ? QAbstractSlider::SliderSingleStepAdd : QAbstractSlider::SliderSingleStepSub);
            const double ms = msBetween(moveStart, Clock::now());
            ++moves;
            moveMsTotal += ms;
            longestMoveMs = std::max(longestMoveMs, ms);
        });

        TickWatch watch(window->tmrMain);
        watch.onTickEnd = [&] {
            const Clock::time_point end = Clock::now();
            const uint64_t samplesNow = attach.samples + span.samples;
            if (!counting) {
                if (samplesNow == 0)
                    return;
                // The first tick took what the attach left: from here on
                // the span is measured.
                counting = true;
                spanStart = end;
                spanFirstFrame = *previousFrame + 1;
                operatorMoves.start();
                QTimer::singleShot(std::chrono::milliseconds(static_cast<int64_t>(gDurationSeconds * 1000)), &loop,
                                   &QEventLoop::quit);
                samplesAtLastTickEnd = samplesNow;
                return;
            }
            ++ticks;
            if (samplesNow == samplesAtLastTickEnd)
                ++emptyTicks;
            samplesAtLastTickEnd = samplesNow;
            const double tickMs = msBetween(watch.start, end);
            tickMsTotal += tickMs;
            longestTickMs = std::max(longestTickMs, tickMs);
            if (previousTickStart)
                longestTickGapMs = std::max(longestTickGapMs, msBetween(*previousTickStart, watch.start));
            previousTickStart = watch.start;
        };

        loop.exec();
        operatorMoves.stop();
        window->tmrMain->stop();
        const double spanSeconds = std::chrono::duration<double>(Clock::now() - spanStart).count();
        const QString video = window->lblVideo->text();
        window.reset();

        const uint64_t lastFrame = previousFrame.value_or(0);
        state.counters["attach_ms"] = msBetween(constructStart, constructed);
        state.counters["attach_first_frame"] = static_cast<double>(firstFrame.value_or(0));
        state.counters["attach_sent"] = static_cast<double>(spanFirstFrame);
        state.counters["attach_received"] = static_cast<double>(attach.samples);
        state.counters["attach_lost"] = static_cast<double>(spanFirstFrame - attach.samples);
        state.counters["seconds"] = spanSeconds;
        state.counters["sent"] = static_cast<double>(lastFrame + 1 - spanFirstFrame);
        state.counters["samples"] = static_cast<double>(span.samples);
        state.counters["frames_lost"] = static_cast<double>(span.lost);
        state.counters["loss_events"] = static_cast<double>(span.gaps);
        state.counters["largest_loss"] = static_cast<double>(span.largestGap);
        state.counters["out_of_order"] = static_cast<double>(span.outOfOrder);
        state.counters["ticks"] = static_cast<double>(ticks);
        state.counters["empty_ticks"] = static_cast<double>(emptyTicks);
        state.counters["longest_tick_gap_ms"] = longestTickGapMs;
        state.counters["longest_tick_ms"] = longestTickMs;
        state.counters["mean_tick_ms"] = ticks > 0 ? tickMsTotal / static_cast<double>(ticks) : 0;
        state.counters["moves"] = static_cast<double>(moves);
        state.counters["longest_move_ms"] = longestMoveMs;
        state.counters["mean_move_ms"] = moves > 0 ? moveMsTotal / static_cast<double>(moves) : 0;
        state.SetLabel(video.toStdString());
    }
}
BENCHMARK(BM_FramesLostWhileOperating)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char **argv)
{
    frames_lost::takeDuration(argc, argv, gDurationSeconds);
    return runQtBenchmarks<QApplication>(argc, argv);
}
