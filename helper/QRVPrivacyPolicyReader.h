#pragma once

#include "protocol/QRVPrivacyPolicyEntry.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

struct sqlite3_stmt;

// Reads the access table of the system's privacy database under the system root. Each call opens
// and closes the database; the reader keeps no state.
class QRVPrivacyPolicyReader
{
public:
    using Entries = std::vector<std::unique_ptr<QRVPrivacyPolicyEntry>>;

    static inline const QString ServiceAllFiles = QStringLiteral("kTCCServiceSystemPolicyAllFiles");

    // The database's system path, in the local domain's Application Support folder.
    static QString policyDatabaseURL();
    static bool isOperational();

    // Every row of the access table, or nothing (false) when the database cannot be read, the
    // query fails, the table is empty or its layout unknown.
    bool accessDefinitions(Entries *entries) const;
    Entries version0EntriesForPreparedStatement(sqlite3_stmt *statement) const;
    Entries version1EntriesForPreparedStatement(sqlite3_stmt *statement) const;

    bool isApplicationWithBundleIdentifier(const QString &client, QDateTime *approvedToAccessAllFilesGetDate) const;
};
