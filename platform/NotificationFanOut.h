#pragma once

#include "platform/NotificationCenter.h"

#include <QMutex>
#include <QString>

#include <vector>

// One observation of a centre's notification, shared by many receivers that all want it: a
// receiver joins and leaves with an entry in this table instead of an observation of its own, so
// that a long exports file's thousands of shares cost the centre one observer, not one each that
// every notification posted there would be matched against. A notification reaches the members
// in the order they joined, as their own observations would have: a member that left before its
// turn is skipped, one that joined while a notification is delivered gets the next one.
class NotificationFanOut
{
public:
    using Handler = NotificationCenter::Handler;
    using Token = quint64;

    // The observation is made when the first member joins.
    NotificationFanOut(NotificationCenter &center, const QString &name);
    ~NotificationFanOut();
    NotificationFanOut(const NotificationFanOut &) = delete;
    NotificationFanOut &operator=(const NotificationFanOut &) = delete;

    // Never 0.
    Token join(Handler handler);
    void leave(Token token);

private:
    void deliver(const Notification &notification);

    NotificationCenter &m_center;
    const QString m_name;
    QMutex m_mutex;
    NotificationCenter::Token m_observation = 0;
    struct Member
    {
        Token token;
        // Empty once the member left, until the list is compacted.
        Handler handler;
    };
    // The member of a token, or null.
    Member *find(Token token);

    // In joining order, which is the order of their tokens.
    std::vector<Member> m_members;
    qsizetype m_departed = 0;
    Token m_nextToken = 1;
};
