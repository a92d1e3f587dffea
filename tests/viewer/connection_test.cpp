// Attaching: what each model shows, the settings read into the controls,
// Release and Attach; and the texts and sums behind them.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <limits>

#include "viewer_fixture.h"

using namespace viewer_test;

// Each slot builds its own window over whatever trackers the slot has plugged in, and checks the
// labels, controls, tracker writes and window size that result.
class ConnectionTest : public QObject {
    Q_OBJECT

private slots:
    // emptyBus() runs before and after every slot, so a tracker plugged in by one slot is never
    // seen by the next slot's window.
    void init() { emptyBus(); }
    void cleanup() { emptyBus(); }

    // Checks the pure text and layout helpers directly, without building a window or plugging in a
    // tracker.
    void textsAndSums()
    {
        QCOMPARE(main_window::attachedText(0), QStringLiteral("No Ocuvia Connected"));
        QCOMPARE(main_window::attachedText(1), QStringLiteral("Ocuvia Halo Attached"));
        QCOMPARE(main_window::attachedText(2), QStringLiteral("Ocuvia Prism Attached"));
        QCOMPARE(main_window::attachedText(3), QStringLiteral("Ocuvia Vista Attached"));
        // Any model number other than 0 to 3 gets the same unknown text, including 4 and negative
        // values.
        QCOMPARE(main_window::attachedText(4), QStringLiteral("Unknown Ocuvia Attached"));
        QCOMPARE(main_window::attachedText(-7), QStringLiteral("Unknown Ocuvia Attached"));
        // The largest uint64_t comes out as all twenty decimal digits, so a long run's frame
        // counter is never cut short or shown as negative.
        QCOMPARE(main_window::frameCountText(std::numeric_limits<uint64_t>::max()),
                 QStringLiteral("18446744073709551615"));
        QCOMPARE(main_window::loadedTitle(QStringLiteral("Ocuvia Viewer")),
                 QStringLiteral("Halvern Instruments Ocuvia Viewer 1.2.0"));
        // At the design cell the layout is the design itself, and Release
        // takes 421 x 231 pixels off the window.
        const auto design = main_window::LayoutScale::fromCell(6, 13);
        QCOMPARE(design.rect(702, 526, 375, 45), QRect(702, 526, 375, 45));
        QCOMPARE(main_window::releasedShrink(QRect(702, 526, 375, 45), QRect(500, 317, 143, 23),
                                             QRect(13, 24, 630, 287)),
                 QSize(421, 231));
        const auto larger = main_window::LayoutScale::fromCell(7, 15);
        // At a 7 x 15 cell the scale is 7/6 across and 15/13 down, so 6 maps to 7 and 13 maps to
        // 15.
        QCOMPARE(larger.rect(6, 13, 6, 13), QRect(7, 15, 7, 15));
    }

    void eachModelShowsWhatIsAttached_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<QString>("hid");
        QTest::addColumn<QString>("video");
        // Model 0 plugs nothing in, so the video label stays empty rather than reporting a failed
        // start.
        QTest::newRow("none") << 0 << "No Ocuvia Connected" << "";
        QTest::newRow("Halo") << 1 << "Ocuvia Halo Attached" << "Video Start Failed";
        QTest::newRow("Prism") << 2 << "Ocuvia Prism Attached" << "Video Start Failed";
        QTest::newRow("Vista") << 3 << "Ocuvia Vista Attached" << "Video Start Failed";
    }

    // Offscreen there is no X11 window for the preview, so no camera opens.
    void eachModelShowsWhatIsAttached()
    {
        QFETCH(int, model);
        QFETCH(QString, hid);
        QFETCH(QString, video);
        if (model != 0) {
            ocuvia_sim::TrackerOptions options;
            options.model = model;
            options.firmwareVersion = 0x6610;
            options.buildText = "Nov 30 2026 17:45:12";
            plugIn(options);
        }
        auto window = buildWindow();
        QCOMPARE(window->connectedOcuvia, model);
        QCOMPARE(window->lblHID->text(), hid);
        QCOMPARE(window->lblVideo->text(), video);
        // With nothing attached, the firmware fields keep their defaults of 0 and "None".
        QCOMPARE(window->firmwareVersion, uint16_t(model == 0 ? 0 : 0x6610));
        QCOMPARE(window->firmwareBuildDateTime, model == 0 ? QStringLiteral("None") : QStringLiteral("Nov 30 2026 17:45:12"));
        QCOMPARE(window->emptyBufferCount, 0);

        // Only a Vista hides the IPD, SRG, scroll and right-eye controls; every other model leaves
        // them all shown.
        const bool vista = model == OCUVIA_MODEL_VISTA;
        for (QWidget *control : std::initializer_list<QWidget *>{
                 window->lblIPD, window->trackBarIPD, window->lblSRG, window->trackBarSRG, window->trackBarScroll,
                 window->lblScroll, window->checkBoxTrackLeftEye, window->checkBoxTrackRightEye, window->lblRight,
                 window->lblErrR})
            QVERIFY2(control->isHidden() == vista, qPrintable(control->objectName()));
        QCOMPARE(window->lblLeft->text(), vista ? QStringLiteral("Eye Error") : QStringLiteral("Left Error:"));
    }

    void vistaControlsStayHiddenWhenAnotherModelAttaches()
    {
        ocuvia_sim::TrackerOptions vista;
        vista.model = OCUVIA_MODEL_VISTA;
        plugIn(vista);
        auto window = buildWindow();
        emptyBus();
        plugIn();
        window->OcuviaConnect();
        QCOMPARE(window->lblHID->text(), QStringLiteral("Ocuvia Halo Attached"));
        // The hiding done for the Vista is not undone by a later attach, and the left label keeps
        // its single-eye text.
        QVERIFY(window->trackBarIPD->isHidden());
        QVERIFY(window->lblErrR->isHidden());
        QCOMPARE(window->lblLeft->text(), QStringLiteral("Eye Error"));
    }

    void attachingMirrorsTheTrackersSettings_data()
    {
        QTest::addColumn<int>("scroll");
        QTest::addColumn<int>("ipd");
        QTest::addColumn<int>("srg");
        QTest::addColumn<int>("shownScroll");
        QTest::addColumn<int>("shownIpd");
        QTest::addColumn<int>("shownSrg");
        // Each row gives the tracker's scroll, IPD and SRG values, then the values the sliders
        // show; the shown values are clamped to scroll 0–240, IPD 0–50 and SRG 5–25.
        QTest::newRow("in range") << 200 << 30 << 10 << 200 << 30 << 10;
        QTest::newRow("range ends") << 0 << 50 << 25 << 0 << 50 << 25;
        // The tracker reports a parameter as one byte, 0 to 255.
        QTest::newRow("above the ranges") << 241 << 51 << 26 << 240 << 50 << 25;
        QTest::newRow("byte maximum") << 255 << 255 << 255 << 240 << 50 << 25;
        // An SRG of 4 is raised to its lower end of 5, while a scroll and IPD of 0 stay as they
        // are.
        QTest::newRow("below SRG's range") << 0 << 0 << 4 << 0 << 0 << 5;
    }

    // The right eye's box is cleared by the read; its handler then sends
    // every setting back, clamped values included.
    void attachingMirrorsTheTrackersSettings()
    {
        QFETCH(int, scroll);
        QFETCH(int, ipd);
        QFETCH(int, srg);
        QFETCH(int, shownScroll);
        QFETCH(int, shownIpd);
        QFETCH(int, shownSrg);
        auto &tracker = plugIn();
        tracker.setParam(OCUVIA_PARAM_SCROLL, scroll);
        tracker.setParam(OCUVIA_PARAM_IPD, ipd);
        tracker.setParam(OCUVIA_PARAM_SRG, srg);
        tracker.setParam(OCUVIA_PARAM_TRACKING, 1);
        auto window = buildWindow();
        QCOMPARE(window->trackBarScroll->value(), shownScroll);
        QCOMPARE(window->trackBarIPD->value(), shownIpd);
        QCOMPARE(window->trackBarSRG->value(), shownSrg);
        QCOMPARE(window->lblScroll->text(), QString::number(shownScroll));
        QCOMPARE(window->lblIPD->text(), QStringLiteral("IPD %1").arg(shownIpd));
        QCOMPARE(window->lblSRG->text(), QStringLiteral("SRG %1").arg(shownSrg));
        QVERIFY(window->checkBoxTrackLeftEye->isChecked());
        QVERIFY(!window->checkBoxTrackRightEye->isChecked());
        // There are four writes in all, and the tracker ends up holding the clamped values; for
        // example, a scroll of 255 is stored back as 240.
        QCOMPARE(countWritten(tracker, MessageId::kSetParam), size_t{4});
        QCOMPARE(tracker.param(OCUVIA_PARAM_SCROLL), shownScroll);
        QCOMPARE(tracker.param(OCUVIA_PARAM_IPD), shownIpd);
        QCOMPARE(tracker.param(OCUVIA_PARAM_SRG), shownSrg);
        QCOMPARE(tracker.param(OCUVIA_PARAM_TRACKING), 1);
        // Attaching never switches the results type.
        QCOMPARE(window->currentMode, STATE_RAW);
    }

    // The tracker neither answers the firmware query nor replies to anything, yet it is still
    // reported as attached.
    void aTrackerThatDoesNotAnswerLeavesTheControls()
    {
        ocuvia_sim::TrackerOptions options;
        options.answersFirmwareQuery = false;
        auto &tracker = plugIn(options);
        tracker.faults.silent = true;
        auto window = buildWindow();
        QCOMPARE(window->lblHID->text(), QStringLiteral("Ocuvia Halo Attached"));
        // The controls keep their startup values (scroll 120, SRG 18, right eye checked), and no
        // setting is sent back to the tracker.
        QCOMPARE(window->trackBarScroll->value(), 120);
        QCOMPARE(window->trackBarSRG->value(), 18);
        QVERIFY(window->checkBoxTrackRightEye->isChecked());
        QCOMPARE(window->lblScroll->text(), QStringLiteral("120"));
        QCOMPARE(window->lblSRG->text(), QStringLiteral("SRG 18"));
        QCOMPARE(countWritten(tracker, MessageId::kSetParam), size_t{0});
    }

    void releaseShrinksTheWindowOnceAndAttachGrowsItBack()
    {
        auto &tracker = plugIn();
        auto window = buildWindow();
        // The timer is started here so that Release can be seen to stop it.
        window->tmrMain->start();
        const QSize attached = window->size();
        const QSize shrink = main_window::releasedShrink(window->pbxLogo->geometry(), window->btnAttachHID->geometry(),
                                                         window->pnlVideo->geometry());
        QCOMPARE(shrink, QSize(window->layoutScale().scaleX(1077) - window->layoutScale().scaleX(656),
                               window->layoutScale().scaleY(571) - window->layoutScale().scaleY(340)));

        window->btnReleaseHID_Click();
        QCOMPARE(window->size(), attached - shrink);
        // Equal minimum and maximum sizes fix the shrunken window so it cannot be resized.
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QVERIFY(!window->tmrMain->isActive());
        QVERIFY(!window->btnAttachHID->isHidden());
        QVERIFY(window->textBoxFramecount->isHidden());
        QVERIFY(window->lblFramecount->isHidden());
        T_RESULTS_STRUCT sample;
        // After Release the library has no open device to read a result from.
        QCOMPARE(dvoOcuviaGetResult(&sample), OCUVIA_ERR_NO_DEVICE);

        // A second Release neither shrinks the window again nor writes anything to the tracker.
        tracker.clearWritten();
        window->btnReleaseHID_Click();
        QCOMPARE(window->size(), attached - shrink);
        QVERIFY(tracker.written().empty());

        window->btnAttachHID_Click();
        QCOMPARE(window->size(), attached);
        QVERIFY(window->tmrMain->isActive());
        QVERIFY(window->btnAttachHID->isHidden());
        QVERIFY(!window->textBoxFramecount->isHidden());
        QVERIFY(!window->lblFramecount->isHidden());
        QCOMPARE(dvoOcuviaGetResult(&sample), OCUVIA_ERR_NO_DEVICE);
        // A second Attach does not grow the window past its attached size.
        window->btnAttachHID_Click();
        QCOMPARE(window->size(), attached);

        // The first tick finds no tracker open and attaches again.
        window->tmrMain->stop();
        // The label is cleared so that the tick's reattach can be seen when the model text
        // returns.
        window->lblHID->setText(QString());
        window->tmrMain_Tick();
        QCOMPARE(window->lblHID->text(), QStringLiteral("Ocuvia Halo Attached"));
        QVERIFY(dvoOcuviaGetResult(&sample) != OCUVIA_ERR_NO_DEVICE);
    }
};

QTEST_MAIN(ConnectionTest)
#include "connection_test.moc"
