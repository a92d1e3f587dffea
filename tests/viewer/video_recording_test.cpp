// Video recording from the main window, on a real X server with the virtual
// camera: the default names, the button, files that play to their end
// after a stop and after the window closes mid-recording, and recordings
// that cannot write shown as failed.
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include "Dialogs.h"
#include "viewer_fixture.h"

using namespace viewer_test;

namespace {

// Frames an independent decoder reads from the file's video stream, or
// nothing when it cannot read the file.
std::optional<int> framesIn(const QString &path)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                 QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                 QStringLiteral("stream=codec_name,nb_read_frames"), QStringLiteral("-of"),
                 QStringLiteral("default=nw=1"), path});
    if (!probe.waitForFinished(60000) || probe.exitCode() != 0)
        return std::nullopt;
    const QString output = QString::fromLatin1(probe.readAllStandardOutput());
    if (!output.contains(QStringLiteral("codec_name=mjpeg")))
        return std::nullopt;
    const qsizetype at = output.indexOf(QStringLiteral("nb_read_frames="));
    if (at < 0)
        return std::nullopt;
    return output.mid(at + 15).section(u'\n', 0, 0).toInt();
}

// Long enough for the failure check (2 s) and for some frames.
constexpr int kRecordMs = 2600;

}  // namespace

class VideoRecordingTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Form1> window;
    std::optional<AnsweredDialogs> answered;
    std::optional<WorkingFolder> workDir;

    void open(const std::optional<ocuvia_sim::TrackerOptions> &tracker = ocuvia_sim::TrackerOptions{})
    {
        if (tracker)
            plugIn(*tracker);
        window = buildWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    QString pathIn(const QString &name) const { return workDir->filePath(name); }

private slots:
    void init()
    {
        emptyBus();
        answered.emplace();
        workDir.emplace();
    }

    void cleanup()
    {
        window.reset();
        answered.reset();
        workDir.reset();
        emptyBus();
    }

    // Cancelled dialogs record under the default names, test0.avi on, in
    // the working directory; each file plays to its end after its stop.
    void defaultNamesCountEveryStart()
    {
        open();
        for (int start = 0; start < 3; ++start) {
            window->btnRecordVid_Click();
            QCOMPARE(window->btnRecordVideo->text(), QStringLiteral("Stop Video Recording"));
            QVERIFY(window->isRecordingVideo);
            QTest::qWait(start == 0 ? kRecordMs : 800);
            window->btnRecordVid_Click();
            QCOMPARE(window->btnRecordVideo->text(), QStringLiteral("Start Video Recording"));
            QVERIFY(!window->isRecordingVideo);
        }
        QCOMPARE(answered->requests.size(), size_t{3});
        for (int start = 0; start < 3; ++start) {
            const QString name = QStringLiteral("test%1.avi").arg(start);
            QCOMPARE(answered->requests[size_t(start)].defaultName, name);
            QCOMPARE(answered->requests[size_t(start)].title, QStringLiteral("Save a Video File"));
            QCOMPARE(answered->requests[size_t(start)].filter, QStringLiteral("AVI Files (*.avi)"));
            const auto frames = framesIn(pathIn(name));
            QVERIFY2(frames && *frames > 0, qPrintable(name));
        }
        QCOMPARE(window->recordedVideo, 3);
        QCOMPARE(window->lblVideo->text(), QStringLiteral("Video Started"));
    }

    // A recording running when the window closes is stopped properly: the
    // file plays to its last frame.
    void closingMidRecordingLeavesAPlayableFile()
    {
        open();
        answered->answer = pathIn(QStringLiteral("closing.avi"));
        window->btnRecordVid_Click();
        QTest::qWait(1500);
        QVERIFY(window->close());
        window.reset();
        const auto frames = framesIn(pathIn(QStringLiteral("closing.avi")));
        QVERIFY(frames && *frames > 0);
    }

    // The library starts such recordings without complaint; the file that
    // stays empty shows the failure, and stopping brings the preview's text
    // back.
    void aRecordingThatCannotWriteIsShownAsFailed_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("camera");
        QTest::addColumn<QString>("previewText");
        QTest::newRow("no such folder") << "missing/folder.avi" << true << "Video Started";
        QTest::newRow("no camera") << "nocamera.avi" << false << "Video Start Failed";
    }

    void aRecordingThatCannotWriteIsShownAsFailed()
    {
        QFETCH(QString, name);
        QFETCH(bool, camera);
        QFETCH(QString, previewText);
        ocuvia_sim::TrackerOptions options;
        options.hasCamera = camera;
        open(options);
        QCOMPARE(window->lblVideo->text(), previewText);
        answered->answer = pathIn(name);
        window->btnRecordVid_Click();
        QCOMPARE(window->btnRecordVideo->text(), QStringLiteral("Stop Video Recording"));
        QTRY_COMPARE_WITH_TIMEOUT(window->lblVideo->text(), QStringLiteral("Video Recording Failed"), 5000);
        window->btnRecordVid_Click();
        QCOMPARE(window->btnRecordVideo->text(), QStringLiteral("Start Video Recording"));
        QCOMPARE(window->lblVideo->text(), previewText);
    }

    // Without a tracker the button still starts and stops a recording; with
    // no camera to be had it shows as failed.
    void theButtonWorksWithoutATracker()
    {
        open(std::nullopt);
        QCOMPARE(window->lblHID->text(), QStringLiteral("No Ocuvia Connected"));
        window->btnRecordVid_Click();
        QCOMPARE(window->btnRecordVideo->text(), QStringLiteral("Stop Video Recording"));
        QTRY_COMPARE_WITH_TIMEOUT(window->lblVideo->text(), QStringLiteral("Video Recording Failed"), 5000);
        window->btnRecordVid_Click();
        QCOMPARE(window->btnRecordVideo->text(), QStringLiteral("Start Video Recording"));
    }

    // The library takes the path in 512 bytes, its NUL included.
    void aNameOver511BytesIsRefused()
    {
        open();
        answered->answer = workDir->path() + u'/' + QString(511 - workDir->path().size() - 1, u'a');
        QCOMPARE(QFile::encodeName(*answered->answer).size(), 511);
        window->btnRecordVid_Click();
        QVERIFY(answered->messages.empty());
        window->btnRecordVid_Click();

        answered->answer = *answered->answer + u'b';
        window->btnRecordVid_Click();
        QCOMPARE(answered->messages.size(), size_t{1});
        QVERIFY(answered->messages[0].contains(*answered->answer));
        QVERIFY(!window->isRecordingVideo);
        QCOMPARE(window->btnRecordVideo->text(), QStringLiteral("Start Video Recording"));
        QVERIFY(!QFileInfo::exists(*answered->answer));
    }
};

QTEST_MAIN(VideoRecordingTest)
#include "video_recording_test.moc"
