#pragma once

#include <optional>
#include <string_view>

// One line of /proc/<pid>/stat, "pid (comm) state ppid ...", read in place: nothing is copied, so
// the text must outlive the record. The command name may hold blanks, parentheses and even line
// breaks, and is cut to 15 bytes without any quoting, so it ends at the last ")" of the line:
// every field after it is a number or the one-letter state. Fields are numbered as proc(5)
// numbers them, from 1 (the identifier) and 2 (the command name).
class ProcessStatRecord
{
public:
    // No record for a text that does not have that shape.
    static std::optional<ProcessStatRecord> parse(std::string_view text);

    std::string_view commandName() const { return m_commandName; }
    // Field number (3 and above) as text; empty when the line is shorter.
    std::string_view field(int number) const;
    // Field number (3 and above) as an unsigned number; none when it is absent or not one.
    std::optional<unsigned long long> numberField(int number) const;

    // The fields this system reads.
    static constexpr int FlagsField = 9;
    static constexpr int StartTimeField = 22;

private:
    std::string_view m_commandName;
    // From field 3 on, each one followed by one blank.
    std::string_view m_fields;
};
