/*
 * Splits a stat line once into the command name and the text after it, then finds a requested
 * field by walking that text from its start.
 */
#include "platform/ProcessStatRecord.h"

#include <charconv>

std::optional<ProcessStatRecord> ProcessStatRecord::parse(std::string_view text)
{
    const size_t open = text.find(" (");
    const size_t close = text.rfind(')');
    // Rejecting a close below open + 2 keeps the name's length from wrapping around; an empty
    // name, "()", still passes.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open + 2
        || close + 1 >= text.size() || text[close + 1] != ' ')
        return std::nullopt;
    ProcessStatRecord record;
    record.m_commandName = text.substr(open + 2, close - open - 2);
    record.m_fields = text.substr(close + 2);
    while (!record.m_fields.empty() && record.m_fields.back() == '\n')
        record.m_fields.remove_suffix(1);
    return record;
}

std::string_view ProcessStatRecord::field(int number) const
{
    if (number < 3)
        return {};
    std::string_view rest = m_fields;
    // For field 5 of "S 1 7" two blanks are passed, leaving "7".
    for (int skipped = 3; skipped < number; ++skipped) {
        const size_t blank = rest.find(' ');
        if (blank == std::string_view::npos)
            return {};
        rest.remove_prefix(blank + 1);
    }
    return rest.substr(0, rest.find(' '));
}

std::optional<unsigned long long> ProcessStatRecord::numberField(int number) const
{
    const std::string_view text = field(number);
    unsigned long long value = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing stops at the first non-digit, so the end check refuses "12x"; "-1" and overflowing
    // values fail too.
    if (text.empty() || failure != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}
