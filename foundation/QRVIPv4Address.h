#pragma once

#include "platform/ArchivableObject.h"

#include <QMetaType>
#include <QString>
#include <QStringView>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>

class KeyedUnarchiver;

// One IPv4 address, kept as the 32-bit value in network byte order (the in-memory form of an
// in_addr), with the network forms that the exports file uses: network numbers such as 10 or
// 192.168.1, names from the networks database, classful default masks and the contiguity test of
// a mask. A default-constructed address is 0.0.0.0.
class QRVIPv4Address : public ArchivableObject
{
public:
    QRVIPv4Address() = default;

    // True for a text that is, as a whole, an address in one of the classic forms: 1 to 4 parts,
    // each decimal, octal (leading 0) or hexadecimal (leading 0x), the last part filling the
    // remaining bytes, so 10.1 is 10.0.0.1.
    static bool isValidAddress(const QString &string);
    // True when the text is an address whose bits are a run of ones followed only by zeros
    // (0.0.0.0 and 255.255.255.255 included).
    static bool isValidNetMask(const QString &string);
    // The classful mask of an address text: 255.0.0.0, 255.255.0.0 or 255.255.255.0; none for
    // multicast and reserved addresses and for text that is not an address.
    static std::optional<QRVIPv4Address> defaultNetMaskForAddress(const QString &string);
    // The address of a network of the networks database, placed as the network form places it;
    // none for an empty or unknown name.
    static std::optional<QRVIPv4Address> networkAddressWithKnownName(const QString &name);

    // The address of a text that isValidAddress() accepts; none otherwise.
    static std::optional<QRVIPv4Address> initWithString(QStringView string);
    // The network form: the number of up to four parts is right-aligned (192.168.1 is
    // 192 * 65536 + 168 * 256 + 1) and then placed by its class (10 gives 10.0.0.0, 172.16 gives
    // 172.16.0.0, 192.168.1 gives 192.168.1.0). 255.255.255.255 has no network form.
    static std::optional<QRVIPv4Address> initAsNetworkAddressWithString(QStringView string);
    // The address of an AF_INET socket address; none for any other family.
    static std::optional<QRVIPv4Address> initWithSocketAddress(const sockaddr *address);

    uint32_t address() const { return m_address; }
    void setAddress(uint32_t networkOrderAddress) { m_address = networkOrderAddress; }
    uint32_t rawAddress() const { return m_address; }
    uint32_t rawAddressInHostByteOrder() const;
    // Length 16, family AF_INET, port 0, the address and zero padding.
    sockaddr_in socketAddress() const;

    // The dotted-quad text, such as 192.168.1.0. It is also the property-list form.
    QString string() const;
    // The same text appended to out.
    void appendString(QString &out) const;
    // The longest such text, 255.255.255.255.
    static constexpr qsizetype MaximumStringLength = 15;
    // The same text written to out, which has room for MaximumStringLength units; the number of
    // units written.
    qsizetype writeString(char16_t *out) const;
    QString description() const { return string(); }

    // Archived under "Address" as one 32-bit integer holding the network-order value unchanged;
    // whatever integer an archive holds is read back.
    QStringList archiveClassNames() const override;
    void encodeWithCoder(KeyedArchiver &coder) const override;
    static std::shared_ptr<QRVIPv4Address> initWithCoder(KeyedUnarchiver &coder);

    bool operator==(const QRVIPv4Address &other) const { return m_address == other.m_address; }
    bool operator!=(const QRVIPv4Address &other) const { return !(*this == other); }

private:
    static QRVIPv4Address fromNetworkNumber(uint32_t number);

    uint32_t m_address = 0;
};

Q_DECLARE_METATYPE(QRVIPv4Address)
