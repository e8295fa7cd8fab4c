/*
 * Puts directory-service errors and type names into words for the user. An error goes through the
 * localizing method first and then to the shared alert presenter, which shows it as a sheet. A
 * record or attribute type is looked up in a property list: a hit gives a display name that is
 * translated through the string table, a miss goes on to the common fallback, which judges the
 * type by its prefix. The two property lists, held in function-local statics, are the state kept
 * between calls.
 */
#include "documents/QRVOpenDirectoryPresenter.h"

#include "app/QRVAlert.h"
#include "app/QRVAlertPresenter.h"
#include "foundation/QRVDirectoryError.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/StringTable.h"

#include <QVariantMap>

namespace {

// The presentation resources, read once and kept for the life of the process.
const QVariantMap &presentation(const char *name)
{
    // Both files are read on the first call, whichever name it asks for. A file that yields no map
    // leaves an empty one, so lookups in it miss and its types get the fallback wording.
    static QVariantMap records = PropertyList::readFile(QStringLiteral(":/Tarnwick/Resources/QRVRecordTypePresentation.plist")).toMap();
    static QVariantMap attributes =
        PropertyList::readFile(QStringLiteral(":/Tarnwick/Resources/QRVAttributeTypePresentation.plist")).toMap();
    // Any name other than "records" selects the attributes.
    return qstrcmp(name, "records") == 0 ? records : attributes;
}

} // namespace

QString QRVOpenDirectoryPresenter::localizedString(const char *english)
{
    return StringTable::localizedString(english, StringTableName);
}

Error QRVOpenDirectoryPresenter::localizedErrorForOpenDirectoryError(const Error &error)
{
    if (error.isNull())
        return Error();
    if (error.domain() != QRVDirectoryError::Domain) {
        Log::defaultLog().error(QStringLiteral("%1: received error for wrong domain (%2) - passing through.")
                                    .arg(QStringLiteral("QRVOpenDirectoryPresenter"), error.domain()));
        return error;
    }
    const QString reason = error.localizedFailureReason();
    // The new error carries just these two entries; other details of the original are not taken
    // over.
    return Error(error.domain(), error.code(),
                 {{Error::LocalizedDescriptionKey, reason.isEmpty() ? error.localizedDescription() : reason},
                  {Error::LocalizedRecoverySuggestionKey,
                   localizedString("The error occurred while communicating with the directory service. Please try again after "
                             "finding the possible cause of this problem.")}});
}

void QRVOpenDirectoryPresenter::beginLocalizedAlertSheetForOpenDirectoryError(const Error &error, QWidget *window,
                                                                              const std::function<void(int)> &completionHandler)
{
    QRVAlertPresenter::sharedPresenter().beginSheetModalForWindow(
        QRVAlert::alertWithError(localizedErrorForOpenDirectoryError(error)), window, completionHandler);
}

QString QRVOpenDirectoryPresenter::localizedDescriptionForRecordType(const QString &recordType)
{
    if (recordType.isEmpty())
        return QString();
    // The whole type, prefix included, is the key. A missing key gives an invalid variant, which
    // fails the string check just as an entry of another kind does.
    const QVariant entry = presentation("records").value(recordType);
    if (entry.typeId() == QMetaType::QString)
        return StringTable::localizedString(entry.toString().toUtf8().constData(), StringTableName);
    return localizedDescriptionForUndocumentedType(recordType, QStringLiteral("dsRecTypeStandard:"), QStringLiteral("dsRecTypeNative:"));
}

QString QRVOpenDirectoryPresenter::localizedDescriptionForAttributeType(const QString &attributeType)
{
    if (attributeType.isEmpty())
        return QString();
    const QVariant entry = presentation("attributes").value(attributeType);
    if (entry.typeId() == QMetaType::QString)
        return StringTable::localizedString(entry.toString().toUtf8().constData(), StringTableName);
    return localizedDescriptionForUndocumentedType(attributeType, QStringLiteral("dsAttrTypeStandard:"),
                                                   QStringLiteral("dsAttrTypeNative:"));
}

QString QRVOpenDirectoryPresenter::localizedDescriptionForUndocumentedType(const QString &type, const QString &standardPrefix,
                                                                          const QString &nativePrefix)
{
    // An empty prefix would match every type, because startsWith accepts an empty string, and the
    // later branches would not be reached.
    Q_ASSERT_X(!standardPrefix.isEmpty() && !nativePrefix.isEmpty(), "QRVOpenDirectoryPresenter", "prefix missing");
    if (type.isEmpty())
        return QString();
    // Capitalized as the platform's strings are: the first letter of every word upper, the rest lower.
    const auto capitalized = [](const QString &text) {
        QString result = text.toLower();
        bool startOfWord = true;
        for (QChar &c : result) {
            if (startOfWord && c.isLetter())
                c = c.toUpper();
            // Only white space starts a new word: "auto_home MAP" becomes "Auto_home Map", and in
            // "3com" the digit uses up the start, so the c stays lower.
            startOfWord = c.isSpace();
        }
        return result;
    };
    if (type.startsWith(standardPrefix))
        return localizedString("%1 (undocumented)").arg(capitalized(type.mid(standardPrefix.size())));
    if (type.startsWith(nativePrefix))
        return localizedString("%1 (node-specific)").arg(capitalized(type.mid(nativePrefix.size())));
    // Without a known prefix the type is quoted exactly as it came, in its own case.
    return localizedString("'%1' (unknown)").arg(type);
}
