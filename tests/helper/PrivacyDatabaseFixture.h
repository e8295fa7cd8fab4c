#pragma once

// The privacy database of a test's system root, built with the sqlite3 program as an
// administrator would, in the two table layouts the platform has used.

#include "helper/QRVPrivacyPolicyReader.h"
#include "support/TemporarySystemRoot.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QString>

namespace PrivacyDatabaseFixture {

// Builds the privacy database of the root with the sqlite3 program, as an administrator would.
inline bool makeDatabase(const TemporarySystemRoot &root, const QString &sql)
{
    const QString location = root.path(QRVPrivacyPolicyReader::policyDatabaseURL());
    QDir().mkpath(QFileInfo(location).path());
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"), {location});
    sqlite.write(sql.toUtf8());
    sqlite.closeWriteChannel();
    return sqlite.waitForFinished(10000) && sqlite.exitCode() == 0;
}

inline const QString Version0Table = QStringLiteral(
    "CREATE TABLE access (service TEXT NOT NULL, client TEXT, client_type INTEGER NOT NULL, allowed INTEGER NOT NULL,"
    " prompt_count INTEGER NOT NULL, csreq BLOB, policy_id INTEGER, indirect_object_identifier_type INTEGER,"
    " indirect_object_identifier TEXT, indirect_object_code_identity BLOB, flags INTEGER, last_modified INTEGER);");

inline const QString Version1Table = QStringLiteral(
    "CREATE TABLE access (service TEXT NOT NULL, client TEXT, client_type INTEGER NOT NULL, auth_value INTEGER NOT NULL,"
    " auth_reason INTEGER NOT NULL, auth_version INTEGER NOT NULL, csreq BLOB, policy_id INTEGER,"
    " indirect_object_identifier_type INTEGER, indirect_object_identifier TEXT, indirect_object_code_identity BLOB,"
    " flags INTEGER, last_modified INTEGER);");

} // namespace PrivacyDatabaseFixture
