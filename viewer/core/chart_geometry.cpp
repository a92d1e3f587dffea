/*
 * Maps samples onto strip-chart pixels. A table keyed by result mode gives each mode's half-range
 * and axis labels. plottedValue picks or derives the value a sample shows, and plotsSample decides
 * whether it shows at all. slotStep, slotColumn and dotTop then turn the slot and the value into a
 * pixel position. Modes outside the table fall back to the gaze-vector range, an empty label and a
 * NaN value, which dotTop refuses.
 */
#include "chart_geometry.h"

#include <cmath>
#include <iterator>
#include <limits>
#include <numbers>

namespace chart {
namespace {

struct ModeInfo {
    float maxValue;
    const char *labelX;
    const char *labelY;
};

// Indexed by RESULTS_MODE.
constexpr ModeInfo kModes[] = {
    {50.0f, "X Gaze Vector", "Y Gaze Vector"},
    {1000.0f, "Horizontal Gaze Position", "Vertical Gaze Position"},
    {90.0f, "Gaze Azimuth", "Gaze Elevation"},
    {90.0f, "Gaze Longitude", "Gaze Latidude"},
    {720.0f, "Pupil Area", "Right Pupil Area"},
    {200.0f, "Horizontal Pupil Position", "Vertical Pupil Position"},
};

// This range check comes before any kModes lookup: the enum is int32_t, so any integer may arrive.
constexpr bool knownMode(RESULTS_MODE mode) { return mode >= 0 && mode < static_cast<int32_t>(std::size(kModes)); }

} // namespace

float slotStep(int width) { return static_cast<float>(width) / static_cast<float>(kSlots); }

int dotDiameter(int width)
{
    // A 600-pixel chart has step 2, which is raised to 4; a 1500-pixel chart gives 5.
    const int d = static_cast<int>(slotStep(width));
    return d < kMinDot ? kMinDot : d;
}

int slotColumn(int x, int width)
{
    // Widened before multiplying: in single precision slot 100 of a 303 pixel
    // chart would land on column 101 instead of 100.
    return static_cast<int>(static_cast<double>(x) * static_cast<double>(slotStep(width)));
}

int dotTop(float v, float maxValue, int height)
{
    // NaN fails both comparisons and would reach the conversion to int, where
    // it has no value; infinities are clamped like any other large value.
    if (std::isnan(v))
        return kNoDot;
    // Values are clamped before scaling, so with maxValue 50 a value of 80 plots as 50.
    if (v > maxValue)
        v = maxValue;
    if (v < -maxValue)
        v = -maxValue;
    const int half = height / 2;
    const double scaled = static_cast<double>(half) * (static_cast<double>(v) / static_cast<double>(maxValue));
    if (!std::isfinite(scaled)) // a zero or non-finite range
        return kNoDot;
    const int off = static_cast<int>(scaled); // truncation toward zero
    // With height 200 and range 50, v = 25 gives half 100, off 50 and top 50; v = 0 gives 100, v =
    // 50 gives 0 and v = -50 gives 200.
    return height - (off + half);
}

float pupilArea(float width, float height)
{
    // Width 10 and height 20 give 5 * 10 * pi, about 157.08.
    return static_cast<float>(static_cast<double>(width) * 0.5 * (static_cast<double>(height) * 0.5) *
                              static_cast<double>(std::numbers::pi_v<float>));
}

float verticalGazeVector(float leftGazeY, float maxValue)
{
    const float negated = -leftGazeY;
    // With maxValue 50, a leftGazeY of 0 plots at about -33.33 and one of -10 at about -23.33.
    return static_cast<float>(static_cast<double>(negated) - static_cast<double>(maxValue) * 2.0 / 3.0);
}

float maxValueFor(RESULTS_MODE mode) { return knownMode(mode) ? kModes[mode].maxValue : kModes[RM_GAZE_VECTOR].maxValue; }

const char *label(RESULTS_MODE mode, RENDER_AXIS axis)
{
    if (!knownMode(mode))
        return "";
    return axis == AXIS_X ? kModes[mode].labelX : kModes[mode].labelY;
}

float plottedValue(const T_RESULTS_STRUCT &s, RESULTS_MODE mode, RENDER_AXIS axis, float maxValue)
{
    const bool x = axis == AXIS_X;
    switch (mode) {
    case RM_GAZE_VECTOR:
        return x ? s.leftGazeX : verticalGazeVector(s.leftGazeY, maxValue);
    case RM_SCREEN_POSITION:
        // Screen Y is negated here; among the other modes only the gaze vector alters its second
        // value.
        return x ? s.leftScreenX : -s.leftScreenY;
    case RM_AZIMUTH_ELEVATION:
        return x ? s.leftAzimuth : s.leftElevation;
    case RM_LONGITUDE_LATITUDE:
        return x ? s.leftLongitude : s.leftLatitude;
    case RM_PUPIL_AREA:
        return x ? pupilArea(s.leftPupilWidth, s.leftPupilHeight) : pupilArea(s.rightPupilWidth, s.rightPupilHeight);
    case RM_PUPIL_POSITION:
        return x ? s.leftPupilX : s.leftPupilY;
    }
    return std::numeric_limits<float>::quiet_NaN();
}

bool plotsSample(const T_RESULTS_STRUCT &s, RESULTS_MODE mode, float v)
{
    if (s.leftPupilFound == 0)
        return false;
    // A NaN area fails v > 0, so it gets no dot.
    if (s.leftTracked == 0)
        return mode == RM_PUPIL_AREA && v > 0.0f;
    return true;
}

} // namespace chart
