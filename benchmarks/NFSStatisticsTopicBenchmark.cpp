// The once-a-second refresh of a visible statistics topic must stay under 1 % of one core, that
// is 10 ms a refresh: the statistics object reads the counters and tells the topics, the topics
// set their rows' counts, and the shown table repaints what changed. Measured for the client
// topic and for the server topic, with every counter changing on every refresh, beside the plain
// reading of the kernel's files; what reading the running system's sources costs on its own is
// measured by NFSKernelStatisticsBenchmark.
#include "documents/NFSClientStatsTopic.h"
#include "documents/NFSServerStatsTopic.h"
#include "model/NFSKernelStatistics.h"
#include "platform/KernelNFSSource.h"
#include "platform/NFSStats.h"

#include <QCoreApplication>
#include <QFile>

#include <benchmark/benchmark.h>

namespace {

// A kernel whose every counter moves on every query, as a busy one does.
class TickingKernelNFSSource : public KernelNFSSource
{
public:
    int fileSystemTypeNumber(int *typeNumber) override
    {
        *typeNumber = NFSTypeNumber;
        return 0;
    }
    int query(int typeNumber, int selector, void *buffer, std::size_t *length) override
    {
        if (typeNumber != NFSTypeNumber || selector != CountersSelector)
            return ENOTSUP;
        ++m_tick;
        for (int word = 0; word < NFSStats::WordCount; ++word)
            m_block.words[word] = uint64_t(word) * 1000 + m_tick;
        CounterMask all;
        all.set();
        return deliverCounters(m_block, all, buffer, length, &m_available);
    }
    RecordLayout recordLayout() const override { return RecordLayout::OS11; }
    CounterMask availableCounters() const override { return m_available; }

private:
    NFSStats m_block;
    CounterMask m_available;
    uint64_t m_tick = 0;
};

template<class Topic>
void RefreshShownTopic(benchmark::State &state)
{
    TickingKernelNFSSource source;
    KernelNFSSource::setShared(&source);
    auto topic = ConfigurationTopic::create<Topic>();
    topic->controlView()->resize(640, 480);
    topic->controlView()->show();
    QCoreApplication::processEvents();
    NFSKernelStatistics *statistics = NFSKernelStatistics::sharedNFSKernelStatistics();
    for (auto _ : state) {
        statistics->update();
        // The repaint of the cells that changed.
        QCoreApplication::processEvents();
    }
    topic.reset();
    KernelNFSSource::setShared(nullptr);
}

void BaselineReadProcFiles(benchmark::State &state)
{
    for (auto _ : state) {
        for (const char *name : {"/proc/net/rpc/nfs", "/proc/net/rpc/nfsd", "/proc/self/stat"}) {
            QFile file{QString::fromLatin1(name)};
            if (file.open(QIODevice::ReadOnly))
                benchmark::DoNotOptimize(file.readAll());
        }
    }
}
BENCHMARK(BaselineReadProcFiles);

BENCHMARK_TEMPLATE(RefreshShownTopic, NFSClientStatsTopic);
BENCHMARK_TEMPLATE(RefreshShownTopic, NFSServerStatsTopic);

} // namespace

#include "QtWidgetsBenchmarkMain.h"
