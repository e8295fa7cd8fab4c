/*
 * Turns rows of a static table into checked operation objects and derives further names from their
 * identifiers. initWithStaticDescription translates a row's policy number and C strings, then
 * hands them to initWithIdentifier, which makes the consistency checks and fills the object. The
 * right name and the method-name form are computed on demand from the stored identifier, so
 * changing an identifier changes both.
 */
#include "protocol/QRVPrivilegedOperation.h"

#include "platform/Log.h"

#include <QStringList>
#include <QVariantMap>

#include <cctype>

std::optional<QRVPrivilegedOperation> QRVPrivilegedOperation::initWithIdentifier(
    const QString &identifier, const QVariant &policy, bool progressCapability, bool outputCapability,
    quint64 argumentCount, const std::optional<QString> &argumentTypes, const QString &userPresentation)
{
    // The type is tested before the conversion, because toString() would turn a number such as 1
    // into the non-empty text "1" and let it pass as a policy.
    const bool policyValid = (policy.typeId() == QMetaType::QString && !policy.toString().isEmpty())
                          || (policy.typeId() == QMetaType::QVariantMap && !policy.toMap().isEmpty());
    // "SSD" requires a count of 3, and absent codes require 0. With NotFound the codes must be
    // absent; even an empty string is refused.
    const bool argumentsValid = argumentCount == NotFound
                                  ? !argumentTypes.has_value()
                                  : argumentCount == quint64(argumentTypes.value_or(QString()).size());
    if (identifier.isEmpty() || !policyValid || (progressCapability && outputCapability) || !argumentsValid
        || userPresentation.isEmpty())
        return std::nullopt;
    QRVPrivilegedOperation operation;
    operation.m_progress = progressCapability;
    operation.m_liveOutput = outputCapability;
    operation.m_identifier = identifier;
    operation.m_policy = policy;
    operation.m_argumentCount = argumentCount;
    operation.m_argumentTypeCodes = argumentTypes;
    operation.m_presentation = userPresentation;
    return operation;
}

std::optional<QRVPrivilegedOperation> QRVPrivilegedOperation::initWithStaticDescription(const StaticDescription &description)
{
    // Only null pointers end here. An empty string passes on to initWithIdentifier, and its
    // refusal is logged below.
    if (!description.identifier || !description.presentation)
        return std::nullopt;
    QVariant policy;
    switch (description.policy) {
    case PolicyAllow: policy = QStringLiteral("allow"); break;
    case PolicyDefaultRule: policy = QVariantMap{{QStringLiteral("rule"), QStringLiteral("default")}}; break;
    case PolicyAuthenticateAdmin: policy = QStringLiteral("authenticate-admin"); break;
    default: return std::nullopt;
    }
    // A null pointer must become nullopt and not an empty string, otherwise a row with NotFound
    // would be refused.
    const std::optional<QString> typeCodes = description.argumentTypeCodes
                                                 ? std::optional<QString>(QString::fromUtf8(description.argumentTypeCodes))
                                                 : std::nullopt;
    std::optional<QRVPrivilegedOperation> operation = initWithIdentifier(
        QString::fromUtf8(description.identifier), policy, description.progressCapability != 0,
        description.liveOutputCapability != 0, description.argumentCount, typeCodes,
        QString::fromUtf8(description.presentation));
    if (!operation) {
        Log::defaultLog().error(QStringLiteral("QRVPrivilegedOperation: implementation error - static description with "
                                               "code %1 contains inconsistent data and was not accepted.")
                                    .arg(description.code));
    }
    return operation;
}

QString QRVPrivilegedOperation::authenticationRightNameForImplementationIdentifier(const QString &implementationCode) const
{
    if (implementationCode.isEmpty())
        return QString();
    return QStringLiteral("com.quorvel.%1.%2").arg(implementationCode, m_identifier);
}

// Traced for "set-2nd-flag": the parts give "Set", "Nd" and "Flag", joined to "SetNdFlag".
// Identifiers that differ only in digits, such as "copy-2" and "copy-3", both give "Copy" and
// would share a method name.
QString QRVPrivilegedOperation::operationIdentifierForExecutionSelector() const
{
    if (m_identifier.isEmpty())
        return QString();
    QString selectorForm;
    for (const QString &part : m_identifier.split(QLatin1Char('-'))) {
        // Only letters survive, judged as the C library judges them, so that digits and
        // punctuation of an identifier never reach a method name.
        QString letters;
        for (const QChar c : part) {
            // The range test must come first, since isalpha is undefined for values beyond
            // unsigned char.
            if (c.unicode() < 0x80 && std::isalpha(c.unicode()))
                letters.append(c);
        }
        selectorForm.append(capitalizedString(letters));
    }
    return selectorForm;
}

QString QRVPrivilegedOperation::capitalizedString(const QString &text)
{
    QString result = text.toLower();
    bool wordStart = true;
    for (QChar &c : result) {
        if (c.isSpace()) {
            wordStart = true;
        } else if (wordStart) {
            // The first non-blank character uses up the capital, so "2nd ITEM" becomes "2nd Item".
            c = c.toUpper();
            wordStart = false;
        }
    }
    return result;
}
