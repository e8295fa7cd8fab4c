#pragma once

#include "foundation/QRVIPv4Address.h"

#include <QString>
#include <QVariant>

#include <optional>

// Turns the text of an IPv4 field into an address object and back, as host addresses or, in
// network mode, as network numbers (10 becomes 10.0.0.0). The user interface binds its fields to
// it; the rules live here so that they hold without a window.
class QRVIPv4Formatter
{
public:
    bool networkAddressMode() const { return m_networkAddressMode; }
    void setNetworkAddressMode(bool networkAddressMode) { m_networkAddressMode = networkAddressMode; }

    // Accepts what QRVIPv4Address::isValidAddress() accepts, in both modes, and stores the object
    // made from it, which is none when the text has no network form (255.255.255.255 in network
    // mode). A refused text gives false and "Please enter a valid IPv4 address.".
    bool getObjectValue(std::optional<QRVIPv4Address> *object, const QString &string, QString *errorDescription) const;
    // The text of an address value; a null text for anything else.
    QString stringForObjectValue(const QVariant &object) const;
    // An edit may insert only digits and dots; an edit that inserts nothing (the proposed selection
    // starts at or before the original one) is always allowed.
    bool isPartialStringValid(const QString &partialString, qsizetype proposedSelectionLocation,
                              const QString &originalString, qsizetype originalSelectionLocation,
                              QString *errorDescription) const;

private:
    bool m_networkAddressMode = false;
};
