// Calibration fitting: the downhill simplex search for an eye's 4 x 4
// calibration matrix.
//
// The results must be reproducible bit for bit from the inputs on any
// machine, so this unit is built without floating-point contraction or
// reassociation and every sum runs in a fixed order.
#pragma once

#include <cstdint>

#include "ocuvia.h"

namespace ocuvia {

inline constexpr uint32_t kMaxCalibrationTargets = OCUVIA_MAX_CALIBRATION_TARGETS;
inline constexpr int kMatrixElements = 16;

// The data one fit pass works on: every cost evaluation reads it.
struct CalibrationFitTables {
    uint32_t targetCount = 0;
    double targetPoints[kMaxCalibrationTargets][4] = {};  // (x, y, viewing distance, 1)
    double eyeVectors[kMaxCalibrationTargets][4] = {};    // (ex, ey, ez, 1)
};

extern CalibrationFitTables calibrationFitTables;

// Sum over the targets of the squared residuals of rows 1 to 3 of M * E.
double calibrationCost(const double (&matrix)[kMatrixElements]);

// One fit pass: three searches with tightening tolerances, then the
// matrix printed. Returns the final cost truncated to an int32
// (INT32_MAX when it is not finite or too large). count must be at most 16.
int32_t calibrationFitPass(uint32_t count, const targ_struct *points, double (&matrix)[kMatrixElements], double rpc,
                           double viewingDistance);

}  // namespace ocuvia
