// main() for benchmarks that need a Qt application: on the offscreen
// platform unless the caller chose one, so that a run needs no display.
#pragma once

#include <benchmark/benchmark.h>

#include <QtGlobal>

// Application is QGuiApplication (drawing and text) or QApplication
// (widgets). afterRun runs while the application still exists, for what
// must go before it does.
template <typename Application, typename AfterRun>
int runQtBenchmarks(int argc, char **argv, AfterRun afterRun)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Application application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    afterRun();
    return 0;
}

template <typename Application>
int runQtBenchmarks(int argc, char **argv)
{
    return runQtBenchmarks<Application>(argc, argv, [] {});
}
