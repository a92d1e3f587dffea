// Construction, the first showing and closing of the main window.
#include "Form1.h"

#include "AboutForm.h"
#include "CalibCanvas.h"
#include "Dialogs.h"
#include "Form2.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>

Form1::Form1(QWidget *parent) : QWidget(parent)
{
    leftEyeGraph = std::make_unique<EyePosGraph>();
    currentMode = STATE_RAW;
    recordedVideo = 0;
    hidReleased = false;
    firmwareVersion = 0;
    firmwareBuildDateTime = QStringLiteral("None");
    dialogs::prepareSaveDialogs(this);
    InitializeComponent();
    openStream();
    OcuviaConnect();
    tmrMain->start();
}

// A window destroyed without being closed (tests do that) frees the
// preview here, before the panel's native window goes.
Form1::~Form1()
{
    finishRecordings();
    freePreview();
    closeTargetWindow();
}

void Form1::freePreview()
{
    if (previewBound) {
        dvoOcuviaVideoFree();
        previewBound = false;
    }
}

void Form1::setSampleObserver(std::function<void(const T_RESULTS_STRUCT &)> observer)
{
    sampleObserver = std::move(observer);
}

void Form1::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!loaded) {
        loaded = true;
        Form1_Load();
    }
}

void Form1::Form1_Load()
{
    setWindowTitle(main_window::loadedTitle(windowTitle()));
    calibPoints = std::make_unique<targ_struct_arr>();
    xAvgVectRight.clear();
    yAvgVectRight.clear();
    xAvgVectLeft.clear();
    yAvgVectLeft.clear();
    calibMode = CAL_SLOW;
    dotNumber = 9;
    dotSpacing = 300;
    currentRPC = 138.76;
    viewingDistance = 500.0;
    isRecordingData = false;
    isRecordingVideo = false;
    isUsingCalibrated = false;
    calibratingMode = EYES_NONE;
    modeEyeTracker = true;
    dataRecordingFile = std::make_unique<SampleRecordingFile>();
    btnCalibrate->setFocus(Qt::OtherFocusReason);
}

void Form1::closeEvent(QCloseEvent *event)
{
    // The preview's sink draws from GStreamer's threads into the panel's X11
    // window; freeing it first keeps it from drawing into a destroyed
    // window, which Xlib answers by ending the process. The tracker stays
    // open until the process ends.
    windowClosed = true;
    tmrMain->stop();
    finishRecordings();
    freePreview();
    // The target window is a top-level window of its own: left open, it
    // would keep the program running.
    if (calibPanel != nullptr)
        calibPanel->close();
    event->accept();
}

// A fresh box each time, modal over the window and freed once closed.
void Form1::aboutToolStripMenuItem_Click()
{
    auto *box = new AboutForm(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    setLabelText(box->lblVersion, QString::fromLatin1(main_window::kVersion));
    setLabelText(box->lblDeviceValue, lblHID->text());
    setLabelText(box->lblVersionValue, QString::number(firmwareVersion));
    setLabelText(box->lblFirmwareValue, firmwareBuildDateTime);
    box->exec();
}
