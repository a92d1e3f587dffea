#include "calibration_fit.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

#include "connection.h"
#include "intake.h"

namespace ocuvia {

constinit CalibrationFitTables calibrationFitTables;

namespace {

// A fit only looks whether a tracker is open, under the library lock.
bool trackerIsOpen() {
    const LibraryCall call;
    return tracker.isOpen();
}

constexpr int kVertices = kMatrixElements + 1;
constexpr int kEvaluationLimit = 100000;

using Matrix = double[kMatrixElements];

struct Simplex {
    double vertices[kVertices][kMatrixElements];
    double cost[kVertices];
    double columnSums[kMatrixElements];  // psum
};

// Row k of M * E, accumulated from the left starting at 0.
double rowTimesVector(const Matrix &m, int row, const double (&e)[4]) {
    double sum = 0.0;
    for (int c = 0; c < 4; ++c) sum = sum + m[row * 4 + c] * e[c];
    return sum;
}

// Summed in vertex order from vertex 0 itself (not from 0.0, which would
// turn a column of negative zeros into a positive one).
void sumColumns(Simplex &s) {
    for (int j = 0; j < kMatrixElements; ++j) {
        double sum = s.vertices[0][j];
        for (int i = 1; i < kVertices; ++i) sum = sum + s.vertices[i][j];
        s.columnSums[j] = sum;
    }
}

// Moves the highest vertex through the opposite face by the factor fac
// (-1 reflects, 2 expands, 0.5 contracts) and keeps the result if it is
// lower. Returns its cost.
double tryVertex(Simplex &s, int ihi, double fac) {
    const double fac1 = (1.0 - fac) * 0.0625;  // over the 16 dimensions
    const double fac2 = fac1 - fac;
    double trial[kMatrixElements];
    for (int j = 0; j < kMatrixElements; ++j) trial[j] = s.columnSums[j] * fac1 - s.vertices[ihi][j] * fac2;
    const double cost = calibrationCost(trial);
    if (cost < s.cost[ihi]) {
        s.cost[ihi] = cost;
        for (int j = 0; j < kMatrixElements; ++j) {
            s.columnSums[j] += trial[j] - s.vertices[ihi][j];
            s.vertices[ihi][j] = trial[j];
        }
    }
    return cost;
}

// The Nelder-Mead search. Returns the number of cost evaluations counted,
// or -1 when the limit ran out first. On convergence the lowest vertex is
// moved to vertex 0.
int32_t minimise(Simplex &s, double ftol) {
    int32_t evaluations = 0;
    sumColumns(s);
    for (;;) {
        // Ties for the lowest go to the last vertex; a vertex becomes the
        // highest (or next highest) only when strictly higher.
        int ilo = 0, ihi, inhi;
        if (s.cost[0] > s.cost[1]) {
            ihi = 0;
            inhi = 1;
        } else {
            ihi = 1;
            inhi = 0;
        }
        for (int i = 0; i < kVertices; ++i) {
            if (s.cost[i] <= s.cost[ilo]) ilo = i;
            if (s.cost[i] > s.cost[ihi]) {
                inhi = ihi;
                ihi = i;
            } else if (s.cost[i] > s.cost[inhi] && i != ihi) {
                inhi = i;
            }
        }
        const double rtol = 2.0 * std::fabs(s.cost[ihi] - s.cost[ilo]) /
                            (std::fabs(s.cost[ihi]) + std::fabs(s.cost[ilo]) + 1e-10);
        if (rtol < ftol) {
            std::swap(s.cost[0], s.cost[ilo]);
            std::swap(s.vertices[0], s.vertices[ilo]);
            return evaluations;
        }
        if (evaluations >= kEvaluationLimit) return -1;
        evaluations += 2;
        double trialCost = tryVertex(s, ihi, -1.0);
        if (trialCost <= s.cost[ilo]) {
            tryVertex(s, ihi, 2.0);
        } else if (trialCost >= s.cost[inhi]) {
            const double saved = s.cost[ihi];
            trialCost = tryVertex(s, ihi, 0.5);
            if (trialCost >= saved) {
                // Shrink every vertex halfway towards the lowest; the column
                // sums serve as scratch for each new vertex.
                for (int i = 0; i < kVertices; ++i) {
                    if (i == ilo) continue;
                    for (int j = 0; j < kMatrixElements; ++j) {
                        s.columnSums[j] = 0.5 * (s.vertices[i][j] + s.vertices[ilo][j]);
                        s.vertices[i][j] = s.columnSums[j];
                    }
                    s.cost[i] = calibrationCost(s.columnSums);
                }
                evaluations += kMatrixElements;
                sumColumns(s);
            }
        } else {
            evaluations -= 1;
        }
    }
}

// A search from a unit-step simplex around the matrix; the matrix takes
// vertex 0 whatever the outcome.
int32_t simplexFit(Matrix &matrix, double ftol) {
    Simplex s;
    for (int i = 0; i < kVertices; ++i) {
        std::memcpy(s.vertices[i], matrix, sizeof matrix);
        if (i > 0) s.vertices[i][i - 1] += 1.0;
        s.cost[i] = calibrationCost(s.vertices[i]);
    }
    const int32_t result = minimise(s, ftol);
    std::memcpy(matrix, s.vertices[0], sizeof matrix);
    return result;
}

void printMatrix(const Matrix &m) {
    std::printf("Final Calibration Matrix:\n{");
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) std::printf("%f, ", m[r * 4 + c]);
        std::printf("\n");
    }
    std::printf("}\n");
    std::fflush(stdout);
}

int32_t errorOf(double cost) {
    // A sum of squares is never negative; anything else, or anything past
    // int32, cannot be told apart from a failed fit.
    if (!(cost >= 0.0) || !(cost < 2147483648.0)) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(cost);
}

}  // namespace

double calibrationCost(const Matrix &matrix) {
    const CalibrationFitTables &t = calibrationFitTables;
    double total = 0.0;
    for (uint32_t i = 0; i < t.targetCount; ++i) {
        double target = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double residual = rowTimesVector(matrix, k, t.eyeVectors[i]) - t.targetPoints[i][k];
            target = target + residual * residual;
        }
        total = total + target;
    }
    return total;
}

int32_t calibrationFitPass(uint32_t count, const targ_struct *points, Matrix &matrix, double rpc,
                           double viewingDistance) {
    if (!trackerIsOpen()) return OCUVIA_ERR_NO_DEVICE;
    CalibrationFitTables &t = calibrationFitTables;
    t.targetCount = count;
    for (uint32_t i = 0; i < count; ++i) {
        const targ_struct &p = points[i];
        t.targetPoints[i][0] = p.targetX;
        t.targetPoints[i][1] = p.targetY;
        t.targetPoints[i][2] = viewingDistance;
        t.targetPoints[i][3] = 1.0;
        const double ex = p.gazeX / rpc;
        const double ey = p.gazeY / rpc;
        t.eyeVectors[i][0] = ex;
        t.eyeVectors[i][1] = ey;
        t.eyeVectors[i][2] = 1.0 - std::sqrt(ex * ex + ey * ey);
        t.eyeVectors[i][3] = 1.0;
    }
    for (double ftol : {0.001, 0.0001, 0.00001}) simplexFit(matrix, ftol);
    const double cost = calibrationCost(matrix);
    printMatrix(matrix);
    return errorOf(cost);
}

}  // namespace ocuvia

using namespace ocuvia;

namespace {

constexpr int kPassesPerEye = 3;

int32_t fitEye(uint32_t count, const targ_struct *points, double *matrix, double rpc, double viewingDistance) {
    auto &m = *reinterpret_cast<double(*)[kMatrixElements]>(matrix);
    int32_t error = 0;
    for (int pass = 0; pass < kPassesPerEye; ++pass) error = calibrationFitPass(count, points, m, rpc, viewingDistance);
    return error;
}

// One fit at a time: they share the fit's tables. Not the library lock,
// which a fit (that may take a while) would keep from the intake thread.
std::mutex fitMutex;

}  // namespace

extern "C" {

OCUVIA_API int32_t dvoOcuviaCalibrateSingle(uint32_t count, const targ_struct *points, double *matrix, double rpc,
                                            double viewingDistance) {
    const std::lock_guard oneFit(fitMutex);
    if (!trackerIsOpen()) return OCUVIA_ERR_NO_DEVICE;
    if (count > kMaxCalibrationTargets || matrix == nullptr || (points == nullptr && count > 0))
        return OCUVIA_ERR_BAD_ARGUMENT;
    return fitEye(count, points, matrix, rpc, viewingDistance);
}

OCUVIA_API int32_t dvoOcuviaCalibrateDual(uint32_t count, const targ_struct_2eye *points, double *leftMatrix,
                                          double *rightMatrix, double rpc, double viewingDistance,
                                          int32_t *leftError, int32_t *rightError) {
    const std::lock_guard oneFit(fitMutex);
    if (!trackerIsOpen()) return OCUVIA_ERR_NO_DEVICE;
    if (count > kMaxCalibrationTargets || leftMatrix == nullptr || rightMatrix == nullptr || leftError == nullptr ||
        rightError == nullptr || (points == nullptr && count > 0))
        return OCUVIA_ERR_BAD_ARGUMENT;
    targ_struct eyePoints[kMaxCalibrationTargets];
    for (uint32_t i = 0; i < count; ++i)
        eyePoints[i] = {points[i].targetX, points[i].targetY, points[i].leftGazeX, points[i].leftGazeY};
    *leftError = fitEye(count, eyePoints, leftMatrix, rpc, viewingDistance);
    for (uint32_t i = 0; i < count; ++i)
        eyePoints[i] = {points[i].targetX, points[i].targetY, points[i].rightGazeX, points[i].rightGazeY};
    *rightError = trackerIsOpen() ? fitEye(count, eyePoints, rightMatrix, rpc, viewingDistance) : OCUVIA_ERR_NO_DEVICE;
    return OCUVIA_OK;
}

}  // extern "C"
