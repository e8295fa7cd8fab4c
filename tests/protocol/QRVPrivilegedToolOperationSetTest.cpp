#include "protocol/QRVPrivilegedToolOperationSetNFS.h"

#include "support/CapturingLogSink.h"

#include <QVariantMap>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Policies are compared as QVariant values, so a rule must be a map with exactly this one entry,
// while the unconditional policy is a plain string.
const QVariant Rule = QVariantMap{{"rule", "default"}};
const QVariant Allow = QStringLiteral("allow");
// The expected argument count of operations with no fixed number of arguments is the same sentinel
// that a failed code lookup returns.
constexpr quint64 Any = QRVPrivilegedOperation::NotFound;

// A set that differs from the product's in its code only.
class OtherSet : public QRVPrivilegedToolOperationSet
{
public:
    // Starts with a lower-case letter so that the tests can tell names that embed the code
    // unchanged from the class name, which capitalises it to "Ab7".
    QString implementationCode() const override { return QStringLiteral("ab7"); }
};

} // namespace

TEST(QRVPrivilegedToolOperationSetNFS, HoldsTheTwelveOperationsOfTheTable)
{
    const struct
    {
        quint64 code;
        const char *identifier;
        QVariant policy;
        bool progress;
        bool liveOutput;
        quint64 count;
        // No value and an empty string are different expectations: "nop" has no type list at all,
        // while "check-securitypolicy" has a list for zero arguments. Where a string is given, its
        // length equals the count, as in "NSS" with 3.
        std::optional<QString> types;
        const char *presentation;
    } rows[] = {
        {9998, "nop", Allow, false, false, 0, std::nullopt, "perform an empty operation to contact its privileged component"},
        {9997, "discard-auth", Allow, false, false, 0, std::nullopt,
         "enforce that future privileged commands require new authorization"},
        {9996, "delete-files", Rule, false, false, Any, std::nullopt, "delete files of the privileged auxiliary program"},
        {9995, "perform-uninstall", Rule, false, false, 3, "NSS", "uninstall the privileged auxiliary program"},
        {9994, "check-securitypolicy", Allow, false, false, 0, "", "check the security policy of the operating system"},
        {0, "modify-systemfile", Rule, false, false, 3, "SDN", "modify a file owned by the operating system"},
        {1, "create-fileobject", Rule, false, false, 2, "SS", "create a file system object in a possibly protected folder"},
        {2, "rename-fileobject", Rule, false, false, 2, "SS", "rename a file system object in a possibly protected folder"},
        {3, "delete-fileobjects", Rule, true, false, Any, std::nullopt,
         "delete file system objects independent of their permission settings"},
        {4, "signal-process", Rule, false, false, 2, "NN", "send a signal to a running process"},
        {5, "execute-utility", Rule, false, true, Any, std::nullopt, "run a utility program of the operating system"},
        {6, "read-privacydatabase", Allow, false, false, 0, "", "read the privacy policy database of this computer"},
    };
    const QRVPrivilegedToolOperationSetNFS set;
    EXPECT_EQ(set.implementationCode(), QStringLiteral("qz4"));
    EXPECT_EQ(set.implementationVersion(), QStringLiteral("2.2"));
    // Equal sizes matter together with the loop below: the rows have distinct codes, so if every
    // row is found and the totals agree, the set holds no additional operation.
    ASSERT_EQ(set.implementedOperations().size(), qsizetype(std::size(rows)));
    ASSERT_EQ(set.opIdentifiersByCode().size(), qsizetype(std::size(rows)));
    EXPECT_FALSE(set.opIdentifiersByCode().contains(QRVPrivilegedToolOperationSetNFS::EndMarkerCode));
    for (const auto &row : rows) {
        const QRVPrivilegedOperation *operation = set.operationForCode(row.code);
        // Must be an ASSERT, because the lines below dereference the pointer and a missing
        // operation would otherwise crash the test run.
        ASSERT_NE(operation, nullptr) << row.code;
        EXPECT_EQ(set.opIdentifiersByCode().value(row.code), QString::fromLatin1(row.identifier));
        EXPECT_EQ(operation->identifier(), QString::fromLatin1(row.identifier));
        EXPECT_EQ(operation->authenticationPolicy(), row.policy) << row.code;
        EXPECT_EQ(operation->isSupportingProgressFeedback(), row.progress) << row.code;
        EXPECT_EQ(operation->isSupportingLiveOutput(), row.liveOutput) << row.code;
        EXPECT_EQ(operation->argumentCount(), row.count) << row.code;
        EXPECT_EQ(operation->argumentTypeCodes(), row.types) << row.code;
        EXPECT_EQ(operation->presentationString(), QString::fromLatin1(row.presentation));
        EXPECT_EQ(set.opCodeForOperation(operation), row.code);
    }
}

TEST(QRVPrivilegedToolOperationSetNFS, DerivesTheNamesThatTieBothProgramsTogether)
{
    const QRVPrivilegedToolOperationSetNFS set;
    EXPECT_EQ(set.serviceIdentifierForHelper(), QStringLiteral("com.quorvel.system.privilegedtool-qz4"));
    // This set has a file name of its own; the set with code "ab7" further down gets its service
    // identifier instead.
    EXPECT_EQ(set.fileNameForHelper(), QStringLiteral("Helvane"));
    EXPECT_EQ(set.nameOfImplementationClass(), QStringLiteral("QRVPrivilegedOperationSetImplementorQz4"));
    EXPECT_EQ(set.authorizationRightNameForOperationWithIdentifier("execute-utility"),
              QStringLiteral("com.quorvel.qz4.execute-utility"));
    EXPECT_EQ(set.authorizationRightNameForOperationWithIdentifier("modify-systemfile"),
              QStringLiteral("com.quorvel.qz4.modify-systemfile"));
    // An identifier the set does not hold yields an empty string, not a right name assembled from
    // unknown text.
    EXPECT_TRUE(set.authorizationRightNameForOperationWithIdentifier("format-disk").isEmpty());
    EXPECT_EQ(QRVPrivilegedToolOperationSet::errorDomain(), QStringLiteral("com.quorvel.error.privileged-operation"));
    EXPECT_EQ(QRVPrivilegedToolOperationSet::nameOfAuthorizationRightLocalizationTable(),
              QStringLiteral("PrivilegedOperations"));
    EXPECT_EQ(QRVPrivilegedToolOperationSet::nameOfErrorMessageLocalizationTable(),
              QStringLiteral("PrivilegedOperationErrors"));

    // Each hyphenated part of the identifier is capitalised and joined, so "modify-systemfile"
    // becomes "ModifySystemfile" between "performOperation" and "WithArguments:". The feedback
    // flag passed by the caller decides on the extra "feedbackConnection:" part, which is why code
    // 3 appears in both forms. Codes 7 and 9999 belong to no operation and give an empty selector.
    const struct
    {
        quint64 code;
        bool feedback;
        const char *selector;
    } selectors[] = {
        {0, false, "performOperationModifySystemfileWithArguments:"},
        {1, false, "performOperationCreateFileobjectWithArguments:"},
        {2, false, "performOperationRenameFileobjectWithArguments:"},
        {3, true, "performOperationDeleteFileobjectsWithArguments:feedbackConnection:"},
        {3, false, "performOperationDeleteFileobjectsWithArguments:"},
        {4, false, "performOperationSignalProcessWithArguments:"},
        {5, true, "performOperationExecuteUtilityWithArguments:feedbackConnection:"},
        {6, false, "performOperationReadPrivacydatabaseWithArguments:"},
        {7, true, ""},
        {7, false, ""},
        {9999, false, ""},
    };
    for (const auto &s : selectors) {
        // QString treats null and empty strings as equal, so either satisfies the rows without a
        // selector.
        EXPECT_EQ(set.selectorForExecutionOfPrivilegedOperationWithCode(s.code, s.feedback),
                  QString::fromLatin1(s.selector))
            << s.code << s.feedback;
    }

    EXPECT_EQ(set.opCodeForOperation(nullptr), QRVPrivilegedOperation::NotFound);
    // A complete operation that was never part of the set must be reported as not found, just like
    // a null pointer.
    const auto stranger = QRVPrivilegedOperation::initWithIdentifier("format-disk", Rule, false, false, 0,
                                                                     std::nullopt, "format a disk");
    EXPECT_EQ(set.opCodeForOperation(&*stranger), QRVPrivilegedOperation::NotFound);
    EXPECT_EQ(set.operationForCode(7), nullptr);
}

TEST(QRVPrivilegedToolOperationSet, EveryNameFollowsTheSetCode)
{
    const OtherSet other;
    EXPECT_EQ(other.serviceIdentifierForHelper(), QStringLiteral("com.quorvel.system.privilegedtool-ab7"));
    EXPECT_EQ(other.fileNameForHelper(), other.serviceIdentifierForHelper());
    EXPECT_EQ(other.nameOfImplementationClass(), QStringLiteral("QRVPrivilegedOperationSetImplementorAb7"));
    EXPECT_TRUE(other.implementedOperations().isEmpty());
    // Code 0 is valid in the product's set, but this one has no operations, so no selector can be
    // formed.
    EXPECT_TRUE(other.selectorForExecutionOfPrivilegedOperationWithCode(0, false).isEmpty());

    const QRVPrivilegedToolOperationSet abstract;
    EXPECT_TRUE(abstract.implementationCode().isEmpty());
    EXPECT_TRUE(abstract.implementationVersion().isEmpty());
    EXPECT_TRUE(abstract.opIdentifiersByCode().isEmpty());
}

TEST(QRVPrivilegedToolOperationSetNFS, LeavesRefusedRowsOutAndStopsAtTheEndMarker)
{
    // Rows 20 and 24 are the only ones expected to survive. Row 21 sets both feedback flags, row
    // 22 lacks an identifier and row 23 carries policy 7. Row 25 has the same shape as the
    // accepted row 20, so only the marker before it can keep it out.
    const QRVPrivilegedOperation::StaticDescription table[] = {
        {20, "first-op", 0, 0, 0, 0, nullptr, "first"},
        {21, "both-feedbacks", 0, 1, 1, 0, nullptr, "refused and logged"},
        {22, nullptr, 0, 0, 0, 0, nullptr, "refused silently"},
        {23, "bad-policy", 7, 0, 0, 0, nullptr, "refused silently"},
        {24, "last-op", 1, 0, 0, 1, "D", "last"},
        {QRVPrivilegedToolOperationSetNFS::EndMarkerCode, nullptr, 0, 0, 0, 0, nullptr, nullptr},
        {25, "after-the-marker", 0, 0, 0, 0, nullptr, "never read"},
    };
    // Declared ahead of the set so that messages logged while the table is read are captured.
    CapturingLogSink log;
    const QRVPrivilegedToolOperationSetNFS set(table);
    EXPECT_EQ(set.opIdentifiersByCode().keys(), QList<quint64>({20, 24}));
    EXPECT_EQ(set.implementedOperations().keys(), QStringList({"first-op", "last-op"}));
    // Comparing the whole list also proves that rows 22 and 23 log no error.
    EXPECT_EQ(log.messages(LogLevel::Error),
              QStringList{"QRVPrivilegedOperation: implementation error - static description with code 21 contains "
                          "inconsistent data and was not accepted."});
    // A request for a refused row's code finds nothing.
    EXPECT_EQ(set.operationForCode(21), nullptr);
    EXPECT_TRUE(set.standaloneDataForConcretePrivilegedOperation(21, QVariantList()).isEmpty());
}

TEST(QRVPrivilegedToolOperationSetNFS, IsOneSetPerProcess)
{
    // Sized before any thread starts, so the elements never move and each thread can write its own
    // slot without a lock.
    std::vector<const QRVPrivilegedToolOperationSet *> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &QRVPrivilegedToolOperationSetNFS::privilegedOperationSet(); });
    // Joining makes the threads' writes visible to the checks below; destroying a thread that is
    // still joinable would end the process.
    for (std::thread &thread : threads)
        thread.join();
    for (const QRVPrivilegedToolOperationSet *set : seen)
        EXPECT_EQ(set, &QRVPrivilegedToolOperationSetNFS::privilegedOperationSet());
    EXPECT_EQ(seen.front()->implementedOperations().size(), 12);
}
