/*
 * Lines in the form of /proc/<pid>/stat are parsed and their fields asked for by number. The
 * difficulty is the command name, which stands in parentheses but may hold blanks, parentheses and
 * line breaks itself. Made-up lines with one common tail show that the fields after the name keep
 * their places, and a line from the running kernel confirms the form.
 */
#include "platform/ProcessStatRecord.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include <sys/prctl.h>
#include <unistd.h>

namespace {

struct CommandCase
{
    const char *name;
    std::string line;
    std::string commandName;
    // GoogleTest finds this by argument lookup and prints the short name for a failed case.
    friend void PrintTo(const CommandCase &c, std::ostream *out) { *out << c.name; }
};

// The fields after the command name as the kernel writes them: state, then numbers, the flags
// ninth and the start time 22nd.
const std::string Tail = "S 1 2 3 0 -1 4194560 10 0 0 0 5 6 0 0 20 0 1 0 987654 1000 200 18446744073709551615\n";

class ProcessStatRecordCommandTest : public testing::TestWithParam<CommandCase>
{
};

} // namespace

// Whatever the command name holds, the fields after it keep their numbers.
TEST_P(ProcessStatRecordCommandTest, FindsTheCommandNameAndTheFieldsAfterIt)
{
    const std::optional<ProcessStatRecord> record = ProcessStatRecord::parse(GetParam().line);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->commandName(), GetParam().commandName);
    // Fields count from 1: the process number is 1, the command name 2, so the state is 3.
    EXPECT_EQ(record->field(3), "S");
    EXPECT_EQ(record->numberField(ProcessStatRecord::FlagsField), 4194560u);
    EXPECT_EQ(record->numberField(ProcessStatRecord::StartTimeField), 987654u);
    // The largest 64-bit value, and the last field: neither a signed reading nor the line break
    // after it may spoil the number.
    EXPECT_EQ(record->numberField(25), 18446744073709551615ull);
    EXPECT_EQ(record->field(26), "");
    EXPECT_FALSE(record->numberField(26));
    EXPECT_FALSE(record->numberField(3)) << "the state is no number";
}

// The name runs to the last closing parenthesis. Stopping at the first would turn "x) (y) 7 (z"
// into "x" and shift the later fields.
INSTANTIATE_TEST_SUITE_P(
    Names, ProcessStatRecordCommandTest,
    testing::Values(CommandCase{"plain", "42 (sleep) " + Tail, "sleep"},
                    CommandCase{"blanks", "42 (a b  c) " + Tail, "a b  c"},
                    CommandCase{"parentheses", "42 (x) (y) 7 (z) " + Tail, "x) (y) 7 (z"},
                    CommandCase{"closing", "42 ()) " + Tail, ")"},
                    CommandCase{"line break", "42 (two\nlines) " + Tail, "two\nlines"},
                    CommandCase{"empty", "42 () " + Tail, ""}),
    [](const testing::TestParamInfo<CommandCase> &info) {
        // GoogleTest takes only letters, digits and underscores in these names, so "line break"
        // becomes "line_break".
        std::string name = info.param.name;
        for (char &c : name)
            c = c == ' ' ? '_' : c;
        return name;
    });

TEST(ProcessStatRecord, NoRecordForTextOfAnotherShape)
{
    for (const char *text : {"", "42", "42 sleep S 1", "42 (sleep", "42 (sleep)", "42 (sleep)S 1", "(sleep) S 1"})
        EXPECT_FALSE(ProcessStatRecord::parse(text)) << text;
}

// The kernel's own line for this process, renamed to a name with blanks and a parenthesis.
TEST(ProcessStatRecord, ReadsTheKernelsLineOfThisProcess)
{
    // The kernel writes at most 16 bytes, its NUL included.
    char saved[17] = {};
    ASSERT_EQ(::prctl(PR_GET_NAME, saved), 0);
    ASSERT_EQ(::prctl(PR_SET_NAME, "a) b (c"), 0);
    char buffer[4096];
    FILE *file = std::fopen("/proc/self/stat", "r");
    ASSERT_NE(file, nullptr);
    const size_t length = std::fread(buffer, 1, sizeof buffer, file);
    std::fclose(file);
    ::prctl(PR_SET_NAME, saved);
    // The old name is already back, so a check failing from here on does not leave the process
    // renamed.
    const std::optional<ProcessStatRecord> record = ProcessStatRecord::parse(std::string_view(buffer, length));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->commandName(), "a) b (c");
    EXPECT_EQ(record->numberField(4), unsigned(::getppid()));
    EXPECT_GT(record->numberField(ProcessStatRecord::StartTimeField).value_or(0), 0u);
}
