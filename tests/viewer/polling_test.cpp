// The 20 ms tick: draining the queue, what it shows, and when it attaches
// again. Each test runs the ticks itself.
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <limits>

#include "viewer_fixture.h"

using namespace viewer_test;

namespace {

void sendSamples(ocuvia_sim::VirtualTracker &tracker, uint64_t firstFrame, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        tracker.send(ocuvia_sim::rawReport(firstFrame + i, trackedEye(), trackedEye()));
}

qint64 shownPicture(const QLabel *box)
{
    return box->pixmap().cacheKey();
}

}  // namespace

class PollingTest : public QObject {
    Q_OBJECT

private slots:
    void init() { emptyBus(); }
    void cleanup() { emptyBus(); }

    void withoutATrackerEveryTickTriesToAttach()
    {
        auto window = buildWindow();
        for (int tick = 0; tick < 3; ++tick) {
            window->tmrMain_Tick();
            QCOMPARE(window->lblHID->text(), QStringLiteral("No Ocuvia Connected"));
        }
        QVERIFY(window->textBoxFramecount->text().isEmpty());
        QVERIFY(window->pictureBoxGraphX->pixmap().isNull());
        QCOMPARE(window->prgbarBuffer->value(), 0);

        plugIn();
        window->tmrMain_Tick();
        QCOMPARE(window->lblHID->text(), QStringLiteral("Ocuvia Halo Attached"));
    }

    // A tracker that sends nothing is read as empty, not as missing: ten
    // empty ticks only count, the eleventh attaches again, and the count
    // starts afresh.
    void elevenEmptyTicksInARowAttachAgain()
    {
        auto &tracker = plugIn();
        auto window = buildWindow();
        const size_t attaches = countWritten(tracker, MessageId::kFirmwareInfo);
        for (int round = 1; round <= 2; ++round) {
            for (int tick = 1; tick <= 10; ++tick) {
                window->tmrMain_Tick();
                QCOMPARE(window->emptyBufferCount, tick);
            }
            QCOMPARE(countWritten(tracker, MessageId::kFirmwareInfo), attaches + round - 1);
            window->tmrMain_Tick();
            QCOMPARE(window->emptyBufferCount, 0);
            QCOMPARE(countWritten(tracker, MessageId::kFirmwareInfo), attaches + round);
            QCOMPARE(window->lblHID->text(), QStringLiteral("Ocuvia Halo Attached"));
        }
    }

    void anEmptyTickBetweenSamplesResetsNothing()
    {
        auto &tracker = plugIn();
        auto window = buildWindow();
        sendSamples(tracker, 1, 1);
        window->tmrMain_Tick();
        QCOMPARE(window->emptyBufferCount, 0);
        for (int tick = 1; tick <= 10; ++tick)
            window->tmrMain_Tick();
        QCOMPARE(window->emptyBufferCount, 10);
        sendSamples(tracker, 2, 1);
        window->tmrMain_Tick();
        QCOMPARE(window->emptyBufferCount, 0);
        QCOMPARE(window->textBoxFramecount->text(), QStringLiteral("2"));
    }

    // While a save dialog is open the window also takes reports in between
    // ticks: a slow tracker's every report can go that way. Ticks that then
    // find the queue empty are not a silent tracker, and they draw the
    // charts the intakes left undrawn; intakes that find nothing leave a
    // silent tracker to be attached again as before.
    void intakesWhileADialogIsOpen_data()
    {
        QTest::addColumn<bool>("trackerSends");
        QTest::newRow("the tracker sends") << true;
        QTest::newRow("the tracker is silent") << false;
    }

    void intakesWhileADialogIsOpen()
    {
        QFETCH(bool, trackerSends);
        auto &tracker = plugIn();
        auto window = buildWindow();
        sendSamples(tracker, 1, 1);
        window->tmrMain_Tick();
        const size_t attaches = countWritten(tracker, MessageId::kFirmwareInfo);
        for (uint64_t frame = 2; frame <= 13; ++frame) {
            if (trackerSends)
                sendSamples(tracker, frame, 1);
            const qint64 chart = shownPicture(window->pictureBoxGraphX);
            // Past the few milliseconds within which an intake is left to
            // the next.
            QTest::qWait(6);
            window->keepUpWhileADialogIsOpen();
            window->tmrMain_Tick();
            if (trackerSends) {
                QCOMPARE(window->textBoxFramecount->text(), QString::number(frame));
                QVERIFY(shownPicture(window->pictureBoxGraphX) != chart);
            }
        }
        // Twelve ticks: a silent tracker is attached again at the eleventh.
        QCOMPARE(countWritten(tracker, MessageId::kFirmwareInfo), attaches + (trackerSends ? 0 : 1));
    }

    void oneTickTakesTheWholeQueue()
    {
        auto &tracker = plugIn();
        tracker.setBufferCapacity(1000);
        auto window = buildWindow();
        std::vector<uint64_t> handedOn;
        window->setSampleObserver([&](const T_RESULTS_STRUCT &sample) { handedOn.push_back(sample.frameCount); });
        sendSamples(tracker, 5000, 250);
        window->prgbarBuffer->setValue(500);
        window->tmrMain_Tick();
        QCOMPARE(handedOn.size(), size_t{250});
        for (size_t i = 0; i < handedOn.size(); ++i)
            QCOMPARE(handedOn[i], uint64_t{5000 + i});
        QCOMPARE(window->leftEyeGraph->Buffer().count, 250);
        QCOMPARE(window->prgbarBuffer->value(), 0);
        QCOMPARE(window->textBoxFramecount->text(), QStringLiteral("5249"));
        QVERIFY(!window->pictureBoxGraphX->pixmap().isNull());
        QCOMPARE(window->pictureBoxGraphX->pixmap().size(), window->pictureBoxGraphX->size());
        QVERIFY(!window->pictureBoxGraphY->pixmap().isNull());
    }

    void theLargestFrameCountIsShownInFull()
    {
        auto &tracker = plugIn();
        auto window = buildWindow();
        sendSamples(tracker, std::numeric_limits<uint64_t>::max(), 1);
        window->tmrMain_Tick();
        QCOMPARE(window->textBoxFramecount->text(), QStringLiteral("18446744073709551615"));
    }

    void chartsAreRedrawnOnlyOnTicksWithSamples()
    {
        auto &tracker = plugIn();
        auto window = buildWindow();
        sendSamples(tracker, 1, 2);
        window->tmrMain_Tick();
        const qint64 horizontal = shownPicture(window->pictureBoxGraphX);
        const qint64 vertical = shownPicture(window->pictureBoxGraphY);
        window->tmrMain_Tick();
        QCOMPARE(shownPicture(window->pictureBoxGraphX), horizontal);
        QCOMPARE(shownPicture(window->pictureBoxGraphY), vertical);

        // In pupilometer mode only the horizontal chart is drawn.
        window->rbtnPupilometer->setChecked(true);
        sendSamples(tracker, 3, 1);
        window->tmrMain_Tick();
        QVERIFY(shownPicture(window->pictureBoxGraphX) != horizontal);
        QCOMPARE(shownPicture(window->pictureBoxGraphY), vertical);
    }

    void applyIsEnabledWhileACalibrationExistsEvenWithoutSamples()
    {
        auto window = buildWindow();
        window->tmrMain_Tick();
        QVERIFY(!window->btnSend->isEnabled());
        window->currentRightCalib = std::make_unique<std::array<double, 16>>();
        window->tmrMain_Tick();
        QVERIFY(window->btnSend->isEnabled());
        window->currentRightCalib.reset();
        window->tmrMain_Tick();
        QVERIFY(!window->btnSend->isEnabled());
    }

    void eyeBoxesAreEnabledAgainOnceNoCalibrationRuns()
    {
        auto window = buildWindow();
        window->checkBoxTrackLeftEye->setEnabled(false);
        window->checkBoxTrackRightEye->setEnabled(false);
        window->currentMode = STATE_CALIBRATING;
        window->tmrMain_Tick();
        QVERIFY(!window->checkBoxTrackLeftEye->isEnabled());
        window->currentMode = STATE_RAW;
        window->tmrMain_Tick();
        QVERIFY(window->checkBoxTrackLeftEye->isEnabled());
        QVERIFY(window->checkBoxTrackRightEye->isEnabled());
    }

    // Opening a tracker asks it for raw reports. After a reconnect (a
    // silent tracker, or one unplugged and plugged in again) with
    // "Calibrated" selected, the tracker is asked for calibrated reports
    // again, and a running recording's lines go on with screen positions.
    void aReconnectAsksForTheSelectedDataTypeAgain_data()
    {
        QTest::addColumn<bool>("replug");
        QTest::newRow("silent") << false;
        QTest::newRow("unplugged and plugged in") << true;
    }

    void aReconnectAsksForTheSelectedDataTypeAgain()
    {
        QFETCH(bool, replug);
        WorkingFolder folder;
        AnsweredDialogs dialogs;
        dialogs.answer = folder.filePath(QStringLiteral("samples.txt"));
        ocuvia_sim::VirtualTracker *tracker = &plugIn();
        auto window = buildWindow();
        window->rbtnDataCalibrated->setChecked(true);
        window->btnTextRecord_Click();
        QVERIFY(window->isRecordingData);
        if (replug) {
            tracker->unplug();
            tracker = &plugIn();
        }
        for (int tick = 0; tick < 11 && tracker->resultsType() != 1; ++tick)
            window->tmrMain_Tick();
        QCOMPARE(tracker->resultsType(), 1);
        QCOMPARE(window->currentMode, STATE_CALIBRATED);

        ocuvia_sim::CalibratedEyeBlock left;
        left.status = 0x0f;
        left.screenX = 12 * 32 + 16;
        left.screenY = -4 * 32;
        left.pupilWidth = 20 * 32;
        left.pupilHeight = 18 * 32;
        ocuvia_sim::CalibratedEyeBlock right = left;
        right.screenX = -100 * 32;
        tracker->send(ocuvia_sim::calibratedReport(777, left, right));
        window->tmrMain_Tick();
        window->btnTextRecord_Click();
        QFile file(folder.filePath(QStringLiteral("samples.txt")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArrayList lines = file.readAll().trimmed().split('\n');
        QVERIFY(lines.first().startsWith("Framecount, LeftScreenX"));
        QCOMPARE(lines.last(), QByteArray("777, 12.5, -4, -100, -4, 20, 18, 20, 18"));
    }
};

QTEST_MAIN(PollingTest)
#include "polling_test.moc"
