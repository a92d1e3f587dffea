// The scripted virtual tracker behind plain C calls (see ocuvia_sim_script.h).
#include "ocuvia_sim_script.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include "ocuvia_sim.h"

using namespace ocuvia_sim;

namespace {

// The bus owns the trackers; this points at the last one added and is
// cleared with the bus, so it never outlives it.
VirtualTracker *current = nullptr;
// Set by the first reset and never cleared, so only the first ocuvia_sim_script_add_tracker of a
// process that never called ocuvia_sim_script_reset wipes the bus, which removes the live tracker
// the launcher configured.
bool resetDone = false;

// Refuses 0, negative rates, NaN (which fails rate > 0) and both infinities (which std::isfinite
// rejects).
bool positiveRate(double rate) { return std::isfinite(rate) && rate > 0; }

// Camera pixels, scaled as the tracker sends them (1/16 pixel).
constexpr uint16_t kScale = 16;
// Truncates toward zero after scaling, e.g. 200 pixels gives 3200 and 194 gives 3104; the values
// used here are whole pixels, so they come through exactly.
int16_t px(double pixels) { return static_cast<int16_t>(pixels * kScale); }

// Fills one eye's block for ocuvia_sim_script_send_raw; both glints share glintY, so each eye's
// glints differ only in X.
RawEyeBlock fixedEye(double pupilX, double pupilY, double width, double height, double glint1X, double glint2X,
                     double glintY) {
    RawEyeBlock b;
    b.status = 0xF;  // pupil found, tracked, both glints
    b.scale = kScale;
    b.pupilX = px(pupilX);
    b.pupilY = px(pupilY);
    b.pupilWidth = px(width);
    b.pupilHeight = px(height);
    b.glint1X = px(glint1X);
    b.glint1Y = px(glintY);
    b.glint2X = px(glint2X);
    b.glint2Y = px(glintY);
    return b;
}

// Exactly one of flag and count is set in each entry, and it picks whether the fault is a bool
// switch or an int count in Faults.
struct FaultField {
    std::string_view name;
    bool Faults::*flag;
    int Faults::*count;
};
// Looked up by ocuvia_sim_script_set_fault with an exact, case-sensitive match, so "Silent" is
// refused.
constexpr FaultField kFaultFields[] = {
    {"silent", &Faults::silent, nullptr},
    {"wrongKey", &Faults::wrongKey, nullptr},
    {"failWrites", &Faults::failWrites, nullptr},
    {"failingReads", nullptr, &Faults::failingReads},
    {"replyAfterEmptyReads", nullptr, &Faults::replyAfterEmptyReads},
    {"openFails", &Faults::openFails, nullptr},
    {"stringsFail", &Faults::stringsFail, nullptr},
};

}  // namespace

extern "C" {

// Clears current under the lock before the bus drops its trackers, so no call can reach a removed
// tracker through it.
OCUVIA_SIM_SCRIPT_API void ocuvia_sim_script_reset(void) {
    const ocuvia_sim::BusLock lock;
    current = nullptr;
    resetDone = true;
    resetScripted();
}

OCUVIA_SIM_SCRIPT_API int ocuvia_sim_script_add_tracker(int model, int firmware_version, int answers_firmware_query,
                                                        size_t buffer_capacity) {
    const ocuvia_sim::BusLock lock;
    // Arguments are checked before the automatic reset, so a refused first call leaves the
    // launcher's live tracker on the bus.
    if (model < Model::kHalo || model > Model::kVista || firmware_version < 0 || firmware_version > 0xFFFF) return -1;
    if (!resetDone) ocuvia_sim_script_reset();
    TrackerOptions options;
    options.model = model;
    options.firmwareVersion = static_cast<uint16_t>(firmware_version);
    options.answersFirmwareQuery = answers_firmware_query != 0;
    // The bus owns the tracker and keeps it alive until the next reset; current only borrows it.
    current = &addTracker(options);
    // A capacity of 0 selects kHidrawBufferReports, the hidraw default the header gives as 64.
    current->setBufferCapacity(buffer_capacity == 0 ? kHidrawBufferReports : buffer_capacity);
    return 0;
}

OCUVIA_SIM_SCRIPT_API int ocuvia_sim_script_send_from_subject(size_t reports, double reports_per_second) {
    const ocuvia_sim::BusLock lock;
    if (current == nullptr || !positiveRate(reports_per_second)) return -1;
    current->sendFromSubject(reports, reports_per_second);
    return 0;
}

OCUVIA_SIM_SCRIPT_API int ocuvia_sim_script_send_raw(uint64_t frame) {
    const ocuvia_sim::BusLock lock;
    if (current == nullptr) return -1;
    // Left eye first, then right; the header's table lists these same pixel values and the gaze
    // the library derives from them.
    current->send(rawReport(frame, fixedEye(200, 240, 31, 28, 194, 202, 245), fixedEye(440, 240, 32, 29, 433, 441, 246)));
    return 0;
}

OCUVIA_SIM_SCRIPT_API int ocuvia_sim_script_send_report(const uint8_t *report64) {
    const ocuvia_sim::BusLock lock;
    if (current == nullptr || report64 == nullptr) return -1;
    Report report;
    // Copies report.size() bytes, so the caller's buffer must hold at least that many.
    std::memcpy(report.data(), report64, report.size());
    current->send(report);
    return 0;
}

OCUVIA_SIM_SCRIPT_API int ocuvia_sim_script_start_stream(double rate) {
    const ocuvia_sim::BusLock lock;
    if (current == nullptr || !positiveRate(rate)) return -1;
    current->startStream(rate);
    return 0;
}

OCUVIA_SIM_SCRIPT_API int ocuvia_sim_script_stop_stream(void) {
    const ocuvia_sim::BusLock lock;
    if (current == nullptr) return -1;
    current->stopStream();
    return 0;
}

OCUVIA_SIM_SCRIPT_API uint64_t ocuvia_sim_script_dropped_reports(void) {
    const ocuvia_sim::BusLock lock;
    return current == nullptr ? 0 : current->droppedReports();
}

OCUVIA_SIM_SCRIPT_API uint64_t ocuvia_sim_script_reports_streamed(void) {
    const ocuvia_sim::BusLock lock;
    return current == nullptr ? 0 : current->reportsStreamed();
}

OCUVIA_SIM_SCRIPT_API int ocuvia_sim_script_unplug(void) {
    const ocuvia_sim::BusLock lock;
    if (current == nullptr) return -1;
    current->unplug();
    return 0;
}

OCUVIA_SIM_SCRIPT_API int ocuvia_sim_script_set_fault(const char *name, int value) {
    const ocuvia_sim::BusLock lock;
    if (current == nullptr || name == nullptr) return -1;
    for (const FaultField &field : kFaultFields) {
        // name becomes a string_view here, so the comparison is by content, not by pointer.
        if (field.name != name) continue;
        // A flag takes value != 0. A count takes value unchanged, so a negative number passes
        // through to failingReads.
        if (field.flag != nullptr)
            current->faults.*field.flag = value != 0;
        else
            current->faults.*field.count = value;
        // The first matching entry wins; the names in the table are unique.
        return 0;
    }
    // An unknown name changes no fault.
    return -1;
}

OCUVIA_SIM_SCRIPT_API int32_t ocuvia_sim_script_param(uint16_t id) {
    const ocuvia_sim::BusLock lock;
    // 0 stands both for a missing tracker and for a parameter never set.
    return current == nullptr ? 0 : current->param(id);
}

OCUVIA_SIM_SCRIPT_API int ocuvia_sim_script_set_param(uint16_t id, int32_t value) {
    const ocuvia_sim::BusLock lock;
    if (current == nullptr) return -1;
    current->setParam(id, value);
    return 0;
}

OCUVIA_SIM_SCRIPT_API int ocuvia_sim_script_results_type(void) {
    const ocuvia_sim::BusLock lock;
    return current == nullptr ? -1 : current->resultsType();
}

OCUVIA_SIM_SCRIPT_API int ocuvia_sim_script_calibration(int eye, double *matrix16, double *rpc) {
    const ocuvia_sim::BusLock lock;
    // Only eyes 0 and 1 are accepted, and both output pointers must be non-null.
    if (current == nullptr || (eye != 0 && eye != 1) || matrix16 == nullptr || rpc == nullptr) return -1;
    const VirtualTracker::Calibration &c = current->calibration(eye);
    // Copies the whole matrix array in its stored order.
    std::memcpy(matrix16, c.matrix.data(), sizeof c.matrix);
    *rpc = c.rpc;
    return 0;
}

OCUVIA_SIM_SCRIPT_API int ocuvia_sim_script_calibration_table(uint16_t table, uint8_t *out64) {
    const ocuvia_sim::BusLock lock;
    // Only tables 1 to 6 are accepted; any other number is refused before the tracker is asked.
    if (current == nullptr || out64 == nullptr || table < 1 || table > 6) return -1;
    const Report *written = current->calibrationTable(table);
    // A table the library never wrote comes back null and is refused.
    if (written == nullptr) return -1;
    std::memcpy(out64, written->data(), written->size());
    return 0;
}

}  // extern "C"
