#include "platform/Utf16Search.h"

#include <QString>

#include <gtest/gtest.h>

namespace {

qsizetype expectedIndex(QStringView text, char16_t bound, char16_t first, char16_t second)
{
    for (qsizetype index = 0; index < text.size(); ++index) {
        if (text[index].unicode() < bound || text[index] == first || text[index] == second)
            return index;
    }
    return text.size();
}

// Every length up to three blocks of eight and a tail (the widest step), with the unit looked for at every place, alone and
// after an earlier one, among units that lie just above the bound, just around the wanted units
// and above 0x8000 (whose high bit must not count as a unit below the bound).
TEST(Utf16Search, FindsTheFirstWantedUnitAtEveryPlaceOfEveryLength)
{
    struct Case
    {
        const char *name;
        char16_t bound, first, second, hit;
    };
    const Case cases[] = {
        {"blank below the bound", u'!', u'=', u'=', u' '},
        {"tab below the bound", u'(', u'\\', u'\\', u'\t'},
        {"zero unit", u' ', 0x7F, 0x7F, 0},
        {"last unit below the bound", u'(', u'\\', u'\\', u'\''},
        {"first wanted unit", u'!', u'=', 0x7F, u'='},
        {"second wanted unit", u'!', u'=', 0x7F, 0x7F},
        {"wanted unit above 0x8000", u' ', 0x8001, 0x7F, 0x8001},
        {"highest bound", 0x8000, 0xFFFE, 0xFFFE, 0x7FFF},
        {"lowest bound", 1, u'x', u'y', 0},
    };
    const char16_t fillers[] = {u'a', u'(', u'!', u'>', u'<', 0x80, 0x7E, 0x8000, 0xFFFF, 0xD834};
    for (const Case &c : cases) {
        for (const char16_t filler : fillers) {
            if (filler < c.bound || filler == c.first || filler == c.second)
                continue;
            for (qsizetype size = 0; size <= 27; ++size) {
                const QString plain(size, QChar(filler));
                EXPECT_EQ(Utf16Search::indexOfUnitBelowOr(plain, c.bound, c.first, c.second), size)
                    << c.name << " filler " << int(filler) << " size " << size;
                for (qsizetype place = 0; place < size; ++place) {
                    QString text = plain;
                    text[place] = QChar(c.hit);
                    if (place + 2 < size)
                        text[place + 2] = QChar(c.hit);
                    EXPECT_EQ(Utf16Search::indexOfUnitBelowOr(text, c.bound, c.first, c.second),
                        expectedIndex(text, c.bound, c.first, c.second))
                        << c.name << " filler " << int(filler) << " size " << size << " place " << place;
                    EXPECT_EQ(Utf16Search::indexOfUnitBelowOr(text, c.bound, c.first, c.second), place);
                }
            }
        }
    }
}

TEST(Utf16Search, LooksOnlyInsideTheView)
{
    const QString text = QStringLiteral("abcd=efgh ijkl");
    EXPECT_EQ(Utf16Search::indexOfUnitBelowOr(QStringView(text).first(4), u'!', u'=', u'='), 4);
    EXPECT_EQ(Utf16Search::indexOfUnitBelowOr(QStringView(text).sliced(5), u'!', u'=', u'='), 4);
    EXPECT_EQ(Utf16Search::indexOfUnitBelowOr(QStringView(), u'!', u'=', u'='), 0);
}

} // namespace
