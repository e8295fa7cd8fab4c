// The lookup that the share's privacy check and validation make for every share.
#include "foundation/QRVActiveFileSystem.h"
#include "platform/SystemLayout.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

static void FileSystemAtPath(benchmark::State &state)
{
    // The directory is made and the root switched outside the timed loop, so the loop measures the
    // lookup alone.
    QTemporaryDir root;
    QDir().mkpath(root.path() + QStringLiteral("/System/Volumes/Data/Users"));
    SystemLayout::setRoot(root.path());
    for (auto _ : state)
        benchmark::DoNotOptimize(QRVActiveFileSystem::fileSystemAtPath(QStringLiteral("/System/Volumes/Data/Users")));
    // The root is static state that outlives this function, so it is replaced before `root` is
    // destroyed and deletes its directory.
    SystemLayout::setRoot(QString());
}
BENCHMARK(FileSystemAtPath)->Unit(benchmark::kMicrosecond);

// One plain existence check, in the same unit, to compare the lookup's cost with.
static void BaselineStat(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(QFileInfo::exists(QStringLiteral("/tmp")));
}
BENCHMARK(BaselineStat)->Unit(benchmark::kMicrosecond);

#include "QtBenchmarkMain.h"
