/*
 * Checks the UUID value type in both directions, from text or raw bytes to a value and back.
 * Parsing is tested first with chosen texts and then by putting each possible UTF-16 unit at each
 * place of a valid text, with the expected bytes worked out independently of the parser. The
 * remaining tests cover byte order, the difference between no value and the all-zero UUID, and
 * newly created values. The tests share no state.
 */
#include "platform/Uuid.h"

#include <QSet>

#include <gtest/gtest.h>

TEST(Uuid, ParsesOnlyTheBare36CharacterFormInEitherCase)
{
    // Upper case, so the lower-case and mixed rows also show that the output does not keep the
    // case of the input.
    const QString canonical = QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
    struct Case
    {
        const char *text;
        bool valid;
    };
    // Several refused rows keep the length of 36, so a length check alone would not catch them:
    // the underscore, the G, the leading blank and U+0669, which is a digit to Unicode but not a
    // hexadecimal one.
    const Case cases[] = {
        {"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", true},
        {"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9", true},
        {"0a1B2c3D-4E5f-6071-8293-A4b5c6d7E8f9", true},
        {"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}", false},
        {"0A1B2C3D4E5F607182 93A4B5C6D7E8F9", false},
        {"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F", false},
        {"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F90", false},
        {"0A1B2C3D-4E5F-6071-8293_A4B5C6D7E8F9", false},
        {"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8FG", false},
        {" A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", false},
        {"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F\u0669", false},
        {"", false},
    };
    for (const Case &c : cases) {
        const Uuid uuid = Uuid::fromString(QString::fromUtf8(c.text));
        EXPECT_EQ(uuid.isValid(), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(uuid.UUIDString(), canonical) << c.text;
        }
    }
}

// Every unit at every place of a UUID's text: a digit of either case where a digit stands, the
// hyphen where one stands, and nothing else, each digit giving its own four bits.
TEST(Uuid, EveryUnitAtEveryPlaceIsReadAsItsDigitOrRefused)
{
    const QString canonical = QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
    const Uuid base = Uuid::fromString(canonical);
    ASSERT_TRUE(base.isValid());
    const QString digits = QStringLiteral("0123456789abcdef");
    int failures = 0;
    // The limit is looked at between places, so the place that reaches it still runs through its
    // remaining units.
    for (int place = 0; place < canonical.size() && failures < 10; ++place) {
        const bool isHyphen = place == 8 || place == 13 || place == 18 || place == 23;
        // The place's byte and whether its digit is the byte's high half.
        const int before = place - (place > 8) - (place > 13) - (place > 18) - (place > 23);
        // Place 9 has one hyphen before it: 9 - 1 = 8, so byte 4, high half. Place 35 gives 31,
        // byte 15, low half. At hyphen places the result is not used.
        const int byte = before / 2;
        const bool high = before % 2 == 0;
        // The counter is an int because a char16_t would wrap from 0xFFFF to 0 and the loop would
        // not end.
        for (int unit = 0; unit <= 0xFFFF; ++unit) {
            QString text = canonical;
            text[place] = QChar(char16_t(unit));
            const Uuid uuid = Uuid::fromString(text);
            const qsizetype value = unit < 0x80 ? digits.indexOf(QChar(char16_t(unit)).toLower()) : -1;
            bool right;
            if (isHyphen) {
                // With the hyphen put back the text is unchanged, so the value must equal the
                // base.
                right = uuid.isValid() == (unit == u'-') && (!uuid.isValid() || uuid == base);
            } else if (value < 0) {
                right = !uuid.isValid();
            } else {
                Uuid::Bytes expected = base.bytes();
                // Only the half under test changes. With '7' at place 0, byte 0x0A becomes 0x7A;
                // at place 1 it becomes 0x07.
                expected[byte] = high ? quint8((expected[byte] & 0x0F) | value << 4)
                                      : quint8((expected[byte] & 0xF0) | value);
                right = uuid.isValid() && uuid.bytes() == expected;
            }
            if (!right) {
                ADD_FAILURE() << "place " << place << " unit " << unit;
                ++failures;
            }
        }
    }
}

TEST(Uuid, BytesAndTextAgree)
{
    const QByteArray bytes = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    const Uuid uuid = Uuid::fromBytes(bytes);
    ASSERT_TRUE(uuid.isValid());
    EXPECT_EQ(uuid.toByteArray(), bytes);
    EXPECT_EQ(uuid.UUIDString(), QStringLiteral("00112233-4455-6677-8899-AABBCCDDEEFF"));
    EXPECT_EQ(Uuid::fromString(uuid.UUIDString()), uuid);
    QString line = QStringLiteral("-fsuuid=");
    uuid.appendUUIDString(line);
    EXPECT_EQ(line, QStringLiteral("-fsuuid=00112233-4455-6677-8899-AABBCCDDEEFF"));
    EXPECT_FALSE(Uuid::fromBytes(bytes.left(15)).isValid());
    EXPECT_FALSE(Uuid::fromBytes(bytes + 'x').isValid());
}

TEST(Uuid, NoValueDiffersFromTheNilUuid)
{
    const Uuid none;
    const Uuid zero = Uuid::fromString(QStringLiteral("00000000-0000-0000-0000-000000000000"));
    EXPECT_FALSE(none.isValid());
    EXPECT_TRUE(zero.isValid());
    EXPECT_NE(none, zero);
    EXPECT_TRUE(none.UUIDString().isEmpty());
    QString line = QStringLiteral("kept");
    none.appendUUIDString(line);
    EXPECT_EQ(line, QStringLiteral("kept"));
    // The two zeros merge and the missing value stays apart, which needs hash and equality to
    // agree.
    EXPECT_EQ(QSet<Uuid>({none, zero, zero}).size(), 2);
}

TEST(Uuid, CreatedUuidsAreVersion4AndDistinct)
{
    const Uuid a = Uuid::createUuid();
    const Uuid b = Uuid::createUuid();
    ASSERT_TRUE(a.isValid());
    EXPECT_NE(a, b);
    // Byte 6 begins the third group of the text, and its high half holds the version.
    EXPECT_EQ(a.bytes()[6] >> 4, 4);
    EXPECT_EQ(a.UUIDString(), a.UUIDString().toUpper());
}
