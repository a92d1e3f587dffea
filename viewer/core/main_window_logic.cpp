/*
 * Turns device and mode values into the texts the main window shows, and scales a layout drawn for
 * a 6 x 13 pixel character cell to the real font. forFont measures a font and passes its average
 * character width and line height to fromCell, which stores them as x and y ratios. scaleX,
 * scaleY, rect and size then apply those ratios to design pixels. releasedShrink works out, from
 * three already placed rectangles, how much the window loses when the tracker is released.
 */
#include "main_window_logic.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

#include "ocuvia.h"

namespace main_window {

QString loadedTitle(const QString &designTitle)
{
    return QString::fromLatin1(kMakerName) + QStringLiteral(" ") + designTitle + QStringLiteral(" ") +
           QString::fromLatin1(kVersion);
}

QString modelName(int32_t model)
{
    switch (model) {
    case OCUVIA_MODEL_NONE:
        return QStringLiteral("None");
    case OCUVIA_MODEL_HALO:
        return QStringLiteral("Halo");
    case OCUVIA_MODEL_PRISM:
        return QStringLiteral("Prism");
    case OCUVIA_MODEL_VISTA:
        return QStringLiteral("Vista");
    // Any model value outside the four known ones gives "Unknown" rather than failing.
    default:
        return QStringLiteral("Unknown");
    }
}

const char *eyesName(tracking_eyes eyes)
{
    switch (eyes) {
    case EYES_LEFT:
        return "left";
    case EYES_RIGHT:
        return "right";
    case EYES_BOTH:
        return "both";
    // EYES_NONE and any value outside the enum both give "none".
    default:
        return "none";
    }
}

const char *paceName(cal_mode mode)
{
    switch (mode) {
    case CAL_FAST:
        return "fast";
    case CAL_MEDIUM:
        return "medium";
    // CAL_SLOW and any unlisted value both give "slow".
    default:
        return "slow";
    }
}

QString attachedText(int32_t model)
{
    switch (model) {
    case OCUVIA_MODEL_NONE:
        return QStringLiteral("No Ocuvia Connected");
    case OCUVIA_MODEL_HALO:
        return QStringLiteral("Ocuvia Halo Attached");
    case OCUVIA_MODEL_PRISM:
        return QStringLiteral("Ocuvia Prism Attached");
    case OCUVIA_MODEL_VISTA:
        return QStringLiteral("Ocuvia Vista Attached");
    default:
        return QStringLiteral("Unknown Ocuvia Attached");
    }
}

QString frameCountText(uint64_t frameCount)
{
    // The cast picks QString::number's unsigned 64-bit overload, so the counter's whole range
    // prints without going negative.
    return QString::number(static_cast<qulonglong>(frameCount));
}

int clampToRange(int32_t value, int minimum, int maximum)
{
    // std::clamp needs minimum not greater than maximum.
    return std::clamp(static_cast<int>(value), minimum, maximum);
}

LayoutScale LayoutScale::fromCell(double averageCharWidth, int lineHeight)
{
    LayoutScale scale;
    // A zero or negative measurement leaves that axis at 1.0, the design size; a 9 x 18 cell gives
    // x 1.5 and y about 1.385.
    if (averageCharWidth > 0)
        scale.x = averageCharWidth / 6.0;
    if (lineHeight > 0)
        scale.y = lineHeight / 13.0;
    return scale;
}

// Windows' measure of a font's average character: the alphabet's width
// over 52, rounded.
LayoutScale LayoutScale::forFont(const QFont &font)
{
    const QFontMetricsF metrics(font);
    const double alphabet =
        metrics.horizontalAdvance(QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"));
    // The height is rounded up, so a fractional line height never shrinks the layout; an alphabet
    // 312 pixels wide gives width 6 and x 1.0.
    return fromCell(std::round(alphabet / 52.0), static_cast<int>(std::ceil(metrics.height())));
}

int LayoutScale::scaleX(int designPixels) const
{
    // lround rounds halves away from zero: 5 design pixels at x 1.5 is 7.5, which becomes 8.
    return static_cast<int>(std::lround(designPixels * x));
}

int LayoutScale::scaleY(int designPixels) const
{
    return static_cast<int>(std::lround(designPixels * y));
}

QRect LayoutScale::rect(int left, int top, int width, int height) const
{
    // Edges are scaled, not sizes, so that neighbours that touch at the
    // design scale still touch.
    const int scaledLeft = scaleX(left);
    const int scaledTop = scaleY(top);
    // At x 1.5, left 10 and width 5 give left 15 and right scaleX(15) = 23, so width 8, and a
    // neighbour starting at design 15 starts at 23 too.
    return QRect(scaledLeft, scaledTop, scaleX(left + width) - scaledLeft, scaleY(top + height) - scaledTop);
}

QSize LayoutScale::size(int width, int height) const
{
    // Lengths are scaled directly here, so a size can differ by one pixel from the width of a rect
    // with the same design width.
    return QSize(scaleX(width), scaleY(height));
}

QSize releasedShrink(const QRect &logo, const QRect &attachButton, const QRect &videoPanel)
{
    const int logoRight = logo.x() + logo.width();
    const int logoBottom = logo.y() + logo.height();
    const int attachRight = attachButton.x() + attachButton.width();
    const int attachBottom = attachButton.y() + attachButton.height();
    // Width is the logo's right edge less the Attach button's right edge and the panel's x; logo
    // right 700, button right 400 and panel x 10 give 290.
    return QSize(logoRight - attachRight - videoPanel.x(), logoBottom - attachBottom);
}

}  // namespace main_window
