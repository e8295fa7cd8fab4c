#include "platform/CurrentProcess.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// What a child made by fork tells: its identifier as CurrentProcess has it and as the kernel
// has it, and the same of a child it makes in turn.
struct ChildAnswer
{
    pid_t told = 0;
    pid_t own = 0;
    pid_t grandchildTold = 0;
    pid_t grandchildOwn = 0;
};

bool writeWhole(int descriptor, const void *data, size_t size)
{
    return ::write(descriptor, data, size) == ssize_t(size);
}

} // namespace

// The identifier is kept after the first call, and a child made by fork (and its own child)
// tells its own, never the one its parent kept.
TEST(CurrentProcess, IsTheCallersOwnInTheProcessAndInEveryForkedChild)
{
    ASSERT_EQ(CurrentProcess::identifier(), ::getpid());
    ASSERT_EQ(CurrentProcess::identifier(), ::getpid());
    int answers[2];
    ASSERT_EQ(::pipe(answers), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(answers[0]);
        ChildAnswer answer;
        answer.told = CurrentProcess::identifier();
        answer.own = ::getpid();
        int inner[2];
        if (::pipe(inner) == 0) {
            const pid_t grandchild = ::fork();
            if (grandchild == 0) {
                const pid_t pair[2] = {CurrentProcess::identifier(), ::getpid()};
                ::_exit(writeWhole(inner[1], pair, sizeof pair) ? 0 : 1);
            }
            pid_t pair[2] = {0, 0};
            if (grandchild > 0 && ::read(inner[0], pair, sizeof pair) == ssize_t(sizeof pair)) {
                answer.grandchildTold = pair[0];
                answer.grandchildOwn = pair[1];
            }
            if (grandchild > 0)
                ::waitpid(grandchild, nullptr, 0);
        }
        ::_exit(writeWhole(answers[1], &answer, sizeof answer) ? 0 : 1);
    }
    ::close(answers[1]);
    ChildAnswer answer;
    const ssize_t count = ::read(answers[0], &answer, sizeof answer);
    ::close(answers[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(count, ssize_t(sizeof answer));
    EXPECT_EQ(answer.own, child);
    EXPECT_EQ(answer.told, child);
    EXPECT_NE(answer.grandchildOwn, 0);
    EXPECT_NE(answer.grandchildOwn, child);
    EXPECT_EQ(answer.grandchildTold, answer.grandchildOwn);
    EXPECT_EQ(CurrentProcess::identifier(), ::getpid());
}
