// Report building for the virtual tracker and for tests.
#include <cstring>

#include "ocuvia_sim.h"

namespace ocuvia_sim {
namespace {

// Writes v little-endian, low byte at offset and high byte at offset + 1, so 0x3410 becomes 0x10
// then 0x34; offset + 1 must lie inside the report, as nothing here checks it.
void put16(Report &r, size_t offset, uint16_t v) {
    r[offset] = static_cast<uint8_t>(v);
    r[offset + 1] = static_cast<uint8_t>(v >> 8);
}
// A signed value is stored as its two's-complement bit pattern, so -1 becomes 0xFF 0xFF.
void putS16(Report &r, size_t offset, int16_t v) { put16(r, offset, static_cast<uint16_t>(v)); }

// Lays out the message id at bytes 0-1, the trigger at bytes 4-5 and the frame counter as eight
// little-endian bytes at 8-15; bytes 2-3 and 6-7 stay zero from the value-initialised report.
Report header(MessageId id, uint64_t frame, uint16_t trigger) {
    Report r{};
    put16(r, 0, static_cast<uint16_t>(id));
    put16(r, 4, trigger);
    for (size_t i = 0; i < 8; ++i) r[8 + i] = static_cast<uint8_t>(frame >> (8 * i));
    return r;
}

// A raw block takes 24 bytes: four unsigned words, then eight signed words from at + 8. The left
// block at 16 ends at 39, and the right one at 40 ends at 63.
void putRawBlock(Report &r, size_t at, const RawEyeBlock &b) {
    put16(r, at, b.status);
    put16(r, at + 2, b.aux1);
    put16(r, at + 4, b.aux2);
    put16(r, at + 6, b.scale);
    const int16_t words[] = {b.pupilHeight, b.pupilWidth, b.pupilX,  b.pupilY,
                             b.glint1X,     b.glint1Y,    b.glint2X, b.glint2Y};
    for (size_t i = 0; i < 8; ++i) putS16(r, at + 8 + 2 * i, words[i]);
}

// Three unsigned words, then nine signed words from at + 6, also fill 24 bytes, so the same two
// block offsets serve both report kinds.
void putCalibratedBlock(Report &r, size_t at, const CalibratedEyeBlock &b) {
    put16(r, at, b.status);
    put16(r, at + 2, b.aux1);
    put16(r, at + 4, b.aux2);
    const int16_t words[] = {b.pupilHeight, b.pupilWidth, b.screenX,   b.screenY, b.aux3,
                             b.azimuth,     b.elevation,  b.longitude, b.latitude};
    for (size_t i = 0; i < 9; ++i) putS16(r, at + 6 + 2 * i, words[i]);
}

constexpr size_t kLeftBlock = 16;
constexpr size_t kRightBlock = 40;

constexpr uint16_t kProductIdHalo = 0x3410;
constexpr uint16_t kProductIdPrism = 0x3411;
constexpr uint16_t kProductIdVista = 0x3412;

}  // namespace

// Any model other than Prism or Vista, an unknown number included, is treated as Halo, as in
// modelName.
uint16_t productIdOfModel(int model) {
    switch (model) {
        case Model::kPrism: return kProductIdPrism;
        case Model::kVista: return kProductIdVista;
        default: return kProductIdHalo;
    }
}

const char *modelName(int model) {
    switch (model) {
        case Model::kPrism: return "Prism";
        case Model::kVista: return "Vista";
        default: return "Halo";
    }
}

Report rawReport(uint64_t frame, const RawEyeBlock &left, const RawEyeBlock &right, uint16_t trigger) {
    Report r = header(MessageId::kRawReport, frame, trigger);
    putRawBlock(r, kLeftBlock, left);
    putRawBlock(r, kRightBlock, right);
    return r;
}

Report calibratedReport(uint64_t frame, const CalibratedEyeBlock &left, const CalibratedEyeBlock &right,
                        uint16_t trigger) {
    Report r = header(MessageId::kCalibratedReport, frame, trigger);
    putCalibratedBlock(r, kLeftBlock, left);
    putCalibratedBlock(r, kRightBlock, right);
    return r;
}

// Sets only the id at bytes 0-1 and the key at bytes 2-3; every other byte stays zero.
Report reportWithId(uint16_t id, uint16_t key) {
    Report r{};
    put16(r, 0, id);
    put16(r, 2, key);
    return r;
}

}  // namespace ocuvia_sim
