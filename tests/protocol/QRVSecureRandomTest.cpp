#include "protocol/QRVSecureRandom.h"

#include "support/ForkedChild.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

bool isVersion4(const QByteArray &uuid)
{
    return uuid.size() == 16 && (uchar(uuid.at(6)) & 0xF0) == 0x40 && (uchar(uuid.at(8)) & 0xC0) == 0x80;
}

} // namespace

// Identifiers made one after another, on several threads at once and past the refills of each
// thread's bytes, are well-formed and never repeat.
TEST(QRVSecureRandom, IdentifiersAreWellFormedAndNeverRepeatWithinOrAcrossThreads)
{
    constexpr int Threads = 4;
    constexpr int PerThread = 200;
    std::vector<std::vector<QByteArray>> made(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&made, t] {
            for (int i = 0; i < PerThread; ++i)
                made[size_t(t)].push_back(QRVSecureRandom::uuidBytes());
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    std::set<QByteArray> distinct;
    for (const std::vector<QByteArray> &ofThread : made) {
        for (const QByteArray &uuid : ofThread) {
            EXPECT_TRUE(isVersion4(uuid)) << uuid.toHex().constData();
            distinct.insert(uuid);
        }
    }
    EXPECT_EQ(distinct.size(), size_t(Threads * PerThread));
}

// A child made by fork while its parent holds bytes for later identifiers makes others than the
// ones its parent makes next.
TEST(QRVSecureRandom, AForkedChildNeverMakesItsParentsNextIdentifiers)
{
    ASSERT_TRUE(isVersion4(QRVSecureRandom::uuidBytes()));
    const QByteArray answers = bytesOfForkedChild([] {
        QByteArray made;
        for (int i = 0; i < 3; ++i)
            made += QRVSecureRandom::uuidBytes();
        return made;
    });
    ASSERT_EQ(answers.size(), 48);
    std::set<QByteArray> ofChild;
    for (int i = 0; i < 3; ++i)
        ofChild.insert(answers.mid(16 * i, 16));
    ASSERT_EQ(ofChild.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const QByteArray ofParent = QRVSecureRandom::uuidBytes();
        EXPECT_EQ(ofChild.count(ofParent), 0u) << "the child made the parent's identifier " << ofParent.toHex().constData();
    }
}

// Bytes asked for straight from the kernel come in the number asked for.
TEST(QRVSecureRandom, BytesComeInTheNumberAskedFor)
{
    for (const qsizetype count : {qsizetype(0), qsizetype(1), qsizetype(16), qsizetype(300), qsizetype(4096)})
        EXPECT_EQ(QRVSecureRandom::bytes(count).size(), count);
    EXPECT_NE(QRVSecureRandom::bytes(32), QRVSecureRandom::bytes(32));
}
