/*
 * Checks which definitions of a privileged operation are accepted, how an operation is built from
 * a static row, and which names are derived from its identifier. Both ways of building return an
 * optional, so a refused definition shows as a missing operation. A static row is also held to the
 * consistency rules for definitions, and breaking those is logged as an implementation error.
 */
#include "protocol/QRVPrivilegedOperation.h"

#include "support/CapturingLogSink.h"

#include <QVariantMap>

#include <gtest/gtest.h>

namespace {

// The policy in its dictionary form; row 11 of the static rows shows that policy number 1 is
// turned into just this value.
const QVariant RulePolicy = QVariantMap{{"rule", "default"}};
// As an argument count this means a list of any length, which is accepted only without type codes.
constexpr quint64 Any = QRVPrivilegedOperation::NotFound;

} // namespace

TEST(QRVPrivilegedOperation, AcceptsOnlyConsistentDefinitions)
{
    // A count must equal the number of type codes: 2 goes with SS, while 2 with S or 1 with SS is
    // refused. A count of 0 takes absent or empty type codes, but a variable list takes only
    // absent ones. The policy has to be a non-empty string or dictionary, and progress feedback
    // and live output exclude each other.
    const struct
    {
        const char *name;
        QString identifier;
        QVariant policy;
        bool progress;
        bool output;
        quint64 count;
        std::optional<QString> types;
        QString presentation;
        bool accepted;
    } cases[] = {
        {"fixed strings", "op", "allow", false, false, 2, "SS", "text", true},
        {"no arguments, no type codes", "op", "allow", false, false, 0, std::nullopt, "text", true},
        {"no arguments, empty type codes", "op", "allow", false, false, 0, "", "text", true},
        {"variable list", "op", RulePolicy, true, false, Any, std::nullopt, "text", true},
        {"live output", "op", "authenticate-admin", false, true, 1, "D", "text", true},
        {"empty identifier", "", "allow", false, false, 0, std::nullopt, "text", false},
        {"empty policy string", "op", "", false, false, 0, std::nullopt, "text", false},
        {"empty policy dictionary", "op", QVariantMap(), false, false, 0, std::nullopt, "text", false},
        {"policy of another type", "op", 1, false, false, 0, std::nullopt, "text", false},
        {"no policy", "op", QVariant(), false, false, 0, std::nullopt, "text", false},
        {"both kinds of feedback", "op", "allow", true, true, 0, std::nullopt, "text", false},
        {"count longer than type codes", "op", "allow", false, false, 2, "S", "text", false},
        {"count shorter than type codes", "op", "allow", false, false, 1, "SS", "text", false},
        {"count without type codes", "op", "allow", false, false, 1, std::nullopt, "text", false},
        {"variable list with type codes", "op", "allow", false, false, Any, "S", "text", false},
        {"variable list with empty type codes", "op", "allow", false, false, Any, "", "text", false},
        {"empty presentation", "op", "allow", false, false, 0, std::nullopt, "", false},
    };
    for (const auto &c : cases) {
        const std::optional<QRVPrivilegedOperation> operation = QRVPrivilegedOperation::initWithIdentifier(
            c.identifier, c.policy, c.progress, c.output, c.count, c.types, c.presentation);
        ASSERT_EQ(operation.has_value(), c.accepted) << c.name;
        if (operation) {
            EXPECT_EQ(operation->identifier(), c.identifier) << c.name;
            EXPECT_EQ(operation->authenticationPolicy(), c.policy) << c.name;
            EXPECT_EQ(operation->isSupportingProgressFeedback(), c.progress) << c.name;
            EXPECT_EQ(operation->isSupportingLiveOutput(), c.output) << c.name;
            EXPECT_EQ(operation->argumentCount(), c.count) << c.name;
            // Compares optionals, so absent and empty type codes have to come back as the
            // different things they were.
            EXPECT_EQ(operation->argumentTypeCodes(), c.types) << c.name;
            EXPECT_EQ(operation->presentationString(), c.presentation) << c.name;
        }
    }
}

TEST(QRVPrivilegedOperation, ReadsStaticRows)
{
    // Policy numbers 0, 1 and 2 are known, 3 is not. An unknown policy or a null identifier or
    // presentation is refused silently; a row that gets past those but is inconsistent is also
    // logged, such as row 17, where a count of 2 meets the single code S.
    const struct
    {
        QRVPrivilegedOperation::StaticDescription row;
        QVariant policy; // invalid: refused
        bool logged;
    } cases[] = {
        {{10, "a-b", 0, 0, 0, 0, nullptr, "text"}, "allow", false},
        {{11, "a-b", 1, 0, 0, 0, nullptr, "text"}, RulePolicy, false},
        {{12, "a-b", 2, 0, 0, 0, nullptr, "text"}, "authenticate-admin", false},
        {{13, "a-b", 3, 0, 0, 0, nullptr, "text"}, QVariant(), false},
        {{14, nullptr, 0, 0, 0, 0, nullptr, "text"}, QVariant(), false},
        {{15, "a-b", 0, 0, 0, 0, nullptr, nullptr}, QVariant(), false},
        {{16, "a-b", 0, 1, 1, 0, nullptr, "text"}, QVariant(), true},
        {{17, "a-b", 0, 0, 0, 2, "S", "text"}, QVariant(), true},
        {{18, "", 0, 0, 0, 0, nullptr, "text"}, QVariant(), true},
    };
    for (const auto &c : cases) {
        CapturingLogSink log;
        const std::optional<QRVPrivilegedOperation> operation = QRVPrivilegedOperation::initWithStaticDescription(c.row);
        ASSERT_EQ(operation.has_value(), c.policy.isValid()) << c.row.code;
        if (operation) {
            EXPECT_EQ(operation->authenticationPolicy(), c.policy) << c.row.code;
            // The null pointer in the row becomes an absent value, not an empty string.
            EXPECT_FALSE(operation->argumentTypeCodes().has_value()) << c.row.code;
        }
        const QStringList expected =
            c.logged ? QStringList{QStringLiteral("QRVPrivilegedOperation: implementation error - static description "
                                                  "with code %1 contains inconsistent data and was not accepted.")
                                       .arg(c.row.code)}
                     : QStringList();
        EXPECT_EQ(log.messages(LogLevel::Error), expected) << c.row.code;
    }
}

TEST(QRVPrivilegedOperation, DerivesNamesFromItsIdentifier)
{
    // The identifier is split at the hyphens, and each part loses what is not a letter and is
    // capitalized: a1b-2c- gives ab, c and nothing, hence AbC. Later capitals are lowered, so
    // DISCARD turns into Discard.
    const struct
    {
        const char *identifier;
        const char *selectorForm;
    } cases[] = {
        {"modify-systemfile", "ModifySystemfile"},
        {"read-privacydatabase", "ReadPrivacydatabase"},
        {"nop", "Nop"},
        {"DISCARD-auth", "DiscardAuth"},
        {"a1b-2c-", "AbC"}, // only letters survive, and empty parts add nothing
    };
    for (const auto &c : cases) {
        const auto operation = QRVPrivilegedOperation::initWithIdentifier(c.identifier, "allow", false, false, 0,
                                                                          std::nullopt, "text");
        ASSERT_TRUE(operation);
        EXPECT_EQ(operation->operationIdentifierForExecutionSelector(), QString::fromLatin1(c.selectorForm));
        // The right name keeps the identifier as written, with its digits, capitals and hyphens;
        // without an implementation identifier there is no right name.
        EXPECT_EQ(operation->authenticationRightNameForImplementationIdentifier("qz4"),
                  QStringLiteral("com.quorvel.qz4.") + c.identifier);
        EXPECT_TRUE(operation->authenticationRightNameForImplementationIdentifier(QString()).isEmpty());
    }
    // Unlike the selector form this keeps digits, and a space starts a new word.
    EXPECT_EQ(QRVPrivilegedOperation::capitalizedString("qz4"), QStringLiteral("Qz4"));
    EXPECT_EQ(QRVPrivilegedOperation::capitalizedString("two WORDS"), QStringLiteral("Two Words"));
}
