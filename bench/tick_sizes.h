// The tick sizes the viewer's tick benchmarks time: a busy tick (a 2000 Hz
// tracker at 20 ms) and the fixed cost of one. The Time column is the
// figure: CPU also counts the untimed paints.
#pragma once

#include <benchmark/benchmark.h>

inline void tickSizes(benchmark::internal::Benchmark *benchmark)
{
    benchmark->ArgName("samples")
        ->Arg(40)
        ->Arg(1)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(5)
        ->DisplayAggregatesOnly(true);
}
