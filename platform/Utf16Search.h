#pragma once

#include <QStringView>

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Finds the first UTF-16 unit of a text that is below a bound or one of two units, several units at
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
#if defined(__SSE2__)
        // Eight units a step where the processor compares them side by side (every x86-64 one):
        // a unit is below the bound exactly where the bound less the unit, floored at 0, is not 0.
        const __m128i bounds = _mm_set1_epi16(short(bound));
        const __m128i firsts = _mm_set1_epi16(short(first));
        const __m128i seconds = _mm_set1_epi16(short(second));
        const __m128i zeros = _mm_setzero_si128();
        for (; index + 8 <= size; index += 8) {
            const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + index));
            const int notBelow = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(bounds, eight), zeros));
            const int equal = _mm_movemask_epi8(
                _mm_or_si128(_mm_cmpeq_epi16(eight, firsts), _mm_cmpeq_epi16(eight, seconds)));
            // Two mask bits a unit.
            const int found = (~notBelow & 0xFFFF) | equal;
            if (found != 0)
                return index + (__builtin_ctz(unsigned(found)) >> 1);
        }
#endif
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
