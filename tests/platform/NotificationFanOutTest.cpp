#include "platform/NotificationFanOut.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

// Members hear the notification in the order they joined, as observers of their own would; one
// that leaves during a delivery before its turn is skipped, one that joins during it waits for the
// next notification, and other names never reach them.
TEST(NotificationFanOut, MembersHearItInJoiningOrderAsTheirOwnObservationsWould)
{
    NotificationCenter center;
    NotificationFanOut fanOut(center, QStringLiteral("FanOutChanged"));
    QStringList heard;
    NotificationFanOut::Token third = 0;
    const auto first = fanOut.join([&](const Notification &notification) {
        heard.append(QStringLiteral("first ") + notification.userInfo.value(QStringLiteral("k")).toString());
    });
    fanOut.join([&](const Notification &) {
        heard.append(QStringLiteral("second"));
        fanOut.leave(third);
        fanOut.join([&](const Notification &) { heard.append(QStringLiteral("late")); });
    });
    third = fanOut.join([&](const Notification &) { heard.append(QStringLiteral("third")); });
    EXPECT_NE(first, 0u);

    center.post(QStringLiteral("Other"));
    center.post(QStringLiteral("FanOutChanged"), nullptr, {{QStringLiteral("k"), QStringLiteral("v")}});
    EXPECT_EQ(heard, (QStringList{QStringLiteral("first v"), QStringLiteral("second")}));

    heard.clear();
    fanOut.leave(first);
    center.post(QStringLiteral("FanOutChanged"));
    EXPECT_EQ(heard, (QStringList{QStringLiteral("second"), QStringLiteral("late")}));
}

// A thousand members hear it at the place of the one observation, before an observer made later.
TEST(NotificationFanOut, EveryMemberHearsItAtTheFanOutsPlaceAndNoneOnceItIsGone)
{
    NotificationCenter center;
    int calls = 0;
    int direct = 0;
    {
        NotificationFanOut fanOut(center, QStringLiteral("FanOutMany"));
        for (int index = 0; index < 1000; ++index)
            fanOut.join([&](const Notification &) { ++calls; });
        // An observer of its own, made after the fan-out's, shows the centre's order of tokens.
        const auto token = center.addObserver(QStringLiteral("FanOutMany"), nullptr, nullptr, [&](const Notification &) {
            EXPECT_EQ(calls, 1000);
            ++direct;
        });
        center.post(QStringLiteral("FanOutMany"));
        EXPECT_EQ(calls, 1000);
        EXPECT_EQ(direct, 1);
        center.removeObserver(token);
    }
    center.post(QStringLiteral("FanOutMany"));
    EXPECT_EQ(calls, 1000);
}

} // namespace

namespace {

// Members who left are dropped from the list in bulk; those who stay keep their order and their
// tokens, and a token of one who left does nothing when it leaves again.
TEST(NotificationFanOut, MembersWhoStayKeepTheirPlaceWhenMostLeave)
{
    NotificationCenter center;
    NotificationFanOut fanOut(center, QStringLiteral("FanOutLeaving"));
    QList<int> heard;
    QList<NotificationFanOut::Token> tokens;
    for (int index = 0; index < 10; ++index)
        tokens.append(fanOut.join([&heard, index](const Notification &) { heard.append(index); }));
    for (const int index : {0, 2, 3, 4, 5, 6, 8})
        fanOut.leave(tokens[index]);
    fanOut.leave(tokens[0]);
    center.post(QStringLiteral("FanOutLeaving"));
    EXPECT_EQ(heard, (QList<int>{1, 7, 9}));
    heard.clear();
    fanOut.leave(tokens[7]);
    fanOut.join([&heard](const Notification &) { heard.append(10); });
    center.post(QStringLiteral("FanOutLeaving"));
    EXPECT_EQ(heard, (QList<int>{1, 9, 10}));
}

} // namespace

namespace {

// Members leave in any order, between joins, some twice, and tokens never given or of those long
// gone come back: after each step exactly the members still there hear, in joining order.
TEST(NotificationFanOut, EveryOrderOfLeavingKeepsTheRestInOrder)
{
    NotificationCenter center;
    NotificationFanOut fanOut(center, QStringLiteral("FanOutShuffled"));
    QList<int> heard;
    QList<std::pair<NotificationFanOut::Token, int>> present;
    QList<NotificationFanOut::Token> gone;
    uint32_t state = 8;
    const auto next = [&state](uint32_t bound) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % bound;
    };
    int joined = 0;
    for (int step = 0; step < 3000; ++step) {
        const uint32_t action = next(10);
        if (action < 4 || present.isEmpty()) {
            const int index = joined++;
            present.append({fanOut.join([&heard, index](const Notification &) { heard.append(index); }), index});
        } else if (action < 8) {
            // Mostly the earliest, as a file's shares go, else any.
            const qsizetype at = action < 6 ? 0 : qsizetype(next(uint32_t(present.size())));
            fanOut.leave(present[at].first);
            gone.append(present.takeAt(at).first);
        } else if (action == 8 && !gone.isEmpty()) {
            fanOut.leave(gone[qsizetype(next(uint32_t(gone.size())))]);
        } else {
            fanOut.leave(NotificationFanOut::Token(joined + 1 + next(5)));
            fanOut.leave(0);
        }
        if (step % 7 == 0) {
            heard.clear();
            center.post(QStringLiteral("FanOutShuffled"));
            QList<int> expected;
            for (const auto &member : std::as_const(present))
                expected.append(member.second);
            ASSERT_EQ(heard, expected) << "step " << step;
        }
    }
}

} // namespace
