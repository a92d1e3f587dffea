// ocuvia-sim-follower CONTROL_FILE: the virtual tracker's subject looks at
// the viewer's calibration targets. It watches the target window (the
// top-level window titled "Form2") on $DISPLAY, and while that shows a
// target, a pure Red or Green dot on Gray, it writes "look X Y" (the dot's
// centre in pixels from the window's centre, y down) into the virtual
// tracker's control file; when the window shows anything else or goes, it
// writes "look free".
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kTick = 10ms;
// How often the window tree is searched: often while no target window is
// known, so that the first target is not missed; now and then otherwise, in
// case a larger one has appeared.
constexpr auto kSearchWhileNone = 100ms;
constexpr auto kSearchWhileKnown = 500ms;
// The largest dot the target window draws is of radius 40; around a dot
// found, the next ticks grab only a square this far from its centre.
constexpr int kRegionReach = 48;

volatile std::sig_atomic_t stopRequested = 0;

void onSignal(int) { stopRequested = 1; }

int xErrors = 0;

// Windows vanish between finding and grabbing them; the failed call's
// result says so, so the error itself needs no more than counting.
int onXError(Display *, XErrorEvent *) {
    ++xErrors;
    return 0;
}

[[noreturn]] int onXIoError(Display *) {
    std::fputs("ocuvia-sim-follower: lost the connection to the X display\n", stderr);
    std::_Exit(1);
}

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
};

Rect intersect(const Rect &a, const Rect &b) {
    const int left = std::max(a.x, b.x), top = std::max(a.y, b.y);
    const int right = std::min(a.x + a.width, b.x + b.width), bottom = std::min(a.y + a.height, b.y + b.height);
    return {left, top, right - left, bottom - top};
}

struct Rgb {
    unsigned r, g, b;
};

constexpr Rgb kGray{128, 128, 128}, kRed{255, 0, 0}, kGreen{0, 128, 0};

// A colour as this visual's pixel value, so that pixels compare as numbers.
unsigned long channel(unsigned long mask, unsigned value) {
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    const unsigned long scaled = bits <= 8 ? value >> (8 - bits) : static_cast<unsigned long>(value) << (bits - 8);
    return (scaled << shift) & mask;
}

struct Palette {
    unsigned long mask = 0, gray = 0, red = 0, green = 0;
    explicit Palette(const Visual *v = nullptr) {
        if (v == nullptr) return;
        mask = v->red_mask | v->green_mask | v->blue_mask;
        const auto pixel = [v](Rgb c) {
            return channel(v->red_mask, c.r) | channel(v->green_mask, c.g) | channel(v->blue_mask, c.b);
        };
        gray = pixel(kGray);
        red = pixel(kRed);
        green = pixel(kGreen);
    }
};

// Calls f(x, y, pixel) for every pixel of the image, masked to its colour
// bits. 32-bit pixels in this machine's byte order, what X servers on it
// send, are read directly; anything else through XGetPixel.
template <typename F>
void forEachPixel(XImage *image, unsigned long mask, F &&f) {
    const bool native = image->bits_per_pixel == 32 &&
                        image->byte_order == (std::endian::native == std::endian::little ? LSBFirst : MSBFirst);
    for (int y = 0; y < image->height; ++y) {
        if (native) {
            const auto *row = reinterpret_cast<const uint32_t *>(image->data + static_cast<ptrdiff_t>(y) *
                                                                                   image->bytes_per_line);
            for (int x = 0; x < image->width; ++x) f(x, y, row[x] & mask);
        } else {
            for (int x = 0; x < image->width; ++x) f(x, y, XGetPixel(image, x, y) & mask);
        }
    }
}

// Grabs window pixels, through shared memory where the server offers it:
// the server then copies into our memory instead of sending the pixels
// through the socket. One image per size in use (a row, the square around
// the dot, the whole window) is kept.
class Grabber {
public:
    explicit Grabber(Display *display) : display_(display) {
        int major = 0, minor = 0;
        Bool pixmaps = False;
        shm_ = XShmQueryExtension(display) && XShmQueryVersion(display, &major, &minor, &pixmaps);
    }
    ~Grabber() {
        for (auto &s : shared_) release(*s);
        if (plain_ != nullptr) XDestroyImage(plain_);
    }
    Grabber(const Grabber &) = delete;
    Grabber &operator=(const Grabber &) = delete;

    // The rectangle's pixels, or null when the window cannot be read (gone,
    // unmapped, or the rectangle not on screen).
    XImage *grab(Window window, Visual *visual, int depth, const Rect &r) {
        if (shm_) {
            if (Shared *s = sharedImage(visual, depth, r.width, r.height)) {
                if (XShmGetImage(display_, window, s->image, r.x, r.y, AllPlanes)) return s->image;
                return nullptr;
            }
        }
        if (plain_ != nullptr) XDestroyImage(plain_);
        plain_ = XGetImage(display_, window, r.x, r.y, static_cast<unsigned>(r.width),
                           static_cast<unsigned>(r.height), AllPlanes, ZPixmap);
        return plain_;
    }

private:
    struct Shared {
        XImage *image;
        XShmSegmentInfo info;
        Visual *visual;
        int depth;
    };

    Shared *sharedImage(Visual *visual, int depth, int width, int height) {
        for (auto &s : shared_)
            if (s->visual == visual && s->depth == depth && s->image->width == width && s->image->height == height)
                return s.get();
        // Sizes change only with the window; old ones are of no more use.
        if (shared_.size() >= 4) {
            for (auto &s : shared_) release(*s);
            shared_.clear();
        }
        // The image keeps a pointer to its segment's description: it needs
        // a place of its own.
        auto shared = std::make_unique<Shared>();
        Shared &s = *shared;
        s.visual = visual;
        s.depth = depth;
        s.info.shmid = -1;
        s.image = XShmCreateImage(display_, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &s.info,
                                  static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (s.image == nullptr) return fallBack(s);
        s.info.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(s.image->bytes_per_line) * s.image->height,
                              IPC_CREAT | 0600);
        if (s.info.shmid < 0) return fallBack(s);
        s.info.shmaddr = s.image->data = static_cast<char *>(shmat(s.info.shmid, nullptr, 0));
        if (s.info.shmaddr == reinterpret_cast<char *>(-1)) {
            s.info.shmaddr = s.image->data = nullptr;
            return fallBack(s);
        }
        s.info.readOnly = False;
        // A server elsewhere, or one kept out of our memory, refuses the
        // segment; the error arrives only with the next round trip.
        const int errorsBefore = xErrors;
        XShmAttach(display_, &s.info);
        XSync(display_, False);
        // Marked for removal now, so that it goes with us however we end.
        shmctl(s.info.shmid, IPC_RMID, nullptr);
        if (xErrors != errorsBefore) {
            shmdt(s.info.shmaddr);
            s.info.shmaddr = s.image->data = nullptr;
            s.info.shmid = -1;
            return fallBack(s);
        }
        shared_.push_back(std::move(shared));
        return &s;
    }

    Shared *fallBack(Shared &s) {
        if (s.info.shmaddr != nullptr) shmdt(s.info.shmaddr);
        if (s.info.shmid >= 0) shmctl(s.info.shmid, IPC_RMID, nullptr);
        if (s.image != nullptr) {
            s.image->data = nullptr;
            XDestroyImage(s.image);
        }
        shm_ = false;
        return nullptr;
    }

    void release(Shared &s) {
        XShmDetach(display_, &s.info);
        XSync(display_, False);
        shmdt(s.info.shmaddr);
        s.image->data = nullptr;
        XDestroyImage(s.image);
    }

    Display *display_;
    bool shm_ = false;
    std::vector<std::unique_ptr<Shared>> shared_;
    XImage *plain_ = nullptr;
};

struct TargetWindow {
    Window window = 0;
    Visual *visual = nullptr;
    int depth = 0;
    long area = 0;
};

class Finder {
public:
    explicit Finder(Display *display)
        : display_(display),
          netWmName_(XInternAtom(display, "_NET_WM_NAME", False)),
          utf8_(XInternAtom(display, "UTF8_STRING", False)) {}

    // The largest viewable window titled "Form2" anywhere in the tree: window
    // managers put the windows they frame one or two levels down.
    std::optional<TargetWindow> find() {
        std::optional<TargetWindow> best;
        for (int screen = 0; screen < ScreenCount(display_); ++screen)
            search(RootWindow(display_, screen), best);
        return best;
    }

private:
    void search(Window parent, std::optional<TargetWindow> &best) {
        Window root = 0, up = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, parent, &root, &up, &children, &count)) return;
        const std::vector<Window> list(children, children + count);
        if (children != nullptr) XFree(children);
        for (Window w : list) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(display_, w, &a) || a.map_state != IsViewable) continue;
            const long area = static_cast<long>(a.width) * a.height;
            if ((!best || area > best->area) && titled(w)) best = TargetWindow{w, a.visual, a.depth, area};
            search(w, best);
        }
    }

    bool titled(Window w) { return propertyIs(w, XA_WM_NAME, AnyPropertyType) || propertyIs(w, netWmName_, utf8_); }

    bool propertyIs(Window w, Atom property, Atom type) {
        static constexpr char kTitle[] = "Form2";
        Atom actualType = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(display_, w, property, 0, 4, False, type, &actualType, &format, &items, &after,
                               &data) != Success)
            return false;
        const bool same = data != nullptr && format == 8 && after == 0 && items == sizeof kTitle - 1 &&
                          std::memcmp(data, kTitle, items) == 0;
        if (data != nullptr) XFree(data);
        return same;
    }

    Display *display_;
    Atom netWmName_, utf8_;
};

// What the target window shows.
struct View {
    enum Kind { kGone, kOther, kNoDot, kDot } kind = kGone;
    int x = 0, y = 0;  // kDot: the dot's centre, pixels from the window's centre
};

class Watcher {
public:
    Watcher(Display *display, Grabber &grabber) : display_(display), grabber_(grabber) {}

    View look(const TargetWindow &target) {
        Window root = 0;
        int wx = 0, wy = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        if (!XGetGeometry(display_, target.window, &root, &wx, &wy, &width, &height, &border, &depth)) return {};
        const Rect window{0, 0, static_cast<int>(width), static_cast<int>(height)};
        if (target.window != window_ || window.width != size_.width || window.height != size_.height) {
            window_ = target.window;
            size_ = window;
            palette_ = Palette(target.visual);
            dot_.reset();
            visible_ = onScreen(target.window, window);
        }
        View view = lookWithin(target);
        if (view.kind == View::kGone) {
            // Moved partly off the screen, where the server has no pixels
            // to give, or gone.
            visible_ = onScreen(target.window, window);
            if (!visible_.empty()) view = lookWithin(target);
        }
        return view;
    }

private:
    struct Box {
        int minX, minY, maxX, maxY;
    };

    // The part of the window that is on its screen, in window coordinates.
    Rect onScreen(Window w, const Rect &window) {
        XWindowAttributes a;
        Window child = 0;
        int x = 0, y = 0;
        if (!XGetWindowAttributes(display_, w, &a) || a.map_state != IsViewable ||
            !XTranslateCoordinates(display_, w, a.root, 0, 0, &x, &y, &child))
            return {};
        return intersect(window, {-x, -y, WidthOfScreen(a.screen), HeightOfScreen(a.screen)});
    }

    View lookWithin(const TargetWindow &target) {
        if (visible_.empty()) return {};
        // Gray behind the dot: most of the top and bottom rows, which a
        // dot of radius 40 can cover little of.
        long rowPixels = 0, gray = 0;
        for (int y : {visible_.y, visible_.y + visible_.height - 1}) {
            XImage *row = grabber_.grab(target.window, target.visual, target.depth,
                                        {visible_.x, y, visible_.width, 1});
            if (row == nullptr) return {};
            forEachPixel(row, palette_.mask, [&](int, int, unsigned long p) { gray += p == palette_.gray; });
            rowPixels += visible_.width;
        }
        if (2 * gray <= rowPixels) {
            dot_.reset();
            return {View::kOther};
        }

        std::optional<Box> box;
        if (dot_) {
            // Around the dot last seen, as long as the dot found there does
            // not reach the edge of the square (a new dot overlapping it).
            const int cx = (dot_->minX + dot_->maxX + 1) / 2, cy = (dot_->minY + dot_->maxY + 1) / 2;
            const Rect square = intersect(visible_, {cx - kRegionReach, cy - kRegionReach, 2 * kRegionReach + 1,
                                                     2 * kRegionReach + 1});
            if (!square.empty()) {
                XImage *image = grabber_.grab(target.window, target.visual, target.depth, square);
                if (image == nullptr) return {};
                box = findDot(image, square);
                if (box && (touches(box->minX, square.x, visible_.x) || touches(box->minY, square.y, visible_.y) ||
                            touches(box->maxX, square.x + square.width - 1, visible_.x + visible_.width - 1) ||
                            touches(box->maxY, square.y + square.height - 1, visible_.y + visible_.height - 1)))
                    box.reset();
            }
        }
        if (!box) {
            XImage *image = grabber_.grab(target.window, target.visual, target.depth, visible_);
            if (image == nullptr) return {};
            box = findDot(image, visible_);
        }
        dot_ = box;
        if (!box) return {View::kNoDot};
        return {View::kDot, (box->minX + box->maxX + 1) / 2 - size_.width / 2,
                (box->minY + box->maxY + 1) / 2 - size_.height / 2};
    }

    // On the square's edge, unless that edge is the window's (or screen's).
    static bool touches(int value, int squareEdge, int visibleEdge) {
        return value == squareEdge && squareEdge != visibleEdge;
    }

    // The bounding box of pure Red or Green pixels, in window coordinates.
    std::optional<Box> findDot(XImage *image, const Rect &where) const {
        Box b{where.width, where.height, -1, -1};
        forEachPixel(image, palette_.mask, [&](int x, int y, unsigned long p) {
            if (p != palette_.red && p != palette_.green) return;
            b.minX = std::min(b.minX, x);
            b.maxX = std::max(b.maxX, x);
            b.minY = std::min(b.minY, y);
            b.maxY = std::max(b.maxY, y);
        });
        if (b.maxX < 0) return std::nullopt;
        return Box{b.minX + where.x, b.minY + where.y, b.maxX + where.x, b.maxY + where.y};
    }

    Display *display_;
    Grabber &grabber_;
    Window window_ = 0;
    Rect size_, visible_;
    Palette palette_;
    std::optional<Box> dot_;
};

// Replaces the control file's content in one step: the tracker reads it at
// any moment and must never find half a line.
class ControlFile {
public:
    explicit ControlFile(std::string path) : path_(std::move(path)) {}

    void write(const std::string &line) {
        if (line == written_) return;
        std::string temporary = path_ + ".XXXXXX";
        const int fd = mkstemp(temporary.data());
        bool ok = fd >= 0;
        if (ok) {
            const std::string text = line + "\n";
            ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            ok = close(fd) == 0 && ok;
            ok = ok && std::rename(temporary.c_str(), path_.c_str()) == 0;
            if (!ok) unlink(temporary.c_str());
        }
        if (!ok) {
            // Said once, not a hundred times a second while it lasts.
            if (!failing_)
                std::fprintf(stderr, "ocuvia-sim-follower: cannot write %s: %s\n", path_.c_str(), std::strerror(errno));
            failing_ = true;
            return;
        }
        failing_ = false;
        written_ = line;
    }

private:
    std::string path_;
    std::string written_;
    bool failing_ = false;
};

int usage(std::FILE *to, int status) {
    std::fputs("usage: ocuvia-sim-follower CONTROL_FILE\n"
               "Makes the virtual tracker's subject look at the calibration targets that the window titled\n"
               "\"Form2\" on $DISPLAY shows, writing look lines into the virtual tracker's control file\n"
               "(OCUVIA_SIM_CONTROL).\n",
               to);
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
        return usage(stdout, 0);
    if (argc != 2 || argv[1][0] == '\0' || argv[1][0] == '-') return usage(stderr, 2);

    struct sigaction action{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        const char *name = std::getenv("DISPLAY");
        std::fprintf(stderr, "ocuvia-sim-follower: cannot open the X display \"%s\"\n", name ? name : "");
        return 1;
    }
    XSetErrorHandler(onXError);
    XSetIOErrorHandler(onXIoError);

    ControlFile control(argv[1]);
    {
        Grabber grabber(display);
        Finder finder(display);
        Watcher watcher(display, grabber);
        std::optional<TargetWindow> target;
        bool seen = false;
        auto nextSearch = Clock::now();
        auto nextTick = Clock::now();
        while (!stopRequested) {
            const auto now = Clock::now();
            if (!target || now >= nextSearch) {
                target = finder.find();
                nextSearch = now + (target ? kSearchWhileKnown : kSearchWhileNone);
            }
            View view;
            if (target) {
                seen = true;
                view = watcher.look(*target);
                if (view.kind == View::kGone) {
                    // Another one may be showing; look again at once.
                    target.reset();
                    if ((target = finder.find())) view = watcher.look(*target);
                    nextSearch = now + kSearchWhileKnown;
                }
            }
            switch (view.kind) {
                case View::kDot: control.write("look " + std::to_string(view.x) + " " + std::to_string(view.y)); break;
                case View::kNoDot: break;  // between targets: the gaze stays
                case View::kOther: control.write("look free"); break;
                case View::kGone:
                    if (seen) control.write("look free");
                    break;
            }
            nextTick += kTick;
            if (nextTick < Clock::now()) nextTick = Clock::now();
            const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(nextTick - Clock::now());
            const timespec pause{0, static_cast<long>(wait.count())};
            nanosleep(&pause, nullptr);  // a signal ends it early
        }
    }
    XCloseDisplay(display);
    return 0;
}
