// The eye-position charts' share of a polling tick: redrawing both charts
// from a full ring, and taking a tick's samples then redrawing. The viewer's
// chart boxes are 303 x 129 pixels; a tick is 20 ms.
//
// QT_QPA_PLATFORM=offscreen build/bench/eye_pos_graph_bench
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>

#include <cmath>

#include "EyePosGraph.h"
#include "qt_benchmark_main.h"

namespace {

constexpr int kW = 303;
constexpr int kH = 129;

// A tracked eye drifting smoothly, with a trigger now and then: every slot
// draws a dot, the worst case for a redraw.
T_RESULTS_STRUCT sample(int n)
{
    T_RESULTS_STRUCT s{};
    s.frameCount = static_cast<uint64_t>(n);
    s.leftTracked = 1;
    s.leftPupilFound = 1;
    s.leftGazeX = 15.0f * std::sin(static_cast<float>(n) * 0.05f);
    s.leftGazeY = 10.0f * std::cos(static_cast<float>(n) * 0.03f);
    s.trigger = n % 100 == 0 ? 1 : 0;
    return s;
}

void fill(EyePosGraph &graph)
{
    for (int n = 0; n < 300; ++n)
        graph.AddResult(sample(n));
}

// Both charts redrawn from a full ring into the same two bitmaps.
void BM_RenderBothCharts(benchmark::State &state)
{
    EyePosGraph graph;
    fill(graph);
    QImage horizontal(kW, kH, QImage::Format_RGB32);
    QImage vertical(kW, kH, QImage::Format_RGB32);
    for (auto _ : state) {
        graph.Render(horizontal, AXIS_X, RENDER_LEFT_EYE);
        graph.Render(vertical, AXIS_Y, RENDER_LEFT_EYE);
        benchmark::DoNotOptimize(horizontal.constBits());
        benchmark::DoNotOptimize(vertical.constBits());
    }
}
BENCHMARK(BM_RenderBothCharts)->Unit(benchmark::kMicrosecond);

// One tick as the viewer runs it: 40 new samples (2 kHz for 20 ms), then
// both charts into bitmaps made for the tick.
void BM_TickWith40Samples(benchmark::State &state)
{
    EyePosGraph graph;
    fill(graph);
    int n = 300;
    for (auto _ : state) {
        for (int i = 0; i < 40; ++i)
            graph.AddResult(sample(n++));
        QImage horizontal(kW, kH, QImage::Format_RGB32);
        graph.Render(horizontal, AXIS_X, RENDER_LEFT_EYE);
        QImage vertical(kW, kH, QImage::Format_RGB32);
        graph.Render(vertical, AXIS_Y, RENDER_LEFT_EYE);
        benchmark::DoNotOptimize(horizontal.constBits());
        benchmark::DoNotOptimize(vertical.constBits());
    }
}
BENCHMARK(BM_TickWith40Samples)->Unit(benchmark::kMicrosecond);

} // namespace

// Text needs a QGuiApplication.
int main(int argc, char **argv)
{
    return runQtBenchmarks<QGuiApplication>(argc, argv);
}
