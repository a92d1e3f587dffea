// Windows drawn as the viewer draws its calibration target window, on the
// display the tests run on. Kept apart from the tests: Xlib's macros (None,
// Bool, Status) clash with GoogleTest's names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct Rgb {
    uint8_t r, g, b;
};

inline constexpr Rgb kGray{128, 128, 128}, kRed{255, 0, 0}, kGreen{0, 128, 0}, kMintCream{245, 255, 250},
    kBlack{0, 0, 0};

// A filled circle in the square whose left edge is width / 2 - radius + x and
// top height / 2 - radius + y, as the target window draws its dots.
struct Dot {
    Rgb colour;
    int radius, x, y;
};

struct WindowSpec {
    enum class Title { kWmName, kNetWmName };
    int width = 640, height = 480;
    int left = 0, top = 0;  // on the screen
    std::string title = "Form2";
    Title how = Title::kWmName;
    bool framed = false;  // inside an untitled window, as a reparenting window manager puts it
};

class FollowedWindow {
public:
    // A borderless top-level window, not yet shown, on display (null: $DISPLAY).
    explicit FollowedWindow(const WindowSpec &spec = {}, const char *display = nullptr);
    ~FollowedWindow();
    FollowedWindow(const FollowedWindow &) = delete;
    FollowedWindow &operator=(const FollowedWindow &) = delete;

    bool open() const;
    // Paints the window (the server keeps the picture as its background, so
    // it survives being covered) and maps it.
    void show(Rgb background, const std::vector<Dot> &dots = {});
    void unmap();
    void destroy();

private:
    struct X;
    int width_, height_;
    std::unique_ptr<X> x_;
};
