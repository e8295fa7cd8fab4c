#pragma once

#include <QString>
#include <QVariant>

#include <limits>
#include <optional>

// One privileged operation of an operation set: its identifier, who must authorize it, what
// feedback it gives, and exactly which arguments it takes. Both programs build the same objects
// from the same static table, so a definition that contradicts itself is refused here rather than
// discovered by the helper while it runs as root.
class QRVPrivilegedOperation
{
public:
    // The argument count of an operation that takes any number of strings; the platform's
    // "not found" value, which peers compare against.
    static constexpr quint64 NotFound = quint64(std::numeric_limits<qint64>::max());

    // Authorization policy numbers of the static table.
    enum PolicyNumber : quint64 { PolicyAllow = 0, PolicyDefaultRule = 1, PolicyAuthenticateAdmin = 2 };

    // One row of an operation set's static table.
    struct StaticDescription
    {
        quint64 code;
        const char *identifier;
        quint64 policy;
        char progressCapability;
        char liveOutputCapability;
        quint64 argumentCount;
        const char *argumentTypeCodes; // null for none
        const char *presentation;
    };

    // None unless the definition is consistent: a non-empty identifier and presentation text, a
    // non-empty policy string or dictionary, not both kinds of feedback, and either NotFound with
    // no type codes or a count equal to the number of type codes (no type codes count as none).
    static std::optional<QRVPrivilegedOperation> initWithIdentifier(const QString &identifier, const QVariant &policy,
                                                                    bool progressCapability, bool outputCapability,
                                                                    quint64 argumentCount,
                                                                    const std::optional<QString> &argumentTypes,
                                                                    const QString &userPresentation);
    // A row without identifier or presentation text, or with an unknown policy number, is refused
    // silently; a row the designated initializer refuses is logged as an implementation error.
    static std::optional<QRVPrivilegedOperation> initWithStaticDescription(const StaticDescription &description);

    bool isSupportingProgressFeedback() const { return m_progress; }
    bool isSupportingLiveOutput() const { return m_liveOutput; }
    const QString &identifier() const { return m_identifier; }
    // "allow", "authenticate-admin", or {"rule": "default"}.
    const QVariant &authenticationPolicy() const { return m_policy; }
    quint64 argumentCount() const { return m_argumentCount; }
    // One of "S" (string), "D" (data), "N" (number) per argument; none for a variable list.
    const std::optional<QString> &argumentTypeCodes() const { return m_argumentTypeCodes; }
    const QString &presentationString() const { return m_presentation; }

    // "com.quorvel.<code>.<identifier>"; empty for an empty code.
    QString authenticationRightNameForImplementationIdentifier(const QString &implementationCode) const;
    // The identifier as it appears in the implementor's method names: "modify-systemfile" gives
    // "ModifySystemfile".
    QString operationIdentifierForExecutionSelector() const;

    // Upper-cases the first letter of every blank-separated word and lower-cases the rest, as the
    // names derived from identifiers and set codes are formed.
    static QString capitalizedString(const QString &text);

private:
    QRVPrivilegedOperation() = default;

    bool m_progress = false;
    bool m_liveOutput = false;
    QString m_identifier;
    QVariant m_policy;
    quint64 m_argumentCount = 0;
    std::optional<QString> m_argumentTypeCodes;
    QString m_presentation;
};
