/*
 * Checks two separate duties of the presenter: turning a directory error into one fit to show, and
 * turning record and attribute type strings into readable names. The first test sends in a null
 * error, one with a reason, one without, and one of a foreign domain, which must come back
 * unchanged and leave a log line. The second compares exact strings, so a change of wording in the
 * names breaks it.
 */
#include "documents/QRVOpenDirectoryPresenter.h"
#include "foundation/QRVDirectoryError.h"

#include "support/CapturingLogSink.h"

#include <gtest/gtest.h>

TEST(QRVOpenDirectoryPresenter, DirectoryErrorsShowTheirReasonAndOthersPassThrough)
{
    EXPECT_TRUE(QRVOpenDirectoryPresenter::localizedErrorForOpenDirectoryError(Error()).isNull());
    // The two texts are the description and the reason. The shown error must carry the reason as
    // its description, so "Unable to set." gives way to "The password is wrong."
    const Error refused = QRVDirectoryError::error(QRVDirectoryError::CredentialsInvalid, QStringLiteral("Unable to set."),
                                                   QStringLiteral("The password is wrong."));
    const Error shown = QRVOpenDirectoryPresenter::localizedErrorForOpenDirectoryError(refused);
    EXPECT_EQ(shown.domain(), QRVDirectoryError::Domain);
    EXPECT_EQ(shown.code(), QRVDirectoryError::CredentialsInvalid);
    EXPECT_EQ(shown.localizedDescription(), QStringLiteral("The password is wrong."));
    EXPECT_EQ(shown.localizedRecoverySuggestion(),
              QStringLiteral("The error occurred while communicating with the directory service. Please try again after "
                             "finding the possible cause of this problem."));
    // Two entries are enough for the description and the recovery suggestion checked above, so
    // nothing else may be added.
    EXPECT_EQ(shown.userInfo().size(), 2);
    // Without a reason the description stands.
    const Error bare(QRVDirectoryError::Domain, 2100, {{Error::LocalizedDescriptionKey, QStringLiteral("No server.")}});
    EXPECT_EQ(QRVOpenDirectoryPresenter::localizedErrorForOpenDirectoryError(bare).localizedDescription(), QStringLiteral("No server."));

    // The sink must exist before the call below, or the pass-through message would not be
    // captured.
    CapturingLogSink log;
    const Error other = Error::posix(EACCES);
    EXPECT_EQ(QRVOpenDirectoryPresenter::localizedErrorForOpenDirectoryError(other), other);
    EXPECT_TRUE(log.contains(QStringLiteral("QRVOpenDirectoryPresenter: received error for wrong domain (NSPOSIXErrorDomain) - passing through.")));
}

TEST(QRVOpenDirectoryPresenter, TypeNamesFromThePresentationResources)
{
    // The prefix decides the ending: a native type is marked node-specific, a standard one without
    // a known name is marked undocumented, and a text with neither prefix is quoted as unknown. An
    // empty type stays empty.
    const std::pair<QString, QString> records[] = {
        {QStringLiteral("dsRecTypeStandard:Mounts"), QStringLiteral("Mounts")},
        {QStringLiteral("dsRecTypeStandard:printServiceUser"), QStringLiteral("Printserviceuser (undocumented)")},
        {QStringLiteral("dsRecTypeNative:automountMap"), QStringLiteral("Automountmap (node-specific)")},
        {QStringLiteral("odd"), QStringLiteral("'odd' (unknown)")},
        {QString(), QString()},
    };
    for (const auto &[type, name] : records)
        EXPECT_EQ(QRVOpenDirectoryPresenter::localizedDescriptionForRecordType(type), name) << qPrintable(type);
    EXPECT_EQ(QRVOpenDirectoryPresenter::localizedDescriptionForAttributeType(QStringLiteral("dsAttrTypeStandard:VFSLinkDir")),
              QStringLiteral("Mount Point"));
    EXPECT_EQ(QRVOpenDirectoryPresenter::localizedDescriptionForAttributeType(QStringLiteral("dsAttrTypeNative:mount point")),
              QStringLiteral("Mount Point (node-specific)"));
}
