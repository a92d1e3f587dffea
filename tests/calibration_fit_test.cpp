// Calibration fitting through the exported functions: the search's own
// edge cases, its printout, reproducibility, and recovery of a known
// calibration from targets laid out as the viewer lays them out.
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "tracker_fixture.h"

namespace {

using Matrix = std::array<double, 16>;

// The viewer's starting point for every fit.
constexpr Matrix kViewerStart = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 1};
// These are the RPC and viewing distance the simulated tracker starts its calibrations with.
constexpr double kRpc = 138.76;
constexpr double kViewingDistance = 500.0;

// Opening the tracker before each test gives the fit functions a device; one test closes it to
// check the no-device refusal.
class CalibrationFitTest : public TrackerTest {
protected:
    void SetUp() override {
        TrackerTest::SetUp();
        openTracker();
    }
};

// A calibration in the fitted model, linear in (ex, ey), that the synthetic
// gaze vectors below come from.
struct GroundTruth {
    // Laid out as mapGaze reads it: elements 0 to 3 give x and 4 to 7 give y.
    Matrix m;
    // The raw gaze vector that this calibration maps to (x, y).
    std::array<double, 2> gazeFor(double x, double y) const {
        return ocuvia_sim::SyntheticSubject::gazeVectorFor(m, kRpc, x, y);
    }
};

// Repeats the tracker's gaze model on its own, so fitted matrices are checked without the code
// under test.
std::pair<double, double> mapGaze(const Matrix &m, double gx, double gy) {
    const double ex = gx / kRpc, ey = gy / kRpc, ez = 1 - std::sqrt(ex * ex + ey * ey);
    return {m[0] * ex + m[1] * ey + m[2] * ez + m[3], m[4] * ex + m[5] * ey + m[6] * ez + m[7]};
}

// Target layouts of the viewer's three paces at 300 pixels spacing.
std::vector<std::pair<double, double>> viewerTargets(int count) {
    const int s = 300;
    // Integer division gives the triangle (0,-200), (150,100), (-150,100). Five targets are the
    // corners plus the centre; any other count gives the 3x3 grid row by row from y = -300.
    if (count == 3) return {{0, (s * -2) / 3}, {s / 2, s / 3}, {-(s / 2), s / 3}};
    if (count == 5) return {{-s, -s}, {s, -s}, {0, 0}, {-s, s}, {s, s}};
    std::vector<std::pair<double, double>> grid;
    for (int y : {-s, 0, s})
        for (int x : {-s, 0, s}) grid.emplace_back(x, y);
    return grid;
}

// Captures the fit's printout so it stays out of the test log and can be compared.
std::string captureFit(const std::function<void()> &fit) {
    testing::internal::CaptureStdout();
    fit();
    return testing::internal::GetCapturedStdout();
}

TEST_F(CalibrationFitTest, NoTargetsCostNothingAndEachSearchEndsOnTheLastVertex) {
    // With no targets every candidate costs the same, and the error comes out 0. A second call
    // adds another 9, so each call starts from the matrix it is given.
    Matrix m = kViewerStart;
    int32_t error = -1;
    captureFit([&] { error = dvoOcuviaCalibrateSingle(0, nullptr, m.data(), kRpc, kViewingDistance); });
    EXPECT_EQ(error, 0);
    Matrix expected = kViewerStart;
    expected[15] += 9.0;  // three passes of three searches, 1.0 each
    EXPECT_EQ(m, expected);
    captureFit([&] { error = dvoOcuviaCalibrateSingle(0, nullptr, m.data(), kRpc, kViewingDistance); });
    EXPECT_EQ(m[15], expected[15] + 9.0);
}

TEST_F(CalibrationFitTest, EachPassPrintsItsMatrix) {
    // 1e6 prints as 1000000.000000 and 4e-7 rounds to 0.000000 under %f. A44 starts at -3.25 and
    // each pass prints it 3.0 higher.
    Matrix m = {1.5, -2, 0, 1e6, 0.0000004, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, -3.25};
    const std::string out = captureFit([&] { dvoOcuviaCalibrateSingle(0, nullptr, m.data(), kRpc, kViewingDistance); });
    const auto pass = [](double a44) {
        char last[32];
        std::snprintf(last, sizeof last, "%f, ", a44);
        return std::string("Final Calibration Matrix:\n{1.500000, -2.000000, 0.000000, 1000000.000000, \n") +
               "0.000000, 7.000000, 0.000000, 0.000000, \n0.000000, 0.000000, 0.000000, 0.000000, \n" +
               "0.000000, 0.000000, 0.000000, " + last + "\n}\n";
    };
    EXPECT_EQ(out, pass(-0.25) + pass(2.75) + pass(5.75));
}

// Each refusal leaves both matrices and both error outputs as they were: 17 targets, a null left
// error pointer, and no open tracker.
TEST_F(CalibrationFitTest, RefusesWithoutTrackerOrBeyondSixteenTargets) {
    targ_struct single[17] = {};
    targ_struct_2eye dual[17] = {};
    Matrix left = kViewerStart, right = kViewerStart;
    int32_t leftError = 7, rightError = 7;
    EXPECT_EQ(dvoOcuviaCalibrateSingle(17, single, left.data(), kRpc, kViewingDistance), OCUVIA_ERR_BAD_ARGUMENT);
    EXPECT_EQ(dvoOcuviaCalibrateDual(17, dual, left.data(), right.data(), kRpc, kViewingDistance, &leftError,
                                     &rightError),
              OCUVIA_ERR_BAD_ARGUMENT);
    EXPECT_EQ(dvoOcuviaCalibrateDual(3, dual, left.data(), right.data(), kRpc, kViewingDistance, nullptr,
                                     &rightError),
              OCUVIA_ERR_BAD_ARGUMENT);
    dvoOcuviaHidClose();
    EXPECT_EQ(dvoOcuviaCalibrateSingle(3, single, left.data(), kRpc, kViewingDistance), OCUVIA_ERR_NO_DEVICE);
    EXPECT_EQ(dvoOcuviaCalibrateDual(3, dual, left.data(), right.data(), kRpc, kViewingDistance, &leftError,
                                     &rightError),
              OCUVIA_ERR_NO_DEVICE);
    EXPECT_EQ(left, kViewerStart);
    EXPECT_EQ(right, kViewerStart);
    EXPECT_EQ(leftError, 7);
    EXPECT_EQ(rightError, 7);
}

TEST_F(CalibrationFitTest, NonFiniteCostReportsTheLargestError) {
    targ_struct points[3] = {{0, 0, 1, 1}, {100, 0, 2, 1}, {0, 100, 1, 2}};
    Matrix m = kViewerStart;
    int32_t error = 0;
    // An RPC of zero divides the gaze by zero, so the cost is not finite and the error saturates
    // at INT32_MAX.
    captureFit([&] { error = dvoOcuviaCalibrateSingle(3, points, m.data(), 0.0, kViewingDistance); });
    EXPECT_EQ(error, INT32_MAX);
}

// Computed once by this implementation and kept as exact literals: any
// change in the order of operations, contraction into fused multiply-adds
// or reassociation shows up here as a different bit pattern.
TEST_F(CalibrationFitTest, DualFitIsReproducibleBitForBit) {
    // The five-target layout with hand-chosen gaze for each eye.
    const targ_struct_2eye points[5] = {{-300, -300, -8.1, -7.2, -7.9, -6.8},
                                        {300, -300, 7.7, -7.4, 8.3, -7.0},
                                        {0, 0, 0.2, 0.1, -0.3, 0.4},
                                        {-300, 300, -7.6, 6.9, -8.0, 7.3},
                                        {300, 300, 8.2, 7.1, 7.8, 6.6}};
    Matrix left = kViewerStart, right = kViewerStart;
    int32_t leftError = -1, rightError = -1;
    int32_t result = -1;
    captureFit([&] {
        result = dvoOcuviaCalibrateDual(5, points, left.data(), right.data(), kRpc, kViewingDistance, &leftError,
                                        &rightError);
    });
    EXPECT_EQ(result, OCUVIA_OK);
    EXPECT_EQ(leftError, 190);
    EXPECT_EQ(rightError, 76);
    const Matrix expectedLeft = {
        0x1.4551834a42dfdp+12,  0x1.b77b67c7206bep+6,  0x1.6d7087ec736b2p+7,  -0x1.558e66b9f15a6p+7,
        0x1.525e3167f72d6p+7,   0x1.77e452dc26146p+12, -0x1.a0557bcf74774p+7, 0x1.7e0a04aae2db4p+7,
        0x1.4fb5585605cp-14,    -0x1.776ee79519724p-4, 0x1.bc5652f9b74ap-2,   0x1.f396c6568b63p+8,
        -0x1.26fcf3a5ac9afp+12, -0x1.e7add66250852p+10, 0x1.c6965b18729c9p+5, -0x1.0964ec53e31cep+12};
    const Matrix expectedRight = {
        0x1.494733f82379ep+12, -0x1.6e8df58f7ef3fp+7,  -0x1.19f658be1dfdp+6,  0x1.f7bb6b2743baap+5,
        -0x1.f8c690ac0f1dap+0, 0x1.6bef54c3ac8efp+12,  -0x1.0f3c417f5d4ebp+7, 0x1.06debb6282ebcp+7,
        0x1.9ac06d406aba1p-5,  -0x1.bff450b4c1014p-4,  0x1.c3b4af0bd2bb4p-2,  0x1.f395a51b39ca8p+8,
        0x1.5237458b0aef2p+8,  -0x1.9c9547b20c519p+13, -0x1.a5bb8d1cc8a09p+12, 0x1.c31b7548de085p+12};
    for (size_t k = 0; k < 16; ++k) {
        EXPECT_EQ(left[k], expectedLeft[k]) << "left element " << k;
        EXPECT_EQ(right[k], expectedRight[k]) << "right element " << k;
    }
}

struct RecoveryCase {
    int targets;
    GroundTruth truth;
};

// Runs over target count and ground truth together.
class FitRecoveryTest : public CalibrationFitTest, public testing::WithParamInterface<RecoveryCase> {};

TEST_P(FitRecoveryTest, ViewerLayoutsRecoverTheCalibrationOnTheTargets) {
    const RecoveryCase &c = GetParam();
    const auto targets = viewerTargets(c.targets);
    std::vector<targ_struct_2eye> points;
    for (const auto &[x, y] : targets) {
        const auto [gx, gy] = c.truth.gazeFor(x, y);
        // Both eyes get the same gaze, so both fits should be exact.
        points.push_back({x, y, gx, gy, gx, gy});
    }
    Matrix left = kViewerStart, right = kViewerStart;
    int32_t leftError = -1, rightError = -1;
    captureFit([&] {
        // As the viewer fits: three calls in a row.
        for (int call = 0; call < 3; ++call)
            dvoOcuviaCalibrateDual(static_cast<uint32_t>(points.size()), points.data(), left.data(), right.data(),
                                   kRpc, kViewingDistance, &leftError, &rightError);
    });
    EXPECT_EQ(leftError, 0);
    EXPECT_EQ(rightError, 0);
    // The fitted left matrix, run through the independent model, must put each gaze within half a
    // pixel of its target.
    for (const targ_struct_2eye &p : points) {
        const auto [x, y] = mapGaze(left, p.leftGazeX, p.leftGazeY);
        EXPECT_NEAR(x, p.targetX, 0.5);
        EXPECT_NEAR(y, p.targetY, 0.5);
    }
}

// Element 11 is the viewing distance and 15 is 1. The skewed case adds cross terms of -600 and
// 350.
constexpr GroundTruth kTypical = {{5550, 40, 0, 12, -30, 5900, 0, -20, 0, 0, 0, kViewingDistance, 0, 0, 0, 1}};
constexpr GroundTruth kSkewed = {{4100, -600, 0, -45, 350, 6800, 0, 30, 0, 0, 0, kViewingDistance, 0, 0, 0, 1}};

// Five cases: each layout with the typical truth, and the 9- and 5-target layouts with the skewed
// one.
INSTANTIATE_TEST_SUITE_P(Layouts, FitRecoveryTest,
                         testing::Values(RecoveryCase{3, kTypical}, RecoveryCase{5, kTypical},
                                         RecoveryCase{9, kTypical}, RecoveryCase{9, kSkewed},
                                         RecoveryCase{5, kSkewed}));

}  // namespace
