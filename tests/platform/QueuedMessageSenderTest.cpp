#include "platform/MessageConnection.h"
#include "platform/QueuedMessageSender.h"
#include "support/ThreadlessProcess.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

const QString PosterKey = QStringLiteral("Poster");
const QString IndexKey = QStringLiteral("Index");
const QString DataKey = QStringLiteral("Data");

// Bodies of many sizes, some far larger than the socket takes at once, so that frames go out
// partly from the poster and the rest from the sender's thread while others wait behind them.
QByteArray dataFor(int poster, int index)
{
    const qsizetype size = (index % 5 == 0) ? 96 * 1024 + index : 16 + (index * 977) % 4000;
    return QByteArray(size, char('a' + (poster * 7 + index) % 26));
}

} // namespace

// Several threads post at once while the peer reads: frames often go out partly from a poster
// while others post, and the peer gets every message whole, each poster's in the order posted.
TEST(QueuedMessageSender, MessagesOfSeveralPostersArriveWholeAndInOrder)
{
    std::unique_ptr<MessageConnection> near;
    std::unique_ptr<MessageConnection> far;
    ASSERT_TRUE(MessageConnection::makePair(&near, &far));
    constexpr int Posters = 6;
    constexpr int PerPoster = 150;
    QueuedMessageSender sender(std::shared_ptr<MessageConnection>(std::move(near)));
    ASSERT_TRUE(sender.start());

    std::vector<std::thread> posters;
    std::vector<int> accepted(Posters, 0);
    for (int poster = 0; poster < Posters; ++poster) {
        posters.emplace_back([&sender, &accepted, poster] {
            for (int index = 0; index < PerPoster; ++index) {
                if (sender.post({{PosterKey, poster}, {IndexKey, index}, {DataKey, dataFor(poster, index)}}))
                    ++accepted[poster];
            }
        });
    }
    std::vector<int> next(Posters, 0);
    for (int received = 0; received < Posters * PerPoster; ++received) {
        QVariantMap message;
        ASSERT_TRUE(far->receive(&message)) << "after " << received << " messages";
        const int poster = message.value(PosterKey).toInt();
        const int index = message.value(IndexKey).toInt();
        ASSERT_TRUE(poster >= 0 && poster < Posters);
        EXPECT_EQ(index, next[poster]) << "poster " << poster;
        EXPECT_EQ(message.value(DataKey).toByteArray(), dataFor(poster, index)) << "poster " << poster;
        next[poster] = index + 1;
    }
    for (std::thread &poster : posters)
        poster.join();
    for (int poster = 0; poster < Posters; ++poster)
        EXPECT_EQ(accepted[poster], PerPoster) << "poster " << poster;
}

// A peer that never reads fills the socket; posts still return at once, the queue's bound refuses
// what is more, and the connection is ended, which the peer sees once it reads what got through.
TEST(QueuedMessageSender, APeerThatDoesNotReadLosesItsConnectionWithoutHoldingPosters)
{
    std::unique_ptr<MessageConnection> near;
    std::unique_ptr<MessageConnection> far;
    ASSERT_TRUE(MessageConnection::makePair(&near, &far));
    QueuedMessageSender sender(std::shared_ptr<MessageConnection>(std::move(near)), 200, 8);
    ASSERT_TRUE(sender.start());
    const QVariantMap big{{DataKey, QByteArray(256 * 1024, 'x')}};
    int accepted = 0;
    while (accepted < 100 && sender.post(big))
        ++accepted;
    EXPECT_LT(accepted, 100);
    EXPECT_FALSE(sender.post({{DataKey, QByteArray("small")}}));

    QVariantMap message;
    int received = 0;
    while (far->receive(&message))
        ++received;
    EXPECT_LT(received, accepted);
}

namespace {

// Runs in a process of its own that may make no threads: 0 when the sender said so and refused
// every post, and its peer saw the connection end unsent-to once the sender was finished.
int sendWithoutThreads()
{
    std::unique_ptr<MessageConnection> near;
    std::unique_ptr<MessageConnection> far;
    if (!MessageConnection::makePair(&near, &far))
        return 10;
    if (!forbidNewThreads())
        return 4;
    QueuedMessageSender sender(std::shared_ptr<MessageConnection>(std::move(near)));
    if (sender.start())
        return 1;
    if (sender.post({{DataKey, QByteArray("unsent")}}))
        return 2;
    sender.finish();
    QVariantMap message;
    return far->receive(&message) ? 3 : 0;
}

} // namespace

// Where no thread can be made, the sender says so rather than throwing, which would end the
// helper for all its clients; the one connection is then given up.
TEST(QueuedMessageSenderDeathTest, SaysSoWhenNoThreadCanBeMade)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(sendWithoutThreads()), testing::ExitedWithCode(0), "");
}
