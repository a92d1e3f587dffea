// The whole calibration loop against the virtual tracker: gather the
// subject's raw gaze on each target as the viewer does, fit, upload, switch
// to calibrated reports, and find the calibrated gaze on the targets.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "tracker_fixture.h"

using namespace ocuvia_sim;

namespace {

using CalibrationLoopTest = TrackerTest;

constexpr double kRpc = 138.76;
constexpr double kViewingDistance = 500.0;
constexpr size_t kSamplesPerTarget = 40;

// The viewer's reduction: the 21st smallest of 40 values.
double reduce(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + 20, values.end());
    return values[20];
}

TEST_F(CalibrationLoopTest, FittedAndUploadedCalibrationPutsCalibratedGazeOnTheTargets) {
    VirtualTracker &tracker = openTracker();
    std::vector<targ_struct_2eye> points;
    for (double y : {-300.0, 0.0, 300.0}) {
        for (double x : {-300.0, 0.0, 300.0}) {
            tracker.subject().lookAt(x, y);
            std::vector<double> lx, ly, rx, ry;
            while (lx.size() < kSamplesPerTarget) {
                tracker.sendFromSubject(10);
                for (const T_RESULTS_STRUCT &s : drain()) {
                    if (!s.leftTracked || !s.rightTracked || lx.size() == kSamplesPerTarget) continue;
                    lx.push_back(s.leftGazeX);
                    ly.push_back(s.leftGazeY);
                    rx.push_back(s.rightGazeX);
                    ry.push_back(s.rightGazeY);
                }
            }
            points.push_back({x, y, reduce(rx), reduce(ry), reduce(lx), reduce(ly)});
        }
    }

    std::array<double, 16> left = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 1}, right = left;
    int32_t leftError = -1, rightError = -1;
    testing::internal::CaptureStdout();
    for (int call = 0; call < 3; ++call)
        ASSERT_EQ(dvoOcuviaCalibrateDual(9, points.data(), left.data(), right.data(), kRpc, kViewingDistance,
                                         &leftError, &rightError),
                  OCUVIA_OK);
    testing::internal::GetCapturedStdout();
    EXPECT_LT(leftError, 9 * 4) << "within about two pixels on every target";
    EXPECT_LT(rightError, 9 * 4);
    for (auto *m : {&left, &right}) {
        (*m)[12] = (*m)[13] = (*m)[14] = 0;  // row 4 carries nothing; the viewer resets it
        (*m)[15] = 1;
    }
    ASSERT_EQ(dvoOcuviaSetCalibrationDual(left.data(), right.data(), kRpc), OCUVIA_OK);
    ASSERT_EQ(dvoOcuviaSetResultsType(OCUVIA_RESULTS_CALIBRATED), 65);

    for (const targ_struct_2eye &target : points) {
        tracker.subject().lookAt(target.targetX, target.targetY);
        tracker.sendFromSubject(20);
        size_t checked = 0;
        for (const T_RESULTS_STRUCT &s : drain()) {
            ASSERT_EQ(s.reportId, 201);
            if (!s.leftTracked || !s.rightTracked) continue;
            // Jitter of a pixel or two, and the tracker keeps RPC as a whole
            // number (138 for 138.76), which scales the gaze by half a percent.
            EXPECT_NEAR(s.leftScreenX, target.targetX, 6.0);
            EXPECT_NEAR(s.leftScreenY, target.targetY, 6.0);
            EXPECT_NEAR(s.rightScreenX, target.targetX, 6.0);
            EXPECT_NEAR(s.rightScreenY, target.targetY, 6.0);
            ++checked;
        }
        EXPECT_GT(checked, 10u);
    }
}

TEST_F(CalibrationLoopTest, BeforeAnyUploadTheTrackerUsesItsDefaultCalibration) {
    VirtualTracker &tracker = openTracker();
    ASSERT_EQ(dvoOcuviaSetResultsType(OCUVIA_RESULTS_CALIBRATED), 65);
    tracker.subject().lookAt(-250, 120);
    tracker.sendFromSubject(20);
    size_t checked = 0;
    for (const T_RESULTS_STRUCT &s : drain()) {
        if (!s.leftTracked) continue;
        EXPECT_NEAR(s.leftScreenX, -250, 4.0);
        EXPECT_NEAR(s.leftScreenY, 120, 4.0);
        EXPECT_GT(s.leftPupilWidth, 15.0f);
        ++checked;
    }
    EXPECT_GT(checked, 10u);
}

}  // namespace
