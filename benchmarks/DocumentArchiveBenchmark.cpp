// A document's keyed archive with 1,000 shares must be written and read back in at most 50 ms.
// Measured on the shares' own archive form, as the document stores them, beside the property-list
// writing and reading of the same archive tree alone.
#include "model/NFSExport.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/PropertyList.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int ShareCount = 1000;

QVariantList shares()
{
    QList<std::shared_ptr<NFSExport>> list;
    for (int index = 0; index < ShareCount; ++index) {
        const QString n = QString::number(index);
        const QString line = (index % 2)
            ? QStringLiteral("/Volumes/Data/share%1 -alldirs -maproot=0:0 -ro host%1.example.com 192.168.1.%2").arg(n).arg(index % 250)
            : QStringLiteral("/Volumes/Data/share%1 -sec=krb5:sys -network 10.%2 -mask 255.255.0.0").arg(n).arg(index % 250);
        if (auto share = NFSExport::initFromExportsLine(line, uint64_t(index)))
            list.append(share);
    }
    return ArchivableObject::toVariantList(list);
}

void WriteAndReadArchive(benchmark::State &state)
{
    const QVariant root = QVariantMap{{QStringLiteral("Exports"), shares()}};
    for (auto _ : state) {
        Error error;
        const QByteArray data = KeyedArchiver::archivedDataWithRootObject(root, &error);
        const QVariant back = KeyedUnarchiver::unarchivedObject(data, NFSExport::archiveFactories(), &error);
        if (back.toMap().value(QStringLiteral("Exports")).toList().size() != ShareCount)
            state.SkipWithError("the archive did not read back");
    }
}
BENCHMARK(WriteAndReadArchive)->Unit(benchmark::kMillisecond);

void BaselinePropertyListOfTheArchive(benchmark::State &state)
{
    Error error;
    const QByteArray data = KeyedArchiver::archivedDataWithRootObject(QVariantMap{{QStringLiteral("Exports"), shares()}}, &error);
    const QVariant tree = PropertyList::fromData(data);
    for (auto _ : state)
        benchmark::DoNotOptimize(PropertyList::fromData(PropertyList::toData(tree, PropertyList::Format::Binary)));
}
BENCHMARK(BaselinePropertyListOfTheArchive)->Unit(benchmark::kMillisecond);

} // namespace

#include "QtBenchmarkMain.h"
