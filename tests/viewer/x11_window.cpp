// x11-window: finds a top-level window on an X display by its title, saves
// what the screen shows of it as a PNG, and asks it to close the way a window
// manager does. ./run takes its screenshot of the viewer with it.
//
//   x11-window find TITLE [--timeout SECONDS]   prints "ID X Y WIDTH HEIGHT"
//   x11-window shot WINDOW_ID FILE.png
//   x11-window close WINDOW_ID
//
// Exit status: 0 done, 1 failed (or no such window in time), 2 bad usage.

// Qt before Xlib: Xlib's macros (None, Bool, Status) break Qt's headers.
#include <QImage>
#include <QString>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

int lastXError = 0;

// Windows come and go while we look at them: an error is noted, not fatal.
int noteXError(Display *, XErrorEvent *event) {
    lastXError = event->error_code;
    return 0;
}

int usage() {
    std::fputs("usage: x11-window find TITLE [--timeout SECONDS]\n"
               "       x11-window shot WINDOW_ID FILE.png\n"
               "       x11-window close WINDOW_ID\n",
               stderr);
    return 2;
}

int fail(const std::string &message) {
    std::fprintf(stderr, "x11-window: %s\n", message.c_str());
    return 1;
}

bool hasProperty(Display *display, Window window, Atom property) {
    int count = 0;
    Atom *properties = XListProperties(display, window, &count);
    if (properties == nullptr) return false;
    const bool found = std::find(properties, properties + count, property) != properties + count;
    XFree(properties);
    return found;
}

std::vector<Window> childrenOf(Display *display, Window window) {
    Window root = 0, parent = 0;
    Window *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return {};
    std::vector<Window> result(children, children + count);
    if (children != nullptr) XFree(children);
    return result;
}

// A window manager reparents each client window into a frame of its own and
// marks the client with WM_STATE; without one the client is the child of the
// root itself.
std::optional<Window> clientBelow(Display *display, Window window, Atom wmState) {
    if (hasProperty(display, window, wmState)) return window;
    for (Window child : childrenOf(display, window))
        if (auto client = clientBelow(display, child, wmState)) return client;
    return std::nullopt;
}

std::string latin1ToUtf8(const unsigned char *text, size_t length) {
    std::string result;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = text[i];
        if (c < 0x80) {
            result += static_cast<char>(c);
        } else {
            result += static_cast<char>(0xc0 | (c >> 6));
            result += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return result;
}

// The title as UTF-8: _NET_WM_NAME where the client sets it, else WM_NAME.
std::optional<std::string> titleOf(Display *display, Window window) {
    const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8String = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, window, netWmName, 0, 1 << 16, False, utf8String, &type, &format, &count,
                           &remaining, &data) == Success &&
        data != nullptr) {
        std::optional<std::string> title;
        if (type == utf8String && format == 8) title.emplace(reinterpret_cast<const char *>(data), count);
        XFree(data);
        if (title) return title;
    }

    XTextProperty property{};
    if (XGetWMName(display, window, &property) == 0 || property.value == nullptr) return std::nullopt;
    std::optional<std::string> title;
    if (property.format == 8 && property.encoding == XA_STRING) {
        title = latin1ToUtf8(property.value, property.nitems);
    } else if (property.format == 8 && property.encoding == utf8String) {
        title.emplace(reinterpret_cast<const char *>(property.value), property.nitems);
    } else {
        char **list = nullptr;
        int items = 0;
        if (Xutf8TextPropertyToTextList(display, &property, &list, &items) >= Success && items > 0)
            title = list[0];
        if (list != nullptr) XFreeStringList(list);
    }
    XFree(property.value);
    return title;
}

bool isShown(Display *display, Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

std::optional<Window> findShownWindow(Display *display, const std::string &title) {
    const Window root = DefaultRootWindow(display);
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    std::vector<Window> topLevels = childrenOf(display, root);
    // XQueryTree lists bottom to top: the window in front wins.
    std::reverse(topLevels.begin(), topLevels.end());
    for (Window topLevel : topLevels) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, topLevel, &attributes) == 0) continue;
        // Menus, tooltips and the like bypass the window manager: not windows
        // in the operator's sense, whatever they are called.
        if (attributes.map_state != IsViewable || attributes.override_redirect) continue;
        const Window client = clientBelow(display, topLevel, wmState).value_or(topLevel);
        if (!isShown(display, client)) continue;
        if (titleOf(display, client) == title) return client;
    }
    return std::nullopt;
}

struct Rectangle {
    int x = 0, y = 0, width = 0, height = 0;
};

std::optional<Rectangle> clientArea(Display *display, Window window) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0) return std::nullopt;
    Rectangle area{0, 0, attributes.width, attributes.height};
    Window child = 0;
    if (XTranslateCoordinates(display, window, attributes.root, 0, 0, &area.x, &area.y, &child) == 0)
        return std::nullopt;
    return area;
}

std::optional<Window> parseWindowId(const char *text) {
    char *end = nullptr;
    const unsigned long id = std::strtoul(text, &end, 0);
    if (end == text || *end != '\0' || id == 0) return std::nullopt;
    return static_cast<Window>(id);
}

int find(Display *display, const std::string &title, double timeoutSeconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    for (;;) {
        if (auto window = findShownWindow(display, title)) {
            if (auto area = clientArea(display, *window)) {
                std::printf("%lu %d %d %d %d\n", *window, area->x, area->y, area->width, area->height);
                return 0;
            }
        }
        if (Clock::now() >= deadline) break;
        // Titles change without an event reaching us (we watch no window):
        // look again a little later.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fail("no shown window titled \"" + title + "\"");
}

// Maps a pixel value to 8 bits through one of the visual's channel masks.
int channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const unsigned long top = mask >> shift;
    return static_cast<int>(((pixel & mask) >> shift) * 255 / top);
}

int shot(Display *display, Window window, const char *file) {
    XWindowAttributes attributes{};
    lastXError = 0;
    if (XGetWindowAttributes(display, window, &attributes) == 0 || lastXError != 0)
        return fail("no window " + std::to_string(window));
    if (attributes.map_state != IsViewable) return fail("window " + std::to_string(window) + " is not shown");
    const auto area = clientArea(display, window);
    if (!area) return fail("no window " + std::to_string(window));

    // The root window's pixels, not the window's own: what child windows of
    // other clients (a video sink, GL) draw is only there. Parts off the
    // screen stay black.
    QImage image(area->width, area->height, QImage::Format_RGB32);
    image.fill(Qt::black);
    XWindowAttributes rootAttributes{};
    XGetWindowAttributes(display, attributes.root, &rootAttributes);
    const int left = std::max(area->x, 0), top = std::max(area->y, 0);
    const int right = std::min(area->x + area->width, rootAttributes.width);
    const int bottom = std::min(area->y + area->height, rootAttributes.height);
    if (right > left && bottom > top) {
        XImage *screen = XGetImage(display, attributes.root, left, top, static_cast<unsigned>(right - left),
                                   static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
        if (screen == nullptr) return fail("cannot read the screen");
        for (int y = 0; y < bottom - top; ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(top - area->y + y));
            for (int x = 0; x < right - left; ++x) {
                const unsigned long pixel = XGetPixel(screen, x, y);
                line[left - area->x + x] = qRgb(channel(pixel, screen->red_mask), channel(pixel, screen->green_mask),
                                                channel(pixel, screen->blue_mask));
            }
        }
        XDestroyImage(screen);
    }
    if (!image.save(QString::fromLocal8Bit(file), "PNG")) return fail(std::string("cannot write ") + file);
    return 0;
}

int close(Display *display, Window window) {
    const Atom wmProtocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom wmDeleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    lastXError = 0;
    Atom *protocols = nullptr;
    int count = 0;
    const Status listed = XGetWMProtocols(display, window, &protocols, &count);
    if (lastXError != 0) return fail("no window " + std::to_string(window));
    const bool takesPart =
        listed != 0 && std::find(protocols, protocols + count, wmDeleteWindow) != protocols + count;
    if (protocols != nullptr) XFree(protocols);
    if (!takesPart) return fail("window " + std::to_string(window) + " does not take WM_DELETE_WINDOW");

    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = wmProtocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(wmDeleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    if (lastXError != 0) return fail("cannot send to window " + std::to_string(window));
    return 0;
}

int run(Display *display, int argc, char **argv) {
    const std::string_view command = argv[1];
    if (command == "find" && (argc == 3 || (argc == 5 && std::string_view(argv[3]) == "--timeout"))) {
        double timeout = 10;
        if (argc == 5) {
            char *end = nullptr;
            timeout = std::strtod(argv[4], &end);
            if (end == argv[4] || *end != '\0' || !(timeout >= 0)) return usage();
        }
        return find(display, argv[2], timeout);
    }
    if ((command == "shot" && argc == 4) || (command == "close" && argc == 3)) {
        const auto window = parseWindowId(argv[2]);
        if (!window) return usage();
        return command == "shot" ? shot(display, *window, argv[3]) : close(display, *window);
    }
    return usage();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return usage();
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) return fail("cannot open the X display");
    XSetErrorHandler(noteXError);
    const int status = run(display, argc, argv);
    XCloseDisplay(display);
    return status;
}
