/*
 * A calibration drawing buffer that defers its work: a whole-picture fill and discs are queued,
 * and only flush, which image() calls, writes pixels. It remembers the colour of the last whole
 * fill and the squares drawn since then. A later whole fill in that same colour therefore repaints
 * only those squares. changedSinceImage tells the window what to repaint, and unreported_ carries
 * that region across flushes until image() hands the picture out.
 */
#include "CalibCanvas.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

CalibCanvas::CalibCanvas(QSize size) : image_(size, QImage::Format_ARGB32_Premultiplied)
{
    image_.fill(Qt::transparent);
}

void CalibCanvas::fill(QSize area, QRgb color)
{
    const QRect rect = QRect(QPoint(0, 0), area).intersected(image_.rect());
    // A whole-picture fill covers every queued disc, so the queue is dropped rather than drawn.
    if (rect == image_.rect()) {
        // The whole picture: whatever was listed is covered.
        fillPending_ = true;
        pendingFill_ = color;
        pendingCount_ = 0;
        opaque_ = qAlpha(color) == 255;
        return;
    }
    // Flushing first keeps the queued work beneath this partial fill, in the order it was asked
    // for.
    flush();
    if (rect.isEmpty())
        return;
    unreported_ |= rect;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image_.scanLine(y));
        std::fill(line + rect.left(), line + rect.right() + 1, color);
    }
    // After a partial fill the picture is no longer one colour plus known squares, so the next
    // whole fill must repaint everything.
    backgroundKnown_ = false;
    opaque_ = opaque_ && qAlpha(color) == 255;
}

void CalibCanvas::drawDisc(int left, int top, int radius, QRgb color)
{
    if (radius <= 0)
        return;
    // For example, left 10, top 20 and radius 5 give the square with pixels 10..19 by 20..29.
    const QRect square(left, top, 2 * radius, 2 * radius);
    if (!square.intersects(image_.rect()))
        return;
    // When the queue is full it is flushed, so the drawing order is kept.
    if (pendingCount_ == pending_.size())
        flush();
    pending_[pendingCount_++] = {square, color};
}

const QImage &CalibCanvas::image()
{
    flush();
    unreported_ = QRect();
    return image_;
}

bool CalibCanvas::fillKeepsBackground() const
{
    // Refilling with the known background only needs the squares drawn since to be erased.
    return backgroundKnown_ && pendingFill_ == background_;
}

QRect CalibCanvas::changedSinceImage() const
{
    if (fillPending_ && !fillKeepsBackground())
        return image_.rect();
    QRect changed;
    // A fill that keeps the background changes only the squares it erases.
    if (fillPending_)
        for (size_t n = 0; n < drawnCount_; ++n)
            changed |= drawn_[n];
    for (size_t n = 0; n < pendingCount_; ++n)
        changed |= pending_[n].square;
    return (changed | unreported_).intersected(image_.rect());
}

void CalibCanvas::flush()
{
    // A flush before the next image() changes pixels no list will name then.
    unreported_ = changedSinceImage();
    if (fillPending_) {
        if (fillKeepsBackground()) {
            for (size_t n = 0; n < drawnCount_; ++n)
                rasterize({drawn_[n], background_}, true);
        } else {
            image_.fill(pendingFill_);
            background_ = pendingFill_;
            backgroundKnown_ = true;
        }
        drawnCount_ = 0;
        fillPending_ = false;
    }
    for (size_t n = 0; n < pendingCount_; ++n) {
        rasterize(pending_[n], false);
        // When drawn_ is full, the extra square is not remembered, so the next whole fill falls
        // back to painting the whole picture.
        if (drawnCount_ < drawn_.size())
            drawn_[drawnCount_++] = pending_[n].square;
        else
            backgroundKnown_ = false;
    }
    pendingCount_ = 0;
}

// Pixel (i, j) of the square belongs to the disc when its centre lies within
// the radius of the square's centre. In half-pixel units that is
// u^2 + v^2 <= (2r)^2 with odd u and v, so every row is a symmetric run of
// whole pixels and no floating-point rounding decides a pixel.
void CalibCanvas::rasterize(const Disc &disc, bool wholeSquare)
{
    const QRect &square = disc.square;
    const QRect visible = square.intersected(image_.rect());
    if (visible.isEmpty())
        return;
    const int64_t radius = square.width() / 2;
    const int64_t centreX = int64_t{square.left()} + radius;
    const int64_t limit = 4 * radius * radius;
    for (int y = visible.top(); y <= visible.bottom(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image_.scanLine(y));
        if (wholeSquare) {
            std::fill(line + visible.left(), line + visible.right() + 1, disc.color);
            continue;
        }
        const int64_t v = 2 * (int64_t{y} - square.top()) + 1 - 2 * radius;
        const int64_t room = limit - v * v;
        // The smallest u squared is 1, so a room below 1 leaves the row empty.
        if (room < 1)
            continue;
        // The widest half-run k with (2k + 1)^2 <= room.
        auto k = static_cast<int64_t>((std::sqrt(static_cast<double>(room)) - 1) / 2);
        while ((2 * k + 3) * (2 * k + 3) <= room)
            ++k;
        while (k > 0 && (2 * k + 1) * (2 * k + 1) > room)
            --k;
        // The run, from centreX-k-1 to centreX+k, is clipped to the visible part.
        const int64_t from = std::max<int64_t>(centreX - k - 1, visible.left());
        const int64_t to = std::min<int64_t>(centreX + k, visible.right());
        if (from <= to)
            std::fill(line + from, line + to + 1, disc.color);
    }
}

namespace calibration {

QRect dotSquare(QSize form, int radius, int x, int y)
{
    // The dot is centred on the form's middle, moved by x and y. For a form of 284 by 262 with
    // radius 10, that gives left 132, top 121 and side 20. Squares past the top or left edge, or
    // beyond int, come back empty.
    const int64_t left = int64_t{form.width() / 2} - radius + x;
    const int64_t top = int64_t{form.height() / 2} - radius + y;
    const int64_t side = 2 * int64_t{radius};
    if (left < 0 || top < 0 || side <= 0 || left + side > INT_MAX || top + side > INT_MAX)
        return {};
    return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(side), static_cast<int>(side)};
}

void drawCalibDot(QSize form, CalibCanvas &g, QRgb color, int radius, int x, int y)
{
    const QRect square = dotSquare(form, radius, x, y);
    if (!square.isEmpty())
        g.drawDisc(square.left(), square.top(), radius, color);
}

void paintBackground(QSize form, CalibCanvas &g, QRgb color)
{
    g.fill(form, color);
}

}  // namespace calibration
