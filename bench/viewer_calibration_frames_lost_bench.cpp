// Frames the viewer loses through a whole calibration with a fast tracker: a
// real main window in this process, its own 20 ms timer running, and the
// operator's steps made from the event loop as clicks would be:
//   sequence  Calibrate, 9 targets, until the last sample starts the fit;
//   fit       the rest of the tick that ran the fit (three two-eye fits and
//             the results picture, on the UI thread);
//   results   raw data with the results shown, 1 s after the fit and 1 s
//             after the upload;
//   apply     Apply Calibration (both eyes' uploads, each blocking, then the
//             success box, answered here) up to the end of the next tick;
//   switch    Calibrated data selected, up to the end of the next tick;
//   live      live calibrated gaze for --duration seconds (default 60).
// A jump of n > 1 in the frame counter between consecutive samples lost
// n - 1 frames, counted in the phase of the later sample. The data type
// switch empties the library's queue on purpose: the frames it throws away
// (the counter jump across the switch) are counted apart as
// switch_discarded, not as lost. The attach is counted apart too, as in
// viewer_frames_lost_bench.
//
// The subject follows the targets through the virtual tracker's control
// file (OCUVIA_SIM_CONTROL; a temporary one unless the caller names one):
// each new target is written as a look line, and free viewing comes back
// after the sequence.
//
// Per phase: <phase>_samples, _lost, _largest_loss, _longest_tick_ms,
// _longest_tick_gap_ms (between tick starts, counted in the phase of the
// later tick). The blocking calls: calibrate_ms (the Calibrate click, made
// at the end of the attach's tick), fit_stall_ms (from the sample before the
// fit to the one that ran it), fit_call_ms (the same three fits on the same
// points, called again afterwards), apply_ms, switch_ms.
//
// Needs the live virtual tracker, so it is run under the launcher:
//   OCUVIA_SIM_RATE=2000 build/sim/ocuvia-sim -- build/bench/viewer_calibration_frames_lost_bench [--duration=SECONDS]
// On the offscreen platform by default; with a display-sized target window:
//   OCUVIA_SIM_RATE=2000 QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1920x1080x24" build/sim/ocuvia-sim -- build/bench/viewer_calibration_frames_lost_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QRadioButton>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "Dialogs.h"
#include "Form1.h"
#include "Form2.h"
#include "frames_lost.h"
#include "ocuvia.h"
#include "qt_benchmark_main.h"
#include "quiet_stdout.h"

namespace {

using frames_lost::Clock;
using frames_lost::FrameGaps;
using frames_lost::msBetween;
using frames_lost::TickWatch;
using frames_lost::useTheBuildsGStreamerSetup;

double gDurationSeconds = 60;
// What the operator takes to look at the results, before and after Apply.
constexpr auto kResultsPause = std::chrono::seconds(1);
// A sequence of 9 targets at 2000 Hz takes well under a second; one that has
// not ended by then is stuck.
constexpr auto kSequenceLimit = std::chrono::seconds(30);

enum Phase { kAttach, kSequence, kFit, kResults, kApply, kSwitch, kLive, kPhases };
constexpr std::array<const char *, kPhases> kPhaseNames = {"attach", "sequence", "fit", "results",
                                                           "apply",  "switch",   "live"};

struct PhaseRecord {
    FrameGaps gaps;
    uint64_t ticks = 0;
    double longestTickMs = 0;
    double longestTickGapMs = 0;
};

// Where the subject looks, through the virtual tracker's control file.
class Look {
public:
    Look()
    {
        if (const char *named = std::getenv("OCUVIA_SIM_CONTROL"); named != nullptr && *named != '\0') {
            path = QString::fromLocal8Bit(named);
        } else {
            path = dir.filePath(QStringLiteral("control"));
            // Read when the bus is first set up, in the window's constructor.
            setenv("OCUVIA_SIM_CONTROL", path.toLocal8Bit().constData(), 1);
        }
        write("look free");
    }

    void at(double x, double y) { write("look " + std::to_string(x) + " " + std::to_string(y)); }
    void anywhere() { write("look free"); }

private:
    // Replaced whole, so that the tracker never reads half a line.
    void write(const std::string &line)
    {
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write((line + "\n").c_str());
            file.commit();
        }
    }

    QTemporaryDir dir;
    QString path;
};

void BM_FramesLostThroughCalibration(benchmark::State &state)
{
    useTheBuildsGStreamerSetup();
    // calibMatrix.txt lands in the working directory.
    QTemporaryDir workDir;
    const QString previousDir = QDir::currentPath();
    QDir::setCurrent(workDir.path());
    Look look;
    int messages = 0;
    bool applied = false;
    dialogs::Answerer answerer;
    answerer.message = [&](const QString &, const QString &caption, dialogs::Icon icon) {
        ++messages;
        applied = applied || (caption == QStringLiteral("Updated Ocuvia") && icon == dialogs::Icon::Information);
    };
    dialogs::setAnswerer(&answerer);

    for (auto _ : state) {
        auto window = withQuietStdout([] { return std::make_unique<Form1>(); });
        if (window->connectedOcuvia == OCUVIA_MODEL_NONE) {
            state.SkipWithError("no tracker: run under the ocuvia-sim launcher");
            break;
        }
        window->show();

        std::array<PhaseRecord, kPhases> phases{};
        Phase phase = kAttach;
        std::optional<uint64_t> previousFrame;
        uint64_t spanFirstFrame = 0;
        std::optional<Clock::time_point> previousSampleAt;
        double calibrateMs = 0;
        double fitStallMs = 0;
        double applyMs = 0;
        double switchMs = 0;
        // The counter jump across the switch: the queue the switch emptied.
        std::optional<uint64_t> lastFrameBeforeSwitch;
        std::optional<uint64_t> switchDiscarded;
        bool applyReturned = false;
        bool switched = false;
        bool sequenceEnded = false;
        // The Calibrate click takes samples in itself, before the sequence
        // runs.
        bool calibrateReturned = false;
        uint16_t lookingAt = UINT16_MAX;
        std::optional<Clock::time_point> previousTickStart;
        const char *failure = nullptr;

        QEventLoop loop;
        auto fail = [&](const char *why) {
            failure = why;
            loop.quit();
        };

        window->setSampleObserver([&](const T_RESULTS_STRUCT &sample) {
            const Clock::time_point now = Clock::now();
            if (phase == kSwitch && !switchDiscarded) {
                // The first sample after the switch: the jump is the queue
                // it emptied, not a loss.
                switchDiscarded = sample.frameCount - *lastFrameBeforeSwitch - 1;
                phases[kSwitch].gaps.add(std::nullopt, sample.frameCount);
            } else {
                phases[phase].gaps.add(previousFrame, sample.frameCount);
            }
            previousFrame = sample.frameCount;
            if (phase == kSequence && calibrateReturned && window->currentMode != STATE_CALIBRATING) {
                // This sample's step ran the fit and drew the results.
                fitStallMs = msBetween(previousSampleAt.value_or(now), now);
                phase = kFit;
                sequenceEnded = true;
            }
            previousSampleAt = now;
        });

        auto apply = [&] {
            phase = kApply;
            const Clock::time_point start = Clock::now();
            withQuietStdout([&] {
                window->btnSend_Click();
                return 0;
            });
            applyMs = msBetween(start, Clock::now());
            applyReturned = true;
        };
        auto selectCalibrated = [&] {
            lastFrameBeforeSwitch = previousFrame;
            phase = kSwitch;
            const Clock::time_point start = Clock::now();
            withQuietStdout([&] {
                window->rbtnDataCalibrated->setChecked(true);
                return 0;
            });
            switchMs = msBetween(start, Clock::now());
            switched = true;
        };

        TickWatch watch(window->tmrMain);
        watch.onTickEnd = [&] {
            const Clock::time_point end = Clock::now();
            if (phase == kAttach) {
                if (!previousFrame)
                    return;
                // The first tick took what the attach left: the calibration
                // starts from here.
                spanFirstFrame = *previousFrame + 1;
                previousTickStart = watch.start;
                phase = kSequence;
                const Clock::time_point start = Clock::now();
                withQuietStdout([&] {
                    window->btnCalibrate_Click();
                    return 0;
                });
                calibrateMs = msBetween(start, Clock::now());
                calibrateReturned = true;
                if (window->currentMode != STATE_CALIBRATING) {
                    fail("the calibration did not start");
                    return;
                }
                lookingAt = window->pointIndex;
                look.at(window->calibPoints->points[lookingAt].targetX, window->calibPoints->points[lookingAt].targetY);
                QTimer::singleShot(kSequenceLimit, &loop, [&] {
                    if (!sequenceEnded)
                        fail("the sequence did not end");
                });
                return;
            }
            PhaseRecord &record = phases[phase];
            ++record.ticks;
            const double tickMs = msBetween(watch.start, end);
            record.longestTickMs = std::max(record.longestTickMs, tickMs);
            if (previousTickStart)
                record.longestTickGapMs =
                    std::max(record.longestTickGapMs, msBetween(*previousTickStart, watch.start));
            previousTickStart = watch.start;

            if (phase == kSequence && window->pointIndex != lookingAt && window->pointIndex < window->sequenceDotNumber) {
                lookingAt = window->pointIndex;
                const targ_struct_2eye &target = window->calibPoints->points[lookingAt];
                look.at(target.targetX, target.targetY);
            } else if (phase == kFit) {
                look.anywhere();
                phase = kResults;
                QTimer::singleShot(kResultsPause, &loop, apply);
            } else if (phase == kApply && applyReturned) {
                phase = kResults;
                if (!applied)
                    fail("the upload failed");
                QTimer::singleShot(kResultsPause, &loop, selectCalibrated);
            } else if (phase == kSwitch && switched && switchDiscarded) {
                if (window->currentMode != STATE_CALIBRATED)
                    fail("calibrated data was not selected");
                phase = kLive;
                QTimer::singleShot(std::chrono::milliseconds(static_cast<int64_t>(gDurationSeconds * 1000)), &loop,
                                   &QEventLoop::quit);
            }
        };

        // The fit prints its matrices.
        withQuietStdout([&] { return loop.exec(); });
        window->tmrMain->stop();
        if (failure != nullptr) {
            state.SkipWithError(failure);
            break;
        }

        // The viewer's fit again on the points it gathered, timed alone.
        std::array<double, 16> left{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 1};
        std::array<double, 16> right = left;
        int32_t leftError = 0;
        int32_t rightError = 0;
        const Clock::time_point fitStart = Clock::now();
        withQuietStdout([&] {
            for (int pass = 0; pass < 3; ++pass)
                dvoOcuviaCalibrateDual(window->sequenceDotNumber, window->calibPoints->points, left.data(),
                                       right.data(), window->currentRPC, window->viewingDistance, &leftError,
                                       &rightError);
            return 0;
        });
        const double fitCallMs = msBetween(fitStart, Clock::now());
        const QSize target = window->calibPanel != nullptr ? window->calibPanel->size() : QSize();
        window.reset();

        uint64_t samples = 0;
        uint64_t lost = 0;
        for (int p = kSequence; p < kPhases; ++p) {
            const PhaseRecord &record = phases[static_cast<size_t>(p)];
            const std::string name = kPhaseNames[static_cast<size_t>(p)];
            state.counters[name + "_samples"] = static_cast<double>(record.gaps.samples);
            state.counters[name + "_lost"] = static_cast<double>(record.gaps.lost);
            state.counters[name + "_largest_loss"] = static_cast<double>(record.gaps.largestGap);
            state.counters[name + "_longest_tick_ms"] = record.longestTickMs;
            state.counters[name + "_longest_tick_gap_ms"] = record.longestTickGapMs;
            samples += record.gaps.samples;
            lost += record.gaps.lost;
            if (record.gaps.outOfOrder != 0)
                state.SkipWithError("samples out of order");
        }
        double longestTickMs = 0;
        double longestTickGapMs = 0;
        for (const PhaseRecord &record : phases) {
            longestTickMs = std::max(longestTickMs, record.longestTickMs);
            longestTickGapMs = std::max(longestTickGapMs, record.longestTickGapMs);
        }
        const uint64_t sent = previousFrame.value_or(0) + 1 - spanFirstFrame;
        state.counters["attach_received"] = static_cast<double>(phases[kAttach].gaps.samples);
        state.counters["sent"] = static_cast<double>(sent);
        state.counters["samples"] = static_cast<double>(samples);
        state.counters["frames_lost"] = static_cast<double>(lost);
        state.counters["switch_discarded"] = static_cast<double>(switchDiscarded.value_or(0));
        // Zero unless frames went missing in a way the counts above miss.
        state.counters["unaccounted"] =
            static_cast<double>(sent) - static_cast<double>(samples + lost + switchDiscarded.value_or(0));
        state.counters["longest_tick_ms"] = longestTickMs;
        state.counters["longest_tick_gap_ms"] = longestTickGapMs;
        state.counters["calibrate_ms"] = calibrateMs;
        state.counters["fit_stall_ms"] = fitStallMs;
        state.counters["fit_call_ms"] = fitCallMs;
        state.counters["fit_error_left"] = leftError;
        state.counters["fit_error_right"] = rightError;
        state.counters["apply_ms"] = applyMs;
        state.counters["switch_ms"] = switchMs;
        state.counters["messages"] = messages;
        state.SetLabel("target " + std::to_string(target.width()) + "x" + std::to_string(target.height()));
    }
    dialogs::setAnswerer(nullptr);
    QDir::setCurrent(previousDir);
}
BENCHMARK(BM_FramesLostThroughCalibration)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char **argv)
{
    frames_lost::takeDuration(argc, argv, gDurationSeconds);
    return runQtBenchmarks<QApplication>(argc, argv);
}
