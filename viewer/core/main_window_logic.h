// The main window's arithmetic and texts, kept free of widgets so that tests
// check them directly.
#pragma once

#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>

#include "viewer_modes.h"

class QFont;

namespace main_window {

// The viewer's version, shown in the title and the About box.
inline constexpr const char *kVersion = "1.2.0";
// The window's title as built, before it is first shown.
inline constexpr const char *kDesignTitle = "Ocuvia Viewer";
// The maker, in the title and the About box's notice.
inline constexpr const char *kMakerName = "Halvern Instruments";

// Maker + " " + title + " " + version, set when the window loads.
QString loadedTitle(const QString &designTitle);

// lblHID's text for what dvoOcuviaHidInit returned.
QString attachedText(int32_t model);
// The model's name alone ("Halo"), as the live stream names it.
QString modelName(int32_t model);
// "none", "left", "right" or "both", as the live stream names eyes.
const char *eyesName(tracking_eyes eyes);
// "fast", "medium" or "slow", as the live stream names a pace.
const char *paceName(cal_mode mode);

// A frame counter as an unsigned 64-bit decimal number.
QString frameCountText(uint64_t frameCount);

// A device value put on a slider: values outside the slider's range are
// clamped to it rather than handed to the widget.
int clampToRange(int32_t value, int minimum, int maximum);

// The layout is drawn for a font whose average character cell is 6 x 13
// pixels and scales with the actual font's cell.
struct LayoutScale {
    double x = 1.0;
    double y = 1.0;

    // From the actual font: its average character width (the alphabet's
    // width over 52, rounded) and its line height.
    static LayoutScale fromCell(double averageCharWidth, int lineHeight);
    // The same, measured on the font as Windows measures it.
    static LayoutScale forFont(const QFont &font);
    int scaleX(int designPixels) const;
    int scaleY(int designPixels) const;
    QRect rect(int x, int y, int width, int height) const;
    QSize size(int width, int height) const;
};

// How much the window shrinks when the tracker is released: it keeps the
// video panel and the Attach button, measured from the logo's far corner.
QSize releasedShrink(const QRect &logo, const QRect &attachButton, const QRect &videoPanel);

}  // namespace main_window
