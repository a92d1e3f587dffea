// The clock model's cost (tools/host_clock.c, the model ocuvia-cli runs and
// the Python package mirrors): one read taken in, in the steady state of a
// tracker at 2000 reports a second read every 5 to 40 ms, and one sample's
// time. Run by hand: build/bench/host_clock_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "host_clock.h"

namespace {

// A tracker whose report n arrives at (n + 1) / rate, read at random
// intervals by calls of a microsecond each: the bounds one read gives.
class Reader {
public:
    explicit Reader(double rate) : period_(1.0 / rate) {}

    void readInto(HostClock &clock) {
        t_ += interval_(random_);
        const uint64_t first = next_;
        while (arrival(next_) <= t_) ++next_;
        if (next_ == first) {
            host_clock_add_empty_read(&clock, t_);
            return;
        }
        const double firstCallEnd = t_ + 1e-6;
        const uint64_t early = next_ - 1;
        const double lastCallStart = firstCallEnd + static_cast<double>(next_ - first) * 1e-6;
        while (arrival(next_) <= lastCallStart) ++next_;
        t_ = lastCallStart + 1e-6;
        host_clock_add_read(&clock, first, early, next_ - 1, firstCallEnd, lastCallStart, t_);
    }

    uint64_t newest() const { return next_ - 1; }

private:
    double arrival(uint64_t n) const { return 1000.0 + static_cast<double>(n + 1) * period_; }

    double period_;
    double t_ = 1000.0;
    uint64_t next_ = 0;
    std::mt19937_64 random_{1};
    std::uniform_real_distribution<double> interval_{0.005, 0.040};
};

HostClock &settledClock(Reader &reader) {
    static HostClock clock;
    host_clock_init(&clock, 1);
    // A minute of reads: the hulls as large as they get in use.
    for (int read = 0; read < 2700; ++read) reader.readInto(clock);
    return clock;
}

void BM_TakeInOneRead(benchmark::State &state) {
    Reader reader(2000);
    HostClock &clock = settledClock(reader);
    for (auto _ : state) {
        reader.readInto(clock);
        benchmark::DoNotOptimize(clock.referenceTime);
    }
    state.counters["upper_vertices"] = clock.envelopes[0].upper.count;
    state.counters["lower_vertices"] = clock.envelopes[0].lower.count;
    state.counters["ready"] = clock.ready;
}
BENCHMARK(BM_TakeInOneRead);

void BM_TimeOfOneSample(benchmark::State &state) {
    Reader reader(2000);
    HostClock &clock = settledClock(reader);
    uint64_t counter = reader.newest() - 100;
    for (auto _ : state) {
        benchmark::DoNotOptimize(host_clock_time_of(&clock, counter));
        counter = counter == reader.newest() ? reader.newest() - 100 : counter + 1;
    }
}
BENCHMARK(BM_TimeOfOneSample);

}  // namespace

BENCHMARK_MAIN();
