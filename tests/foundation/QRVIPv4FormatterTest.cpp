/*
 * Checks the formatter that stands between a text field and an IPv4 address: text to address,
 * address to text, and the filter on edits while the user types. The network mode changes which
 * address an accepted text yields, but not which texts are accepted. The edit filter looks at
 * inserted characters and does not require a complete address.
 */
#include "foundation/QRVIPv4Formatter.h"

#include <gtest/gtest.h>

TEST(QRVIPv4Formatter, HostAndNetworkMode)
{
    const struct
    {
        bool networkMode;
        const char *text;
        bool accepted;
        const char *object; // nullptr: accepted without an object
    } cases[] = {
        {false, "10.1", true, "10.0.0.1"},
        {true, "10.1", true, "10.1.0.0"},
        {true, "192.168.1", true, "192.168.1.0"},
        // The syntax test is the same in both modes, so this passes but has no network form.
        {true, "255.255.255.255", true, nullptr},
        {false, "255.255.255.255", true, "255.255.255.255"},
        {false, "256.1.1.1", false, nullptr},
        {true, "10 foo", false, nullptr},
        {false, "", false, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << (c.networkMode ? " as network" : " as host"));
        QRVIPv4Formatter formatter;
        formatter.setNetworkAddressMode(c.networkMode);
        // The object starts out holding an address, so a row that expects none shows that the
        // formatter cleared it and did not just leave it untouched.
        std::optional<QRVIPv4Address> object = QRVIPv4Address();
        QString error;
        EXPECT_EQ(formatter.getObjectValue(&object, QString::fromLatin1(c.text), &error), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(error, QStringLiteral("Please enter a valid IPv4 address."));
            continue;
        }
        EXPECT_TRUE(error.isEmpty());
        if (c.object) {
            ASSERT_TRUE(object);
            EXPECT_EQ(object->string(), QString::fromLatin1(c.object));
        } else {
            EXPECT_FALSE(object);
        }
    }
}

TEST(QRVIPv4Formatter, TextOfObjects)
{
    const QRVIPv4Formatter formatter;
    EXPECT_EQ(formatter.stringForObjectValue(QVariant::fromValue(*QRVIPv4Address::initWithString(QStringLiteral("10.2.3.4")))),
              QStringLiteral("10.2.3.4"));
    // The object has to be an address: a string with the same text gives a null string, just as an
    // empty QVariant does.
    EXPECT_TRUE(formatter.stringForObjectValue(QStringLiteral("10.2.3.4")).isNull());
    EXPECT_TRUE(formatter.stringForObjectValue(QVariant()).isNull());
}

TEST(QRVIPv4Formatter, EditsMayInsertOnlyDigitsAndDots)
{
    const struct
    {
        const char *original;
        qsizetype originalLocation;
        const char *partial;
        qsizetype proposedLocation;
        bool valid;
    } cases[] = {
        {"10.0", 4, "10.0.", 5, true},
        {"10.0", 4, "10.0x", 5, false},
        {"", 0, "192.168", 7, true},          // pasted
        {"", 0, "192.168.1.1 x", 13, false},  // pasted with trailing text
        {"10.0", 2, "10a.0", 3, false},       // typed in the middle
        {"10.0", 0, "9.0", 1, true},          // replaced a selection with a digit
        {"10.0.0.1", 8, "10.0.0.", 7, true},  // deleted
        {"10x", 3, "10", 2, true},            // deleting is allowed even from an odd text
        {"10.0", 4, "10.0", 4, true},
    };
    const QRVIPv4Formatter formatter;
    for (const auto &c : cases)
        EXPECT_EQ(formatter.isPartialStringValid(QString::fromLatin1(c.partial), c.proposedLocation,
                                                 QString::fromLatin1(c.original), c.originalLocation, nullptr),
                  c.valid)
            << c.original << " -> " << c.partial;
}
