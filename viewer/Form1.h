// The operator's main window. One class, its implementation split into one
// file per feature: Form1.cpp (construction, load, close), Form1_Layout.cpp
// (the controls), Form1_Connection.cpp (attaching, settings, Release and
// Attach), Form1_Polling.cpp (the 20 ms tick), Form1_Calibration.cpp,
// Form1_Recording.cpp and Form1_Stream.cpp (the live stream for other
// programs). Handlers read controls, call the function that does
// the work, and update controls; arithmetic and texts live in core/.
#pragma once

#include <QElapsedTimer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "CalibCanvas.h"
#include "EyePosGraph.h"
#include "gaze_stream.h"
#include "main_window_logic.h"
#include "sample_recording.h"
#include "ocuvia.h"
#include "viewer_modes.h"

namespace dialogs {
struct SaveRequest;
}

class QCheckBox;
class QFileDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QTimer;
class VideoSurface;
class Form2;


class Form1 : public QWidget {
    Q_OBJECT

public:
    explicit Form1(QWidget *parent = nullptr);
    ~Form1() override;

    // Handed every sample the tick takes, after the window's own steps. For
    // measuring tools and tests that count what reaches the window.
    void setSampleObserver(std::function<void(const T_RESULTS_STRUCT &)> observer);
    // The live stream's socket; null when there is none.
    const gaze_stream::Publisher *liveStream() const { return stream.get(); }

    // --- controls (children of the window; Qt owns them) -----------------
    QMenuBar *menuStrip2 = nullptr;
    QMenuBar *menuStrip1 = nullptr;
    QMenu *helpToolStripMenuItem = nullptr;
    QAction *aboutToolStripMenuItem = nullptr;
    QFrame *pnlVideo = nullptr;
    QSlider *trackBarScroll = nullptr;
    QLabel *lblScroll = nullptr;
    QLabel *lblFramecount = nullptr;
    QLineEdit *textBoxFramecount = nullptr;
    QPushButton *btnAttachHID = nullptr;
    QLabel *lblIPD = nullptr;
    QSlider *trackBarIPD = nullptr;
    QLabel *lblSRG = nullptr;
    QSlider *trackBarSRG = nullptr;
    QCheckBox *checkBoxTrackLeftEye = nullptr;
    QCheckBox *checkBoxTrackRightEye = nullptr;
    QLabel *pictureBoxGraphX = nullptr;
    QLabel *pictureBoxGraphY = nullptr;
    QLabel *lblHID = nullptr;
    QLabel *lblVideo = nullptr;
    QLabel *lblLeft = nullptr;
    QLabel *lblErrL = nullptr;
    QLabel *lblRight = nullptr;
    QLabel *lblErrR = nullptr;
    QPushButton *btnCalibrate = nullptr;
    QPushButton *btnSend = nullptr;
    QWidget *pnlDotNumSelect = nullptr;
    QRadioButton *rbCalibFast = nullptr;
    QRadioButton *rbCalibMedium = nullptr;
    QRadioButton *rbCalibSlow = nullptr;
    QWidget *pnlSeparationSelect = nullptr;
    QRadioButton *rbSeparationClose = nullptr;
    QRadioButton *rbSeparationMedium = nullptr;
    QRadioButton *rbSeparationFar = nullptr;
    QLabel *label1 = nullptr;
    QWidget *panel1 = nullptr;
    QRadioButton *rbtnEyeTracker = nullptr;
    QRadioButton *rbtnPupilometer = nullptr;
    QLabel *label2 = nullptr;
    QWidget *panel2 = nullptr;
    QRadioButton *rbtnDataRaw = nullptr;
    QRadioButton *rbtnDataCalibrated = nullptr;
    QPushButton *btnDataRecord = nullptr;
    QPushButton *btnRecordVideo = nullptr;
    QPushButton *btnReleaseHID = nullptr;
    QProgressBar *prgbarBuffer = nullptr;
    QFrame *pnlSmallViewer = nullptr;
    QLabel *pbxLogo = nullptr;
    QTimer *tmrMain = nullptr;
    // The dialog of the latest recording request. Each request makes its
    // own, so none is made with the window: one costs about 40 ms.
    QFileDialog *saveFileDialog = nullptr;

    // --- state -------------------------------------------------------------
    std::unique_ptr<EyePosGraph> leftEyeGraph;
    state currentMode = STATE_RAW;
    int32_t connectedOcuvia = OCUVIA_MODEL_NONE;
    bool hidReleased = false;
    int32_t emptyBufferCount = 0;
    // Since the tracker's reports were last taken in, by a tick or otherwise.
    QElapsedTimer sinceLastIntake;
    // Samples were handed on and the charts not drawn since (an intake while
    // a save dialog is open leaves that to the tick).
    bool chartsOutOfDate = false;
    uint16_t firmwareVersion = 0;
    QString firmwareBuildDateTime;
    bool isUsingCalibrated = false;
    bool modeEyeTracker = true;
    cal_mode calibMode = CAL_SLOW;
    uint16_t dotNumber = 9;
    uint16_t dotSpacing = 300;
    double currentRPC = 138.76;
    double viewingDistance = 500.0;
    tracking_eyes calibratingMode = EYES_NONE;
    std::unique_ptr<targ_struct_arr> calibPoints;
    std::vector<double> xAvgVectLeft, yAvgVectLeft, xAvgVectRight, yAvgVectRight;
    uint16_t remainingFixation = 0;
    uint16_t remainingSaccade = 0;
    uint16_t pointIndex = 0;
    std::unique_ptr<std::array<double, 16>> currentLeftCalib;
    std::unique_ptr<std::array<double, 16>> currentRightCalib;
    // The target window (top-level, deleted by the window) and the mirror
    // (a child of pnlSmallViewer), with their back buffers.
    Form2 *calibPanel = nullptr;
    Form2 *viewForm = nullptr;
    std::unique_ptr<CalibCanvas> backBuffer;
    std::unique_ptr<CalibCanvas> viewBuffer;
    // Targets of the running sequence, taken from dotNumber when it starts.
    uint16_t sequenceDotNumber = 0;
    // Eyes of the running sequence, fixed when it starts: a recording sets
    // calibratingMode to both eyes for the live gaze, never for the fit.
    tracking_eyes sequenceEyes = EYES_NONE;
    // The running sequence's current target is on the screen: the target
    // window has been painted since the target began. Only samples that
    // reach the host after that count for it.
    bool sequenceTargetShown = false;
    bool isRecordingData = false;
    std::unique_ptr<SampleRecordingFile> dataRecordingFile;
    // The running (or last) sample recording's file, as the operator is told.
    QString dataRecordingPath;
    bool isRecordingVideo = false;
    int32_t recordedVideo = 0;
    // Numbers each video recording, so that a late check of an earlier one
    // does nothing.
    uint64_t videoRecordingNumber = 0;
    // lblVideo as the preview last set it: shown again when a failed
    // recording stops.
    QString videoPreviewText;
    // A reconnect finished the last video recording: lblVideo says so until
    // the next start.
    bool videoRecordingCutShort = false;

    // --- work the handlers call -------------------------------------------
    void OcuviaConnect();
    void UpdateGUI();
    void UpdateOcuvia();
    int SetCalibSpacing(int spacing);
    void RecordSample(const T_RESULTS_STRUCT &sample);
    void WriteDataFileHeader();
    void calibStep(const T_RESULTS_STRUCT &sample);
    void calcGaze(const double *cl, double X, double Y, double RPC, double &ansX, double &ansY) const;

    // The layout's scale for the actual font (1.0 at a 6 x 13 cell).
    const main_window::LayoutScale &layoutScale() const { return scale; }
    // The window handle the preview draws into; 0 when the panel has no
    // live X11 window (any platform but xcb).
    uintptr_t videoWindowHandle();
    // While a save dialog is open: takes in what waits, unless that was
    // just done (by this or by a tick).
    void keepUpWhileADialogIsOpen();

public slots:
    void Form1_Load();
    void tmrMain_Tick();
    void trackBarScroll_Scroll();
    void trackBarIPD_Scroll();
    void trackBarSRG_Scroll();
    void checkBoxTrackEye_CheckedChanged();
    void rbtnEyeTracker_CheckedChanged();
    void rbtnDataRaw_CheckedChanged();
    void btnReleaseHID_Click();
    void btnAttachHID_Click();
    void rbCalibFast_CheckedChanged();
    void rbCalibMedium_CheckedChanged();
    void rbCalibSlow_CheckedChanged();
    void rbSeparationClose_CheckedChanged();
    void rbSeparationMedium_CheckedChanged();
    void rbSeparationFar_CheckedChanged();
    void btnCalibrate_Click();
    void btnSend_Click();
    void btnTextRecord_Click();
    void btnRecordVid_Click();
    void aboutToolStripMenuItem_Click();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void InitializeComponent();
    void placeControls();
    void stackControls();
    void connectEvents();
    void chainTabOrder();
    void resizeClientBy(int dx, int dy);
    void bindVideoPreview();
    void freePreview();
    // Stops a video recording and closes the sample file, as closing does.
    void finishRecordings();
    // The tick's lines out to the sample file; a failure stops the
    // recording and is told.
    void writeOutDataFile();
    // Closes the sample file; false when anything could not be written.
    bool stopDataRecording();
    // The preview's status in lblVideo, unless a recording's end is shown.
    void setVideoLabel(const QString &previewText);
    // The preview is rebuilt or freed: a running video recording ends.
    void videoRecordingEndedByReconnect();
    void publishVideoRecordingStopped(const char *reason);
    void redrawCharts();
    // Hands on the sample in tickSample and every one still queued.
    void handOnSamples(int32_t queued);
    // A save dialog for a recording, with the tracker's reports taken in
    // before it is built, while it is open and as it returns. Nothing when
    // the operator cancels (or the window was closed meanwhile).
    std::optional<QString> askRecordingFileName(const dialogs::SaveRequest &request);
    // What a tick does with the queued samples, between long blocking calls
    // inside a handler (no reconnecting there).
    void takeInSamples();
    void setLabelText(QLabel *label, const QString &text);
    // A device value outside the slider's range is clamped to it. The
    // program's one way of moving a slider: its handler does not run.
    void setSliderFromDevice(QSlider *slider, int32_t value);
    // Only the selected button of a radio group is a Tab stop.
    void keepSelectedButtonAsTabStop(QWidget *group);
    tracking_eyes eyesToCalibrate() const;
    void startSequence();
    void openTargetWindow();
    void openMirror();
    void sequenceStep(const T_RESULTS_STRUCT &sample);
    void reduceTarget();
    void fitAndShowResults();
    void showCalibratedGaze(const T_RESULTS_STRUCT &sample);
    void publishCalibrationEnded(const std::array<double, 16> &left, const std::array<double, 16> &right,
                                 bool leftFitted, bool rightFitted, int32_t leftError, int32_t rightError);
    void repaintCalibrationWindows();
    void closeTargetWindow();
    void targetWindowPainted(uint64_t sequence, uint64_t paint);
    // The next target begins: no sample counts until it is on the screen.
    void awaitTargetOnScreen();
    void targetWindowClosed(uint64_t sequence);

    main_window::LayoutScale scale;
    VideoSurface *videoSurface = nullptr;
    bool loaded = false;
    // Set while the program itself moves a slider.
    bool settingSliderFromProgram = false;
    // A preview may be drawing into the panel's window.
    bool previewBound = false;
    // Set once the window has been closed: a handler waiting on a dialog
    // then starts nothing.
    bool windowClosed = false;
    // Numbers each sequence, so that what an earlier sequence's target
    // window tells late does nothing.
    uint64_t sequenceNumber = 0;
    // The target window's paints when the current target began.
    uint64_t paintsBeforeTarget = 0;
    T_RESULTS_STRUCT tickSample{};
    double tickHostTime = 0;
    std::function<void(const T_RESULTS_STRUCT &)> sampleObserver;

    // --- the live stream (Form1_Stream.cpp) ---------------------------------
    // Binds the stream's socket and says where on standard output; without
    // one the window runs as ever.
    void openStream();
    // An event with the host time and the last sample taken before it.
    void publishEvent(std::string_view kind, gaze_stream::Fields fields = {});
    // Tells the stream that the tracker was attached or is gone: once per
    // change, with the identity of the tracker concerned.
    void publishTrackerState(bool attached, const char *lostReason);
    // Sends the samples the tick handed on.
    void publishTick();
    gaze_stream::Fields trackerIdentity() const;
    std::unique_ptr<gaze_stream::Publisher> stream;
    std::optional<uint64_t> lastFrameTaken;
    // The tracker the stream last said was attached, and its identity.
    bool streamSaysAttached = false;
    gaze_stream::Fields streamedIdentity;
    // The running video recording's file, for its events.
    QString videoRecordingPath;
};
