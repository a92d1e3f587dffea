// The exported functions for the tracker connection, its commands and the
// library's versions. Sample hand-out is in samples.cpp.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "connection.h"
#include "host_clock.h"
#include "intake.h"
#include "protocol.h"
#include "samples.h"

using namespace ocuvia;

namespace {

constexpr unsigned short kVendorId = 0x0861;

struct ModelId {
    unsigned short productId;
    OCUVIA_MODEL model;
};
// Tried in this order when opening; the first that opens wins.
constexpr ModelId kModels[] = {
    {0x3410, OCUVIA_MODEL_HALO},
    {0x3411, OCUVIA_MODEL_PRISM},
    {0x3412, OCUVIA_MODEL_VISTA},
};

// A device counts as a tracker only when its vendor id matches and its product id is one of the
// kModels entries; any other product from the same vendor is not one.
bool isTracker(const hid_device_info &device) {
    if (device.vendor_id != kVendorId) return false;
    for (const ModelId &m : kModels)
        if (device.product_id == m.productId) return true;
    return false;
}

// Writes a device string as UTF-8 whatever the process locale is, so that a
// device name with non-ASCII characters cannot cut the line short.
void printWide(const wchar_t *text) {
    if (text == nullptr) {
        // As printf's %ls shows a missing string.
        std::fputs("(null)", stdout);
        return;
    }
    // Four bytes hold the longest UTF-8 sequence, so each character is written by one fwrite of n
    // bytes.
    char utf8[4];
    for (; *text != L'\0'; ++text) {
        auto c = static_cast<uint32_t>(*text);
        size_t n = 0;
        if (c < 0x80) {
            utf8[n++] = static_cast<char>(c);
        } else if (c < 0x800) {
            utf8[n++] = static_cast<char>(0xC0 | (c >> 6));
            utf8[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000 && (c < 0xD800 || c > 0xDFFF)) {
            utf8[n++] = static_cast<char>(0xE0 | (c >> 12));
            utf8[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c >= 0x10000 && c <= 0x10FFFF) {
            utf8[n++] = static_cast<char>(0xF0 | (c >> 18));
            utf8[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            utf8[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            utf8[n++] = '?';
        }
        std::fwrite(utf8, 1, n, stdout);
    }
}

void printDeviceFound(const hid_device_info &device) {
    std::printf("Device Found\n  type: %04hx %04hx\n  path: %s\n  serial_number: ", device.vendor_id,
                device.product_id, device.path != nullptr ? device.path : "(null)");
    printWide(device.serial_number);
    std::printf("\n");
    std::printf("  Manufacturer: ");
    printWide(device.manufacturer_string);
    std::printf("\n");
    std::printf("  Product:      ");
    printWide(device.product_string);
    std::printf("\n");
    std::printf("\n");
}

// Lists every HID device on standard output; true when one is a tracker.
bool listDevices() {
    // Zero for both ids makes hidapi enumerate every HID device. It returns null both when there
    // are none and on failure, and either case reads as no tracker.
    hid_device_info *devices = hid_enumerate(0, 0);
    if (devices == nullptr) return false;
    bool trackerSeen = false;
    for (const hid_device_info *d = devices; d != nullptr; d = d->next) {
        printDeviceFound(*d);
        // Once a tracker has been seen, the || skips isTracker, but every device is still printed.
        trackerSeen = trackerSeen || isTracker(*d);
    }
    hid_free_enumeration(devices);
    return trackerSeen;
}

bool openFirstTracker() {
    for (const ModelId &m : kModels) {
        // The model is set before each open, so after a success it matches the handle. After a
        // failure it is reset to none.
        tracker.model = m.model;
        tracker.handle = hid_open(kVendorId, m.productId, nullptr);
        if (tracker.handle != nullptr) return true;
    }
    tracker.model = OCUVIA_MODEL_NONE;
    return false;
}

constexpr size_t kDeviceStringCapacity = 255;

void printDeviceStrings() {
    using Reader = int (*)(hid_device *, wchar_t *, size_t);
    struct Line {
        const char *label;
        Reader read;
    };
    static constexpr Line lines[] = {
        {"Manufacturer String: ", hid_get_manufacturer_string},
        {"Product String: ", hid_get_product_string},
        {"Serial Number String: ", hid_get_serial_number_string},
    };
    wchar_t text[kDeviceStringCapacity];
    for (const Line &line : lines) {
        // Clearing the first character makes a failed read print an empty string. Forcing the last
        // slot to L'\0' ends the text even when the reader filled the whole buffer.
        text[0] = L'\0';
        line.read(tracker.handle, text, kDeviceStringCapacity);
        text[kDeviceStringCapacity - 1] = L'\0';
        std::fputs(line.label, stdout);
        printWide(text);
        std::fputs("\n", stdout);
    }
}

// Reads one parameter reply; false when the tracker did not answer.
bool queryParam(uint16_t id, uint8_t (&reply)[kReportSize]) {
    // The request carries the parameter id at offset 2. awaitReply accepts only a reply with the
    // same message type and id.
    Message request(kMsgGetParam);
    request.putU16(2, id);
    writeMessage(request);
    return awaitReply(reply, kMsgGetParam, id);
}

void setParam(int32_t id, int32_t value) {
    Message message(kMsgSetParam);
    // The id travels as 16 bits, so 65537 would go out as 1. The value follows at offset 4, and
    // every set is followed by the command pause.
    message.putU16(2, static_cast<uint16_t>(id));
    message.putI32(4, value);
    writeMessage(message);
    pauseWhileReading(kCommandPauseMs);
}

}  // namespace

extern "C" {

OCUVIA_API int32_t dvoOcuviaHidInit(void) {
    // The thread reads the tracker this closes; whoever wants it for the
    // next one starts it again.
    stopIntakeThread();
    // The lock is taken only after the intake thread has stopped, and it is held for the rest of
    // the init. Old samples are dropped along with the old handle.
    const LibraryCall call;
    tracker.close();
    resultQueue.clear();

    const bool trackerListed = listDevices();
    std::fflush(stdout);
    // With no tracker in the listing, the call returns without an error message. The listing has
    // already been flushed.
    if (!trackerListed) return OCUVIA_MODEL_NONE;
    if (!openFirstTracker()) {
        std::printf("HIDAPI: ERROR - Ocuvia not found!\n");
        std::fflush(stdout);
        return OCUVIA_MODEL_NONE;
    }
    printDeviceStrings();
    std::fflush(stdout);
    // The host clock is reset only once a tracker is open, because its argument depends on the
    // model that was opened.
    hostClock.reset(tracker.model == OCUVIA_MODEL_VISTA ? 2 : 1);
    // From here, hid_read on this handle returns at once when no report is waiting.
    hid_set_nonblocking(tracker.handle, 1);
    queryFirmwareInfo();
    writeMessage(Message(kMsgResultsTypeRaw));
    return tracker.model;
}

// The close always reports success, even when no tracker was open.
OCUVIA_API int32_t dvoOcuviaHidClose(void) {
    stopIntakeThread();
    const LibraryCall call;
    tracker.close();
    return OCUVIA_OK;
}

OCUVIA_API int32_t dvoOcuviaSetResultsType(OCUVIA_RESULTS_TYPE type) {
    const LibraryCall call;
    if (!tracker.isOpen()) return OCUVIA_ERR_NO_DEVICE;
    uint16_t id = 0;
    switch (type) {
        case OCUVIA_RESULTS_RAW: id = kMsgResultsTypeRaw; break;
        case OCUVIA_RESULTS_CALIBRATED: id = kMsgResultsTypeCalibrated; break;
        default: return OCUVIA_ERR_BAD_ARGUMENT;
    }
    // The caller gets writeMessage's own result, not OCUVIA_OK.
    const int written = writeMessage(Message(id));
    pauseWhileReading(kCommandPauseMs);
    // Samples of the previous type must not be handed out as the new one.
    resultQueue.clear();
    return written;
}

OCUVIA_API int32_t dvoOcuviaSetParam(OCUVIA_PARAMETER id, int32_t value) {
    const LibraryCall call;
    if (!tracker.isOpen()) return OCUVIA_ERR_NO_DEVICE;
    setParam(id, value);
    return OCUVIA_OK;
}

OCUVIA_API int32_t dvoOcuviaGetParam(OCUVIA_PARAMETER id, int32_t *value) {
    const LibraryCall call;
    if (!tracker.isOpen()) return OCUVIA_ERR_NO_DEVICE;
    if (value == nullptr) return OCUVIA_ERR_BAD_ARGUMENT;
    uint8_t reply[kReportSize];
    // Only byte 4 of the reply goes to *value, so the value is between 0 and 255.
    if (!queryParam(static_cast<uint16_t>(id), reply)) return OCUVIA_ERR_NO_DATA;
    *value = reply[4];
    return OCUVIA_OK;
}

OCUVIA_API int32_t dvoOcuviaSetTracking(bool left, bool right) {
    const LibraryCall call;
    if (!tracker.isOpen()) return OCUVIA_ERR_NO_DEVICE;
    // Bit 0 is the left eye and bit 1 the right. Left alone sends 1 and both send 3.
    setParam(OCUVIA_PARAM_TRACKING, (left ? 1 : 0) | (right ? 2 : 0));
    return OCUVIA_OK;
}

OCUVIA_API int32_t dvoOcuviaGetTracking(bool *left, bool *right) {
    const LibraryCall call;
    if (!tracker.isOpen()) return OCUVIA_ERR_NO_DEVICE;
    if (left == nullptr || right == nullptr) return OCUVIA_ERR_BAD_ARGUMENT;
    uint8_t reply[kReportSize];
    if (!queryParam(OCUVIA_PARAM_TRACKING, reply)) return OCUVIA_ERR_NO_DATA;
    // Bytes 4 to 7 are joined little-endian. Bits above the lowest two are ignored.
    const uint32_t bits = reply[4] | (uint32_t{reply[5]} << 8) | (uint32_t{reply[6]} << 16) |
                          (uint32_t{reply[7]} << 24);
    *left = (bits & 1u) != 0;
    *right = (bits & 2u) != 0;
    return OCUVIA_OK;
}

OCUVIA_API int32_t dvoOcuviaGetSerialNumber(wchar_t *serial) {
    const LibraryCall call;
    // A closed tracker and a null buffer both give OCUVIA_ERR_NO_DATA. The serial buffer must hold
    // kDeviceStringCapacity (255) wide characters.
    if (!tracker.isOpen() || serial == nullptr) return OCUVIA_ERR_NO_DATA;
    return hid_get_serial_number_string(tracker.handle, serial, kDeviceStringCapacity);
}

OCUVIA_API int32_t dvoOcuviaGetFirmwareVersion(uint16_t *version) {
    const LibraryCall call;
    // There is no tracker check, so this returns whatever firmware version the tracker state
    // holds.
    if (version == nullptr) return OCUVIA_ERR_BAD_ARGUMENT;
    *version = tracker.firmwareVersion;
    return OCUVIA_OK;
}

OCUVIA_API int32_t dvoOcuviaGetFirmwareBuildDateTime(char **buffer, uint64_t size) {
    const LibraryCall call;
    // Returning here keeps size - 1 below from wrapping to the uint64 maximum.
    if (size == 0) return OCUVIA_OK;
    if (buffer == nullptr || *buffer == nullptr) return OCUVIA_ERR_BAD_ARGUMENT;
    // Example: with a 19-character stored string and size 8, seven characters are copied and byte
    // 7 gets the terminator.
    const size_t length = std::min<uint64_t>(std::strlen(tracker.buildDateTime), size - 1);
    std::memcpy(*buffer, tracker.buildDateTime, length);
    (*buffer)[length] = '\0';
    return OCUVIA_OK;
}

// No library lock is taken here. Zero stops the thread; any other value starts it and passes on
// startIntakeThread's result.
OCUVIA_API int32_t dvoOcuviaSetIntakeThread(int32_t on) {
    if (on == 0) {
        stopIntakeThread();
        return 0;
    }
    return startIntakeThread();
}

OCUVIA_API int32_t dvoOcuviaGetLibVersion(void) { return 6; }

OCUVIA_API int32_t dvoOcuviaGetAbiVersion(void) { return 1001; }

// It accepts any arguments, ignores them and returns 1.
OCUVIA_API int32_t dvoOcuviaSetScreenPixMM(...) { return 1; }

}  // extern "C"
