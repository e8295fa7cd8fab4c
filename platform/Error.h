#pragma once

#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// An error object: a domain, a numeric code and user information, as the system's design passes
// failures around. The user-information keys are the system's own key texts, so that the same map
// crosses the helper connection unchanged.
//
// POSIX codes are this kernel's <cerrno> values and are always written with their names
// (ENOENT, ECANCELED ...): the numbers of the original platform differ.
class Error
{
public:
    static inline const QString POSIXDomain = QStringLiteral("NSPOSIXErrorDomain");
    static inline const QString CocoaDomain = QStringLiteral("NSCocoaErrorDomain");

    static inline const QString LocalizedDescriptionKey = QStringLiteral("NSLocalizedDescription");
    static inline const QString LocalizedFailureReasonKey = QStringLiteral("NSLocalizedFailureReason");
    static inline const QString LocalizedRecoverySuggestionKey = QStringLiteral("NSLocalizedRecoverySuggestion");
    static inline const QString UnderlyingErrorKey = QStringLiteral("NSUnderlyingError");
    static inline const QString FilePathKey = QStringLiteral("NSFilePath");

    // The file-access codes of the Cocoa domain that this system reports.
    enum CocoaCode : qint64 {
        FileNoSuchFileError = 4,
        FileReadNoSuchFileError = 260,
        FileReadCorruptFileError = 259,
        FileReadUnknownError = 256,
        FileReadNoPermissionError = 257,
        FileReadInapplicableStringEncodingError = 261,
        FileReadTooLargeError = 263,
        FileWriteUnknownError = 512,
        CoderReadCorruptError = 4864,
        CoderInvalidValueError = 4866,
    };

    Error() = default;
    Error(const QString &domain, qint64 code, const QVariantMap &userInfo = {});

    // A POSIX error for errnoValue; the description defaults to the kernel's text for it.
    static Error posix(int errnoValue, const QVariantMap &userInfo = {});

    bool isNull() const { return m_domain.isEmpty(); }
    const QString &domain() const { return m_domain; }
    qint64 code() const { return m_code; }
    const QVariantMap &userInfo() const { return m_userInfo; }
    QVariant userInfoValue(const QString &key) const { return m_userInfo.value(key); }
    void setUserInfoValue(const QString &key, const QVariant &value);

    QString localizedDescription() const;
    // The form logs show an error in: "Error Domain=<domain> Code=<code> "<localized description>"".
    QString description() const;
    QString localizedFailureReason() const;
    QString localizedRecoverySuggestion() const;
    QString filePath() const;
    // The underlying error, or a null error when there is none.
    Error underlyingError() const;
    void setUnderlyingError(const Error &error);

    // The wire form {"Domain", "Code", "UserInfo"}; a nested underlying error becomes a nested
    // dictionary, and values that a property list cannot hold are left out.
    QVariantMap toPropertyList() const;
    // Reads the wire form back; anything with the wrong types gives a null error and false.
    static bool fromPropertyList(const QVariant &plist, Error *out);

    bool operator==(const Error &other) const;
    bool operator!=(const Error &other) const { return !(*this == other); }

private:
    QString m_domain;
    qint64 m_code = 0;
    QVariantMap m_userInfo;
};

Q_DECLARE_METATYPE(Error)

// Stores error in *out when the caller asked for it, as the "error:" out-parameters do.
inline void setError(Error *out, const Error &error)
{
    if (out)
        *out = error;
}
