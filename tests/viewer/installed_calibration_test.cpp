// The installed packages as a new user meets them: the viewer started with
// "ocuvia-sim --follow -- OcuviaViewer" from the PATH, Calibrate pressed,
// and the follower the launcher started beside it moves the virtual
// subject's gaze to every target, so that the fit puts each eye's mapped
// gaze on its target. Run by the installed-package check, after the
// packages are installed; the suite's own calibration test covers the
// build tree.
#include "end_to_end_support.h"

using namespace end_to_end;

QStringList viewerCommand()
{
    return {QStringLiteral("ocuvia-sim"), QStringLiteral("--follow"), QStringLiteral("--"),
            QStringLiteral("OcuviaViewer")};
}

class InstalledCalibrationTest : public QObject {
    Q_OBJECT

private slots:
    void calibratesWithTheInstalledFollower()
    {
        // A slow tracker gives the follower time to find each target.
        ControlledViewer tracker(100);
        Viewer &viewer = tracker.viewer;
        QVERIFY2(viewer.findWindow(), "no viewer window");
        QVERIFY(waitFor([&] { return viewer.chartMoves(); }, 20));

        QVERIFY(viewer.click(906, 25));  // Calibrate
        const auto target = findWindowTitled(QStringLiteral("Form2"), 20);
        QVERIFY2(target, "no target window");
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const auto mintCream = [&] { return grabScreen(QRect(0, 0, 2, 2)).pixel(0, 0) == qRgb(245, 255, 250); };
        QVERIFY2(waitFor(mintCream, 60), "the sequence did not end");
        const QImage results = grabScreen(screen);
        results.save(QDir::current().filePath(QStringLiteral("installed-calibration-results.png")));
        const QString fault = calibrationResultsFault(results);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));

        QVERIFY(runTool(QStringLiteral(X11_WINDOW), {QStringLiteral("close"), target->id}));
        QCOMPARE(viewer.close(), std::optional<int>(0));
    }
};

QTEST_MAIN(InstalledCalibrationTest)
#include "installed_calibration_test.moc"
