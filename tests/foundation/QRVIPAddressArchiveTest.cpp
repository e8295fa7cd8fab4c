/*
 * Checks that IPv4 and IPv6 addresses survive keyed archiving and that the stored integers have
 * the expected layout. One path encodes a value, optionally exposes the raw keys that were
 * written, and decodes it again. The other assembles an archive by hand, so decoding is also
 * tested on input the encoder did not produce. Both paths decode through the same table of class
 * factories.
 */
#include "foundation/QRVIPv4Address.h"
#include "foundation/QRVIPv6Address.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/PropertyList.h"

#include <gtest/gtest.h>

namespace {

// The keys must equal the class name stored in the archive, since that text selects the factory.
// The explicit return type gives both lambdas the common pointer type.
const QHash<QString, KeyedUnarchiver::Factory> addressClasses{
    {QStringLiteral("QRVIPv4Address"), [](KeyedUnarchiver &coder) -> ArchivableObjectPtr { return QRVIPv4Address::initWithCoder(coder); }},
    {QStringLiteral("QRVIPv6Address"), [](KeyedUnarchiver &coder) -> ArchivableObjectPtr { return QRVIPv6Address::initWithCoder(coder); }},
};

// Objects in a keyed archive refer to each other by their index in the "$objects" list.
QVariant ref(quint64 id)
{
    return QVariant::fromValue(PropertyListUid{id});
}

// A document archive whose root object carries the given keys, written as the platform writes it.
QByteArray archiveOfObject(const QString &className, const QVariantMap &keys)
{
    QVariantMap object = keys;
    object.insert(QStringLiteral("$class"), ref(2));
    // The order of "$objects" carries meaning: index 0 is the null marker, 1 the object and 2 its
    // class. The references ref(1) and ref(2) rely on it, so an entry inserted in between would
    // break them.
    const QVariantMap archive{
        {QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
        {QStringLiteral("$version"), 100000},
        {QStringLiteral("$top"), QVariantMap{{QStringLiteral("root"), ref(1)}}},
        {QStringLiteral("$objects"),
         QVariantList{QStringLiteral("$null"), object,
                      QVariantMap{{QStringLiteral("$classname"), className},
                                  {QStringLiteral("$classes"), QStringList{className, QStringLiteral("NSObject")}}}}},
    };
    return PropertyList::toData(archive, PropertyList::Format::Binary);
}

// Only the encoding error is checked here. A failed decode has to be caught by the caller, which
// asserts the returned pointer before using it.
template<class T>
std::shared_ptr<T> roundTrip(const T &value, QVariantMap *written = nullptr)
{
    Error error;
    const QByteArray data = KeyedArchiver::archivedDataWithRootObject(ArchivableObject::toVariant(std::make_shared<T>(value)), &error);
    EXPECT_TRUE(error.isNull()) << error.localizedDescription().toStdString();
    if (written) {
        // The root object is read from index 1, right after the null marker. If the list were
        // shorter, value() would give an invalid variant and thus an empty map.
        const QVariantList objects = PropertyList::fromData(data).toMap().value(QStringLiteral("$objects")).toList();
        *written = objects.value(1).toMap();
    }
    return ArchivableObject::cast<T>(KeyedUnarchiver::unarchivedObject(data, addressClasses, &error));
}

} // namespace

TEST(QRVIPAddressArchive, IPv4KeepsTheNetworkOrderValue)
{
    for (const char *text : {"192.168.1.20", "255.255.255.255", "0.0.0.0", "10.0.0.1"}) {
        SCOPED_TRACE(text);
        const QRVIPv4Address address = *QRVIPv4Address::initWithString(QString::fromLatin1(text));
        QVariantMap written;
        const auto decoded = roundTrip(address, &written);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, address);
        EXPECT_EQ(written.value(QStringLiteral("Address")).toLongLong(), qint32(address.rawAddress()));
    }

    // An archive of another computer holds the value as it lay in memory: 10.0.0.1 is 0x0100000A.
    const auto decoded = ArchivableObject::cast<QRVIPv4Address>(KeyedUnarchiver::unarchivedObject(
        archiveOfObject(QStringLiteral("QRVIPv4Address"), {{QStringLiteral("Address"), 0x0100000A}}), addressClasses));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->string(), QStringLiteral("10.0.0.1"));
}

TEST(QRVIPAddressArchive, IPv6KeepsAllFourWords)
{
    // The "::" stands for two zero groups, giving the words 2001:db8, 85a3:0, 0:8a2e and 370:7334.
    // All four differ, so mixed-up word keys would show.
    const QRVIPv6Address address = *QRVIPv6Address::initWithString(QStringLiteral("2001:db8:85a3::8a2e:370:7334"));
    QVariantMap written;
    const auto decoded = roundTrip(address, &written);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, address);
    const std::array<uint32_t, 4> words = address.words();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(written.value(QStringLiteral("Address32-%1").arg(i)).toLongLong(), qint32(words[size_t(i)])) << i;

    // Words missing from an archive read as zero, as the platform's coder reads absent integers.
    const QVariantMap keys{{QStringLiteral("Address32-0"), qint32(words[0])}, {QStringLiteral("Address32-3"), qint32(words[3])}};
    const auto partial = ArchivableObject::cast<QRVIPv6Address>(
        KeyedUnarchiver::unarchivedObject(archiveOfObject(QStringLiteral("QRVIPv6Address"), keys), addressClasses));
    ASSERT_TRUE(partial);
    // Only words 0 and 3 were supplied; the zeros of words 1 and 2 collapse into "::".
    EXPECT_EQ(partial->string(), QStringLiteral("2001:db8::370:7334"));
}
