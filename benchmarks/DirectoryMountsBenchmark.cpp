// Reading every Mounts record of a directory-server node, as the automounts topic does when it
// reads its node: 1,000 records from a real slapd on loopback, beside the same query of an
// in-memory node with the same records.
#include "foundation/QRVDirectoryQuery.h"
#include "foundation/QRVDirectoryRecord.h"
#include "foundation/QRVLDAPDirectoryNode.h"
#include "foundation/QRVMemoryDirectoryNode.h"
#include "foundation/QRVMemoryDirectoryRecord.h"

#include "support/PrivateNetwork.h"
#include "support/SlapdServer.h"

#include <benchmark/benchmark.h>

namespace {

// Shared by the LDIF, the in-memory node, the check on the seeded data and the item counts, so
// both benchmarks stay comparable when it changes.
constexpr int RecordCount = 1000;

// The last digit of the index picks one of ten hosts, while the whole index ends the path and
// keeps names unique: 123 gives "filer3.example:/export/home123".
QString recordName(int index)
{
    return QStringLiteral("filer%1.example:/export/home%2").arg(index % 10).arg(index);
}

QByteArray mountsLDIF()
{
    // The two-string arg() fills both uses of %1 and the base in one pass, leaving %3 for the
    // index. The empty line at the end of each entry separates it from the next in LDIF.
    QByteArray ldif;
    for (int index = 0; index < RecordCount; ++index)
        ldif += QStringLiteral("dn: cn=%1,ou=mounts,%2\nobjectClass: tarnwickMount\ncn: %1\ntarnwickVFSType: nfs\n"
                               "tarnwickVFSLinkDir: /Network/home%3\ntarnwickVFSOpts: soft\ntarnwickVFSOpts: bg\n"
                               "tarnwickVFSOpts: nosuid\ntarnwickVFSOpts: resvport\n\n")
                    .arg(recordName(index), SlapdServer::Base)
                    .arg(index)
                    .toUtf8();
    return ldif;
}

// Builds a new query on each call, so its construction is timed along with the read. The sum of
// option values gives callers a number to check: four per record, 4,000 in all.
qsizetype readAll(const std::shared_ptr<QRVDirectoryNode> &node)
{
    const QRVDirectoryQuery query(node, {QRVDirectoryRecord::kODRecordTypeMounts}, QRVDirectoryRecord::kODAttributeTypeRecordName,
                                  QRVDirectoryQuery::kODMatchAny, {}, {QRVDirectoryRecord::kODAttributeTypeAllAttributes}, 0);
    qsizetype values = 0;
    for (const auto &record : query.resultsAllowingPartial(false))
        values += record->valuesForAttribute(QRVDirectoryRecord::kODAttributeTypeVFSOpts).size();
    return values;
}

} // namespace

static void ReadThousandMountsFromSlapd(benchmark::State &state)
{
    PrivateNetwork network;
    SlapdServer server(network, mountsLDIF());
    // The network is entered only once the server runs; from there on, every way out has to call
    // leave().
    if (!server.isRunning() || !network.enter()) {
        state.SkipWithError(qPrintable(server.problem()));
        return;
    }
    const auto node = QRVLDAPDirectoryNode::open(QStringLiteral("/LDAPv3/127.0.0.1"),
                                                 QRVLDAPServerConfiguration::forHost(server.uri()));
    // Checked before timing, since an empty or partial read would otherwise pass for a fast one.
    // This first read also stays out of the measurement.
    if (!node || readAll(node) != 4 * RecordCount) {
        state.SkipWithError("the node does not read the seeded records");
        network.leave();
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(readAll(node));
    // Counts records, not option values, so the reported rate is records per second.
    state.SetItemsProcessed(state.iterations() * RecordCount);
    network.leave();
}
BENCHMARK(ReadThousandMountsFromSlapd)->Unit(benchmark::kMillisecond);

static void BaselineReadThousandMountsFromMemory(benchmark::State &state)
{
    // Filled before the timed loop, with the names and four options of the LDIF entries, so that
    // readAll does the same counting on both nodes.
    const auto node = std::make_shared<QRVMemoryDirectoryNode>();
    for (int index = 0; index < RecordCount; ++index)
        node->addRecord(std::make_shared<QRVMemoryDirectoryRecord>(
            QRVDirectoryRecord::kODRecordTypeMounts, recordName(index),
            QMap<QString, QVariantList>{{QRVDirectoryRecord::kODAttributeTypeVFSType, {QStringLiteral("nfs")}},
                                        {QRVDirectoryRecord::kODAttributeTypeVFSOpts,
                                         {QStringLiteral("soft"), QStringLiteral("bg"), QStringLiteral("nosuid"),
                                          QStringLiteral("resvport")}}}));
    for (auto _ : state)
        benchmark::DoNotOptimize(readAll(node));
    state.SetItemsProcessed(state.iterations() * RecordCount);
}
BENCHMARK(BaselineReadThousandMountsFromMemory)->Unit(benchmark::kMillisecond);

#include "QtBenchmarkMain.h"
