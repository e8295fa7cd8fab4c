// The once-a-second refresh of the kernel's NFS counters must stay under 1 % of one core, that is
// 10 ms a refresh. Measured for both sources a running system uses, beside the plain reading of
// the same files.
#include "model/NFSKernelStatisticsOS11.h"
#include "platform/LinuxKernelNFSSource.h"
#include "platform/SimulatedKernelNFSSource.h"
#include "platform/SystemLayout.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

const char ClientStatistics[] = "net 0 0 0 0\nrpc 5309 17 0\n"
                                "proc3 22 0 101 2 303 404 5 606 707 8 9 10 11 12 13 14 15 16 1717 18 19 20 2121\n"
                                "proc4 2 0 1\n";
const char ServerStatistics[] = "rc 3 4242 77\nfh 0 0 0 0 0\nio 123 456\nnet 900 0 900 3\nrpc 900 6 1 2 3\n"
                                "proc3 22 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22\n";

void write(const QString &path, const QByteArray &contents)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(contents);
}

QByteArray counterState()
{
    QByteArray state = "<plist><dict><key>Counters</key><dict>";
    for (int word = 0; word < NFSStats::WordCount; ++word)
        state += "<key>" + NFSStats::nameOfWord(word).toUtf8() + "</key><integer>" + QByteArray::number(word) + "</integer>";
    return state + "</dict></dict></plist>";
}

void BaselineReadProcFiles(benchmark::State &state)
{
    QTemporaryDir proc;
    write(proc.path() + "/net/rpc/nfs", ClientStatistics);
    write(proc.path() + "/net/rpc/nfsd", ServerStatistics);
    for (auto _ : state) {
        for (const char *name : {"/net/rpc/nfs", "/net/rpc/nfsd"}) {
            QFile file(proc.path() + QLatin1String(name));
            file.open(QIODevice::ReadOnly);
            benchmark::DoNotOptimize(file.readAll());
        }
    }
}
BENCHMARK(BaselineReadProcFiles);

void RefreshFromProc(benchmark::State &state)
{
    QTemporaryDir proc;
    write(proc.path() + "/net/rpc/nfs", ClientStatistics);
    write(proc.path() + "/net/rpc/nfsd", ServerStatistics);
    LinuxKernelNFSSource source(proc.path());
    NFSKernelStatisticsOS11 statistics(&source);
    for (auto _ : state)
        statistics.update();
}
BENCHMARK(RefreshFromProc);

// The running system's source: the simulated kernel state first, /proc for what it lacks.
void RefreshFromSimulatedState(benchmark::State &state)
{
    QTemporaryDir root;
    write(root.path() + SimulatedKernelNFSSource::Path, counterState());
    SystemLayout::setRoot(root.path());
    NFSKernelStatisticsOS11 statistics(nullptr);
    for (auto _ : state)
        statistics.update();
    SystemLayout::setRoot(QString());
}
BENCHMARK(RefreshFromSimulatedState);

} // namespace

#include "QtBenchmarkMain.h"
