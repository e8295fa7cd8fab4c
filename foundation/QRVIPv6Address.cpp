/*
 * Converts an IPv6 address between text, socket addresses, archive words and the 16 bytes held in
 * memory. Those bytes stay in network order, and every conversion copies them without swapping.
 * Validation is the parse itself, so isValidAddress() and initWithString() cannot disagree.
 */
#include "foundation/QRVIPv6Address.h"

#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

#include <arpa/inet.h>
#include <cstring>

QRVIPv6Address::QRVIPv6Address()
    : m_address(in6addr_any)
{
}

bool QRVIPv6Address::isValidAddress(const QString &string)
{
    return initWithString(string).has_value();
}

std::optional<QRVIPv6Address> QRVIPv6Address::initWithString(const QString &string)
{
    // inet_pton reads the whole text, so trailing text is refused; only an embedded NUL, which
    // would end the C string early, needs refusing before it.
    if (string.isEmpty() || string.contains(QChar(0)))
        return std::nullopt;
    QRVIPv6Address result;
    if (inet_pton(AF_INET6, string.toLatin1().constData(), &result.m_address) != 1)
        return std::nullopt;
    return result;
}

std::optional<QRVIPv6Address> QRVIPv6Address::initWithSocketAddress(const sockaddr *address)
{
    if (!address || address->sa_family != AF_INET6)
        return std::nullopt;
    // The family field has been checked, so the pointer must lead to a full sockaddr_in6. Copying
    // it avoids relying on the alignment of the caller's buffer. Port and scope ID are dropped, so
    // the same link-local address on two interfaces compares equal.
    sockaddr_in6 inet6{};
    std::memcpy(&inet6, address, sizeof inet6);
    QRVIPv6Address result;
    result.m_address = inet6.sin6_addr;
    return result;
}

std::array<uint32_t, 4> QRVIPv6Address::words() const
{
    // The words take the machine's byte order: for ::1 the last word is 1 on a big-endian machine
    // and 16777216 on a little-endian one. Swapping here would change what existing archives mean.
    std::array<uint32_t, 4> words{};
    std::memcpy(words.data(), &m_address, sizeof m_address);
    return words;
}

QRVIPv6Address QRVIPv6Address::fromWords(const std::array<uint32_t, 4> &words)
{
    QRVIPv6Address result;
    std::memcpy(&result.m_address, words.data(), sizeof result.m_address);
    return result;
}

QString QRVIPv6Address::string() const
{
    char text[47] = {};
    if (!inet_ntop(AF_INET6, &m_address, text, sizeof text))
        return QString();
    return QString::fromLatin1(text);
}

namespace {

QString wordKey(size_t index)
{
    return QStringLiteral("Address32-%1").arg(index);
}

} // namespace

QStringList QRVIPv6Address::archiveClassNames() const
{
    return QStringList{QStringLiteral("QRVIPv6Address")} + ArchivableObject::archiveClassNames();
}

void QRVIPv6Address::encodeWithCoder(KeyedArchiver &coder) const
{
    // A word with its top bit set is archived as a negative number, ffffffff as -1; the cast in
    // initWithCoder() restores the same bits.
    const std::array<uint32_t, 4> addressWords = words();
    for (size_t i = 0; i < addressWords.size(); ++i)
        coder.encodeInt32(qint32(addressWords[i]), wordKey(i));
}

std::shared_ptr<QRVIPv6Address> QRVIPv6Address::initWithCoder(KeyedUnarchiver &coder)
{
    std::array<uint32_t, 4> addressWords{};
    for (size_t i = 0; i < addressWords.size(); ++i)
        addressWords[i] = uint32_t(coder.decodeInt32(wordKey(i)));
    return std::make_shared<QRVIPv6Address>(fromWords(addressWords));
}

bool QRVIPv6Address::operator==(const QRVIPv6Address &other) const
{
    // Comparing bytes makes different spellings equal, such as "::1" and "0:0:0:0:0:0:0:1".
    return std::memcmp(&m_address, &other.m_address, sizeof m_address) == 0;
}
