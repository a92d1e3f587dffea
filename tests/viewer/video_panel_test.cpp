// The camera preview in the main window's video panel, on a real X server:
// binding it on attach, keeping it through Release and Attach and through
// a reconnect, and closing the window while it draws.
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <chrono>

#include "viewer_fixture.h"

using namespace viewer_test;

namespace {

// What the panel shows, read back from the screen: the preview is drawn by
// GStreamer into the panel's X11 window, beyond Qt's own painting.
QImage panelOnScreen(Form1 &window)
{
    QWidget *surface = window.findChild<QWidget *>(QStringLiteral("videoSurface"));
    const QPoint origin = surface->mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, origin.x(), origin.y(), surface->width(), surface->height())
        .toImage()
        .convertToFormat(QImage::Format_Grayscale8);
}

// The virtual camera's picture is a mid-grey face with dark pupils; the
// empty panel is a flat dark grey and the letterbox black.
bool showsTheCamera(const QImage &panel)
{
    qsizetype face = 0;
    for (int y = 0; y < panel.height(); ++y) {
        const uchar *line = panel.constScanLine(y);
        for (int x = 0; x < panel.width(); ++x)
            face += line[x] > 90 ? 1 : 0;
    }
    return face > panel.width() * panel.height() / 5;
}

// True once the panel shows the camera and its picture has changed since:
// a live preview, not a frame left behind.
bool showsTheLiveCamera(Form1 &window)
{
    QImage first;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        QTest::qWait(100);
        const QImage panel = panelOnScreen(window);
        if (!showsTheCamera(panel))
            continue;
        if (first.isNull())
            first = panel;
        else if (panel != first)
            return true;
    }
    return false;
}

}  // namespace

class VideoPanelTest : public QObject {
    Q_OBJECT

private slots:
    void init() { emptyBus(); }
    void cleanup() { emptyBus(); }

    void attachingShowsTheCameraInThePanel()
    {
        plugIn();
        auto window = buildWindow();
        QCOMPARE(window->lblVideo->text(), QStringLiteral("Video Started"));
        QVERIFY(window->videoWindowHandle() != 0);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(showsTheLiveCamera(*window));
    }

    void aTrackerWithoutACameraShowsTheFailure()
    {
        ocuvia_sim::TrackerOptions options;
        options.hasCamera = false;
        plugIn(options);
        auto window = buildWindow();
        QCOMPARE(window->lblHID->text(), QStringLiteral("Ocuvia Halo Attached"));
        QCOMPARE(window->lblVideo->text(), QStringLiteral("Video Start Failed"));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTest::qWait(300);
        QVERIFY(!showsTheCamera(panelOnScreen(*window)));
    }

    // Attach binds the preview again while the earlier one still plays; the
    // library replaces it, and the panel shows the camera again.
    void theCameraComesBackAfterReleaseAndAttach()
    {
        plugIn();
        auto window = buildWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(showsTheLiveCamera(*window));
        window->btnReleaseHID_Click();
        QVERIFY(showsTheLiveCamera(*window));
        window->btnAttachHID_Click();
        window->tmrMain->stop();
        window->lblVideo->clear();
        window->tmrMain_Tick();
        QCOMPARE(window->lblVideo->text(), QStringLiteral("Video Started"));
        QVERIFY(showsTheLiveCamera(*window));
    }

    void theEleventhEmptyTickRebuildsThePreview()
    {
        plugIn();
        auto window = buildWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->lblVideo->clear();
        for (int tick = 0; tick < 11; ++tick)
            window->tmrMain_Tick();
        QCOMPARE(window->lblVideo->text(), QStringLiteral("Video Started"));
        QVERIFY(showsTheLiveCamera(*window));
    }

    // Closing frees the preview (the sink must not draw into a destroyed
    // window) and leaves the tracker open.
    void closingTheWindowLeavesTheTrackerOpen()
    {
        plugIn();
        auto window = buildWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(showsTheLiveCamera(*window));
        QVERIFY(window->close());
        window.reset();
        T_RESULTS_STRUCT sample;
        QVERIFY(dvoOcuviaGetResult(&sample) != OCUVIA_ERR_NO_DEVICE);
    }
};

QTEST_MAIN(VideoPanelTest)
#include "video_panel_test.moc"
