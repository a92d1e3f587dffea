// Video recording from the main window, on a real X server with the virtual
// camera: the default names, the button, files that play to their end
// after a stop and after the window closes mid-recording, and recordings
// that cannot write shown as failed.
#include <QDir>
#include <QFile>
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
// nothing when it cannot read the file or the file is not complete: the
// frame count in its header, written when a recording ends properly, must
// be the frames there are.
std::optional<int> framesIn(const QString &path)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                 QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                 QStringLiteral("stream=codec_name,nb_frames,nb_read_frames"), QStringLiteral("-of"),
                 QStringLiteral("default=nw=1"), path});
    if (!probe.waitForFinished(60000) || probe.exitCode() != 0)
        return std::nullopt;
    const QString output = QString::fromLatin1(probe.readAllStandardOutput());
    if (!output.contains(QStringLiteral("codec_name=mjpeg")))
        return std::nullopt;
    const auto field = [&output](const QString &name) -> std::optional<int> {
        const qsizetype at = output.indexOf(u'\n' + name + u'=');
        if (at < 0)
            return std::nullopt;
        bool number = false;
        const int value = output.mid(at + name.size() + 2).section(u'\n', 0, 0).toInt(&number);
        return number ? std::optional(value) : std::nullopt;
    };
    const auto declared = field(QStringLiteral("nb_frames"));
    const auto read = field(QStringLiteral("nb_read_frames"));
    if (!declared || !read || *declared != *read)
        return std::nullopt;
    return read;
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
            // Read before the stop, which would put the preview's text back.
            QCOMPARE(window->lblVideo->text(), QStringLiteral("Video Started"));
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
        QTest::addColumn<bool>("oldFile");
        QTest::newRow("no such folder") << "missing/folder.avi" << true << "Video Started" << false;
        QTest::newRow("no camera") << "nocamera.avi" << false << "Video Start Failed" << false;
        // Yesterday's test0.avi: still there, untouched, is no recording.
        QTest::newRow("no camera, an old file") << "test0.avi" << false << "Video Start Failed" << true;
    }

    void aRecordingThatCannotWriteIsShownAsFailed()
    {
        QFETCH(QString, name);
        QFETCH(bool, camera);
        QFETCH(QString, previewText);
        QFETCH(bool, oldFile);
        if (oldFile) {
            QFile file(pathIn(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(4096, 'x'));
        }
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

    // A cancelled dialog never records over an earlier file: with test0.avi
    // there, the first start records into test1.avi.
    void aCancelledDialogDoesNotReplaceAnEarlierFile()
    {
        QFile old(pathIn(QStringLiteral("test0.avi")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an earlier recording");
        old.close();
        open();
        window->btnRecordVid_Click();
        QCOMPARE(answered->requests.at(0).defaultName, QStringLiteral("test0.avi"));
        QTest::qWait(kRecordMs);
        QCOMPARE(window->lblVideo->text(), QStringLiteral("Video Started"));
        window->btnRecordVid_Click();
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("an earlier recording"));
        const auto frames = framesIn(pathIn(QStringLiteral("test1.avi")));
        QVERIFY(frames && *frames > 0);
    }

    // Rebuilding the preview on a reconnect (the tracker unplugged and back,
    // or Release HID then Attach) finishes a running recording: the file is
    // complete, the button offers a new start, and lblVideo says what
    // happened until then.
    void aReconnectEndsTheRecordingVisibly_data()
    {
        QTest::addColumn<bool>("unplug");
        QTest::newRow("unplugged and back") << true;
        QTest::newRow("Release HID, Attach") << false;
    }

    void aReconnectEndsTheRecordingVisibly()
    {
        QFETCH(bool, unplug);
        ocuvia_sim::VirtualTracker *tracker = &plugIn();
        open(std::nullopt);
        const QString path = pathIn(QStringLiteral("cut.avi"));
        answered->answer = path;
        window->btnRecordVid_Click();
        QTest::qWait(1500);
        if (unplug) {
            tracker->unplug();
            for (int tick = 0; tick < 12 && window->connectedOcuvia != OCUVIA_MODEL_NONE; ++tick)
                window->tmrMain_Tick();
            QCOMPARE(window->connectedOcuvia, int32_t{OCUVIA_MODEL_NONE});
            plugIn();
        } else {
            window->btnReleaseHID_Click();
            window->btnAttachHID_Click();
            window->tmrMain->stop();
        }
        window->tmrMain_Tick();
        QVERIFY(window->connectedOcuvia > OCUVIA_MODEL_NONE);
        QVERIFY(!window->isRecordingVideo);
        QCOMPARE(window->btnRecordVideo->text(), QStringLiteral("Start Video Recording"));
        QCOMPARE(window->lblVideo->text(), QStringLiteral("Video Recording Stopped"));
        const auto frames = framesIn(path);
        QVERIFY2(frames && *frames > 0, "the recording's file is not complete");
        // A tick and a lost tracker later, still said.
        window->tmrMain_Tick();
        QCOMPARE(window->lblVideo->text(), QStringLiteral("Video Recording Stopped"));

        answered->answer = pathIn(QStringLiteral("next.avi"));
        window->btnRecordVid_Click();
        QCOMPARE(window->lblVideo->text(), QStringLiteral("Video Started"));
        QTest::qWait(800);
        window->btnRecordVid_Click();
        QVERIFY(framesIn(pathIn(QStringLiteral("next.avi"))));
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
