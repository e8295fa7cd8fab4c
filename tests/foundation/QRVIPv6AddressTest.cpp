/*
 * Checks that IPv6 text is parsed as a whole, printed in its short lower-case form, and carried
 * unchanged through four 32-bit words and through a sockaddr_in6. A default address prints as
 * "::".
 */
#include "foundation/QRVIPv6Address.h"

#include <gtest/gtest.h>

TEST(QRVIPv6Address, ParsesAndPrintsTheWholeText)
{
    const struct
    {
        const char *text;
        const char *printed;
    } valid[] = {
        {"::1", "::1"},
        {"::", "::"},
        {"fe80:0:0:0:0:0:0:1", "fe80::1"},
        {"2001:DB8::8:800:200C:417A", "2001:db8::8:800:200c:417a"},
        {"::ffff:192.168.1.1", "::ffff:192.168.1.1"},
    };
    for (const auto &c : valid) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(QRVIPv6Address::isValidAddress(QString::fromLatin1(c.text)));
        const auto address = QRVIPv6Address::initWithString(QString::fromLatin1(c.text));
        ASSERT_TRUE(address);
        EXPECT_EQ(address->string(), QString::fromLatin1(c.printed));
    }
    // Among the refusals are an interface suffix (%en0), nine groups, a group of five hex digits
    // and a plain IPv4 address.
    const char *invalid[] = {"", "fe80::1%en0", "::1 foo", " ::1", "1:2:3:4:5:6:7:8:9", "12345::", "192.168.1.1", ":::", "g::1"};
    for (const char *text : invalid)
        EXPECT_FALSE(QRVIPv6Address::isValidAddress(QString::fromLatin1(text))) << text;
    // The length of 8 keeps the NUL and "junk" in the text, so a parser that stopped at the NUL
    // would wrongly see "::1".
    EXPECT_FALSE(QRVIPv6Address::initWithString(QString::fromLatin1("::1\0junk", 8)));
    EXPECT_EQ(QRVIPv6Address().string(), QStringLiteral("::"));
}

TEST(QRVIPv6Address, WordsAndSocketAddress)
{
    const auto address = QRVIPv6Address::initWithString(QStringLiteral("2001:db8::8:800:200c:417a"));
    ASSERT_TRUE(address);
    // All four words carry part of the address; each travels in memory order.
    const std::array<uint32_t, 4> words = address->words();
    EXPECT_EQ(QRVIPv6Address::fromWords(words), *address);
    // The last word holds 200c:417a, so replacing it with 0 must give a different address.
    EXPECT_NE(QRVIPv6Address::fromWords({words[0], words[1], words[2], 0}), *address);

    sockaddr_in6 socket{};
    socket.sin6_family = AF_INET6;
    socket.sin6_addr = address->rawAddress();
    EXPECT_EQ(QRVIPv6Address::initWithSocketAddress(reinterpret_cast<const sockaddr *>(&socket)), address);
    // The address bytes stay the same and just the family changes, so the refusal can come from
    // the family alone.
    socket.sin6_family = AF_INET;
    EXPECT_FALSE(QRVIPv6Address::initWithSocketAddress(reinterpret_cast<const sockaddr *>(&socket)));
}
