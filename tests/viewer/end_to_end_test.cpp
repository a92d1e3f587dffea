// OcuviaViewer as the operator runs it: its own process under the virtual
// tracker's launcher, on the suite's X server, seen and driven from outside
// (the window found, photographed and closed as a window manager would).
#include "end_to_end_support.h"

#include <memory>
#include <vector>

using namespace end_to_end;

QStringList viewerCommand()
{
    return {QStringLiteral(OCUVIA_SIM_LAUNCHER), QStringLiteral("--"), QStringLiteral(VIEWER)};
}

class EndToEndTest : public QObject {
    Q_OBJECT

private slots:
    // With the tracker streaming and the camera showing, the charts hold
    // dots and the panel the camera's picture; closing the window while the
    // preview draws ends the program normally. Several rounds, because a
    // preview left drawing into the destroyed window killed the process only
    // some of the time.
    void theWindowShowsTrackingAndCameraAndClosesCleanly()
    {
        for (int round = 0; round < 3; ++round) {
            Viewer viewer;
            QVERIFY(viewer.findWindow());
            QVERIFY2(waitFor([&] { return showsTheCamera(viewer.videoPanel()); }, 20), "no camera in the panel");
            QVERIFY2(waitFor([&] { return countPixels(viewer.horizontalChart(), isChartDot) > 20; }, 10),
                     "no dots in the horizontal chart");
            QVERIFY(countPixels(viewer.verticalChart(), isChartDot) > 20);
            QVERIFY(viewer.chartMoves());
            if (round == 0)
                viewer.wholeWindow().save(QDir::current().filePath(QStringLiteral("viewer-end-to-end.png")));
            QCOMPARE(viewer.close(), std::optional<int>(0));
        }
    }

    // Unplugged, the tracker falls silent to the viewer, which frees the
    // preview after 11 empty ticks and attaches again: nothing is there, so
    // the panel stays empty. Plugged in again, the next tick attaches it,
    // with its camera.
    void reconnectsAfterTheTrackerIsUnpluggedAndPluggedInAgain()
    {
        ControlledViewer tracker;
        Viewer &viewer = tracker.viewer;
        QVERIFY(viewer.findWindow());
        QVERIFY(waitFor([&] { return showsTheCamera(viewer.videoPanel()); }, 20));
        QVERIFY(waitFor([&] { return viewer.chartMoves(); }, 10));

        tracker.set("unplugged");
        QVERIFY2(waitFor([&] { return !showsTheCamera(viewer.videoPanel()); }, 10), "the preview stayed");
        QVERIFY(!viewer.chartMoves());
        const qsizetype attachedBefore = viewer.output().count(QStringLiteral("Product:      Ocuvia Halo"));

        tracker.set("plugged");
        QVERIFY2(waitFor([&] { return showsTheCamera(viewer.videoPanel()); }, 20), "the camera did not come back");
        QVERIFY(waitFor([&] { return viewer.chartMoves(); }, 10));
        QVERIFY(viewer.output().count(QStringLiteral("Product:      Ocuvia Halo")) > attachedBefore);
        QCOMPARE(viewer.close(), std::optional<int>(0));
    }

    // A tracker that stays plugged in but sends nothing is attached again
    // after every 11 empty ticks, until it speaks again.
    void reattachesASilentTrackerUntilItSpeaksAgain()
    {
        ControlledViewer tracker;
        Viewer &viewer = tracker.viewer;
        QVERIFY(viewer.findWindow());
        QVERIFY(waitFor([&] { return viewer.chartMoves(); }, 20));

        tracker.set("silent");
        QVERIFY(waitFor([&] { return !viewer.chartMoves(); }, 5));
        const qsizetype listings = viewer.output().count(QStringLiteral("Device Found"));
        QVERIFY2(waitFor([&] { return viewer.output().count(QStringLiteral("Device Found")) >= listings + 2; }, 15),
                 "the silent tracker was not attached again");

        tracker.set("plugged");
        QVERIFY(waitFor([&] { return viewer.chartMoves(); }, 15));
        QCOMPARE(viewer.close(), std::optional<int>(0));
    }

    // A whole calibration as an operator runs it on the virtual tracker,
    // with the follower moving the synthetic subject's gaze to each target
    // the target window shows: the results picture puts each eye's mapped
    // gaze on its target, Apply uploads it, and with calibrated data the
    // live gaze dots land where the subject looks. A second sequence,
    // abandoned with Escape, changes nothing of it.
    void calibratesAppliesAndShowsGazeWhereTheSubjectLooks()
    {
        // A slow tracker gives the follower time: each target's phases last
        // a fixed number of samples, and on a busy machine the subject can
        // be a tick or two late to a new target.
        ControlledViewer tracker(100);
        Viewer &viewer = tracker.viewer;
        // Started with the viewer, so that it watches before the first
        // target shows.
        QProcess follower;
        follower.start(QStringLiteral(FOLLOWER), {tracker.control});
        QVERIFY(follower.waitForStarted());
        QVERIFY(viewer.findWindow());
        QVERIFY(waitFor([&] { return viewer.chartMoves(); }, 20));

        QVERIFY(viewer.click(906, 25));  // Calibrate
        const auto target = findWindowTitled(QStringLiteral("Form2"), 20);
        QVERIFY2(target, "no target window");
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QCOMPARE(target->geometry, screen);
        const QPoint centre(screen.width() / 2, screen.height() / 2);
        const auto mintCream = [&] { return grabScreen(QRect(0, 0, 2, 2)).pixel(0, 0) == qRgb(245, 255, 250); };
        QVERIFY2(waitFor(mintCream, 60), "the sequence did not end");
        follower.terminate();
        QVERIFY(follower.waitForFinished(10000));

        const QImage results = grabScreen(screen);
        results.save(QDir::current().filePath(QStringLiteral("calibration-results.png")));
        const QString fault = calibrationResultsFault(results);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));

        // Apply, with the main window brought up over the target window.
        QVERIFY(runTool(QStringLiteral("xdotool"), {QStringLiteral("windowraise"), viewer.window}));
        QVERIFY(viewer.click(1012, 25));  // Apply Calibration
        const auto box = findWindowTitled(QStringLiteral("Updated Ocuvia"), 30);
        QVERIFY2(box, "no success box");
        QVERIFY(runTool(QStringLiteral(X11_WINDOW), {QStringLiteral("close"), box->id}));
        QFile matrices(tracker.folder.filePath(QStringLiteral("calibMatrix.txt")));
        QVERIFY(matrices.open(QIODevice::ReadOnly));
        const QByteArray written = matrices.readAll();
        QCOMPARE(written.count("Calibration Matrices:\n\n"), 2);
        QVERIFY(written.indexOf("<LEFT_EYE>\n") < written.indexOf("<RIGHT_EYE>\n"));

        QVERIFY(viewer.click(930, 183));  // Calibrated
        QVERIFY(runTool(QStringLiteral("xdotool"), {QStringLiteral("windowraise"), target->id}));
        for (const QPoint look : {QPoint(200, -150), QPoint(-250, 120), QPoint(0, 0)}) {
            writeControl(tracker.control, qPrintable(QStringLiteral("look %1 %2").arg(look.x()).arg(look.y())));
            const auto onTarget = [&] {
                const QImage live = grabScreen(screen);
                for (QRgb eye : {qRgb(255, 0, 0), qRgb(0, 128, 0)}) {
                    const auto gaze = centreOf(live, eye, centre + look, 40);
                    if (!gaze || QLineF(*gaze, QPointF(centre + look) + QPointF(0.5, 0.5)).length() > 10)
                        return false;
                }
                return true;
            };
            QVERIFY2(waitFor(onTarget, 20),
                     qPrintable(QStringLiteral("no live gaze at %1, %2").arg(look.x()).arg(look.y())));
        }

        // Calibrate again, from calibrated data this time, and Escape at the
        // fourth target: that sequence is abandoned, and however long the
        // subject goes on looking, Apply writes the first calibration again.
        writeControl(tracker.control, "look free");
        follower.start(QStringLiteral(FOLLOWER), {tracker.control});
        QVERIFY(follower.waitForStarted());
        QVERIFY(runTool(QStringLiteral("xdotool"), {QStringLiteral("windowraise"), viewer.window}));
        QVERIFY(viewer.click(906, 25));  // Calibrate
        std::optional<FoundWindow> again;
        QVERIFY2(waitFor(
                     [&] {
                         again = findWindowTitled(QStringLiteral("Form2"), 1);
                         return again && again->id != target->id;
                     },
                     20),
                 "no new target window");
        const QPoint fourth = centre + QPoint(-300, 0);
        const auto atFourth = [&] {
            const QImage shown = grabScreen(screen);
            return centreOf(shown, qRgb(255, 0, 0), fourth, 45) || centreOf(shown, qRgb(0, 128, 0), fourth, 45);
        };
        QVERIFY2(waitFor(atFourth, 30), "the fourth target did not show");
        QVERIFY(runTool(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), again->id}));
        QVERIFY(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")}));
        const auto targetWindowShown = [] {
            return runTool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                       QStringLiteral("--name"), QStringLiteral("^Form2$")})
                .has_value();
        };
        QVERIFY2(waitFor([&] { return !targetWindowShown(); }, 10), "Escape left the target window open");
        // Longer than the rest of the sequence would have taken (six more
        // targets of 65 samples at 100 a second).
        QTest::qWait(8000);
        follower.terminate();
        QVERIFY(follower.waitForFinished(10000));
        QVERIFY(matrices.remove());
        QVERIFY(viewer.click(1012, 25));  // Apply Calibration
        const auto secondBox = findWindowTitled(QStringLiteral("Updated Ocuvia"), 30);
        QVERIFY2(secondBox, "no success box");
        QVERIFY(runTool(QStringLiteral(X11_WINDOW), {QStringLiteral("close"), secondBox->id}));
        QVERIFY(matrices.open(QIODevice::ReadOnly));
        QCOMPARE(matrices.readAll(), written);
        QCOMPARE(viewer.close(), std::optional<int>(0));
    }

    // Both recordings as the operator makes them with a fast tracker (its
    // rate, RECORDING_REPORTS_PER_SECOND, is the build's: see the CMake
    // file):
    // samples to a text file (its dialog closed, which records under the
    // suggested name in the working folder), the camera beside it (a name
    // typed into its dialog), the IPD slider moved a few times, then the
    // window closed mid-recording, or the program sent a signal that ends
    // it. The sample file holds a header, one more for each move and nothing
    // else but every frame the tracker sent, once and in order; the AVI file
    // is finished, its index and frame count in place. Killed outright, the
    // program still leaves every tick's lines but the last on disk.
    // With two processes keeping both cores of a small machine busy for half
    // a minute, the window is held off for longer than the tracker's buffer
    // lasts; the library's intake thread keeps every frame regardless.
    void recordsSamplesAndVideoUntilTheEnd_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("busySeconds");
        QTest::newRow("window closed") << 0 << 0;
        QTest::newRow("SIGTERM") << int(SIGTERM) << 0;
        QTest::newRow("SIGINT") << int(SIGINT) << 0;
        QTest::newRow("SIGHUP") << int(SIGHUP) << 0;
        QTest::newRow("SIGKILL") << int(SIGKILL) << 0;
#ifndef OCUVIA_SANITIZED_VIEWER
        QTest::newRow("two busy processes") << 0 << 30;
#endif
    }

    void recordsSamplesAndVideoUntilTheEnd()
    {
        QFETCH(int, signal);
        QFETCH(int, busySeconds);
        ControlledViewer tracker(RECORDING_REPORTS_PER_SECOND);
        Viewer &viewer = tracker.viewer;
        QVERIFY(viewer.findWindow());
        QVERIFY2(waitFor([&] { return showsTheCamera(viewer.videoPanel()); }, 30), "no camera in the panel");
        QVERIFY(waitFor([&] { return viewer.chartMoves(); }, 20));
        const QDir folder(tracker.folder.path());
        const auto sampleFiles = [&] {
            return folder.entryList({QStringLiteral("OcuviaData_*.txt")}, QDir::Files);
        };

        QVERIFY(viewer.click(702 + 64, 213 + 11));  // Start Data Recording
        const auto dataDialog = findWindowTitled(QStringLiteral("Save an Image File"), 30);
        QVERIFY2(dataDialog, "no save dialog for the samples");
        QVERIFY(runTool(QStringLiteral(X11_WINDOW), {QStringLiteral("close"), dataDialog->id}));
        QVERIFY2(waitFor([&] { return sampleFiles().size() == 1; }, 20), "no sample file under the suggested name");

        QVERIFY(viewer.click(837 + 64, 213 + 11));  // Start Video Recording
        const auto videoDialog = findWindowTitled(QStringLiteral("Save a Video File"), 30);
        QVERIFY2(videoDialog, "no save dialog for the video");
        const QString videoPath = folder.filePath(QStringLiteral("eyes.avi"));
        // The file name field has the focus, its default name selected.
        QVERIFY(runTool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"),
                                                    QStringLiteral("20"), videoPath}));
        QVERIFY(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")}));
        QVERIFY2(waitFor([&] { return QFileInfo(videoPath).size() > 0; }, 30), "nothing recorded into the video file");

        // Page steps down the IPD slider, clicked on its groove's left end
        // (found by the filled part of the groove, left of the handle): the
        // tracker's IPD of 32 goes to 22, 12 and 2, each a change.
        const QRect ipd = scaled(viewer.geometry.size(), 13, 380, 179, 45).translated(viewer.geometry.topLeft());
        QRect filled;
        const QImage slider = grabScreen(ipd);
        for (int y = 0; y < slider.height(); ++y)
            for (int x = 0; x < slider.width(); ++x) {
                const QRgb pixel = slider.pixel(x, y);
                if (qBlue(pixel) > 150 && qRed(pixel) < 120)
                    filled |= QRect(x, y, 1, 1);
            }
        QVERIFY2(filled.width() > 10, "no filled groove on the IPD slider");
        const QPoint groove = ipd.topLeft() + QPoint(filled.left() + 1, filled.center().y());
        constexpr int kMoves = 3;
        for (int move = 0; move < kMoves; ++move) {
            QTest::qWait(700);
            QVERIFY(runTool(QStringLiteral("xdotool"),
                            {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(groove.x()),
                             QString::number(groove.y()), QStringLiteral("click"), QStringLiteral("1")}));
        }
        QTest::qWait(700);
        if (busySeconds > 0) {
            std::vector<std::unique_ptr<QProcess>> busy;
            for (int i = 0; i < 2; ++i) {
                busy.push_back(std::make_unique<QProcess>());
                busy.back()->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
                QVERIFY(busy.back()->waitForStarted());
            }
            QTest::qWait(busySeconds * 1000);
            for (const auto &process : busy) {
                process->kill();
                process->waitForFinished();
            }
        }
        timespec killedAt{};
        if (signal == 0) {
            QCOMPARE(viewer.close(), std::optional<int>(0));
        } else if (signal == SIGKILL) {
            clock_gettime(CLOCK_MONOTONIC, &killedAt);
            QCOMPARE(viewer.signal(SIGKILL), std::nullopt);
        } else {
            QCOMPARE(viewer.signal(signal), std::optional<int>(0));
        }

        const QStringList written = sampleFiles();
        QCOMPARE(written.size(), 1);
        const SampleFile samples = readSampleFile(folder.filePath(written.constFirst()));
        QVERIFY2(samples.faults.isEmpty(), qPrintable(samples.faults.join(u'\n')));
        QCOMPARE(samples.headerLines.size(), size_t{1 + kMoves});
        QCOMPARE(samples.headerLines.front(), qsizetype{0});
        for (const QByteArray &header : samples.headers)
            QVERIFY2(header.startsWith("Framecount, LeftGazeX, "), header.constData());
        // Moves 700 ms apart: samples between each header and the next.
        for (size_t i = 1; i < samples.headerLines.size(); ++i)
            QVERIFY(samples.headerLines[i] - samples.headerLines[i - 1] > 100);
        // Recording lasts well over a second.
        QVERIFY2(samples.frames.size() > size_t{RECORDING_REPORTS_PER_SECOND},
                 qPrintable(QString::number(samples.frames.size())));
        QStringList gaps;
        for (size_t i = 1; i < samples.frames.size(); ++i)
            if (samples.frames[i] != samples.frames[i - 1] + 1)
                gaps << QStringLiteral("%1 -> %2").arg(samples.frames[i - 1]).arg(samples.frames[i]);
        QVERIFY2(gaps.isEmpty(), qPrintable(QStringLiteral("frames lost or out of order among %1: %2")
                                                .arg(samples.frames.size())
                                                .arg(gaps.join(QStringLiteral(", ")))));
        if (signal == SIGKILL) {
            // The last frame on disk was made within a few ticks of the kill
            // (a whole stream buffer's worth of lines was lost before).
            const std::optional<double> made =
                reportTime(tracker.folder.filePath(QStringLiteral("report-times")), samples.frames.back());
            QVERIFY2(made, "the last frame on disk was never made");
            const double lostSeconds = double(killedAt.tv_sec) + double(killedAt.tv_nsec) / 1e9 - *made;
            QVERIFY2(lostSeconds < 0.12, qPrintable(QStringLiteral("%1 s of lines lost").arg(lostSeconds)));
            return;
        }

        const auto probe = runTool(QStringLiteral("ffprobe"),
                                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                                    QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                                    QStringLiteral("-show_entries"),
                                    QStringLiteral("stream=codec_name,nb_frames,nb_read_frames"),
                                    QStringLiteral("-of"), QStringLiteral("default=nw=1"), videoPath});
        QVERIFY2(probe, "ffprobe could not read the video file");
        QMap<QString, QString> fields;
        for (const QString &line : probe->split(u'\n', Qt::SkipEmptyParts))
            fields.insert(line.section(u'=', 0, 0), line.section(u'=', 1));
        QCOMPARE(fields.value(QStringLiteral("codec_name")), QStringLiteral("mjpeg"));
        QVERIFY2(fields.value(QStringLiteral("nb_read_frames")).toInt() > 0, qPrintable(*probe));
        // The header's frame count is written only when the recording ends
        // properly.
        QCOMPARE(fields.value(QStringLiteral("nb_frames")), fields.value(QStringLiteral("nb_read_frames")));
    }
};

QTEST_MAIN(EndToEndTest)
#include "end_to_end_test.moc"
