/*
 * Checks the privacy policy entry classes from the registry that names them, through the property
 * lists they are written to and read from, to the text that describes them. fill() gives an entry
 * the values both versions share, and the tests then set what belongs to one version alone. A list
 * is read back through the base class, which picks the subclass by the class name in the list. The
 * error messages of a refused list are caught by a log sink and compared word for word.
 */
#include "protocol/QRVPrivacyPolicyEntry.h"
#include "protocol/QRVPrivacyPolicyEntryVersion0.h"
#include "protocol/QRVPrivacyPolicyEntryVersion1.h"
#include "platform/PropertyList.h"
#include "support/CapturingLogSink.h"
#include "support/EnvironmentVariableScope.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// Works through the base class pointer, so it reaches only the ten values both versions have; a
// version's own values stay at their defaults until a test sets them.
void fill(QRVPrivacyPolicyEntry *entry)
{
    entry->setService(QStringLiteral("kTCCServiceSystemPolicyAllFiles"));
    entry->setClient(QStringLiteral("/sbin/nfsd"));
    entry->setClientType(1);
    // Nine bytes, so the description shows two groups of four and a rest of one: <fade0c00
    // 00000034 00>.
    entry->setCsReq(QByteArray::fromHex("fade0c000000003400"));
    entry->setPolicyID(7);
    entry->setIndirectObjectIdentifierType(0);
    entry->setIndirectObjectIdentifier(QStringLiteral("UNUSED"));
    // Empty but present: the round trip below accepts it, whereas a list without this key gives no
    // entry.
    entry->setIndirectObjectCodeIdentity(QByteArray());
    entry->setFlags(0x10);
    entry->setLastModified(1600000000);
}

} // namespace

TEST(QRVPrivacyPolicyEntry, TheRegistryKnowsTheThreeClassesInOrder)
{
    const QStringList names = QRVPrivacyPolicyEntry::registeredSubclassNames();
    // The registry may hold more classes, so only the first three and their order are fixed.
    ASSERT_GE(names.size(), 3);
    EXPECT_EQ(names.mid(0, 3), (QStringList{QStringLiteral("QRVPrivacyPolicyEntry"),
                                            QStringLiteral("QRVPrivacyPolicyEntryVersion0"),
                                            QStringLiteral("QRVPrivacyPolicyEntryVersion1")}));
    const struct
    {
        QVariant className;
        const char *expected; // nullptr: no class
    } cases[] = {
        {QStringLiteral("QRVPrivacyPolicyEntryVersion1"), "QRVPrivacyPolicyEntryVersion1"},
        {QStringLiteral("QRVPrivacyPolicyEntryVersion0"), "QRVPrivacyPolicyEntryVersion0"},
        {QStringLiteral("QRVPrivacyPolicyEntryVersion9"), nullptr}, // right prefix, never registered
        {QStringLiteral("NSObject"), nullptr},
        {42, nullptr},
        {QVariant(), nullptr},
    };
    for (const auto &c : cases) {
        QVariantMap plist;
        // The last case leaves the key out altogether, while 42 puts in a value that is no string;
        // neither finds a class.
        if (c.className.isValid())
            plist.insert(QStringLiteral("Class"), c.className);
        const QRVPrivacyPolicyEntry::Class *found = QRVPrivacyPolicyEntry::bestClassForPropertyList(plist);
        if (c.expected) {
            ASSERT_NE(found, nullptr) << c.expected;
            EXPECT_EQ(found->name, QString::fromLatin1(c.expected));
        } else {
            EXPECT_EQ(found, nullptr) << c.className.toString().toStdString();
        }
    }
    // A name that does not say it is an entry class is never registered.
    QRVPrivacyPolicyEntry::registerSubclassWithName(QString(), [] { return std::make_unique<QRVPrivacyPolicyEntry>(); });
    EXPECT_EQ(QRVPrivacyPolicyEntry::registeredSubclassNames().size(), names.size());
}

TEST(QRVPrivacyPolicyEntry, BothVersionsRoundTripThroughTheirPropertyLists)
{
    QRVPrivacyPolicyEntryVersion0 version0;
    fill(&version0);
    version0.setIsAllowed(true);
    version0.setPromptCount(3);
    QRVPrivacyPolicyEntryVersion1 version1;
    fill(&version1);
    version1.setAuthValue(2);
    version1.setAuthReason(4);
    version1.setAuthVersion(1);

    const QVariantMap plist0 = version0.propertyListRepresentation();
    const QVariantMap plist1 = version1.propertyListRepresentation();
    // The ten values from fill(), the class name, the allowed state and the prompt count make 13;
    // version 1 has three values of its own in place of those two, which makes 14.
    EXPECT_EQ(plist0.size(), 13);
    EXPECT_EQ(plist1.size(), 14);

    // Across the wire as a binary property list, as the helper sends them.
    const QVariant wire = PropertyList::fromData(PropertyList::toData(QVariantList{plist0, plist1}, PropertyList::Format::Binary));
    const auto back0 = QRVPrivacyPolicyEntry::entryWithPropertyList(wire.toList().at(0));
    const auto back1 = QRVPrivacyPolicyEntry::entryWithPropertyList(wire.toList().at(1));
    ASSERT_TRUE(back0);
    ASSERT_TRUE(back1);
    // Whole lists are compared, so a value lost or altered on the way shows even if no accessor is
    // checked for it.
    EXPECT_TRUE(PropertyList::valuesEqual(back0->propertyListRepresentation(), plist0));
    EXPECT_TRUE(PropertyList::valuesEqual(back1->propertyListRepresentation(), plist1));
    EXPECT_TRUE(back0->isAccessPermitted());
    EXPECT_TRUE(back1->isAccessPermitted());
    // The answer follows the current value: 2 permitted access above, 0 does not, and a plain base
    // entry permits none.
    version1.setAuthValue(0);
    EXPECT_FALSE(version1.isAccessPermitted());
    EXPECT_FALSE(QRVPrivacyPolicyEntry().isAccessPermitted());
}

TEST(QRVPrivacyPolicyEntry, AListWithoutARequiredObjectGivesNoEntry)
{
    QRVPrivacyPolicyEntryVersion0 entry;
    fill(&entry);
    const QVariantMap complete = entry.propertyListRepresentation();
    for (const char *key : {"Service", "Client", "CSReq", "IndirectObjectIdentifier", "IndirectObjectCodeIdentity"}) {
        // A new sink for each key, so the expected list holds exactly the one message of this
        // pass.
        CapturingLogSink sink;
        QVariantMap plist = complete;
        plist.remove(QString::fromLatin1(key));
        EXPECT_FALSE(QRVPrivacyPolicyEntry::entryWithPropertyList(plist)) << key;
        EXPECT_EQ(sink.messages(LogLevel::Error),
                  QStringList{QStringLiteral("QRVPrivacyPolicyEntryVersion0: missing dynamic value for initialization.")});
    }
    // Missing numbers are 0.
    QVariantMap plist = complete;
    plist.remove(QStringLiteral("PolicyID"));
    plist.remove(QStringLiteral("Allowed"));
    const auto lenient = QRVPrivacyPolicyEntry::entryWithPropertyList(plist);
    ASSERT_TRUE(lenient);
    EXPECT_EQ(lenient->policyID(), 0);
    EXPECT_FALSE(lenient->isAccessPermitted());
}

TEST(QRVPrivacyPolicyEntry, DatesAndDescriptions)
{
    QRVPrivacyPolicyEntryVersion1 entry;
    // Nothing is set yet, so the modification time is 0 seconds, the start of the epoch.
    EXPECT_EQ(entry.dateOfLastModification(), QDateTime(QDate(1970, 1, 1), QTime(0, 0), QTimeZone::utc()));
    fill(&entry);
    entry.setAuthValue(2);
    // The expected text gives the time in UTC, where 1600000000 seconds after the epoch is
    // 2020-09-13 12:26:40.
    const EnvironmentVariableScope utc("TZ", QByteArray("UTC"));
    const QString description = entry.description();
    EXPECT_EQ(description,
              QStringLiteral("<QRVPrivacyPolicyEntryVersion1>: Setting 'kTCCServiceSystemPolicyAllFiles' for '/sbin/nfsd': "
                             "type: 1, CSReq: <fade0c00 00000034 00>, policy ID: 7, indirect object: identifier type 0 "
                             "identifier UNUSED code identity <>, flags: 0x10, modified: 2020-09-13 12:26:40Z\n"
                             "authorization: 2, reason: 0 version: 0"));

    // The database's texts are taken as they stand, also where they look like placeholders.
    QRVPrivacyPolicyEntryVersion0 odd;
    fill(&odd);
    // %4, %1 and %3 are place markers to QString::arg; a description built by chained arg() calls
    // would put later values into them.
    odd.setService(QStringLiteral("service %4"));
    odd.setClient(QStringLiteral("/Applications/100%1 Tools.app"));
    odd.setIndirectObjectIdentifier(QStringLiteral("%3"));
    EXPECT_EQ(odd.description(),
              QStringLiteral("<QRVPrivacyPolicyEntryVersion0>: Setting 'service %4' for '/Applications/100%1 Tools.app': "
                             "type: 1, CSReq: <fade0c00 00000034 00>, policy ID: 7, indirect object: identifier type 0 "
                             "identifier %3 code identity <>, flags: 0x10, modified: 2020-09-13 12:26:40Z\n"
                             "allowed: NO, prompts: 0"));
}
