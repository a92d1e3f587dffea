// Feeds arbitrary device behaviour to the library: report streams, replies,
// short, empty and failing reads, interleaved with the calls that read them
// (the open sequence, the reply waits, the pauses and the sample intake).
//
// The input is a small program for the virtual tracker:
//   byte 0: tracker model and whether it answers queries by itself;
//   then operations, each one byte followed by its operands:
//     0 scripted read: length byte (0xFF failing read, else length % 65), data
//     1 open (dvoOcuviaHidInit)    2 drain the queue (dvoOcuviaGetResult)
//     3 dvoOcuviaGetParam: id      4 dvoOcuviaGetTracking
//     5 dvoOcuviaSetResultsType: type   6 dvoOcuviaSetParam: id, value
//     7 the tracker sends a report: 64 bytes
//     8 dvoOcuviaGetCalibration: eye     9 dvoOcuviaSetCalibrationSingle: eye, rpc byte
// Pauses run on a pretend clock, so a 50 ms pause costs nothing.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz_setup.h"
#include "ocuvia.h"
#include "ocuvia_sim.h"

namespace {

using fuzz_setup::check;
using fuzz_setup::Input;

void checkSample(const T_RESULTS_STRUCT &s) {
    const float *fields[] = {&s.leftGlintX, &s.rightGlintX};
    for (const float *eye : fields)
        for (int i = 0; i < 15; ++i) check(std::isfinite(eye[i]));
    check(s.reportId == 200 || s.reportId == 201);
    check(s.leftTracked <= 1 && s.leftPupilFound <= 1 && s.rightTracked <= 1 && s.rightPupilFound <= 1);
    check(s.trigger <= 1);
}

void drainQueue() {
    T_RESULTS_STRUCT sample;
    // Each call may take in more reports, but only as many as the input held.
    for (;;) {
        const int32_t left = dvoOcuviaGetResult(&sample);
        if (left < 0) {
            check(left == OCUVIA_ERR_NO_DATA || left == OCUVIA_ERR_NO_DEVICE);
            return;
        }
        check(left <= 999);
        checkSample(sample);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return fuzz_setup::quietOutputAndPretendTime(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in(data, size);
    ocuvia_sim::resetScripted();
    const uint8_t setup = in.byte();
    ocuvia_sim::TrackerOptions options;
    options.model = 1 + setup % 3;
    ocuvia_sim::VirtualTracker &tracker = ocuvia_sim::addTracker(options);
    tracker.faults.silent = (setup & 0x10) != 0;
    tracker.setBufferCapacity(256);

    while (!in.empty()) {
        switch (in.byte() % 10) {
            case 0: {
                const uint8_t length = in.byte();
                if (length == 0xFF) {
                    tracker.scriptRead(-1);
                } else {
                    const int n = length % 65;
                    tracker.scriptRead(n, in.bytes(static_cast<size_t>(n)));
                }
                break;
            }
            case 1: check(dvoOcuviaHidInit() == options.model); break;
            case 2: drainQueue(); break;
            case 3: {
                int32_t value = -1;
                const int32_t r = dvoOcuviaGetParam(static_cast<OCUVIA_PARAMETER>(in.byte()), &value);
                check(r == OCUVIA_ERR_NO_DEVICE || r == OCUVIA_ERR_NO_DATA || (r == OCUVIA_OK && value >= 0 && value <= 255));
                break;
            }
            case 4: {
                bool left = false, right = false;
                dvoOcuviaGetTracking(&left, &right);
                break;
            }
            case 5: dvoOcuviaSetResultsType(static_cast<OCUVIA_RESULTS_TYPE>(in.byte() % 3)); break;
            case 6: {
                const uint8_t id = in.byte();
                const std::vector<uint8_t> v = in.bytes(4);
                int32_t value;
                std::memcpy(&value, v.data(), sizeof value);
                dvoOcuviaSetParam(static_cast<OCUVIA_PARAMETER>(id), value);
                break;
            }
            case 7: {
                const std::vector<uint8_t> bytes = in.bytes(64);
                ocuvia_sim::Report report;
                std::memcpy(report.data(), bytes.data(), report.size());
                tracker.send(report);
                break;
            }
            case 8: {
                double matrix[16];
                double rpc = 0;
                const int32_t r = dvoOcuviaGetCalibration(static_cast<T_EYE>(in.byte() % 3), matrix, &rpc);
                check(r == OCUVIA_OK || r == OCUVIA_ERR_NO_DEVICE || (r <= -2 && r >= -7));
                break;
            }
            case 9: {
                const auto eye = static_cast<T_EYE>(in.byte() % 3);
                const double matrix[16] = {5550, 40, 0, 12, -30, 5900, 0, -20, 0, 0, 0, 500, 0, 0, 0, 1};
                const int32_t r = dvoOcuviaSetCalibrationSingle(eye, matrix, in.byte() + 0.76);
                check(r == OCUVIA_OK || r == OCUVIA_ERR_NO_DEVICE || (r <= -2 && r >= -7) || (r <= -101 && r >= -116));
                break;
            }
        }
    }
    drainQueue();
    char text[32];
    char *buffer = text;
    dvoOcuviaGetFirmwareBuildDateTime(&buffer, sizeof text);
    check(std::memchr(text, '\0', sizeof text) != nullptr);
    dvoOcuviaHidClose();
    // Nothing of this input left allocated: libFuzzer's leak check would
    // otherwise run every input a second time.
    ocuvia_sim::resetScripted();
    return 0;
}
