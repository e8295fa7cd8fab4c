/*
 * Keeps observers in a table guarded by a mutex and calls the matching ones on the application's
 * thread. Every post ends in deliver, at once when the caller is on that thread or no application
 * object exists, otherwise through that thread's event loop. The mutex is not recursive and is let
 * go before a handler runs, so handlers can post, add and remove.
 */
#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QThread>

NotificationCenter &NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

NotificationCenter &NotificationCenter::workspaceCenter()
{
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::addObserver(const QString &name, const void *object, QObject *context,
                                                          Handler handler)
{
    QMutexLocker locker(&m_mutex);
    const Token token = m_nextToken++;
    // hasContext tells an observer added without a context from one whose context has died, since
    // the pointer is null in both cases.
    m_observers.insert(token, Observer{name, object, context, context != nullptr, std::move(handler)});
    if (context)
        QObject::connect(context, &QObject::destroyed, [this, token] { removeObserver(token); });
    return token;
}

void NotificationCenter::removeObserver(Token token)
{
    QMutexLocker locker(&m_mutex);
    m_observers.remove(token);
}

void NotificationCenter::post(const QString &name, const void *object, const QVariantMap &userInfo)
{
    post(Notification{name, object, userInfo});
}

void NotificationCenter::post(const Notification &notification)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        deliver(notification);
        return;
    }
    // Observers are matched when the queued call runs, so one added in the meantime is called too.
    QMetaObject::invokeMethod(app, [this, notification] { deliver(notification); }, Qt::QueuedConnection);
}

void NotificationCenter::deliver(const Notification &notification)
{
    // Handlers may add or remove observers, so call them from a snapshot taken under the lock and
    // check each one again before calling it.
    QList<Token> tokens;
    {
        QMutexLocker locker(&m_mutex);
        for (auto it = m_observers.cbegin(); it != m_observers.cend(); ++it) {
            const Observer &observer = it.value();
            if ((observer.name.isEmpty() || observer.name == notification.name)
                && (!observer.object || observer.object == notification.object))
                tokens.append(it.key());
        }
    }
    // The hash has no useful order; tokens grow with each addObserver, so sorting calls observers
    // in the order they were added.
    std::sort(tokens.begin(), tokens.end());
    for (Token token : tokens) {
        Handler handler;
        {
            QMutexLocker locker(&m_mutex);
            const auto it = m_observers.constFind(token);
            if (it == m_observers.cend() || (it->hasContext && !it->context))
                continue;
            // Copied, because a handler may remove its own observer and so destroy the stored one
            // while it runs.
            handler = it->handler;
        }
        handler(notification);
    }
}
