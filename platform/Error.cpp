/*
 * Turns errors into property-list dictionaries and back, and derives the texts shown for them.
 * Everything beyond domain and code lives in the user-information map, where an underlying error
 * is held as an Error value. Writing turns that value into a nested dictionary, and reading
 * rebuilds it from the inside out, so one bad level rejects the whole error.
 */
#include "platform/Error.h"

#include "platform/PropertyList.h"

#include <cstring>

namespace {

// A received error may nest underlying errors; a hostile peer must not make us recurse forever.
constexpr int MaximumNesting = 16;

bool readError(const QVariant &plist, Error *out, int depth)
{
    // The outermost error has depth 0, so 16 nested levels are accepted and a 17th fails the whole
    // read.
    if (depth > MaximumNesting || plist.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap map = plist.toMap();
    const QVariant domain = map.value(QStringLiteral("Domain"));
    const QVariant code = map.value(QStringLiteral("Code"));
    // A missing UserInfo counts as empty; one of another type is rejected below.
    const QVariant userInfo = map.value(QStringLiteral("UserInfo"), QVariantMap());
    if (domain.typeId() != QMetaType::QString || domain.toString().isEmpty() || !PropertyList::isInteger(code)
        || userInfo.typeId() != QMetaType::QVariantMap)
        return false;
    QVariantMap info = userInfo.toMap();
    if (info.contains(Error::UnderlyingErrorKey)) {
        Error underlying;
        if (!readError(info.value(Error::UnderlyingErrorKey), &underlying, depth + 1))
            return false;
        // Replaces the nested dictionary with an Error, the form underlyingError() and
        // toPropertyList() look for.
        info.insert(Error::UnderlyingErrorKey, QVariant::fromValue(underlying));
    }
    *out = Error(domain.toString(), code.toLongLong(), info);
    return true;
}

} // namespace

Error::Error(const QString &domain, qint64 code, const QVariantMap &userInfo)
    : m_domain(domain)
    , m_code(code)
    , m_userInfo(userInfo)
{
}

Error Error::posix(int errnoValue, const QVariantMap &userInfo)
{
    return Error(POSIXDomain, errnoValue, userInfo);
}

void Error::setUserInfoValue(const QString &key, const QVariant &value)
{
    // An invalid value removes the key, so no entry without a value is stored here.
    if (value.isValid())
        m_userInfo.insert(key, value);
    else
        m_userInfo.remove(key);
}

QString Error::localizedDescription() const
{
    const QString description = m_userInfo.value(LocalizedDescriptionKey).toString();
    if (!description.isEmpty())
        return description;
    // Without a stored description, POSIX code ENOENT gives the C library's text for it, while
    // code 260 in NSCocoaErrorDomain ends in "(NSCocoaErrorDomain error 260.)".
    if (m_domain == POSIXDomain)
        return QString::fromLocal8Bit(std::strerror(int(m_code)));
    return QStringLiteral("The operation couldn\u2019t be completed. (%1 error %2.)").arg(m_domain, QString::number(m_code));
}

QString Error::description() const
{
    return QStringLiteral("Error Domain=%1 Code=%2 \"%3\"").arg(m_domain, QString::number(m_code), localizedDescription());
}

QString Error::localizedFailureReason() const
{
    return m_userInfo.value(LocalizedFailureReasonKey).toString();
}

QString Error::localizedRecoverySuggestion() const
{
    return m_userInfo.value(LocalizedRecoverySuggestionKey).toString();
}

QString Error::filePath() const
{
    return m_userInfo.value(FilePathKey).toString();
}

Error Error::underlyingError() const
{
    const QVariant value = m_userInfo.value(UnderlyingErrorKey);
    return value.canConvert<Error>() ? value.value<Error>() : Error();
}

void Error::setUnderlyingError(const Error &error)
{
    if (error.isNull())
        m_userInfo.remove(UnderlyingErrorKey);
    else
        m_userInfo.insert(UnderlyingErrorKey, QVariant::fromValue(error));
}

QVariantMap Error::toPropertyList() const
{
    QVariantMap info;
    for (auto it = m_userInfo.cbegin(); it != m_userInfo.cend(); ++it) {
        // The exact type is required, so a value merely convertible to Error is treated as an
        // ordinary one.
        if (it.value().canConvert<Error>() && it.value().metaType() == QMetaType::fromType<Error>())
            info.insert(it.key(), it.value().value<Error>().toPropertyList());
        else if (PropertyList::isPropertyListValue(it.value()))
            info.insert(it.key(), it.value());
    }
    return {{QStringLiteral("Domain"), m_domain}, {QStringLiteral("Code"), m_code}, {QStringLiteral("UserInfo"), info}};
}

bool Error::fromPropertyList(const QVariant &plist, Error *out)
{
    Error error;
    if (!readError(plist, &error, 0)) {
        if (out)
            *out = Error();
        return false;
    }
    if (out)
        *out = error;
    return true;
}

bool Error::operator==(const Error &other) const
{
    // Comparing wire forms means that values toPropertyList() leaves out do not count: two errors
    // differing only in such a value are equal.
    return m_domain == other.m_domain && m_code == other.m_code
        && PropertyList::valuesEqual(toPropertyList(), other.toPropertyList());
}
