// The exported functions for the tracker's calibration tables: uploading an
// eye's matrix and RPC, reading them back and verifying what was stored.
#include <cmath>
#include <limits>

#include "connection.h"
#include "intake.h"
#include "protocol.h"
#include "samples.h"

using namespace ocuvia;

namespace {

static_assert(std::numeric_limits<float>::is_iec559, "table values travel as IEEE float32");

constexpr uint16_t kLeftTables = 1;
constexpr uint16_t kRightTables = 4;
constexpr size_t kTablesPerEye = 3;
constexpr size_t kMatrixElements = 16;
constexpr size_t kRpcTable = 2;  // of an eye's three
constexpr size_t kRpcOffset = 16;
// The tracker's tables need a longer pause after the last one before they
// are read back.
constexpr int kTablesSettleMs = 100;

constexpr int32_t kFirstElementMismatch = -101;
// The interface reports a differing RPC with the no-device code.
constexpr int32_t kRpcMismatch = -100;

// Where matrix element k travels: A11..A42 in an eye's first table from
// offset 8, A43 and A44 in its second from offset 4.
struct Slot {
    size_t table;
    size_t offset;
};
constexpr size_t kFirstTableElements = 14;
constexpr Slot slotOf(size_t k) {
    return k < kFirstTableElements ? Slot{0, 8 + 4 * k} : Slot{1, 4 + 4 * (k - kFirstTableElements)};
}
static_assert(slotOf(kFirstTableElements - 1).offset == 60 && slotOf(kMatrixElements - 1).offset == 8);

uint16_t firstTable(T_EYE eye) { return eye == EYE_RIGHT ? kRightTables : kLeftTables; }

// The wire value of RPC. std::trunc rather than a cast to an integer type:
// an RPC beyond the integer range must not be undefined behaviour.
float rpcOnWire(double rpc) { return static_cast<float>(std::trunc(rpc)); }

// Writes an eye's three tables with the pauses the tracker needs between
// them. A write that fails shows up in the read-back.
void writeTables(uint16_t base, const double *matrix, double rpc) {
    Message tables[kTablesPerEye] = {Message(kMsgCalibrationBlock), Message(kMsgCalibrationBlock),
                                     Message(kMsgCalibrationBlock)};
    for (size_t t = 0; t < kTablesPerEye; ++t) tables[t].putU16(2, static_cast<uint16_t>(base + t));
    for (size_t k = 0; k < kMatrixElements; ++k)
        tables[slotOf(k).table].putF32(slotOf(k).offset, static_cast<float>(matrix[k]));
    tables[kRpcTable].putF32(kRpcOffset, rpcOnWire(rpc));
    for (const Message &table : tables) {
        writeMessage(table);
        pauseWhileReading(kCommandPauseMs);
    }
    pauseWhileReading(kTablesSettleMs);
}

// Reads an eye's three tables in order into matrix and rpc; what earlier
// tables gave stays written when a later one does not arrive.
int32_t readTables(uint16_t base, double *matrix, double *rpc) {
    uint8_t reply[kReportSize];
    for (size_t t = 0; t < kTablesPerEye; ++t) {
        const auto table = static_cast<uint16_t>(base + t);
        Message request(kMsgGetCalibration);
        request.putU16(2, table);
        writeMessage(request);
        if (!tracker.isOpen() || !awaitReply(reply, kMsgCalibrationBlock, table)) return -(1 + table);
        for (size_t k = 0; k < kMatrixElements; ++k)
            if (slotOf(k).table == t) matrix[k] = readLittleEndian<float>(reply + slotOf(k).offset);
        if (t == kRpcTable) *rpc = readLittleEndian<float>(reply + kRpcOffset);
    }
    return OCUVIA_OK;
}

int32_t uploadCalibration(T_EYE eye, const double *matrix, double rpc) {
    if (!tracker.isOpen()) return OCUVIA_ERR_NO_DEVICE;
    if (matrix == nullptr) return OCUVIA_ERR_BAD_ARGUMENT;
    const uint16_t base = firstTable(eye);
    writeTables(base, matrix, rpc);

    double stored[kMatrixElements];
    double storedRpc = 0;
    if (const int32_t status = readTables(base, stored, &storedRpc); status != OCUVIA_OK) return status;
    // Compared as they travel: a double that float32 cannot hold still
    // verifies, and a NaN never does.
    for (size_t k = 0; k < kMatrixElements; ++k) {
        const auto sent = static_cast<float>(matrix[k]);
        const auto back = static_cast<float>(stored[k]);
        if (std::isnan(sent) || std::isnan(back) || sent != back)
            return kFirstElementMismatch - static_cast<int32_t>(k);
    }
    if (static_cast<float>(storedRpc) != rpcOnWire(rpc)) return kRpcMismatch;

    // A left calibration on the Vista model goes to the right eye's tables
    // too, and that upload's result is the caller's. Only EYE_LEFT itself
    // counts: other values merely fall back to the left tables.
    if (eye == EYE_LEFT && tracker.model == OCUVIA_MODEL_VISTA) return uploadCalibration(EYE_RIGHT, matrix, rpc);
    return OCUVIA_OK;
}

}  // namespace

extern "C" {

OCUVIA_API int32_t dvoOcuviaSetCalibrationSingle(T_EYE eye, const double *matrix, double rpc) {
    const LibraryCall call;
    return uploadCalibration(eye, matrix, rpc);
}

OCUVIA_API int32_t dvoOcuviaSetCalibrationDual(const double *leftMatrix, const double *rightMatrix, double rpc) {
    const LibraryCall call;
    // The right eye is uploaded even when the left one failed.
    const int32_t left = uploadCalibration(EYE_LEFT, leftMatrix, rpc);
    const int32_t right = uploadCalibration(EYE_RIGHT, rightMatrix, rpc);
    return left + right;
}

OCUVIA_API int32_t dvoOcuviaGetCalibration(T_EYE eye, double *matrix, double *rpc) {
    const LibraryCall call;
    if (!tracker.isOpen()) return OCUVIA_ERR_NO_DEVICE;
    if (matrix == nullptr || rpc == nullptr) return OCUVIA_ERR_BAD_ARGUMENT;
    return readTables(firstTable(eye), matrix, rpc);
}

}  // extern "C"
