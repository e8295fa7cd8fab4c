#include "foundation/QRVIPv4Address.h"

#include "foundation/NameServiceDatabase.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

#include <QByteArray>
#include <QVarLengthArray>

#include <arpa/inet.h>
#include <cstring>

namespace {

// The C library's parsers stop quietly at the first blank, so "1.2.3.4 foo" would read as
// 1.2.3.4. Addresses end up in "/etc/exports", which is written as root, so only a text made
// entirely of the characters an address can have reaches them. The text is handed to them as a
// C string of its own, on the stack for the lengths addresses have.
class AddressCharacters
{
public:
    explicit AddressCharacters(QStringView string)
    {
        if (string.isEmpty())
            return;
        for (const QChar character : string) {
            const char16_t unit = character.unicode();
            const bool allowed = (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f')
                || (unit >= u'A' && unit <= u'F') || unit == u'x' || unit == u'X' || unit == u'.';
            if (!allowed)
                return;
        }
        m_text.resize(string.size() + 1);
        for (qsizetype index = 0; index < string.size(); ++index)
            m_text[index] = char(string[index].unicode());
        m_text[string.size()] = '\0';
        m_valid = true;
    }
    bool isValid() const { return m_valid; }
    const char *constData() const { return m_text.constData(); }

private:
    QVarLengthArray<char, 64> m_text;
    bool m_valid = false;
};

std::optional<in_addr> parsedAddress(const AddressCharacters &text)
{
    in_addr address{};
    if (!text.isValid() || inet_aton(text.constData(), &address) == 0)
        return std::nullopt;
    return address;
}

} // namespace

bool QRVIPv4Address::isValidAddress(const QString &string)
{
    return initWithString(string).has_value();
}

bool QRVIPv4Address::isValidNetMask(const QString &string)
{
    const std::optional<QRVIPv4Address> mask = initWithString(string);
    if (!mask)
        return false;
    const uint32_t value = mask->rawAddressInHostByteOrder();
    // A contiguous prefix, inverted, is a run of low ones: adding one carries through all of them.
    const uint32_t inverted = ~value;
    return (inverted & (inverted + 1)) == 0;
}

std::optional<QRVIPv4Address> QRVIPv4Address::defaultNetMaskForAddress(const QString &string)
{
    const std::optional<QRVIPv4Address> address = initWithString(string);
    if (!address)
        return std::nullopt;
    const uint32_t value = address->rawAddressInHostByteOrder();
    if (value < 0x80000000u)
        return initWithString(QStringLiteral("255.0.0.0"));
    if (value <= 0xBFFFFFFFu)
        return initWithString(QStringLiteral("255.255.0.0"));
    if (value <= 0xDFFFFFFFu)
        return initWithString(QStringLiteral("255.255.255.0"));
    return std::nullopt;
}

std::optional<QRVIPv4Address> QRVIPv4Address::networkAddressWithKnownName(const QString &name)
{
    if (name.isEmpty())
        return std::nullopt;
    const std::optional<uint32_t> number = NameServiceDatabase::shared().networkNumberWithName(name);
    if (!number)
        return std::nullopt;
    return fromNetworkNumber(*number);
}

std::optional<QRVIPv4Address> QRVIPv4Address::initWithString(QStringView string)
{
    const std::optional<in_addr> address = parsedAddress(AddressCharacters(string));
    if (!address)
        return std::nullopt;
    QRVIPv4Address result;
    result.m_address = address->s_addr;
    return result;
}

std::optional<QRVIPv4Address> QRVIPv4Address::initAsNetworkAddressWithString(QStringView string)
{
    // The network parser keeps each part in 32 bits without noticing overflow, so 4294967296
    // would come out as network 0; the address parser sees such parts for what they are.
    const AddressCharacters text(string);
    const std::optional<in_addr> address = parsedAddress(text);
    if (!address)
        return std::nullopt;
    // Four parts name every byte: the address as written, also where its first byte is 0, which
    // the class rule would move up one byte (0.250.0.0 would read as 250.0.0.0, and a network
    // written back would not read as itself). The network parser's failure value stays refused:
    // it reads four parts that the address parser took as the same bytes, so it fails for them
    // only where its answer is the failure value itself, the address of all ones, and need not
    // be asked (most masks of a long exports file have four parts).
    if (string.count(u'.') == 3) {
        if (address->s_addr == INADDR_NONE)
            return std::nullopt;
        QRVIPv4Address result;
        result.m_address = address->s_addr;
        return result;
    }
    const in_addr_t number = inet_network(text.constData());
    if (number == INADDR_NONE)
        return std::nullopt;
    return fromNetworkNumber(number);
}

std::optional<QRVIPv4Address> QRVIPv4Address::initWithSocketAddress(const sockaddr *address)
{
    if (!address || address->sa_family != AF_INET)
        return std::nullopt;
    sockaddr_in inet{};
    std::memcpy(&inet, address, sizeof inet);
    QRVIPv4Address result;
    result.m_address = inet.sin_addr.s_addr;
    return result;
}

uint32_t QRVIPv4Address::rawAddressInHostByteOrder() const
{
    return ntohl(m_address);
}

sockaddr_in QRVIPv4Address::socketAddress() const
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = m_address;
    return address;
}

QString QRVIPv4Address::string() const
{
    QString text;
    appendString(text);
    return text;
}

void QRVIPv4Address::appendString(QString &out) const
{
    char16_t text[MaximumStringLength];
    out.append(QStringView(text, writeString(text)));
}

qsizetype QRVIPv4Address::writeString(char16_t *out) const
{
    // Dotted decimal, written straight into the caller's text: a long exports file writes an
    // address for many shares.
    const uint32_t address = ntohl(m_address);
    qsizetype length = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned part = (address >> shift) & 0xFF;
        if (part >= 100)
            out[length++] = char16_t(u'0' + part / 100);
        if (part >= 10)
            out[length++] = char16_t(u'0' + part / 10 % 10);
        out[length++] = char16_t(u'0' + part % 10);
        if (shift > 0)
            out[length++] = u'.';
    }
    return length;
}

QStringList QRVIPv4Address::archiveClassNames() const
{
    return QStringList{QStringLiteral("QRVIPv4Address")} + ArchivableObject::archiveClassNames();
}

void QRVIPv4Address::encodeWithCoder(KeyedArchiver &coder) const
{
    coder.encodeInt32(qint32(m_address), QStringLiteral("Address"));
}

std::shared_ptr<QRVIPv4Address> QRVIPv4Address::initWithCoder(KeyedUnarchiver &coder)
{
    auto address = std::make_shared<QRVIPv4Address>();
    address->m_address = uint32_t(coder.decodeInt32(QStringLiteral("Address")));
    return address;
}

QRVIPv4Address QRVIPv4Address::fromNetworkNumber(uint32_t number)
{
    QRVIPv4Address result;
    result.m_address = inet_makeaddr(number, 0).s_addr;
    return result;
}
