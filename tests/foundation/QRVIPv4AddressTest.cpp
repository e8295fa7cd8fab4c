/*
 * Checks how IPv4 text becomes a host address, a network address or a netmask, and how such a
 * value comes back as text, as a number in either byte order and as a sockaddr_in. Tables of texts
 * and expected results drive the parsing tests, while four-part networks are compared with
 * inet_aton and inet_network over generated texts. Name lookups run against a small database that
 * is installed as the shared one for a single test and withdrawn before that test asserts
 * anything. The last test reads the computer's own networks file and skips itself when the needed
 * entry is absent.
 */
#include "foundation/QRVIPv4Address.h"
#include "foundation/SystemNameServiceDatabase.h"

#include "support/EmptyNameServiceDatabase.h"

#include <gtest/gtest.h>

#include <QFile>

#include <arpa/inet.h>

#include <iterator>

namespace {

// A networks database of two entries; it knows no accounts.
class FixtureNetworks : public EmptyNameServiceDatabase
{
public:
    std::optional<uint32_t> networkNumberWithName(const QString &name) const override
    {
        if (name == QLatin1String("campus"))
            return 0xAC10; // 172.16
        if (name == QLatin1String("lab"))
            return 0xC0A801; // 192.168.1
        return std::nullopt;
    }
};

} // namespace

TEST(QRVIPv4Address, ParsesTheClassicFormsOfTheWholeText)
{
    const struct
    {
        const char *text;
        const char *address;
    } valid[] = {
        {"192.168.1.20", "192.168.1.20"}, {"10.1", "10.0.0.1"},     {"172.16.5", "172.16.0.5"},
        {"0x7f.1", "127.0.0.1"},          {"010.1", "8.0.0.1"},     {"3232235777", "192.168.1.1"},
        {"0", "0.0.0.0"},                 {"255.255.255.255", "255.255.255.255"},
        {"1.2.65535", "1.2.255.255"},
    };
    for (const auto &c : valid) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(QRVIPv4Address::isValidAddress(QString::fromLatin1(c.text)));
        const auto address = QRVIPv4Address::initWithString(QString::fromLatin1(c.text));
        ASSERT_TRUE(address);
        EXPECT_EQ(address->string(), QString::fromLatin1(c.address));
    }

    // Several texts sit just past a limit: 65536 needs 17 bits where two bytes remain, 4294967296
    // is 2^32, and 18446744073709551617 is 2^64 + 1, which would wrap to 1 in 64-bit arithmetic.
    // "08" fails because 8 is no octal digit. One text starts with a full-width digit, which is
    // why the loop decodes UTF-8 and not Latin-1.
    const char *invalid[] = {
        "", "256.1.1.1", "1.2.3.4.5", "1..2", "1.2.3.4.", "08.1", "0x", "4294967296", "1.2.65536",
        "18446744073709551617", "a.b.c.d", "host.example.com", "::1", "１.2.3.4",
        // Trailing or surrounding text: the C library would read the address and drop the rest.
        "1.2.3.4 foo", "1.2.3.4\tfoo", "1.2.3.4 ", " 1.2.3.4", "1.2.3.4\n-maproot=root", "1.2.3.4/24",
    };
    for (const char *text : invalid) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(QRVIPv4Address::isValidAddress(QString::fromUtf8(text)));
        EXPECT_FALSE(QRVIPv4Address::initWithString(QString::fromUtf8(text)));
    }
    EXPECT_FALSE(QRVIPv4Address::initWithString(QString::fromLatin1("1.2.3.4\0junk", 12)));
}

TEST(QRVIPv4Address, NetworkFormPlacesTheNumberByItsClass)
{
    const struct
    {
        const char *text;
        const char *network;
    } valid[] = {
        {"10", "10.0.0.0"},          {"172.16", "172.16.0.0"},   {"192.168.1", "192.168.1.0"},
        {"10.1", "10.1.0.0"},        {"192.168.1.0", "192.168.1.0"}, {"0x0a", "10.0.0.0"},
        {"255.255.255.0", "255.255.255.0"},
        // A number below 65536 goes to the second byte; its four-part form reads as itself.
        {"250", "0.250.0.0"},        {"0.250.0.0", "0.250.0.0"}, {"0.0.1.0", "0.0.1.0"},
    };
    for (const auto &c : valid) {
        SCOPED_TRACE(c.text);
        const auto network = QRVIPv4Address::initAsNetworkAddressWithString(QString::fromLatin1(c.text));
        ASSERT_TRUE(network);
        EXPECT_EQ(network->string(), QString::fromLatin1(c.network));
    }
    // 255.255.255.255 is the parser's failure value; the others overflow or carry trailing text.
    const char *invalid[] = {"255.255.255.255", "", "256", "4294967296", "4294967306", "10 foo", "10.", "1.2.3.4.5"};
    // "256" fails because a part of a network number must fit one byte. 4294967306 is 2^32 + 10
    // and would pass for network 10 if the value wrapped at 32 bits.
    for (const char *text : invalid)
        EXPECT_FALSE(QRVIPv4Address::initAsNetworkAddressWithString(QString::fromLatin1(text))) << text;
}

// A network of four parts is the address they write, and it is refused where the C library's
// network parser fails: checked against that parser for texts of every kind of part (octal, hex,
// decimal, out of range, empty, with stray letters), since the network parser is not asked for
// them.
TEST(QRVIPv4Address, FourPartNetworksAnswerAsTheNetworkParser)
{
    // The list pairs values on both sides of one byte in each base, such as 0377 (255) with 0400
    // (256). 4294967551 is 2^32 + 255, which looks like 255 after a 32-bit wrap, and the empty
    // part produces doubled, leading or trailing dots.
    const char *parts[] = {"0", "1", "00", "07", "08", "010", "0377", "0400", "9", "10", "99", "127", "255",
        "256", "999", "0x", "0x0", "0xff", "0XFF", "0x100", "0xfF", "x1", "1x", "a", "ff", "00x1", "0x0x1", "",
        "4294967296", "4294967551", "000000000000000000012", "0x00000000000000ff", "1a", "0b1"};
    const int count = int(std::size(parts));
    // A fixed seed repeats the same sequence of numbers on each run, so a failing text can be met
    // again.
    uint32_t state = 36;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so the upper half is used.
        // The result lies in 0 to 32767, which keeps the index taken modulo count from being
        // negative.
        return int((state >> 16) % 32768u);
    };
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        const QByteArray text = QByteArray(parts[next() % count]) + '.' + parts[next() % count] + '.'
            + parts[next() % count] + '.' + parts[next() % count];
        SCOPED_TRACE(text.constData());
        in_addr address{};
        const bool parses = inet_aton(text.constData(), &address) != 0;
        const in_addr_t number = inet_network(text.constData());
        const auto network = QRVIPv4Address::initAsNetworkAddressWithString(QString::fromLatin1(text));
        ASSERT_EQ(network.has_value(), parses && number != INADDR_NONE);
        if (network) {
            EXPECT_EQ(network->rawAddressInHostByteOrder(), number);
            // inet_network answers in host byte order, but inet_aton fills s_addr in network byte
            // order, hence the ntohl on this comparison alone.
            EXPECT_EQ(network->rawAddressInHostByteOrder(), ntohl(address.s_addr));
            ++accepted;
        }
    }
    // The value comparisons above run only for accepted texts. Without a minimum, a parser that
    // refused everything along with a poor choice of parts could leave them unexercised.
    EXPECT_GT(accepted, 1000);
    // All four parts are 255 in hex, decimal or octal, so the number is INADDR_NONE. The random
    // rounds might not hit this combination, so it is tested by itself.
    EXPECT_FALSE(QRVIPv4Address::initAsNetworkAddressWithString(QStringLiteral("0xff.255.0377.255")));
}

// Texts longer than any address are still read whole, not cut short: leading zeros make an
// octal part of any length.
TEST(QRVIPv4Address, LongTextsAreReadWhole)
{
    const QString zeros(200, u'0');
    const auto address = QRVIPv4Address::initWithString(zeros + QStringLiteral("12"));
    ASSERT_TRUE(address);
    EXPECT_EQ(address->string(), QStringLiteral("0.0.0.10"));
    const auto network = QRVIPv4Address::initAsNetworkAddressWithString(zeros + QStringLiteral("12"));
    ASSERT_TRUE(network);
    EXPECT_EQ(network->string(), QStringLiteral("10.0.0.0"));
    EXPECT_FALSE(QRVIPv4Address::initWithString(zeros + QStringLiteral("12 foo")));
    // The 9 is no octal digit and stands at the very end, so the text is refused only if its last
    // character is really read.
    EXPECT_FALSE(QRVIPv4Address::initAsNetworkAddressWithString(zeros + QStringLiteral("9")));

    // The text appended to a line is the address's own text.
    QString line = QStringLiteral("-network ");
    // The existing content of the string must stay, since callers build a line piece by piece.
    network->appendString(line);
    EXPECT_EQ(line, QStringLiteral("-network 10.0.0.0"));
}

TEST(QRVIPv4Address, Masks)
{
    const struct
    {
        const char *text;
        bool valid;
    } masks[] = {
        {"255.255.255.0", true}, {"255.255.255.255", true}, {"0.0.0.0", true},   {"255.255.254.0", true},
        {"255.0.255.0", false},  {"255.255.255.1", false},  {"0.255.255.255", false},
        {"128.0.0.0", true},     {"255.255.255.0 x", false}, {"", false},
    };
    for (const auto &c : masks)
        EXPECT_EQ(QRVIPv4Address::isValidNetMask(QString::fromLatin1(c.text)), c.valid) << c.text;

    // The default mask depends on the first byte: up to 127 gives 8 bits, 128 to 191 gives 16 and
    // 192 to 223 gives 24. From 224 on there is none, which a null mask marks here, as it does for
    // text that is no address.
    const struct
    {
        const char *address;
        const char *mask;
    } classful[] = {
        {"10.1.2.3", "255.0.0.0"},      {"127.255.255.255", "255.0.0.0"}, {"128.0.0.1", "255.255.0.0"},
        {"191.255.0.1", "255.255.0.0"}, {"192.168.1.1", "255.255.255.0"}, {"223.255.255.255", "255.255.255.0"},
        {"224.0.0.1", nullptr},         {"255.255.255.255", nullptr},     {"nonsense", nullptr},
    };
    for (const auto &c : classful) {
        SCOPED_TRACE(c.address);
        const auto mask = QRVIPv4Address::defaultNetMaskForAddress(QString::fromLatin1(c.address));
        if (!c.mask) {
            EXPECT_FALSE(mask);
            continue;
        }
        ASSERT_TRUE(mask);
        EXPECT_EQ(mask->string(), QString::fromLatin1(c.mask));
    }
}

TEST(QRVIPv4Address, ByteOrderAndSocketAddress)
{
    const auto address = QRVIPv4Address::initWithString(QStringLiteral("192.168.1.2"));
    ASSERT_TRUE(address);
    EXPECT_EQ(address->rawAddressInHostByteOrder(), 0xC0A80102u);
    // rawAddress() is in network byte order, ready to be stored in s_addr, whereas the number
    // above is in host order.
    EXPECT_EQ(address->rawAddress(), htonl(0xC0A80102u));

    const sockaddr_in socket = address->socketAddress();
    EXPECT_EQ(sizeof socket, 16u);
    EXPECT_EQ(socket.sin_family, AF_INET);
    EXPECT_EQ(socket.sin_port, 0);
    EXPECT_EQ(socket.sin_addr.s_addr, address->rawAddress());
    EXPECT_EQ(QRVIPv4Address::initWithSocketAddress(reinterpret_cast<const sockaddr *>(&socket)), address);

    // Apart from its family this structure is all zeros, so the refusal must come from the family
    // and not from the contents.
    sockaddr_in6 other{};
    other.sin6_family = AF_INET6;
    EXPECT_FALSE(QRVIPv4Address::initWithSocketAddress(reinterpret_cast<const sockaddr *>(&other)));
    EXPECT_FALSE(QRVIPv4Address::initWithSocketAddress(nullptr));

    EXPECT_EQ(QRVIPv4Address().string(), QStringLiteral("0.0.0.0"));
}

TEST(QRVIPv4Address, NetworkNamesAreTurnedIntoNetworkAddresses)
{
    FixtureNetworks networks;
    // The shared pointer refers to a local object, so it must be withdrawn before this function is
    // left. A failing ASSERT returns at once, which is why the four results are collected first
    // and judged after the reset.
    NameServiceDatabase::setShared(&networks);
    const auto campus = QRVIPv4Address::networkAddressWithKnownName(QStringLiteral("campus"));
    const auto lab = QRVIPv4Address::networkAddressWithKnownName(QStringLiteral("lab"));
    const bool unknown = QRVIPv4Address::networkAddressWithKnownName(QStringLiteral("elsewhere")).has_value();
    const bool empty = QRVIPv4Address::networkAddressWithKnownName(QString()).has_value();
    NameServiceDatabase::setShared(nullptr);

    ASSERT_TRUE(campus && lab);
    EXPECT_EQ(campus->string(), QStringLiteral("172.16.0.0"));
    EXPECT_EQ(lab->string(), QStringLiteral("192.168.1.0"));
    EXPECT_FALSE(unknown);
    EXPECT_FALSE(empty);
}

TEST(QRVIPv4Address, SystemNetworksDatabase)
{
    // Only read: the loopback entry comes with the C library's standard networks file.
    QFile networks(QStringLiteral("/etc/networks"));
    if (!networks.open(QIODevice::ReadOnly) || !networks.readAll().contains("loopback"))
        GTEST_SKIP() << "this computer's networks database has no loopback entry";
    const auto loopback = QRVIPv4Address::networkAddressWithKnownName(QStringLiteral("loopback"));
    ASSERT_TRUE(loopback);
    EXPECT_EQ(loopback->string(), QStringLiteral("127.0.0.0"));
    // The length of 10 keeps the NUL and the "x" after it in the name. A lookup that stopped at
    // the NUL would find "loopback" and answer with its number.
    EXPECT_FALSE(SystemNameServiceDatabase().networkNumberWithName(QString::fromLatin1("loopback\0x", 10)));
}
