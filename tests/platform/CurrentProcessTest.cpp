#include "platform/CurrentProcess.h"

#include "support/ForkedChild.h"

#include <gtest/gtest.h>

#include <cstring>

#include <unistd.h>

namespace {

// A process's identifier as CurrentProcess has it and as the kernel has it.
struct Told
{
    pid_t told = 0;
    pid_t own = 0;
};

QByteArray toldHere()
{
    const Told here{CurrentProcess::identifier(), ::getpid()};
    return QByteArray(reinterpret_cast<const char *>(&here), sizeof here);
}

Told toldIn(const QByteArray &bytes)
{
    Told told;
    if (bytes.size() >= qsizetype(sizeof told))
        std::memcpy(&told, bytes.constData(), sizeof told);
    return told;
}

} // namespace

// The identifier is kept after the first call, and a child made by fork (and its own child)
// tells its own, never the one its parent kept.
TEST(CurrentProcess, IsTheCallersOwnInTheProcessAndInEveryForkedChild)
{
    ASSERT_EQ(CurrentProcess::identifier(), ::getpid());
    ASSERT_EQ(CurrentProcess::identifier(), ::getpid());
    const QByteArray answers = bytesOfForkedChild([] { return toldHere() + bytesOfForkedChild(toldHere); });
    const Told child = toldIn(answers);
    const Told grandchild = toldIn(answers.mid(sizeof(Told)));
    EXPECT_NE(child.own, 0);
    EXPECT_NE(child.own, ::getpid());
    EXPECT_EQ(child.told, child.own);
    EXPECT_NE(grandchild.own, 0);
    EXPECT_NE(grandchild.own, child.own);
    EXPECT_EQ(grandchild.told, grandchild.own);
    EXPECT_EQ(CurrentProcess::identifier(), ::getpid());
}
