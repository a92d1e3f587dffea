// What the viewer's tests from outside share: the viewer started in its own
// process on the suite's X server, found, photographed, clicked and closed
// as a window manager and an operator would. Each program that includes it
// says how the viewer is started (viewerCommand).
#pragma once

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

// The program and arguments that start the viewer, defined by each program.
QStringList viewerCommand();

namespace end_to_end {

inline const QString kTitle = QStringLiteral("Halvern Instruments Ocuvia Viewer 1.2.0");

// A rectangle of the design layout (6 x 13 font cell), scaled as the window
// was: the client area is 1077 x 572 at the design scale.
inline QRect scaled(const QSize &client, int x, int y, int width, int height)
{
    const double sx = client.width() / 1077.0;
    const double sy = client.height() / 572.0;
    return QRect(qRound(x * sx), qRound(y * sy), qRound(width * sx), qRound(height * sy));
}

inline qsizetype countPixels(const QImage &image, const std::function<bool(QRgb)> &test)
{
    qsizetype count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += test(image.pixel(x, y)) ? 1 : 0;
    return count;
}

inline bool isChartDot(QRgb pixel)
{
    return qRed(pixel) > 200 && qGreen(pixel) < 80 && qBlue(pixel) < 80;
}

// The virtual camera's face is mid-grey; the empty panel is dark grey.
inline bool showsTheCamera(const QImage &panel)
{
    const qsizetype face = countPixels(panel, [](QRgb pixel) { return qGray(pixel) > 90; });
    return face > panel.width() * panel.height() / 5;
}

// A tool's standard output, or nothing when it failed.
inline std::optional<QString> runTool(const QString &program, const QStringList &arguments, int seconds = 70)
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

inline std::optional<FoundWindow> findWindowTitled(const QString &title, int seconds)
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

inline QImage grabScreen(const QRect &area)
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The centre of the pixels of one colour within a square around a point;
// nothing when there are none.
inline std::optional<QPointF> centreOf(const QImage &image, QRgb color, QPoint around, int reach)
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

inline bool waitFor(const std::function<bool()> &condition, int seconds)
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

inline SampleFile readSampleFile(const QString &path)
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
inline std::optional<double> reportTime(const QString &path, uint64_t frame)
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
        const QStringList command = viewerCommand();
        process.start(command.front(), command.mid(1));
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

// The results picture at the end of a sequence: nine Black targets 300
// pixels apart around the screen's centre, and the Red and Green mapped
// gaze of the eyes that looked at them, all close to their targets (a dot
// covering another of the same place hides it). Empty when it holds.
inline QString calibrationResultsFault(const QImage &results)
{
    const QPoint centre(results.width() / 2, results.height() / 2);
    if (!centreOf(results, qRgb(0, 0, 0), centre, results.width()))
        return QStringLiteral("no targets");
    std::vector<QPoint> targets;
    for (int ty : {-300, 0, 300})
        for (int tx : {-300, 0, 300})
            targets.push_back(centre + QPoint(tx, ty));
    for (const QPoint &place : targets)
        if (!centreOf(results, qRgb(0, 128, 0), place, 10))
            return QStringLiteral("no mapped gaze near the target at %1, %2").arg(place.x()).arg(place.y());
    for (int y = 0; y < results.height(); ++y)
        for (int x = 0; x < results.width(); ++x) {
            const QRgb pixel = results.pixel(x, y);
            if (pixel != qRgb(255, 0, 0) && pixel != qRgb(0, 128, 0))
                continue;
            const bool nearATarget = std::any_of(targets.begin(), targets.end(), [&](const QPoint &place) {
                return QLineF(QPointF(x, y), QPointF(place)).length() < 10 + 3;
            });
            if (!nearATarget)
                return QStringLiteral("mapped gaze at %1, %2").arg(x).arg(y);
        }
    return QString();
}

inline void writeControl(const QString &path, const char *word)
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

}  // namespace end_to_end
