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
    m_members.insert(token, std::move(handler));
    return token;
}

void NotificationFanOut::leave(Token token)
{
    QMutexLocker locker(&m_mutex);
    m_members.remove(token);
}

void NotificationFanOut::deliver(const Notification &notification)
{
    // Members may join or leave while others are called, so they are called from a snapshot and
    // each is looked for again before its turn, as the centre does with its observers.
    QList<Token> tokens;
    {
        QMutexLocker locker(&m_mutex);
        tokens.reserve(m_members.size());
        for (auto it = m_members.cbegin(); it != m_members.cend(); ++it)
            tokens.append(it.key());
    }
    std::sort(tokens.begin(), tokens.end());
    for (const Token token : std::as_const(tokens)) {
        Handler handler;
        {
            QMutexLocker locker(&m_mutex);
            const auto it = m_members.constFind(token);
            if (it == m_members.cend())
                continue;
            handler = *it;
        }
        handler(notification);
    }
}
