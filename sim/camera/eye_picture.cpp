// Drawn 60 times a second, so each shape touches only its own rows and
// spans: a background fill, then memset runs for the disks and ellipses.
#include "eye_picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ocuvia_sim {
namespace {

// The eye camera's image size in pixels, which eyeToFrame fits into each half of the frame.
constexpr double kCameraWidth = 640, kCameraHeight = 480;

// A drawing target over the caller's grey rows; every shape is clipped to the rows 0 to height-1
// and to the columns left to right-1.
struct Canvas {
    uint8_t *gray;
    int width, height, stride;
    // The eye's half: shapes stay in it, as each eye has an image of its own.
    int left, right;

    uint8_t *row(int y) const { return gray + static_cast<std::ptrdiff_t>(y) * stride; }

    // Fills the pixels whose centres lie in [x0, x1]; for example, x0 = 10.2 and x1 = 12.6 give
    // first 10 and last 12, whose centres are 10.5, 11.5 and 12.5.
    void span(int y, double x0, double x1, uint8_t level) const {
        // Pixels whose centres lie in [x0, x1].
        const int first = std::max(left, static_cast<int>(std::ceil(x0 - 0.5)));
        const int last = std::min(right - 1, static_cast<int>(std::floor(x1 - 0.5)));
        if (y < 0 || y >= height || last < first) return;
        std::memset(row(y) + first, level, static_cast<size_t>(last - first + 1));
    }

    // Fills each row whose centre lies inside the ellipse, across the width the ellipse equation
    // gives at that centre; rest < 0 skips a row that rounding puts outside, before sqrt would get
    // a negative.
    void ellipse(double cx, double cy, double rx, double ry, uint8_t level) const {
        if (rx <= 0 || ry <= 0) return;
        const int top = std::max(0, static_cast<int>(std::ceil(cy - ry - 0.5)));
        const int bottom = std::min(height - 1, static_cast<int>(std::floor(cy + ry - 0.5)));
        for (int y = top; y <= bottom; ++y) {
            const double dy = (y + 0.5 - cy) / ry;
            const double rest = 1 - dy * dy;
            if (rest < 0) continue;
            const double half = rx * std::sqrt(rest);
            span(y, cx - half, cx + half, level);
        }
    }

    void rectangle(double x0, double y0, double x1, double y1, uint8_t level) const {
        const int top = std::max(0, static_cast<int>(std::ceil(y0 - 0.5)));
        const int bottom = std::min(height - 1, static_cast<int>(std::floor(y1 - 0.5)));
        for (int y = top; y <= bottom; ++y) span(y, x0, x1, level);
    }
};

// A closed eye draws only the lid. An open eye draws the iris, then the pupil and glints over it,
// so the later shapes overwrite the earlier ones.
void drawEye(const Canvas &canvas, const EyeToFrame &map, const EyeView &eye) {
    const double s = map.scale;
    if (!eye.pupilFound) {
        // At least one row, however small the frame.
        const double half = std::max(0.5, kLidThickness * s / 2);
        canvas.rectangle(map.x(kLidLeft), map.y(kLidY) - half, map.x(kLidRight), map.y(kLidY) + half, kLidLevel);
        return;
    }
    const double cx = map.x(eye.pupilX), cy = map.y(eye.pupilY);
    // (pupilWidth + pupilHeight) / 4 is the pupil's mean radius; a 40 x 40 pupil gives 2.5 x 20 =
    // 50 camera pixels, times the scale.
    const double irisRadius = kIrisToPupilRadius * (eye.pupilWidth + eye.pupilHeight) / 4 * s;
    canvas.ellipse(cx, cy, irisRadius, irisRadius, kIrisLevel);
    canvas.ellipse(cx, cy, eye.pupilWidth / 2 * s, eye.pupilHeight / 2 * s, kPupilLevel);
    const double glintRadius = std::max(1.0, kGlintRadius * s);
    if (eye.glint1Present) canvas.ellipse(map.x(eye.glint1X), map.y(eye.glint1Y), glintRadius, glintRadius, kGlintLevel);
    if (eye.glint2Present) canvas.ellipse(map.x(eye.glint2X), map.y(eye.glint2Y), glintRadius, glintRadius, kGlintLevel);
}

}  // namespace

// width / 2 is integer division, so an odd width drops its last column. A 1280 x 480 frame gives
// scale 1, offsetX 640 for the right eye and offsets 0 otherwise.
EyeToFrame eyeToFrame(int width, int height, int eye) {
    const double halfWidth = width / 2;
    const double scale = std::min(halfWidth / kCameraWidth, height / kCameraHeight);
    return {scale, (eye == 1 ? halfWidth : 0) + (halfWidth - kCameraWidth * scale) / 2,
            (height - kCameraHeight * scale) / 2};
}

void drawEyePicture(uint8_t *gray, int width, int height, int stride, const SubjectState &subject) {
    if (gray == nullptr || width <= 0 || height <= 0) return;
    // The whole width of each row is filled here, while each eye is then drawn only within its own
    // half.
    for (int y = 0; y < height; ++y) std::memset(gray + static_cast<std::ptrdiff_t>(y) * stride, kSkinLevel, width);
    const int middle = width / 2;
    drawEye({gray, width, height, stride, 0, middle}, eyeToFrame(width, height, 0), subject.left);
    drawEye({gray, width, height, stride, middle, width}, eyeToFrame(width, height, 1), subject.right);
}

}  // namespace ocuvia_sim
