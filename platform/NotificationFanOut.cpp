#include "platform/NotificationFanOut.h"

#include <QList>
#include <QMutexLocker>

#include <algorithm>

NotificationFanOut::NotificationFanOut(NotificationCenter &center, const QString &name)
    : m_center(center)
    , m_name(name)
{
}

NotificationFanOut::~NotificationFanOut()
{
    if (m_observation)
        m_center.removeObserver(m_observation);
}

NotificationFanOut::Token NotificationFanOut::join(Handler handler)
{
    QMutexLocker locker(&m_mutex);
    // The centre calls its observers without holding its lock, so asking it here cannot deadlock.
    if (!m_observation) {
        m_observation = m_center.addObserver(
            m_name, nullptr, nullptr, [this](const Notification &notification) { deliver(notification); });
    }
    const Token token = m_nextToken++;
    m_members.push_back(Member{token, std::move(handler)});
    return token;
}

void NotificationFanOut::leave(Token token)
{
    QMutexLocker locker(&m_mutex);
    Member *member = find(token);
    if (!member)
        return;
    member->handler = nullptr;
    // Those who left are dropped together once they are half of the list, so that leaving costs
    // a search, not a move of everyone after.
    if (++m_departed > qsizetype(m_members.size()) / 2) {
        std::erase_if(m_members, [](const Member &each) { return !each.handler; });
        m_departed = 0;
    }
}

NotificationFanOut::Member *NotificationFanOut::find(Token token)
{
    if (m_members.empty())
        return nullptr;
    // Tokens ascend one by one in joining order, so a member stands at most as far from the first
    // as its token, and exactly that far when none between them has left since the list was last
    // compacted: members mostly leave in the order they joined (the shares of a file go
    // together), which finds them at the first look.
    const Token first = m_members.front().token;
    if (token < first)
        return nullptr;
    const size_t farthest = std::min(size_t(token - first), m_members.size() - 1);
    if (m_members[farthest].token == token)
        return m_members[farthest].handler ? &m_members[farthest] : nullptr;
    const auto end = m_members.begin() + qsizetype(farthest) + 1;
    const auto found = std::lower_bound(m_members.begin(), end, token,
                                        [](const Member &member, Token wanted) { return member.token < wanted; });
    if (found == end || found->token != token || !found->handler)
        return nullptr;
    return &*found;
}

void NotificationFanOut::deliver(const Notification &notification)
{
    // Members may join or leave while others are called, so they are called from a snapshot and
    // each is looked for again before its turn, as the centre does with its observers.
    QList<Token> tokens;
    {
        QMutexLocker locker(&m_mutex);
        tokens.reserve(qsizetype(m_members.size()));
        for (const Member &member : m_members) {
            if (member.handler)
                tokens.append(member.token);
        }
    }
    for (const Token token : std::as_const(tokens)) {
        Handler handler;
        {
            QMutexLocker locker(&m_mutex);
            const Member *member = find(token);
            if (!member)
                continue;
            handler = member->handler;
        }
        handler(notification);
    }
}
