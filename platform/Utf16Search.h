#pragma once

#include <QStringView>

#include <cstdint>
#include <cstring>

// Finds the first UTF-16 unit of a text that is below a bound or one of two units, four units at
// a time: the scanner of the exports file and its text checks look for a handful of ASCII units
// (blanks, quotes, escapes, control characters) in every path and token of a long file, and most
// texts hold none of them.
class Utf16Search
{
public:
    // The index of the first unit u with u < bound, u == first or u == second; the text's size when
    // there is none. bound must not exceed 0x8000.
    static qsizetype indexOfUnitBelowOr(QStringView text, char16_t bound, char16_t first, char16_t second)
    {
        const char16_t *const units = text.utf16();
        const qsizetype size = text.size();
        qsizetype index = 0;
        for (; index + 4 <= size; index += 4) {
            uint64_t word;
            std::memcpy(&word, units + index, sizeof word);
            if (hasUnitBelow(word, bound) || hasUnitEqualTo(word, first) || hasUnitEqualTo(word, second))
                break;
        }
        for (; index < size; ++index) {
            const char16_t unit = units[index];
            if (unit < bound || unit == first || unit == second)
                return index;
        }
        return size;
    }

private:
    static constexpr uint64_t Ones = 0x0001000100010001u;
    static constexpr uint64_t Highs = 0x8000800080008000u;

    // Exact for the four units together: with no unit below the bound nothing borrows, a unit of
    // 0x8000 or more has its high bit cleared by ~word, and the lowest unit below the bound sets
    // its own high bit.
    static bool hasUnitBelow(uint64_t word, char16_t bound) { return ((word - Ones * bound) & ~word & Highs) != 0; }
    static bool hasUnitEqualTo(uint64_t word, char16_t unit) { return hasUnitBelow(word ^ (Ones * unit), 1); }
};
