// The main window's controls: kinds, texts, places, ranges, initial
// selections, stacking and Tab order. Everything is set before any handler
// is connected, so building the window sends nothing to the tracker.
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>

#include "Form1.h"
#include "VideoSurface.h"

namespace {

// Filled into the video panel and the small viewer, and handed to the video surface.
const QColor kPanelBackground(64, 64, 64);
// The colour Windows calls the inactive title bar's: the frame counter's
// read-only background.
const QColor kReadOnlyBackground(191, 205, 219);

// Sets the object name and returns the same pointer with its own type, so a control can be built,
// named and stored in one expression.
template <typename Widget>
Widget *named(Widget *widget, const char *name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// Each control is made with a parent, so Qt's parent deletes it with the window. Texts here are
// read as Latin-1.
QLabel *makeLabel(QWidget *parent, const char *name, const char *text)
{
    return named(new QLabel(QString::fromLatin1(text), parent), name);
}

QPushButton *makeButton(QWidget *parent, const char *name, const char *text)
{
    return named(new QPushButton(QString::fromLatin1(text), parent), name);
}

QRadioButton *makeRadio(QWidget *parent, const char *name, const char *text)
{
    return named(new QRadioButton(QString::fromLatin1(text), parent), name);
}

// Sets the range before the value. Qt's default range is 0 to 99, so setting 120 first on the
// scroll slider would clamp it to 99. No handler is connected yet, so the valueChanged from
// setValue reaches nothing.
QSlider *makeSlider(QWidget *parent, const char *name, Qt::Orientation orientation, int minimum,
                    int maximum, int tickInterval, int value)
{
    auto *slider = named(new QSlider(orientation, parent), name);
    slider->setRange(minimum, maximum);
    slider->setTickInterval(tickInterval);
    // Tick marks go on the right of vertical sliders and below horizontal ones.
    slider->setTickPosition(orientation == Qt::Vertical ? QSlider::TicksRight : QSlider::TicksBelow);
    slider->setSingleStep(1);
    // One page is a fifth of the range, never less than 1. For example, scroll 0 to 240 gives 48,
    // IPD 0 to 50 gives 10, and SRG 5 to 25 gives 4.
    slider->setPageStep(std::max(1, (maximum - minimum) / 5));
    slider->setValue(value);
    return slider;
}

// Radio buttons exclude each other only among siblings of one parent. Each unbordered panel
// therefore makes its radio buttons an exclusive group of their own.
QFrame *makePanel(QWidget *parent, const char *name, bool bordered)
{
    auto *panel = named(new QFrame(parent), name);
    if (bordered) {
        panel->setFrameShape(QFrame::Box);
        panel->setLineWidth(1);
    }
    return panel;
}

// Without setAutoFillBackground a child widget does not paint its Window colour, and the parent
// shows through.
void fillBackground(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

}  // namespace

// Creates the controls, then places, stacks and chains them, and only then connects handlers. The
// setChecked calls below (tracking boxes, modes, Raw) would otherwise each run UpdateOcuvia.
void Form1::InitializeComponent()
{
    // Must come first: placeControls and the final fixed size both read scale.
    scale = main_window::LayoutScale::forFont(font());
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromLatin1(main_window::kDesignTitle));

    menuStrip2 = named(new QMenuBar(this), "menuStrip2");
    helpToolStripMenuItem = menuStrip2->addMenu(QStringLiteral("Help"));
    helpToolStripMenuItem->setObjectName(QStringLiteral("helpToolStripMenuItem"));
    aboutToolStripMenuItem = helpToolStripMenuItem->addAction(QStringLiteral("About"));
    aboutToolStripMenuItem->setObjectName(QStringLiteral("aboutToolStripMenuItem"));
    menuStrip1 = named(new QMenuBar(this), "menuStrip1");

    pnlVideo = makePanel(this, "pnlVideo", true);
    fillBackground(pnlVideo, kPanelBackground);
    // A child of pnlVideo, so its geometry is relative to the panel.
    videoSurface = named(new VideoSurface(kPanelBackground, pnlVideo), "videoSurface");

    // Starts at 120, the middle of 0 to 240.
    trackBarScroll = makeSlider(this, "trackBarScroll", Qt::Vertical, 0, 240, 40, 120);
    lblScroll = makeLabel(this, "lblScroll", "Scroll");
    lblFramecount = makeLabel(this, "lblFramecount", "Framecount");
    textBoxFramecount = named(new QLineEdit(this), "textBoxFramecount");
    // Disabled and read-only: the operator can neither type in it nor focus it.
    textBoxFramecount->setEnabled(false);
    textBoxFramecount->setReadOnly(true);
    textBoxFramecount->setAlignment(Qt::AlignCenter);
    {
        QPalette palette = textBoxFramecount->palette();
        // The same base colour in every colour group, so disabling it does not grey the
        // background.
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            palette.setColor(group, QPalette::Base, kReadOnlyBackground);
        // Disabled only to keep the operator out: the count stays legible.
        palette.setColor(QPalette::Disabled, QPalette::Text, palette.color(QPalette::Active, QPalette::Text));
        textBoxFramecount->setPalette(palette);
    }
    // Built visible and hidden at the end. UpdateGUI reads its hidden state to decide whether the
    // window must grow or shrink.
    btnAttachHID = makeButton(this, "btnAttachHID", "Attach Ocuvia HID");
    lblIPD = makeLabel(this, "lblIPD", "IPD");
    trackBarIPD = makeSlider(this, "trackBarIPD", Qt::Horizontal, 0, 50, 10, 0);
    lblSRG = makeLabel(this, "lblSRG", "SRG");
    trackBarSRG = makeSlider(this, "trackBarSRG", Qt::Horizontal, 5, 25, 1, 18);
    checkBoxTrackLeftEye = named(new QCheckBox(QStringLiteral("Track Left Eye"), this), "checkBoxTrackLeftEye");
    checkBoxTrackLeftEye->setChecked(true);
    checkBoxTrackRightEye = named(new QCheckBox(QStringLiteral("Track Right Eye"), this), "checkBoxTrackRightEye");
    checkBoxTrackRightEye->setChecked(true);
    // Each pair holds the address of the member to fill and its object name. The two graph boxes
    // are framed labels, drawn from the top left.
    for (auto [box, name] : {std::pair{&pictureBoxGraphX, "pictureBoxGraphX"},
                             std::pair{&pictureBoxGraphY, "pictureBoxGraphY"}}) {
        *box = makeLabel(this, name, "");
        (*box)->setFrameShape(QFrame::Box);
        (*box)->setLineWidth(1);
        (*box)->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    lblHID = makeLabel(this, "lblHID", "HID?");
    lblVideo = makeLabel(this, "lblVideo", "Video?");
    lblLeft = makeLabel(this, "lblLeft", "Left Error:");
    lblErrL = makeLabel(this, "lblErrL", "n/a");
    lblRight = makeLabel(this, "lblRight", "Right Error:");
    lblErrR = makeLabel(this, "lblErrR", "n/a");
    btnCalibrate = makeButton(this, "btnCalibrate", "Calibrate");
    btnSend = makeButton(this, "btnSend", "Apply Calibration");

    pnlDotNumSelect = makePanel(this, "pnlDotNumSelect", false);
    rbCalibFast = makeRadio(pnlDotNumSelect, "rbCalibFast", "3-Dot");
    rbCalibMedium = makeRadio(pnlDotNumSelect, "rbCalibMedium", "5-Dot");
    rbCalibSlow = makeRadio(pnlDotNumSelect, "rbCalibSlow", "9-Dot");
    // Nine dots and 300 pixels are the initial calibration choices. Their toggled handlers are not
    // connected yet, so none runs for these.
    rbCalibSlow->setChecked(true);
    pnlSeparationSelect = makePanel(this, "pnlSeparationSelect", false);
    rbSeparationClose = makeRadio(pnlSeparationSelect, "rbSeparationClose", "150 Pix");
    rbSeparationMedium = makeRadio(pnlSeparationSelect, "rbSeparationMedium", "225 Pix");
    rbSeparationFar = makeRadio(pnlSeparationSelect, "rbSeparationFar", "300 Pix");
    rbSeparationFar->setChecked(true);
    label1 = makeLabel(this, "label1", "Mode:");
    panel1 = makePanel(this, "panel1", false);
    rbtnEyeTracker = makeRadio(panel1, "rbtnEyeTracker", "Eye Tracker");
    rbtnPupilometer = makeRadio(panel1, "rbtnPupilometer", "Pupilometer");
    rbtnEyeTracker->setChecked(true);
    label2 = makeLabel(this, "label2", "Data Type:");
    panel2 = makePanel(this, "panel2", false);
    rbtnDataRaw = makeRadio(panel2, "rbtnDataRaw", "Raw");
    rbtnDataCalibrated = makeRadio(panel2, "rbtnDataCalibrated", "Calibrated");
    rbtnDataRaw->setChecked(true);

    btnDataRecord = makeButton(this, "btnDataRecord", "Start Data Recording");
    btnRecordVideo = makeButton(this, "btnRecordVideo", "Start Video Recording");
    btnReleaseHID = makeButton(this, "btnReleaseHID", "Release HID");
    prgbarBuffer = named(new QProgressBar(this), "prgbarBuffer");
    prgbarBuffer->setRange(0, 1000);
    prgbarBuffer->setValue(0);
    prgbarBuffer->setTextVisible(false);
    pnlSmallViewer = makePanel(this, "pnlSmallViewer", false);
    fillBackground(pnlSmallViewer, kPanelBackground);
    pbxLogo = makeLabel(this, "pbxLogo", "");
    pbxLogo->setAlignment(Qt::AlignCenter);

    // Ticks every 20 ms on a precise timer. It is not started here; UpdateGUI starts and stops it
    // when the attach button's state changes.
    tmrMain = named(new QTimer(this), "tmrMain");
    tmrMain->setInterval(20);
    tmrMain->setTimerType(Qt::PreciseTimer);

    placeControls();
    stackControls();
    chainTabOrder();
    // Connected last, after every initial value is in place.
    connectEvents();

    btnAttachHID->hide();
    // The size is fixed, so the operator cannot resize the window. UpdateGUI changes it only
    // through resizeClientBy, which calls setFixedSize again.
    setFixedSize(scale.size(1077, 572));
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
}

// Coordinates are design units, converted by scale. Radio buttons are placed relative to their own
// panel, which is their parent.
void Form1::placeControls()
{
    // Controls of a fixed size, at the scaled design rectangle.
    const auto place = [this](QWidget *widget, int x, int y, int width, int height) {
        widget->setGeometry(scale.rect(x, y, width, height));
    };
    // Labels, check boxes and radio buttons size themselves to their text.
    const auto placeAutoSized = [this](QWidget *widget, int x, int y) {
        widget->move(scale.scaleX(x), scale.scaleY(y));
        widget->resize(widget->sizeHint());
    };

    place(menuStrip2, 0, 0, 1077, 24);
    place(menuStrip1, 0, 24, 1077, 24);
    place(pnlVideo, 13, 24, 630, 287);
    // Must follow the panel's placement. The surface fills the panel inside its one-pixel box, so
    // the border stays visible.
    videoSurface->setGeometry(pnlVideo->contentsRect());
    place(trackBarScroll, 649, 24, 45, 271);
    placeAutoSized(lblScroll, 649, 298);
    placeAutoSized(lblFramecount, 10, 327);
    place(textBoxFramecount, 79, 327, 103, 20);
    place(btnAttachHID, 500, 317, 143, 23);
    placeAutoSized(lblIPD, 94, 364);
    place(trackBarIPD, 13, 380, 179, 45);
    placeAutoSized(lblSRG, 275, 364);
    place(trackBarSRG, 217, 380, 148, 45);
    placeAutoSized(checkBoxTrackLeftEye, 414, 380);
    placeAutoSized(checkBoxTrackRightEye, 540, 380);
    place(pictureBoxGraphX, 13, 431, 303, 129);
    place(pictureBoxGraphY, 340, 431, 303, 129);
    placeAutoSized(lblHID, 699, 19);
    placeAutoSized(lblVideo, 699, 48);
    placeAutoSized(lblLeft, 699, 80);
    placeAutoSized(lblErrL, 782, 80);
    placeAutoSized(lblRight, 699, 105);
    placeAutoSized(lblErrR, 782, 105);
    place(btnCalibrate, 860, 14, 92, 23);
    place(btnSend, 960, 14, 105, 23);
    place(pnlDotNumSelect, 860, 48, 92, 79);
    placeAutoSized(rbCalibFast, 4, 4);
    placeAutoSized(rbCalibMedium, 4, 27);
    placeAutoSized(rbCalibSlow, 4, 50);
    place(pnlSeparationSelect, 973, 48, 92, 79);
    placeAutoSized(rbSeparationClose, 4, 4);
    placeAutoSized(rbSeparationMedium, 4, 27);
    placeAutoSized(rbSeparationFar, 4, 50);
    placeAutoSized(label1, 699, 142);
    place(panel1, 785, 142, 280, 25);
    placeAutoSized(rbtnEyeTracker, 3, 3);
    placeAutoSized(rbtnPupilometer, 137, 3);
    placeAutoSized(label2, 699, 176);
    place(panel2, 785, 173, 280, 25);
    placeAutoSized(rbtnDataRaw, 3, 3);
    placeAutoSized(rbtnDataCalibrated, 137, 3);
    place(btnDataRecord, 702, 213, 129, 23);
    place(btnRecordVideo, 837, 213, 129, 23);
    place(btnReleaseHID, 972, 213, 93, 23);
    place(prgbarBuffer, 702, 242, 363, 15);
    place(pnlSmallViewer, 702, 263, 363, 218);
    place(pbxLogo, 702, 526, 375, 45);

    // Loaded from the Qt resource file. If it is missing, the label just stays empty. It is scaled
    // after pbxLogo has its size, keeping its aspect ratio.
    const QPixmap logo(QStringLiteral(":/viewer/logo.png"));
    if (!logo.isNull())
        pbxLogo->setPixmap(logo.scaled(pbxLogo->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// raise() puts a widget above its siblings. Raising the list from its end means the first entry is
// raised last and ends up on top: pnlSmallViewer goes to the bottom and btnAttachHID to the top.
void Form1::stackControls()
{
    // Front to back: where controls overlap, the earlier one is drawn over
    // the later. The menu bars lie behind the controls that reach into them.
    QWidget *const frontToBack[] = {
        btnAttachHID, btnReleaseHID, panel2, label2, label1, panel1, btnDataRecord, btnRecordVideo,
        pictureBoxGraphY, pictureBoxGraphX, lblSRG, trackBarSRG, pnlSeparationSelect, pnlDotNumSelect,
        lblScroll, checkBoxTrackRightEye, checkBoxTrackLeftEye, lblIPD, trackBarIPD, trackBarScroll,
        lblErrR, lblErrL, lblRight, lblLeft, btnSend, lblVideo, lblHID, btnCalibrate, lblFramecount,
        prgbarBuffer, textBoxFramecount, pnlVideo, menuStrip1, menuStrip2, pbxLogo, pnlSmallViewer,
    };
    // Runs from back to front over the array.
    for (auto it = std::rbegin(frontToBack); it != std::rend(frontToBack); ++it)
        (*it)->raise();
}

void Form1::chainTabOrder()
{
    QWidget *const tabOrder[] = {
        btnCalibrate, btnSend, trackBarScroll, trackBarIPD, checkBoxTrackLeftEye, checkBoxTrackRightEye,
        rbCalibFast, rbCalibMedium, rbCalibSlow, rbSeparationClose, rbSeparationMedium, rbSeparationFar,
        trackBarSRG, btnRecordVideo, btnDataRecord, rbtnEyeTracker, rbtnPupilometer, rbtnDataRaw,
        rbtnDataCalibrated, btnReleaseHID, btnAttachHID,
    };
    // Links each control to the one before it, so 21 entries make 20 links.
    for (size_t i = 1; i < std::size(tabOrder); ++i)
        QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);
    // Nothing else takes the focus from the keyboard.
    for (QWidget *widget : {static_cast<QWidget *>(pnlVideo), static_cast<QWidget *>(videoSurface),
                            static_cast<QWidget *>(textBoxFramecount), static_cast<QWidget *>(menuStrip1),
                            static_cast<QWidget *>(menuStrip2)})
        widget->setFocusPolicy(Qt::NoFocus);
    // Applied once now for the initial selections. connectEvents reapplies it on every toggle.
    for (QWidget *group : {pnlDotNumSelect, pnlSeparationSelect, panel1, panel2})
        keepSelectedButtonAsTabStop(group);
}

// The checked button takes focus by Tab or click; the others take it by click only. Tab therefore
// enters each group at its selected button.
void Form1::keepSelectedButtonAsTabStop(QWidget *group)
{
    // Direct children only, so only the group's own buttons are touched.
    for (QRadioButton *button : group->findChildren<QRadioButton *>(Qt::FindDirectChildrenOnly))
        button->setFocusPolicy(button->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
}

void Form1::connectEvents()
{
    // Each tick runs tmrMain_Tick; the timer's interval and start are set elsewhere in this file
    // and in UpdateGUI.
    connect(tmrMain, &QTimer::timeout, this, &Form1::tmrMain_Tick);
    // A slider's handler runs once for each change of its value from outside
    // the program: the operator's mouse, keys and wheel, and assistive tools
    // setting it through the accessibility interface (which trigger no
    // slider action). An action that leaves the value as it was changes
    // nothing and sends nothing. The program's own moves go through
    // setSliderFromDevice, which holds the handlers off.
    const auto onOperatorMove = [this](QSlider *slider, void (Form1::*handler)()) {
        // valueChanged fires for every change of value, the program's setValue included, but never
        // when the value stays the same. The flag is set by setSliderFromDevice through
        // QScopedValueRollback, which restores it when that call returns.
        connect(slider, &QSlider::valueChanged, this, [this, handler] {
            if (!settingSliderFromProgram)
                (this->*handler)();
        });
    };
    onOperatorMove(trackBarScroll, &Form1::trackBarScroll_Scroll);
    onOperatorMove(trackBarIPD, &Form1::trackBarIPD_Scroll);
    onOperatorMove(trackBarSRG, &Form1::trackBarSRG_Scroll);
    // Check boxes and radio buttons report every change, from code as well.
    connect(checkBoxTrackLeftEye, &QCheckBox::toggled, this, &Form1::checkBoxTrackEye_CheckedChanged);
    connect(checkBoxTrackRightEye, &QCheckBox::toggled, this, &Form1::checkBoxTrackEye_CheckedChanged);
    // Only one button of each mode pair is connected. Choosing Pupilometer unchecks Eye Tracker,
    // and that toggle runs the handler.
    connect(rbtnEyeTracker, &QRadioButton::toggled, this, &Form1::rbtnEyeTracker_CheckedChanged);
    // Choosing Calibrated unchecks Raw, so this one connection covers both data types.
    connect(rbtnDataRaw, &QRadioButton::toggled, this, &Form1::rbtnDataRaw_CheckedChanged);
    connect(btnReleaseHID, &QPushButton::clicked, this, &Form1::btnReleaseHID_Click);
    connect(btnAttachHID, &QPushButton::clicked, this, &Form1::btnAttachHID_Click);
    // A change of selection toggles two buttons, so the handlers of both the old and the new
    // button run, one with it unchecked and one with it checked.
    connect(rbCalibFast, &QRadioButton::toggled, this, &Form1::rbCalibFast_CheckedChanged);
    connect(rbCalibMedium, &QRadioButton::toggled, this, &Form1::rbCalibMedium_CheckedChanged);
    connect(rbCalibSlow, &QRadioButton::toggled, this, &Form1::rbCalibSlow_CheckedChanged);
    connect(rbSeparationClose, &QRadioButton::toggled, this, &Form1::rbSeparationClose_CheckedChanged);
    connect(rbSeparationMedium, &QRadioButton::toggled, this, &Form1::rbSeparationMedium_CheckedChanged);
    connect(rbSeparationFar, &QRadioButton::toggled, this, &Form1::rbSeparationFar_CheckedChanged);
    connect(btnCalibrate, &QPushButton::clicked, this, &Form1::btnCalibrate_Click);
    connect(btnSend, &QPushButton::clicked, this, &Form1::btnSend_Click);
    connect(btnDataRecord, &QPushButton::clicked, this, &Form1::btnTextRecord_Click);
    connect(btnRecordVideo, &QPushButton::clicked, this, &Form1::btnRecordVid_Click);
    connect(aboutToolStripMenuItem, &QAction::triggered, this, &Form1::aboutToolStripMenuItem_Click);
    // Connected after the handlers above, so on each toggle the tab-stop update runs after them.
    // The group pointer is captured by value for the lambda.
    for (QWidget *group : {pnlDotNumSelect, pnlSeparationSelect, panel1, panel2}) {
        for (QRadioButton *button : group->findChildren<QRadioButton *>(Qt::FindDirectChildrenOnly))
            connect(button, &QRadioButton::toggled, this, [this, group] { keepSelectedButtonAsTabStop(group); });
    }
}
