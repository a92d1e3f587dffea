// The tracker's HID report protocol: message framing, reading reports in,
// waiting for replies and the pauses after commands.
//
// Every message in either direction is one 64-byte report without a report
// number; multi-byte fields are little-endian.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

namespace ocuvia {

inline constexpr size_t kReportSize = 64;

// Little-endian fields of a report, read with plain loads.
static_assert(std::endian::native == std::endian::little, "reports are read and written in host order");
template <typename T>
inline T readLittleEndian(const uint8_t *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline uint16_t readU16(const uint8_t *p) { return readLittleEndian<uint16_t>(p); }
inline int16_t readI16(const uint8_t *p) { return static_cast<int16_t>(readU16(p)); }
inline uint64_t readU64(const uint8_t *p) { return readLittleEndian<uint64_t>(p); }
inline void writeU16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline constexpr uint16_t kMsgResultsTypeRaw = 104;
inline constexpr uint16_t kMsgResultsTypeCalibrated = 105;
inline constexpr uint16_t kMsgRawResult = 200;
inline constexpr uint16_t kMsgCalibratedResult = 201;
inline constexpr uint16_t kMsgCalibrationBlock = 301;
inline constexpr uint16_t kMsgSetParam = 303;
inline constexpr uint16_t kMsgFirmwareInfo = 400;
inline constexpr uint16_t kMsgGetCalibration = 401;
inline constexpr uint16_t kMsgGetParam = 402;

inline constexpr int kCommandPauseMs = 50;
inline constexpr int kReplyPollPauseMs = 1;
inline constexpr int kReplyEmptyReadLimit = 100;

// A message to the device: every byte the sender does not set is zero.
struct Message {
    explicit Message(uint16_t id) { putU16(0, id); }
    void putU16(size_t offset, uint16_t value) { writeU16(bytes + offset, value); }
    void putI32(size_t offset, int32_t value) {
        const auto v = static_cast<uint32_t>(value);
        for (size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    void putF32(size_t offset, float value) { putI32(offset, std::bit_cast<int32_t>(value)); }
    uint8_t bytes[kReportSize] = {};
};

// Writes one message as report number 0 followed by its 64 bytes.
// Returns the byte count hidapi reports (65), or -1 on failure.
int writeMessage(const Message &message);

// Reads every report waiting for the open tracker into the sample queue,
// until a read finds nothing or fails. Reports shorter than 64 bytes are
// skipped. Returns what the last read returned: 0 (nothing waiting) or
// negative (the read failed).
int takeInWaitingReports();

// Waits for a reply with the given id (and, when key >= 0, with bytes 2-3
// equal to key). Tracking reports that arrive meanwhile are queued, other
// reports are dropped. Gives up after the 100th empty read (1 ms apart) or
// on a failing read. On success the reply is in reply.
bool awaitReply(uint8_t (&reply)[kReportSize], uint16_t id, int32_t key);
inline constexpr int32_t kNoKey = -1;

// Lets the given time pass without writing to the device while reports keep
// flowing into the sample queue, so that the operating system's small
// report buffer cannot overflow during a command's pause.
void pauseWhileReading(int milliseconds);

// Runs work, which may block for a while (GStreamer's state changes), on a
// thread of its own while this thread keeps taking reports in about once a
// millisecond, as the pauses do. Returns when the work is done. Without an
// open tracker there is nothing to read and the work runs here.
void runWhileReading(const std::function<void()> &work);

// Asks the tracker for its firmware version and build text and caches both
// ("Not supported." and 0 when it does not answer).
void queryFirmwareInfo();

}  // namespace ocuvia
