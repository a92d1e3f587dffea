// The window the x11-window tests look at: 320 x 200 client pixels, red on
// the left half and blue on the right, with a green native child window at
// (200, 120) of 80 x 40 (an X window of its own, like the viewer's video
// panel). Like the viewer it takes its final title only once it has been
// shown. A second window, never shown, takes the same title just before.
//
// Beside them, a plain Xlib window, as a client that knows nothing of window
// managers makes it: no WM_PROTOCOLS, and only a Latin-1 WM_NAME, the title
// followed by " (plain, caf\xe9)".
//
// Usage: x11_window_subject TITLE X Y
// Prints "plain ID", "window ID X Y WIDTH HEIGHT" and "child ID" once the
// title is set, and "closing" when asked to close; exits 0 after that.
#include <QApplication>
#include <QPainter>
#include <QTimer>
#include <QWidget>

// After Qt: Xlib's macros (None, Bool, Status) break Qt's headers.
#include <X11/Xlib.h>

#include <cstdio>
#include <string>
#include <utility>

namespace {

class Subject : public QWidget {
public:
    explicit Subject(QString title) : title_(std::move(title)) {}

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.fillRect(0, 0, width() / 2, height(), QColor(255, 0, 0));
        painter.fillRect(width() / 2, 0, width() - width() / 2, height(), QColor(0, 0, 255));
        if (!titled_) {
            titled_ = true;
            QTimer::singleShot(0, this, [this] { takeTitle(); });
        }
    }

    void closeEvent(QCloseEvent *event) override {
        std::printf("closing\n");
        std::fflush(stdout);
        QWidget::closeEvent(event);
    }

private:
    void takeTitle() {
        // Made after the shown window, so that it lies above it in the
        // stacking order, where a search would meet it first.
        hidden_.setWindowTitle(title_);
        hidden_.winId();
        setWindowTitle(title_);
        const QPoint origin = mapToGlobal(QPoint(0, 0));
        std::printf("window %llu %d %d %d %d\n", static_cast<unsigned long long>(winId()), origin.x(), origin.y(),
                    width(), height());
        for (const QWidget *child : findChildren<QWidget *>())
            std::printf("child %llu\n", static_cast<unsigned long long>(child->winId()));
        std::fflush(stdout);
    }

    QString title_;
    QWidget hidden_;
    bool titled_ = false;
};

}  // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fputs("usage: x11_window_subject TITLE X Y\n", stderr);
        return 2;
    }
    const QString title = QString::fromLocal8Bit(argv[1]);

    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fputs("x11_window_subject: cannot open the X display\n", stderr);
        return 1;
    }
    const Window plain = XCreateSimpleWindow(display, DefaultRootWindow(display), 500, 400, 60, 40, 0, 0,
                                             WhitePixel(display, DefaultScreen(display)));
    const std::string plainTitle = title.toStdString() + " (plain, caf\xe9)";
    XStoreName(display, plain, plainTitle.c_str());
    XMapWindow(display, plain);
    XSync(display, False);
    std::printf("plain %lu\n", plain);

    Subject window(title);
    window.setWindowTitle(title + " (starting)");
    window.setFixedSize(320, 200);
    window.move(QString::fromLocal8Bit(argv[2]).toInt(), QString::fromLocal8Bit(argv[3]).toInt());
    auto *child = new QWidget(&window);
    child->setAttribute(Qt::WA_NativeWindow);
    child->setAutoFillBackground(true);
    QPalette green;
    green.setColor(QPalette::Window, QColor(0, 255, 0));
    child->setPalette(green);
    child->setGeometry(200, 120, 80, 40);
    window.show();
    const int status = app.exec();
    XCloseDisplay(display);
    return status;
}
