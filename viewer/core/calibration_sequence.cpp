/*
 * Plain helpers for a calibration run: which display the targets go on, how many targets there are
 * and where, one value per target from its gathered samples, a fitted matrix applied to a gaze
 * vector, the mirror's size and scale, and the matrix file's text. Nothing keeps state; only
 * reduceGathered changes its argument, which it empties.
 */
#include "calibration_sequence.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>

namespace calibration {

int targetDisplayIndex(int count, int primaryIndex)
{
    if (count <= 0)
        return -1;
    // Two displays with the primary first give 1; one display, or a primary elsewhere in the list,
    // gives 0.
    return count > 1 && primaryIndex == 0 ? 1 : 0;
}

uint16_t targetCount(cal_mode mode)
{
    switch (mode) {
    case CAL_FAST:
        return 3;
    case CAL_MEDIUM:
        return 5;
    case CAL_SLOW:
        break;
    }
    // An unlisted value leaves the switch the way CAL_SLOW does and also gets 9.
    return 9;
}

Layout targetLayout(cal_mode mode, int s)
{
    Layout layout;
    // Each call fills the next slot and bumps count, so the order of the calls is the order the
    // targets are shown.
    auto add = [&layout](int x, int y) { layout.targets[static_cast<size_t>(layout.count++)] = {x, y}; };
    switch (mode) {
    case CAL_FAST:
        // With s = 225 the targets are (0, -150), then (112, 75) and (-112, 75).
        add(0, (s * -2) / 3);
        add(s / 2, s / 3);
        add(-(s / 2), s / 3);
        break;
    case CAL_MEDIUM:
        add(-s, -s);
        add(s, -s);
        add(0, 0);
        add(-s, s);
        add(s, s);
        break;
    case CAL_SLOW:
        // Top row first, each row left to right: (-s, -s) comes first and (s, s) last.
        for (int y : {-s, 0, s})
            for (int x : {-s, 0, s})
                add(x, y);
        break;
    }
    return layout;
}

std::optional<double> reduceGathered(std::vector<double> &values)
{
    if (values.empty())
        return std::nullopt;
    // 25 values give index 20; 10 values give index 5, the upper of the two middle ones.
    const size_t index = values.size() > kReducedIndex ? kReducedIndex : values.size() / 2;
    // Every NaN, whatever its sign bit, above every number: plain < is
    // undefined behaviour with NaN, and a total order puts -NaN lowest.
    const auto below = [](double a, double b) { return !std::isnan(a) && (std::isnan(b) || a < b); };
    const auto nth = values.begin() + static_cast<std::ptrdiff_t>(index);
    std::nth_element(values.begin(), nth, values.end(), below);
    const double reduced = *nth;
    values.clear();
    return reduced;
}

void calcGaze(const double *cl, double x, double y, double rpc, double &ansX, double &ansY)
{
    const double ex = x / rpc;
    const double ey = y / rpc;
    const double ez = 1.0 - std::sqrt(ey * ey + ex * ex);
    double sumX = 0.0;
    sumX += cl[0] * ex;
    sumX += cl[1] * ey;
    sumX += cl[2] * ez;
    sumX += cl[3];
    double sumY = 0.0;
    sumY += cl[4] * ex;
    sumY += cl[5] * ey;
    sumY += cl[6] * ez;
    sumY += cl[7];
    ansX = sumX;
    ansY = sumY;
}

std::optional<int> pixel(double value)
{
    // Far beyond any display, yet far from overflowing the dot's edges.
    constexpr double kFarOutside = 1 << 24;
    if (std::isnan(value))
        return std::nullopt;
    // 1 << 24 is 16777216, so 3.9 gives 3, -3.9 gives -3, and 1e30 or infinity gives 16777216.
    return static_cast<int>(std::clamp(value, -kFarOutside, kFarOutside));
}

QSize mirrorSize(QSize display)
{
    // A 1920 x 1080 display gives a 426 x 240 mirror.
    return {static_cast<int>(display.width() / kMirrorDivisor), static_cast<int>(display.height() / kMirrorDivisor)};
}

MirrorScale mirrorScale(QSize targetWindow, QSize mirror)
{
    if (mirror.width() <= 0 || mirror.height() <= 0)
        return {};
    // The division is done on integers: a 1920 x 1080 window over a 426 x 240 mirror gives 4 and
    // 4, so 4.8 each.
    return {static_cast<double>(targetWindow.width() / mirror.width()) * kMirrorScale,
            static_cast<double>(targetWindow.height() / mirror.height()) * kMirrorScale};
}

std::array<double, 16> storedMatrix(const double *fitted)
{
    std::array<double, 16> stored{};
    // fitted must hold 16 values in row order, with A11 first.
    std::copy(fitted, fitted + 16, stored.begin());
    stored[12] = 0;
    stored[13] = 0;
    stored[14] = 0;
    stored[15] = 1;
    return stored;
}

namespace {

// A stream whose numbers do not depend on the user's locale.
std::ostringstream plainStream()
{
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    return stream;
}

// Row-major: name k is row k / 4 + 1 and column k % 4 + 1.
constexpr const char *kEntryNames[16] = {"A11", "A12", "A13", "A14", "A21", "A22", "A23", "A24",
                                         "A31", "A32", "A33", "A34", "A41", "A42", "A43", "A44"};

}  // namespace

std::string streamNumber(double value)
{
    std::ostringstream stream = plainStream();
    stream << value;
    return stream.str();
}

std::string calibMatrixBlock(T_EYE eye, const std::array<double, 16> &matrix, double rpc)
{
    const char *tag = eye == EYE_RIGHT ? "RIGHT_EYE" : "LEFT_EYE";
    std::ostringstream block = plainStream();
    block << "Calibration Matrices:\n\n";
    block << '<' << tag << ">\n";
    for (size_t k = 0; k < matrix.size(); ++k)
        block << "\t<Entry " << kEntryNames[k] << "=\"" << matrix[k] << "\" />\n";
    block << "\t<Entry RPC =\"" << rpc << "\" />\n";
    block << "\t<Entry X_SINGLE_GLINT_OFFSET=\"0\"/>\n";
    block << "\t<Entry Y_SINGLE_GLINT_OFFSET=\"0\"/>\n";
    block << "</" << tag << ">\n";
    return block.str();
}

}  // namespace calibration
