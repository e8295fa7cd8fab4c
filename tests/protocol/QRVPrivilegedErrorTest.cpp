/*
 * Checks the errors of the privileged tool: their texts, how these are filled in and translated,
 * their passage through property lists, and which errors count as success. An error is built with
 * English texts; a suggestion with variable parts is kept in its user info as a template beside a
 * list of parameters. localized() turns that into the text a user reads, and only there are the
 * parameters put in. An ErrorTable supplies translations for as long as it lives; without one the
 * English texts apply.
 */
#include "protocol/QRVPrivilegedError.h"
#include "protocol/QRVPrivilegedToolOperationSet.h"

#include <QCoreApplication>
#include <QHash>
#include <QTranslator>

#include <gtest/gtest.h>

namespace {

// A string table for the error texts, as the application's resources provide one.
class ErrorTable : public QTranslator
{
public:
    // The table installs itself, so declaring one in a test is enough; it then applies to lookups
    // in the whole process until it is destroyed. Qt ignores the installation when there is no
    // QCoreApplication object.
    explicit ErrorTable(QHash<QString, QString> entries)
        : m_entries(std::move(entries))
    {
        QCoreApplication::installTranslator(this);
    }
    // Taken out before m_entries goes, so no lookup reaches a table whose entries are already
    // destroyed; later tests get the English texts again.
    ~ErrorTable() override { QCoreApplication::removeTranslator(this); }

    // The base class judges by data loaded from a file, of which there is none here, and would
    // report an empty translator although m_entries has texts.
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        // A null string means no translation here, and Qt ends up with the source text if no other
        // translator has one. A lookup made under another context therefore gets nothing from this
        // table.
        if (qstrcmp(context, "PrivilegedOperationErrors") != 0)
            return QString();
        // A text that is not in the table gives a null string too, which is how a test leaves one
        // text untranslated.
        return m_entries.value(QString::fromUtf8(sourceText));
    }

private:
    QHash<QString, QString> m_entries;
};

Error localized(const Error &error)
{
    return QRVPrivilegedToolOperationSet::localizedErrorForPrivilegedOperationError(error);
}

} // namespace

TEST(QRVPrivilegedErrorLocalizer, FillsTemplatesWithoutATranslation)
{
    // No table is installed here, so the English template is used, and its $1$ is replaced by the
    // one parameter, the path.
    const Error error = localized(QRVPrivilegedError::cannotCreateObject("/etc/exports"));
    EXPECT_EQ(error.domain(), QStringLiteral("com.quorvel.error.privileged-operation"));
    EXPECT_EQ(error.code(), 4);
    EXPECT_EQ(error.localizedRecoverySuggestion(),
              QStringLiteral("Please verify that objects can be created at the location '/etc/exports'."));
    EXPECT_EQ(error.localizedDescription(),
              QStringLiteral("It was not possible to create the specified file system object."));
    EXPECT_EQ(error.filePath(), QStringLiteral("/etc/exports"));
    // The template stays beside the filled text.
    EXPECT_EQ(error.userInfoValue(QRVPrivilegedError::LocalizedRecoverySuggestionTemplateKey).toString(),
              QStringLiteral("Please verify that objects can be created at the location '$1$'."));
}

TEST(QRVPrivilegedErrorLocalizer, TranslatesTextsTemplatesAndUnderlyingErrors)
{
    // The keys are the English texts as the errors carry them. A template is looked up with its
    // $1$ still in it, so one entry serves every path; the path goes into the translation
    // afterwards.
    const ErrorTable table({
        {"Your computer is protecting this file system object.", "Ihr Computer schützt dieses Objekt."},
        {"An object or its parent folder are explicitly protected against changes.", "Geschützt."},
        {"The object has either been protected manually (not necessarily by permissions), or is located on a "
         "read-only volume. Please verify that the object at '$1$' and its parent folder can be modified.",
         "Prüfen Sie '$1$'."},
    });
    Error inner = QRVPrivilegedError::objectProtected("/etc/exports", Error::posix(EPERM));
    const Error error = localized(QRVPrivilegedError::systemIntegrityProtection("/etc/exports", inner));
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("Ihr Computer schützt dieses Objekt."));
    // No translation: the English template, filled in.
    EXPECT_TRUE(error.localizedRecoverySuggestion().startsWith("The object at '/etc/exports' cannot be modified"));
    // Localizing goes down the chain: the inner error has its own description and template
    // translated, while the EPERM error at the bottom comes out unchanged.
    const Error underlying = error.underlyingError();
    EXPECT_EQ(underlying.code(), 9);
    EXPECT_EQ(underlying.localizedDescription(), QStringLiteral("Geschützt."));
    EXPECT_EQ(underlying.localizedRecoverySuggestion(), QStringLiteral("Prüfen Sie '/etc/exports'."));
    EXPECT_EQ(underlying.underlyingError(), Error::posix(EPERM));
}

TEST(QRVPrivilegedErrorLocalizer, FollowsTheTemplateRules)
{
    // Parameters are put in one after the other. In the fourth case $1$ becomes $2$ first, which
    // leaves $2$ in all three places, and the second step then turns all three into "two". In the
    // last case only $1$ has a parameter; $10$ is not taken for $1$ and a 0, because the closing $
    // belongs to the placeholder.
    const struct
    {
        const char *name;
        QVariantMap userInfo;
        const char *description;
        const char *recovery;
    } cases[] = {
        {"description template used when there is no description",
         {{QRVPrivilegedError::LocalizedDescriptionTemplateKey, "Cannot open $1$."},
          {QRVPrivilegedError::LocalizedDescriptionParametersKey, QStringList{"x"}}},
         "Cannot open x.",
         ""},
        {"a template without parameters stays unused",
         {{QRVPrivilegedError::LocalizedDescriptionTemplateKey, "Fixed text."},
          {QRVPrivilegedError::LocalizedDescriptionParametersKey, QStringList()}},
         "",
         ""},
        {"a description wins over its template",
         {{Error::LocalizedDescriptionKey, "Plain."},
          {QRVPrivilegedError::LocalizedDescriptionTemplateKey, "Templated $1$."},
          {QRVPrivilegedError::LocalizedDescriptionParametersKey, QStringList{"x"}}},
         "Plain.",
         ""},
        {"placeholders are replaced in turn over the text as it stands",
         {{QRVPrivilegedError::LocalizedRecoverySuggestionTemplateKey, "$1$ and $2$ and $1$"},
          {QRVPrivilegedError::LocalizedRecoverySuggestionParametersKey, QStringList{"$2$", "two"}}},
         "",
         "two and two and two"},
        {"missing parameters leave their placeholders",
         {{QRVPrivilegedError::LocalizedRecoverySuggestionTemplateKey, "$1$ $2$ $10$"},
          {QRVPrivilegedError::LocalizedRecoverySuggestionParametersKey, QStringList{"one"}}},
         "",
         "one $2$ $10$"},
    };
    for (const auto &c : cases) {
        const Error error = localized(Error(QRVPrivilegedError::OperationDomain, 1, c.userInfo));
        // Read from the user info, not through localizedDescription(), to see just what is stored
        // under the key.
        EXPECT_EQ(error.userInfoValue(Error::LocalizedDescriptionKey).toString(), QString::fromUtf8(c.description))
            << c.name;
        EXPECT_EQ(error.localizedRecoverySuggestion(), QString::fromUtf8(c.recovery)) << c.name;
    }
    // An error without texts comes out equal to what went in: nothing is added to its user info,
    // and a null error stays null.
    EXPECT_TRUE(localized(Error()).isNull());
    const Error bare(QRVPrivilegedError::ToolDomain, 4);
    EXPECT_EQ(localized(bare), bare);
}

TEST(QRVPrivilegedError, CatalogueGivesTextsParametersAndPaths)
{
    const QString communication = QStringLiteral("Communication with the security component failed.");
    // Each row pairs an error as its factory method builds it with the texts as they read after
    // localized(). Numbers and type codes are parameters like names, so -2 ends up as "error code
    // -2". unsafeLaunchControl() has no parameters, and since a template without them stays
    // unused, its suggestion has to be plain text.
    const struct
    {
        Error error;
        QString domain;
        qint64 code;
        QString description;
        const char *recovery; // after localizing
        const char *path;
    } cases[] = {
        {QRVPrivilegedError::invalidOperation(77), QRVPrivilegedError::ToolDomain, 1, communication,
         "Internal error: The operation with code 77 is invalid or the arguments are missing.", ""},
        {QRVPrivilegedError::tokenRejected(104), QRVPrivilegedError::ToolDomain, 2, communication,
         "An authorization or trust issue of type 104 was detected. The operation was rejected to avoid a security "
         "breach. Uninstall the security component and try again.",
         ""},
        {QRVPrivilegedError::wrongArgumentCount("signal-process", 2, 3), QRVPrivilegedError::ToolDomain, 3,
         communication,
         "Internal error: An invalid number of arguments has been sent for operation signal-process (2 expected, 3 "
         "received).",
         ""},
        {QRVPrivilegedError::invalidTypeCode('X', "modify-systemfile"), QRVPrivilegedError::ToolDomain, 5, communication,
         "Internal error: An invalid type code 'X' has been detected in the definition of operation modify-systemfile.",
         ""},
        {QRVPrivilegedError::wrongArgumentClass("signal-process", 1, "QString", 'N'), QRVPrivilegedError::ToolDomain, 6,
         communication,
         "Internal error: The operation signal-process was rejected because argument 1 has class QString, but type "
         "'N' was expected.",
         ""},
        {QRVPrivilegedError::unhandledException("nop", "", "out of memory"), QRVPrivilegedError::ToolDomain, 8,
         "An unhandled error occurred during a privileged operation.",
         "While trying to execute the operation nop, the exception '<nil>' was detected: out of memory", ""},
        {QRVPrivilegedError::helperBusy(100, "Tarnwick", 200), QRVPrivilegedError::ToolDomain, 10,
         "The security component is currently busy. It may be working for another user session.",
         "The request to remove the privileged helper was rejected (your process 100). Process Tarnwick (200) is "
         "still using it.",
         ""},
        {QRVPrivilegedError::unsafeLaunchControl(), QRVPrivilegedError::ToolDomain, 11,
         "A security issue was detected with the launch control subsystem of this operating system.",
         "The request to remove the privileged helper was rejected to avoid a possible security breach. Required "
         "permission settings in your system installation are unsafe and may have been manipulated.",
         "/bin/launchctl"},
        {QRVPrivilegedError::missingComponent("mount", "/sbin/mount"), QRVPrivilegedError::OperationDomain, 1,
         "A required component of the operating system is missing in your installation.",
         "Please verify that the UNIX program mount is present at its standard path '/sbin/mount'.", "/sbin/mount"},
        {QRVPrivilegedError::operationFailed(-2), QRVPrivilegedError::OperationDomain, 3,
         "It was not possible to complete the operation successfully.",
         "The operating system could not perform the requested operation. It returned error code -2.", ""},
        {QRVPrivilegedError::backupLocationBlocked("/etc/exports-INVALID.backup"), QRVPrivilegedError::OperationDomain,
         5, "The location for the backup file is blocked by a folder.",
         "If possible, please remove the folder currently present at the location '/etc/exports-INVALID.backup'.",
         "/etc/exports-INVALID.backup"},
    };
    for (const auto &c : cases) {
        const Error error = localized(c.error);
        // Codes are counted separately in each domain: 3 is a wrong argument count in ToolDomain
        // and a failed operation in OperationDomain. Only domain and code together identify an
        // error.
        EXPECT_EQ(error.domain(), c.domain) << c.code;
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.localizedDescription(), c.description) << c.code;
        EXPECT_EQ(error.localizedRecoverySuggestion(), QString::fromUtf8(c.recovery)) << c.code;
        EXPECT_EQ(error.filePath(), QString::fromUtf8(c.path)) << c.code;
    }
    // Only the one rejection without parameters carries its suggestion as plain text.
    EXPECT_FALSE(QRVPrivilegedError::unsafeLaunchControl().userInfo().contains(
        QRVPrivilegedError::LocalizedRecoverySuggestionTemplateKey));
    EXPECT_TRUE(QRVPrivilegedError::privacyDatabaseUnavailable().userInfo().isEmpty());
}

TEST(QRVPrivilegedError, ResultsAndSuccessCrossTheWire)
{
    // Results travel as errors too: the list and the policy answer lie in the user info of error
    // objects that isSuccess() accepts below.
    const Error results = QRVPrivilegedError::resultArray({QStringLiteral("a"), QStringLiteral("b")});
    const Error policy = QRVPrivilegedError::securityPolicyCheckResult(QRVPrivilegedError::PolicyGranted);
    Error back;
    // The same object receives each list in turn, so a failed read has to end the test before its
    // content is looked at.
    ASSERT_TRUE(Error::fromPropertyList(results.toPropertyList(), &back));
    EXPECT_EQ(back.userInfoValue("ResultArray").toList(), QVariantList({"a", "b"}));
    ASSERT_TRUE(Error::fromPropertyList(policy.toPropertyList(), &back));
    EXPECT_EQ(back.userInfoValue("QRVSecurityPolicyCheckResult").toLongLong(), 2);

    Error failure = QRVPrivilegedError::cannotCreateObject("/etc/exports");
    ASSERT_TRUE(Error::fromPropertyList(failure.toPropertyList(), &back));
    // Template and parameters both survive the trip, so the side that receives the error can
    // translate the text and fill it in.
    EXPECT_EQ(localized(back).localizedRecoverySuggestion(),
              QStringLiteral("Please verify that objects can be created at the location '/etc/exports'."));

    // Success is a null error or one of the two result kinds. A code of 0 alone is not enough,
    // neither in ToolDomain nor in the POSIX domain.
    const struct
    {
        Error error;
        bool success;
    } cases[] = {
        {Error(), true},
        {results, true},
        {policy, true},
        {Error(QRVPrivilegedError::ToolDomain, 0), false},
        {Error::posix(0), false},
        {failure, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QRVPrivilegedError::isSuccess(c.error), c.success) << c.error.domain().toStdString();
}
