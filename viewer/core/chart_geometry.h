// The eye-position charts' numbers: which value a sample plots, where its dot
// goes and how big it is. Plain functions, so the maths can be checked
// without drawing anything.
#pragma once

#include <cstdint>

#include "ocuvia.h"

// The quantity a chart shows. Only RM_GAZE_VECTOR, RM_SCREEN_POSITION and
// RM_PUPIL_AREA are selected by the viewer; the graph knows all six.
enum RESULTS_MODE : int32_t {
    RM_GAZE_VECTOR = 0,
    RM_SCREEN_POSITION = 1,
    RM_AZIMUTH_ELEVATION = 2,
    RM_LONGITUDE_LATITUDE = 3,
    RM_PUPIL_AREA = 4,
    RM_PUPIL_POSITION = 5,
};

// Which of the two charts: the horizontal or the vertical component.
enum RENDER_AXIS : int32_t {
    AXIS_X = 0,
    AXIS_Y = 1,
};

// Only the left eye is charted; the value is carried but changes nothing.
enum RENDER_EYE : int32_t {
    RENDER_LEFT_EYE = 0,
};

namespace chart {

// Samples shown across a chart, one slot each.
constexpr int kSlots = 300;

// A dot whose top would be at or above this row is not drawn; dotTop returns
// it for a value that is not a number.
constexpr int kNoDot = -1000;

// Smallest dot diameter in pixels, for charts narrower than 4 pixels a slot.
constexpr int kMinDot = 4;

// Horizontal distance between slots: W / 300 in single precision.
float slotStep(int width);

// Dot diameter: the slot step truncated, at least kMinDot.
int dotDiameter(int width);

// Left pixel column of slot x (0 to 299).
int slotColumn(int x, int width);

// Top row of the dot for value v on a chart of the given height whose range
// is +-maxValue: values beyond the range sit on its edges, +maxValue at the
// top, 0 at row height - height / 2. kNoDot when v is not a number.
int dotTop(float v, float maxValue, int height);

// Whether a dot with this top is drawn at all.
constexpr bool drawsDot(int top) { return top > kNoDot; }

// Area of the ellipse with the pupil's width and height as axes.
float pupilArea(float width, float height);

// The vertical gaze-vector chart plots -leftGazeY shifted down by two thirds
// of the range, so the resting eye sits low in the chart.
float verticalGazeVector(float leftGazeY, float maxValue);

// Half-range that Init gives a mode (50 for RM_GAZE_VECTOR and anything
// unknown).
float maxValueFor(RESULTS_MODE mode);

// The chart's label; empty for an unknown mode.
const char *label(RESULTS_MODE mode, RENDER_AXIS axis);

// The value a sample plots on the chart; NaN for an unknown mode.
float plottedValue(const T_RESULTS_STRUCT &sample, RESULTS_MODE mode, RENDER_AXIS axis, float maxValue);

// Whether a sample with plotted value v gets a dot at all: the pupil must be
// found, and the eye tracked, except that pupil areas are shown for an
// untracked eye as long as the area is positive.
bool plotsSample(const T_RESULTS_STRUCT &sample, RESULTS_MODE mode, float v);

} // namespace chart
