#pragma once

// The main of a benchmark that shows widgets: a Qt application with widgets, on the offscreen
// platform unless QT_QPA_PLATFORM names another; include it once, where BENCHMARK_MAIN() would
// stand.
#include <QApplication>

#include <benchmark/benchmark.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
