// An exports file of 10,000 shares must be read, scanned, validated as Apply validates it (no name
// lookups) and regenerated in at most 100 ms, within ten times a whitespace split of the same file;
// 1,000, 10,000 and 100,000 shares must cost in proportion. Measured on a system root of 10.15,
// where every share also asks where its folder lies (the data volume's prefix), with every shared
// folder and sub-folder in place so that every line validates; beside it, in the same run, the
// split of the same file and the same work on a root below 10.15.
#include "ExportsFileFixture.h"
#include "foundation/QRVFileSystemLookupPass.h"
#include "model/NFSExport.h"
#include "platform/Error.h"
#include "platform/SystemLayout.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace {

// A system root of the given version holding an exports file of that many shares and all their
// folders; made once for each kind and kept, as building 100,000 folders takes a while.
class ExportsFileRoot
{
public:
    ExportsFileRoot(const char *productVersion, int shares)
    {
        QDir().mkpath(m_root.path() + "/etc");
        QDir().mkpath(m_root.path() + "/System/Library/CoreServices");
        QFile version(m_root.path() + "/System/Library/CoreServices/SystemVersion.plist");
        if (version.open(QIODevice::WriteOnly))
            version.write(QByteArray("<plist><dict><key>ProductVersion</key><string>") + productVersion
                + "</string></dict></plist>");
        writeExportsFileAndFolders(m_root.path(), shares);
    }
    QString path() const { return m_root.path(); }

    static void use(const char *productVersion, int shares)
    {
        static std::map<std::pair<std::string, int>, std::unique_ptr<ExportsFileRoot>> roots;
        auto &root = roots[{productVersion, shares}];
        if (!root)
            root = std::make_unique<ExportsFileRoot>(productVersion, shares);
        SystemLayout::setRoot(root->path());
    }

private:
    QTemporaryDir m_root;
};

// Reads the file and splits it into its words, the least any reader of it does.
void BaselineWhitespaceSplit(benchmark::State &state)
{
    ExportsFileRoot::use("10.15.7", int(state.range(0)));
    qsizetype words = 0;
    for (auto _ : state) {
        QFile file(SystemLayout::path(QStringLiteral("/etc/exports")));
        file.open(QIODevice::ReadOnly);
        QStringDecoder decoder(QStringConverter::Utf8);
        const QString text = decoder(file.readAll());
        words = 0;
        for (const QStringView line : QStringView(text).split(u'\n'))
            words += line.split(u' ', Qt::SkipEmptyParts).size();
        benchmark::DoNotOptimize(words);
    }
    state.counters["words"] = double(words);
}
BENCHMARK(BaselineWhitespaceSplit)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Read and scan every line, validate every share as Apply does before it writes, check its text
// and write the file's text again. Apply checks the shares and reads the file in one pass of
// file-system lookups, and so does each iteration.
void ReadScanValidateRegenerate(benchmark::State &state, const char *productVersion)
{
    ExportsFileRoot::use(productVersion, int(state.range(0)));
    qsizetype shares = 0;
    for (auto _ : state) {
        const QRVFileSystemLookupPass lookups;
        const auto contents = NFSExport::polymorphicContentsOfExportsFileAtPath(QStringLiteral("/etc/exports"));
        if (!contents) {
            state.SkipWithError("the exports file did not read");
            return;
        }
        QStringList lines;
        lines.reserve(contents->size());
        shares = 0;
        for (const NFSExport::ExportsFileEntry &entry : *contents) {
            if (const auto *share = std::get_if<std::shared_ptr<NFSExport>>(&entry)) {
                Error error;
                if (!(*share)->isValidGetError(&error) || !(*share)->isValidRegardingExportsFileTextGetError(&error)) {
                    const std::string reason = ("a share did not validate: " + error.localizedDescription()).toStdString();
                    state.SkipWithError(reason.c_str());
                    return;
                }
                lines.append((*share)->exportsLine());
                ++shares;
            } else {
                lines.append(std::get<QString>(entry));
            }
        }
        benchmark::DoNotOptimize(lines.join(u'\n'));
    }
    state.counters["shares"] = double(shares);
    SystemLayout::setRoot(QString());
}
BENCHMARK_CAPTURE(ReadScanValidateRegenerate, From10_15, "10.15.7")->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadScanValidateRegenerate, Below10_15, "10.14.6")->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

#include "QtBenchmarkMain.h"
