#pragma once

// The main of a benchmark whose code needs Qt's application object (event loop, notifications,
// settings): include it once, where BENCHMARK_MAIN() would stand.
#include <QCoreApplication>

#include <benchmark/benchmark.h>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
