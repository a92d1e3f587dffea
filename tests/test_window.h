// A plain X11 window for the preview to draw into, and what the screen
// shows inside it. Kept apart from the tests: Xlib's macros (None, Bool,
// Status) clash with GoogleTest's names.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class TestWindow {
public:
    TestWindow(int width, int height);
    ~TestWindow();
    TestWindow(const TestWindow &) = delete;
    TestWindow &operator=(const TestWindow &) = delete;

    bool open() const;
    uintptr_t handle() const;
    int width() const { return width_; }
    int height() const { return height_; }

    // The window's pixels as grey levels, row by row, read from the root
    // window so that whatever a sink drew in a child window of its own is
    // included.
    std::vector<uint8_t> grab();

private:
    struct X;
    int width_, height_;
    std::unique_ptr<X> x_;
};
