// The virtual tracker: a software model of the Ocuvia tracker at hidapi's C
// interface.
//
// libocuvia-sim.so defines every function of hidapi's header. Linked into a
// program ahead of libOcuvia (or preloaded with LD_PRELOAD through the
// ocuvia-sim launcher) it takes the place of the real hidapi, and the
// trackers and devices on its virtual bus are the only HID devices the
// program sees.
//
// Two ways to run:
// - Live (the default when preloaded): one tracker chosen by environment
//   variables streams reports in real time from a synthetic subject.
//     OCUVIA_SIM_MODEL     halo | prism | vista (or 1, 2, 3); default halo
//     OCUVIA_SIM_FIRMWARE  firmware version, decimal or 0x hex, or "none"
//                          for a tracker that does not answer the query
//     OCUVIA_SIM_BUILD     firmware build text
//     OCUVIA_SIM_RATE      reports per second; default 250
//     OCUVIA_SIM_CLOCK_PPM the tracker's clock runs this many parts per
//                          million fast (negative: slow), so its reports
//                          come that much faster than OCUVIA_SIM_RATE says,
//                          as a real tracker's crystal makes them; default 0
//     OCUVIA_SIM_USB_POLL_US  the host controller polls the tracker every
//                          this many microseconds (1000 at full speed, 125
//                          at high speed): reports reach the host only at
//                          the polls, which run on the host's clock; default
//                          0, each report the moment it is made
//     OCUVIA_SIM_REPORT_TIMES  path of a file that receives one line per
//                          report the stream makes: its frame counter and
//                          when it was made (with polls, it reached the HID
//                          buffer at the next one), in seconds on
//                          CLOCK_MONOTONIC, "%llu %.9f". A tracker plugged
//                          in again counts from 0 in the same file.
//     OCUVIA_SIM_SERIAL    serial number string
//     OCUVIA_SIM_CONTROL   path of a control file that unplugs, plugs in or
//                          silences the tracker, or steers where the subject
//                          looks, while the program runs
//   It powers up tracking both eyes, with IPD 32, Scroll 120 and SRG 18.
//   The control file holds one line (surrounding whitespace ignored):
//     plugged    on the bus and streaming; a missing or empty file means
//                this too. After "unplugged" it is a freshly plugged-in
//                tracker, as after a power cycle: listed and openable again,
//                frame counter from 0, parameters and calibration as at
//                power-up. Handles opened before the unplug stay dead.
//     unplugged  off the bus: open handles fail every read and write, it is
//                neither listed nor opened, and its camera is gone.
//     silent     on the bus and openable, but it sends no reports and
//                answers no query; "plugged" resumes the stream on the same
//                handles, the frame counter going on where it stopped.
//     look X Y   the subject holds its gaze on display point (X, Y), finite
//                decimal numbers in pixels from the display centre, y down
//                (SyntheticSubject::lookAt), as it would on a calibration
//                target. The tracker stays as it was; the look belongs to
//                the subject, so it outlasts unplugging and plugging in.
//                ocuvia-sim-follower writes these lines from the viewer's
//                calibration target window.
//     look free  the subject views freely again, as at the start.
//     pause MS   the stream makes no report for MS milliseconds (a finite
//                decimal number, 0 to 3600000), then goes on with the frame
//                counter where it stopped, as a tracker that stalled.
//     jump N     the frame counter leaps N reports ahead (0 to 2^32) with no
//                time passing, as the host sees it after a suspend.
//   A pause or jump line acts once, when the file comes to hold it: to
//   pause again, write another line between (or another number).
//   Anything else is ignored with a line on standard error. The bus looks
//   at the file from the hidapi calls, at most every kControlCheckInterval,
//   so a change shows once the program next calls hidapi (the camera
//   follows then too); a file left without a word counts only when a second
//   look finds it so, to skip over one being rewritten.
// - Scripted, for tests: resetScripted() empties the bus; the test adds
//   devices, pushes reports, injects faults and reads back what the library
//   wrote. Nothing runs in the background: reports a stream generates appear
//   when the program reads, as the hidraw driver would have buffered them.
//
// Every hidapi call on the bus, and every device-side call of a
// VirtualTracker (send, the stream's controls, unplug), holds the bus's one
// lock, so that a test may drive a tracker from its own thread while a
// program's thread reads it, as a real device is driven by itself while the
// host reads. What a tracker holds and saw (written(), param(), ...) is read
// under a BusLock, or once no other thread reads. Change the bus itself
// (resetScripted, addTracker) from the test's own thread while nothing else
// calls hidapi. The camera feed at the end of this header may be used from
// any thread.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "synthetic_subject.h"

#define OCUVIA_SIM_API __attribute__((visibility("default")))

namespace ocuvia_sim {

using Report = std::array<uint8_t, 64>;

inline constexpr uint16_t kVendorId = 0x0861;
// The Linux hidraw driver keeps at most this many unread input reports;
// reports that arrive while it is full are lost.
inline constexpr size_t kHidrawBufferReports = 64;
// The live bus reads its control file (OCUVIA_SIM_CONTROL) at most this often.
inline constexpr std::chrono::milliseconds kControlCheckInterval{20};

// Model numbers as the library reports them; TrackerOptions::model takes one.
struct Model {
    static constexpr int kHalo = 1;
    static constexpr int kPrism = 2;
    static constexpr int kVista = 3;  // one eye, two frames per report
};

// Parameter ids of kSetParam and kGetParam; kTracking holds the tracked eyes
// (bit 0 left, bit 1 right).
struct Param {
    static constexpr uint16_t kTracking = 0;
    static constexpr uint16_t kIpd = 1;
    static constexpr uint16_t kScroll = 2;
    static constexpr uint16_t kSrg = 7;
};

OCUVIA_SIM_API uint16_t productIdOfModel(int model);
OCUVIA_SIM_API const char *modelName(int model);

// From this firmware version on, a tracker's camera registers under its
// model's name ("Ocuvia Prism"); older firmware calls every camera
// "Ocuvia Video".
inline constexpr uint16_t kModelCameraNameFirmware = 0x6606;

// Message ids, bytes 0-1 of every report in either direction.
enum class MessageId : uint16_t {
    kResultsTypeRaw = 104,         // from now on stream raw reports
    kResultsTypeCalibrated = 105,  // from now on stream calibrated reports
    kRawReport = 200,
    kCalibratedReport = 201,
    kCalibrationBlock = 301,  // one calibration table, and the reply to kGetCalibration
    kSetParam = 303,
    kFirmwareInfo = 400,  // the query and its reply
    kGetCalibration = 401,
    kGetParam = 402,  // the query and its reply
};

// ---------------------------------------------------------------------------
// Report building, little-endian as on the wire.

struct RawEyeBlock {
    uint16_t status = 0;  // bit 0 pupil found, bit 1 tracked, bits 2-3 glints present
    uint16_t aux1 = 0, aux2 = 0;
    uint16_t scale = 1;  // every value below is the quantity times scale
    int16_t pupilHeight = 0, pupilWidth = 0, pupilX = 0, pupilY = 0;
    int16_t glint1X = 0, glint1Y = 0, glint2X = 0, glint2Y = 0;
};

struct CalibratedEyeBlock {
    uint16_t status = 0;
    uint16_t aux1 = 0, aux2 = 0;
    // every value in 1/32 units
    int16_t pupilHeight = 0, pupilWidth = 0, screenX = 0, screenY = 0, aux3 = 0;
    int16_t azimuth = 0, elevation = 0, longitude = 0, latitude = 0;
};

OCUVIA_SIM_API Report rawReport(uint64_t frame, const RawEyeBlock &left, const RawEyeBlock &right,
                                uint16_t trigger = 0);
OCUVIA_SIM_API Report calibratedReport(uint64_t frame, const CalibratedEyeBlock &left,
                                       const CalibratedEyeBlock &right, uint16_t trigger = 0);
// A report with the given id and key (bytes 2-3); the rest zero.
OCUVIA_SIM_API Report reportWithId(uint16_t id, uint16_t key = 0);

// ---------------------------------------------------------------------------
// One tracker on the virtual bus.

struct TrackerOptions {
    int model = Model::kHalo;
    uint16_t firmwareVersion = kModelCameraNameFirmware;
    // Bytes 4 to 63 of the firmware reply; longer text is cut at 60 bytes and
    // text of 60 bytes or more carries no NUL.
    std::string buildText = "Dec  1 2026 09:30:00";
    bool answersFirmwareQuery = true;
    std::wstring manufacturer = L"Ocuvia";
    std::wstring product;  // empty: "Ocuvia <model name>"
    std::wstring serial = L"OCV-SIM-0001";
    std::string path;      // empty: a made-up hidraw path
    // Parameter values at power-up (id to value); unlisted ones read 0.
    std::map<uint16_t, int32_t> parameters;
    // The eye camera, a video capture device of its own on the host.
    bool hasCamera = true;
    std::string cameraName;  // empty: the name this model and firmware register
    // The tracker's clock error: a stream runs this many parts per million
    // faster than the rate it is started at.
    double clockPpm = 0;
    // Told of every report the stream makes: its frame counter and when it
    // was made (fell due on the tracker's clock).
    std::function<void(uint64_t frame, std::chrono::steady_clock::time_point made)> reportMade;
    // How often the host controller polls the tracker: 1 ms at full speed,
    // 125 us at high speed. A streamed report reaches the HID buffer at the
    // first poll at or after it is made; the polls run on the host's clock.
    // Zero: the moment it is made.
    std::chrono::nanoseconds usbPollPeriod{0};
};

// Faults a test can inject into one tracker.
struct Faults {
    bool silent = false;          // answers no query
    bool wrongKey = false;        // parameter and table replies echo key + 1
    int replyAfterEmptyReads = 0; // replies become readable only after this many empty reads
    int failingReads = 0;         // this many reads fail with -1 (negative: every read)
    bool failWrites = false;      // every write fails with -1
    bool openFails = false;       // hid_open and hid_open_path refuse this device
    bool stringsFail = false;     // the string queries fail with -1
    std::set<uint16_t> unansweredTables;  // calibration tables whose read-back query goes unanswered
};

// Holds the bus's lock for its life (it may be held again by the same
// thread): no hidapi call of another thread runs meanwhile.
class OCUVIA_SIM_API BusLock {
public:
    BusLock();
    ~BusLock();
    BusLock(const BusLock &) = delete;
    BusLock &operator=(const BusLock &) = delete;
};

struct WrittenMessage {
    std::vector<uint8_t> bytes;  // exactly as passed to hid_write
    std::chrono::steady_clock::time_point when;
    bool delivered;  // false when the write failed (fault or unplugged)
};

struct ReadRecord {
    int result;  // what hid_read returned
    std::chrono::steady_clock::time_point when;
};

class OCUVIA_SIM_API VirtualTracker {
public:
    explicit VirtualTracker(TrackerOptions options);
    ~VirtualTracker();

    const TrackerOptions &options() const { return options_; }
    uint16_t productId() const;

    // --- the device side --------------------------------------------------
    // The tracker sends a report: it enters the bounded input buffer, or is
    // lost when the buffer is full.
    void send(const Report &report);
    // The next read returns exactly this (result -1, 0, or 1 to 64 bytes of
    // data), ahead of anything buffered. For fuzzing and odd cases.
    void scriptRead(int result, const std::vector<uint8_t> &data = {});
    // Streams tracking reports from the synthetic subject at this rate,
    // starting now; 0 stops.
    void startStream(double reportsPerSecond);
    void stopStream();
    // The stream makes no report for this long from now, then goes on with
    // the frame counter where it stopped, as a tracker that stalled does.
    void pauseStream(std::chrono::nanoseconds pause);
    // The frame counter leaps this many reports ahead with no time passing,
    // as the host sees it after a suspend (its clock stood still while the
    // tracker counted on).
    void jumpCounter(uint64_t reports);
    // Sends the stream's next reports at once, without waiting for them to
    // fall due: the subject's clock moves on by one report period each.
    void sendFromSubject(size_t reports, double reportsPerSecond = 250);
    SyntheticSubject &subject();

    // The calibration the tracker applies to its calibrated reports: the
    // tables as last uploaded, widened back from float32, and before any
    // upload the subject's ground truth with the default RPC. eye: 0 left,
    // 1 right.
    struct Calibration {
        std::array<double, 16> matrix;
        double rpc;
    };
    const Calibration &calibration(int eye) const { return calibrations_[eye == 1 ? 1 : 0]; }
    // Unplugs the tracker: open handles fail every read and write, and the
    // bus no longer lists it.
    void unplug();
    bool plugged() const { return plugged_; }
    // Input buffer capacity in reports (hidraw's 64 by default).
    void setBufferCapacity(size_t reports) { bufferCapacity_ = reports; }

    Faults faults;

    // --- what the device holds and saw ------------------------------------
    const std::vector<WrittenMessage> &written() const { return written_; }
    // The 64 message bytes of the n-th write (report number stripped).
    std::vector<uint8_t> message(size_t n) const;
    void clearWritten() { written_.clear(); }
    // Reads are logged only on request: a live program reads all day long.
    void logReads(bool on) { logReads_ = on; }
    const std::vector<ReadRecord> &reads() const { return reads_; }
    size_t buffered() const { return buffer_.size(); }
    uint64_t droppedReports() const { return dropped_; }
    uint64_t reportsStreamed() const { return streamed_; }
    int resultsType() const { return resultsType_; }  // 0 raw, 1 calibrated
    int32_t param(uint16_t id) const;
    void setParam(uint16_t id, int32_t value) { params_[id] = value; }
    // Calibration table as last sent (bytes 0 to 63 of its kCalibrationBlock
    // message).
    const Report *calibrationTable(uint16_t table) const;

    // --- used by the hidapi layer -----------------------------------------
    int write(const uint8_t *data, size_t length);
    // blocking: wait for the next streamed report (up to timeoutMs; -1 for
    // ever) instead of returning 0.
    int read(uint8_t *data, size_t length, int timeoutMs);
    void opened();

private:
    void handleMessage(const Report &message);
    void storeCalibrationTable(const Report &block);
    Report subjectReport(double t);
    void reply(const Report &report);
    void catchUpStream();
    Report nextStreamReport();
    std::chrono::steady_clock::time_point nextReportDue() const;
    // The last bus poll at or before now; now without polls.
    std::chrono::steady_clock::time_point lastPoll(std::chrono::steady_clock::time_point now) const;
    // When a report made at this time reaches the HID buffer.
    std::chrono::steady_clock::time_point reachesHost(std::chrono::steady_clock::time_point made) const;

    TrackerOptions options_;
    bool plugged_ = true;
    size_t bufferCapacity_ = kHidrawBufferReports;
    struct ScriptedRead {
        int result;
        std::vector<uint8_t> data;
    };
    std::deque<Report> buffer_;
    std::deque<ScriptedRead> scripted_;
    std::deque<Report> delayedReplies_;
    int emptyReadsWhileDelayed_ = 0;
    std::vector<WrittenMessage> written_;
    std::vector<ReadRecord> reads_;
    bool logReads_ = false;
    uint64_t dropped_ = 0;
    int resultsType_ = 0;
    std::map<uint16_t, int32_t> params_;
    std::map<uint16_t, Report> tables_;

    // stream
    // Made, waiting on the tracker for the bus's next poll.
    struct InFlight {
        std::chrono::steady_clock::time_point made;
        Report report;
    };
    std::deque<InFlight> inFlight_;
    double rate_ = 0;
    std::chrono::steady_clock::time_point streamStart_;
    uint64_t streamed_ = 0;
    uint64_t frameCounter_ = 0;
    double scriptedSubjectTime_ = 0;
    std::unique_ptr<SyntheticSubject> subject_;
    Calibration calibrations_[2];
};

// ---------------------------------------------------------------------------
// The virtual bus.

// Switches to scripted mode and removes every device (closing nothing: the
// handles a program still holds then fail like an unplugged device's).
OCUVIA_SIM_API void resetScripted();
// Adds a tracker and returns it; it lives until the next resetScripted().
OCUVIA_SIM_API VirtualTracker &addTracker(const TrackerOptions &options = {});
// Adds a HID device that is not a tracker. Opening it succeeds; it never
// sends anything. With stringsMissing its enumeration entry carries null
// strings, as some devices' do.
OCUVIA_SIM_API void addForeignDevice(uint16_t vendorId, uint16_t productId, const std::string &path,
                                     const std::wstring &manufacturer, const std::wstring &product,
                                     const std::wstring &serial, bool stringsMissing = false);
// Handles opened and not yet closed.
OCUVIA_SIM_API int openHandles();

// ---------------------------------------------------------------------------
// The camera feed: what the virtual camera (the ocuviavirtualcam GStreamer
// plugin) shows. Thread-safe, because the camera runs on GStreamer's
// streaming threads while the bus is used elsewhere.

// The display name a tracker's camera registers under: the firmware decides
// it, whether or not the tracker answers the firmware query.
OCUVIA_SIM_API std::string cameraRegisteredName(int model, uint16_t firmwareVersion);
// The display name of the camera of the first plugged-in tracker that has
// one; empty when there is none. In live mode this configures the bus from
// the environment if nothing has yet, so that a program that never calls
// hidapi still sees the camera.
OCUVIA_SIM_API std::string cameraName();
// The subject as that tracker's stream last produced it; false when it
// produced nothing in the last maxAgeSeconds (the camera then animates a
// subject of its own).
OCUVIA_SIM_API bool cameraSubjectView(SubjectState &view, double maxAgeSeconds = 0.1);

}  // namespace ocuvia_sim
