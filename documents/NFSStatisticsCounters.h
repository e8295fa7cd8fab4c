#pragma once

#include "documents/NFSStatisticsCounterRow.h"
#include "platform/ObservableList.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <optional>

class NFSKernelStatistics;
class QObject;
class QRVArrayController;
class QTableView;

// What the two statistics topics share: the name lists, the table of which counter each row
// shows, the refresh of the rows from the kernel counters and the table controller of the rows.
class NFSStatisticsCounters
{
public:
    using RowList = ObservableList<std::shared_ptr<NFSStatisticsCounterRow>>;

    // The NFS version 3 procedures (numbered as RFC 1813 numbers them) in the order of the first
    // 21 rows of both topics: the common calls first, the rarer ones after them.
    static constexpr std::array<int, 21> ProcedureOrder = {1, 2, 3, 5, 6, 7, 8, 12, 14, 15, 10, 9, 13, 16, 17, 4, 11, 18, 19, 20, 21};

    // What a row shows: one word of the counter block, or the difference of two (minuend minus
    // subtrahend, computed on the unsigned counters).
    struct RowSource
    {
        int word;
        int subtractedWord = -1;
    };
    // The 40 client rows and the 30 server rows.
    static const QList<RowSource> &clientRowSources();
    static const QList<RowSource> &serverRowSources();

    // The names of a list resource of the application bundle ("NFSClientItems"): an array of
    // texts. None when it cannot be read or is no array of texts.
    static std::optional<QStringList> counterNamesFromResource(const QString &name);

    // One row per name, through the list, so that the table hears of them.
    static void makeRows(RowList &rows, const QStringList &names);
    // The rows of a name list resource; NO, with the failure logged at error level, when the
    // list cannot be had.
    static bool makeRowsFromResource(RowList &rows, const QString &resourceName, const QString &failureMessage);
    // The counts of the rows from the statistics object's counters. Rows beyond the sources keep
    // their count; sources beyond the rows are left out. A row whose counter (or one of whose
    // two counters) the kernel does not keep is unavailable.
    static void updateRows(RowList &rows, const QList<RowSource> &sources, const NFSKernelStatistics &statistics);

    // The table controller of the rows: "Name" and "Count", the count of an unavailable row
    // reading as such.
    static QRVArrayController *makeController(const RowList &rows, QObject *parent);
    // A statistics table as the topics show it: compact rows, the first column taking the width.
    static void setUpTable(QTableView *table, QRVArrayController *controller);
    static QString unavailableText();
};
