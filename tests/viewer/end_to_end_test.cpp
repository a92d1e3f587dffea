// OcuviaViewer as the operator runs it: its own process under the virtual
// tracker's launcher, on the suite's X server, seen and driven from outside
// (the window found, photographed and closed as a window manager would).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineF>
#include <QMap>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace {

const QString kTitle = QStringLiteral("Halvern Instruments Ocuvia Viewer 1.2.0");

// A rectangle of the design layout (6 x 13 font cell), scaled as the window
// was: the client area is 1077 x 572 at the design scale.
QRect scaled(const QSize &client, int x, int y, int width, int height)
{
    const double sx = client.width() / 1077.0;
    const double sy = client.height() / 572.0;
    return QRect(qRound(x * sx), qRound(y * sy), qRound(width * sx), qRound(height * sy));
}

qsizetype countPixels(const QImage &image, const std::function<bool(QRgb)> &test)
{
    qsizetype count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += test(image.pixel(x, y)) ? 1 : 0;
    return count;
}

bool isChartDot(QRgb pixel)
{
    return qRed(pixel) > 200 && qGreen(pixel) < 80 && qBlue(pixel) < 80;
}

// The virtual camera's face is mid-grey; the empty panel is dark grey.
bool showsTheCamera(const QImage &panel)
{
    const qsizetype face = countPixels(panel, [](QRgb pixel) { return qGray(pixel) > 90; });
    return face > panel.width() * panel.height() / 5;
}

// A tool's standard output, or nothing when it failed.
std::optional<QString> runTool(const QString &program, const QStringList &arguments, int seconds = 70)
{
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(seconds * 1000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return QString::fromLatin1(tool.readAllStandardOutput());
}

// A top-level window found by its title: its id and where it is.
struct FoundWindow {
    QString id;
    QRect geometry;
};

std::optional<FoundWindow> findWindowTitled(const QString &title, int seconds)
{
    const auto found = runTool(QStringLiteral(X11_WINDOW),
                               {QStringLiteral("find"), title, QStringLiteral("--timeout"), QString::number(seconds)},
                               seconds + 10);
    if (!found)
        return std::nullopt;
    const QStringList fields = found->simplified().split(u' ');
    if (fields.size() != 5)
        return std::nullopt;
    return FoundWindow{fields[0], QRect(fields[1].toInt(), fields[2].toInt(), fields[3].toInt(), fields[4].toInt())};
}

QImage grabScreen(const QRect &area)
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The centre of the pixels of one colour within a square around a point;
// nothing when there are none.
std::optional<QPointF> centreOf(const QImage &image, QRgb color, QPoint around, int reach)
{
    double sumX = 0, sumY = 0;
    int count = 0;
    for (int y = std::max(0, around.y() - reach); y <= std::min(image.height() - 1, around.y() + reach); ++y)
        for (int x = std::max(0, around.x() - reach); x <= std::min(image.width() - 1, around.x() + reach); ++x)
            if (image.pixel(x, y) == color) {
                sumX += x + 0.5;
                sumY += y + 0.5;
                ++count;
            }
    if (count == 0)
        return std::nullopt;
    return QPointF(sumX / count, sumY / count);
}

bool waitFor(const std::function<bool()> &condition, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        QTest::qWait(100);
    }
    return condition();
}


// A sample file read back: the header lines (by where they fall among the
// lines), and the data lines' frame counters.
struct SampleFile {
    QByteArrayList headers;
    std::vector<qsizetype> headerLines;
    std::vector<uint64_t> frames;
    QStringList faults;
};

SampleFile readSampleFile(const QString &path)
{
    SampleFile read;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        read.faults << QStringLiteral("cannot open %1").arg(path);
        return read;
    }
    const QByteArray text = file.readAll();
    if (!text.endsWith('\n'))
        read.faults << QStringLiteral("the last line is cut short");
    const QByteArrayList lines = text.chopped(text.endsWith('\n') ? 1 : 0).split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        if (line.startsWith("Framecount, ")) {
            read.headers << line;
            read.headerLines.push_back(i);
            continue;
        }
        const QByteArrayList fields = line.split(',');
        bool number = false;
        const uint64_t frame = fields.constFirst().toULongLong(&number);
        if (fields.size() != 9 || !number) {
            read.faults << QStringLiteral("line %1 is neither a header nor data: %2")
                               .arg(i + 1)
                               .arg(QString::fromLatin1(line.left(200)));
            continue;
        }
        read.frames.push_back(frame);
    }
    return read;
}

// When the virtual tracker made a frame, in seconds on CLOCK_MONOTONIC, from
// its record of the reports it made.
std::optional<double> reportTime(const QString &path, uint64_t frame)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray prefix = QByteArray::number(quint64(frame)) + ' ';
    std::optional<double> time;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        if (line.startsWith(prefix))
            time = line.mid(prefix.size()).trimmed().toDouble();
    }
    return time;
}

class Viewer {
public:
    explicit Viewer(const QString &controlFile = QString(), int reportsPerSecond = 0,
                    const QString &reportTimes = QString())
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (reportsPerSecond > 0)
            environment.insert(QStringLiteral("OCUVIA_SIM_RATE"), QString::number(reportsPerSecond));
        if (!reportTimes.isEmpty())
            environment.insert(QStringLiteral("OCUVIA_SIM_REPORT_TIMES"), reportTimes);
        // The viewer chooses Qt's X11 platform itself.
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (!controlFile.isEmpty()) {
            environment.insert(QStringLiteral("OCUVIA_SIM_CONTROL"), controlFile);
            // Where calibMatrix.txt goes.
            process.setWorkingDirectory(QFileInfo(controlFile).absolutePath());
        }
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral(OCUVIA_SIM_LAUNCHER), {QStringLiteral("--"), QStringLiteral(VIEWER)});
    }

    ~Viewer()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    bool findWindow()
    {
        QProcess finder;
        finder.start(QStringLiteral(X11_WINDOW), {QStringLiteral("find"), kTitle, QStringLiteral("--timeout"),
                                                  QStringLiteral("60")});
        if (!finder.waitForFinished(70000) || finder.exitCode() != 0)
            return false;
        const QStringList fields = QString::fromLatin1(finder.readAllStandardOutput()).simplified().split(u' ');
        if (fields.size() != 5)
            return false;
        window = fields[0];
        geometry = QRect(fields[1].toInt(), fields[2].toInt(), fields[3].toInt(), fields[4].toInt());
        return true;
    }

    // The part of the window at a design rectangle, as the screen shows it.
    QImage grab(int x, int y, int width, int height) const
    {
        const QRect area = scaled(geometry.size(), x, y, width, height).translated(geometry.topLeft());
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
    QImage videoPanel() const { return grab(14, 25, 628, 285); }
    QImage horizontalChart() const { return grab(14, 432, 301, 127); }
    QImage verticalChart() const { return grab(341, 432, 301, 127); }
    QImage wholeWindow() const { return grab(0, 0, 1077, 572); }

    // Does the chart move? Two looks a few ticks apart.
    bool chartMoves() const
    {
        const QImage before = horizontalChart();
        QTest::qWait(300);
        return horizontalChart() != before;
    }

    // Closes the window as a window manager would and returns the exit code.
    std::optional<int> close()
    {
        QProcess closer;
        closer.start(QStringLiteral(X11_WINDOW), {QStringLiteral("close"), window});
        if (!closer.waitForFinished(10000) || closer.exitCode() != 0)
            return std::nullopt;
        const bool ended = process.waitForFinished(30000);
        if (!ended || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            qWarning("the viewer ended badly; it printed on standard error:\n%s",
                     process.readAllStandardError().right(4000).constData());
        if (!ended || process.exitStatus() != QProcess::NormalExit)
            return std::nullopt;
        return process.exitCode();
    }

    // Sends the program a signal and returns its exit code once it has
    // ended by itself; nothing when a signal ended it.
    std::optional<int> signal(int number)
    {
        if (::kill(static_cast<pid_t>(process.processId()), number) != 0)
            return std::nullopt;
        const bool ended = process.waitForFinished(30000);
        if (!ended || process.exitStatus() != QProcess::NormalExit)
            return std::nullopt;
        return process.exitCode();
    }

    // A click at a point of the design layout, as the operator's mouse
    // makes it.
    bool click(int x, int y) const
    {
        const QRect point = scaled(geometry.size(), x, y, 1, 1).translated(geometry.topLeft());
        return runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                                                   QString::number(point.x()), QString::number(point.y()),
                                                   QStringLiteral("click"), QStringLiteral("1")})
            .has_value();
    }

    // What the library listed of the bus on standard output so far.
    QString output()
    {
        printed += QString::fromLocal8Bit(process.readAllStandardOutput());
        return printed;
    }

    QProcess process;
    QString window;
    QRect geometry;
    QString printed;
};

void writeControl(const QString &path, const char *word)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(word);
    file.write("\n");
}

// The viewer with its tracker plugged in through a control file that the
// test writes to unplug or silence it.
struct ControlledViewer {
    explicit ControlledViewer(int reportsPerSecond = 0)
        : viewer{control, reportsPerSecond, folder.filePath(QStringLiteral("report-times"))}
    {
    }

    void set(const char *word) { writeControl(control, word); }

    static QString pluggedIn(const QTemporaryDir &folder)
    {
        const QString path = folder.filePath(QStringLiteral("control"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("plugged\n");
        return path;
    }

    QTemporaryDir folder;
    const QString control = pluggedIn(folder);
    Viewer viewer;
};

}  // namespace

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

        // The results: nine Black targets 300 pixels apart, and the Red and
        // Green mapped gaze of the eyes that looked at them, all close to
        // their targets (a dot covering another of the same place hides it).
        const QImage results = grabScreen(screen);
        results.save(QDir::current().filePath(QStringLiteral("calibration-results.png")));
        QVERIFY(centreOf(results, qRgb(0, 0, 0), centre, screen.width()));
        std::vector<QPoint> targets;
        for (int ty : {-300, 0, 300})
            for (int tx : {-300, 0, 300})
                targets.push_back(centre + QPoint(tx, ty));
        for (const QPoint &place : targets)
            QVERIFY2(centreOf(results, qRgb(0, 128, 0), place, 10), "no mapped gaze near a target");
        for (int y = 0; y < results.height(); ++y)
            for (int x = 0; x < results.width(); ++x) {
                const QRgb pixel = results.pixel(x, y);
                if (pixel != qRgb(255, 0, 0) && pixel != qRgb(0, 128, 0))
                    continue;
                const bool nearATarget = std::any_of(targets.begin(), targets.end(), [&](const QPoint &place) {
                    return QLineF(QPointF(x, y), QPointF(place)).length() < 10 + 3;
                });
                QVERIFY2(nearATarget, qPrintable(QStringLiteral("mapped gaze at %1, %2").arg(x).arg(y)));
            }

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
    void recordsSamplesAndVideoUntilTheEnd_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("window closed") << 0;
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
        QTest::newRow("SIGKILL") << int(SIGKILL);
    }

    void recordsSamplesAndVideoUntilTheEnd()
    {
        QFETCH(int, signal);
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
