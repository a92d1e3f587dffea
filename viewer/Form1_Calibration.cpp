// Calibration: the pace and spacing choices, the target sequence on the
// target window and its mirror, the fit and its results picture, the live
// calibrated gaze, and Apply Calibration. The arithmetic and the drawing are
// in core/ (calibration_sequence.h, CalibCanvas.h); this file runs them.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QRadioButton>
#include <QScreen>

#include <optional>

#include "CalibCanvas.h"
#include "Dialogs.h"
#include "Form1.h"
#include "Form2.h"
#include "calibration_sequence.h"
#include "checked_file.h"

using calibration::drawCalibDot;
using calibration::paintBackground;

namespace {

QScreen *targetScreen()
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    const int index = calibration::targetDisplayIndex(static_cast<int>(screens.size()),
                                                      static_cast<int>(screens.indexOf(QGuiApplication::primaryScreen())));
    return index < 0 ? nullptr : screens.at(index);
}

constexpr uint16_t kRawReportId = 200;

bool calibratesLeft(tracking_eyes eyes) { return eyes == EYES_LEFT || eyes == EYES_BOTH; }
bool calibratesRight(tracking_eyes eyes) { return eyes == EYES_RIGHT || eyes == EYES_BOTH; }

// Whether a dot is drawn at this position at all: NaN draws nothing.
void drawDotAt(QSize form, CalibCanvas &g, QRgb color, int radius, double x, double y)
{
    const auto px = calibration::pixel(x);
    const auto py = calibration::pixel(y);
    if (px && py)
        drawCalibDot(form, g, color, radius, *px, *py);
}

}  // namespace

// The pace and spacing handlers act only for the button that becomes
// selected: Qt reports the button losing the selection as well, and the
// setting in force must be the selected button's.
void Form1::rbCalibFast_CheckedChanged()
{
    if (rbCalibFast->isChecked()) {
        calibMode = CAL_FAST;
        dotNumber = calibration::targetCount(CAL_FAST);
    }
}

void Form1::rbCalibMedium_CheckedChanged()
{
    if (rbCalibMedium->isChecked()) {
        calibMode = CAL_MEDIUM;
        dotNumber = calibration::targetCount(CAL_MEDIUM);
    }
}

void Form1::rbCalibSlow_CheckedChanged()
{
    if (rbCalibSlow->isChecked()) {
        calibMode = CAL_SLOW;
        dotNumber = calibration::targetCount(CAL_SLOW);
    }
}

void Form1::rbSeparationClose_CheckedChanged()
{
    if (rbSeparationClose->isChecked())
        SetCalibSpacing(150);
}

void Form1::rbSeparationMedium_CheckedChanged()
{
    if (rbSeparationMedium->isChecked())
        SetCalibSpacing(225);
}

void Form1::rbSeparationFar_CheckedChanged()
{
    if (rbSeparationFar->isChecked())
        SetCalibSpacing(300);
}

int Form1::SetCalibSpacing(int spacing)
{
    if (!calibration::acceptsSpacing(spacing))
        return -1;
    dotSpacing = static_cast<uint16_t>(spacing);
    return 0;
}

void Form1::calcGaze(const double *cl, double X, double Y, double RPC, double &ansX, double &ansY) const
{
    calibration::calcGaze(cl, X, Y, RPC, ansX, ansY);
}

tracking_eyes Form1::eyesToCalibrate() const
{
    const bool left = checkBoxTrackLeftEye->isChecked();
    const bool right = checkBoxTrackRightEye->isChecked();
    if (connectedOcuvia == OCUVIA_MODEL_HALO) {
        if (left && right)
            return EYES_BOTH;
        if (right)
            return EYES_RIGHT;
    }
    return left ? EYES_LEFT : EYES_NONE;
}

void Form1::btnCalibrate_Click()
{
    // Making a display-sized window takes tens of milliseconds, about as
    // long as the tracker's input buffer lasts at its fastest rate. So the
    // samples are taken in on either side of starting the sequence, as if a
    // tick had run just before the click and just after it. Those after it
    // go to the charts and a recording only: the target is not shown yet.
    takeInSamples();
    startSequence();
    if (currentMode == STATE_CALIBRATING)
        takeInSamples();
}

void Form1::startSequence()
{
    if (currentMode == STATE_CALIBRATING)
        publishEvent("calibration_abandoned", {{"eyes", std::string(main_window::eyesName(sequenceEyes))},
                                               {"targetsDone", uint64_t{pointIndex}},
                                               {"reason", std::string("started again")}});
    if (!rbtnDataRaw->isChecked())
        rbtnDataRaw->setChecked(true);
    calibratingMode = eyesToCalibrate();
    if (calibratingMode == EYES_NONE) {
        dialogs::showMessage(this, QStringLiteral("The calibration procedure requires at lease one eye to be tracked."),
                             QStringLiteral("Calibration"));
        return;
    }
    checkBoxTrackLeftEye->setEnabled(false);
    checkBoxTrackRightEye->setEnabled(false);
    ++sequenceNumber;
    sequenceEyes = calibratingMode;
    openTargetWindow();
    awaitTargetOnScreen();
    openMirror();
    currentMode = STATE_CALIBRATING;

    sequenceDotNumber = dotNumber;
    if (!calibPoints)
        calibPoints = std::make_unique<targ_struct_arr>();
    const calibration::Layout layout = calibration::targetLayout(calibMode, dotSpacing);
    for (int n = 0; n < layout.count && n < sequenceDotNumber; ++n) {
        calibPoints->points[n].targetX = layout.targets[static_cast<size_t>(n)].x;
        calibPoints->points[n].targetY = layout.targets[static_cast<size_t>(n)].y;
    }
    pointIndex = 0;
    remainingFixation = calibration::kFixationSamples;
    remainingSaccade = calibration::kSaccadeSamples;
    // A sequence gathers from nothing: values left by one that was
    // abandoned came from another target.
    for (std::vector<double> *list : {&xAvgVectLeft, &yAvgVectLeft, &xAvgVectRight, &yAvgVectRight}) {
        list->clear();
        list->reserve(calibration::kFixationSamples);
    }
    gaze_stream::Points targets;
    for (uint16_t n = 0; n < sequenceDotNumber && n < OCUVIA_MAX_CALIBRATION_TARGETS; ++n)
        targets.xy.emplace_back(calibPoints->points[n].targetX, calibPoints->points[n].targetY);
    publishEvent("calibration_started", {{"eyes", std::string(main_window::eyesName(sequenceEyes))},
                                         {"pace", std::string(main_window::paceName(calibMode))},
                                         {"spacing", int64_t{dotSpacing}},
                                         {"targets", std::move(targets)}});
}

void Form1::closeTargetWindow()
{
    delete calibPanel;
    calibPanel = nullptr;
}

void Form1::openTargetWindow()
{
    closeTargetWindow();
    QScreen *screen = targetScreen();
    const QRect display = screen != nullptr ? screen->geometry() : QRect(0, 0, 284, 262);
    calibPanel = new Form2();
    // A new bitmap for each sequence. One of the display's size from the
    // last sequence is used again instead: a fresh one costs its size in
    // page faults on the first touch. Gray from the start, as the first
    // target's first sample draws it (a dot of radius 0).
    if (!backBuffer || backBuffer->size() != display.size())
        backBuffer = std::make_unique<CalibCanvas>(display.size());
    paintBackground(display.size(), *backBuffer, calibration::kGray);
    calibPanel->setBuffer(backBuffer.get());
    const uint64_t sequence = sequenceNumber;
    // Queued, so that it runs once the paint has been put on the screen.
    connect(
        calibPanel, &Form2::painted, this, [this, sequence](uint64_t paint) { targetWindowPainted(sequence, paint); },
        Qt::QueuedConnection);
    connect(calibPanel, &Form2::closed, this, [this, sequence] { targetWindowClosed(sequence); });
    if (screen != nullptr)
        calibPanel->setScreen(screen);
    calibPanel->setGeometry(display);
    calibPanel->show();
    // Escape must reach it without the operator clicking it first.
    calibPanel->activateWindow();
}

void Form1::awaitTargetOnScreen()
{
    sequenceTargetShown = false;
    paintsBeforeTarget = calibPanel->paintCount();
    // A whole paint, so that one surely follows.
    calibPanel->update();
}

void Form1::targetWindowPainted(uint64_t sequence, uint64_t paint)
{
    if (sequence != sequenceNumber || currentMode != STATE_CALIBRATING || sequenceTargetShown ||
        paint <= paintsBeforeTarget)
        return;
    // Everything the host has received until now, in the library's queue
    // and in the system's buffer, was made while the subject could not see
    // the target: it goes to the charts and a recording, not to the fit.
    // Samples taken in one batch after a long block (an upload, a
    // reconnect) would otherwise run a whole target unseen.
    takeInSamples();
    sequenceTargetShown = true;
}

// Closing the target window (Escape is the operator's way to abort) ends
// its sequence as a slider move does: no fit, and whatever an earlier
// calibration left stays.
void Form1::targetWindowClosed(uint64_t sequence)
{
    if (sequence == sequenceNumber && currentMode == STATE_CALIBRATING) {
        currentMode = STATE_RAW;
        publishEvent("calibration_abandoned", {{"eyes", std::string(main_window::eyesName(sequenceEyes))},
                                               {"targetsDone", uint64_t{pointIndex}},
                                               {"reason", std::string("target window closed")}});
    }
}

void Form1::openMirror()
{
    const QSize size = calibration::mirrorSize(backBuffer->size());
    if (viewForm == nullptr)
        viewForm = new Form2(pnlSmallViewer);
    pnlSmallViewer->resize(size);
    viewForm->setGeometry(QRect(QPoint(0, 0), size));
    auto buffer = std::make_unique<CalibCanvas>(size);
    viewForm->setBuffer(buffer.get());
    viewBuffer = std::move(buffer);
    viewForm->show();
}

void Form1::repaintCalibrationWindows()
{
    calibPanel->repaintBuffer();
    if (viewForm != nullptr)
        viewForm->repaintBuffer();
}

void Form1::calibStep(const T_RESULTS_STRUCT &sample)
{
    if (calibPanel == nullptr || backBuffer == nullptr)
        return;
    if (currentMode == STATE_CALIBRATING)
        sequenceStep(sample);
    else if (currentMode == STATE_CALIBRATED)
        showCalibratedGaze(sample);
}

void Form1::sequenceStep(const T_RESULTS_STRUCT &sample)
{
    // Only raw gaze aimed at a target on the screen counts: a calibrated
    // report has no gaze vector, and one that arrives before the target
    // window shows the current target was made while the subject looked
    // elsewhere.
    if (!sequenceTargetShown || sample.reportId != kRawReportId)
        return;
    // With one eye only every other frame counts.
    if (sequenceEyes != EYES_BOTH && sample.frameCount % 2 == 0)
        return;
    if (pointIndex >= OCUVIA_MAX_CALIBRATION_TARGETS)
        return;
    const QSize form = calibPanel->size();
    const targ_struct_2eye &target = calibPoints->points[pointIndex];
    const int tx = calibration::pixel(target.targetX).value_or(0);
    const int ty = calibration::pixel(target.targetY).value_or(0);
    paintBackground(form, *backBuffer, calibration::kGray);

    if (remainingSaccade > 0) {
        drawCalibDot(form, *backBuffer, calibration::kRed, calibration::kSaccadeSamples - remainingSaccade, tx, ty);
        --remainingSaccade;
    } else if (remainingFixation > 0) {
        drawCalibDot(form, *backBuffer, calibration::kGreen, remainingFixation, tx, ty);
        const bool gathered = sequenceEyes == EYES_BOTH    ? sample.leftTracked != 0 && sample.rightTracked != 0
                              : sequenceEyes == EYES_RIGHT ? sample.rightTracked != 0
                                                           : sample.leftTracked != 0;
        if (gathered) {
            --remainingFixation;
            if (sequenceEyes != EYES_RIGHT) {
                xAvgVectLeft.push_back(sample.leftGazeX);
                yAvgVectLeft.push_back(sample.leftGazeY);
            }
            if (calibratesRight(sequenceEyes)) {
                xAvgVectRight.push_back(sample.rightGazeX);
                yAvgVectRight.push_back(sample.rightGazeY);
            }
        }
        if (remainingFixation == 0) {
            reduceTarget();
            remainingSaccade = calibration::kSaccadeSamples;
            remainingFixation = calibration::kFixationSamples;
            ++pointIndex;
            if (pointIndex < sequenceDotNumber)
                awaitTargetOnScreen();
        }
        if (pointIndex >= sequenceDotNumber) {
            fitAndShowResults();
            return;
        }
    }
    repaintCalibrationWindows();
}

void Form1::reduceTarget()
{
    targ_struct_2eye &target = calibPoints->points[pointIndex];
    // The sequence's eyes are fixed and its lists start empty, so each list
    // of those eyes holds this target's 40 values.
    if (calibratesLeft(sequenceEyes)) {
        if (const auto x = calibration::reduceGathered(xAvgVectLeft))
            target.leftGazeX = *x;
        if (const auto y = calibration::reduceGathered(yAvgVectLeft))
            target.leftGazeY = *y;
    }
    if (calibratesRight(sequenceEyes)) {
        if (const auto x = calibration::reduceGathered(xAvgVectRight))
            target.rightGazeX = *x;
        if (const auto y = calibration::reduceGathered(yAvgVectRight))
            target.rightGazeY = *y;
    }
}

void Form1::fitAndShowResults()
{
    constexpr std::array<double, 16> kStart{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 1};
    std::array<double, 16> left = kStart;
    std::array<double, 16> right = kStart;
    const uint16_t count = sequenceDotNumber;
    // A fit that could not run (the tracker went away) shows its code as the
    // error and stores nothing: a matrix that was never fitted must not be
    // offered for upload.
    int32_t leftError = 0;
    int32_t rightError = 0;
    bool leftFitted = false;
    bool rightFitted = false;
    if (sequenceEyes == EYES_BOTH) {
        int32_t status = OCUVIA_OK;
        for (int pass = 0; pass < 3; ++pass) {
            status = dvoOcuviaCalibrateDual(count, calibPoints->points, left.data(), right.data(), currentRPC,
                                            viewingDistance, &leftError, &rightError);
            if (status != OCUVIA_OK)
                break;
        }
        if (status != OCUVIA_OK) {
            leftError = status;
            rightError = status;
        }
        leftFitted = status == OCUVIA_OK;
        rightFitted = leftFitted && rightError >= 0;
    } else {
        const bool isRight = sequenceEyes == EYES_RIGHT;
        std::array<targ_struct, OCUVIA_MAX_CALIBRATION_TARGETS> single{};
        for (uint16_t n = 0; n < count; ++n) {
            const targ_struct_2eye &point = calibPoints->points[n];
            single[n] = {point.targetX, point.targetY, isRight ? point.rightGazeX : point.leftGazeX,
                         isRight ? point.rightGazeY : point.leftGazeY};
        }
        std::array<double, 16> &matrix = isRight ? right : left;
        const int32_t error =
            dvoOcuviaCalibrateSingle(count, single.data(), matrix.data(), currentRPC, viewingDistance);
        (isRight ? rightError : leftError) = error;
        (isRight ? rightFitted : leftFitted) = error >= 0;
    }

    const QSize form = calibPanel->size();
    paintBackground(form, *backBuffer, calibration::kMintCream);
    for (uint16_t n = 0; n < count; ++n) {
        const targ_struct_2eye &point = calibPoints->points[n];
        drawDotAt(form, *backBuffer, calibration::kBlack, calibration::kGazeDotRadius, point.targetX, point.targetY);
        double x = 0;
        double y = 0;
        if (calibratesLeft(sequenceEyes)) {
            calcGaze(left.data(), point.leftGazeX, point.leftGazeY, currentRPC, x, y);
            drawDotAt(form, *backBuffer, calibration::kRed, calibration::kGazeDotRadius, x, y);
        }
        if (calibratesRight(sequenceEyes)) {
            calcGaze(right.data(), point.rightGazeX, point.rightGazeY, currentRPC, x, y);
            drawDotAt(form, *backBuffer, calibration::kGreen, calibration::kGazeDotRadius, x, y);
        }
    }
    if (calibratesLeft(sequenceEyes)) {
        setLabelText(lblErrL, QString::number(leftError));
        if (leftFitted)
            currentLeftCalib = std::make_unique<std::array<double, 16>>(calibration::storedMatrix(left.data()));
    }
    if (calibratesRight(sequenceEyes)) {
        setLabelText(lblErrR, QString::number(rightError));
        if (rightFitted)
            currentRightCalib = std::make_unique<std::array<double, 16>>(calibration::storedMatrix(right.data()));
    }
    repaintCalibrationWindows();
    currentMode = STATE_RAW;
    publishCalibrationEnded(left, right, leftFitted, rightFitted, leftError, rightError);
}

void Form1::publishCalibrationEnded(const std::array<double, 16> &left, const std::array<double, 16> &right,
                                    bool leftFitted, bool rightFitted, int32_t leftError, int32_t rightError)
{
    if (!stream)
        return;
    const uint16_t count = sequenceDotNumber;
    gaze_stream::Points targets;
    gaze_stream::Points leftGaze;
    gaze_stream::Points rightGaze;
    for (uint16_t n = 0; n < count; ++n) {
        const targ_struct_2eye &point = calibPoints->points[n];
        targets.xy.emplace_back(point.targetX, point.targetY);
        leftGaze.xy.emplace_back(point.leftGazeX, point.leftGazeY);
        rightGaze.xy.emplace_back(point.rightGazeX, point.rightGazeY);
    }
    // An eye the sequence did not cover has no error and no matrix; one
    // whose fit failed has its error code and no matrix, as the window
    // shows and keeps them. The matrix is the one Apply would upload.
    const auto eye = [](bool covered, bool fitted, int32_t error, const std::array<double, 16> &matrix,
                        gaze_stream::Points gaze) {
        std::array<gaze_stream::Value, 3> values;
        if (covered) {
            values[0] = int64_t{error};
            values[2] = std::move(gaze);
        }
        if (covered && fitted) {
            const std::array<double, 16> stored = calibration::storedMatrix(matrix.data());
            values[1] = std::vector<double>(stored.begin(), stored.end());
        }
        return values;
    };
    auto leftValues = eye(calibratesLeft(sequenceEyes), leftFitted, leftError, left, std::move(leftGaze));
    auto rightValues = eye(calibratesRight(sequenceEyes), rightFitted, rightError, right, std::move(rightGaze));
    publishEvent("calibration_ended", {{"eyes", std::string(main_window::eyesName(sequenceEyes))},
                                       {"targets", std::move(targets)},
                                       {"leftError", std::move(leftValues[0])},
                                       {"rightError", std::move(rightValues[0])},
                                       {"leftMatrix", std::move(leftValues[1])},
                                       {"rightMatrix", std::move(rightValues[1])},
                                       {"leftGaze", std::move(leftValues[2])},
                                       {"rightGaze", std::move(rightValues[2])},
                                       {"rpc", currentRPC}});
}

void Form1::showCalibratedGaze(const T_RESULTS_STRUCT &sample)
{
    const QSize form = calibPanel->size();
    const QSize mirror = viewForm != nullptr ? viewForm->size() : QSize();
    const calibration::MirrorScale mirrorScale = calibration::mirrorScale(form, mirror);
    paintBackground(form, *backBuffer, calibration::kMintCream);
    if (viewBuffer != nullptr)
        paintBackground(mirror, *viewBuffer, calibration::kBlue);
    auto show = [&](bool tracked, bool calibrated, QRgb color, float x, float y) {
        if (!tracked || !calibrated)
            return;
        drawDotAt(form, *backBuffer, color, calibration::kGazeDotRadius, x, y);
        if (viewBuffer != nullptr)
            drawDotAt(mirror, *viewBuffer, color, calibration::kGazeDotRadius, x / mirrorScale.sx, y / mirrorScale.sy);
    };
    show(sample.leftTracked != 0, calibratesLeft(calibratingMode), calibration::kRed, sample.leftScreenX,
         sample.leftScreenY);
    show(sample.rightTracked != 0, calibratesRight(calibratingMode), calibration::kGreen, sample.rightScreenX,
         sample.rightScreenY);
    repaintCalibrationWindows();
}

void Form1::btnSend_Click()
{
    // Copies, taken before anything is uploaded: samples are taken in
    // between the uploads, and a sequence ending among them must not make
    // this upload the old left matrix and the new right one.
    struct Upload {
        T_EYE eye;
        std::optional<std::array<double, 16>> matrix;
    };
    const std::array<Upload, 2> uploads{
        Upload{EYE_LEFT, currentLeftCalib ? std::optional(*currentLeftCalib) : std::nullopt},
        Upload{EYE_RIGHT, currentRightCalib ? std::optional(*currentRightCalib) : std::nullopt}};
    const double rpc = currentRPC;
    // Pressed before the first tick has disabled it: nothing to apply.
    if (!uploads[0].matrix && !uploads[1].matrix)
        return;

    static const QString kFileName = QStringLiteral("calibMatrix.txt");
    CheckedFile file(QFile::encodeName(kFileName).toStdString());
    bool uploaded = false;
    int32_t status = OCUVIA_OK;
    // Each eye's upload result for the stream; nothing for an eye not sent.
    gaze_stream::Value leftResult;
    gaze_stream::Value rightResult;
    for (const Upload &upload : uploads) {
        if (!upload.matrix)
            continue;
        // Each upload blocks for at least 250 ms while the library queues
        // what arrives; at 2000 reports a second two in a row would overrun
        // its 1000 samples, so the samples are taken between them.
        if (uploaded)
            takeInSamples();
        uploaded = true;
        status = dvoOcuviaSetCalibrationSingle(upload.eye, upload.matrix->data(), rpc);
        (upload.eye == EYE_LEFT ? leftResult : rightResult) = int64_t{status};
        if (status != OCUVIA_OK)
            break;
        file.write(calibration::calibMatrixBlock(upload.eye, *upload.matrix, rpc));
    }
    // Closed before the box, so that what was written is on disk while the
    // operator reads it.
    file.close();
    publishEvent("calibration_applied", {{"leftResult", leftResult},
                                         {"rightResult", rightResult},
                                         {"ok", status == OCUVIA_OK}});
    if (status != OCUVIA_OK)
        dialogs::showMessage(this,
                             QStringLiteral("Failed to send calibration to the device.\r\nError: ") +
                                 QString::number(status),
                             QStringLiteral("Calibration Error"), dialogs::Icon::Error);
    else
        dialogs::showMessage(this, QStringLiteral("Successfully updated Ocuvia calibration tables."),
                             QStringLiteral("Updated Ocuvia"));
    // The tracker has its tables whatever became of the file: that is told
    // after, and apart.
    if (!file.failure().empty())
        dialogs::showMessage(this,
                             QStringLiteral("The calibration could not be written to the file:\n%1\n%2")
                                 .arg(QDir::toNativeSeparators(QDir::current().absoluteFilePath(kFileName)),
                                      QString::fromLocal8Bit(file.failure().c_str())),
                             QStringLiteral("Calibration File"), dialogs::Icon::Error);
}
