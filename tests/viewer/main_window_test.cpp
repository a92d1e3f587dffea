// The main window as built, before and right after the first attach: the
// controls' kinds, texts, places, ranges and selections, their stacking
// over the menu bars, the Tab walk, accessibility, and how Qt's signals
// are mapped onto the handlers.
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWheelEvent>

#include "viewer_fixture.h"

using namespace viewer_test;

namespace {

// Each way a test moves a slider as an operator or an assistive tool would. moveSlider maps every
// value onto one input, and the rows of sliderChangesFromOutside carry these values as plain ints.
enum class SliderMove {
    KeyRight,
    KeyLeft,
    KeyUp,
    KeyEnd,
    KeyHome,
    KeyPageUp,
    KeyPageDown,
    WheelUp,
    WheelDown,
    DragToMiddle,
    Accessible40
};

// Where the handle's centre is when the slider is at a value.
QPoint handleCentre(const QSlider *slider, int value)
{
    // The style option is filled the way the slider fills its own before painting, so the style
    // returns the handle rectangle the slider would use for the given value rather than for its
    // current one.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = value;
    option.sliderValue = value;
    // Qt draws an uninverted vertical slider with its minimum at the bottom, so vertical sliders
    // count as upside down unless inverted. Without this the point for trackBarScroll would be
    // mirrored top to bottom.
    option.upsideDown = slider->orientation() == Qt::Horizontal ? slider->invertedAppearance()
                                                                 : !slider->invertedAppearance();
    option.tickPosition = slider->tickPosition();
    option.tickInterval = slider->tickInterval();
    option.pageStep = slider->pageStep();
    option.singleStep = slider->singleStep();
    // Only the centre is used, as the point to press, drag to, or aim a wheel event at.
    return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).center();
}

// The slider gets focus first, then exactly one input is applied. A value that is already at a
// limit may not change at all, and the caller checks that case.
void moveSlider(QSlider *slider, SliderMove move)
{
    const auto key = [slider](Qt::Key k) { QTest::keyClick(slider, k); };
    // The wheel event is aimed at the handle's current centre, with an angle delta of 120 per
    // step: one standard notch up for a positive count and one down for a negative count.
    const auto wheel = [slider](int steps) {
        const QPoint at = handleCentre(slider, slider->value());
        QWheelEvent event(at, slider->mapToGlobal(at), QPoint(), QPoint(0, 120 * steps), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(slider, &event);
    };
    slider->setFocus();
    switch (move) {
        case SliderMove::KeyRight: key(Qt::Key_Right); break;
        case SliderMove::KeyLeft: key(Qt::Key_Left); break;
        case SliderMove::KeyUp: key(Qt::Key_Up); break;
        case SliderMove::KeyEnd: key(Qt::Key_End); break;
        case SliderMove::KeyHome: key(Qt::Key_Home); break;
        case SliderMove::KeyPageUp: key(Qt::Key_PageUp); break;
        case SliderMove::KeyPageDown: key(Qt::Key_PageDown); break;
        case SliderMove::WheelUp: wheel(1); break;
        case SliderMove::WheelDown: wheel(-1); break;
        case SliderMove::DragToMiddle: {
            // The handle pressed and moved in one step to where it sits at
            // the middle of the range.
            const QPoint from = handleCentre(slider, slider->value());
            // The middle is (minimum + maximum) / 2 in integer arithmetic. IPD 0..50 gives 25, SRG
            // 5..25 gives 15, and Scroll 0..240 gives 120, which are the values the drag rows
            // expect.
            const QPoint to = handleCentre(slider, (slider->minimum() + slider->maximum()) / 2);
            // The move event is built by hand so that its held buttons include the left button.
            // The slider then treats it as a drag of the pressed handle rather than a plain hover.
            QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, from);
            QMouseEvent drag(QEvent::MouseMove, to, slider->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(slider, &drag);
            QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, to);
            break;
        }
        case SliderMove::Accessible40:
            // This sets the value through the slider's accessibility interface, as a screen reader
            // would. The slider clamps to its range, so on SRG (5..25) the request for 40 ends at
            // 25.
            QAccessible::queryAccessibleInterface(slider)->valueInterface()->setCurrentValue(40);
            break;
    }
}

// One control's design rectangle. When sizedToText is true only the position is compared, and the
// size must equal the control's own size hint instead of the design size.
struct Place {
    const char *name;
    int x, y, width, height;
    bool sizedToText;
};

// The design layout at a 6 x 13 font cell; positions relative to the
// control's container.
const Place kPlaces[] = {
    {"menuStrip2", 0, 0, 1077, 24, false},
    {"menuStrip1", 0, 24, 1077, 24, false},
    {"pnlVideo", 13, 24, 630, 287, false},
    {"trackBarScroll", 649, 24, 45, 271, false},
    {"lblScroll", 649, 298, 33, 13, true},
    {"lblFramecount", 10, 327, 63, 13, true},
    {"textBoxFramecount", 79, 327, 103, 20, false},
    {"btnAttachHID", 500, 317, 143, 23, false},
    {"lblIPD", 94, 364, 25, 13, true},
    {"trackBarIPD", 13, 380, 179, 45, false},
    {"lblSRG", 275, 364, 30, 13, true},
    {"trackBarSRG", 217, 380, 148, 45, false},
    {"checkBoxTrackLeftEye", 414, 380, 96, 17, true},
    {"checkBoxTrackRightEye", 540, 380, 103, 17, true},
    {"pictureBoxGraphX", 13, 431, 303, 129, false},
    {"pictureBoxGraphY", 340, 431, 303, 129, false},
    {"lblHID", 699, 19, 32, 13, true},
    {"lblVideo", 699, 48, 40, 13, true},
    {"lblLeft", 699, 80, 53, 13, true},
    {"lblErrL", 782, 80, 24, 13, true},
    {"lblRight", 699, 105, 60, 13, true},
    {"lblErrR", 782, 105, 24, 13, true},
    {"btnCalibrate", 860, 14, 92, 23, false},
    {"btnSend", 960, 14, 105, 23, false},
    {"pnlDotNumSelect", 860, 48, 92, 79, false},
    {"pnlSeparationSelect", 973, 48, 92, 79, false},
    {"label1", 699, 142, 37, 13, true},
    {"panel1", 785, 142, 280, 25, false},
    {"label2", 699, 176, 60, 13, true},
    {"panel2", 785, 173, 280, 25, false},
    {"btnDataRecord", 702, 213, 129, 23, false},
    {"btnRecordVideo", 837, 213, 129, 23, false},
    {"btnReleaseHID", 972, 213, 93, 23, false},
    {"prgbarBuffer", 702, 242, 363, 15, false},
    {"pnlSmallViewer", 702, 263, 363, 218, false},
    {"pbxLogo", 702, 526, 375, 45, false},
    {"rbCalibFast", 4, 4, 51, 17, true},
    {"rbCalibMedium", 4, 27, 51, 17, true},
    {"rbCalibSlow", 4, 50, 51, 17, true},
    {"rbSeparationClose", 4, 4, 60, 17, true},
    {"rbSeparationMedium", 4, 27, 60, 17, true},
    {"rbSeparationFar", 4, 50, 60, 17, true},
    {"rbtnEyeTracker", 3, 3, 83, 17, true},
    {"rbtnPupilometer", 137, 3, 80, 17, true},
    {"rbtnDataRaw", 3, 3, 47, 17, true},
    {"rbtnDataCalibrated", 137, 3, 72, 17, true},
};

// findChild searches all descendants, so radio buttons inside their panels are found by name as
// well as direct children of the window. It returns null for an unknown name.
QWidget *child(Form1 &window, const char *name)
{
    return window.findChild<QWidget *>(QString::fromLatin1(name));
}

}  // namespace

// Most tests build a fresh window through the fixture. Those that plug in a tracker clear its
// written messages just before the action they measure, so the counts they check hold only what
// that action sent.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs init before and cleanup after every test function, so emptyBus brackets each
    // test, whether it passes or fails.
    void init() { emptyBus(); }
    void cleanup() { emptyBus(); }

    // No tracker is plugged in here. Every value is the state the constructor leaves, before the
    // window is shown and loaded.
    void builtWithoutATrackerRunsNoHandlerAndShowsTheDefaults()
    {
        auto window = buildWindow();
        QCOMPARE(window->windowTitle(), QStringLiteral("Ocuvia Viewer"));
        QCOMPARE(window->trackBarScroll->value(), 120);
        QCOMPARE(window->trackBarIPD->value(), 0);
        QCOMPARE(window->trackBarSRG->value(), 18);
        QVERIFY(window->rbCalibSlow->isChecked());
        QVERIFY(window->rbSeparationFar->isChecked());
        QVERIFY(window->rbtnEyeTracker->isChecked());
        QVERIFY(window->rbtnDataRaw->isChecked());
        QVERIFY(window->checkBoxTrackLeftEye->isChecked());
        QVERIFY(window->checkBoxTrackRightEye->isChecked());
        QVERIFY(window->btnAttachHID->isHidden());
        QCOMPARE(window->lblHID->text(), QStringLiteral("No Ocuvia Connected"));
        QCOMPARE(window->lblVideo->text(), QString());
        QCOMPARE(window->firmwareVersion, uint16_t{0});
        QCOMPARE(window->firmwareBuildDateTime, QStringLiteral("None"));
        QCOMPARE(window->currentMode, STATE_RAW);
        QCOMPARE(window->leftEyeGraph->MaxValue(), 20.0f);
        QVERIFY(window->tmrMain->interval() == 20);
        QCOMPARE(window->lblScroll->text(), QStringLiteral("Scroll"));
        QCOMPARE(window->lblIPD->text(), QStringLiteral("IPD"));
        QCOMPARE(window->lblSRG->text(), QStringLiteral("SRG"));
    }

    // The window is constructed directly and never shown, to prove the timer is started by
    // construction and not by loading.
    void theTimerRunsOnceBuilt()
    {
        Form1 window;
        QVERIFY(window.tmrMain->isActive());
    }

    // Showing the window runs its load step. The title changes from the plain one checked above to
    // the full one, and the calibration defaults (9 targets, spacing 300, the slow pace) are set.
    void loadingSetsTheTitle()
    {
        auto window = buildWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(window->windowTitle(), QStringLiteral("Halvern Instruments Ocuvia Viewer 1.2.0"));
        QCOMPARE(window->dotNumber, uint16_t{9});
        QCOMPARE(window->dotSpacing, uint16_t{300});
        QCOMPARE(window->calibMode, CAL_SLOW);
        QCOMPARE(window->currentRPC, 138.76);
        QCOMPARE(window->viewingDistance, 500.0);
        QVERIFY(window->calibPoints != nullptr);
        QVERIFY(window->dataRecordingFile != nullptr && !window->dataRecordingFile->isOpen());
    }

    // One row per kPlaces entry, named after the control and carrying its index into the table.
    void controlsSitAtTheScaledDesignPlaces_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < static_cast<int>(std::size(kPlaces)); ++i)
            QTest::newRow(kPlaces[i].name) << i;
    }

    // Design coordinates go through the window's layout scale before comparison, so the test holds
    // at whatever font cell the scale was built from.
    void controlsSitAtTheScaledDesignPlaces()
    {
        QFETCH(int, index);
        const Place &place = kPlaces[index];
        auto window = buildWindow();
        QWidget *control = child(*window, place.name);
        QVERIFY(control != nullptr);
        const auto &scale = window->layoutScale();
        const QRect expected = scale.rect(place.x, place.y, place.width, place.height);
        if (place.sizedToText) {
            QCOMPARE(control->pos(), expected.topLeft());
            QCOMPARE(control->size(), control->sizeHint());
        } else {
            QCOMPARE(control->geometry(), expected);
        }
    }

    void theWindowHasAFixedSizeAndNoMaximiseButton()
    {
        auto window = buildWindow();
        // The 1077 x 572 design client area is scaled in the same way. Making the minimum equal to
        // the maximum is what fixes the size.
        const QSize client = window->layoutScale().size(1077, 572);
        QCOMPARE(window->minimumSize(), client);
        QCOMPARE(window->maximumSize(), client);
        QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));
    }

    void slidersAndBarHaveTheirRanges_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("tick");
        QTest::addColumn<int>("orientation");
        QTest::newRow("Scroll") << "trackBarScroll" << 0 << 240 << 40 << int(Qt::Vertical);
        QTest::newRow("IPD") << "trackBarIPD" << 0 << 50 << 10 << int(Qt::Horizontal);
        QTest::newRow("SRG") << "trackBarSRG" << 5 << 25 << 1 << int(Qt::Horizontal);
    }

    // Each row checks one slider's range and tick interval, then that out-of-range values clamp.
    // For SRG, setValue(125) gives 25 and setValue(-95) gives 5.
    void slidersAndBarHaveTheirRanges()
    {
        QFETCH(QString, name);
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        QFETCH(int, tick);
        QFETCH(int, orientation);
        auto window = buildWindow();
        auto *slider = window->findChild<QSlider *>(name);
        QVERIFY(slider != nullptr);
        QCOMPARE(slider->minimum(), minimum);
        QCOMPARE(slider->maximum(), maximum);
        QCOMPARE(slider->tickInterval(), tick);
        QCOMPARE(int(slider->orientation()), orientation);
        slider->setValue(maximum + 100);
        QCOMPARE(slider->value(), maximum);
        slider->setValue(minimum - 100);
        QCOMPARE(slider->value(), minimum);

        // These progress bar and frame count checks do not depend on the row, so every row repeats
        // them.
        QCOMPARE(window->prgbarBuffer->minimum(), 0);
        QCOMPARE(window->prgbarBuffer->maximum(), 1000);
        QCOMPARE(window->prgbarBuffer->value(), 0);
        QVERIFY(!window->textBoxFramecount->isEnabled());
    }

    void controlsReachingIntoTheMenuBandAreDrawnOverTheMenuBars_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : {"pnlVideo", "trackBarScroll", "lblHID", "btnCalibrate", "btnSend"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    // The band runs from the window's top to the bottom of menuStrip1, which covers both menu
    // bars. childAt returns the topmost widget at a point, so the control, or one of its children,
    // must be drawn over the bars where they overlap.
    void controlsReachingIntoTheMenuBandAreDrawnOverTheMenuBars()
    {
        QFETCH(QString, name);
        auto window = buildWindow();
        QWidget *control = window->findChild<QWidget *>(name);
        const QRect band(0, 0, window->width(), window->menuStrip1->geometry().bottom() + 1);
        const QRect overlap = control->geometry().intersected(band);
        QVERIFY(!overlap.isEmpty());
        QWidget *top = window->childAt(overlap.center());
        QVERIFY2(top == control || control->isAncestorOf(top),
                 qPrintable(QStringLiteral("drawn on top: ") + (top ? top->objectName() : QStringLiteral("none"))));
    }

    // The list is front to back. btnAttachHID is frontmost and pnlSmallViewer is at the back,
    // behind both menu bars.
    void theStackingFollowsTheDesignOrder()
    {
        auto window = buildWindow();
        const QStringList frontToBack = {
            "btnAttachHID", "btnReleaseHID", "panel2", "label2", "label1", "panel1", "btnDataRecord",
            "btnRecordVideo", "pictureBoxGraphY", "pictureBoxGraphX", "lblSRG", "trackBarSRG",
            "pnlSeparationSelect", "pnlDotNumSelect", "lblScroll", "checkBoxTrackRightEye",
            "checkBoxTrackLeftEye", "lblIPD", "trackBarIPD", "trackBarScroll", "lblErrR", "lblErrL",
            "lblRight", "lblLeft", "btnSend", "lblVideo", "lblHID", "btnCalibrate", "lblFramecount",
            "prgbarBuffer", "textBoxFramecount", "pnlVideo", "menuStrip1", "menuStrip2", "pbxLogo",
            "pnlSmallViewer"};
        // Qt keeps siblings back to front.
        QStringList backToFront;
        // children() lists siblings back to front. Prepending each named widget therefore rebuilds
        // a front-to-back order, and any child not named in the list is ignored.
        for (QObject *object : window->children()) {
            if (object->isWidgetType() && frontToBack.contains(object->objectName()))
                backToFront.prepend(object->objectName());
        }
        QCOMPARE(backToFront, frontToBack);
    }

    // The About action must be the only entry under Help. menuStrip1 carries no actions at all,
    // and the logo must have a pixmap loaded.
    void helpMenuHoldsAbout()
    {
        auto window = buildWindow();
        QCOMPARE(window->menuStrip2->actions().size(), 1);
        QCOMPARE(window->menuStrip2->actions().first()->text(), QStringLiteral("Help"));
        QCOMPARE(window->helpToolStripMenuItem->actions().size(), 1);
        QCOMPARE(window->aboutToolStripMenuItem->text(), QStringLiteral("About"));
        QVERIFY(window->menuStrip1->actions().isEmpty());
        QVERIFY(!window->pbxLogo->pixmap().isNull());
    }

    // Tab enters a radio group at its selected button and leaves from there.
    void tabWalksTheControlsInTabIndexOrder_data()
    {
        QTest::addColumn<bool>("changeSelections");
        QTest::newRow("initial selections") << false;
        QTest::newRow("other buttons selected") << true;
    }

    // The last expected entry is btnCalibrate again, which proves the walk wraps round. The
    // presses number one less than the names, because the first name is the starting focus.
    // btnAttachHID is absent because it is hidden after a plain build.
    void tabWalksTheControlsInTabIndexOrder()
    {
        QFETCH(bool, changeSelections);
        auto window = buildWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        // Selecting other buttons before walking shows that Tab enters each group at whichever
        // button is checked, not at a fixed one.
        if (changeSelections) {
            window->rbCalibMedium->setChecked(true);
            window->rbSeparationClose->setChecked(true);
            window->rbtnPupilometer->setChecked(true);
            window->rbtnDataCalibrated->setChecked(true);
        }
        QStringList expected = {"btnCalibrate", "btnSend", "trackBarScroll", "trackBarIPD",
                                "checkBoxTrackLeftEye", "checkBoxTrackRightEye"};
        expected << (changeSelections ? "rbCalibMedium" : "rbCalibSlow")
                 << (changeSelections ? "rbSeparationClose" : "rbSeparationFar") << "trackBarSRG"
                 << "btnRecordVideo" << "btnDataRecord"
                 << (changeSelections ? "rbtnPupilometer" : "rbtnEyeTracker")
                 << (changeSelections ? "rbtnDataCalibrated" : "rbtnDataRaw") << "btnReleaseHID"
                 << "btnCalibrate";
        window->btnCalibrate->setFocus();
        QStringList walked = {QApplication::focusWidget()->objectName()};
        for (qsizetype i = 1; i < expected.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            walked << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(walked, expected);
    }

    // After the release handler runs, Tab from btnReleaseHID lands on btnAttachHID. The walk above
    // never reaches it while it is hidden.
    void tabReachesAttachOnlyWhenItIsShown()
    {
        auto window = buildWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        window->btnReleaseHID_Click();
        window->btnReleaseHID->setFocus();
        QTest::keyClick(window->btnReleaseHID, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), window->btnAttachHID);
    }

    void everyControlIsAccessibleWithItsKindAndText_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("text");
        QTest::newRow("button") << "btnCalibrate" << int(QAccessible::Button) << "Calibrate";
        QTest::newRow("label") << "lblFramecount" << int(QAccessible::StaticText) << "Framecount";
        QTest::newRow("check box") << "checkBoxTrackLeftEye" << int(QAccessible::CheckBox) << "Track Left Eye";
        QTest::newRow("radio button") << "rbtnPupilometer" << int(QAccessible::RadioButton) << "Pupilometer";
        QTest::newRow("slider") << "trackBarSRG" << int(QAccessible::Slider) << "";
        QTest::newRow("progress bar") << "prgbarBuffer" << int(QAccessible::ProgressBar) << "";
        QTest::newRow("text box") << "textBoxFramecount" << int(QAccessible::EditableText) << "";
        QTest::newRow("menu bar") << "menuStrip2" << int(QAccessible::MenuBar) << "";
    }

    // Rows with an empty text check only the role, since those controls carry no name to compare.
    void everyControlIsAccessibleWithItsKindAndText()
    {
        QFETCH(QString, name);
        QFETCH(int, role);
        QFETCH(QString, text);
        auto window = buildWindow();
        QAccessibleInterface *accessible =
            QAccessible::queryAccessibleInterface(window->findChild<QWidget *>(name));
        QVERIFY(accessible != nullptr);
        QCOMPARE(int(accessible->role()), role);
        if (!text.isEmpty())
            QCOMPARE(accessible->text(QAccessible::Name), text);
    }

    // --- Qt's signals onto the handlers, seen from the tracker --------------

    void slidersSetByTheProgramSendNothing()
    {
        // SRG is set to 99 on the tracker, above the slider's maximum. The slider shows 25, and
        // filling the controls from the tracker through UpdateGUI must write no settings back.
        auto &tracker = plugIn();
        auto window = buildWindow();
        tracker.setParam(OCUVIA_PARAM_IPD, 33);
        tracker.setParam(OCUVIA_PARAM_SRG, 99);  // clamped to 25
        tracker.clearWritten();
        window->UpdateGUI();
        QCOMPARE(window->trackBarIPD->value(), 33);
        QCOMPARE(window->trackBarSRG->value(), 25);
        QCOMPARE(countWritten(tracker, MessageId::kSetParam), size_t{0});
    }

    // Every way the operator (or an assistive tool) moves a slider: a
    // change sends all four settings once and ends a running calibration
    // sequence; an action that leaves the value where it was does neither.
    void sliderChangesFromOutside_data()
    {
        QTest::addColumn<QString>("slider");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("move");
        QTest::addColumn<int>("expected");
        // Each row names a slider, the value set through the tracker, one SliderMove and the value
        // expected afterwards. Rows where expected equals start check that a move that changes
        // nothing sends nothing.
        const auto row = [](const char *name, const char *slider, int start, SliderMove move, int expected) {
            QTest::newRow(name) << QString::fromLatin1(slider) << start << int(move) << expected;
        };
        row("IPD Right at the top", "trackBarIPD", 50, SliderMove::KeyRight, 50);
        row("IPD Right", "trackBarIPD", 49, SliderMove::KeyRight, 50);
        row("IPD Left at 0", "trackBarIPD", 0, SliderMove::KeyLeft, 0);
        row("IPD Left", "trackBarIPD", 1, SliderMove::KeyLeft, 0);
        row("IPD End at the end", "trackBarIPD", 50, SliderMove::KeyEnd, 50);
        row("IPD End", "trackBarIPD", 20, SliderMove::KeyEnd, 50);
        row("IPD Home at 0", "trackBarIPD", 0, SliderMove::KeyHome, 0);
        // Page Up moves 20 to 30 here and stops at 50 from 45. The wheel row expects one notch to
        // move 20 to 23.
        row("IPD Page Up", "trackBarIPD", 20, SliderMove::KeyPageUp, 30);
        row("IPD Page Up near the top", "trackBarIPD", 45, SliderMove::KeyPageUp, 50);
        row("IPD wheel past the end", "trackBarIPD", 50, SliderMove::WheelUp, 50);
        row("IPD wheel", "trackBarIPD", 20, SliderMove::WheelUp, 23);
        row("IPD drag", "trackBarIPD", 10, SliderMove::DragToMiddle, 25);
        row("IPD accessibility", "trackBarIPD", 32, SliderMove::Accessible40, 40);
        row("IPD accessibility, same value", "trackBarIPD", 40, SliderMove::Accessible40, 40);
        row("SRG Right at the top", "trackBarSRG", 25, SliderMove::KeyRight, 25);
        row("SRG Left at the bottom", "trackBarSRG", 5, SliderMove::KeyLeft, 5);
        row("SRG Page Down", "trackBarSRG", 18, SliderMove::KeyPageDown, 14);
        row("SRG wheel past the start", "trackBarSRG", 5, SliderMove::WheelDown, 5);
        row("SRG drag", "trackBarSRG", 5, SliderMove::DragToMiddle, 15);
        row("SRG accessibility", "trackBarSRG", 18, SliderMove::Accessible40, 25);
        row("Scroll Up at the top", "trackBarScroll", 240, SliderMove::KeyUp, 240);
        row("Scroll Up", "trackBarScroll", 120, SliderMove::KeyUp, 121);
        row("Scroll Page Up at the top", "trackBarScroll", 240, SliderMove::KeyPageUp, 240);
        row("Scroll Home", "trackBarScroll", 120, SliderMove::KeyHome, 0);
        row("Scroll drag", "trackBarScroll", 0, SliderMove::DragToMiddle, 120);
        row("Scroll accessibility", "trackBarScroll", 120, SliderMove::Accessible40, 40);
    }

    // The start value arrives as the program sets it, through the tracker and UpdateGUI, which
    // must not itself count as a change. The mode is then forced to calibrating and the written
    // messages cleared, so only what the move sends is counted.
    void sliderChangesFromOutside()
    {
        QFETCH(QString, slider);
        QFETCH(int, start);
        QFETCH(int, move);
        QFETCH(int, expected);
        auto &tracker = plugIn();
        auto window = buildWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        auto *bar = window->findChild<QSlider *>(slider);
        QVERIFY(bar);
        // Set as the program sets it, from the tracker.
        tracker.setParam(slider == QStringLiteral("trackBarIPD")   ? OCUVIA_PARAM_IPD
                         : slider == QStringLiteral("trackBarSRG") ? OCUVIA_PARAM_SRG
                                                                   : OCUVIA_PARAM_SCROLL,
                         start);
        window->UpdateGUI();
        QCOMPARE(bar->value(), start);
        window->currentMode = STATE_CALIBRATING;
        tracker.clearWritten();

        moveSlider(bar, static_cast<SliderMove>(move));

        // Changed and unchanged cases share one check. A change gives four settings writes and
        // returns the mode to raw, while no change gives zero writes and leaves calibrating in
        // place.
        const bool changed = expected != start;
        QCOMPARE(bar->value(), expected);
        QCOMPARE(countWritten(tracker, MessageId::kSetParam), changed ? size_t{4} : size_t{0});
        QCOMPARE(window->currentMode, changed ? STATE_RAW : STATE_CALIBRATING);
        // The labels show what the tracker was sent.
        if (changed) {
            QCOMPARE(tracker.param(OCUVIA_PARAM_IPD), window->trackBarIPD->value());
            QCOMPARE(tracker.param(OCUVIA_PARAM_SRG), window->trackBarSRG->value());
            QCOMPARE(tracker.param(OCUVIA_PARAM_SCROLL), window->trackBarScroll->value());
        }
        // Whatever the row, IPD and SRG labels read their name followed by the value, and the
        // scroll label holds only the number, as in the no-tracker case where 120 replaces
        // "Scroll".
        QCOMPARE(window->lblIPD->text(), QStringLiteral("IPD %1").arg(window->trackBarIPD->value()));
        QCOMPARE(window->lblSRG->text(), QStringLiteral("SRG %1").arg(window->trackBarSRG->value()));
        QCOMPARE(window->lblScroll->text(), QString::number(window->trackBarScroll->value()));
    }

    // The tracker starts at tracking value 3 with both boxes checked, and unchecking the right eye
    // gives 1. Unchecking it a second time is no change and writes nothing, so the count stays at
    // 4. The mouse click re-checks the box and adds another four writes, restoring 3.
    void checkBoxesRunTheirHandlerOnEveryChange()
    {
        auto &tracker = plugIn();
        tracker.setParam(OCUVIA_PARAM_TRACKING, 3);
        auto window = buildWindow();
        tracker.clearWritten();
        window->checkBoxTrackRightEye->setChecked(false);
        QCOMPARE(countWritten(tracker, MessageId::kSetParam), size_t{4});
        QCOMPARE(tracker.param(OCUVIA_PARAM_TRACKING), 1);
        window->checkBoxTrackRightEye->setChecked(false);
        QCOMPARE(countWritten(tracker, MessageId::kSetParam), size_t{4});
        QTest::mouseClick(window->checkBoxTrackRightEye, Qt::LeftButton);
        QCOMPARE(countWritten(tracker, MessageId::kSetParam), size_t{8});
        QCOMPARE(tracker.param(OCUVIA_PARAM_TRACKING), 3);
    }

    void paceAndSpacingEndWithTheSelectedButtonsSetting_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("targets");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("spacing");
        QTest::newRow("9-Dot to 3-Dot") << "rbCalibSlow" << "rbCalibFast" << 3 << int(CAL_FAST) << 300;
        QTest::newRow("3-Dot to 5-Dot") << "rbCalibFast" << "rbCalibMedium" << 5 << int(CAL_MEDIUM) << 300;
        QTest::newRow("5-Dot to 9-Dot") << "rbCalibMedium" << "rbCalibSlow" << 9 << int(CAL_SLOW) << 300;
        QTest::newRow("300 to 150 Pix") << "rbSeparationFar" << "rbSeparationClose" << 9 << int(CAL_SLOW) << 150;
        QTest::newRow("150 to 225 Pix") << "rbSeparationClose" << "rbSeparationMedium" << 9 << int(CAL_SLOW) << 225;
        QTest::newRow("225 to 300 Pix") << "rbSeparationMedium" << "rbSeparationFar" << 9 << int(CAL_SLOW) << 300;
    }

    // The "from" button is checked programmatically first, then "to" is clicked 5 pixels in from
    // the left edge at half its height. The count, pace and spacing must follow the clicked button
    // whatever was selected before.
    void paceAndSpacingEndWithTheSelectedButtonsSetting()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, targets);
        QFETCH(int, mode);
        QFETCH(int, spacing);
        auto window = buildWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->findChild<QRadioButton *>(from)->setChecked(true);
        auto *button = window->findChild<QRadioButton *>(to);
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, button->height() / 2));
        QVERIFY(button->isChecked());
        QCOMPARE(int(window->dotNumber), targets);
        QCOMPARE(int(window->calibMode), mode);
        QCOMPARE(int(window->dotSpacing), spacing);
    }

    void calibSpacingAcceptsOnlyItsRange_data()
    {
        QTest::addColumn<int>("spacing");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("kept");
        QTest::newRow("20") << 20 << -1 << 300;
        QTest::newRow("21") << 21 << 0 << 21;
        QTest::newRow("499") << 499 << 0 << 499;
        QTest::newRow("500") << 500 << -1 << 300;
    }

    // SetCalibSpacing returns 0 and keeps values from 21 to 499. For 20 and 500 it returns -1 and
    // dotSpacing stays at its default of 300, so both limits are exclusive.
    void calibSpacingAcceptsOnlyItsRange()
    {
        QFETCH(int, spacing);
        QFETCH(int, result);
        QFETCH(int, kept);
        auto window = buildWindow();
        QCOMPARE(window->SetCalibSpacing(spacing), result);
        QCOMPARE(int(window->dotSpacing), kept);
    }

    // A real click on Pupilometer runs the eye tracker handler through its toggled signal. It
    // hides the Y graph, switches the left graph to pupil area and sends the four settings.
    // Checking Eye Tracker again restores the gaze graph with a maximum of 50, where a fresh build
    // shows 20.
    void choosingPupilometerRunsTheEyeTrackerHandler()
    {
        auto &tracker = plugIn();
        auto window = buildWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        tracker.clearWritten();
        QTest::mouseClick(window->rbtnPupilometer, Qt::LeftButton, {}, QPoint(5, window->rbtnPupilometer->height() / 2));
        QVERIFY(!window->modeEyeTracker);
        QVERIFY(window->pictureBoxGraphY->isHidden());
        QCOMPARE(window->leftEyeGraph->ResultsMode(), RM_PUPIL_AREA);
        QCOMPARE(countWritten(tracker, MessageId::kSetParam), size_t{4});

        window->rbtnEyeTracker->setChecked(true);
        QVERIFY(window->modeEyeTracker);
        QVERIFY(!window->pictureBoxGraphY->isHidden());
        QCOMPARE(window->leftEyeGraph->ResultsMode(), RM_GAZE_VECTOR);
        QCOMPARE(window->leftEyeGraph->MaxValue(), 50.0f);
    }

    // Each switch writes one message whose id differs between the calibrated and the raw choice,
    // followed by four with the same id. The results type and the mode change together in both
    // directions.
    void choosingTheDataTypeSwitchesTheResultsTypeAndTheMode()
    {
        auto &tracker = plugIn();
        auto window = buildWindow();
        tracker.clearWritten();
        window->rbtnDataCalibrated->setChecked(true);
        QVERIFY(window->isUsingCalibrated);
        QCOMPARE(window->currentMode, STATE_CALIBRATED);
        QCOMPARE(tracker.resultsType(), 1);
        QCOMPARE(window->leftEyeGraph->ResultsMode(), RM_SCREEN_POSITION);
        QCOMPARE(writtenIds(tracker),
                 (std::vector<uint16_t>{105, 303, 303, 303, 303}));

        tracker.clearWritten();
        window->rbtnDataRaw->setChecked(true);
        QVERIFY(!window->isUsingCalibrated);
        QCOMPARE(window->currentMode, STATE_RAW);
        QCOMPARE(tracker.resultsType(), 0);
        QCOMPARE(writtenIds(tracker), (std::vector<uint16_t>{104, 303, 303, 303, 303}));
    }

    // Setting the position and then triggering SliderMove goes through the same action signal a
    // user drag raises. The handler therefore runs with no tracker and still refreshes the labels.
    // The scroll label reads "120" rather than the "Scroll" it shows after a build.
    void settingsWithoutATrackerStillUpdateLabelsAndMode()
    {
        auto window = buildWindow();
        window->trackBarSRG->setSliderPosition(7);
        window->trackBarSRG->triggerAction(QSlider::SliderMove);
        QCOMPARE(window->lblSRG->text(), QStringLiteral("SRG 7"));
        QCOMPARE(window->lblScroll->text(), QStringLiteral("120"));
        window->rbtnDataCalibrated->setChecked(true);
        QCOMPARE(window->currentMode, STATE_CALIBRATED);
    }

    // A page step raised as a slider action counts as an operator change, so it ends the
    // calibration sequence even with no tracker plugged in.
    void aSettingsChangeEndsACalibrationSequence()
    {
        auto window = buildWindow();
        window->currentMode = STATE_CALIBRATING;
        window->trackBarScroll->triggerAction(QSlider::SliderPageStepAdd);
        QCOMPARE(window->currentMode, STATE_RAW);
    }
};

// The test class is declared in this source file, so the moc output included below is what gives
// it its signals and slots.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
