// x11-window against a real Qt window of known title, place and colours
// (x11_window_subject), on the display the suite runs under.
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Generous bounds on waits for other processes, there only so that a fault
// ends in a failure rather than a hang. Nothing here depends on timing.
constexpr int kWaitMs = 60000;

// The outcome of one x11-window run. exitCode stays -1 unless the tool exited normally in time, so
// every check of an exit code, whether 0, 1 or 2, fails then, and err says why.
struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};

ToolRun runTool(const QStringList &arguments) {
    QProcess tool;
    tool.start(QStringLiteral(X11_WINDOW), arguments);
    ToolRun run;
    // A crash counts as not finishing, since a crashed process has no meaningful exit code;
    // killing and waiting makes sure the tool is gone before this returns.
    if (!tool.waitForFinished(kWaitMs) || tool.exitStatus() != QProcess::NormalExit) {
        tool.kill();
        tool.waitForFinished();
        run.err = QStringLiteral("x11-window did not finish");
        return run;
    }
    run.exitCode = tool.exitCode();
    run.out = QString::fromUtf8(tool.readAllStandardOutput());
    run.err = QString::fromUtf8(tool.readAllStandardError());
    return run;
}

// A window id and its client area in root-window coordinates, in the form both the subject's
// window line and find's output give them.
struct Found {
    quint64 window = 0;
    QRect area;
};

// "ID X Y WIDTH HEIGHT", as find prints it.
bool parseFound(const QString &line, Found &found) {
    // Exactly five space-separated fields, each a number. found is filled even when this returns
    // false, so callers use it only on true. For "4194313 100 80 320 200" the area is 320 x 200 at
    // (100, 80).
    const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (fields.size() != 5) return false;
    bool ok[5] = {};
    found.window = fields[0].toULongLong(&ok[0]);
    found.area = QRect(fields[1].toInt(&ok[1]), fields[2].toInt(&ok[2]), fields[3].toInt(&ok[3]),
                       fields[4].toInt(&ok[4]));
    return ok[0] && ok[1] && ok[2] && ok[3] && ok[4];
}

// One run of the subject program; killed at the end of the test if the test
// did not end it.
class Subject {
public:
    // Forcing the xcb platform makes the subject an X client even in a Wayland session, so the
    // tool can see its windows. Its stderr goes to the test's own; its stdout is kept for
    // waitUntilTitled and nextLine.
    Subject(const QString &title, QPoint position) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(SUBJECT),
                       {title, QString::number(position.x()), QString::number(position.y())});
    }
    // A test that fails midway leaves the subject running; killing and waiting here ends it before
    // QProcess goes away.
    ~Subject() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    Subject(const Subject &) = delete;
    Subject &operator=(const Subject &) = delete;

    // Reads the subject's report, printed once its window has its title.
    bool waitUntilTitled() {
        // The subject prints its plain line, then its window line, then one child line, so the
        // child line ends the report. Lines matching none of these are skipped; the continue only
        // skips the child test for a window line.
        while (!sawChild_) {
            const QString line = nextLine();
            if (line.isNull()) return false;
            if (line.startsWith(QLatin1String("plain "))) plain_ = line.mid(6).toULongLong();
            if (line.startsWith(QLatin1String("window ")) && parseFound(line.mid(7), found_)) continue;
            if (line.startsWith(QLatin1String("child "))) {
                // sawChild_ is the parse result, so a child line without a number does not end the
                // loop.
                child_ = line.mid(6).toULongLong(&sawChild_);
            }
        }
        // found_.window stays 0 when no window line parsed, which counts as failure.
        return found_.window != 0;
    }

    // Waits for a whole line, at most kWaitMs per read; a null string means the subject went quiet
    // or exited. Also used after the report, to read the closing line.
    QString nextLine() {
        while (!process_.canReadLine())
            if (!process_.waitForReadyRead(kWaitMs)) return {};
        return QString::fromUtf8(process_.readLine()).trimmed();
    }

    const Found &window() const { return found_; }
    quint64 child() const { return child_; }
    quint64 plain() const { return plain_; }
    QProcess &process() { return process_; }

private:
    QProcess process_;
    Found found_;
    quint64 child_ = 0;
    quint64 plain_ = 0;
    bool sawChild_ = false;
};

// Window ids go to the tool in decimal, as the subject prints them.
QString id(quint64 window) { return QString::number(window); }

// The test's own titles, so that no other window on the display matches.
QString uniqueTitle(const char *what) {
    // For example "x11-window test 4242 find" for pid 4242.
    return QStringLiteral("x11-window test %1 %2").arg(QCoreApplication::applicationPid()).arg(QLatin1String(what));
}

}  // namespace

class X11WindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "needs an X display (DISPLAY)"); }

    // find starts first, so it has to wait for the window; --timeout takes seconds, here 60. Its
    // single line must name the subject's own window, not the never-shown one of the same title,
    // with the same client area.
    void findWaitsForTheShownWindowAndGivesItsClientArea() {
        const QString title = uniqueTitle("find");
        QProcess find;
        find.start(QStringLiteral(X11_WINDOW), {QStringLiteral("find"), title, QStringLiteral("--timeout"),
                                                QString::number(kWaitMs / 1000)});
        QVERIFY(find.waitForStarted(kWaitMs));

        // Started after find, shown under a provisional title first, and with
        // a window that has the same title but is never shown.
        Subject subject(title, {100, 80});
        // find can only finish once the final title is set, so the report is read before waiting
        // for find.
        QVERIFY(subject.waitUntilTitled());
        QVERIFY(find.waitForFinished(kWaitMs));
        QCOMPARE(find.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(find.readAllStandardOutput()).split(QLatin1Char('\n'),
                                                                                        Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        Found found;
        QVERIFY2(parseFound(lines[0], found), qPrintable(lines[0]));
        QCOMPARE(found.window, subject.window().window);
        QCOMPARE(found.area, subject.window().area);
        QCOMPARE(found.area.size(), QSize(320, 200));
    }

    void findMatchesTheWholeCurrentTitleOnly() {
        const QString title = uniqueTitle("titles");
        Subject subject(title, {100, 80});
        QVERIFY(subject.waitUntilTitled());

        // The window is already titled, so a time-out of 0 must still find it; after the id comes
        // its area.
        const ToolRun now = runTool({QStringLiteral("find"), title, QStringLiteral("--timeout"), QStringLiteral("0")});
        QCOMPARE(now.exitCode, 0);
        QVERIFY(now.out.startsWith(id(subject.window().window) + QLatin1Char(' ')));

        // A window with only a Latin-1 WM_NAME, matched in UTF-8.
        const ToolRun plain = runTool({QStringLiteral("find"), title + QStringLiteral(" (plain, caf\u00e9)"),
                                       QStringLiteral("--timeout"), QStringLiteral("0")});
        QCOMPARE(plain.exitCode, 0);
        QVERIFY(plain.out.startsWith(id(subject.plain()) + QLatin1Char(' ')));

        // Near misses: a prefix (the title without its last letter), a trailing space, and the
        // provisional title the window no longer has. Each must exit 1 with nothing on stdout.
        for (const QString &other : {title.chopped(1), title + QLatin1Char(' '), title + QStringLiteral(" (starting)")}) {
            const ToolRun run = runTool({QStringLiteral("find"), other, QStringLiteral("--timeout"), QStringLiteral("0")});
            QVERIFY2(run.exitCode == 1, qPrintable(other));
            QVERIFY(run.out.isEmpty());
            QVERIFY(run.err.contains(QLatin1String("no shown window")));
        }
    }

    void shotSavesTheClientAreaAsOnScreen() {
        Subject subject(uniqueTitle("shot"), {100, 80});
        QVERIFY(subject.waitUntilTitled());
        QTemporaryDir directory;
        const QString file = directory.filePath(QStringLiteral("shot.png"));
        const ToolRun run = runTool({QStringLiteral("shot"), id(subject.window().window), file});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));

        const QImage image(file);
        QCOMPARE(image.size(), QSize(320, 200));
        const QRgb red = qRgb(255, 0, 0), blue = qRgb(0, 0, 255), green = qRgb(0, 255, 0);
        // Corners and the seam between the halves: off by one pixel, or
        // shifted by a frame, and one of these is wrong.
        QCOMPARE(image.pixel(0, 0), red);
        // The halves split at width / 2 = 160, so column 159 is the last red one and 160 the first
        // blue one.
        QCOMPARE(image.pixel(159, 100), red);
        QCOMPARE(image.pixel(160, 100), blue);
        QCOMPARE(image.pixel(319, 199), blue);
        QCOMPARE(image.pixel(0, 199), red);
        // The child window, drawn into an X window of its own.
        QCOMPARE(image.pixel(200, 120), green);
        // The child covers columns 200 to 279 and rows 120 to 159, so (279, 159) is its last pixel
        // and (280, 160) lies just past its corner, back on blue.
        QCOMPARE(image.pixel(279, 159), green);
        QCOMPARE(image.pixel(280, 160), blue);
    }

    void shotOfAWindowPartlyOffTheScreenKeepsItsSize() {
        Subject subject(uniqueTitle("off screen"), {-100, -50});
        QVERIFY(subject.waitUntilTitled());
        // A window manager may move the window back on screen; then the reported area differs and
        // the case cannot be tested.
        if (subject.window().area.topLeft() != QPoint(-100, -50))
            QSKIP("a window manager keeps windows on the screen here");
        QTemporaryDir directory;
        const QString file = directory.filePath(QStringLiteral("shot.png"));
        const ToolRun run = runTool({QStringLiteral("shot"), id(subject.window().window), file});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));

        const QImage image(file);
        QCOMPARE(image.size(), QSize(320, 200));
        // With the window at (-100, -50), image columns 0 to 99 and rows 0 to 49 were off the
        // screen and come out black; (100, 50) is the first pixel on screen, in the red half.
        QCOMPARE(image.pixel(99, 100), qRgb(0, 0, 0));
        QCOMPARE(image.pixel(100, 49), qRgb(0, 0, 0));
        QCOMPARE(image.pixel(100, 50), qRgb(255, 0, 0));
        QCOMPARE(image.pixel(160, 50), qRgb(0, 0, 255));
        QCOMPARE(image.pixel(319, 199), qRgb(0, 0, 255));
    }

    // The request reaches Qt as a close event, which prints closing; with its only shown window
    // closed the application quits and main returns 0.
    void closeEndsTheProgramNormally() {
        Subject subject(uniqueTitle("close"), {100, 80});
        QVERIFY(subject.waitUntilTitled());
        const ToolRun run = runTool({QStringLiteral("close"), id(subject.window().window)});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        // The report lines are already consumed, so the next line must be the one closeEvent
        // prints.
        QCOMPARE(subject.nextLine(), QStringLiteral("closing"));
        QVERIFY(subject.process().waitForFinished(kWaitMs));
        QCOMPARE(subject.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(subject.process().exitCode(), 0);
    }

    void refusesWhatItCannotDo() {
        Subject subject(uniqueTitle("refuse"), {100, 80});
        QVERIFY(subject.waitUntilTitled());

        // A client that knows nothing of window managers.
        const ToolRun plain = runTool({QStringLiteral("close"), id(subject.plain())});
        // The plain window has no WM_PROTOCOLS, so close refuses it with exit 1 and a message
        // naming WM_DELETE_WINDOW.
        QCOMPARE(plain.exitCode, 1);
        QVERIFY2(plain.err.contains(QLatin1String("WM_DELETE_WINDOW")), qPrintable(plain.err));

        // Window 1 belongs to no client.
        const ToolRun closeNothing = runTool({QStringLiteral("close"), QStringLiteral("1")});
        QCOMPARE(closeNothing.exitCode, 1);
        QVERIFY2(closeNothing.err.contains(QLatin1String("no window")), qPrintable(closeNothing.err));
        QTemporaryDir directory;
        const QString file = directory.filePath(QStringLiteral("shot.png"));
        const ToolRun shotNothing = runTool({QStringLiteral("shot"), QStringLiteral("1"), file});
        QCOMPARE(shotNothing.exitCode, 1);
        // A failed shot must leave no file behind.
        QVERIFY(!QFile::exists(file));

        // Usage errors exit 2: no command, close without an id, an id that is not a number, a
        // time-out that is not a number, and shot without a file.
        for (const QStringList &arguments : {QStringList{}, QStringList{QStringLiteral("close")},
                                             QStringList{QStringLiteral("close"), QStringLiteral("x1")},
                                             QStringList{QStringLiteral("find"), QStringLiteral("t"),
                                                         QStringLiteral("--timeout"), QStringLiteral("soon")},
                                             QStringList{QStringLiteral("shot"), id(subject.window().window)}}) {
            QCOMPARE(runTool(arguments).exitCode, 2);
        }
    }
};

// The test shows no widgets itself, so a core application is enough; it still provides
// applicationPid for uniqueTitle.
QTEST_GUILESS_MAIN(X11WindowTest)
#include "x11_window_test.moc"
