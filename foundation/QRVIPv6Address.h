#pragma once

#include "platform/ArchivableObject.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>

class KeyedUnarchiver;

// One IPv6 address, kept as its 16 bytes. A default-constructed address is the unspecified one.
class QRVIPv6Address : public ArchivableObject
{
public:
    QRVIPv6Address();

    // True for a text that is, as a whole, an IPv6 address; a scope suffix ("%en0") is not one.
    static bool isValidAddress(const QString &string);
    static std::optional<QRVIPv6Address> initWithString(const QString &string);
    // The address of an AF_INET6 socket address; none for any other family.
    static std::optional<QRVIPv6Address> initWithSocketAddress(const sockaddr *address);

    const in6_addr &rawAddress() const { return m_address; }
    // The four 32-bit words of the address in memory order, as archives hold them.
    std::array<uint32_t, 4> words() const;
    static QRVIPv6Address fromWords(const std::array<uint32_t, 4> &words);

    // The standard text form (which is also the property-list form); empty when the address
    // cannot be written.
    QString string() const;
    QString description() const { return string(); }

    // Archived as the four words in memory order, "Address32-0" to "Address32-3", each a 32-bit
    // integer; whatever integers an archive holds are read back.
    QStringList archiveClassNames() const override;
    void encodeWithCoder(KeyedArchiver &coder) const override;
    static std::shared_ptr<QRVIPv6Address> initWithCoder(KeyedUnarchiver &coder);

    bool operator==(const QRVIPv6Address &other) const;
    bool operator!=(const QRVIPv6Address &other) const { return !(*this == other); }

private:
    in6_addr m_address;
};

Q_DECLARE_METATYPE(QRVIPv6Address)
