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
// BM_SaveDialogGaps starts and stops both recordings over and over through
// their save dialogs, each answered by a typed name or by Escape, and
// reports the longest gap between the window's intakes of the tracker's
// reports (its ticks, and the intakes it makes itself around a dialog)
// around each kind of dialog moment: the dialog opening, a typed name
// accepted, Escape. Those reports wait meanwhile in the tracker's buffer,
// which holds 64 of them, 32 ms at 2000 a second. The dialogs show an
// empty folder, then one that holds 300 earlier recordings.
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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// Answers the real save dialogs in the operator's place, 400 ms after the
// dialog shows: a file in the folder given typed, or (while escaping is
// set) Escape.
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
    bool escaping = false;
    // The whole path typed (each key's completion lists folders on the
    // way), or only the name, in the folder the dialog shows.
    bool typesWholePath = true;
    // Called as the answering key goes to the dialog.
    std::function<void()> onAnswer;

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
        // A dialog opens where the last one was accepted, which may be an
        // earlier run's folder: the name goes into this one's.
        if (!typesWholePath && QDir(dialog->directory()) != QDir(folder_))
            dialog->setDirectory(folder_);
        if (escaping) {
            QTimer::singleShot(kThinkMs, this, [this, answering] {
                if (!answering)
                    return;
                if (onAnswer)
                    onAnswer();
                press(answering, Qt::Key_Escape, QString());
            });
            return;
        }
        const QString text = typesWholePath ? path : QFileInfo(path).fileName();
        QTimer::singleShot(kThinkMs, this, [this, answering, text, path] { typeKey(answering, text, path, 0); });
    }

    // The name typed over the selected default one key at a time, as the
    // operator does (each key runs the name field's completer), then Return.
    void typeKey(const QPointer<QFileDialog> &answering, const QString &text, const QString &path, qsizetype typed)
    {
        if (!answering)
            return;
        auto *name = answering->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (name == nullptr)
            return;
        if (typed == 0)
            name->selectAll();
        if (typed == text.size()) {
            answered << path;
            if (onAnswer)
                onAnswer();
            press(name, Qt::Key_Return, QString());
            return;
        }
        press(name, Qt::Key_unknown, text.mid(typed, 1));
        QTimer::singleShot(kKeyMs, this,
                           [this, answering, text, path, typed] { typeKey(answering, text, path, typed + 1); });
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
    // Guarded: a new dialog can be made where a destroyed one was.
    QPointer<QFileDialog> seen_;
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

// When the window took in the tracker's reports: a sample seen more than
// 1 ms after the one before starts an intake (at 2000 reports a second
// every intake holds at least one).
class IntakeGaps {
public:
    // Called for every sample the window hands on.
    void sample(Clock::time_point now)
    {
        if (!lastSample_ || now - *lastSample_ > std::chrono::milliseconds(1)) {
            if (lastIntake_)
                gaps_.push_back({*lastIntake_, now});
            lastIntake_ = now;
        }
        lastSample_ = now;
    }

    struct Gap {
        Clock::time_point from, to;
        double ms() const { return msBetween(from, to); }
    };
    const std::vector<Gap> &gaps() const { return gaps_; }

    // The longest gap that ends in (after, upTo].
    double longestEndingIn(Clock::time_point after, Clock::time_point upTo) const
    {
        double longest = 0;
        for (const Gap &gap : gaps_)
            if (gap.to > after && gap.to <= upTo)
                longest = std::max(longest, gap.ms());
        return longest;
    }

    // The n-th intake after a moment (n from 1), if it came.
    std::optional<Clock::time_point> intakeAfter(Clock::time_point moment, size_t n) const
    {
        for (const Gap &gap : gaps_)
            if (gap.to > moment && --n == 0)
                return gap.to;
        return std::nullopt;
    }

private:
    std::optional<Clock::time_point> lastSample_;
    std::optional<Clock::time_point> lastIntake_;
    std::vector<Gap> gaps_;
};

// A dialog's moments: the click that opens it, when it first showed, the
// answering key and when it was gone.
struct DialogMoments {
    bool video = false;
    bool escaped = false;
    Clock::time_point clicked;
    std::optional<Clock::time_point> shown, answered, gone;
};

void BM_SaveDialogGaps(benchmark::State &state)
{
    useTheBuildsGStreamerSetup();
    for (auto _ : state) {
        QTemporaryDir folder;
        // The folder of a lab that has recorded for a while: the dialog
        // lists it on every showing.
        for (int64_t n = 0; n < state.range(0); ++n) {
            QFile earlier(folder.filePath(n % 4 == 0 ? QStringLiteral("session%1.avi").arg(n)
                                                     : QStringLiteral("OcuviaData_session%1.txt").arg(n)));
            if (earlier.open(QIODevice::WriteOnly))
                earlier.write(QByteArray(4096, 'x'));
        }
        // Names chosen by a cancelled dialog are made in the working folder.
        const QString startFolder = QDir::currentPath();
        QDir::setCurrent(folder.path());
        auto window = withQuietStdout([] { return std::make_unique<Form1>(); });
        if (window->connectedOcuvia == OCUVIA_MODEL_NONE) {
            QDir::setCurrent(startFolder);
            state.SkipWithError("no tracker: run under the ocuvia-sim launcher");
            break;
        }
        window->show();
        const bool video = window->btnRecordVideo->isEnabled();

        FrameGaps frames;
        std::optional<uint64_t> previousFrame;
        IntakeGaps intakes;
        bool counting = false;
        window->setSampleObserver([&](const T_RESULTS_STRUCT &sample) {
            if (!counting)
                return;
            intakes.sample(Clock::now());
            frames.add(previousFrame, sample.frameCount);
            previousFrame = sample.frameCount;
        });

        DialogAnswerer answerer(folder.path());
        answerer.typesWholePath = false;
        std::vector<DialogMoments> dialogs;
        std::vector<Clock::time_point> stops;
        answerer.onAnswer = [&] {
            if (!dialogs.empty())
                dialogs.back().answered = Clock::now();
        };
        // Whether the newest dialog has shown or gone, looked at as each
        // tick ends (after its intake).
        TickWatch watch(window->tmrMain);
        watch.onTickEnd = [&] {
            if (dialogs.empty())
                return;
            DialogMoments &newest = dialogs.back();
            const bool open = answerer.dialogOpen();
            if (open && !newest.shown)
                newest.shown = Clock::now();
            if (!open && newest.answered && !newest.gone)
                newest.gone = Clock::now();
        };

        // The operator's steps, over and over: a sample recording started
        // through its dialog, a video recording started through its
        // dialog, the video stopped, the samples stopped. Each step waits
        // for the last one's dialog to be gone and half a second more, so
        // that every gap measured belongs to one step; each round answers
        // its two dialogs another way, so that every pairing comes round.
        enum class Step { StartData, StartVideo, StopVideo, StopData };
        const Step round[] = {Step::StartData, Step::StartVideo, Step::StopVideo, Step::StopData};
        const size_t stepsPerRound = video ? 4 : 2;
        size_t step = 0;
        Clock::time_point lastStepEnd = Clock::now();
        QEventLoop loop;
        QTimer operatorHand;
        operatorHand.setInterval(50);
        const auto takeStep = [&] {
            if (answerer.dialogOpen()) {
                lastStepEnd = Clock::now();
                return;
            }
            if (Clock::now() - lastStepEnd < std::chrono::milliseconds(500))
                return;
            const size_t roundNumber = step / stepsPerRound;
            const Step next = video ? round[step % 4] : (step % 2 == 0 ? Step::StartData : Step::StopData);
            ++step;
            const bool startsData = next == Step::StartData;
            if (startsData || next == Step::StartVideo) {
                const bool escape = startsData ? roundNumber % 2 == 1 : (roundNumber / 2) % 2 == 1;
                answerer.escaping = escape;
                dialogs.push_back({!startsData, escape, Clock::now(), {}, {}, {}});
                (startsData ? window->btnDataRecord : window->btnRecordVideo)->click();
            } else {
                stops.push_back(Clock::now());
                (next == Step::StopData ? window->btnDataRecord : window->btnRecordVideo)->click();
            }
            lastStepEnd = Clock::now();
        };
        QObject::connect(&operatorHand, &QTimer::timeout, takeStep);
        const Clock::time_point start = Clock::now();
        // A second for the window to settle before anything is counted.
        QTimer::singleShot(1000, &loop, [&] {
            counting = true;
            operatorHand.start();
            QTimer::singleShot(static_cast<int>(gDurationSeconds * 1000), &loop, [&] {
                // The round in progress is finished first.
                QObject::connect(&operatorHand, &QTimer::timeout, &loop, [&] {
                    if (step % stepsPerRound == 0 && !answerer.dialogOpen())
                        loop.quit();
                });
            });
        });
        loop.exec();
        operatorHand.stop();
        window->tmrMain->stop();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count() - 1;
        window.reset();
        QDir::setCurrent(startFolder);

        // Around each moment, the longest gap between intakes:
        // - opening: the gaps that end from the click to the first tick
        //   with the dialog showing;
        // - answered (a typed name, or Escape): those that end from the
        //   key to the second intake after it (the window's own intake as
        //   the dialog returns, then its next tick, after the dialog is
        //   destroyed) - for a video dialog only the first, as the second
        //   spans the library's start of the recording, which reads the
        //   tracker itself meanwhile;
        // - open: those that end while the dialog shows, before the key.
        double opening = 0, typedName = 0, escape = 0, open = 0, videoStartCall = 0;
        int complete = 0;
        for (const DialogMoments &dialog : dialogs) {
            if (!dialog.shown || !dialog.answered || !dialog.gone)
                continue;
            ++complete;
            opening = std::max(opening, intakes.longestEndingIn(dialog.clicked, *dialog.shown));
            open = std::max(open, intakes.longestEndingIn(*dialog.shown, *dialog.answered));
            const std::optional<Clock::time_point> first = intakes.intakeAfter(*dialog.answered, 1);
            const std::optional<Clock::time_point> second = first ? intakes.intakeAfter(*first, 1) : std::nullopt;
            const std::optional<Clock::time_point> end = dialog.video ? first : second;
            if (!end)
                continue;
            double &answered = dialog.escaped ? escape : typedName;
            answered = std::max(answered, intakes.longestEndingIn(*dialog.answered, *end));
            if (dialog.video && second)
                videoStartCall = std::max(videoStartCall, msBetween(*first, *second));
        }
        // The same measure away from every dialog and stop: the timer's own.
        double elsewhere = 0;
        for (const IntakeGaps::Gap &gap : intakes.gaps()) {
            const auto near = [&gap](Clock::time_point from, Clock::time_point to) {
                return gap.to > from - std::chrono::milliseconds(100) && gap.from < to + std::chrono::milliseconds(300);
            };
            bool nearClick = false;
            for (const DialogMoments &dialog : dialogs)
                nearClick = nearClick || near(dialog.clicked, dialog.gone.value_or(Clock::now()));
            for (const Clock::time_point stop : stops)
                nearClick = nearClick || near(stop, stop);
            if (!nearClick)
                elsewhere = std::max(elsewhere, gap.ms());
        }
        state.counters["dialogs"] = static_cast<double>(dialogs.size());
        state.counters["dialogs_seen_through"] = complete;
        state.counters["opening_gap_ms"] = opening;
        state.counters["typed_name_gap_ms"] = typedName;
        state.counters["escape_gap_ms"] = escape;
        state.counters["while_open_gap_ms"] = open;
        state.counters["video_start_call_ms"] = videoStartCall;
        state.counters["elsewhere_gap_ms"] = elsewhere;
        state.counters["seconds"] = seconds;
        state.counters["samples"] = static_cast<double>(frames.samples);
        state.counters["frames_lost"] = static_cast<double>(frames.lost);
        state.counters["out_of_order"] = static_cast<double>(frames.outOfOrder);
        state.SetLabel(video ? "with video" : "no preview: sample recordings only");
        state.counters["files_in_folder"] = static_cast<double>(state.range(0));
    }
}
// The argument: earlier recordings in the folder the dialogs show.
BENCHMARK(BM_SaveDialogGaps)->Arg(0)->Arg(300)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char **argv)
{
    frames_lost::takeDuration(argc, argv, gDurationSeconds);
    return runQtBenchmarks<QApplication>(argc, argv);
}
