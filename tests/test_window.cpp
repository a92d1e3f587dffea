/*
 * Opens an X11 window of the requested size on one display connection shared by every instance,
 * and reads back what the screen shows there as grey levels. The constructor creates, maps and
 * syncs the window, and the destructor destroys it. When the display cannot be opened, open() is
 * false, handle() gives 0 and grab() returns an all-zero image.
 */
#include "test_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// One connection for the whole program: opening a second one after the GL
// sink has run in the process fails on this Xlib.
Display *sharedDisplay() {
    // Initialised on the first call only, so a null result stays null for every later window.
    static Display *const display = XOpenDisplay(nullptr);
    return display;
}

}  // namespace

struct TestWindow::X {
    Display *display = nullptr;
    Window window = 0;
};

TestWindow::TestWindow(int width, int height) : width_(width), height_(height), x_(std::make_unique<X>()) {
    x_->display = sharedDisplay();
    if (x_->display == nullptr) return;
    const int screen = DefaultScreen(x_->display);
    x_->window = XCreateSimpleWindow(x_->display, RootWindow(x_->display, screen), 0, 0,
                                     static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0,
                                     WhitePixel(x_->display, screen));
    XMapWindow(x_->display, x_->window);
    XSync(x_->display, False);
}

TestWindow::~TestWindow() {
    if (x_->display == nullptr) return;
    XDestroyWindow(x_->display, x_->window);
    XSync(x_->display, False);
}

bool TestWindow::open() const { return x_->display != nullptr; }

uintptr_t TestWindow::handle() const { return x_->window; }

std::vector<uint8_t> TestWindow::grab() {
    std::vector<uint8_t> grey(static_cast<size_t>(width_) * static_cast<size_t>(height_));
    // Without a display, or below when XGetImage fails, the zero-filled buffer of width times
    // height bytes is returned as it is.
    if (!open()) return grey;
    Window child = 0;
    int x = 0, y = 0;
    const Window root = DefaultRootWindow(x_->display);
    XTranslateCoordinates(x_->display, x_->window, root, 0, 0, &x, &y, &child);
    XImage *image = XGetImage(x_->display, root, x, y, static_cast<unsigned>(width_), static_cast<unsigned>(height_),
                              AllPlanes, ZPixmap);
    if (image == nullptr) return grey;
    for (int row = 0; row < height_; ++row)
        for (int column = 0; column < width_; ++column) {
            const unsigned long pixel = XGetPixel(image, column, row);
            // Averages the three 8-bit fields at bits 16, 8 and 0: pixel 0x306090 gives (48 + 96 +
            // 144) / 3 = 96.
            const unsigned long sum = ((pixel >> 16) & 0xff) + ((pixel >> 8) & 0xff) + (pixel & 0xff);
            grey[static_cast<size_t>(row * width_ + column)] = static_cast<uint8_t>(sum / 3);
        }
    XDestroyImage(image);
    return grey;
}
