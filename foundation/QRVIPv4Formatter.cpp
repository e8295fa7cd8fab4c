/*
 * Converts the text of an IPv4 field to a QRVIPv4Address and back, and checks edits while they are
 * typed; the edit check looks at characters only, so "1..2" can be typed but is refused when the
 * whole text is read.
 */
#include "foundation/QRVIPv4Formatter.h"

#include "platform/StringTable.h"

bool QRVIPv4Formatter::getObjectValue(std::optional<QRVIPv4Address> *object, const QString &string,
                                      QString *errorDescription) const
{
    if (!QRVIPv4Address::isValidAddress(string)) {
        if (errorDescription)
            *errorDescription = StringTable::localizedString("Please enter a valid IPv4 address.");
        return false;
    }
    if (object)
        *object = m_networkAddressMode ? QRVIPv4Address::initAsNetworkAddressWithString(string)
                                       : QRVIPv4Address::initWithString(string);
    return true;
}

QString QRVIPv4Formatter::stringForObjectValue(const QVariant &object) const
{
    if (object.metaType() != QMetaType::fromType<QRVIPv4Address>())
        return QString();
    return object.value<QRVIPv4Address>().string();
}

bool QRVIPv4Formatter::isPartialStringValid(const QString &partialString, qsizetype proposedSelectionLocation,
                                            const QString &, qsizetype originalSelectionLocation, QString *) const
{
    if (proposedSelectionLocation <= originalSelectionLocation)
        return true;
    static const QString allowed = QStringLiteral("0123456789.");
    // Only the inserted part is tested: going from "10.1" to "10.1a" moves the selection from 4 to
    // 5, so "a" is cut out and refused.
    const QString inserted = partialString.mid(originalSelectionLocation, proposedSelectionLocation - originalSelectionLocation);
    for (const QChar character : inserted) {
        if (!allowed.contains(character))
            return false;
    }
    return true;
}
