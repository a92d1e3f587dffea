// The library's host clock model: each schedule of the table (a bus's polls,
// pauses, suspends, slews, late deliveries; tests/clock_schedule.h) run for
// its length, with the errors of the times given (median, 99th percentile,
// largest, about one constant offset) and the share beyond three stated
// uncertainties as counters; and the model's cost per read in the steady
// state of a tracker at 2000 reports a second read every 5 to 40 ms.
// Run by hand: build/bench/host_clock_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "clock_schedule.h"

namespace {

ocuvia::HostClock model;  // 64 KB of bounds: not on the stack

void BM_Schedule(benchmark::State &state, clock_schedule::Schedule schedule) {
    clock_schedule::Outcome outcome;
    for (auto _ : state) outcome = clock_schedule::run(schedule, 1, model);
    state.counters["median_us"] = outcome.medianError * 1e6;
    state.counters["p99_us"] = outcome.p99Error * 1e6;
    state.counters["largest_us"] = outcome.largestError * 1e6;
    state.counters["beyond_3_sigma_pct"] =
        outcome.timed > 0 ? 100.0 * static_cast<double>(outcome.beyondThree) / static_cast<double>(outcome.timed) : 0;
    state.counters["timed_pct"] =
        outcome.reads > 0 ? 100.0 * static_cast<double>(outcome.timed) / static_cast<double>(outcome.reads) : 0;
    state.counters["ready_s"] = outcome.firstReady;
    state.counters["restarts"] = static_cast<double>(outcome.restarts);
}

// One read of a 2000-a-second stream: the reports since the last read, the
// call that finds nothing, and the newest sample's time, as
// dvoOcuviaGetResultWithTime asks for it.
void BM_Read(benchmark::State &state) {
    model.reset(1);
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> interval(0.005, 0.040);
    double t = 1000.0;
    uint64_t next = 0;
    const auto read = [&] {
        t += interval(random);
        uint64_t newest = next;
        while (1000.0 + static_cast<double>(next + 1) / 2000.0 <= t) model.reportRead(newest = next++, t);
        model.nothingWaiting(t + 1e-6);
        benchmark::DoNotOptimize(model.timeOf(newest, model.tag()));
    };
    for (int warm = 0; warm < 3000; ++warm) read();  // a full window of bounds
    for (auto _ : state) read();
}
BENCHMARK(BM_Read);

const int registered = [] {
    for (const clock_schedule::Schedule &schedule : clock_schedule::table())
        benchmark::RegisterBenchmark(("BM_Schedule/" + schedule.name).c_str(), BM_Schedule, schedule)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
