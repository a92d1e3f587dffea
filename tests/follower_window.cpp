/*
 * Opens an X connection and builds a window, optionally inside a plain parent that stands in for a
 * window manager's frame, titled through WM_NAME or _NET_WM_NAME. show paints a background and
 * filled circles into a pixmap, sets it as the window's background, maps the window and waits for
 * it to become viewable. unmap and destroy act on the frame when there is one, and the destructor
 * destroys the windows before closing the display.
 */
#include "follower_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>

struct FollowedWindow::X {
    Display *display = nullptr;
    Window frame = 0, window = 0;
    GC gc = nullptr;
};

FollowedWindow::FollowedWindow(const WindowSpec &spec, const char *display)
    : width_(spec.width), height_(spec.height), x_(std::make_unique<X>()) {
    X &x = *x_;
    x.display = XOpenDisplay(display);
    // Without a display no window is created, so open() reports false.
    if (x.display == nullptr) return;
    const Window root = DefaultRootWindow(x.display);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(x.display, DefaultScreen(x.display));
    const auto size = [](int n) { return static_cast<unsigned>(n); };
    Window parent = root;
    int left = spec.left, top = spec.top;
    if (spec.framed) {
        // The frame is 8 wider and 30 taller than the window, and the window sits at (4, 26)
        // inside it. That leaves a 26-pixel strip above the window and 4 pixels on every other
        // side.
        x.frame = XCreateWindow(x.display, root, left, top, size(width_ + 8), size(height_ + 30), 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWBackPixel, &attributes);
        parent = x.frame;
        left = 4;
        top = 26;
    }
    x.window = XCreateWindow(x.display, parent, left, top, size(width_), size(height_), 0, CopyFromParent,
                             InputOutput, CopyFromParent, CWBackPixel, &attributes);
    const std::string &title = spec.title;
    if (spec.how == WindowSpec::Title::kWmName) {
        XStoreName(x.display, x.window, title.c_str());
    } else {
        // Any how other than kWmName sets only _NET_WM_NAME as 8-bit UTF8_STRING, with no WM_NAME
        // at all.
        XChangeProperty(x.display, x.window, XInternAtom(x.display, "_NET_WM_NAME", False),
                        XInternAtom(x.display, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(title.data()), static_cast<int>(title.size()));
    }
    x.gc = XCreateGC(x.display, x.window, 0, nullptr);
    // Syncing makes the window exist on the server before the constructor returns.
    XSync(x.display, False);
}

FollowedWindow::~FollowedWindow() {
    destroy();
    if (x_->display != nullptr) XCloseDisplay(x_->display);
}

bool FollowedWindow::open() const { return x_->display != nullptr && x_->window != 0; }

void FollowedWindow::show(Rgb background, const std::vector<Dot> &dots) {
    X &x = *x_;
    const auto pixel = [&x](Rgb c) {
        XColor colour{};
        // Multiplying by 257 maps 0 to 255 onto 0 to 65535 (255 * 257 = 65535).
        colour.red = static_cast<unsigned short>(c.r * 257);
        colour.green = static_cast<unsigned short>(c.g * 257);
        colour.blue = static_cast<unsigned short>(c.b * 257);
        XAllocColor(x.display, DefaultColormap(x.display, DefaultScreen(x.display)), &colour);
        return colour.pixel;
    };
    const Pixmap picture = XCreatePixmap(x.display, x.window, static_cast<unsigned>(width_),
                                         static_cast<unsigned>(height_),
                                         static_cast<unsigned>(DefaultDepth(x.display, DefaultScreen(x.display))));
    XSetForeground(x.display, x.gc, pixel(background));
    XFillRectangle(x.display, picture, x.gc, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_));
    for (const Dot &dot : dots) {
        XSetForeground(x.display, x.gc, pixel(dot.colour));
        // The circle's bounding box is centred on (width / 2 + x, height / 2 + y). For example,
        // 640x480 with radius 24 at (100, -50) gives a 48x48 box at (396, 166).
        XFillArc(x.display, picture, x.gc, width_ / 2 - dot.radius + dot.x, height_ / 2 - dot.radius + dot.y,
                 static_cast<unsigned>(2 * dot.radius), static_cast<unsigned>(2 * dot.radius), 0, 360 * 64);
    }
    XSetWindowBackgroundPixmap(x.display, x.window, picture);
    // The server keeps the pixmap as the background, so the handle can be freed at once.
    // XClearWindow then repaints from it.
    XFreePixmap(x.display, picture);
    XClearWindow(x.display, x.window);
    XMapWindow(x.display, x.window);
    if (x.frame != 0) XMapWindow(x.display, x.frame);
    XSync(x.display, False);
    // Mapped at once without a window manager; with one, once it agrees.
    for (int wait = 0; wait < 500; ++wait) {
        XWindowAttributes a;
        if (XGetWindowAttributes(x.display, x.window, &a) && a.map_state == IsViewable) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void FollowedWindow::unmap() {
    X &x = *x_;
    if (x.window == 0) return;
    // With a frame, unmapping the frame makes the child unviewable while it stays mapped itself.
    XUnmapWindow(x.display, x.frame != 0 ? x.frame : x.window);
    XSync(x.display, False);
}

void FollowedWindow::destroy() {
    X &x = *x_;
    if (x.display == nullptr) return;
    if (x.gc != nullptr) XFreeGC(x.display, x.gc);
    // Destroying the frame destroys the child inside it too.
    if (x.frame != 0)
        XDestroyWindow(x.display, x.frame);
    else if (x.window != 0)
        XDestroyWindow(x.display, x.window);
    x.gc = nullptr;
    // Zeroed fields make a second call, such as the destructor's after an explicit destroy, free
    // nothing twice.
    x.frame = x.window = 0;
    XSync(x.display, False);
}
