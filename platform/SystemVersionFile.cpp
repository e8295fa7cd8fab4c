/*
 * Reads the product version from the system version file, checks its form and compares it with a
 * wanted version. The comparison passes no error on, so an unreadable or malformed file simply
 * answers false.
 */
#include "platform/SystemVersionFile.h"

#include "platform/Error.h"
#include "platform/PropertyList.h"
#include "platform/SystemLayout.h"

#include <QRegularExpression>
#include <QVersionNumber>

QString SystemVersionFile::productVersion(Error *error)
{
    Error readError;
    const QVariant plist = PropertyList::readFile(SystemLayout::path(Path), &readError);
    if (!plist.isValid()) {
        readError.setUserInfoValue(Error::FilePathKey, Path);
        setError(error, readError);
        return {};
    }
    const QVariant version = plist.toMap().value(ProductVersionKey);
    static const QRegularExpression pattern(QStringLiteral("^\\d+(\\.\\d+){0,2}$"));
    if (plist.typeId() != QMetaType::QVariantMap || version.typeId() != QMetaType::QString
        || !pattern.match(version.toString()).hasMatch()) {
        setError(error, Error(Error::CocoaDomain, Error::FileReadCorruptFileError,
                              {{Error::LocalizedDescriptionKey,
                                QStringLiteral("The system version file has no valid \u201cProductVersion\u201d.")},
                               {Error::FilePathKey, Path}}));
        return {};
    }
    return version.toString();
}

bool SystemVersionFile::isOperatingSystemAtLeastVersion(int major, int minor, int patch)
{
    const QString version = productVersion();
    // Normalizing drops trailing zeros on both sides. Otherwise "13" would rank below 13.0.0, as
    // QVersionNumber puts the shorter of two such versions first.
    return !version.isEmpty()
           && QVersionNumber::fromString(version).normalized() >= QVersionNumber(major, minor, patch).normalized();
}
