// Fits calibrations to arbitrary targets and uploads what the fits give:
// every target count up to one past the limit, and starting matrices, RPCs,
// viewing distances and targets no tracker would produce (NaN, infinities,
// the largest and smallest doubles), on each model, with and without a
// tracker open.
//
// The input:
//   byte 0: tracker model, 1 + b % 3;
//   byte 1: b % 4 the calls: 0 a single fit and the upload of its matrix,
//           1 a dual fit and the upload of both matrices, 2 the uploads of
//           the starting matrices alone, 3 all of them with no tracker open;
//           (b >> 2) % 4 the eye of the single fit and upload: left, right,
//           2 or -1; (b >> 4) % 8 the argument passed as NULL: none, the
//           targets, the left matrix, the right matrix, the left error, the
//           right error (6 and 7: none);
//   byte 2: target count, b % 18;
//   then values: RPC, viewing distance, the left and the right starting
//   matrix, and the targets (x, y, right gaze x, y, left gaze x, y).
// A value starts with a byte b: below 32 it picks a special value, below 80
// the next two bytes are a 16-bit whole number of sixteenths, below 128 a
// 16-bit whole number, and otherwise the next eight bytes are the double.
//
// A NaN cost runs every search of a fit to its evaluation limit, so an
// input runs at most one fit call; pauses run on a pretend clock.
#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

#include "fuzz_setup.h"
#include "ocuvia.h"
#include "ocuvia_sim.h"

namespace {

using Matrix = std::array<double, 16>;
using ocuvia_sim::VirtualTracker;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kSpecials[] = {
    0.0, -0.0, 1.0, -1.0, 0.5, kNaN, -kNaN, std::numeric_limits<double>::signaling_NaN(), kInf, -kInf,
    1e300, -1e300, DBL_MAX, -DBL_MAX, 1e-300, -1e-300, DBL_MIN, DBL_TRUE_MIN, -DBL_TRUE_MIN, DBL_MIN / 3,
    // float32's limits: the largest, one that becomes infinity and one that
    // becomes zero on the way to the tracker
    FLT_MAX, 3.5e38, -3.5e38, 1e-46,
    // where a residual stops fitting an int32, and plausible magnitudes
    2147483648.0, 138.76, 500.0, 5550.0, 300.0, -300.0, 8.1, 1e-5};
static_assert(std::size(kSpecials) == 32);

// Values come as a tag byte and what it announces.
class Input : public fuzz_setup::Input {
public:
    using fuzz_setup::Input::Input;
    double value() {
        const uint8_t tag = byte();
        if (tag < std::size(kSpecials)) return kSpecials[tag];
        if (tag < 128) {
            const uint8_t low = byte();
            const uint8_t high = byte();
            const auto whole = static_cast<int16_t>(low | high << 8);
            return tag < 80 ? whole / 16.0 : whole;
        }
        // Assembled in an integer, least significant byte first (as the
        // saved inputs were made on little-endian machines): GCC 12 at -O3
        // misreads a byte loop into an array copied out with memcpy as an
        // overflow.
        uint64_t bits = 0;
        for (unsigned shift = 0; shift < 64; shift += 8) bits |= uint64_t{byte()} << shift;
        return std::bit_cast<double>(bits);
    }
};

using fuzz_setup::check;

template <typename T>
bool sameBytes(const T &a, const T &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Equal as values, telling -0 from 0 and taking any NaN for any other.
bool sameValue(double a, double b) {
    return std::isnan(a) ? std::isnan(b) : a == b && std::signbit(a) == std::signbit(b);
}

enum Calls { kSingleFit, kDualFit, kUploadsOnly, kNoTracker };
enum NullArgument { kNone, kPoints, kLeftMatrix, kRightMatrix, kLeftError, kRightError };
constexpr T_EYE kEyes[] = {EYE_LEFT, EYE_RIGHT, static_cast<T_EYE>(2), static_cast<T_EYE>(-1)};
constexpr uint32_t kCountPastLimit = OCUVIA_MAX_CALIBRATION_TARGETS + 1;
constexpr int32_t kUntouchedError = -7;

struct Case {
    bool open;
    T_EYE eye;
    NullArgument null;
    uint32_t count;
    double rpc;
    double distance;
    Matrix left;
    Matrix right;
    std::vector<targ_struct_2eye> points;
};

// Exactly count targets on the heap, so that reading past them is caught;
// a real pointer even for none.
std::unique_ptr<targ_struct[]> eyeTargets(const Case &c, bool rightEye) {
    auto out = std::make_unique<targ_struct[]>(c.count);
    for (uint32_t i = 0; i < c.count; ++i) {
        const targ_struct_2eye &p = c.points[i];
        out[i] = {p.targetX, p.targetY, rightEye ? p.rightGazeX : p.leftGazeX, rightEye ? p.rightGazeY : p.leftGazeY};
    }
    return out;
}

// Whether error is the residual the header defines for this matrix and
// these targets: the cost truncated, INT32_MAX when it is not finite or too
// large. The bounds hold whatever order the library sums in.
bool residualMatches(int32_t error, uint32_t count, const targ_struct *points, const double *m, double rpc,
                     double distance) {
    if (error < 0) return false;
    double low = 0, high = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const targ_struct &p = points[i];
        const double ex = p.gazeX / rpc;
        const double ey = p.gazeY / rpc;
        const double xx = ex * ex;
        const double yy = ey * ey;
        const double e[4] = {ex, ey, 1.0 - std::sqrt(xx + yy), 1.0};
        const double target[3] = {p.targetX, p.targetY, distance};
        for (int row = 0; row < 3; ++row) {
            // A NaN or an infinity here makes the cost NaN or infinite in
            // any order of summation.
            bool nonFinite = !std::isfinite(target[row]) || !std::isfinite(ex) || !std::isfinite(ey);
            double sum = -target[row];
            double magnitude = std::fabs(target[row]);
            for (int col = 0; col < 4; ++col) {
                const double a = m[row * 4 + col];
                nonFinite = nonFinite || !std::isfinite(a);
                const double product = a * e[col];
                sum += product;
                magnitude += std::fabs(product);
            }
            if (nonFinite) return error == INT32_MAX;
            // Rounding of five terms summed in any order, on both sides.
            const double slack = 16 * DBL_EPSILON * magnitude + 1e-300;
            if (!std::isfinite(sum) || !std::isfinite(slack)) {
                high = kInf;  // overflowed on the way: only bounded below
                continue;
            }
            const double nearest = std::max(0.0, std::fabs(sum) - slack);
            const double farthest = std::fabs(sum) + slack;
            low += nearest * nearest;
            high += farthest * farthest;
        }
    }
    // The squares and their sum round too.
    low *= 1 - 64 * DBL_EPSILON;
    high *= 1 + 64 * DBL_EPSILON;
    constexpr double kPastInt32 = 2147483648.0;
    if (low >= kPastInt32) return error == INT32_MAX;
    if (error < static_cast<int32_t>(low)) return false;
    return high >= kPastInt32 || error <= static_cast<int32_t>(high);
}

// The codes an upload can give from a tracker that keeps what it is sent:
// a NaN element or RPC never verifies, anything else does.
std::vector<int32_t> uploadResults(const double *matrix, double rpc) {
    std::vector<int32_t> codes;
    for (int k = 0; k < 16; ++k)
        if (std::isnan(static_cast<float>(matrix[k]))) codes.push_back(-(101 + k));
    if (std::isnan(static_cast<float>(std::trunc(rpc)))) codes.push_back(OCUVIA_ERR_NO_DEVICE);
    if (codes.empty()) codes.push_back(OCUVIA_OK);
    return codes;
}

bool contains(const std::vector<int32_t> &codes, int32_t code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Whether the tracker holds this matrix and RPC as they travel.
bool holds(const VirtualTracker &tracker, int eye, const double *matrix, double rpc) {
    const VirtualTracker::Calibration &stored = tracker.calibration(eye);
    for (size_t k = 0; k < 16; ++k)
        if (!sameValue(stored.matrix[k], static_cast<float>(matrix[k]))) return false;
    return sameValue(stored.rpc, static_cast<float>(std::trunc(rpc)));
}

struct Tables {
    VirtualTracker::Calibration eyes[2];
    explicit Tables(const VirtualTracker &tracker) : eyes{tracker.calibration(0), tracker.calibration(1)} {}
    bool sameEye(const VirtualTracker &tracker, int eye) const { return sameBytes(eyes[eye], tracker.calibration(eye)); }
};

void checkSingleUpload(VirtualTracker &tracker, const Case &c, const double *matrix) {
    const Tables before(tracker);
    const int32_t result = dvoOcuviaSetCalibrationSingle(c.eye, matrix, c.rpc);
    if (!c.open) {
        check(result == OCUVIA_ERR_NO_DEVICE || (matrix == nullptr && result == OCUVIA_ERR_BAD_ARGUMENT));
        return;
    }
    if (matrix == nullptr) {
        check(result == OCUVIA_ERR_BAD_ARGUMENT);
        check(before.sameEye(tracker, 0) && before.sameEye(tracker, 1));
        return;
    }
    check(contains(uploadResults(matrix, c.rpc), result));
    const int eye = c.eye == EYE_RIGHT ? 1 : 0;
    check(holds(tracker, eye, matrix, c.rpc));
    if (tracker.options().model == OCUVIA_MODEL_VISTA && c.eye == EYE_LEFT) {
        if (result == OCUVIA_OK) check(holds(tracker, 1, matrix, c.rpc));
    } else if (tracker.options().model != OCUVIA_MODEL_VISTA || c.eye == EYE_RIGHT) {
        check(before.sameEye(tracker, 1 - eye));
    }
}

void checkDualUpload(VirtualTracker &tracker, const Case &c, const double *left, const double *right) {
    const Tables before(tracker);
    const int32_t result = dvoOcuviaSetCalibrationDual(left, right, c.rpc);
    // Each eye's upload always runs; the result is the sum of both.
    std::vector<int32_t> leftCodes, rightCodes;
    if (!c.open) {
        leftCodes = {OCUVIA_ERR_NO_DEVICE, left == nullptr ? OCUVIA_ERR_BAD_ARGUMENT : OCUVIA_ERR_NO_DEVICE};
        rightCodes = {OCUVIA_ERR_NO_DEVICE, right == nullptr ? OCUVIA_ERR_BAD_ARGUMENT : OCUVIA_ERR_NO_DEVICE};
    } else {
        leftCodes = left == nullptr ? std::vector<int32_t>{OCUVIA_ERR_BAD_ARGUMENT} : uploadResults(left, c.rpc);
        rightCodes = right == nullptr ? std::vector<int32_t>{OCUVIA_ERR_BAD_ARGUMENT} : uploadResults(right, c.rpc);
    }
    bool known = false;
    for (int32_t l : leftCodes)
        for (int32_t r : rightCodes) known = known || result == l + r;
    check(known);
    if (!c.open) return;
    check(left != nullptr ? holds(tracker, 0, left, c.rpc) : before.sameEye(tracker, 0));
    if (right != nullptr) check(holds(tracker, 1, right, c.rpc));
    else if (tracker.options().model != OCUVIA_MODEL_VISTA || left == nullptr) check(before.sameEye(tracker, 1));
}

// What the tracker's tables hold now reads back unchanged.
void checkReadBack(const VirtualTracker &tracker) {
    for (int eye = 0; eye < 2; ++eye) {
        const auto base = static_cast<uint16_t>(eye == 0 ? 1 : 4);
        bool written = true;
        for (uint16_t t = base; t < base + 3; ++t) written = written && tracker.calibrationTable(t) != nullptr;
        if (!written) continue;
        double matrix[16];
        double rpc = 0;
        check(dvoOcuviaGetCalibration(eye == 0 ? EYE_LEFT : EYE_RIGHT, matrix, &rpc) == OCUVIA_OK);
        const VirtualTracker::Calibration &stored = tracker.calibration(eye);
        for (size_t k = 0; k < 16; ++k) check(sameValue(matrix[k], stored.matrix[k]));
        check(sameValue(rpc, stored.rpc));
    }
}

bool badFitArgument(const Case &c, const void *points, bool nullOutput) {
    return c.count > OCUVIA_MAX_CALIBRATION_TARGETS || nullOutput || (points == nullptr && c.count > 0);
}

// A refused call: no device, or a bad argument when that is the reason.
bool refused(const Case &c, int32_t result, bool badArgument) {
    if (!c.open) return result == OCUVIA_ERR_NO_DEVICE || (badArgument && result == OCUVIA_ERR_BAD_ARGUMENT);
    return badArgument && result == OCUVIA_ERR_BAD_ARGUMENT;
}

void singleFitAndUpload(VirtualTracker &tracker, const Case &c) {
    const bool rightEye = c.eye == EYE_RIGHT;
    const auto targets = eyeTargets(c, rightEye);
    const targ_struct *points = c.null == kPoints ? nullptr : targets.get();
    const Matrix start = rightEye ? c.right : c.left;
    Matrix matrix = start;
    double *out = c.null == kLeftMatrix ? nullptr : matrix.data();
    const size_t writes = tracker.written().size();
    const int32_t error = dvoOcuviaCalibrateSingle(c.count, points, out, c.rpc, c.distance);
    check(tracker.written().size() == writes);  // the fit does not talk to the tracker
    const bool badArgument = badFitArgument(c, points, out == nullptr);
    if (c.open && !badArgument) {
        check(residualMatches(error, c.count, targets.get(), matrix.data(), c.rpc, c.distance));
    } else {
        check(refused(c, error, badArgument));
        check(sameBytes(matrix, start));
    }
    checkSingleUpload(tracker, c, out);
}

void dualFitAndUpload(VirtualTracker &tracker, const Case &c) {
    auto targets = std::make_unique<targ_struct_2eye[]>(c.count);
    std::copy(c.points.begin(), c.points.begin() + c.count, targets.get());
    const targ_struct_2eye *points = c.null == kPoints ? nullptr : targets.get();
    Matrix left = c.left, right = c.right;
    int32_t leftError = kUntouchedError, rightError = kUntouchedError;
    double *leftOut = c.null == kLeftMatrix ? nullptr : left.data();
    double *rightOut = c.null == kRightMatrix ? nullptr : right.data();
    int32_t *leftErrorOut = c.null == kLeftError ? nullptr : &leftError;
    int32_t *rightErrorOut = c.null == kRightError ? nullptr : &rightError;
    const size_t writes = tracker.written().size();
    const int32_t result =
        dvoOcuviaCalibrateDual(c.count, points, leftOut, rightOut, c.rpc, c.distance, leftErrorOut, rightErrorOut);
    check(tracker.written().size() == writes);
    const bool badArgument = badFitArgument(
        c, points, leftOut == nullptr || rightOut == nullptr || leftErrorOut == nullptr || rightErrorOut == nullptr);
    if (c.open && !badArgument) {
        check(result == OCUVIA_OK);
        check(residualMatches(leftError, c.count, eyeTargets(c, false).get(), left.data(), c.rpc, c.distance));
        check(residualMatches(rightError, c.count, eyeTargets(c, true).get(), right.data(), c.rpc, c.distance));
    } else {
        check(refused(c, result, badArgument));
        check(sameBytes(left, c.left) && sameBytes(right, c.right));
        check(leftError == kUntouchedError && rightError == kUntouchedError);
    }
    checkDualUpload(tracker, c, leftOut, rightOut);
}

void uploads(VirtualTracker &tracker, const Case &c) {
    const double *left = c.null == kLeftMatrix ? nullptr : c.left.data();
    const double *right = c.null == kRightMatrix ? nullptr : c.right.data();
    checkSingleUpload(tracker, c, c.eye == EYE_RIGHT ? right : left);
    checkDualUpload(tracker, c, left, right);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return fuzz_setup::quietOutputAndPretendTime(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in(data, size);
    ocuvia_sim::resetScripted();
    ocuvia_sim::TrackerOptions options;
    options.model = 1 + in.byte() % 3;
    VirtualTracker &tracker = ocuvia_sim::addTracker(options);

    const uint8_t calls = in.byte();
    Case c;
    c.open = calls % 4 != kNoTracker;
    c.eye = kEyes[(calls >> 2) % 4];
    c.null = static_cast<NullArgument>((calls >> 4) % 8);
    c.count = in.byte() % (kCountPastLimit + 1);
    c.rpc = in.value();
    c.distance = in.value();
    for (double &a : c.left) a = in.value();
    for (double &a : c.right) a = in.value();
    c.points.resize(c.count);
    for (targ_struct_2eye &p : c.points)
        p = {in.value(), in.value(), in.value(), in.value(), in.value(), in.value()};

    if (c.open) check(dvoOcuviaHidInit() == options.model);
    switch (calls % 4) {
        case kSingleFit: singleFitAndUpload(tracker, c); break;
        case kDualFit: dualFitAndUpload(tracker, c); break;
        case kUploadsOnly: uploads(tracker, c); break;
        default:
            singleFitAndUpload(tracker, c);
            dualFitAndUpload(tracker, c);
            uploads(tracker, c);
            check(tracker.written().empty());
            break;
    }
    if (c.open) checkReadBack(tracker);
    dvoOcuviaHidClose();
    // Frees the tracker: libFuzzer's leak check runs an input that ends with
    // more allocations than frees a second time, fits and all.
    ocuvia_sim::resetScripted();
    return 0;
}
