// Sample recording from the main window over the scripted virtual tracker:
// what the file holds, when header lines come, and the file complete when
// the window closes mid-recording. Also the text formats of the lines and
// the recordings' default names.
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QProxyStyle>
#include <QStyle>
#include <QTimer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
#include <optional>

#include "Dialogs.h"
#include "sample_file.h"
#include "viewer_fixture.h"

using namespace viewer_test;

Q_DECLARE_METATYPE(T_RESULTS_STRUCT)

namespace {

const QString kRawHeader = QStringLiteral(
    "Framecount, LeftGazeX, LeftGazeY, RightGazeX, RightGazeY, LeftPupilWidth, LeftPupilHeight, RightPupilWidth, "
    "RightPupilHeight");
const QString kCalibratedHeader = QStringLiteral(
    "Framecount, LeftScreenX, LeftScreenY, RightScreenX, RightScreenY, LeftPupilWidth, LeftPupilHeight, "
    "RightPupilWidth, RightPupilHeight");

QStringList linesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("<cannot open %1>").arg(path)};
    QString text = QString::fromLatin1(file.readAll());
    if (text.endsWith(u'\n'))
        text.chop(1);
    return text.split(u'\n');
}

T_RESULTS_STRUCT sampleWith(uint64_t frame, float a, float b, float c, float d, float e, float f, float g, float h)
{
    T_RESULTS_STRUCT s{};
    s.frameCount = frame;
    s.leftGazeX = a;
    s.leftGazeY = b;
    s.rightGazeX = c;
    s.rightGazeY = d;
    s.leftScreenX = -a;
    s.leftScreenY = -b;
    s.rightScreenX = -c;
    s.rightScreenY = -d;
    s.leftPupilWidth = e;
    s.leftPupilHeight = f;
    s.rightPupilWidth = g;
    s.rightPupilHeight = h;
    return s;
}

std::string lineOf(const T_RESULTS_STRUCT &sample, bool calibrated)
{
    char buffer[sample_file::kMaxLineLength];
    return std::string(buffer, sample_file::formatDataLine(sample, calibrated, buffer));
}

}  // namespace

class RecordingTest : public QObject {
    Q_OBJECT

private:
    ocuvia_sim::VirtualTracker *tracker = nullptr;
    std::unique_ptr<Form1> window;
    std::optional<AnsweredDialogs> answered;
    std::optional<WorkingFolder> workDir;
    uint64_t frame = 100;
    // Before any window has set its own over it.
    QString startingStyleName;

    void open(bool withTracker = true)
    {
        if (withTracker)
            tracker = &plugIn();
        window = buildWindow();
        window->show();
    }

    QString pathIn(const char *name) const { return workDir->filePath(QString::fromLatin1(name)); }

    // Samples a tick takes, with gaze x and y following the frame counter.
    void tickWithSamples(int count)
    {
        for (int n = 0; n < count; ++n, ++frame)
            tracker->send(ocuvia_sim::rawReport(frame, trackedEye(int16_t(100 + n)), trackedEye()));
        window->tmrMain_Tick();
    }

    // Data lines' frame counters, in order.
    static std::vector<uint64_t> framesIn(const QStringList &lines)
    {
        std::vector<uint64_t> frames;
        for (const QString &line : lines)
            if (!line.startsWith(QStringLiteral("Framecount")))
                frames.push_back(line.section(u',', 0, 0).toULongLong());
        return frames;
    }

private slots:
    void initTestCase()
    {
        startingStyleName = QApplication::style()->name();
        QVERIFY(!startingStyleName.isEmpty());
    }

    void init()
    {
        emptyBus();
        answered.emplace();
        workDir.emplace();
        frame = 100;
    }

    void cleanup()
    {
        window.reset();
        answered.reset();
        workDir.reset();
        emptyBus();
    }

    // --- the line formats --------------------------------------------------

    void dataLines_data()
    {
        QTest::addColumn<T_RESULTS_STRUCT>("sample");
        QTest::addColumn<bool>("calibrated");
        QTest::addColumn<QString>("line");
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        QTest::newRow("rounding and trailing zeros")
            << sampleWith(43, 43.0f, 0.0f, 512.3457f, 1.5e6f, -0.25f, 1e-5f, 123456.7f, 0.0001f) << false
            << "43, 43, 0, 512.346, 1.5e+06, -0.25, 1e-05, 123457, 0.0001";
        QTest::newRow("calibrated values") << sampleWith(881, 512.3457f, 120.25f, -515, 118.6f, 42.1875f, 40.5f, 43, 41.25f)
                                           << true << "881, -512.346, -120.25, 515, -118.6, 42.1875, 40.5, 43, 41.25";
        QTest::newRow("largest counter") << sampleWith(std::numeric_limits<uint64_t>::max(), 1, 2, 3, 4, 5, 6, 7, 8)
                                         << false << "18446744073709551615, 1, 2, 3, 4, 5, 6, 7, 8";
        QTest::newRow("not finite") << sampleWith(0, nan, -nan, inf, -inf, 1, 1, 1, 1) << false
                                    << "0, nan, nan, inf, -inf, 1, 1, 1, 1";
        QTest::newRow("float extremes")
            << sampleWith(7, std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                          std::numeric_limits<float>::denorm_min(), -0.0f, 1e-38f, 9.999995e5f, 999999.4f, 0.00012345f)
            << false << "7, 3.40282e+38, -3.40282e+38, 1.4013e-45, -0, 1e-38, 1e+06, 999999, 0.00012345";
    }

    void dataLines()
    {
        QFETCH(T_RESULTS_STRUCT, sample);
        QFETCH(bool, calibrated);
        QFETCH(QString, line);
        QCOMPARE(QString::fromStdString(lineOf(sample, calibrated)), line + u'\n');
    }

    void namesAndTimes()
    {
        std::tm local{};
        local.tm_year = 2021 - 1900;
        local.tm_mon = 5;
        local.tm_mday = 30;
        local.tm_hour = 8;
        local.tm_min = 15;
        local.tm_sec = 2;
        QCOMPARE(sample_file::dateTimeText(local), QStringLiteral("2021-06-30T081502"));
        QCOMPARE(sample_file::defaultVideoFileName(0), QStringLiteral("test0.avi"));
        QCOMPARE(sample_file::defaultVideoFileName(9), QStringLiteral("test9.avi"));
        QCOMPARE(sample_file::defaultVideoFileName(10), QStringLiteral("test10.avi"));
        QVERIFY(QRegularExpression(QStringLiteral("^OcuviaData_\\d{4}-\\d\\d-\\d\\dT\\d{6}\\.txt$"))
                    .match(sample_file::suggestedDataFileName())
                    .hasMatch());
    }

    // --- recording from the window -------------------------------------

    void withoutATrackerTheFileHoldsTheHeaderOnly()
    {
        open(false);
        answered->answer = pathIn("alone.txt");
        window->btnTextRecord_Click();
        QCOMPARE(window->btnDataRecord->text(), QStringLiteral("Stop Data Recording"));
        QVERIFY(window->isRecordingData);
        window->tmrMain_Tick();
        window->btnTextRecord_Click();
        QCOMPARE(window->btnDataRecord->text(), QStringLiteral("Start Data Recording"));
        QCOMPARE(linesOf(pathIn("alone.txt")), QStringList{kRawHeader});
        QCOMPARE(answered->requests.size(), size_t{1});
        QCOMPARE(answered->requests[0].title, QStringLiteral("Save an Image File"));
        QCOMPARE(answered->requests[0].filter, QStringLiteral("Text Files (*.txt)"));
        QVERIFY(answered->requests[0].defaultName.startsWith(QStringLiteral("OcuviaData_")));
    }

    // Every setting change adds a header line between the data lines; the
    // samples' lines come in the order taken, every one once.
    void sliderMovesAddHeaderLines()
    {
        open();
        answered->answer = pathIn("moves.txt");
        window->btnTextRecord_Click();
        tickWithSamples(3);
        window->trackBarIPD->triggerAction(QSlider::SliderSingleStepAdd);
        tickWithSamples(2);
        window->trackBarSRG->triggerAction(QSlider::SliderSingleStepAdd);
        tickWithSamples(1);
        window->btnTextRecord_Click();
        const QStringList lines = linesOf(pathIn("moves.txt"));
        QCOMPARE(lines.size(), 3 + 6);
        QCOMPARE(lines[0], kRawHeader);
        QCOMPARE(lines[4], kRawHeader);
        QCOMPARE(lines[7], kRawHeader);
        QCOMPARE(lines[1], QStringLiteral("100, 10, 5, 10, 5, 20, 18, 20, 18"));
        QCOMPARE(framesIn(lines), (std::vector<uint64_t>{100, 101, 102, 103, 104, 105}));
        QCOMPARE(window->calibratingMode, EYES_BOTH);
    }

    void switchingTheDataTypeSwitchesTheLines()
    {
        open();
        answered->answer = pathIn("types.txt");
        window->btnTextRecord_Click();
        tickWithSamples(1);
        window->rbtnDataCalibrated->setChecked(true);
        ocuvia_sim::CalibratedEyeBlock eye;
        eye.status = 0x0f;
        eye.screenX = 32 * 200;
        eye.screenY = -16;
        eye.pupilWidth = 32 * 20;
        eye.pupilHeight = 32 * 18;
        tracker->send(ocuvia_sim::calibratedReport(7, eye, eye));
        window->tmrMain_Tick();
        window->btnTextRecord_Click();
        QCOMPARE(linesOf(pathIn("types.txt")),
                 (QStringList{kRawHeader, QStringLiteral("100, 10, 5, 10, 5, 20, 18, 20, 18"), kCalibratedHeader,
                              QStringLiteral("7, 200, -0.5, 200, -0.5, 20, 18, 20, 18")}));
    }

    // Each tick's lines are on disk when the tick ends, without a stop: a
    // program killed now would lose only the tick it was in.
    void eachTicksLinesAreOnDiskAtItsEnd()
    {
        open();
        answered->answer = pathIn("ticks.txt");
        window->btnTextRecord_Click();
        QCOMPARE(linesOf(pathIn("ticks.txt")).size(), 1);
        for (int tick = 1; tick <= 3; ++tick) {
            tickWithSamples(40);
            QCOMPARE(linesOf(pathIn("ticks.txt")).size(), 1 + 40 * tick);
        }
        window->btnTextRecord_Click();
    }

    // A file that stops taking lines is told once, after the tick, naming
    // the file and the reason; the recording stops and what reached the
    // disk stays. /dev/full refuses the very first line; a file size limit
    // (a full disk, without the privileges to make one) lets the first
    // ticks through.
    void aFailedWriteIsToldAndStopsTheRecording_data()
    {
        QTest::addColumn<bool>("fullDevice");
        QTest::newRow("/dev/full") << true;
        QTest::newRow("file size limit") << false;
    }

    void aFailedWriteIsToldAndStopsTheRecording()
    {
        QFETCH(bool, fullDevice);
        open();
        const QString path = fullDevice ? QStringLiteral("/dev/full") : pathIn("limited.txt");
        answered->answer = path;
        constexpr rlim_t kLimit = 8192;
        rlimit previous{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &previous), 0);
        const auto restore = qScopeGuard([&] {
            setrlimit(RLIMIT_FSIZE, &previous);
            std::signal(SIGXFSZ, SIG_DFL);
        });
        if (!fullDevice) {
            // Past the limit a write fails with EFBIG instead of raising
            // SIGXFSZ.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit = previous;
            limit.rlim_cur = kLimit;
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
        }
        window->btnTextRecord_Click();
        for (int tick = 0; tick < 10; ++tick)
            tickWithSamples(40);
        QVERIFY(!window->isRecordingData);
        QCOMPARE(window->btnDataRecord->text(), QStringLiteral("Start Data Recording"));
        QVERIFY(answered->messages.empty());
        QTRY_COMPARE(answered->messages.size(), size_t{1});
        const QString reason = QString::fromLocal8Bit(std::strerror(fullDevice ? ENOSPC : EFBIG));
        QVERIFY2(answered->messages[0].contains(path), qPrintable(answered->messages[0]));
        QVERIFY2(answered->messages[0].contains(reason), qPrintable(answered->messages[0]));
        // Nothing more is written, or told, once the recording has stopped.
        setrlimit(RLIMIT_FSIZE, &previous);
        tickWithSamples(40);
        QTest::qWait(10);
        QCOMPARE(answered->messages.size(), size_t{1});
        if (!fullDevice)
            QCOMPARE(QFileInfo(path).size(), qint64{kLimit});
    }

    // A cancelled dialog records under the suggested name, but never over an
    // earlier file: then under the name with "_2", "_3", ... added.
    void aCancelledDialogDoesNotReplaceAnEarlierFile()
    {
        open();
        // The suggested name holds the time to the second: earlier files
        // for this second and the next few.
        QStringList earlier;
        const QDateTime now = QDateTime::currentDateTime();
        for (int second = 0; second < 3; ++second) {
            const QString name = QStringLiteral("OcuviaData_%1.txt")
                                     .arg(now.addSecs(second).toString(QStringLiteral("yyyy-MM-ddTHHmmss")));
            for (const QString &taken : {name, QString(name).replace(QStringLiteral(".txt"), QStringLiteral("_2.txt"))}) {
                QFile file(workDir->filePath(taken));
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write("an earlier recording\n");
                earlier << taken;
            }
        }
        window->btnTextRecord_Click();
        tickWithSamples(2);
        window->btnTextRecord_Click();
        const QString suggested = answered->requests.at(0).defaultName;
        QVERIFY(earlier.contains(suggested));
        const QString used = QString(suggested).replace(QStringLiteral(".txt"), QStringLiteral("_3.txt"));
        QCOMPARE(linesOf(workDir->filePath(used)).size(), 3);
        for (const QString &name : earlier)
            QCOMPARE(linesOf(workDir->filePath(name)), QStringList{QStringLiteral("an earlier recording")});
    }

    // A signal closes every window, a save dialog included, which then
    // returns as cancelled: the handler waiting on it starts nothing.
    void aWindowClosedWhileItsDialogIsOpenStartsNothing_data()
    {
        QTest::addColumn<bool>("video");
        QTest::newRow("samples") << false;
        QTest::newRow("video") << true;
    }

    void aWindowClosedWhileItsDialogIsOpenStartsNothing()
    {
        QFETCH(bool, video);
        open();
        dialogs::Answerer closing;
        closing.saveFileName = [](const dialogs::SaveRequest &) -> std::optional<QString> {
            QApplication::closeAllWindows();
            return std::nullopt;
        };
        dialogs::setAnswerer(&closing);
        if (video)
            window->btnRecordVid_Click();
        else
            window->btnTextRecord_Click();
        dialogs::setAnswerer(nullptr);
        QVERIFY(!window->isVisible());
        QVERIFY(!window->isRecordingData);
        QVERIFY(!window->isRecordingVideo);
        QCOMPARE(QDir(workDir->path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{});
    }

    // The real save dialog, answered as an operator does: the recording
    // goes where the answer says; the reports that come while the dialog is
    // open are taken in while it is (the window's timer is stopped here, so
    // by the dialog's own events: the operator's hand on the keyboard), and
    // not in the file, which is made after; the dialog is gone once the
    // event loop is back.
    void theRealSaveDialog_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("a typed name") << QStringLiteral("typed.txt");
        QTest::newRow("Escape") << QString();
        QTest::newRow("the window closed") << QStringLiteral("<close>");
    }

    void theRealSaveDialog()
    {
        QFETCH(QString, answer);
        answered.reset();
        open();
        // The window's style draws as the one the application started with,
        // and a second window keeps it.
        const QStyle *style = QApplication::style();
        const auto *proxy = qobject_cast<const QProxyStyle *>(style);
        QVERIFY(proxy != nullptr);
        QCOMPARE(proxy->baseStyle()->name(), startingStyleName);
        std::unique_ptr<Form1> second = buildWindow();
        QCOMPARE(QApplication::style(), style);
        second.reset();

        std::vector<uint64_t> seen;
        window->setSampleObserver([&](const T_RESULTS_STRUCT &sample) { seen.push_back(sample.frameCount); });
        QPointer<QFileDialog> seenDialog;
        uint64_t lastSentInDialog = 0;
        std::optional<uint64_t> lastTakenInWhileOpen;
        int turnsSinceSent = 0;
        QTimer operatorHand;
        operatorHand.setInterval(10);
        connect(&operatorHand, &QTimer::timeout, this, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (dialog == nullptr || !dialog->isVisible())
                return;
            if (seenDialog == nullptr) {
                seenDialog = dialog;
                // Qt's own, whatever the desktop offers: the one made ready
                // at start-up and kept up with while open.
                QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
                for (int n = 0; n < 5; ++n, ++frame)
                    tracker->send(ocuvia_sim::rawReport(frame, trackedEye(int16_t(100 + n)), trackedEye()));
                lastSentInDialog = frame - 1;
                return;
            }
            if (seenDialog != dialog)
                return;
            // A few turns of the hand later (a machine busy with other tests
            // may be slow to deliver the reports), a key the dialog does not
            // use.
            if (++turnsSinceSent < 3)
                return;
            QTest::keyClick(dialog, Qt::Key_Shift);
            lastTakenInWhileOpen = seen.empty() ? 0 : seen.back();
            if (answer == QStringLiteral("<close>")) {
                QApplication::closeAllWindows();
            } else if (answer.isEmpty()) {
                QTest::keyClick(dialog, Qt::Key_Escape);
            } else {
                auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                QVERIFY(name != nullptr);
                // Set rather than typed: a completion list that pops up
                // while typing would take the Return key.
                name->setText(pathIn(qPrintable(answer)));
                QTest::keyClick(name, Qt::Key_Return);
            }
        });
        operatorHand.start();
        window->btnTextRecord_Click();
        operatorHand.stop();
        QVERIFY(lastTakenInWhileOpen.has_value());
        QCOMPARE(*lastTakenInWhileOpen, lastSentInDialog);
        if (answer == QStringLiteral("<close>")) {
            QVERIFY(!window->isRecordingData);
            QCOMPARE(QDir(workDir->path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{});
        } else {
            QVERIFY(!seen.empty());
            QCOMPARE(seen.back(), lastSentInDialog);
            tickWithSamples(2);
            window->btnTextRecord_Click();
            const QStringList files = QDir(workDir->path()).entryList(QDir::Files | QDir::NoDotAndDotDot);
            QCOMPARE(files.size(), 1);
            if (!answer.isEmpty())
                QCOMPARE(files.at(0), answer);
            // The header and the two samples after the dialog.
            QCOMPARE(framesIn(linesOf(workDir->filePath(files.at(0)))),
                     (std::vector<uint64_t>{lastSentInDialog + 1, lastSentInDialog + 2}));
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(window->findChildren<QFileDialog *>().isEmpty());
    }

    // A cancelled dialog still records, under the suggested name in the
    // working directory.
    void aCancelledDialogRecordsUnderTheSuggestedName()
    {
        open();
        window->btnTextRecord_Click();
        QCOMPARE(window->btnDataRecord->text(), QStringLiteral("Stop Data Recording"));
        tickWithSamples(2);
        window->btnTextRecord_Click();
        const QString suggested = answered->requests.at(0).defaultName;
        QCOMPARE(QDir(workDir->path()).entryList(QDir::Files), QStringList{suggested});
        QCOMPARE(linesOf(pathIn(qPrintable(suggested))).size(), 3);
    }

    void theLargestFrameCounterIsWrittenInFull()
    {
        open();
        answered->answer = pathIn("large.txt");
        window->btnTextRecord_Click();
        tracker->send(ocuvia_sim::rawReport(std::numeric_limits<uint64_t>::max(), trackedEye(), trackedEye()));
        window->tmrMain_Tick();
        window->btnTextRecord_Click();
        QCOMPARE(linesOf(pathIn("large.txt")).value(1).section(u',', 0, 0),
                 QStringLiteral("18446744073709551615"));
    }

    // A file that cannot be opened is said so, and nothing looks recorded.
    void anUnopenablePathIsReportedAndNotRecorded()
    {
        open();
        answered->answer = pathIn("missing-folder/data.txt");
        window->btnTextRecord_Click();
        QCOMPARE(answered->messages.size(), size_t{1});
        QVERIFY(answered->messages[0].contains(QStringLiteral("missing-folder/data.txt")));
        QVERIFY(answered->messages[0].contains(QStringLiteral("No such file or directory")));
        QVERIFY(!window->isRecordingData);
        QCOMPARE(window->btnDataRecord->text(), QStringLiteral("Start Data Recording"));
        tickWithSamples(2);

        // The next start opens afresh.
        answered->answer = pathIn("data.txt");
        window->btnTextRecord_Click();
        tickWithSamples(1);
        window->btnTextRecord_Click();
        QCOMPARE(linesOf(pathIn("data.txt")).size(), 2);
    }

    // Closing the window, or losing it without a close, writes out what the
    // stream still buffered.
    void aRecordingRunningAtTheEndIsCompleteOnDisk_data()
    {
        QTest::addColumn<bool>("closed");
        QTest::newRow("window closed") << true;
        QTest::newRow("window destroyed") << false;
    }

    void aRecordingRunningAtTheEndIsCompleteOnDisk()
    {
        QFETCH(bool, closed);
        open();
        answered->answer = pathIn("end.txt");
        window->btnTextRecord_Click();
        for (int tick = 0; tick < 50; ++tick)
            tickWithSamples(40);
        if (closed)
            QVERIFY(window->close());
        window.reset();
        const QStringList lines = linesOf(pathIn("end.txt"));
        QCOMPARE(lines.size(), 1 + 2000);
        QCOMPARE(framesIn(lines).back(), uint64_t{2099});
    }
};

QTEST_MAIN(RecordingTest)
#include "recording_test.moc"
