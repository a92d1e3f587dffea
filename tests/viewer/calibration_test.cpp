// Calibration in the main window over the scripted virtual tracker: the
// target sequence driven sample by sample, the fit and its results picture,
// the live calibrated gaze, and Apply Calibration with calibMatrix.txt.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <QThread>

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "CalibCanvas.h"
#include "Dialogs.h"
#include "Form2.h"
#include "calibration_sequence.h"
#include "gaze_stream.h"
#include "viewer_fixture.h"

using namespace viewer_test;

namespace {

// The unprivileged user of Debian systems.
constexpr uid_t kNobody = 65534;

struct Gaze {
    int16_t x = 0;
    int16_t y = 0;
};

// An eye whose glints sit at the origin, so that its raw gaze vector is its
// pupil position; untracked it still has a pupil but no glint.
ocuvia_sim::RawEyeBlock eyeLooking(Gaze gaze, bool tracked = true)
{
    ocuvia_sim::RawEyeBlock eye;
    eye.status = tracked ? 0x0f : 0x01;
    eye.pupilWidth = 20;
    eye.pupilHeight = 18;
    eye.pupilX = gaze.x;
    eye.pupilY = gaze.y;
    return eye;
}

ocuvia_sim::CalibratedEyeBlock eyeOnScreen(double x, double y, bool tracked = true)
{
    ocuvia_sim::CalibratedEyeBlock eye;
    eye.status = tracked ? 0x0f : 0x01;
    eye.pupilWidth = 20 * 32;
    eye.pupilHeight = 18 * 32;
    eye.screenX = static_cast<int16_t>(x * 32);
    eye.screenY = static_cast<int16_t>(y * 32);
    return eye;
}

struct Message {
    QString text;
    QString caption;
    dialogs::Icon icon;
};

// The bounding box of the pixels of one colour.
QRect pixelsOf(const QImage &image, QRgb color)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (line[x] == color)
                box |= QRect(x, y, 1, 1);
    }
    return box;
}

// Where a dot of this colour sits, in pixels from the window's centre, and
// its radius; radius 0 when there is none.
struct Dot {
    int x = 0;
    int y = 0;
    int radius = 0;
    bool operator==(const Dot &) const = default;
};

Dot dotOf(const QImage &image, QRgb color)
{
    const QRect box = pixelsOf(image, color);
    if (box.isEmpty())
        return {};
    return {box.left() + box.width() / 2 - image.width() / 2, box.top() + box.height() / 2 - image.height() / 2,
            box.width() / 2};
}

char *toString(const Dot &dot)
{
    return QTest::toString(QStringLiteral("(%1, %2) r %3").arg(dot.x).arg(dot.y).arg(dot.radius));
}

const targ_struct_2eye &point(const Form1 &window, int n)
{
    return window.calibPoints->points[n];
}

}  // namespace

// A Halo with both eyes tracked, the window shown (its load allocates the
// calibration records), and message boxes answered by the test.
class CalibrationTest : public QObject {
    Q_OBJECT

private:
    ocuvia_sim::VirtualTracker *tracker = nullptr;
    std::unique_ptr<Form1> window;
    std::vector<Message> messages;
    dialogs::Answerer answerer;
    uint64_t frame = 1;
    std::optional<WorkingFolder> workDir;

    void open(int model = ocuvia_sim::Model::kHalo, int trackedEyes = 3)
    {
        ocuvia_sim::TrackerOptions options;
        options.model = model;
        options.parameters = {{ocuvia_sim::Param::kTracking, trackedEyes}};
        tracker = &plugIn(options);
        window = buildWindow();
        window->show();
    }

    void sendRaw(Gaze left, Gaze right, bool leftTracked = true, bool rightTracked = true)
    {
        tracker->send(ocuvia_sim::rawReport(frame++, eyeLooking(left, leftTracked), eyeLooking(right, rightTracked)));
    }

    // A tick, then, when it began a new target, the paint that puts that
    // target on the screen (no timer runs in these tests, so no tick comes
    // in between).
    void tick()
    {
        window->tmrMain_Tick();
        if (window->currentMode == STATE_CALIBRATING && !window->sequenceTargetShown)
            QVERIFY(QTest::qWaitFor([this] { return window->sequenceTargetShown; }));
    }

    // One sample, then a tick that takes it.
    void step(Gaze left = {}, Gaze right = {}, bool leftTracked = true, bool rightTracked = true)
    {
        sendRaw(left, right, leftTracked, rightTracked);
        tick();
    }

    // Samples in ticks of 32: the tracker's input buffer holds 64.
    void feed(int count, Gaze left, Gaze right)
    {
        for (int n = 1; n <= count; ++n) {
            sendRaw(left, right);
            if (n % 32 == 0 || n == count)
                tick();
        }
    }

    // Runs the current target's saccade and fixation with these gaze
    // vectors, for a sequence of both eyes.
    void runTarget(Gaze left, Gaze right)
    {
        feed(calibration::kSaccadeSamples + calibration::kFixationSamples, left, right);
    }

    // Calibrate as the operator presses it. The sequence takes samples once
    // its target window has been painted, which needs the event loop.
    void calibrate()
    {
        window->btnCalibrate_Click();
        if (window->currentMode == STATE_CALIBRATING)
            QVERIFY(QTest::qWaitFor([this] { return window->sequenceTargetShown; }));
    }

    // A one-eye sequence takes odd frames only: twice the samples.
    void runTargetOneEye(Gaze left, Gaze right)
    {
        feed(2 * (calibration::kSaccadeSamples + calibration::kFixationSamples), left, right);
    }

    const QImage &targetPicture() { return window->backBuffer->image(); }
    const QImage &mirrorPicture() { return window->viewBuffer->image(); }

private slots:
    void init()
    {
        emptyBus();
        messages.clear();
        answerer.message = [this](const QString &text, const QString &caption, dialogs::Icon icon) {
            messages.push_back({text, caption, icon});
        };
        dialogs::setAnswerer(&answerer);
        frame = 1;
        // calibMatrix.txt lands in the working directory.
        workDir.emplace();
    }

    void cleanup()
    {
        window.reset();
        dialogs::setAnswerer(nullptr);
        workDir.reset();
        emptyBus();
    }

    // --- starting a sequence --------------------------------------------

    void eyesByModelAndCheckBoxes_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<int>("trackedEyes");
        QTest::addColumn<int>("expected");
        QTest::newRow("Halo both") << ocuvia_sim::Model::kHalo << 3 << int(EYES_BOTH);
        QTest::newRow("Halo right") << ocuvia_sim::Model::kHalo << 2 << int(EYES_RIGHT);
        QTest::newRow("Halo left") << ocuvia_sim::Model::kHalo << 1 << int(EYES_LEFT);
        QTest::newRow("Halo none") << ocuvia_sim::Model::kHalo << 0 << int(EYES_NONE);
        QTest::newRow("Prism both") << ocuvia_sim::Model::kPrism << 3 << int(EYES_LEFT);
        QTest::newRow("Prism right") << ocuvia_sim::Model::kPrism << 2 << int(EYES_NONE);
        QTest::newRow("Vista left") << ocuvia_sim::Model::kVista << 1 << int(EYES_LEFT);
    }

    void eyesByModelAndCheckBoxes()
    {
        QFETCH(int, model);
        QFETCH(int, trackedEyes);
        QFETCH(int, expected);
        open(model, trackedEyes);
        calibrate();
        QCOMPARE(int(window->calibratingMode), expected);
        if (expected == EYES_NONE) {
            QCOMPARE(messages.size(), size_t{1});
            QCOMPARE(messages[0].text,
                     QStringLiteral("The calibration procedure requires at lease one eye to be tracked."));
            QCOMPARE(messages[0].caption, QStringLiteral("Calibration"));
            QCOMPARE(messages[0].icon, dialogs::Icon::Information);
            QVERIFY(window->calibPanel == nullptr);
            QCOMPARE(window->currentMode, STATE_RAW);
            QVERIFY(window->checkBoxTrackLeftEye->isEnabled());
        } else {
            QVERIFY(messages.empty());
            QCOMPARE(window->currentMode, STATE_CALIBRATING);
            QVERIFY(!window->checkBoxTrackLeftEye->isEnabled());
            QVERIFY(!window->checkBoxTrackRightEye->isEnabled());
        }
    }

    // The target window covers the display; the mirror is the display over
    // 4.5 inside pnlSmallViewer, made once and reused.
    void windowsCoverTheDisplayAndTheMirrorIsReused()
    {
        open();
        calibrate();
        QScreen *screen = QGuiApplication::primaryScreen();
        Form2 *target = window->calibPanel;
        QVERIFY(target->isWindow());
        QVERIFY(target->windowFlags().testFlag(Qt::FramelessWindowHint));
        QCOMPARE(target->windowTitle(), QStringLiteral("Form2"));
        QCOMPARE(target->geometry(), screen->geometry());
        QCOMPARE(window->backBuffer->size(), screen->geometry().size());
        const QSize mirror = calibration::mirrorSize(screen->geometry().size());
        QCOMPARE(window->viewForm->parentWidget(), window->pnlSmallViewer);
        QCOMPARE(window->viewForm->size(), mirror);
        QCOMPARE(window->pnlSmallViewer->size(), mirror);
        QCOMPARE(window->viewBuffer->size(), mirror);

        Form2 *firstMirror = window->viewForm;
        QPointer<Form2> firstTarget = target;
        calibrate();
        QCOMPARE(window->viewForm, firstMirror);
        QVERIFY(firstTarget.isNull());
        QVERIFY(window->calibPanel->isVisible());
    }

    void calibratingSwitchesBackToRawData()
    {
        open();
        window->rbtnDataCalibrated->setChecked(true);
        QCOMPARE(tracker->resultsType(), 1);
        calibrate();
        QVERIFY(window->rbtnDataRaw->isChecked());
        QCOMPARE(tracker->resultsType(), 0);
        QCOMPARE(window->currentMode, STATE_CALIBRATING);
    }

    void layoutsForEachPaceAndSpacing_data()
    {
        QTest::addColumn<QString>("pace");
        QTest::addColumn<QString>("spacing");
        QTest::addColumn<std::vector<calibration::Target>>("targets");
        using T = calibration::Target;
        QTest::newRow("3 at 300") << "rbCalibFast" << "rbSeparationFar"
                                  << std::vector<T>{{0, -200}, {150, 100}, {-150, 100}};
        QTest::newRow("3 at 225") << "rbCalibFast" << "rbSeparationMedium"
                                  << std::vector<T>{{0, -150}, {112, 75}, {-112, 75}};
        QTest::newRow("5 at 150") << "rbCalibMedium" << "rbSeparationClose"
                                  << std::vector<T>{{-150, -150}, {150, -150}, {0, 0}, {-150, 150}, {150, 150}};
        QTest::newRow("9 at 225") << "rbCalibSlow" << "rbSeparationMedium"
                                  << std::vector<T>{{-225, -225}, {0, -225}, {225, -225}, {-225, 0}, {0, 0},
                                                    {225, 0},     {-225, 225}, {0, 225},   {225, 225}};
    }

    void layoutsForEachPaceAndSpacing()
    {
        QFETCH(QString, pace);
        QFETCH(QString, spacing);
        QFETCH(std::vector<calibration::Target>, targets);
        open();
        window->findChild<QRadioButton *>(pace)->setChecked(true);
        window->findChild<QRadioButton *>(spacing)->setChecked(true);
        calibrate();
        QCOMPARE(window->dotNumber, uint16_t(targets.size()));
        for (size_t n = 0; n < targets.size(); ++n) {
            QCOMPARE(point(*window, int(n)).targetX, double(targets[n].x));
            QCOMPARE(point(*window, int(n)).targetY, double(targets[n].y));
        }
        // Each target is shown where the layout puts it: the saccade's
        // last dot, radius 24, centred on it.
        for (const calibration::Target &target : targets) {
            feed(calibration::kSaccadeSamples, {}, {});
            QCOMPARE(dotOf(targetPicture(), calibration::kRed), (Dot{target.x, target.y, 24}));
            feed(calibration::kFixationSamples, {}, {});
        }
    }

    // --- the sequence, sample by sample ----------------------------------

    void saccadeGrowsAndFixationShrinks()
    {
        open();
        calibrate();
        for (int n = 0; n < calibration::kSaccadeSamples; ++n) {
            step();
            QCOMPARE(targetPicture().pixel(0, 0), calibration::kGray);
            // Radius 0 on the first sample draws nothing.
            QCOMPARE(dotOf(targetPicture(), calibration::kRed), n == 0 ? Dot{} : (Dot{-300, -300, n}));
            QCOMPARE(window->remainingSaccade, uint16_t(24 - n));
        }
        for (int n = 0; n < calibration::kFixationSamples - 1; ++n) {
            step({10, 20}, {30, 40});
            QCOMPARE(dotOf(targetPicture(), calibration::kRed), Dot{});
            QCOMPARE(dotOf(targetPicture(), calibration::kGreen), (Dot{-300, -300, 40 - n}));
            QCOMPARE(window->remainingFixation, uint16_t(39 - n));
        }
        QCOMPARE(window->xAvgVectLeft.size(), size_t{39});
        step({10, 20}, {30, 40});
        // The 40th value reduces the target and starts the next one.
        QCOMPARE(window->pointIndex, uint16_t{1});
        QVERIFY(window->xAvgVectLeft.empty());
        QCOMPARE(window->remainingSaccade, uint16_t{25});
        QCOMPARE(window->remainingFixation, uint16_t{40});
    }

    void untrackedSamplesHoldTheCountdown_data()
    {
        QTest::addColumn<int>("trackedEyes");
        QTest::addColumn<bool>("leftTracked");
        QTest::addColumn<bool>("rightTracked");
        QTest::addColumn<bool>("counts");
        QTest::newRow("both wanted, both tracked") << 3 << true << true << true;
        QTest::newRow("both wanted, left lost") << 3 << false << true << false;
        QTest::newRow("both wanted, right lost") << 3 << true << false << false;
        QTest::newRow("left wanted, right lost") << 1 << true << false << true;
        QTest::newRow("left wanted, left lost") << 1 << false << true << false;
        QTest::newRow("right wanted, left lost") << 2 << false << true << true;
        QTest::newRow("right wanted, right lost") << 2 << true << false << false;
    }

    void untrackedSamplesHoldTheCountdown()
    {
        QFETCH(int, trackedEyes);
        QFETCH(bool, leftTracked);
        QFETCH(bool, rightTracked);
        QFETCH(bool, counts);
        open(ocuvia_sim::Model::kHalo, trackedEyes);
        calibrate();
        // Odd frames only, so that one-eye sequences take every sample.
        auto oddStep = [&](bool left, bool right) {
            if (frame % 2 == 0)
                ++frame;
            step({1, 2}, {3, 4}, left, right);
        };
        for (int n = 0; n < calibration::kSaccadeSamples; ++n)
            oddStep(true, true);
        for (int n = 0; n < 5; ++n) {
            oddStep(leftTracked, rightTracked);
            const uint16_t remaining = counts ? uint16_t(39 - n) : uint16_t{40};
            QCOMPARE(window->remainingFixation, remaining);
            QCOMPARE(dotOf(targetPicture(), calibration::kGreen).radius, remaining + (counts ? 1 : 0));
        }
        const size_t gathered = counts ? 5 : 0;
        const bool left = trackedEyes != 2;
        const bool right = trackedEyes != 1;
        QCOMPARE(window->xAvgVectLeft.size(), left ? gathered : 0);
        QCOMPARE(window->yAvgVectLeft.size(), left ? gathered : 0);
        QCOMPARE(window->xAvgVectRight.size(), right ? gathered : 0);
        QCOMPARE(window->yAvgVectRight.size(), right ? gathered : 0);
    }

    // With one eye, even frame counters are ignored outright (not even
    // drawn); with both, every sample is used.
    void evenFramesOnlyCountForBothEyes_data()
    {
        QTest::addColumn<int>("trackedEyes");
        QTest::addColumn<int>("advancedBy");
        QTest::newRow("left") << 1 << 0;
        QTest::newRow("right") << 2 << 0;
        QTest::newRow("both") << 3 << 10;
    }

    void evenFramesOnlyCountForBothEyes()
    {
        QFETCH(int, trackedEyes);
        QFETCH(int, advancedBy);
        open(ocuvia_sim::Model::kHalo, trackedEyes);
        calibrate();
        const QImage before = targetPicture().copy();
        for (int n = 0; n < 10; ++n) {
            frame = 2 * uint64_t(n) + 2;
            step();
        }
        QCOMPARE(window->remainingSaccade, uint16_t(25 - advancedBy));
        if (advancedBy == 0)
            QCOMPARE(targetPicture(), before);
    }

    // A calibrated report has no raw gaze vector: one that arrives during a
    // sequence (a tracker late to switch) does not count.
    void calibratedReportsDoNotCount()
    {
        open();
        calibrate();
        for (int n = 0; n < 5; ++n)
            tracker->send(ocuvia_sim::calibratedReport(frame++, eyeOnScreen(1, 1), eyeOnScreen(1, 1)));
        tick();
        QCOMPARE(window->remainingSaccade, uint16_t{25});
        step();
        QCOMPARE(window->remainingSaccade, uint16_t{24});
    }

    // Each component is reduced on its own to the 21st smallest of 40.
    void targetsReduceToThe21stSmallestValue()
    {
        open();
        calibrate();
        std::vector<int16_t> xs(40), ys(40);
        for (int n = 0; n < 40; ++n) {
            xs[size_t(n)] = int16_t(100 + n);
            ys[size_t(n)] = int16_t(-200 - 3 * n);
        }
        std::mt19937 shuffler(7);
        std::shuffle(xs.begin(), xs.end(), shuffler);
        std::shuffle(ys.begin(), ys.end(), shuffler);
        feed(calibration::kSaccadeSamples, {}, {});
        for (size_t n = 0; n < 40; ++n)
            sendRaw({xs[n], ys[n]}, {int16_t(-xs[n]), int16_t(2 * ys[n])});
        tick();
        const targ_struct_2eye &first = point(*window, 0);
        QCOMPARE(first.leftGazeX, 120.0);
        QCOMPARE(first.leftGazeY, -200.0 - 3 * 19);
        QCOMPARE(first.rightGazeX, -119.0);
        QCOMPARE(first.rightGazeY, 2 * (-200.0 - 3 * 39) + 2 * 3 * 20);
    }

    // A recording sets calibratingMode to both eyes on every sample it
    // writes; the running sequence keeps the eyes it started with. On a
    // Prism with both boxes ticked a sequence covers the left eye: a
    // recording started at its third target leaves the right eye's stored
    // matrix alone and fits the left one from this sequence's values.
    void aRecordingKeepsTheSequencesEyes()
    {
        open(ocuvia_sim::Model::kPrism, 3);
        const std::array<double, 16> earlierRight{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 1};
        window->currentRightCalib = std::make_unique<std::array<double, 16>>(earlierRight);
        window->lblErrR->setText(QStringLiteral("7"));
        answerer.saveFileName = [this](const dialogs::SaveRequest &) {
            return std::optional<QString>(workDir->filePath(QStringLiteral("samples.txt")));
        };
        window->rbCalibFast->setChecked(true);
        calibrate();
        QCOMPARE(window->sequenceEyes, EYES_LEFT);
        const std::array<Gaze, 3> left{{{0, -40}, {30, 20}, {-30, 20}}};
        runTargetOneEye(left[0], {99, 99});
        runTargetOneEye(left[1], {99, 99});
        feed(10, left[2], {99, 99});
        window->btnTextRecord_Click();
        QVERIFY(window->isRecordingData);
        feed(2 * (calibration::kSaccadeSamples + calibration::kFixationSamples), left[2], {99, 99});
        QCOMPARE(window->calibratingMode, EYES_BOTH);
        QCOMPARE(window->currentMode, STATE_RAW);

        QCOMPARE(*window->currentRightCalib, earlierRight);
        QCOMPARE(window->lblErrR->text(), QStringLiteral("7"));
        std::array<targ_struct, 3> records{};
        for (int n = 0; n < 3; ++n) {
            const targ_struct_2eye &p = point(*window, n);
            QCOMPARE(p.leftGazeX, double(left[size_t(n)].x));
            QCOMPARE(p.leftGazeY, double(left[size_t(n)].y));
            records[size_t(n)] = {p.targetX, p.targetY, p.leftGazeX, p.leftGazeY};
        }
        std::array<double, 16> expected{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 1};
        const int32_t error = dvoOcuviaCalibrateSingle(3, records.data(), expected.data(), 138.76, 500.0);
        QCOMPARE(window->lblErrL->text(), QString::number(error));
        QVERIFY(window->currentLeftCalib);
        for (size_t k = 0; k < 12; ++k)
            QCOMPARE((*window->currentLeftCalib)[k], expected[k]);
        QVERIFY(!pixelsOf(targetPicture(), calibration::kGreen).isValid());
        window->btnTextRecord_Click();
    }

    // A Vista reports no right eye: a sequence run while a recording runs
    // (which asks for both eyes) still gathers its left eye and ends.
    void aVistaSequenceCompletesWhileRecording()
    {
        open(ocuvia_sim::Model::kVista, 1);
        answerer.saveFileName = [this](const dialogs::SaveRequest &) {
            return std::optional<QString>(workDir->filePath(QStringLiteral("samples.txt")));
        };
        window->btnTextRecord_Click();
        QVERIFY(window->isRecordingData);
        window->rbCalibFast->setChecked(true);
        calibrate();
        QCOMPARE(window->sequenceEyes, EYES_LEFT);
        // Two frames a report, 2n and 2n + 1: one of them counts.
        for (Gaze g : {Gaze{0, -40}, Gaze{30, 20}, Gaze{-30, 20}}) {
            for (int n = 1; n <= calibration::kSaccadeSamples + calibration::kFixationSamples; ++n) {
                tracker->send(ocuvia_sim::rawReport(frame++, eyeLooking(g), eyeLooking(g)));
                if (n % 16 == 0)
                    tick();
            }
            tick();
        }
        QCOMPARE(window->currentMode, STATE_RAW);
        QVERIFY(window->currentLeftCalib);
        QCOMPARE(point(*window, 1).leftGazeX, 30.0);
        window->btnTextRecord_Click();
    }

    // --- the fit and the results -----------------------------------------

    void bothEyesFitThreeDualPassesAndShowTheResults()
    {
        open();
        window->rbCalibFast->setChecked(true);
        calibrate();
        const std::array<Gaze, 3> left{{{0, -40}, {30, 20}, {-30, 20}}};
        const std::array<Gaze, 3> right{{{2, -38}, {33, 21}, {-28, 22}}};
        for (size_t n = 0; n < 3; ++n)
            runTarget(left[n], right[n]);
        QCOMPARE(window->currentMode, STATE_RAW);

        // The same records through the library directly.
        std::array<double, 16> expectLeft{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 1};
        std::array<double, 16> expectRight = expectLeft;
        int32_t leftError = 0, rightError = 0;
        targ_struct_arr records = *window->calibPoints;
        for (int pass = 0; pass < 3; ++pass)
            QCOMPARE(dvoOcuviaCalibrateDual(3, records.points, expectLeft.data(), expectRight.data(), 138.76, 500.0,
                                            &leftError, &rightError),
                     OCUVIA_OK);
        QVERIFY(window->currentLeftCalib && window->currentRightCalib);
        for (size_t k = 0; k < 12; ++k) {
            QCOMPARE((*window->currentLeftCalib)[k], expectLeft[k]);
            QCOMPARE((*window->currentRightCalib)[k], expectRight[k]);
        }
        for (const auto *stored : {window->currentLeftCalib.get(), window->currentRightCalib.get()})
            QCOMPARE((std::array<double, 4>{(*stored)[12], (*stored)[13], (*stored)[14], (*stored)[15]}),
                     (std::array<double, 4>{0, 0, 0, 1}));
        QCOMPARE(window->lblErrL->text(), QString::number(leftError));
        QCOMPARE(window->lblErrR->text(), QString::number(rightError));

        // The results picture: MintCream, a Black dot on each target and the
        // mapped gaze of each eye in Red and Green.
        QImage expected(targetPicture().size(), QImage::Format_ARGB32_Premultiplied);
        CalibCanvas reference(expected.size());
        calibration::paintBackground(expected.size(), reference, calibration::kMintCream);
        for (int n = 0; n < 3; ++n) {
            const targ_struct_2eye &p = point(*window, n);
            calibration::drawCalibDot(expected.size(), reference, calibration::kBlack, 3, int(p.targetX),
                                      int(p.targetY));
            double x = 0, y = 0;
            calibration::calcGaze(expectLeft.data(), p.leftGazeX, p.leftGazeY, 138.76, x, y);
            calibration::drawCalibDot(expected.size(), reference, calibration::kRed, 3, int(x), int(y));
            calibration::calcGaze(expectRight.data(), p.rightGazeX, p.rightGazeY, 138.76, x, y);
            calibration::drawCalibDot(expected.size(), reference, calibration::kGreen, 3, int(x), int(y));
        }
        QCOMPARE(targetPicture(), reference.image());
        QVERIFY(pixelsOf(targetPicture(), calibration::kBlack).isValid());

        // The sequence is over: samples draw nothing more, and the eye boxes
        // come back on the next tick.
        const QImage results = targetPicture().copy();
        step();
        QCOMPARE(targetPicture(), results);
        QVERIFY(window->checkBoxTrackLeftEye->isEnabled());
        QVERIFY(window->btnSend->isEnabled());
    }

    // One eye: one Single fit of that eye's records; the other eye's stored
    // matrix and error label stay as an earlier calibration left them.
    void oneEyeFitKeepsTheOtherEyesMatrix_data()
    {
        QTest::addColumn<bool>("rightEye");
        QTest::newRow("left only") << false;
        QTest::newRow("right only") << true;
    }

    void oneEyeFitKeepsTheOtherEyesMatrix()
    {
        QFETCH(bool, rightEye);
        open();
        window->rbCalibFast->setChecked(true);
        calibrate();
        for (Gaze g : {Gaze{0, -40}, Gaze{30, 20}, Gaze{-30, 20}})
            runTarget(g, {int16_t(g.x + 1), g.y});
        const std::array<double, 16> otherBefore = rightEye ? *window->currentLeftCalib : *window->currentRightCalib;
        QLabel *otherLabel = rightEye ? window->lblErrL : window->lblErrR;
        const QString otherText = otherLabel->text();

        (rightEye ? window->checkBoxTrackLeftEye : window->checkBoxTrackRightEye)->setChecked(false);
        tick();
        calibrate();
        QCOMPARE(window->calibratingMode, rightEye ? EYES_RIGHT : EYES_LEFT);
        const std::array<Gaze, 3> gaze{{{5, -45}, {35, 25}, {-25, 15}}};
        for (Gaze g : gaze)
            for (int n = 0; n < 2 * (calibration::kSaccadeSamples + calibration::kFixationSamples); ++n)
                step(rightEye ? Gaze{} : g, rightEye ? g : Gaze{});
        QCOMPARE(window->currentMode, STATE_RAW);
        QCOMPARE(rightEye ? *window->currentLeftCalib : *window->currentRightCalib, otherBefore);
        QCOMPARE(otherLabel->text(), otherText);

        std::array<targ_struct, 3> records{};
        for (int n = 0; n < 3; ++n) {
            const targ_struct_2eye &p = point(*window, n);
            const double x = rightEye ? p.rightGazeX : p.leftGazeX;
            const double y = rightEye ? p.rightGazeY : p.leftGazeY;
            QCOMPARE(x, double(gaze[size_t(n)].x));
            records[size_t(n)] = {p.targetX, p.targetY, x, y};
        }
        std::array<double, 16> expected{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 1};
        const int32_t error = dvoOcuviaCalibrateSingle(3, records.data(), expected.data(), 138.76, 500.0);
        QCOMPARE((rightEye ? window->lblErrR : window->lblErrL)->text(), QString::number(error));
        const std::array<double, 16> &fitted = rightEye ? *window->currentRightCalib : *window->currentLeftCalib;
        for (size_t k = 0; k < 12; ++k)
            QCOMPARE(fitted[k], expected[k]);
        // Only the calibrated eye's dots on the results picture.
        QCOMPARE(pixelsOf(targetPicture(), calibration::kGreen).isValid(), rightEye);
        QCOMPARE(pixelsOf(targetPicture(), calibration::kRed).isValid(), !rightEye);
    }

    // A pace chosen during a sequence is for the next one.
    void thePaceIsTakenWhenTheSequenceStarts()
    {
        open();
        window->rbCalibFast->setChecked(true);
        calibrate();
        window->rbCalibSlow->setChecked(true);
        for (int n = 0; n < 3; ++n)
            runTarget({int16_t(n), 1}, {int16_t(n), 2});
        QCOMPARE(window->currentMode, STATE_RAW);
        QCOMPARE(window->pointIndex, uint16_t{3});
    }

    // Calibrate during a sequence starts again from the first target; the
    // samples waiting at the click are taken in first, by the old one.
    void calibratingAgainStartsFromTheFirstTarget()
    {
        open();
        calibrate();
        runTarget({1, 1}, {1, 1});
        feed(30, {2, 2}, {2, 2});
        QCOMPARE(window->pointIndex, uint16_t{1});
        for (int n = 0; n < 10; ++n)
            sendRaw({2, 2}, {2, 2});
        calibrate();
        QCOMPARE(window->currentMode, STATE_CALIBRATING);
        QCOMPARE(window->pointIndex, uint16_t{0});
        QCOMPARE(window->remainingSaccade, uint16_t{25});
        QCOMPARE(window->remainingFixation, uint16_t{40});
        // Those ten went into the first sequence's second target, which the
        // new sequence forgets.
        for (const std::vector<double> *list :
             {&window->xAvgVectLeft, &window->yAvgVectLeft, &window->xAvgVectRight, &window->yAvgVectRight})
            QVERIFY(list->empty());
    }

    // However a sequence is abandoned at its second target, with 39 of that
    // target's values gathered, the next sequence's first target is reduced
    // from its own values only (stale ones would give the 21st smallest).
    void anAbandonedSequenceLeavesNothingForTheNext_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("slider") << "slider";
        QTest::newRow("display mode") << "mode";
        QTest::newRow("Calibrate again") << "calibrate";
        QTest::newRow("Escape") << "escape";
    }

    void anAbandonedSequenceLeavesNothingForTheNext()
    {
        QFETCH(QString, how);
        open();
        calibrate();
        runTarget({1, 1}, {1, 1});
        feed(calibration::kSaccadeSamples + calibration::kFixationSamples - 1, {-500, -500}, {-500, -500});
        QCOMPARE(window->pointIndex, uint16_t{1});
        QCOMPARE(window->xAvgVectLeft.size(), size_t{39});
        if (how == QStringLiteral("slider"))
            window->trackBarIPD->triggerAction(QSlider::SliderSingleStepAdd);
        else if (how == QStringLiteral("mode"))
            window->rbtnPupilometer->setChecked(true);
        else if (how == QStringLiteral("escape"))
            QTest::keyClick(window->calibPanel, Qt::Key_Escape);
        if (how != QStringLiteral("calibrate"))
            QCOMPARE(window->currentMode, STATE_RAW);
        calibrate();
        runTarget({100, 120}, {140, 160});
        QCOMPARE(window->pointIndex, uint16_t{1});
        const targ_struct_2eye &first = point(*window, 0);
        QCOMPARE(first.leftGazeX, 100.0);
        QCOMPARE(first.leftGazeY, 120.0);
        QCOMPARE(first.rightGazeX, 140.0);
        QCOMPARE(first.rightGazeY, 160.0);
    }

    void aSliderMovedMidSequenceEndsIt()
    {
        open();
        calibrate();
        feed(30, {1, 1}, {1, 1});
        const QImage last = targetPicture().copy();
        window->trackBarIPD->triggerAction(QSlider::SliderSingleStepAdd);
        QCOMPARE(window->currentMode, STATE_RAW);
        step();
        QCOMPARE(window->remainingFixation, uint16_t{35});
        QCOMPARE(targetPicture(), last);
    }

    // Closing the target window, by Escape or any other means, abandons the
    // sequence: however long the subject goes on looking, nothing is fitted,
    // the earlier calibration stays (matrices, error labels) and Apply
    // uploads and writes exactly what it did before.
    void closingTheTargetWindowAbandonsTheSequence_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Escape") << true;
        QTest::newRow("closed") << false;
    }

    void closingTheTargetWindowAbandonsTheSequence()
    {
        QFETCH(bool, escape);
        open();
        window->rbCalibMedium->setChecked(true);
        calibrate();
        for (Gaze g : {Gaze{-30, -30}, Gaze{30, -30}, Gaze{0, 0}, Gaze{-30, 30}, Gaze{30, 30}})
            runTarget(g, {int16_t(g.x + 2), int16_t(g.y - 1)});
        QCOMPARE(window->currentMode, STATE_RAW);
        window->btnSend_Click();
        const std::array<double, 16> left = *window->currentLeftCalib;
        const std::array<double, 16> right = *window->currentRightCalib;
        const QString leftLabel = window->lblErrL->text();
        const QString rightLabel = window->lblErrR->text();
        QFile file(QStringLiteral("calibMatrix.txt"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        file.close();
        std::vector<ocuvia_sim::Report> tables;
        for (uint16_t table = 1; table <= 6; ++table)
            tables.push_back(*tracker->calibrationTable(table));

        calibrate();
        for (int n = 0; n < 3; ++n)
            runTarget({int16_t(200 + n), -200}, {int16_t(-200 - n), 200});
        feed(calibration::kSaccadeSamples + 10, {77, 77}, {77, 77});
        QCOMPARE(window->pointIndex, uint16_t{3});
        if (escape)
            QTest::keyClick(window->calibPanel, Qt::Key_Escape);
        else
            window->calibPanel->close();
        QVERIFY(!window->calibPanel->isVisible());
        QCOMPARE(window->currentMode, STATE_RAW);
        feed(6 * (calibration::kSaccadeSamples + calibration::kFixationSamples), {77, 77}, {77, 77});
        QCOMPARE(window->currentMode, STATE_RAW);
        QCOMPARE(window->pointIndex, uint16_t{3});
        QVERIFY(window->checkBoxTrackLeftEye->isEnabled());
        QVERIFY(window->checkBoxTrackRightEye->isEnabled());
        QCOMPARE(*window->currentLeftCalib, left);
        QCOMPARE(*window->currentRightCalib, right);
        QCOMPARE(window->lblErrL->text(), leftLabel);
        QCOMPARE(window->lblErrR->text(), rightLabel);

        tracker->clearWritten();
        window->btnSend_Click();
        QCOMPARE(countWritten(*tracker, MessageId::kCalibrationBlock), size_t{6});
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), written);
        for (uint16_t table = 1; table <= 6; ++table)
            QCOMPARE(*tracker->calibrationTable(table), tables[table - 1]);
    }

    // Calibrate pressed while calibrated data is selected: the switch to raw
    // data and the settings take about 200 ms while the tracker streams on,
    // and the target window is painted only after that. The subject looks
    // far away until the window is painted and at the first target from
    // then on: the first target's values are those of the target.
    void onlyGazeAfterTheTargetWindowIsPaintedCounts()
    {
        open();
        tracker->startStream(250);
        ocuvia_sim::SyntheticSubject &subject = tracker->subject();
        const QPointF far(450, 350);
        subject.lookAt(far.x(), far.y());
        window->rbtnDataCalibrated->setChecked(true);
        tick();
        QCOMPARE(window->currentMode, STATE_CALIBRATED);
        window->btnCalibrate_Click();
        QCOMPARE(window->currentMode, STATE_CALIBRATING);
        // A slow display: more reports of the far gaze arrive before the
        // window is painted (sent by hand: the stream makes its reports
        // when they are read, with the gaze of that moment).
        tracker->stopStream();
        Gaze farGaze[2];
        for (int eye = 0; eye < 2; ++eye) {
            const auto v = ocuvia_sim::SyntheticSubject::gazeVectorFor(
                ocuvia_sim::SyntheticSubject::groundTruthCalibration(eye, 138.76, 500.0), 138.76, far.x(), far.y());
            farGaze[eye] = {int16_t(std::lround(v[0])), int16_t(std::lround(v[1]))};
        }
        for (int n = 0; n < 60; ++n)
            tracker->send(ocuvia_sim::rawReport(100000 + uint64_t(n), eyeLooking(farGaze[0]), eyeLooking(farGaze[1])));
        QVERIFY(QTest::qWaitFor([this] { return window->sequenceTargetShown; }));
        const targ_struct_2eye &first = point(*window, 0);
        subject.lookAt(first.targetX, first.targetY);
        tracker->startStream(250);
        QVERIFY(QTest::qWaitFor(
            [this] {
                tick();
                return window->pointIndex >= 1;
            },
            10000));
        tracker->stopStream();

        for (int eye = 0; eye < 2; ++eye) {
            const auto truth = ocuvia_sim::SyntheticSubject::groundTruthCalibration(eye, 138.76, 500.0);
            const auto atTarget =
                ocuvia_sim::SyntheticSubject::gazeVectorFor(truth, 138.76, first.targetX, first.targetY);
            const auto atFar = ocuvia_sim::SyntheticSubject::gazeVectorFor(truth, 138.76, far.x(), far.y());
            const QPointF reduced = eye == 0 ? QPointF(first.leftGazeX, first.leftGazeY)
                                             : QPointF(first.rightGazeX, first.rightGazeY);
            const QPointF target(atTarget[0], atTarget[1]);
            const double apart = QLineF(target, QPointF(atFar[0], atFar[1])).length();
            QVERIFY2(QLineF(reduced, target).length() < apart / 20,
                     qPrintable(QStringLiteral("eye %1 reduced to %2, %3; the target gives %4, %5")
                                    .arg(eye)
                                    .arg(reduced.x())
                                    .arg(reduced.y())
                                    .arg(target.x())
                                    .arg(target.y())));
        }
    }

    // Each target counts only once the target window has shown it: after a
    // long block (here Apply, which takes samples in between its uploads) a
    // batch of samples that ends one target does not run the next one
    // unseen.
    void aTargetCountsOnlyOnceItIsOnTheScreen()
    {
        open();
        window->rbCalibFast->setChecked(true);
        calibrate();
        for (Gaze g : {Gaze{0, -40}, Gaze{30, 20}, Gaze{-30, 20}})
            runTarget(g, g);
        calibrate();
        runTarget({0, -40}, {0, -40});
        feed(calibration::kSaccadeSamples + 35, {40, 20}, {40, 20});
        for (int n = 0; n < 60; ++n)
            sendRaw({40, 20}, {40, 20});
        window->btnSend_Click();
        QCOMPARE(window->pointIndex, uint16_t{2});
        QVERIFY(!window->sequenceTargetShown);
        QVERIFY(window->xAvgVectLeft.empty());
        QVERIFY(QTest::qWaitFor([this] { return window->sequenceTargetShown; }));
        runTarget({-40, 20}, {-40, 20});
        QCOMPARE(window->currentMode, STATE_RAW);
        QCOMPARE(point(*window, 2).leftGazeX, -40.0);
        QCOMPARE(point(*window, 2).rightGazeX, -40.0);
    }

    // The target window of an earlier sequence, painted late, does not put
    // the new sequence's first target on the screen.
    void anEarlierWindowsPaintDoesNotCount()
    {
        open();
        calibrate();
        window->calibPanel->repaint();
        window->btnCalibrate_Click();
        QVERIFY(!window->sequenceTargetShown);
        // Only the queued notice of the old window's paint, not the new
        // window's paint.
        QCoreApplication::sendPostedEvents(window.get(), QEvent::MetaCall);
        QVERIFY(!window->sequenceTargetShown);
    }

    // --- live calibrated gaze --------------------------------------------

    void liveGazeInTheTargetWindowAndTheMirror()
    {
        open();
        calibrate();
        window->rbtnDataCalibrated->setChecked(true);
        QCOMPARE(window->currentMode, STATE_CALIBRATED);
        tracker->send(ocuvia_sim::calibratedReport(frame++, eyeOnScreen(-120.5, 64.25), eyeOnScreen(200, -90)));
        tick();
        QCOMPARE(targetPicture().pixel(0, 0), calibration::kMintCream);
        QCOMPARE(mirrorPicture().pixel(0, 0), calibration::kBlue);
        QCOMPARE(dotOf(targetPicture(), calibration::kRed), (Dot{-120, 64, 3}));
        QCOMPARE(dotOf(targetPicture(), calibration::kGreen), (Dot{200, -90, 3}));
        const calibration::MirrorScale scale =
            calibration::mirrorScale(window->calibPanel->size(), window->viewForm->size());
        QCOMPARE(dotOf(mirrorPicture(), calibration::kRed), (Dot{int(-120.5 / scale.sx), int(64.25 / scale.sy), 3}));
        QCOMPARE(dotOf(mirrorPicture(), calibration::kGreen), (Dot{int(200 / scale.sx), int(-90 / scale.sy), 3}));

        // An untracked eye is not drawn.
        tracker->send(ocuvia_sim::calibratedReport(frame++, eyeOnScreen(10, 10, false), eyeOnScreen(20, 20)));
        tick();
        QCOMPARE(dotOf(targetPicture(), calibration::kRed), Dot{});
        QCOMPARE(dotOf(targetPicture(), calibration::kGreen), (Dot{20, 20, 3}));
    }

    // --- Apply Calibration -----------------------------------------------

    void applyWritesOneBlockPerStoredEye_data()
    {
        QTest::addColumn<bool>("left");
        QTest::addColumn<bool>("right");
        QTest::newRow("left only") << true << false;
        QTest::newRow("right only") << false << true;
        QTest::newRow("both") << true << true;
    }

    void applyWritesOneBlockPerStoredEye()
    {
        QFETCH(bool, left);
        QFETCH(bool, right);
        open();
        const std::array<double, 16> leftMatrix{1.5,  -0.25, 1e-05, 0.0001, 2,   3,       0.00012345678, -1.5e6,
                                                1234, 0.5,   -7,    500,    0.1, 1000000, 999999,        1};
        std::array<double, 16> rightMatrix = leftMatrix;
        std::reverse(rightMatrix.begin(), rightMatrix.end() - 4);
        if (left)
            window->currentLeftCalib = std::make_unique<std::array<double, 16>>(leftMatrix);
        if (right)
            window->currentRightCalib = std::make_unique<std::array<double, 16>>(rightMatrix);
        QFile::remove(QStringLiteral("calibMatrix.txt"));
        for (int round = 0; round < 2; ++round) {
            tracker->clearWritten();
            messages.clear();
            window->btnSend_Click();
            QCOMPARE(messages.size(), size_t{1});
            QCOMPARE(messages[0].text, QStringLiteral("Successfully updated Ocuvia calibration tables."));
            QCOMPARE(messages[0].caption, QStringLiteral("Updated Ocuvia"));
            QCOMPARE(messages[0].icon, dialogs::Icon::Information);

            std::string expected;
            if (left)
                expected += calibration::calibMatrixBlock(EYE_LEFT, leftMatrix, 138.76);
            if (right)
                expected += calibration::calibMatrixBlock(EYE_RIGHT, rightMatrix, 138.76);
            QFile file(QStringLiteral("calibMatrix.txt"));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll().toStdString(), expected);
            // Tables 1 to 3 hold the left eye, 4 to 6 the right.
            QCOMPARE(tracker->calibrationTable(1) != nullptr, left);
            QCOMPARE(tracker->calibrationTable(4) != nullptr, right);
            QCOMPARE(countWritten(*tracker, MessageId::kCalibrationBlock), size_t(3 * (left + right)));
        }
        if (left) {
            const std::string text = calibration::calibMatrixBlock(EYE_LEFT, leftMatrix, 138.76);
            for (const char *line : {"\t<Entry A13=\"1e-05\" />\n", "\t<Entry A14=\"0.0001\" />\n",
                                     "\t<Entry A23=\"0.000123457\" />\n", "\t<Entry A24=\"-1.5e+06\" />\n",
                                     "\t<Entry A42=\"1e+06\" />\n", "\t<Entry RPC =\"138.76\" />\n"})
                QVERIFY2(text.find(line) != std::string::npos, line);
        }
    }

    // A failed upload names its code; nothing after it is attempted and the
    // file keeps only what was uploaded before.
    void aFailedUploadShowsItsCode_data()
    {
        QTest::addColumn<bool>("left");
        QTest::addColumn<bool>("right");
        QTest::addColumn<bool>("leftUploads");
        QTest::newRow("left fails") << true << true << false;
        QTest::newRow("right alone fails") << false << true << false;
        QTest::newRow("right fails after the left") << true << true << true;
    }

    void aFailedUploadShowsItsCode()
    {
        QFETCH(bool, left);
        QFETCH(bool, right);
        QFETCH(bool, leftUploads);
        open();
        std::array<double, 16> matrix{};
        matrix[0] = 1;
        if (left)
            window->currentLeftCalib = std::make_unique<std::array<double, 16>>(matrix);
        if (right)
            window->currentRightCalib = std::make_unique<std::array<double, 16>>(matrix);
        QFile stale(QStringLiteral("calibMatrix.txt"));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("an earlier upload\n");
        stale.close();
        // The tracker takes the tables but never answers the read-back (of
        // the right eye's first table only, when the left is to succeed).
        if (leftUploads)
            tracker->faults.unansweredTables = {4};
        else
            tracker->faults.silent = true;
        tracker->clearWritten();
        window->btnSend_Click();
        QCOMPARE(messages.size(), size_t{1});
        const int code = left && !leftUploads ? -2 : -5;
        QCOMPARE(messages[0].text, QStringLiteral("Failed to send calibration to the device.\r\nError: %1").arg(code));
        QCOMPARE(messages[0].caption, QStringLiteral("Calibration Error"));
        QCOMPARE(messages[0].icon, dialogs::Icon::Error);
        QFile file(QStringLiteral("calibMatrix.txt"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().toStdString(),
                 leftUploads ? calibration::calibMatrixBlock(EYE_LEFT, matrix, 138.76) : std::string());
        // The right eye is not tried after the left failed.
        QCOMPARE(tracker->calibrationTable(4) != nullptr, !left || leftUploads);
        QVERIFY(window->currentRightCalib);
    }

    // calibMatrix.txt that cannot be written is told after the upload's own
    // box, naming the file and the reason; the upload stands.
    void aFileThatCannotBeWrittenIsTold_data()
    {
        QTest::addColumn<bool>("fullDisk");
        QTest::addColumn<QString>("reason");
        QTest::newRow("folder without write permission") << false << QString::fromLocal8Bit(std::strerror(EACCES));
        QTest::newRow("full disk") << true << QString::fromLocal8Bit(std::strerror(ENOSPC));
    }

    void aFileThatCannotBeWrittenIsTold()
    {
        QFETCH(bool, fullDisk);
        QFETCH(QString, reason);
        open();
        std::array<double, 16> matrix{};
        matrix[0] = 1;
        window->currentLeftCalib = std::make_unique<std::array<double, 16>>(matrix);
        window->currentRightCalib = std::make_unique<std::array<double, 16>>(matrix);
        const QString path = QDir::current().absoluteFilePath(QStringLiteral("calibMatrix.txt"));
        if (fullDisk) {
            QVERIFY(QFile::link(QStringLiteral("/dev/full"), path));
            window->btnSend_Click();
        } else {
            const QFileDevice::Permissions readOnly = QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                      QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                                      QFileDevice::ReadOther | QFileDevice::ExeOther;
            QVERIFY(QFile::setPermissions(workDir->path(), readOnly));
            // The superuser writes anywhere: the click is made as nobody.
            const uid_t user = geteuid();
            QVERIFY(user != 0 || seteuid(kNobody) == 0);
            window->btnSend_Click();
            QVERIFY(user != 0 || seteuid(0) == 0);
            QVERIFY(QFile::setPermissions(workDir->path(), readOnly | QFileDevice::WriteOwner));
            QVERIFY(!QFileInfo::exists(path));
        }
        QCOMPARE(messages.size(), size_t{2});
        QCOMPARE(messages[0].text, QStringLiteral("Successfully updated Ocuvia calibration tables."));
        QCOMPARE(messages[1].caption, QStringLiteral("Calibration File"));
        QCOMPARE(messages[1].icon, dialogs::Icon::Error);
        QVERIFY2(messages[1].text.contains(path), qPrintable(messages[1].text));
        QVERIFY2(messages[1].text.contains(reason), qPrintable(messages[1].text));
        QVERIFY(tracker->calibrationTable(1) != nullptr);
        QVERIFY(tracker->calibrationTable(4) != nullptr);
    }

    // Pressed before the first tick has disabled it, with no matrix stored,
    // Apply uploads nothing, writes no file and says nothing.
    void applyWithNothingStoredDoesNothing()
    {
        open();
        tracker->clearWritten();
        window->btnSend_Click();
        QVERIFY(messages.empty());
        QVERIFY(!QFileInfo::exists(QStringLiteral("calibMatrix.txt")));
        QVERIFY(tracker->written().empty());
    }

    // A sequence that ends while Apply takes samples in between its two
    // uploads stores new matrices; Apply goes on with the two it started
    // with, and writes those.
    void applyUploadsTheMatricesStoredWhenPressed()
    {
        open();
        window->rbCalibFast->setChecked(true);
        calibrate();
        for (Gaze g : {Gaze{0, -40}, Gaze{30, 20}, Gaze{-30, 20}})
            runTarget(g, {int16_t(g.x + 1), g.y});
        const std::array<double, 16> left = *window->currentLeftCalib;
        const std::array<double, 16> right = *window->currentRightCalib;
        window->btnSend_Click();
        std::vector<ocuvia_sim::Report> tables;
        for (uint16_t table = 1; table <= 6; ++table)
            tables.push_back(*tracker->calibrationTable(table));
        messages.clear();

        calibrate();
        runTarget({0, -50}, {3, -48});
        runTarget({40, 25}, {43, 22});
        // The last value of the last target waits in the tracker's buffer.
        feed(calibration::kSaccadeSamples + calibration::kFixationSamples - 1, {-40, 25}, {-38, 27});
        sendRaw({-40, 25}, {-38, 27});
        window->btnSend_Click();
        QCOMPARE(window->currentMode, STATE_RAW);
        QVERIFY(*window->currentRightCalib != right);

        QFile file(QStringLiteral("calibMatrix.txt"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().toStdString(), calibration::calibMatrixBlock(EYE_LEFT, left, 138.76) +
                                                   calibration::calibMatrixBlock(EYE_RIGHT, right, 138.76));
        for (uint16_t table = 1; table <= 6; ++table)
            QCOMPARE(*tracker->calibrationTable(table), tables[table - 1]);
    }

    // --- the live stream ----------------------------------------------------

    // A program listening to the stream gets every sample the window took,
    // with every field as the window had it, and the calibration's events:
    // started, ended (each eye's error as its label shows it and the matrix
    // Apply uploads), applied (each eye's result), and abandoned by Escape;
    // each event after the sample that was the last taken before it.
    void theStreamTellsEverySampleAndTheCalibrationsEvents()
    {
        qputenv("OCUVIA_STREAM", "tcp://127.0.0.1:*");
        open();
        qunsetenv("OCUVIA_STREAM");
        QVERIFY(window->liveStream() != nullptr);
        std::string error;
        auto listener = gaze_stream::Subscriber::connect(window->liveStream()->endpoint(), true, true, error);
        QVERIFY2(listener, error.c_str());
        // It hears only what is sent once it has connected.
        QVERIFY(QTest::qWaitFor([&] {
            step();
            return listener->receive(20).has_value();
        }));
        while (listener->receive(100)) {
        }
        std::vector<T_RESULTS_STRUCT> taken;
        window->setSampleObserver([&](const T_RESULTS_STRUCT &sample) { taken.push_back(sample); });

        window->rbCalibFast->setChecked(true);
        calibrate();
        for (Gaze g : {Gaze{0, -40}, Gaze{30, 20}, Gaze{-30, 20}})
            runTarget(g, {int16_t(g.x + 1), g.y});
        QCOMPARE(window->currentMode, STATE_RAW);
        window->btnSend_Click();
        calibrate();
        runTarget({5, 5}, {5, 5});
        QTest::keyClick(window->calibPanel, Qt::Key_Escape);
        step();

        std::vector<T_RESULTS_STRUCT> heard;
        struct Heard {
            std::string kind;
            std::string json;
            size_t samplesBefore;
        };
        std::vector<Heard> events;
        while (auto message = listener->receive(500)) {
            if (message->topic == "sample") {
                T_RESULTS_STRUCT sample{};
                double hostTime = 0;
                QVERIFY(gaze_stream::decodeSample(message->payload.data(), message->payload.size(), sample, hostTime));
                heard.push_back(sample);
                continue;
            }
            events.push_back({message->topic, gaze_stream::toJson(message->payload.data(), message->payload.size()),
                              heard.size()});
        }
        QCOMPARE(heard.size(), taken.size());
        for (size_t n = 0; n < taken.size(); ++n) {
            QCOMPARE(heard[n].frameCount, taken[n].frameCount);
            QVERIFY2(std::memcmp(&heard[n].leftAux1, &taken[n].leftAux1,
                                 offsetof(T_RESULTS_STRUCT, reserved1) - offsetof(T_RESULTS_STRUCT, leftAux1)) == 0,
                     qPrintable(QStringLiteral("sample %1").arg(n)));
            QVERIFY(std::memcmp(&heard[n].rightAux1, &taken[n].rightAux1,
                                offsetof(T_RESULTS_STRUCT, reserved2) - offsetof(T_RESULTS_STRUCT, rightAux1)) == 0);
            QCOMPARE(heard[n].trigger, taken[n].trigger);
            QCOMPARE(heard[n].reportId, taken[n].reportId);
        }

        std::vector<std::string> calibrationKinds;
        for (const Heard &event : events)
            if (event.kind.rfind("event.calibration_", 0) == 0)
                calibrationKinds.push_back(event.kind);
        QCOMPARE(calibrationKinds,
                 (std::vector<std::string>{"event.calibration_started", "event.calibration_ended",
                                           "event.calibration_applied", "event.calibration_started",
                                           "event.calibration_abandoned"}));
        const auto find = [&](const char *kind) {
            return *std::find_if(events.begin(), events.end(), [&](const Heard &e) { return e.kind == kind; });
        };
        const auto json = [](const std::array<double, 16> &matrix) {
            std::vector<char> bytes;
            gaze_stream::encodeEvent("", 0, std::nullopt, {{"m", std::vector<double>(matrix.begin(), matrix.end())}},
                                     bytes);
            const std::string all = gaze_stream::toJson(bytes.data(), bytes.size());
            return all.substr(all.find("\"m\":") + 4, all.size() - all.find("\"m\":") - 5);
        };
        const Heard started = find("event.calibration_started");
        QVERIFY2(started.json.find("\"eyes\":\"both\",\"pace\":\"fast\",\"spacing\":300,\"targets\":[[") !=
                     std::string::npos,
                 started.json.c_str());
        const Heard ended = find("event.calibration_ended");
        for (const std::string &part :
             {"\"leftError\":" + window->lblErrL->text().toStdString() + ",",
              "\"rightError\":" + window->lblErrR->text().toStdString() + ",",
              "\"leftMatrix\":" + json(*window->currentLeftCalib) + ",",
              "\"rightMatrix\":" + json(*window->currentRightCalib) + ","})
            QVERIFY2(ended.json.find(part) != std::string::npos, qPrintable(QString::fromStdString(ended.json + "\nlacks " + part)));
        // The sample that ended the sequence went out after its event.
        QVERIFY(ended.json.find("\"frameCount\":" + std::to_string(heard[ended.samplesBefore].frameCount) + ",") !=
                std::string::npos);
        const Heard applied = find("event.calibration_applied");
        QVERIFY2(applied.json.find("\"leftResult\":0,\"rightResult\":0,\"ok\":true") != std::string::npos,
                 applied.json.c_str());
        QVERIFY(applied.json.find("\"frameCount\":" + std::to_string(heard[applied.samplesBefore - 1].frameCount) +
                                  ",") != std::string::npos);
        const Heard abandoned = find("event.calibration_abandoned");
        QVERIFY2(abandoned.json.find("\"targetsDone\":1,\"reason\":\"target window closed\"") != std::string::npos,
                 abandoned.json.c_str());
    }
};

QTEST_MAIN(CalibrationTest)
#include "calibration_test.moc"
