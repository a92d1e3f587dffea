// The calibration fit: how long the viewer's fit takes (three two-eye calls
// on 9 targets) and one single-eye call, and how close the simplex gets to
// the exact least-squares solution of the same model.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "ocuvia.h"
#include "ocuvia_sim.h"
#include "quiet_stdout.h"

namespace {

using Matrix = std::array<double, 16>;
constexpr Matrix kViewerStart = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 1};
constexpr double kRpc = 138.76;
constexpr double kViewingDistance = 500.0;

void openVirtualTracker() {
    ocuvia_sim::resetScripted();
    ocuvia_sim::addTracker();
    withQuietStdout([] { return dvoOcuviaHidInit(); });
}

// Nine targets at 300 pixels spacing, with gaze vectors from the synthetic
// subject's ground-truth calibration plus, optionally, noise of the given
// size in camera pixels.
std::vector<targ_struct_2eye> viewerTargets(double noise) {
    std::mt19937_64 rng(7);
    std::normal_distribution<double> jitter(0.0, noise);
    std::vector<targ_struct_2eye> points;
    for (int eye = 0; eye < 2; ++eye) {
        const Matrix m = ocuvia_sim::SyntheticSubject::groundTruthCalibration(eye, kRpc, kViewingDistance);
        size_t i = 0;
        for (double y : {-300.0, 0.0, 300.0}) {
            for (double x : {-300.0, 0.0, 300.0}) {
                const auto [cleanX, cleanY] = ocuvia_sim::SyntheticSubject::gazeVectorFor(m, kRpc, x, y);
                const double gx = cleanX + (noise > 0 ? jitter(rng) : 0.0);
                const double gy = cleanY + (noise > 0 ? jitter(rng) : 0.0);
                if (eye == 0) points.push_back({x, y, 0, 0, gx, gy});
                else {
                    points[i].rightGazeX = gx;
                    points[i].rightGazeY = gy;
                }
                ++i;
            }
        }
    }
    return points;
}

// The viewer's fit: three two-eye calls in a row from its starting matrix.
void fitAsTheViewerDoes(const std::vector<targ_struct_2eye> &points, Matrix &left, Matrix &right) {
    left = right = kViewerStart;
    int32_t leftError = 0, rightError = 0;
    withQuietStdout([&] {
        for (int call = 0; call < 3; ++call)
            dvoOcuviaCalibrateDual(static_cast<uint32_t>(points.size()), points.data(), left.data(), right.data(),
                                   kRpc, kViewingDistance, &leftError, &rightError);
        return 0;
    });
}

void ViewerFit(benchmark::State &state) {
    openVirtualTracker();
    const std::vector<targ_struct_2eye> points = viewerTargets(0.2);
    Matrix left, right;
    for (auto _ : state) {
        fitAsTheViewerDoes(points, left, right);
        benchmark::DoNotOptimize(left);
    }
}
BENCHMARK(ViewerFit)->Unit(benchmark::kMillisecond);

void SingleFit(benchmark::State &state) {
    openVirtualTracker();
    std::vector<targ_struct> points;
    for (const targ_struct_2eye &p : viewerTargets(0.2)) points.push_back({p.targetX, p.targetY, p.leftGazeX, p.leftGazeY});
    for (auto _ : state) {
        Matrix m = kViewerStart;
        withQuietStdout([&] { return dvoOcuviaCalibrateSingle(9, points.data(), m.data(), kRpc, kViewingDistance); });
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(SingleFit)->Unit(benchmark::kMillisecond);

// The model's cost of a matrix on one eye's targets.
double cost(const Matrix &m, const std::vector<std::array<double, 4>> &e, const std::vector<std::array<double, 3>> &t) {
    double total = 0;
    for (size_t i = 0; i < e.size(); ++i)
        for (int k = 0; k < 3; ++k) {
            double row = 0;
            for (int c = 0; c < 4; ++c) row += m[k * 4 + c] * e[i][c];
            total += (row - t[i][k]) * (row - t[i][k]);
        }
    return total;
}

// Each of rows 1 to 3 is a linear least-squares problem in its four
// elements: solve its normal equations by Gaussian elimination.
Matrix leastSquares(const std::vector<std::array<double, 4>> &e, const std::vector<std::array<double, 3>> &t) {
    Matrix m{};
    for (int k = 0; k < 3; ++k) {
        double a[4][5] = {};
        for (size_t i = 0; i < e.size(); ++i)
            for (int r = 0; r < 4; ++r) {
                for (int c = 0; c < 4; ++c) a[r][c] += e[i][r] * e[i][c];
                a[r][4] += e[i][r] * t[i][k];
            }
        for (int p = 0; p < 4; ++p) {
            int best = p;
            for (int r = p + 1; r < 4; ++r)
                if (std::fabs(a[r][p]) > std::fabs(a[best][p])) best = r;
            std::swap(a[p], a[best]);
            for (int r = 0; r < 4; ++r) {
                if (r == p) continue;
                const double f = a[r][p] / a[p][p];
                for (int c = p; c < 5; ++c) a[r][c] -= f * a[p][c];
            }
        }
        for (int c = 0; c < 4; ++c) m[k * 4 + c] = a[c][4] / a[c][c];
    }
    return m;
}

// Quality, as counters: the simplex's final cost beside the least-squares
// optimum, and their ratio (1 is as good as the model allows).
void FitQuality(benchmark::State &state) {
    const double noise = static_cast<double>(state.range(0)) / 10.0;
    openVirtualTracker();
    const std::vector<targ_struct_2eye> points = viewerTargets(noise);
    std::vector<std::array<double, 4>> e;
    std::vector<std::array<double, 3>> t;
    for (const targ_struct_2eye &p : points) {
        const double ex = p.leftGazeX / kRpc, ey = p.leftGazeY / kRpc;
        e.push_back({ex, ey, 1 - std::sqrt(ex * ex + ey * ey), 1});
        t.push_back({p.targetX, p.targetY, kViewingDistance});
    }
    Matrix left, right;
    for (auto _ : state) fitAsTheViewerDoes(points, left, right);
    const double simplex = cost(left, e, t), exact = cost(leastSquares(e, t), e, t);
    state.counters["simplex_cost"] = simplex;
    state.counters["lsq_cost"] = exact;
    state.counters["ratio"] = exact > 0 ? simplex / exact : 0;
}
// Argument: gaze noise in tenths of a camera pixel (0 clean).
BENCHMARK(FitQuality)->Arg(0)->Arg(2)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
