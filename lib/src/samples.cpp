/*
 * Turns tracking reports into samples and keeps them in one ring shared by the intake thread and
 * the exported calls, both under the library lock. ingestReport checks the report id, claims a
 * zeroed entry, and has decodeReport store each eye's block straight into it through EyeFields
 * references. On the Vista model a second entry takes the right block as a further left-eye
 * sample. The caller of ingestReport sets the new entries' host clock tags afterwards. The
 * exported getters first read any waiting reports, then pop the oldest sample.
 */
#include "samples.h"

#include <algorithm>
#include <cstring>

#include "connection.h"
#include "host_clock.h"
#include "intake.h"
#include "protocol.h"

namespace ocuvia {

// constinit makes the ring statically initialised, so no constructor runs for it at load and any
// code may use it from the start.
constinit ResultQueue resultQueue;

namespace {

// One eye's fields of a sample. The left eye's start at offset 12 and the
// right eye's at 80 with the same layout, which the Vista split relies on.
// The decoder stores straight into the sample through these references:
// building an eye elsewhere and copying it in costs more than the decoding.
struct EyeFields {
    // Each reference binds to a field of one sample, so an EyeFields is only valid while that
    // sample is.
    uint16_t &aux1, &aux2;
    float &glintX, &glintY, &pupilX, &pupilY, &pupilWidth, &pupilHeight, &gazeX, &gazeY;
    float &screenX, &screenY, &aux3, &azimuth, &elevation, &longitude, &latitude;
    uint8_t &tracked, &pupilFound;
};

[[gnu::always_inline]] inline EyeFields leftEye(T_RESULTS_STRUCT &s) {
    return {s.leftAux1,      s.leftAux2,      s.leftGlintX,     s.leftGlintY,      s.leftPupilX,
            s.leftPupilY,    s.leftPupilWidth, s.leftPupilHeight, s.leftGazeX,       s.leftGazeY,
            s.leftScreenX,   s.leftScreenY,   s.leftAux3,       s.leftAzimuth,     s.leftElevation,
            s.leftLongitude, s.leftLatitude,  s.leftTracked,    s.leftPupilFound};
}

[[gnu::always_inline]] inline EyeFields rightEye(T_RESULTS_STRUCT &s) {
    return {s.rightAux1,      s.rightAux2,      s.rightGlintX,     s.rightGlintY,      s.rightPupilX,
            s.rightPupilY,    s.rightPupilWidth, s.rightPupilHeight, s.rightGazeX,       s.rightGazeY,
            s.rightScreenX,   s.rightScreenY,   s.rightAux3,       s.rightAzimuth,     s.rightElevation,
            s.rightLongitude, s.rightLatitude,  s.rightTracked,    s.rightPupilFound};
}

// Both eyes' fields share one layout, so copying kEyeBytes from the right eye's first field to the
// left eye's first field moves each field onto its match. The static_assert checks this by the
// offset of the last field.
constexpr size_t kLeftEye = offsetof(T_RESULTS_STRUCT, leftAux1);
constexpr size_t kRightEye = offsetof(T_RESULTS_STRUCT, rightAux1);
constexpr size_t kEyeBytes = kRightEye - kLeftEye;
static_assert(offsetof(T_RESULTS_STRUCT, rightPupilFound) - kRightEye ==
              offsetof(T_RESULTS_STRUCT, leftPupilFound) - kLeftEye);

// Offsets within the report: right block minus left block is 40 - 16 = 24 bytes, the size of one
// eye's block (status at 0 through the second glint's Y word at 22).
constexpr size_t kTriggerOffset = 4;
constexpr size_t kFrameOffset = 8;
constexpr size_t kLeftBlock = 16;
constexpr size_t kRightBlock = 40;
constexpr size_t kStatusCountMask = 0x00F0;

// Status word: bit 0 pupil found, bit 1 tracked, bits 2 and 3 glints
// present. Returns the word with bits 4-7 replaced by the glint count.
[[gnu::always_inline]] inline uint16_t decodeStatus(const uint8_t *block, const EyeFields &eye) {
    const uint16_t status = readU16(block);
    // Example: status 0x000E has bits 2 and 3 set, so glints is 2, and tracked is 1 because bit 1
    // is set. The returned word is (0x0E & ~0xF0) | 0x20 = 0x2E.
    const int glints = ((status >> 2) & 1) + ((status >> 3) & 1);
    eye.pupilFound = status & 1;
    eye.tracked = (glints >= 1 && (status & 2)) ? 1 : 0;
    eye.aux1 = readU16(block + 2);
    eye.aux2 = readU16(block + 4);
    return static_cast<uint16_t>((status & ~kStatusCountMask) | (glints << 4));
}

// One glint coordinate: the mean of both glints when the second one's word
// for this axis is non-zero, otherwise the first glint alone.
[[gnu::always_inline]] inline float glintCoordinate(int16_t first, int16_t second, uint16_t scale, float f) {
    // Example with scale 10: first 100 and second 120 give 220 / 20 = 11.0. First 100 and second 0
    // give 100 / 10 = 10.0. The sum is taken in 32 bits, so 30000 + 30000 stays exact.
    if (second == 0) return static_cast<float>(first) / f;
    const int32_t sum = int32_t{first} + int32_t{second};
    const int32_t doubledScale = 2 * int32_t{scale};
    return static_cast<float>(sum) / static_cast<float>(doubledScale);
}

[[gnu::always_inline]] inline uint16_t decodeRawEye(const uint8_t *block, const EyeFields &eye) {
    const uint16_t status = decodeStatus(block, eye);
    const uint16_t scale = readU16(block + 6);
    // A zero scale never comes from the device; its fields stay 0 rather
    // than becoming infinities that would reach charts and files.
    if (scale == 0) return status;
    const float f = static_cast<float>(scale);
    eye.pupilHeight = static_cast<float>(readI16(block + 8)) / f;
    eye.pupilWidth = static_cast<float>(readI16(block + 10)) / f;
    eye.pupilX = static_cast<float>(readI16(block + 12)) / f;
    eye.pupilY = static_cast<float>(readI16(block + 14)) / f;
    eye.glintX = glintCoordinate(readI16(block + 16), readI16(block + 20), scale, f);
    eye.glintY = glintCoordinate(readI16(block + 18), readI16(block + 22), scale, f);
    // Gaze is the pupil-to-glint vector in the same scaled units as both.
    eye.gazeX = eye.pupilX - eye.glintX;
    eye.gazeY = eye.pupilY - eye.glintY;
    return status;
}

[[gnu::always_inline]] inline float fromThirtySeconds(const uint8_t *p) {
    // Fixed point in 32nds: a raw 64 becomes 2.0 and a raw -16 becomes -0.5.
    return static_cast<float>(readI16(p)) * 0.03125f;
}

[[gnu::always_inline]] inline uint16_t decodeCalibratedEye(const uint8_t *block, const EyeFields &eye) {
    const uint16_t status = decodeStatus(block, eye);
    eye.pupilHeight = fromThirtySeconds(block + 6);
    eye.pupilWidth = fromThirtySeconds(block + 8);
    eye.screenX = fromThirtySeconds(block + 10);
    eye.screenY = fromThirtySeconds(block + 12);
    eye.aux3 = fromThirtySeconds(block + 14);
    eye.azimuth = fromThirtySeconds(block + 16);
    eye.elevation = fromThirtySeconds(block + 18);
    eye.longitude = fromThirtySeconds(block + 20);
    eye.latitude = fromThirtySeconds(block + 22);
    return status;
}

}  // namespace

bool decodeReport(uint8_t *report, T_RESULTS_STRUCT &sample) {
    // Work on a private copy: the sample cannot alias it, so the compiler
    // need not reload report bytes after every field it stores.
    uint8_t in[kReportSize];
    std::memcpy(in, report, kReportSize);
    const uint16_t id = readU16(in);
    uint16_t leftStatus, rightStatus;
    if (id == kMsgRawResult) {
        leftStatus = decodeRawEye(in + kLeftBlock, leftEye(sample));
        rightStatus = decodeRawEye(in + kRightBlock, rightEye(sample));
    } else if (id == kMsgCalibratedResult) {
        leftStatus = decodeCalibratedEye(in + kLeftBlock, leftEye(sample));
        rightStatus = decodeCalibratedEye(in + kRightBlock, rightEye(sample));
    } else {
        return false;
    }
    // These go into the caller's buffer, not the copy, so the decoding above still reads the
    // device's own status bits.
    writeU16(report + kLeftBlock, leftStatus);
    writeU16(report + kRightBlock, rightStatus);
    sample.reportId = id;
    // Any non-zero trigger word becomes 1.
    sample.trigger = readU16(in + kTriggerOffset) != 0 ? 1 : 0;
    sample.frameCount = readU64(in + kFrameOffset);
    return true;
}

T_RESULTS_STRUCT &ResultQueue::claim(uint32_t tag) {
    // When writeIndex has caught up with readIndex and the ring is not empty, it is full.
    // Advancing readIndex drops the oldest sample, so with 1000 queued the count returns to 1000
    // after the push.
    if (writeIndex_ == readIndex_ && count_ != 0) {
        readIndex_ = (readIndex_ + 1) % kCapacity;
        --count_;
    }
    T_RESULTS_STRUCT &entry = entries_[writeIndex_];
    // decodeReport needs an all-zero sample. This also removes the fields left by the overwritten
    // sample.
    entry = T_RESULTS_STRUCT{};
    tags_[writeIndex_] = tag;
    ++count_;
    writeIndex_ = (writeIndex_ + 1) % kCapacity;
    return entry;
}

bool ResultQueue::pop(T_RESULTS_STRUCT &out) {
    uint32_t tag = 0;
    return pop(out, tag);
}

bool ResultQueue::pop(T_RESULTS_STRUCT &out, uint32_t &tag) {
    // An empty ring leaves out and tag untouched.
    if (count_ <= 0) return false;
    out = entries_[readIndex_];
    tag = tags_[readIndex_];
    --count_;
    readIndex_ = (readIndex_ + 1) % kCapacity;
    return true;
}

void ResultQueue::setNewestTags(int32_t count, uint32_t tag) {
    // Walks back from the next write position, with kCapacity added to keep the modulo
    // non-negative: with writeIndex 0, k = 1 reaches entry 999. Capping at count_ keeps it off
    // entries already popped.
    for (int32_t k = 1; k <= std::min(count, count_); ++k) tags_[(writeIndex_ - k + kCapacity) % kCapacity] = tag;
}

void ResultQueue::markNewestTags(int32_t count, uint32_t bits) {
    for (int32_t k = 1; k <= std::min(count, count_); ++k) tags_[(writeIndex_ - k + kCapacity) % kCapacity] |= bits;
}

void ResultQueue::clear() {
    std::memset(entries_, 0, sizeof entries_);
    std::memset(tags_, 0, sizeof tags_);
    writeIndex_ = readIndex_ = count_ = 0;
}

int ingestReport(uint8_t *report, OCUVIA_MODEL model, uint64_t *reportCounter) {
    const uint16_t id = readU16(report);
    if (id != kMsgRawResult && id != kMsgCalibratedResult) return 0;
    // Claimed with tag 0. readReport sets the tags of the new samples once the host clock model
    // has seen the report.
    T_RESULTS_STRUCT &first = resultQueue.claim();
    // The id was checked above, so decoding cannot fail here.
    decodeReport(report, first);
    // This is the report's own counter, read before the Vista split doubles frameCount.
    if (reportCounter != nullptr) *reportCounter = first.frameCount;
    if (model != OCUVIA_MODEL_VISTA) return 1;

    // Both blocks are successive frames of the one eye: the right block
    // becomes a second sample, in the left-eye fields.
    T_RESULTS_STRUCT &second = resultQueue.claim();
    auto *firstBytes = reinterpret_cast<uint8_t *>(&first);
    const uint64_t frame = first.frameCount;
    // Example: report frame 7 becomes samples 14 (left block) and 15 (right block).
    first.frameCount = frame * 2;
    second.frameCount = frame * 2 + 1;
    second.reportId = first.reportId;
    second.trigger = first.trigger;
    // second is freshly zeroed, so after this copy it holds only the right block's data, in the
    // left-eye fields.
    std::memcpy(reinterpret_cast<uint8_t *>(&second) + kLeftEye, firstBytes + kRightEye, kEyeBytes);
    std::memset(firstBytes + kRightEye, 0, kEyeBytes);
    return 2;
}

}  // namespace ocuvia

using namespace ocuvia;

// Returns how many samples remain after the pop, or OCUVIA_ERR_NO_DATA when none was queued.
// Reading waiting reports first lets a caller without the intake thread still get fresh samples.
extern "C" OCUVIA_API int32_t dvoOcuviaGetResult(T_RESULTS_STRUCT *result) {
    const LibraryCall call;
    if (!tracker.isOpen()) return OCUVIA_ERR_NO_DEVICE;
    if (result == nullptr) return OCUVIA_ERR_BAD_ARGUMENT;
    takeInWaitingReports();
    if (!resultQueue.pop(*result)) return OCUVIA_ERR_NO_DATA;
    return resultQueue.count();
}

extern "C" OCUVIA_API int32_t dvoOcuviaGetResultWithTime(T_RESULTS_STRUCT *result, double *hostTime) {
    const LibraryCall call;
    if (!tracker.isOpen()) return OCUVIA_ERR_NO_DEVICE;
    if (result == nullptr || hostTime == nullptr) return OCUVIA_ERR_BAD_ARGUMENT;
    takeInWaitingReports();
    uint32_t tag = 0;
    if (!resultQueue.pop(*result, tag)) return OCUVIA_ERR_NO_DATA;
    *hostTime = hostClock.timeOf(result->frameCount, tag);
    return resultQueue.count();
}

extern "C" OCUVIA_API int32_t dvoOcuviaGetClockState(OCUVIA_CLOCK_STATE *state) {
    const LibraryCall call;
    if (!tracker.isOpen()) return OCUVIA_ERR_NO_DEVICE;
    // The clock state is copied while the library lock is held, so no intake changes it in the
    // middle of the copy.
    if (state == nullptr) return OCUVIA_ERR_BAD_ARGUMENT;
    hostClock.state(*state);
    return OCUVIA_OK;
}
