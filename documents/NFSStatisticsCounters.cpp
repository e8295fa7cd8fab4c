/*
 * Fills and refreshes the rows of the client and the server statistics tables from the kernel's
 * counter block. Position alone ties a row to its counter: the name at index i of a resource list,
 * the row at i and the source at i belong together, so a change to one list has to be matched in
 * the other. makeRowsFromResource() comes first; updateRows() then rewrites the counts in place,
 * while makeController() and setUpTable() put the rows in a table.
 */
#include "documents/NFSStatisticsCounters.h"

#include "app/ApplicationBundle.h"
#include "documents/QRVArrayController.h"
#include "model/NFSKernelStatistics.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/StringTable.h"

#include <QHeaderView>
#include <QTableView>

namespace {

// Row i shows word firstWord + ProcedureOrder[i]; the fourth row, for instance, shows firstWord +
// 5. Procedure 0 is not in the order, so its word gets no row.
QList<NFSStatisticsCounters::RowSource> procedureRows(int firstWord)
{
    QList<NFSStatisticsCounters::RowSource> rows;
    for (const int procedure : NFSStatisticsCounters::ProcedureOrder)
        rows.append(NFSStatisticsCounters::RowSource{firstWord + procedure});
    return rows;
}

// The column functions dereference the result, so the objects given to the controller must be
// non-null rows.
std::shared_ptr<NFSStatisticsCounterRow> rowOf(const QVariant &object)
{
    return object.value<std::shared_ptr<NFSStatisticsCounterRow>>();
}

} // namespace

const QList<NFSStatisticsCounters::RowSource> &NFSStatisticsCounters::clientRowSources()
{
    // A pair is minuend, then subtrahend: with 100 buffer cache reads and 30 read BIOs, the row of
    // the first pair shows 70. New entries must keep step with the client name list.
    static const QList<RowSource> sources = procedureRows(NFSStats::RPCCount) + QList<RowSource>{
        {NFSStats::RPCTimeouts},
        {NFSStats::RPCInvalid},
        {NFSStats::RPCUnexpected},
        {NFSStats::RPCRetries},
        {NFSStats::RPCRequests},
        {NFSStats::AttributeCacheHits},
        {NFSStats::AttributeCacheMisses},
        {NFSStats::LookupCacheHits},
        {NFSStats::LookupCacheMisses},
        // The buffer cache counts every read; those that went to the server are its misses.
        {NFSStats::BufferCacheReads, NFSStats::ReadBIOs},
        {NFSStats::ReadBIOs},
        {NFSStats::BufferCacheWrites, NFSStats::WriteBIOs},
        {NFSStats::WriteBIOs},
        {NFSStats::BufferCacheReadLinks, NFSStats::ReadLinkBIOs},
        {NFSStats::ReadLinkBIOs},
        {NFSStats::BufferCacheReadDirs, NFSStats::ReadDirBIOs},
        {NFSStats::ReadDirBIOs},
        {NFSStats::DirectoryEOFCacheHits},
        {NFSStats::DirectoryEOFCacheMisses},
    };
    return sources;
}

const QList<NFSStatisticsCounters::RowSource> &NFSStatisticsCounters::serverRowSources()
{
    // Procedure 7 is WRITE, so this word already stands in the sixth row; it is shown again next
    // to the gathered writes.
    static const int WriteCalls = NFSStats::ServerRPCCount + 7;
    static const QList<RowSource> sources = procedureRows(NFSStats::ServerRPCCount) + QList<RowSource>{
        {NFSStats::ServerRPCErrors},
        {NFSStats::ServerErrors},
        {NFSStats::ServerCacheInProgressHits},
        {NFSStats::ServerCacheIdempotentDoneHits},
        {NFSStats::ServerCacheNonIdempotentDoneHits},
        {NFSStats::ServerCacheMisses},
        {NFSStats::ServerVOPWrites},
        {WriteCalls},
        // The write calls the server gathered into fewer writes of its own.
        {WriteCalls, NFSStats::ServerVOPWrites},
    };
    return sources;
}

std::optional<QStringList> NFSStatisticsCounters::counterNamesFromResource(const QString &name)
{
    // The lists are compiled into this library; a bundle's own copy comes first.
    Q_INIT_RESOURCE(Documents);
    const QString path = ApplicationBundle::mainBundle().pathForResource(name, QStringLiteral("plist"));
    if (path.isEmpty())
        return std::nullopt;
    const QVariant list = PropertyList::readFile(path);
    if (list.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList names;
    for (const QVariant &element : list.toList()) {
        // One element that is no text rejects the whole list: skipping it would shift the later
        // names onto other rows' counters. An empty array passes and gives no rows.
        if (element.typeId() != QMetaType::QString)
            return std::nullopt;
        names.append(element.toString());
    }
    return names;
}

void NFSStatisticsCounters::makeRows(RowList &rows, const QStringList &names)
{
    // Rows are added after those already there, so a second call with the same names doubles them.
    for (const QString &name : names)
        rows.append(std::make_shared<NFSStatisticsCounterRow>(name));
}

bool NFSStatisticsCounters::makeRowsFromResource(RowList &rows, const QString &resourceName, const QString &failureMessage)
{
    const std::optional<QStringList> names = counterNamesFromResource(resourceName);
    if (!names) {
        Log::defaultLog().error(failureMessage);
        return false;
    }
    makeRows(rows, *names);
    return true;
}

void NFSStatisticsCounters::updateRows(RowList &rows, const QList<RowSource> &sources, const NFSKernelStatistics &statistics)
{
    const NFSStats &counters = *statistics.currentCounters();
    const qsizetype count = qMin(rows.size(), sources.size());
    for (qsizetype index = 0; index < count; ++index) {
        const RowSource &source = sources.at(index);
        uint64_t value = counters.words[source.word];
        bool available = statistics.isCounterAvailable(source.word);
        // Word 0 is a possible index, so -1 marks a row without a subtrahend.
        if (source.subtractedWord >= 0) {
            // Unsigned, as the kernel's counters are; a wrapped difference shows as negative.
            value -= counters.words[source.subtractedWord];
            available = available && statistics.isCounterAvailable(source.subtractedWord);
        }
        // For 5 minus 8 the unsigned result is 2^64 - 3, which this conversion turns into -3.
        rows.at(index)->setCount(qint64(value), available);
    }
}

QString NFSStatisticsCounters::unavailableText()
{
    return StringTable::localizedString("unavailable");
}

QRVArrayController *NFSStatisticsCounters::makeController(const RowList &rows, QObject *parent)
{
    auto *controller = new QRVArrayController(
        {{StringTable::localizedString("Name"), [](const QVariant &object) { return QVariant(rowOf(object)->name()); }},
            {StringTable::localizedString("Count"),
                [](const QVariant &object) {
                    const std::shared_ptr<NFSStatisticsCounterRow> row = rowOf(object);
                    // The count stays a number rather than a text, so that sorting by this column
                    // compares amounts and not digits.
                    return row->isAvailable() ? QVariant(row->count()) : QVariant(unavailableText());
                },
                {}, false, {}, Qt::AlignRight | Qt::AlignVCenter}},
        parent);
    controller->setContent(rows);
    return controller;
}

void NFSStatisticsCounters::setUpTable(QTableView *table, QRVArrayController *controller)
{
    // The model goes in first: setModel() gives the view a new selection model, which would
    // replace the controller's, and the header has no column 0 to stretch before it.
    table->setModel(controller);
    table->setSelectionModel(controller->selectionModel());
    table->setWordWrap(false);
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    table->verticalHeader()->hide();
}
