/*
 * Turns the rows of the privacy database's access table into entry objects and answers access
 * questions from them. A query opens the database through a scoped handle, prepares one statement,
 * steps to the first row and uses the column count to choose between two table layouts. The chosen
 * layout method hands its column positions to a shared row loop, which fills the common fields and
 * calls back for the layout's own cells. The statement must be finalized before the handle goes
 * out of scope.
 */
#include "helper/QRVPrivacyPolicyReader.h"

#include "platform/Log.h"
#include "platform/SystemLayout.h"
#include "protocol/QRVPrivacyPolicyEntryVersion0.h"
#include "protocol/QRVPrivacyPolicyEntryVersion1.h"

#include <QFile>

#include <sqlite3.h>

namespace {

// The database belongs to the operating system and is never written here.
constexpr int OpenFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;

// Closes the connection on every way out of a function. Closing a null handle does nothing, so an
// instance that was never opened can be destroyed too.
struct Database
{
    sqlite3 *handle = nullptr;
    ~Database() { sqlite3_close(handle); }
};

bool openDatabase(Database *database)
{
    const QByteArray location = QFile::encodeName(SystemLayout::path(QRVPrivacyPolicyReader::policyDatabaseURL()));
    // SQLite normally hands back a handle even when opening fails. The error text is read from it,
    // and the destructor still has to close it.
    if (sqlite3_open_v2(location.constData(), &database->handle, OpenFlags, nullptr) != SQLITE_OK) {
        Log::defaultLog().notice(QStringLiteral("Could not open privacy policy database: %1.")
                                     .arg(QString::fromUtf8(sqlite3_errmsg(database->handle))));
        return false;
    }
    return true;
}

QString textCell(sqlite3_stmt *statement, int column)
{
    // SQLite's accessors convert between types, so a number would come back as text. Checking the
    // type first makes a cell of another type count as empty.
    if (sqlite3_column_type(statement, column) != SQLITE_TEXT)
        return QString();
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    // The length is asked for after the text, because fetching the text may convert the cell and
    // change its size.
    const int length = sqlite3_column_bytes(statement, column);
    if (!text || length < 1)
        return QString();
    const QByteArray bytes(text, length);
    // Bytes that are not valid UTF-8 give the empty string, as if the cell were empty.
    const QString decoded = QString::fromUtf8(bytes);
    // Decoding replaces invalid bytes with U+FFFD, so encoding again gives different bytes: a lone
    // FF comes back as EF BF BD and the cell is dropped.
    return decoded.toUtf8() == bytes ? decoded : QString();
}

qint64 integerCell(sqlite3_stmt *statement, int column)
{
    // A null cell or one of another type reads as 0, which callers cannot tell from a stored 0.
    return sqlite3_column_type(statement, column) == SQLITE_INTEGER ? sqlite3_column_int64(statement, column) : 0;
}

QByteArray blobCell(sqlite3_stmt *statement, int column)
{
    if (sqlite3_column_type(statement, column) != SQLITE_BLOB)
        return QByteArray();
    const void *bytes = sqlite3_column_blob(statement, column);
    const int length = sqlite3_column_bytes(statement, column);
    return bytes && length > 0 ? QByteArray(static_cast<const char *>(bytes), length) : QByteArray();
}

// The column indexes of the fields both layouts share.
struct BaseColumns
{
    // The layout methods fill these by position, so the order of the members matters. The first
    // three table columns are the same in both layouts and are read by fixed index instead.
    int csReq;
    int policyID;
    int indirectObjectIdentifierType;
    int indirectObjectIdentifier;
    int indirectObjectCodeIdentity;
    int flags;
    int lastModified;
};

void readBaseCells(sqlite3_stmt *statement, const BaseColumns &columns, QRVPrivacyPolicyEntry *entry)
{
    entry->setService(textCell(statement, 0));
    entry->setClient(textCell(statement, 1));
    entry->setClientType(integerCell(statement, 2));
    entry->setCsReq(blobCell(statement, columns.csReq));
    entry->setPolicyID(integerCell(statement, columns.policyID));
    entry->setIndirectObjectIdentifierType(integerCell(statement, columns.indirectObjectIdentifierType));
    entry->setIndirectObjectIdentifier(textCell(statement, columns.indirectObjectIdentifier));
    entry->setIndirectObjectCodeIdentity(blobCell(statement, columns.indirectObjectCodeIdentity));
    entry->setFlags(integerCell(statement, columns.flags));
    entry->setLastModified(integerCell(statement, columns.lastModified));
}

// Converts the row the statement stands on and every following one into entries of one layout.
template<typename Entry, typename ReadLayoutCells>
QRVPrivacyPolicyReader::Entries readRows(sqlite3_stmt *statement, const BaseColumns &columns, ReadLayoutCells readLayoutCells)
{
    QRVPrivacyPolicyReader::Entries entries;
    entries.reserve(100);
    // The caller has already stepped to the first row, so the body runs before the next step.
    // Stepping first would lose that row.
    do {
        auto entry = std::make_unique<Entry>();
        readBaseCells(statement, columns, entry.get());
        readLayoutCells(statement, entry.get());
        entries.push_back(std::move(entry));
    } while (sqlite3_step(statement) == SQLITE_ROW);
    return entries;
}

} // namespace

QString QRVPrivacyPolicyReader::policyDatabaseURL()
{
    // This is the path as the system names it; openDatabase maps it through SystemLayout before
    // use.
    return QStringLiteral("/Library/Application Support/com.apple.TCC/TCC.db");
}

// Tests only that the database opens. The table is not queried, so accessDefinitions can still
// fail after this returns true.
bool QRVPrivacyPolicyReader::isOperational()
{
    Database database;
    return openDatabase(&database);
}

bool QRVPrivacyPolicyReader::accessDefinitions(Entries *entries) const
{
    // Cleared first, so that a failed call does not leave the entries of an earlier one behind.
    entries->clear();
    Database database;
    if (!openDatabase(&database))
        return false;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(database.handle, "select * from access", -1, &statement, nullptr) != SQLITE_OK) {
        Log::defaultLog().error(QStringLiteral("Could not prepare privacy policy query %1.")
                                    .arg(QString::fromUtf8(sqlite3_errmsg(database.handle))));
        return false;
    }
    bool ok = false;
    // The layout is judged only once there is a row, so an empty table returns false without a log
    // message.
    if (sqlite3_step(statement) == SQLITE_ROW) {
        const int columns = sqlite3_column_count(statement);
        if (columns == 13) {
            *entries = version1EntriesForPreparedStatement(statement);
            ok = true;
        } else if (columns == 12) {
            *entries = version0EntriesForPreparedStatement(statement);
            ok = true;
        } else {
            Log::defaultLog().error(QStringLiteral("%1: implementation cannot handle TCC access table with %2 columns!")
                                        .arg(QStringLiteral("QRVPrivacyPolicyReader"))
                                        .arg(columns));
        }
    }
    // Must come before the database is closed at the end of the scope: sqlite3_close refuses while
    // a statement is still open.
    sqlite3_finalize(statement);
    return ok;
}

QRVPrivacyPolicyReader::Entries QRVPrivacyPolicyReader::version0EntriesForPreparedStatement(sqlite3_stmt *statement) const
{
    // Two cells of its own at 3 and 4 put the seven shared ones at 5 to 11: 3 + 2 + 7 = 12
    // columns.
    return readRows<QRVPrivacyPolicyEntryVersion0>(statement, {5, 6, 7, 8, 9, 10, 11}, [](sqlite3_stmt *row, auto *entry) {
        entry->setIsAllowed(integerCell(row, 3) != 0);
        entry->setPromptCount(integerCell(row, 4));
    });
}

QRVPrivacyPolicyReader::Entries QRVPrivacyPolicyReader::version1EntriesForPreparedStatement(sqlite3_stmt *statement) const
{
    // Three cells of its own at 3 to 5 move the shared ones up by one, to 6 to 12: 3 + 3 + 7 = 13
    // columns.
    return readRows<QRVPrivacyPolicyEntryVersion1>(statement, {6, 7, 8, 9, 10, 11, 12}, [](sqlite3_stmt *row, auto *entry) {
        entry->setAuthValue(integerCell(row, 3));
        entry->setAuthReason(integerCell(row, 4));
        entry->setAuthVersion(integerCell(row, 5));
    });
}

bool QRVPrivacyPolicyReader::isApplicationWithBundleIdentifier(const QString &client,
                                                               QDateTime *approvedToAccessAllFilesGetDate) const
{
    if (client.isEmpty())
        return false;
    Entries entries;
    if (!accessDefinitions(&entries))
        return false;
    for (const auto &entry : entries) {
        // The first matching row decides the answer; later ones are not looked at.
        if (entry->client() == client && entry->service() == ServiceAllFiles) {
            // The date is filled in for a match whether or not access is permitted, and left
            // untouched when nothing matches.
            if (approvedToAccessAllFilesGetDate)
                *approvedToAccessAllFilesGetDate = entry->dateOfLastModification();
            return entry->isAccessPermitted();
        }
    }
    return false;
}
