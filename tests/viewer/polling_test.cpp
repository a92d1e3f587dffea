// The 20 ms tick: draining the queue, what it shows, and when it attaches
// again. Each test runs the ticks itself.
#include <QCheckBox>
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

    // After a reconnect the tracker sends raw reports whatever is selected;
    // the two agree again at the next settings change.
    void aReconnectLeavesTheModeAsItWas()
    {
        auto &tracker = plugIn();
        auto window = buildWindow();
        window->rbtnDataCalibrated->setChecked(true);
        QCOMPARE(tracker.resultsType(), 1);
        for (int tick = 0; tick < 11; ++tick)
            window->tmrMain_Tick();
        QCOMPARE(window->currentMode, STATE_CALIBRATED);
        QCOMPARE(tracker.resultsType(), 0);
    }
};

QTEST_MAIN(PollingTest)
#include "polling_test.moc"
