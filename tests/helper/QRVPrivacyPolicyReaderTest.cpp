/*
 * Builds small privacy databases with SQL inside a temporary system root and reads them back,
 * checking the entry objects, the lookup of a client and the log lines. The number of columns in
 * the access table decides the entry class: twelve give Version0 entries, thirteen give Version1,
 * and fourteen are refused. The root must stand and hold its database before the reader is asked
 * for entries.
 */
#include "PrivacyDatabaseFixture.h"
#include "helper/QRVPrivacyPolicyReader.h"
#include "platform/SystemLayout.h"
#include "protocol/QRVPrivacyPolicyEntryVersion0.h"
#include "protocol/QRVPrivacyPolicyEntryVersion1.h"
#include "support/CapturingLogSink.h"
#include "support/TemporarySystemRoot.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>


using namespace PrivacyDatabaseFixture;

TEST(QRVPrivacyPolicyReader, ReadsTheTwelveColumnLayout)
{
    TemporarySystemRoot root;
    ASSERT_TRUE(makeDatabase(root, Version0Table +
                                       "INSERT INTO access VALUES('kTCCServiceSystemPolicyAllFiles','/sbin/nfsd',1,1,2,"
                                       "X'FADE0C00',NULL,0,'UNUSED',NULL,16,1600000000);"
                                       "INSERT INTO access VALUES('kTCCServiceCamera',NULL,0,0,0,NULL,NULL,NULL,NULL,NULL,"
                                       "NULL,NULL);"));
    EXPECT_TRUE(QRVPrivacyPolicyReader::isOperational());
    QRVPrivacyPolicyReader reader;
    QRVPrivacyPolicyReader::Entries entries;
    ASSERT_TRUE(reader.accessDefinitions(&entries));
    ASSERT_EQ(entries.size(), 2u);
    // The cast gives null for an entry of another class, so it tests which layout was recognised.
    // The objects belong to entries, and first is valid only as long as they are kept there.
    const auto *first = dynamic_cast<QRVPrivacyPolicyEntryVersion0 *>(entries[0].get());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->client(), QStringLiteral("/sbin/nfsd"));
    EXPECT_TRUE(first->isAllowed());
    EXPECT_EQ(first->promptCount(), 2);
    EXPECT_EQ(first->csReq(), QByteArray::fromHex("FADE0C00"));
    EXPECT_EQ(first->policyID(), 0);
    EXPECT_EQ(first->flags(), 16);
    // NULL cells give empty values, never missing ones: the property list stays complete.
    EXPECT_EQ(entries[1]->client(), QString());
    // One item more than the table has columns, 12 + 1; the thirteen-column layout gives 14 in the
    // same way.
    EXPECT_EQ(entries[1]->propertyListRepresentation().size(), 13);
    EXPECT_TRUE(QRVPrivacyPolicyEntry::entryWithPropertyList(entries[1]->propertyListRepresentation()));

    QDateTime date;
    EXPECT_TRUE(reader.isApplicationWithBundleIdentifier(QStringLiteral("/sbin/nfsd"), &date));
    EXPECT_EQ(date.toSecsSinceEpoch(), 1600000000);
    EXPECT_FALSE(reader.isApplicationWithBundleIdentifier(QStringLiteral("/usr/bin/other"), nullptr));
    // The second row's NULL client reads as an empty string, yet an empty identifier must not
    // match it.
    EXPECT_FALSE(reader.isApplicationWithBundleIdentifier(QString(), nullptr));
}

TEST(QRVPrivacyPolicyReader, ReadsTheThirteenColumnLayout)
{
    TemporarySystemRoot root;
    // The cells 2, 4 and 1 after the client type become authValue(), authReason() and
    // authVersion(); 5 is the policy and X'0203' the code identity. A column read one place off
    // would fail these checks.
    ASSERT_TRUE(makeDatabase(root, Version1Table +
                                       "INSERT INTO access VALUES('kTCCServiceSystemPolicyAllFiles','/sbin/nfsd',1,2,4,1,"
                                       "X'01',5,0,'UNUSED',X'0203',0,1234);"
                                       // Text cells that hold no valid UTF-8, or another type, read as empty.
                                       "INSERT INTO access VALUES('kTCCServiceCamera',CAST(X'FF' AS TEXT),0,0,0,1,NULL,"
                                       "NULL,NULL,X'0102',NULL,NULL,NULL);"));
    QRVPrivacyPolicyReader reader;
    QRVPrivacyPolicyReader::Entries entries;
    ASSERT_TRUE(reader.accessDefinitions(&entries));
    ASSERT_EQ(entries.size(), 2u);
    const auto *first = dynamic_cast<QRVPrivacyPolicyEntryVersion1 *>(entries[0].get());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->authValue(), 2);
    EXPECT_EQ(first->authReason(), 4);
    EXPECT_EQ(first->authVersion(), 1);
    EXPECT_EQ(first->policyID(), 5);
    EXPECT_EQ(first->indirectObjectCodeIdentity(), QByteArray::fromHex("0203"));
    EXPECT_EQ(first->lastModified(), 1234);
    EXPECT_TRUE(first->isAccessPermitted());
    EXPECT_EQ(entries[1]->client(), QString());
    // X'0102' is a blob in the column where the first row has the text 'UNUSED'; its bytes are not
    // taken as text.
    EXPECT_EQ(entries[1]->indirectObjectIdentifier(), QString());
    EXPECT_EQ(entries[1]->propertyListRepresentation().size(), 14);
}

TEST(QRVPrivacyPolicyReader, UnreadableDatabasesGiveNothingWithTheirLogLines)
{
    // One reader serves the four roots below in turn, so it must look for the database at the time
    // of the call; a path or handle kept from its construction would miss them.
    QRVPrivacyPolicyReader reader;
    QRVPrivacyPolicyReader::Entries entries;
    {
        TemporarySystemRoot root;
        CapturingLogSink sink;
        EXPECT_FALSE(QRVPrivacyPolicyReader::isOperational());
        EXPECT_FALSE(reader.accessDefinitions(&entries));
        ASSERT_FALSE(sink.messages(LogLevel::Default).isEmpty());
        EXPECT_TRUE(sink.messages(LogLevel::Default).first().startsWith(QStringLiteral("Could not open privacy policy database: ")));
    }
    {
        TemporarySystemRoot root;
        ASSERT_TRUE(makeDatabase(root, QStringLiteral("CREATE TABLE access (a, b, c, d, e, f, g, h, i, j, k, l, m, n);"
                                                      "INSERT INTO access VALUES(1,2,3,4,5,6,7,8,9,10,11,12,13,14);")));
        CapturingLogSink sink;
        EXPECT_FALSE(reader.accessDefinitions(&entries));
        // Comparing the whole list also shows that no second error line is written.
        EXPECT_EQ(sink.messages(LogLevel::Error),
                  QStringList{QStringLiteral("QRVPrivacyPolicyReader: implementation cannot handle TCC access table with 14 columns!")});
    }
    {
        TemporarySystemRoot root;
        ASSERT_TRUE(makeDatabase(root, Version1Table)); // no rows
        // An empty table gives false as well, so the result alone does not tell a caller whether
        // the database was unreadable or had no rows.
        EXPECT_FALSE(reader.accessDefinitions(&entries));
    }
    {
        TemporarySystemRoot root;
        // The database opens here, but SQLite cannot prepare a query on a table that does not
        // exist. The failure therefore comes a step later than for the missing database above, and
        // is logged as an error.
        ASSERT_TRUE(makeDatabase(root, QStringLiteral("CREATE TABLE other (a);")));
        CapturingLogSink sink;
        EXPECT_FALSE(reader.accessDefinitions(&entries));
        ASSERT_EQ(sink.messages(LogLevel::Error).size(), 1);
        EXPECT_TRUE(sink.messages(LogLevel::Error).first().startsWith(QStringLiteral("Could not prepare privacy policy query ")));
    }
}
