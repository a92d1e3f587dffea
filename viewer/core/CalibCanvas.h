// The back buffer of the target window and of its mirror, and the two
// drawing routines the calibration uses on them.
//
// The calibration draws for every sample: the whole background, then one or
// two dots. Filling a display-sized bitmap for each of the 40 samples of a
// tick would cost far more than the tick may, so the canvas keeps what was
// drawn since the last look as a short list and puts it into pixels only
// when the picture is read. When the background colour stays, only the old
// dots' squares are painted over. What image() returns is always exactly
// what drawing every operation in order would have left.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QSize>

#include <array>
#include <cstddef>

class CalibCanvas {
public:
    // A transparent bitmap of this size: a window shows its own background
    // through it until something is drawn.
    explicit CalibCanvas(QSize size);

    QSize size() const { return image_.size(); }

    // Fills the rectangle from (0, 0) of this size, clipped to the bitmap.
    void fill(QSize area, QRgb color);
    // Draws a filled disc in the square with this top-left corner and side
    // 2 * radius, clipped to the bitmap.
    void drawDisc(int left, int top, int radius, QRgb color);

    // The picture with everything drawn so far.
    const QImage &image();
    // Whether every pixel is opaque (so a window may copy it as it is).
    bool opaque() const { return opaque_; }
    // The part of the bitmap that differs, or may differ, from the picture
    // last returned by image(): what a window must repaint.
    QRect changedSinceImage() const;

private:
    struct Disc {
        QRect square;
        QRgb color;
    };
    // Enough for a 9-target results picture: three dots a target.
    static constexpr size_t kMaxListed = 32;

    void flush();
    // The disc, or its whole square when covering one up.
    void rasterize(const Disc &disc, bool wholeSquare);
    bool fillKeepsBackground() const;

    QImage image_;
    // The pixels are background_ except inside the squares of drawn_;
    // false once something was drawn that the list cannot describe.
    bool backgroundKnown_ = true;
    QRgb background_ = 0;
    std::array<QRect, kMaxListed> drawn_{};
    size_t drawnCount_ = 0;
    // Drawn since the pixels were last brought up to date.
    bool fillPending_ = false;
    QRgb pendingFill_ = 0;
    std::array<Disc, kMaxListed> pending_{};
    size_t pendingCount_ = 0;
    // Pixels changed since the last image() by drawing already put into
    // them: a fill of part of the bitmap, or lists run full.
    QRect unreported_;
    bool opaque_ = false;
};

namespace calibration {

// The standard web colours the calibration draws in.
inline constexpr QRgb kGray = 0xFF808080;
inline constexpr QRgb kRed = 0xFFFF0000;
inline constexpr QRgb kGreen = 0xFF008000;
inline constexpr QRgb kBlack = 0xFF000000;
inline constexpr QRgb kBlue = 0xFF0000FF;
inline constexpr QRgb kMintCream = 0xFFF5FFFA;

// The square of a dot of this radius at (x, y) from the centre of a window
// of this size: left edge (width / 2) - radius + x, top edge
// (height / 2) - radius + y, side 2 * radius. Empty when the left or the top
// edge is negative: such a dot is not drawn at all, even where part of it
// would show.
QRect dotSquare(QSize form, int radius, int x, int y);

// A filled dot in the window's back buffer, clipped at the right and bottom.
void drawCalibDot(QSize form, CalibCanvas &g, QRgb color, int radius, int x, int y);

// The window's whole area in one colour.
void paintBackground(QSize form, CalibCanvas &g, QRgb color);

}  // namespace calibration
