// The calibration's arithmetic: where the targets go, how a target's
// gathered gaze values become one value, how a calibration maps a gaze
// vector, the mirror's size and scale, and the text of calibMatrix.txt.
// Plain functions, so that tests check them without any window.
#pragma once

#include <QSize>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ocuvia.h"
#include "viewer_modes.h"

namespace calibration {

// A sequence's phases, counted in samples.
constexpr uint16_t kSaccadeSamples = 25;
constexpr uint16_t kFixationSamples = 40;
// Each sorted list gives its 21st smallest value.
constexpr size_t kReducedIndex = 20;
// Result dots and live gaze dots.
constexpr int kGazeDotRadius = 3;
// The mirror shows the display at a quarter and a bit.
constexpr double kMirrorDivisor = 4.5;
constexpr double kMirrorScale = 1.2;
// The most targets a layout has.
constexpr int kMaxTargets = 9;
// Spacings SetCalibSpacing accepts.
constexpr int kMinSpacing = 21;
constexpr int kMaxSpacing = 499;

constexpr bool acceptsSpacing(int spacing) { return spacing >= kMinSpacing && spacing <= kMaxSpacing; }

// Which of the system's displays (count of them, the primary one's place in
// the list) the target window covers: the first unless that is the primary
// display and there are others, then the second. -1 when there is none.
int targetDisplayIndex(int count, int primaryIndex);

// Targets shown for a pace: 3, 5 or 9.
uint16_t targetCount(cal_mode mode);

struct Target {
    int x;
    int y;
    bool operator==(const Target &) const = default;
};

// The targets of a pace at spacing s, in the order they are shown. The
// arithmetic is on integers with division truncating toward zero, so 225
// puts the lower targets of the 3-target layout at +-112.
struct Layout {
    std::array<Target, kMaxTargets> targets{};
    int count = 0;
};
Layout targetLayout(cal_mode mode, int spacing);

// A target's gathered values reduced to one: the 21st smallest. A list of
// fewer than 21 values (a recording switched the eyes mid-target) gives its
// middle element, the upper median, and an empty list gives nothing. NaN
// sorts above everything, so it cannot upset the ordering. The list is
// emptied either way.
std::optional<double> reduceGathered(std::vector<double> &values);

// The first two rows of a calibration applied to the raw gaze vector (x, y):
// with ex = x / rpc, ey = y / rpc and ez = 1 - sqrt(ey^2 + ex^2), each row's
// sum accumulated from the left starting at 0.0. Only A11 to A24 are read.
void calcGaze(const double *cl, double x, double y, double rpc, double &ansX, double &ansY);

// A position in pixels as the drawing takes it: truncated toward zero. Values
// beyond any window are pinned far outside it; NaN gives nothing, so that no
// dot is drawn for it.
std::optional<int> pixel(double value);

// The mirror of a display: its width and height over 4.5, truncated.
QSize mirrorSize(QSize display);

// Live gaze is drawn in the mirror divided by these: the whole-number ratio
// of window to mirror, times 1.2; 1.0 each when the mirror has no area.
struct MirrorScale {
    double sx = 1.0;
    double sy = 1.0;
};
MirrorScale mirrorScale(QSize targetWindow, QSize mirror);

// A matrix as stored after a fit: the fitted one with row 4 set to
// (0, 0, 0, 1).
std::array<double, 16> storedMatrix(const double *fitted);

// A number as a text stream writes a double by default: six significant
// digits, scientific below 1e-4 and from 1e6 on, no trailing zeros.
std::string streamNumber(double value);

// One eye's block of calibMatrix.txt: heading, the 16 entries, RPC and the
// glint offsets, with "\n" line ends.
std::string calibMatrixBlock(T_EYE eye, const std::array<double, 16> &matrix, double rpc);

}  // namespace calibration
