// An exports file of 10,000 shares must be read, scanned, checked and regenerated in at most
// 100 ms, within ten times a plain read-and-split of the same file. Measured on a system root
// below 10.15 and on one from 10.15 on, where every share also asks for its file system (the
// volume prefix of its path and whether it needs privacy approval).
#include "model/NFSExport.h"
#include "platform/SystemLayout.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int ShareCount = 10000;

// Shares with paths, sub-paths, mappings by number (no account lookups), security lists, a UUID
// and clients or networks, with a comment and an empty line now and then.
QByteArray exportsFile()
{
    QByteArray text = "# exports of the benchmark\n";
    for (int index = 0; index < ShareCount; ++index) {
        const QByteArray n = QByteArray::number(index);
        switch (index % 4) {
        case 0:
            text += "/Volumes/Data/share" + n + " /Volumes/Data/share" + n + "/sub -alldirs -maproot=0:0 -ro host" + n
                + ".example.com 192.168." + QByteArray::number(index % 250) + ".1\n";
            break;
        case 1:
            text += "/Volumes/Data/My\\ Share" + n
                + " -mapall=-2:-2: -sec=krb5:krb5i:sys -fsuuid=0A1B2C3D-4E5F-6071-8293-"
                + QByteArray::number(100000000000LL + index) + " -network 10." + QByteArray::number(index % 250)
                + " -mask 255.255.0.0\n";
            break;
        case 2:
            text += "/Volumes/Data/share" + n + " -ro -32bitclients -manglednames -offline -fspath=/Volumes/Data/share"
                + n + " lab-hosts\n";
            break;
        default:
            text += "/Volumes/Data/share" + n + " -ro\n# note " + n + "\n\n";
            break;
        }
    }
    return text;
}

class ExportsFileRoot
{
public:
    explicit ExportsFileRoot(const char *productVersion)
    {
        QDir().mkpath(m_root.path() + "/etc");
        QDir().mkpath(m_root.path() + "/System/Library/CoreServices");
        QFile version(m_root.path() + "/System/Library/CoreServices/SystemVersion.plist");
        if (version.open(QIODevice::WriteOnly))
            version.write(QByteArray("<plist><dict><key>ProductVersion</key><string>") + productVersion
                + "</string></dict></plist>");
        for (int index = 0; index < ShareCount; ++index)
            QDir().mkpath(m_root.path() + "/Volumes/Data/share" + QString::number(index));
        QFile exports(m_root.path() + "/etc/exports");
        if (exports.open(QIODevice::WriteOnly))
            exports.write(exportsFile());
        SystemLayout::setRoot(m_root.path());
    }
    ~ExportsFileRoot() { SystemLayout::setRoot(QString()); }

private:
    QTemporaryDir m_root;
};

void BaselineReadAndSplit(benchmark::State &state)
{
    const ExportsFileRoot root("10.14.6");
    for (auto _ : state) {
        QFile file(SystemLayout::path(QStringLiteral("/etc/exports")));
        file.open(QIODevice::ReadOnly);
        QStringDecoder decoder(QStringConverter::Utf8);
        const QString text = decoder(file.readAll());
        benchmark::DoNotOptimize(text.split(u'\n'));
    }
}
BENCHMARK(BaselineReadAndSplit)->Unit(benchmark::kMillisecond);

// Read and scan every line, check the text of every share, and write the file's text again.
void ReadScanCheckRegenerate(benchmark::State &state, const char *productVersion)
{
    const ExportsFileRoot root(productVersion);
    qsizetype shares = 0;
    for (auto _ : state) {
        const auto contents = NFSExport::polymorphicContentsOfExportsFileAtPath(QStringLiteral("/etc/exports"));
        QStringList lines;
        lines.reserve(contents->size());
        shares = 0;
        for (const NFSExport::ExportsFileEntry &entry : *contents) {
            if (const auto *share = std::get_if<std::shared_ptr<NFSExport>>(&entry)) {
                benchmark::DoNotOptimize((*share)->isValidRegardingExportsFileTextGetError(nullptr));
                lines.append((*share)->exportsLine());
                ++shares;
            } else {
                lines.append(std::get<QString>(entry));
            }
        }
        benchmark::DoNotOptimize(lines.join(u'\n'));
    }
    state.counters["shares"] = double(shares);
}
BENCHMARK_CAPTURE(ReadScanCheckRegenerate, Below10_15, "10.14.6")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadScanCheckRegenerate, From10_15, "10.15.7")->Unit(benchmark::kMillisecond);

} // namespace

#include "QtBenchmarkMain.h"
