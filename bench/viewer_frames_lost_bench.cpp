// Frames the viewer loses with a fast tracker: a real main window in this
// process, its own 20 ms timer running, the operator moving the IPD slider
// one step every 500 ms (each move sends all four settings, about 200 ms of
// blocking). The sample observer sees every sample a tick takes; a jump of
// n > 1 in the frame counter between consecutive samples lost n - 1 frames.
//
// BM_FramesLostWhileRecording does the same with both recordings running:
// the operator starts a sample recording and then a video recording through
// their real save dialogs (a name typed into each, key by key, no slider
// moves while one is open), and stops both a second before the end. The
// tick gap around each of these clicks is reported, as is whether the
// sample file holds a line for every sample taken while it was open.
//
// The start-up is counted apart: the attach in the window's constructor
// (with its 500 ms pause), and the window's first showing and paints, which
// on a display hold the first ticks up for tens of milliseconds. The live
// tracker numbers its reports from 0 when it is opened, so the frames sent
// before the first sample seen, and the gaps among the samples taken in the
// first second after the constructor returns, are the start-up's losses.
// The measured span starts when the first tick after that second ends.
// The start-up figures hold for the first benchmark a process runs (the
// tracker stays open for the next): pick one with --benchmark_filter.
//
// Needs the live virtual tracker, so it is run under the launcher:
//   OCUVIA_SIM_RATE=2000 build/sim/ocuvia-sim -- build/bench/viewer_frames_lost_bench [--duration=SECONDS]
// On the offscreen platform by default (no preview, so no video recording);
// with the preview:
//   OCUVIA_SIM_RATE=2000 QT_QPA_PLATFORM=xcb xvfb-run -a build/sim/ocuvia-sim -- build/bench/viewer_frames_lost_bench
#include <benchmark/benchmark.h>

#include <QAbstractSlider>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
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
using frames_lost::useTheBuildsGStreamerSetup;

double gDurationSeconds = 60;
constexpr auto kMovePeriod = std::chrono::milliseconds(500);
constexpr auto kStartup = std::chrono::seconds(1);

// The operator's recording clicks, each timed from the click to the start
// of the first tick after it: how long a dialog's construction (or a
// recording's start or stop) holds the window up, plus up to one timer
// period.
struct OperatorClick {
    const char *counter;
    std::chrono::milliseconds at;  // after the span starts; negative: before its end
    QPushButton *Form1::*button;
};

// Answers the real save dialogs in the operator's place: the file name
// typed from 400 ms after the dialog shows.
class DialogAnswerer : public QObject {
public:
    explicit DialogAnswerer(const QString &folder) : folder_(folder)
    {
        poll_.setInterval(5);
        connect(&poll_, &QTimer::timeout, this, [this] { look(); });
        poll_.start();
    }

    bool dialogOpen() const { return QApplication::activeModalWidget() != nullptr; }
    QStringList answered;

private:
    void look()
    {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible() || dialog == seen_)
            return;
        seen_ = dialog;
        const QString suffix = dialog->nameFilters().value(0).contains(QStringLiteral("*.avi"))
                                   ? QStringLiteral("avi")
                                   : QStringLiteral("txt");
        const QString path = QDir(folder_).filePath(QStringLiteral("recording%1.%2").arg(answered.size()).arg(suffix));
        QPointer<QFileDialog> answering(dialog);
        QTimer::singleShot(kThinkMs, this, [this, answering, path] { typeKey(answering, path, 0); });
    }

    // The name typed over the selected default one key at a time, as the
    // operator does (each key runs the name field's completer), then Return.
    void typeKey(const QPointer<QFileDialog> &answering, const QString &path, qsizetype typed)
    {
        if (!answering)
            return;
        auto *name = answering->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (name == nullptr)
            return;
        if (typed == 0)
            name->selectAll();
        if (typed == path.size()) {
            answered << path;
            press(name, Qt::Key_Return, QString());
            return;
        }
        press(name, Qt::Key_unknown, path.mid(typed, 1));
        QTimer::singleShot(kKeyMs, this, [this, answering, path, typed] { typeKey(answering, path, typed + 1); });
    }

    static void press(QWidget *to, Qt::Key key, const QString &text)
    {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(to, &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(to, &up);
    }

    static constexpr int kThinkMs = 400;
    static constexpr int kKeyMs = 25;
    QString folder_;
    QTimer poll_;
    QFileDialog *seen_ = nullptr;
};

uint64_t linesIn(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return static_cast<uint64_t>(file.readAll().count('\n'));
}

void runOperating(benchmark::State &state, bool recording)
{
    useTheBuildsGStreamerSetup();
    for (auto _ : state) {
        QTemporaryDir folder;
        const Clock::time_point constructStart = Clock::now();
        auto window = withQuietStdout([] { return std::make_unique<Form1>(); });
        const Clock::time_point constructed = Clock::now();
        if (window->connectedOcuvia == OCUVIA_MODEL_NONE) {
            state.SkipWithError("no tracker: run under the ocuvia-sim launcher");
            break;
        }
        window->show();

        // The start-up: what the ticks of its first second take.
        FrameGaps startup;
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
        // Among the ticks while a save dialog is open: its typing.
        double longestDialogTickGapMs = 0;
        double longestTickMs = 0;
        double tickMsTotal = 0;
        std::optional<Clock::time_point> previousTickStart;

        uint64_t moves = 0;
        double longestMoveMs = 0;
        double moveMsTotal = 0;

        // Samples taken while the sample file was open, to set against its
        // data lines.
        uint64_t recordedSamples = 0;
        window->setSampleObserver([&](const T_RESULTS_STRUCT &sample) {
            if (!firstFrame)
                firstFrame = sample.frameCount;
            (counting ? span : startup).add(previousFrame, sample.frameCount);
            previousFrame = sample.frameCount;
            if (window->isRecordingData)
                ++recordedSamples;
        });

        const auto spanMs = std::chrono::milliseconds(static_cast<int64_t>(gDurationSeconds * 1000));
        const OperatorClick clicks[] = {
            // Halfway between slider moves, so that each gap is the click's own.
            {"start_data_gap_ms", std::chrono::milliseconds(750), &Form1::btnDataRecord},
            {"start_video_gap_ms", std::chrono::milliseconds(4250), &Form1::btnRecordVideo},
            {"stop_video_gap_ms", -std::chrono::milliseconds(1250), &Form1::btnRecordVideo},
            {"stop_data_gap_ms", -std::chrono::milliseconds(750), &Form1::btnDataRecord},
        };
        DialogAnswerer answerer(folder.path());
        // The click waiting for the first tick after it, and when it came.
        const OperatorClick *pendingClick = nullptr;
        Clock::time_point clickedAt;

        QEventLoop loop;
        QTimer operatorMoves;
        operatorMoves.setInterval(kMovePeriod);
        bool up = true;
        QObject::connect(&operatorMoves, &QTimer::timeout, [&] {
            // A modal dialog keeps the operator's hand off the slider; a
            // click is left to show its own gap.
            if (answerer.dialogOpen() || pendingClick != nullptr)
                return;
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
            const uint64_t samplesNow = startup.samples + span.samples;
            if (!counting) {
                if (samplesNow == 0 || end - constructed < kStartup)
                    return;
                // The window has settled: from here on the span is measured.
                counting = true;
                spanStart = end;
                spanFirstFrame = *previousFrame + 1;
                operatorMoves.start();
                QTimer::singleShot(spanMs, &loop, &QEventLoop::quit);
                if (recording)
                    for (const OperatorClick &click : clicks)
                        QTimer::singleShot(click.at.count() >= 0 ? click.at : spanMs + click.at, &loop, [&] {
                            // A click before the last one's first tick: the
                            // last one held the window up until now.
                            if (pendingClick != nullptr)
                                state.counters[pendingClick->counter] = msBetween(clickedAt, Clock::now());
                            pendingClick = &click;
                            clickedAt = Clock::now();
                            (window.get()->*click.button)->click();
                        });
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
            if (previousTickStart) {
                const double gapMs = msBetween(*previousTickStart, watch.start);
                longestTickGapMs = std::max(longestTickGapMs, gapMs);
                if (answerer.dialogOpen())
                    longestDialogTickGapMs = std::max(longestDialogTickGapMs, gapMs);
            }
            previousTickStart = watch.start;
            // The first tick after a click: for a dialog, the first inside
            // its own event loop.
            if (pendingClick != nullptr && watch.start > clickedAt) {
                state.counters[pendingClick->counter] = msBetween(clickedAt, watch.start);
                pendingClick = nullptr;
            }
        };

        loop.exec();
        operatorMoves.stop();
        window->tmrMain->stop();
        const double spanSeconds = std::chrono::duration<double>(Clock::now() - spanStart).count();
        const QString video = window->lblVideo->text();
        window.reset();

        const uint64_t lastFrame = previousFrame.value_or(0);
        state.counters["attach_ms"] = msBetween(constructStart, constructed);
        state.counters["startup_first_frame"] = static_cast<double>(firstFrame.value_or(0));
        state.counters["startup_sent"] = static_cast<double>(spanFirstFrame);
        state.counters["startup_received"] = static_cast<double>(startup.samples);
        state.counters["startup_lost"] = static_cast<double>(spanFirstFrame - startup.samples);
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
        if (recording) {
            const QString dataFile = answerer.answered.value(0);
            const QString videoFile = answerer.answered.value(1);
            state.counters["longest_dialog_tick_gap_ms"] = longestDialogTickGapMs;
            state.counters["dialogs_answered"] = static_cast<double>(answerer.answered.size());
            state.counters["recorded_samples"] = static_cast<double>(recordedSamples);
            // Less the header lines: one, and one per slider move.
            state.counters["data_lines"] = static_cast<double>(linesIn(dataFile));
            state.counters["video_bytes"] = static_cast<double>(QFileInfo(videoFile).size());
        }
        state.SetLabel(video.toStdString());
    }
}

void BM_FramesLostWhileOperating(benchmark::State &state)
{
    runOperating(state, false);
}
BENCHMARK(BM_FramesLostWhileOperating)->Iterations(1)->Unit(benchmark::kSecond);

void BM_FramesLostWhileRecording(benchmark::State &state)
{
    runOperating(state, true);
}
BENCHMARK(BM_FramesLostWhileRecording)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char **argv)
{
    frames_lost::takeDuration(argc, argv, gDurationSeconds);
    return runQtBenchmarks<QApplication>(argc, argv);
}
