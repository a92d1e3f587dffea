// The virtual tracker's device model: what a tracker does with each message
// it receives, its input report buffer, and the stream of tracking reports
// it sends on its own.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "camera_feed.h"
#include "ocuvia_sim.h"
#include "synthetic_subject.h"

namespace ocuvia_sim {

namespace {

using Clock = std::chrono::steady_clock;

// Little-endian: the byte at offset is the low byte, so bytes 0x34, 0x12 read as 0x1234.
uint16_t get16(const Report &r, size_t offset) { return static_cast<uint16_t>(r[offset] | (r[offset + 1] << 8)); }
// Assembles four little-endian bytes, then reinterprets the bits as signed, so FF FF FF FF reads
// as -1.
int32_t get32(const Report &r, size_t offset) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= uint32_t{r[offset + i]} << (8 * i);
    return static_cast<int32_t>(v);
}
void put16(Report &r, size_t offset, uint16_t v) {
    r[offset] = static_cast<uint8_t>(v);
    r[offset + 1] = static_cast<uint8_t>(v >> 8);
}
void putId(Report &r, MessageId id) { put16(r, 0, static_cast<uint16_t>(id)); }
// Writes the two's-complement bits low byte first, so put32 followed by get32 round-trips negative
// values as well.
void put32(Report &r, size_t offset, int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    for (size_t i = 0; i < 4; ++i) r[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Rounds to the nearest step and saturates instead of wrapping. With scale 16, 1.3 px gives 20.8,
// stored as 21, while 3000 px gives 48000, stored as 32767.
int16_t fixedPoint(double value, double scale) {
    return static_cast<int16_t>(std::clamp(std::lround(value * scale), -32768L, 32767L));
}

// Bit 1 means pupil found, bit 2 means pupil plus at least one glint, bit 4 means glint 1 and bit
// 8 means glint 2. A pupil with only glint 2 gives 1|2|8 = 11, and a glint without a pupil never
// sets bit 2.
uint16_t statusWord(const EyeView &eye) {
    const bool glint = eye.glint1Present || eye.glint2Present;
    return static_cast<uint16_t>((eye.pupilFound ? 1 : 0) | (eye.pupilFound && glint ? 2 : 0) |
                                 (eye.glint1Present ? 4 : 0) | (eye.glint2Present ? 8 : 0));
}

// Raw blocks carry camera pixels in 1/16 pixel.
constexpr double kRawScale = 16;

// Fields of a feature that was not detected keep RawEyeBlock's defaults. The scale field tells the
// reader how many steps make one pixel.
RawEyeBlock rawBlock(const EyeView &eye) {
    RawEyeBlock b;
    b.status = statusWord(eye);
    b.scale = static_cast<uint16_t>(kRawScale);
    if (eye.pupilFound) {
        b.pupilHeight = fixedPoint(eye.pupilHeight, kRawScale);
        b.pupilWidth = fixedPoint(eye.pupilWidth, kRawScale);
        b.pupilX = fixedPoint(eye.pupilX, kRawScale);
        b.pupilY = fixedPoint(eye.pupilY, kRawScale);
    }
    if (eye.glint1Present) {
        b.glint1X = fixedPoint(eye.glint1X, kRawScale);
        b.glint1Y = fixedPoint(eye.glint1Y, kRawScale);
    }
    if (eye.glint2Present) {
        b.glint2X = fixedPoint(eye.glint2X, kRawScale);
        b.glint2Y = fixedPoint(eye.glint2Y, kRawScale);
    }
    return b;
}

// Calibrated blocks: display pixels from the centre and degrees, in 1/32.
constexpr double kCalibratedScale = 32;
constexpr double kViewingDistanceMm = 500;
constexpr double kPixelPitchMm = 0.28;

// Visual angle of an offset in display pixels from the centre. 100 px is 28 mm on screen, and
// atan(28/500) is about 3.2 degrees.
double degreesOf(double pixels) {
    return std::atan(pixels * kPixelPitchMm / kViewingDistanceMm) * 180.0 / 3.14159265358979323846;
}

// The tracker's own mapping of an eye's raw gaze vector to the display,
// in the same model a calibration is fitted in.
void mapGaze(const VirtualTracker::Calibration &c, double gx, double gy, double &x, double &y) {
    // The gaze vector is first divided by rpc, and ez is one minus its length. Matrix elements 0
    // to 3 give x and 4 to 7 give y, so elements 8 to 15 play no part in this mapping.
    const double ex = gx / c.rpc, ey = gy / c.rpc, ez = 1 - std::sqrt(ex * ex + ey * ey);
    const auto &m = c.matrix;
    x = m[0] * ex + m[1] * ey + m[2] * ez + m[3];
    y = m[4] * ex + m[5] * ey + m[6] * ez + m[7];
}

// Status bits decide how far the block is filled. With no pupil only status is set; with a pupil
// but no glint the sizes are set but no gaze is. Screen position and angles need status bit 2.
CalibratedEyeBlock calibratedBlock(const EyeView &eye, const VirtualTracker::Calibration &calibration) {
    CalibratedEyeBlock b;
    b.status = statusWord(eye);
    if (!eye.pupilFound) return b;
    b.pupilHeight = fixedPoint(eye.pupilHeight, kCalibratedScale);
    b.pupilWidth = fixedPoint(eye.pupilWidth, kCalibratedScale);
    if (!(b.status & 2)) return b;
    // The gaze vector as the host would compute it from a raw report.
    const double glintX = eye.glint2Present ? (eye.glint1X + eye.glint2X) / 2 : eye.glint1X;
    const double glintY = eye.glint2Present ? (eye.glint1Y + eye.glint2Y) / 2 : eye.glint1Y;
    double screenX = 0, screenY = 0;
    mapGaze(calibration, eye.pupilX - glintX, eye.pupilY - glintY, screenX, screenY);
    b.screenX = fixedPoint(screenX, kCalibratedScale);
    b.screenY = fixedPoint(screenY, kCalibratedScale);
    b.azimuth = fixedPoint(degreesOf(screenX), kCalibratedScale);
    // Elevation takes the opposite sign of screenY. Longitude and latitude then repeat azimuth and
    // elevation.
    b.elevation = fixedPoint(-degreesOf(screenY), kCalibratedScale);
    b.longitude = b.azimuth;
    b.latitude = b.elevation;
    return b;
}

// Copies the raw bytes, so the float is read in the host's byte order with no alignment needs.
float getF32(const Report &r, size_t offset) {
    float v;
    std::memcpy(&v, r.data() + offset, sizeof v);
    return v;
}

constexpr double kDefaultRpc = 138.76;

}  // namespace


// Both eyes start with the synthetic subject's ground-truth calibration, so calibrated reports
// land on the display before the host uploads any table. An empty product name becomes "Ocuvia "
// plus the model name, widened one char at a time.
VirtualTracker::VirtualTracker(TrackerOptions options)
    : options_(std::move(options)), params_(options_.parameters), subject_(std::make_unique<SyntheticSubject>(1)) {
    for (int eye = 0; eye < 2; ++eye)
        calibrations_[eye] = {SyntheticSubject::groundTruthCalibration(eye, kDefaultRpc, kViewingDistanceMm),
                              kDefaultRpc};
    if (options_.product.empty()) {
        const char *name = modelName(options_.model);
        options_.product = L"Ocuvia ";
        options_.product.append(name, name + std::strlen(name));
    }
}

VirtualTracker::~VirtualTracker() = default;

uint16_t VirtualTracker::productId() const { return productIdOfModel(options_.model); }

// Under the bus lock an unplugged tracker drops the report without counting it, while a full
// buffer counts it in dropped_. Either way the buffer never grows past bufferCapacity_.
void VirtualTracker::send(const Report &report) {
    const BusLock lock;
    if (!plugged_) return;
    if (buffer_.size() >= bufferCapacity_) {
        ++dropped_;
        return;
    }
    buffer_.push_back(report);
}

// Queued results are served first by read, in the order they were queued, ahead of the stream and
// of any fault.
void VirtualTracker::scriptRead(int result, const std::vector<uint8_t> &data) {
    const BusLock lock;
    scripted_.push_back({result, data});
}

// The rate is skewed by the clock's ppm error: 250 reports/s at +100 ppm gives 250.025. The stream
// count restarts at zero but frameCounter_ carries on.
void VirtualTracker::startStream(double reportsPerSecond) {
    const BusLock lock;
    rate_ = reportsPerSecond * (1 + options_.clockPpm * 1e-6);
    streamStart_ = Clock::now();
    streamed_ = 0;
    // A stream started afresh (or stopped to fall silent) sends nothing it
    // made before.
    inFlight_.clear();
}

// Pushes reports straight into the buffer, bypassing inFlight_ and poll timing. Subject time has
// its own clock: four reports at 250/s advance it by 16 ms. Each report still takes a frame
// number.
void VirtualTracker::sendFromSubject(size_t reports, double reportsPerSecond) {
    const BusLock lock;
    for (size_t i = 0; i < reports; ++i) {
        send(subjectReport(scriptedSubjectTime_));
        scriptedSubjectTime_ += 1.0 / reportsPerSecond;
    }
}

SyntheticSubject &VirtualTracker::subject() { return *subject_; }

// Tables 1 to 3 hold the left eye's calibration, 4 to 6 the right eye's:
// elements A11 to A42, then A43 and A44, then RPC, as float32.
void VirtualTracker::storeCalibrationTable(const Report &block) {
    // Tables outside 1 to 6 leave both calibrations unchanged, though handleMessage has already
    // stored the block in tables_.
    const uint16_t table = get16(block, 2);
    if (table < 1 || table > 6) return;
    Calibration &c = calibrations_[table >= 4 ? 1 : 0];
    // Table 1 or 4 gives 14 floats from offset 8 into matrix[0..13]. Table 2 or 5 gives A43 and
    // A44 at offsets 4 and 8. Table 3 or 6 gives rpc at offset 16; table 5, for example, yields
    // (5-1)%3 = 1.
    switch ((table - 1) % 3) {
        case 0:
            for (size_t k = 0; k < 14; ++k) c.matrix[k] = getF32(block, 8 + 4 * k);
            break;
        case 1:
            c.matrix[14] = getF32(block, 4);
            c.matrix[15] = getF32(block, 8);
            break;
        default: c.rpc = getF32(block, 16); break;
    }
}

// Catching up first lets reports already due before the stop still be made. Reports in flight keep
// reaching the buffer on later catch-ups, because only the rate drops to zero.
void VirtualTracker::stopStream() {
    const BusLock lock;
    catchUpStream();
    rate_ = 0;
}

// Catching up first keeps reports that were already due at their old times, so only later ones
// move.
void VirtualTracker::pauseStream(std::chrono::nanoseconds pause) {
    const BusLock lock;
    catchUpStream();
    // Every report not made yet falls due that much later.
    streamStart_ += std::chrono::duration_cast<Clock::duration>(pause);
}

// Reports already made keep their numbers; only those made after the call carry the jump.
void VirtualTracker::jumpCounter(uint64_t reports) {
    const BusLock lock;
    catchUpStream();
    frameCounter_ += reports;
}

// With plugged_ false, send, write and catchUpStream do nothing, and read fails. Scripted reads
// are kept, and read still serves them first.
void VirtualTracker::unplug() {
    const BusLock lock;
    plugged_ = false;
    rate_ = 0;
    buffer_.clear();
    inFlight_.clear();
    delayedReplies_.clear();
    // Its camera goes with it.
    camera_feed::refreshCameraTracker();
}

// A parameter the host never set reads as 0.
int32_t VirtualTracker::param(uint16_t id) const {
    const auto it = params_.find(id);
    return it == params_.end() ? 0 : it->second;
}

const Report *VirtualTracker::calibrationTable(uint16_t table) const {
    const auto it = tables_.find(table);
    return it == tables_.end() ? nullptr : &it->second;
}

// The first written byte, the report number, is stripped. at() throws for an n past the last
// write.
std::vector<uint8_t> VirtualTracker::message(size_t n) const {
    const std::vector<uint8_t> &bytes = written_.at(n).bytes;
    if (bytes.empty()) return {};
    return std::vector<uint8_t>(bytes.begin() + 1, bytes.end());
}

void VirtualTracker::opened() {}

// Every attempt is logged with its delivered flag, including refused ones, and a refused write
// returns -1. The message is zero-filled past what was written and truncated to the report size.
int VirtualTracker::write(const uint8_t *data, size_t length) {
    const bool delivered = plugged_ && !faults.failWrites;
    written_.push_back({std::vector<uint8_t>(data, data + length), Clock::now(), delivered});
    if (!delivered) return -1;
    // hidraw takes the report number first; a tracker without numbered
    // reports sees the bytes after it.
    Report message{};
    if (length > 1) std::memcpy(message.data(), data + 1, std::min(length - 1, message.size()));
    handleMessage(message);
    return static_cast<int>(length);
}

// While replyAfterEmptyReads is set, replies are held back. Holding a new one restarts the count
// of empty reads from zero.
void VirtualTracker::reply(const Report &report) {
    if (faults.silent) return;
    if (faults.replyAfterEmptyReads > 0) {
        delayedReplies_.push_back(report);
        emptyReadsWhileDelayed_ = 0;
        return;
    }
    send(report);
}

// Bytes 0-1 hold the id and 2-3 the key. With wrongKey set, replies echo key+1 (key 7 is answered
// as 8), but lookups still use the true key.
void VirtualTracker::handleMessage(const Report &message) {
    const auto id = static_cast<MessageId>(get16(message, 0));
    const uint16_t key = get16(message, 2);
    const auto echoedKey = static_cast<uint16_t>(faults.wrongKey ? key + 1 : key);
    switch (id) {
        case MessageId::kResultsTypeRaw: resultsType_ = 0; break;
        case MessageId::kResultsTypeCalibrated: resultsType_ = 1; break;
        // Bytes 4 to 7 carry the signed value.
        case MessageId::kSetParam: params_[key] = get32(message, 4); break;
        case MessageId::kCalibrationBlock:
            tables_[key] = message;
            storeCalibrationTable(message);
            break;
        case MessageId::kFirmwareInfo: {
            if (!options_.answersFirmwareQuery) break;
            Report r{};
            putId(r, MessageId::kFirmwareInfo);
            put16(r, 2, options_.firmwareVersion);
            // Build text is cut to fit after the four header bytes and carries no terminator of
            // its own.
            const size_t n = std::min(options_.buildText.size(), r.size() - 4);
            std::memcpy(r.data() + 4, options_.buildText.data(), n);
            reply(r);
            break;
        }
        case MessageId::kGetParam: {
            Report r{};
            putId(r, MessageId::kGetParam);
            put16(r, 2, echoedKey);
            put32(r, 4, param(key));
            reply(r);
            break;
        }
        case MessageId::kGetCalibration: {
            if (faults.unansweredTables.count(key) != 0) break;
            // A stored table is sent back whole with its id and key rewritten; one never written
            // comes back as zeros apart from those.
            Report r = tables_.count(key) ? tables_[key] : Report{};
            putId(r, MessageId::kCalibrationBlock);
            put16(r, 2, echoedKey);
            reply(r);
            break;
        }
        default: break;  // the tracker ignores what it does not know
    }
}

// The stream's next report falls due when (streamed_ + 1) periods have
// passed since it started.
std::chrono::steady_clock::time_point VirtualTracker::nextReportDue() const {
    // Meaningful only while rate_ is positive. At 250/s with streamed_ at 4 the next report falls
    // due 5/250 s = 20 ms after the start.
    return streamStart_ + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(static_cast<double>(streamed_ + 1) / rate_));
}

// Rounds down to a whole number of poll periods counted from the clock's epoch: a 1 ms period at
// 12.4 ms gives 12 ms. A period of zero or less means no polling delay.
Clock::time_point VirtualTracker::lastPoll(Clock::time_point now) const {
    const auto period = std::chrono::duration_cast<Clock::duration>(options_.usbPollPeriod);
    if (period <= Clock::duration::zero()) return now;
    const Clock::duration sinceEpoch = now.time_since_epoch();
    return Clock::time_point(sinceEpoch - sinceEpoch % period);
}

Clock::time_point VirtualTracker::reachesHost(Clock::time_point made) const {
    const Clock::time_point poll = lastPoll(made);
    // A report made exactly on a poll reaches the host at once; one made at 12.4 ms waits for the
    // 13 ms poll.
    return poll == made ? made : poll + std::chrono::duration_cast<Clock::duration>(options_.usbPollPeriod);
}

// Report n samples the subject at n periods, one period before it falls due.
Report VirtualTracker::nextStreamReport() { return subjectReport(static_cast<double>(streamed_) / rate_); }

// Each report takes the next frame number and publishes the sampled state to the camera feed
// before its blocks are built.
Report VirtualTracker::subjectReport(double t) {
    const uint64_t frame = frameCounter_++;
    const SubjectState now = subject_->at(t);
    camera_feed::publishSubject(this, now);
    const uint16_t trigger = now.trigger ? 1 : 0;
    const Calibration &left = calibrations_[0], &right = calibrations_[1];
    if (options_.model == Model::kVista) {
        // One eye, two frames per report.
        const double period = rate_ > 0 ? 1.0 / rate_ : 1.0 / 250;
        const SubjectState later = subject_->at(t + period / 2);
        if (resultsType_ == 1)
            return calibratedReport(frame, calibratedBlock(now.left, left), calibratedBlock(later.left, left), trigger);
        return rawReport(frame, rawBlock(now.left), rawBlock(later.left), trigger);
    }
    if (resultsType_ == 1)
        return calibratedReport(frame, calibratedBlock(now.left, left), calibratedBlock(now.right, right), trigger);
    return rawReport(frame, rawBlock(now.left), rawBlock(now.right), trigger);
}

// Works in two phases. First, every report due by now is made with its due time as its made time
// and put in flight. Then reports whose poll has passed move into the buffer. At 250/s, 20.5 ms
// elapsed gives floor(5.125) = 5 reports due. A start pushed into the future by a pause makes
// nothing.
void VirtualTracker::catchUpStream() {
    if (!plugged_) return;
    const Clock::time_point now = Clock::now();
    if (rate_ > 0) {
        const double elapsed = std::chrono::duration<double>(now - streamStart_).count();
        const auto due = elapsed > 0 ? static_cast<uint64_t>(elapsed * rate_) : streamed_;
        while (streamed_ < due) {
            // With the buffer full, nothing in flight and the next report already past its poll,
            // every report up to the last poll would only be dropped. At 1000/s, streamed_ 10, due
            // 50 and the last poll at 45 ms, reports 10 to 44 count as 35 drops and 35 frames.
            // These are never built, so reportMade and the camera feed never see them.
            if (buffer_.size() >= bufferCapacity_ && inFlight_.empty() && reachesHost(nextReportDue()) <= now) {
                // Nobody read in time: what reached the host since is lost,
                // as the kernel would lose it. Skip ahead without building
                // those reports.
                const double reached = std::chrono::duration<double>(lastPoll(now) - streamStart_).count();
                const auto lostTo = std::max(streamed_ + 1, std::min(due, static_cast<uint64_t>(reached * rate_)));
                const uint64_t lost = lostTo - streamed_;
                dropped_ += lost;
                frameCounter_ += lost;
                streamed_ = lostTo;
                continue;
            }
            const Clock::time_point made = nextReportDue();
            // The callback sees the frame number that the report about to be built will carry.
            if (options_.reportMade) options_.reportMade(frameCounter_, made);
            inFlight_.push_back({made, nextStreamReport()});
            ++streamed_;
        }
    }
    // What the bus has polled since reaches the host's buffer.
    while (!inFlight_.empty() && reachesHost(inFlight_.front().made) <= now) {
        if (buffer_.size() >= bufferCapacity_)
            ++dropped_;
        else
            buffer_.push_back(inFlight_.front().report);
        inFlight_.pop_front();
    }
}

// Precedence runs scripted results first, then failure, then the stream. A negative failingReads
// fails every read, while a positive one counts down. A scripted result of zero or less is
// returned without copying.
int VirtualTracker::read(uint8_t *data, size_t length, int timeoutMs) {
    int result = 0;
    if (!scripted_.empty()) {
        ScriptedRead next = std::move(scripted_.front());
        scripted_.pop_front();
        result = next.result;
        if (result > 0) {
            result = static_cast<int>(std::min({static_cast<size_t>(result), length, next.data.size()}));
            std::memcpy(data, next.data.data(), static_cast<size_t>(result));
        }
    } else if (!plugged_ || faults.failingReads != 0) {
        if (faults.failingReads > 0) --faults.failingReads;
        result = -1;
    } else {
        catchUpStream();
        // A timeout of 0 never waits. A negative one waits until the next report reaches the host,
        // and a positive one waits no longer than the timeout.
        if (buffer_.empty() && timeoutMs != 0 && (rate_ > 0 || !inFlight_.empty())) {
            // A blocking read waits for the next report of the stream.
            const auto next = reachesHost(inFlight_.empty() ? nextReportDue() : inFlight_.front().made);
            const auto limit = timeoutMs < 0 ? next : std::min(next, Clock::now() + std::chrono::milliseconds(timeoutMs));
            std::this_thread::sleep_until(limit);
            catchUpStream();
        }
        if (!buffer_.empty()) {
            const Report &report = buffer_.front();
            result = static_cast<int>(std::min(length, report.size()));
            std::memcpy(data, report.data(), static_cast<size_t>(result));
            buffer_.pop_front();
        } else if (!delayedReplies_.empty() && ++emptyReadsWhileDelayed_ >= faults.replyAfterEmptyReads) {
            // The held-back replies become readable from the next read on.
            for (const Report &r : delayedReplies_) send(r);
            delayedReplies_.clear();
        }
    }
    // Logs every result, failures and empty reads included, with its time.
    if (logReads_) reads_.push_back({result, Clock::now()});
    return result;
}

}  // namespace ocuvia_sim
