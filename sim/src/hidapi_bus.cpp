// hidapi's C interface over the virtual bus. Every function of hidapi's
// header is defined here, so that a program that loads this library sees
// the virtual devices and nothing else.
#include <hidapi/hidapi.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <pthread.h>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "camera_feed.h"
#include "ocuvia_sim.h"

#define HIDAPI_EXPORT extern "C" __attribute__((visibility("default")))

namespace ocuvia_sim {
namespace {

struct BusDevice {
    uint16_t vendorId, productId;
    std::string path;
    std::wstring manufacturer, product, serial;
    // Null for a device that is not a tracker. Shared with the handles open
    // on it, so that a handle outliving resetScripted() fails like an
    // unplugged device's instead of dangling.
    std::shared_ptr<VirtualTracker> tracker;
    bool stringsMissing = false;
};

enum class LiveState { kPlugged, kUnplugged, kSilent };

struct Point {
    double x, y;
};

// The live tracker as the control file (OCUVIA_SIM_CONTROL) sets it.
struct LiveControl {
    std::string path;  // empty: there is no control file
    size_t device = 0;  // the live tracker's place in Bus::devices
    TrackerOptions options;  // what a tracker plugged in again is made from
    LiveState state = LiveState::kPlugged;
    // Where the subject holds its gaze ("look X Y"); none for free viewing.
    // It belongs to the person, so a tracker plugged in again gets it too.
    std::optional<Point> look;
    std::string word;  // the file's line at the last look; empty for none
    std::chrono::steady_clock::time_point nextCheck;
};

struct Bus {
    bool scripted = false;
    // The camera may ask for the bus from a GStreamer thread before anything
    // else did; the one-time configuration must not run twice.
    std::once_flag configured;
    std::vector<BusDevice> devices;
    double liveRate = 0;
    int openHandles = 0;
    LiveControl control;
    // OCUVIA_SIM_REPORT_TIMES, flushed after each read so that the program
    // itself may read it while it runs.
    std::FILE *reportTimes = nullptr;
};

Bus &bus() {
    static Bus instance;
    return instance;
}

// The bus's lock is taken again by the thread that holds it (a control of
// the virtual tracker that calls into the bus). Its owner is the thread's
// pthread_t, which a child of fork keeps, so the child can release what the
// fork took; glibc's recursive mutex names its owner by kernel thread id,
// which the child does not keep.
class BusMutex {
public:
    void lock() {
        if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
            ++depth_;
            return;
        }
        mutex_.lock();
        owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        depth_ = 1;
    }
    void unlock() {
        if (--depth_ != 0) return;
        owner_.store(std::thread::id(), std::memory_order_relaxed);
        mutex_.unlock();
    }

private:
    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;
};

BusMutex &busMutex();

// A process that forks while another of its threads is inside a hid_* call
// (a library's intake thread reading) would leave the child a bus lock that
// nobody will ever release, where a real hidapi leaves it a working file
// descriptor. So the fork waits for the call to end (reads wait at most
// until the next report) and the child, the forking thread alone, releases
// the lock over a bus that nobody was changing.
void lockBusBeforeFork() { busMutex().lock(); }
void unlockBusAfterFork() { busMutex().unlock(); }

BusMutex &busMutex() {
    static BusMutex instance;
    static const bool forkHandled = [] {
        pthread_atfork(lockBusBeforeFork, unlockBusAfterFork, unlockBusAfterFork);
        return true;
    }();
    (void)forkHandled;
    return instance;
}

long envLong(const char *name, long fallback) {
    const char *text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    char *end = nullptr;
    const long value = std::strtol(text, &end, 0);
    return (end != nullptr && *end == '\0') ? value : fallback;
}

int modelFromEnv() {
    const char *text = std::getenv("OCUVIA_SIM_MODEL");
    if (text == nullptr) return Model::kHalo;
    const std::string name(text);
    if (name == "prism" || name == "Prism" || name == "2") return Model::kPrism;
    if (name == "vista" || name == "Vista" || name == "3") return Model::kVista;
    return Model::kHalo;
}

VirtualTracker &addTrackerToBus(const TrackerOptions &options) {
    Bus &b = bus();
    auto tracker = std::make_shared<VirtualTracker>(options);
    std::string path = options.path;
    if (path.empty()) path = "/dev/hidraw" + std::to_string(b.devices.size());
    b.devices.push_back({kVendorId, tracker->productId(), path, tracker->options().manufacturer,
                         tracker->options().product, tracker->options().serial, tracker});
    camera_feed::refreshCameraTracker();
    return *tracker;
}

std::optional<double> finiteNumber(const std::string &token);

// Live mode: one tracker described by the environment.
void configureLive() {
    TrackerOptions options;
    options.model = modelFromEnv();
    // Settings a tracker in use would have: both eyes tracked, and the
    // other settings mid-range, so that a program shows something sensible.
    options.parameters = {{Param::kTracking, 3}, {Param::kIpd, 32}, {Param::kScroll, 120}, {Param::kSrg, 18}};
    const char *firmware = std::getenv("OCUVIA_SIM_FIRMWARE");
    if (firmware != nullptr && std::string(firmware) == "none")
        options.answersFirmwareQuery = false;
    else
        options.firmwareVersion = static_cast<uint16_t>(envLong("OCUVIA_SIM_FIRMWARE", options.firmwareVersion));
    if (const char *build = std::getenv("OCUVIA_SIM_BUILD")) options.buildText = build;
    if (const char *serial = std::getenv("OCUVIA_SIM_SERIAL")) {
        const std::string s(serial);
        options.serial.assign(s.begin(), s.end());
    }
    if (const char *ppm = std::getenv("OCUVIA_SIM_CLOCK_PPM")) {
        const std::optional<double> value = finiteNumber(ppm);
        if (value && std::fabs(*value) < 1e6)
            options.clockPpm = *value;
        else
            std::fprintf(stderr, "ocuvia-sim: ignoring OCUVIA_SIM_CLOCK_PPM=%s: expected parts per million\n", ppm);
    }
    if (const char *poll = std::getenv("OCUVIA_SIM_USB_POLL_US")) {
        // Full speed polls at most every 1 ms and high speed every 125 us;
        // anything up to a second is accepted for experiments.
        const std::optional<double> value = finiteNumber(poll);
        if (value && *value >= 0 && *value <= 1e6 && *value == std::floor(*value))
            options.usbPollPeriod = std::chrono::microseconds(static_cast<int64_t>(*value));
        else
            std::fprintf(stderr, "ocuvia-sim: ignoring OCUVIA_SIM_USB_POLL_US=%s: expected whole microseconds\n", poll);
    }
    if (const char *path = std::getenv("OCUVIA_SIM_REPORT_TIMES")) {
        // Kept open for the process: trackers plugged in again write on.
        if (std::FILE *file = std::fopen(path, "we")) {
            bus().reportTimes = file;
            options.reportMade = [file](uint64_t frame, std::chrono::steady_clock::time_point made) {
                const double seconds = std::chrono::duration<double>(made.time_since_epoch()).count();
                std::fprintf(file, "%llu %.9f\n", static_cast<unsigned long long>(frame), seconds);
            };
        } else {
            std::fprintf(stderr, "ocuvia-sim: cannot write OCUVIA_SIM_REPORT_TIMES file %s\n", path);
        }
    }
    Bus &b = bus();
    b.control.device = b.devices.size();
    b.control.options = options;
    addTrackerToBus(options);
    b.liveRate = static_cast<double>(envLong("OCUVIA_SIM_RATE", 250));
    if (const char *control = std::getenv("OCUVIA_SIM_CONTROL")) b.control.path = control;
}

void applyLook(const LiveControl &c, VirtualTracker &tracker) {
    if (c.look)
        tracker.subject().lookAt(c.look->x, c.look->y);
    else
        tracker.subject().lookAnywhere();
}

void setLiveState(Bus &b, LiveState next) {
    LiveControl &c = b.control;
    if (next == c.state) return;
    const LiveState previous = std::exchange(c.state, next);
    std::shared_ptr<VirtualTracker> &tracker = b.devices[c.device].tracker;
    if (previous == LiveState::kUnplugged) {
        // Plugged in again it starts afresh, as a real one does on power-up:
        // frame counter from 0, power-up parameters and calibration. Handles
        // opened before keep the tracker that was unplugged and stay dead.
        tracker = std::make_shared<VirtualTracker>(c.options);
        applyLook(c, *tracker);
        camera_feed::refreshCameraTracker();
    }
    switch (next) {
        case LiveState::kUnplugged: tracker->unplug(); break;
        case LiveState::kSilent:
            tracker->faults.silent = true;
            // Stopped without sending what fell due since the program last
            // read: it fell silent right after that read, so that no report
            // is left for a handle the program opens later.
            tracker->startStream(0);
            break;
        case LiveState::kPlugged:
            tracker->faults.silent = false;
            // The handles still open receive the stream again.
            if (previous == LiveState::kSilent && b.liveRate > 0) tracker->startStream(b.liveRate);
            break;
    }
}

bool liveTrackerSilent(const Bus &b, const BusDevice &d) {
    return !b.scripted && b.control.state == LiveState::kSilent && d.tracker == b.devices[b.control.device].tracker;
}

// The control file's content without surrounding whitespace. A file that
// cannot be read holds no word, like a missing one.
std::string readControlWord(const std::string &path) {
    std::string text;
    if (std::FILE *file = std::fopen(path.c_str(), "re")) {
        char buffer[128];
        text.assign(buffer, std::fread(buffer, 1, sizeof buffer, file));
        std::fclose(file);
    }
    constexpr const char *kSpace = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(kSpace);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// A whole token as a finite decimal number.
std::optional<double> finiteNumber(const std::string &token) {
    double value = 0;
    const char *end = token.data() + token.size();
    const auto [stop, error] = std::from_chars(token.data(), end, value);
    if (error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

// The words of a control line.
std::vector<std::string> tokensOf(const std::string &line) {
    std::istringstream words(line);
    std::vector<std::string> tokens;
    for (std::string token; words >> token;) tokens.push_back(token);
    return tokens;
}

// "pause MS" and "jump N": acted on at once; false for any other line.
bool applyStreamEvent(const std::string &line, VirtualTracker &tracker) {
    const std::vector<std::string> tokens = tokensOf(line);
    if (tokens.size() != 2) return false;
    if (tokens[0] == "pause") {
        const std::optional<double> ms = finiteNumber(tokens[1]);
        if (!ms || *ms < 0 || *ms > 3600e3) return false;
        tracker.pauseStream(std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double, std::milli>(*ms)));
        return true;
    }
    if (tokens[0] == "jump") {
        uint64_t reports = 0;
        const std::string &text = tokens[1];
        const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), reports);
        if (error != std::errc() || stop != text.data() + text.size() || reports > (uint64_t{1} << 32)) return false;
        tracker.jumpCounter(reports);
        return true;
    }
    return false;
}

// "look X Y" sets look to the point to hold the gaze on, "look free" empties
// it; anything else is no look line and leaves it alone.
bool parseLook(const std::string &line, std::optional<Point> &look) {
    const std::vector<std::string> tokens = tokensOf(line);
    if (tokens.empty() || tokens[0] != "look") return false;
    if (tokens.size() == 2 && tokens[1] == "free") {
        look.reset();
        return true;
    }
    if (tokens.size() != 3) return false;
    const std::optional<double> x = finiteNumber(tokens[1]), y = finiteNumber(tokens[2]);
    if (!x || !y) return false;
    look = Point{*x, *y};
    return true;
}

// Called from the hidapi functions, so that no thread of our own touches the
// bus. Reading a few bytes every 20 ms costs next to nothing; comparing
// time stamps and sizes instead would miss a rewrite within the file
// system's clock tick that keeps the size ("silent\n" after "plugged").
void followControlFile(Bus &b) {
    LiveControl &c = b.control;
    if (b.scripted || c.path.empty()) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < c.nextCheck) return;
    c.nextCheck = now + kControlCheckInterval;
    std::string word = readControlWord(c.path);
    if (word == c.word) {
        // No word twice in a row: the file really is empty or gone, not
        // caught between being truncated and written (echo word > file).
        if (word.empty()) setLiveState(b, LiveState::kPlugged);
        return;
    }
    c.word = std::move(word);
    if (c.word.empty()) return;
    if (c.word == "plugged") {
        setLiveState(b, LiveState::kPlugged);
    } else if (c.word == "unplugged") {
        setLiveState(b, LiveState::kUnplugged);
    } else if (c.word == "silent") {
        setLiveState(b, LiveState::kSilent);
    } else if (parseLook(c.word, c.look)) {
        applyLook(c, *b.devices[c.device].tracker);
    } else if (!applyStreamEvent(c.word, *b.devices[c.device].tracker)) {
        std::string shown = c.word;
        for (char &ch : shown)
            if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
        std::fprintf(stderr, "ocuvia-sim: ignoring \"%s\" in OCUVIA_SIM_CONTROL file %s: expected plugged, "
                     "unplugged, silent, look X Y, look free, pause MS or jump N\n", shown.c_str(), c.path.c_str());
    }
}

Bus &configuredBus() {
    Bus &b = bus();
    std::call_once(b.configured, [&b] {
        if (b.scripted) return;
        configureLive();
        // A control file that already holds a word puts the tracker in that
        // state from the start, also for a program that only looks at the
        // camera and never calls hidapi.
        followControlFile(b);
    });
    return b;
}

// The bus as a hidapi call finds it, after following the control file.
Bus &liveBus() {
    Bus &b = configuredBus();
    followControlFile(b);
    return b;
}

bool pluggedIn(const BusDevice &d) { return d.tracker == nullptr || d.tracker->plugged(); }

wchar_t *copyWide(const std::wstring &s) {
    auto *copy = static_cast<wchar_t *>(std::calloc(s.size() + 1, sizeof(wchar_t)));
    if (copy != nullptr) std::wmemcpy(copy, s.c_str(), s.size());
    return copy;
}

hid_device_info *makeInfo(const BusDevice &d) {
    auto *info = static_cast<hid_device_info *>(std::calloc(1, sizeof(hid_device_info)));
    if (info == nullptr) return nullptr;
    if (!d.stringsMissing) {
        info->path = strdup(d.path.c_str());
        info->serial_number = copyWide(d.serial);
        info->manufacturer_string = copyWide(d.manufacturer);
        info->product_string = copyWide(d.product);
    }
    info->vendor_id = d.vendorId;
    info->product_id = d.productId;
    info->release_number = 0x0100;
    info->usage_page = 0xFF00;
    info->usage = 1;
    info->interface_number = 0;
    info->bus_type = HID_API_BUS_USB;
    return info;
}

void freeInfo(hid_device_info *info) {
    while (info != nullptr) {
        hid_device_info *next = info->next;
        std::free(info->path);
        std::free(info->serial_number);
        std::free(info->manufacturer_string);
        std::free(info->product_string);
        std::free(info);
        info = next;
    }
}

}  // namespace

namespace camera_feed {

void configureBusOnce() { configuredBus(); }

void refreshCameraTracker() {
    for (const BusDevice &d : bus().devices) {
        if (d.tracker == nullptr || !d.tracker->plugged() || !d.tracker->options().hasCamera) continue;
        const TrackerOptions &options = d.tracker->options();
        setCameraTracker(d.tracker.get(), options.cameraName.empty()
                                              ? cameraRegisteredName(options.model, options.firmwareVersion)
                                              : options.cameraName);
        return;
    }
    setCameraTracker(nullptr, {});
}

}  // namespace camera_feed

BusLock::BusLock() { busMutex().lock(); }

BusLock::~BusLock() { busMutex().unlock(); }

void resetScripted() {
    const BusLock lock;
    Bus &b = bus();
    // From now on nothing configures the bus from the environment; a live
    // configuration that already ran is waited for and then swept away.
    std::call_once(b.configured, [] {});
    b.scripted = true;
    // Off the bus first, so that the camera goes at once instead of passing
    // to each remaining tracker in turn.
    const std::vector<BusDevice> removed = std::move(b.devices);
    b.devices.clear();
    for (const BusDevice &d : removed)
        if (d.tracker != nullptr) d.tracker->unplug();
    camera_feed::refreshCameraTracker();
}

VirtualTracker &addTracker(const TrackerOptions &options) {
    configuredBus();
    const BusLock lock;
    return addTrackerToBus(options);
}

void addForeignDevice(uint16_t vendorId, uint16_t productId, const std::string &path, const std::wstring &manufacturer,
                      const std::wstring &product, const std::wstring &serial, bool stringsMissing) {
    configuredBus().devices.push_back(
        {vendorId, productId, path, manufacturer, product, serial, nullptr, stringsMissing});
}

int openHandles() { return bus().openHandles; }

}  // namespace ocuvia_sim

using namespace ocuvia_sim;

struct hid_device_ {
    BusDevice device;
    bool nonblocking = false;
    hid_device_info *info = nullptr;
    const wchar_t *lastError = L"Success";
};

namespace {

hid_device *openDevice(const BusDevice &d) {
    if (d.tracker != nullptr && d.tracker->faults.openFails) return nullptr;
    auto *handle = new hid_device_{d};
    ++bus().openHandles;
    if (d.tracker != nullptr) {
        d.tracker->opened();
        if (!bus().scripted && bus().liveRate > 0 && !liveTrackerSilent(bus(), d))
            d.tracker->startStream(bus().liveRate);
    }
    return handle;
}

bool deviceGone(hid_device *dev) { return dev->device.tracker != nullptr && !dev->device.tracker->plugged(); }

int copyString(hid_device *dev, const std::wstring &s, wchar_t *out, size_t maxlen) {
    if (out == nullptr || maxlen == 0) return -1;
    followControlFile(bus());
    if (deviceGone(dev) || (dev->device.tracker != nullptr && dev->device.tracker->faults.stringsFail)) {
        dev->lastError = L"Failed to read the device string";
        return -1;
    }
    const size_t n = std::min(s.size(), maxlen - 1);
    std::wmemcpy(out, s.c_str(), n);
    out[n] = L'\0';
    return 0;
}

}  // namespace

HIDAPI_EXPORT int hid_init(void) { return 0; }

HIDAPI_EXPORT int hid_exit(void) { return 0; }

HIDAPI_EXPORT hid_device_info *hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
    const BusLock lock;
    hid_device_info *head = nullptr;
    hid_device_info **tail = &head;
    for (const BusDevice &d : liveBus().devices) {
        if (!pluggedIn(d)) continue;
        if (vendor_id != 0 && d.vendorId != vendor_id) continue;
        if (product_id != 0 && d.productId != product_id) continue;
        *tail = makeInfo(d);
        if (*tail == nullptr) break;
        tail = &(*tail)->next;
    }
    return head;
}

HIDAPI_EXPORT void hid_free_enumeration(hid_device_info *devs) {
    const BusLock lock;
    freeInfo(devs);
}

HIDAPI_EXPORT hid_device *hid_open(unsigned short vendor_id, unsigned short product_id, const wchar_t *serial_number) {
    const BusLock lock;
    for (const BusDevice &d : liveBus().devices) {
        if (!pluggedIn(d) || d.vendorId != vendor_id || d.productId != product_id) continue;
        if (serial_number != nullptr && d.serial != serial_number) continue;
        return openDevice(d);
    }
    return nullptr;
}

HIDAPI_EXPORT hid_device *hid_open_path(const char *path) {
    const BusLock lock;
    if (path == nullptr) return nullptr;
    for (const BusDevice &d : liveBus().devices)
        if (pluggedIn(d) && d.path == path) return openDevice(d);
    return nullptr;
}

HIDAPI_EXPORT int hid_write(hid_device *dev, const unsigned char *data, size_t length) {
    const BusLock lock;
    if (dev == nullptr || data == nullptr || length == 0) return -1;
    followControlFile(bus());
    if (dev->device.tracker == nullptr) return static_cast<int>(length);
    const int result = dev->device.tracker->write(data, length);
    if (result < 0) dev->lastError = L"Write failed";
    return result;
}

HIDAPI_EXPORT int hid_read_timeout(hid_device *dev, unsigned char *data, size_t length, int milliseconds) {
    const BusLock lock;
    if (dev == nullptr || data == nullptr) return -1;
    followControlFile(bus());
    if (dev->device.tracker == nullptr) return 0;
    const int result = dev->device.tracker->read(data, length, milliseconds);
    if (result < 0) dev->lastError = L"Read failed";
    if (bus().reportTimes != nullptr) std::fflush(bus().reportTimes);
    return result;
}

HIDAPI_EXPORT int hid_read(hid_device *dev, unsigned char *data, size_t length) {
    if (dev == nullptr) return -1;
    return hid_read_timeout(dev, data, length, dev->nonblocking ? 0 : -1);
}

HIDAPI_EXPORT int hid_set_nonblocking(hid_device *dev, int nonblock) {
    const BusLock lock;
    if (dev == nullptr) return -1;
    dev->nonblocking = nonblock != 0;
    return 0;
}

// The tracker has no feature or input reports to fetch on request.
HIDAPI_EXPORT int hid_send_feature_report(hid_device *dev, const unsigned char *, size_t) {
    if (dev != nullptr) dev->lastError = L"Feature reports are not supported by this device";
    return -1;
}

HIDAPI_EXPORT int hid_get_feature_report(hid_device *dev, unsigned char *, size_t) {
    if (dev != nullptr) dev->lastError = L"Feature reports are not supported by this device";
    return -1;
}

HIDAPI_EXPORT int hid_get_input_report(hid_device *dev, unsigned char *, size_t) {
    if (dev != nullptr) dev->lastError = L"Input reports on request are not supported by this device";
    return -1;
}

HIDAPI_EXPORT void hid_close(hid_device *dev) {
    const BusLock lock;
    if (dev == nullptr) return;
    freeInfo(dev->info);
    delete dev;
    --bus().openHandles;
}

HIDAPI_EXPORT int hid_get_manufacturer_string(hid_device *dev, wchar_t *string, size_t maxlen) {
    const BusLock lock;
    return dev == nullptr ? -1 : copyString(dev, dev->device.manufacturer, string, maxlen);
}

HIDAPI_EXPORT int hid_get_product_string(hid_device *dev, wchar_t *string, size_t maxlen) {
    const BusLock lock;
    return dev == nullptr ? -1 : copyString(dev, dev->device.product, string, maxlen);
}

HIDAPI_EXPORT int hid_get_serial_number_string(hid_device *dev, wchar_t *string, size_t maxlen) {
    const BusLock lock;
    return dev == nullptr ? -1 : copyString(dev, dev->device.serial, string, maxlen);
}

HIDAPI_EXPORT hid_device_info *hid_get_device_info(hid_device *dev) {
    const BusLock lock;
    if (dev == nullptr) return nullptr;
    if (dev->info == nullptr) dev->info = makeInfo(dev->device);
    return dev->info;
}

HIDAPI_EXPORT int hid_get_indexed_string(hid_device *dev, int, wchar_t *, size_t) {
    if (dev != nullptr) dev->lastError = L"Indexed strings are not supported by this device";
    return -1;
}

HIDAPI_EXPORT const wchar_t *hid_error(hid_device *dev) { return dev == nullptr ? L"Success" : dev->lastError; }

HIDAPI_EXPORT const struct hid_api_version *hid_version(void) {
    static const hid_api_version version = {HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, HID_API_VERSION_PATCH};
    return &version;
}

HIDAPI_EXPORT const char *hid_version_str(void) { return HID_API_VERSION_STR; }
