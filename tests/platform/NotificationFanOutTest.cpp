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
