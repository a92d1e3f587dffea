// Cost of the sample path, per sample, beside the floor of copying one
// 152-byte record: decoding a raw and a calibrated report, and the whole
// intake (read, decode, queue, pop) through dvoOcuviaGetResult.
#include <benchmark/benchmark.h>

#include <cstring>

#include "ocuvia.h"
#include "ocuvia_sim.h"
#include "quiet_stdout.h"
#include "samples.h"

namespace {

ocuvia_sim::Report typicalRawReport(uint64_t frame) {
    ocuvia_sim::RawEyeBlock eye;
    eye.status = 0x000F;
    eye.scale = 16;
    eye.pupilHeight = 420;
    eye.pupilWidth = 480;
    eye.pupilX = 3200;
    eye.pupilY = 3840;
    eye.glint1X = 3100;
    eye.glint1Y = 3900;
    eye.glint2X = 3180;
    eye.glint2Y = 3905;
    return ocuvia_sim::rawReport(frame, eye, eye);
}

ocuvia_sim::Report typicalCalibratedReport(uint64_t frame) {
    ocuvia_sim::CalibratedEyeBlock eye;
    eye.status = 0x000F;
    eye.pupilHeight = 900;
    eye.pupilWidth = 960;
    eye.screenX = -3200;
    eye.screenY = 1600;
    eye.azimuth = 150;
    eye.elevation = -80;
    return ocuvia_sim::calibratedReport(frame, eye, eye);
}

// The floor: one record copied, as the pop must do at least once.
void CopyRecord(benchmark::State &state) {
    T_RESULTS_STRUCT records[64] = {};
    T_RESULTS_STRUCT out;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(records);
        std::memcpy(&out, &records[i++ & 63], sizeof out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CopyRecord);

// Each report arrives fresh in the read buffer, as hid_read leaves it.
void decode(benchmark::State &state, const ocuvia_sim::Report &original) {
    uint8_t buffer[64];
    T_RESULTS_STRUCT sample;
    for (auto _ : state) {
        std::memcpy(buffer, original.data(), sizeof buffer);
        benchmark::DoNotOptimize(buffer);
        sample = T_RESULTS_STRUCT{};
        ocuvia::decodeReport(buffer, sample);
        benchmark::DoNotOptimize(sample);
    }
    state.SetItemsProcessed(state.iterations());
}

void DecodeRaw(benchmark::State &state) { decode(state, typicalRawReport(1)); }
BENCHMARK(DecodeRaw);

void DecodeCalibrated(benchmark::State &state) { decode(state, typicalCalibratedReport(1)); }
BENCHMARK(DecodeCalibrated);

// The tracker delivers a burst of reports (what piles up between two polls)
// and the caller pops until the queue is empty.
ocuvia_sim::VirtualTracker &openVirtualTracker(int model) {
    ocuvia_sim::resetScripted();
    ocuvia_sim::TrackerOptions options;
    options.model = model;
    ocuvia_sim::VirtualTracker &tracker = ocuvia_sim::addTracker(options);
    tracker.setBufferCapacity(1 << 20);
    withQuietStdout([] { return dvoOcuviaHidInit(); });
    return tracker;
}

void GetResultBurst(benchmark::State &state) {
    const int model = static_cast<int>(state.range(0));
    const auto burst = static_cast<uint64_t>(state.range(1));
    ocuvia_sim::VirtualTracker &tracker = openVirtualTracker(model);
    const ocuvia_sim::Report report = typicalRawReport(7);
    T_RESULTS_STRUCT sample;
    int64_t samples = 0;
    for (auto _ : state) {
        for (uint64_t i = 0; i < burst; ++i) tracker.send(report);
        while (dvoOcuviaGetResult(&sample) >= 0) {
            benchmark::DoNotOptimize(sample);
            ++samples;
        }
    }
    state.SetItemsProcessed(samples);
    dvoOcuviaHidClose();
}
// Args: model (1 Halo, 3 Vista: two samples a report), reports per burst.
BENCHMARK(GetResultBurst)->Args({1, 64})->Args({1, 1000})->Args({3, 64});

// What the virtual tracker itself costs per report (queueing it and handing
// it to hid_read), to be set against GetResultBurst.
void DeviceSideOnly(benchmark::State &state) {
    const auto burst = static_cast<uint64_t>(state.range(0));
    ocuvia_sim::VirtualTracker &tracker = openVirtualTracker(1);
    const ocuvia_sim::Report report = typicalRawReport(7);
    uint8_t buffer[64];
    for (auto _ : state) {
        for (uint64_t i = 0; i < burst; ++i) tracker.send(report);
        while (tracker.read(buffer, sizeof buffer, 0) > 0) benchmark::DoNotOptimize(buffer);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(burst));
    dvoOcuviaHidClose();
}
BENCHMARK(DeviceSideOnly)->Arg(64)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
