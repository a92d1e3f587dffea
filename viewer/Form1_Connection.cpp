// Attaching to the tracker, mirroring its settings in the controls and
// sending the operator's settings back, and the Release and Attach buttons.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QSlider>
#include <QThread>
#include <QTimer>

#include <array>

#include "Form1.h"
#include "VideoSurface.h"

void Form1::setLabelText(QLabel *label, const QString &text)
{
    label->setText(text);
    label->resize(label->sizeHint());
}

void Form1::setSliderFromDevice(QSlider *slider, int32_t value)
{
    const QScopedValueRollback programSet(settingSliderFromProgram, true);
    slider->setValue(main_window::clampToRange(value, slider->minimum(), slider->maximum()));
}

void Form1::OcuviaConnect()
{
    connectedOcuvia = dvoOcuviaHidInit();
    emptyBufferCount = 0;
    setLabelText(lblHID, main_window::attachedText(connectedOcuvia));
    if (connectedOcuvia == OCUVIA_MODEL_NONE) {
        setVideoLabel(QString());
        publishTrackerState(false, "not found");
        return;
    }
    // The library takes reports in on a thread of its own from now on, so a
    // tick held off by a dialog, the preview or a busy machine loses
    // nothing; the tick still drains the queue as before. OCUVIA_INTAKE=caller
    // keeps the thread off.
    if (connectedOcuvia > OCUVIA_MODEL_NONE)
        dvoOcuviaSetIntakeThread(1);
    // Opening the tracker asks it for raw reports: with Calibrated still
    // selected, the charts, the live gaze and a recording would take raw
    // samples for calibrated ones.
    if (connectedOcuvia > OCUVIA_MODEL_NONE && isUsingCalibrated)
        dvoOcuviaSetResultsType(OCUVIA_RESULTS_CALIBRATED);
    if (connectedOcuvia == OCUVIA_MODEL_VISTA) {
        // One eye and none of these settings: nothing shows them again.
        for (QWidget *control : {static_cast<QWidget *>(lblIPD), static_cast<QWidget *>(trackBarIPD),
                                 static_cast<QWidget *>(lblSRG), static_cast<QWidget *>(trackBarSRG),
                                 static_cast<QWidget *>(trackBarScroll), static_cast<QWidget *>(lblScroll),
                                 static_cast<QWidget *>(checkBoxTrackLeftEye),
                                 static_cast<QWidget *>(checkBoxTrackRightEye), static_cast<QWidget *>(lblRight),
                                 static_cast<QWidget *>(lblErrR)})
            control->hide();
        setLabelText(lblLeft, QStringLiteral("Eye Error"));
    }
    if (connectedOcuvia < OCUVIA_MODEL_NONE) {
        publishTrackerState(false, "not usable");
        return;
    }
    UpdateGUI();
    QThread::msleep(500);
    dvoOcuviaGetFirmwareVersion(&firmwareVersion);
    std::array<char, 32> build{};
    char *buildText = build.data();
    if (dvoOcuviaGetFirmwareBuildDateTime(&buildText, build.size()) == OCUVIA_OK)
        firmwareBuildDateTime = QString::fromLatin1(build.data());
    bindVideoPreview();
    publishTrackerState(true, nullptr);
}

uintptr_t Form1::videoWindowHandle()
{
    return videoSurface->x11Window();
}

void Form1::bindVideoPreview()
{
    // The library draws only into X11 windows: on any other platform the
    // preview cannot open, and no handle is handed over.
    // Rebuilding the preview finishes a recording that was running.
    videoRecordingEndedByReconnect();
    const uintptr_t window = videoWindowHandle();
    if (window == 0 || dvoOcuviaVideoInit(window) != OCUVIA_OK)
        setVideoLabel(QStringLiteral("Video Open Failed"));
    previewBound = window != 0;
    const int32_t started = dvoOcuviaVideoStart();
    setVideoLabel(started == 2 ? QStringLiteral("Video Started") : QStringLiteral("Video Start Failed"));
}

void Form1::resizeClientBy(int dx, int dy)
{
    setFixedSize(width() + dx, height() + dy);
}

void Form1::UpdateGUI()
{
    const QSize shrink =
        main_window::releasedShrink(pbxLogo->geometry(), btnAttachHID->geometry(), pnlVideo->geometry());
    if (hidReleased && btnAttachHID->isHidden()) {
        tmrMain->stop();
        resizeClientBy(-shrink.width(), -shrink.height());
        btnAttachHID->show();
        textBoxFramecount->hide();
        lblFramecount->hide();
    } else if (!hidReleased && !btnAttachHID->isHidden()) {
        tmrMain->start();
        resizeClientBy(shrink.width(), shrink.height());
        btnAttachHID->hide();
        textBoxFramecount->show();
        lblFramecount->show();
    }

    int32_t value = 0;
    if (dvoOcuviaGetParam(OCUVIA_PARAM_SCROLL, &value) == OCUVIA_OK)
        setSliderFromDevice(trackBarScroll, value);
    setLabelText(lblScroll, QString::number(trackBarScroll->value()));
    if (dvoOcuviaGetParam(OCUVIA_PARAM_IPD, &value) == OCUVIA_OK)
        setSliderFromDevice(trackBarIPD, value);
    if (dvoOcuviaGetParam(OCUVIA_PARAM_SRG, &value) == OCUVIA_OK)
        setSliderFromDevice(trackBarSRG, value);
    setLabelText(lblIPD, QStringLiteral("IPD ") + QString::number(trackBarIPD->value()));
    setLabelText(lblSRG, QStringLiteral("SRG ") + QString::number(trackBarSRG->value()));
    bool left = false;
    bool right = false;
    if (dvoOcuviaGetTracking(&left, &right) == OCUVIA_OK) {
        // Each change runs the check box's handler, which sends every
        // setting back to the tracker.
        checkBoxTrackLeftEye->setChecked(left);
        checkBoxTrackRightEye->setChecked(right);
    }
}

void Form1::UpdateOcuvia()
{
    if (modeEyeTracker)
        leftEyeGraph->Init(isUsingCalibrated ? RM_SCREEN_POSITION : RM_GAZE_VECTOR);
    else
        leftEyeGraph->Init(RM_PUPIL_AREA);

    if (currentMode == STATE_CALIBRATING)
        publishEvent("calibration_abandoned", {{"eyes", std::string(main_window::eyesName(sequenceEyes))},
                                               {"targetsDone", uint64_t{pointIndex}},
                                               {"reason", std::string("settings changed")}});
    if (isUsingCalibrated && currentMode != STATE_CALIBRATED) {
        dvoOcuviaSetResultsType(OCUVIA_RESULTS_CALIBRATED);
        currentMode = STATE_CALIBRATED;
        publishEvent("data_type_changed", {{"dataType", std::string("calibrated")}});
    } else if (!isUsingCalibrated && currentMode != STATE_RAW) {
        dvoOcuviaSetResultsType(OCUVIA_RESULTS_RAW);
        currentMode = STATE_RAW;
        publishEvent("data_type_changed", {{"dataType", std::string("raw")}});
    }

    WriteDataFileHeader();

    dvoOcuviaSetParam(OCUVIA_PARAM_SCROLL, trackBarScroll->value());
    setLabelText(lblScroll, QString::number(trackBarScroll->value()));
    dvoOcuviaSetParam(OCUVIA_PARAM_IPD, trackBarIPD->value());
    setLabelText(lblIPD, QStringLiteral("IPD ") + QString::number(trackBarIPD->value()));
    dvoOcuviaSetParam(OCUVIA_PARAM_SRG, trackBarSRG->value());
    setLabelText(lblSRG, QStringLiteral("SRG ") + QString::number(trackBarSRG->value()));
    dvoOcuviaSetTracking(checkBoxTrackLeftEye->isChecked(), checkBoxTrackRightEye->isChecked());
    publishEvent("settings_sent", {{"scroll", int64_t{trackBarScroll->value()}},
                                   {"ipd", int64_t{trackBarIPD->value()}},
                                   {"srg", int64_t{trackBarSRG->value()}},
                                   {"trackLeft", checkBoxTrackLeftEye->isChecked()},
                                   {"trackRight", checkBoxTrackRightEye->isChecked()}});
}

void Form1::trackBarScroll_Scroll()
{
    UpdateOcuvia();
}

void Form1::trackBarIPD_Scroll()
{
    UpdateOcuvia();
}

void Form1::trackBarSRG_Scroll()
{
    UpdateOcuvia();
}

void Form1::checkBoxTrackEye_CheckedChanged()
{
    UpdateOcuvia();
}

void Form1::rbtnEyeTracker_CheckedChanged()
{
    modeEyeTracker = rbtnEyeTracker->isChecked();
    pictureBoxGraphY->setVisible(modeEyeTracker);
    publishEvent("mode_changed", {{"mode", std::string(modeEyeTracker ? "eye tracker" : "pupilometer")}});
    UpdateOcuvia();
}

void Form1::rbtnDataRaw_CheckedChanged()
{
    isUsingCalibrated = !rbtnDataRaw->isChecked();
    UpdateOcuvia();
}

void Form1::btnReleaseHID_Click()
{
    hidReleased = true;
    dvoOcuviaHidClose();
    publishTrackerState(false, "released");
    UpdateGUI();
}

void Form1::btnAttachHID_Click()
{
    hidReleased = false;
    dvoOcuviaHidClose();
    UpdateGUI();
}
