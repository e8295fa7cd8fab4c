// A document's keyed archive with 1,000 shares must be written and read back in at most 50 ms, and
// 10,000 shares at most twelve times that. Measured on the shares' own archive form, as the document
// stores them, on a system root of 10.15 where every shared folder exists (reading a share back
// places its path on the data volume there), for 100, 1,000 and 10,000 shares. Beside it, in the
// same run: our property-list writing and reading of the same archive tree alone, libplist's binary
// writer alone on that tree, and Python's plistlib reading and writing the same bytes.
#include "model/NFSExport.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/PropertyList.h"
#include "platform/SystemLayout.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <plist/plist.h>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace {

// A 10.15 root holding the folders of the largest archive's shares.
class ArchiveRoot
{
public:
    static constexpr int MostShares = 10000;

    ArchiveRoot()
    {
        QDir().mkpath(m_root.path() + "/System/Library/CoreServices");
        QFile version(m_root.path() + "/System/Library/CoreServices/SystemVersion.plist");
        if (version.open(QIODevice::WriteOnly))
            version.write("<plist><dict><key>ProductVersion</key><string>10.15.7</string></dict></plist>");
        for (int index = 0; index < MostShares; ++index)
            QDir().mkpath(m_root.path() + "/Volumes/Data/share" + QString::number(index));
        SystemLayout::setRoot(m_root.path());
    }
    ~ArchiveRoot() { SystemLayout::setRoot(QString()); }

private:
    QTemporaryDir m_root;
};

void ensureRoot()
{
    static ArchiveRoot root;
}

QVariant shares(int count)
{
    ensureRoot();
    QList<std::shared_ptr<NFSExport>> list;
    for (int index = 0; index < count; ++index) {
        const QString n = QString::number(index);
        const QString line = (index % 2)
            ? QStringLiteral("/Volumes/Data/share%1 -alldirs -maproot=0:0 -ro host%1.example.com 192.168.1.%2").arg(n).arg(index % 250)
            : QStringLiteral("/Volumes/Data/share%1 -sec=krb5:sys -network 10.%2 -mask 255.255.0.0").arg(n).arg(index % 250);
        if (auto share = NFSExport::initFromExportsLine(line, uint64_t(index)))
            list.append(share);
    }
    return QVariantMap{{QStringLiteral("Exports"), ArchivableObject::toVariantList(list)}};
}

QByteArray archive(int count)
{
    static std::map<int, QByteArray> archives;
    QByteArray &data = archives[count];
    if (data.isEmpty())
        data = KeyedArchiver::archivedDataWithRootObject(shares(count));
    return data;
}

void WriteAndReadArchive(benchmark::State &state)
{
    const int count = int(state.range(0));
    const QVariant root = shares(count);
    for (auto _ : state) {
        Error error;
        const QByteArray data = KeyedArchiver::archivedDataWithRootObject(root, &error);
        const QVariant back = KeyedUnarchiver::unarchivedObject(data, NFSExport::archiveFactories(), &error);
        if (back.toMap().value(QStringLiteral("Exports")).toList().size() != count)
            state.SkipWithError("the archive did not read back");
    }
    state.counters["shares"] = count;
}
BENCHMARK(WriteAndReadArchive)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BaselinePropertyListOfTheArchive(benchmark::State &state)
{
    const QVariant tree = PropertyList::fromData(archive(int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(PropertyList::fromData(PropertyList::toData(tree, PropertyList::Format::Binary)));
}
BENCHMARK(BaselinePropertyListOfTheArchive)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// libplist's own binary writer on the archive's tree, as parsed by libplist.
void BaselineLibplistBinaryWriter(benchmark::State &state)
{
    const QByteArray data = archive(int(state.range(0)));
    plist_t root = nullptr;
    plist_from_bin(data.constData(), uint32_t(data.size()), &root);
    if (!root) {
        state.SkipWithError("libplist did not read the archive");
        return;
    }
    for (auto _ : state) {
        char *bytes = nullptr;
        uint32_t length = 0;
        plist_to_bin(root, &bytes, &length);
        benchmark::DoNotOptimize(bytes);
        plist_to_bin_free(bytes);
    }
    plist_free(root);
}
BENCHMARK(BaselineLibplistBinaryWriter)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Python's plistlib reading the same bytes and writing them again, timed by Python's own clock
// (the interpreter's start is not counted).
void BaselinePythonPlistlib(benchmark::State &state)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("archive.plist"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(archive(int(state.range(0)))) < 0) {
        state.SkipWithError("cannot write the archive");
        return;
    }
    file.close();
    const QString script = QStringLiteral(
        "import plistlib, sys, time\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "start = time.perf_counter()\n"
        "plistlib.dumps(plistlib.loads(data), fmt=plistlib.FMT_BINARY)\n"
        "print(time.perf_counter() - start)\n");
    for (auto _ : state) {
        QProcess python;
        python.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, path});
        if (!python.waitForFinished(120000) || python.exitCode() != 0) {
            state.SkipWithError("python3 failed");
            return;
        }
        state.SetIterationTime(python.readAllStandardOutput().trimmed().toDouble());
    }
}
BENCHMARK(BaselinePythonPlistlib)->Arg(100)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

#include "QtBenchmarkMain.h"
