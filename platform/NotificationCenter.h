#pragma once

#include "platform/Notification.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>

#include <functional>

// Named notifications between the parts of one program, standing in for the platform's default
// notification centre. Observers are always called on the main thread, whichever thread posts.
class NotificationCenter
{
public:
    using Handler = std::function<void(const Notification &)>;
    using Token = quint64;

    static NotificationCenter &defaultCenter();
    // The workspace's own centre, which carries what happens to the computer as a whole (file
    // systems mounted and unmounted), apart from the program's own notifications.
    static NotificationCenter &workspaceCenter();

    // Observes the notifications of that name (every name when empty) posted by object (any
    // object when null). The observation ends with removeObserver or when context is destroyed.
    Token addObserver(const QString &name, const void *object, QObject *context, Handler handler);
    void removeObserver(Token token);

    // On the main thread, the observers run before post returns; from another thread, post
    // returns at once and the observers run on the main thread's event loop.
    void post(const QString &name, const void *object = nullptr, const QVariantMap &userInfo = {});
    void post(const Notification &notification);

private:
    struct Observer
    {
        QString name;
        const void *object = nullptr;
        QPointer<QObject> context;
        bool hasContext = false;
        Handler handler;
    };

    void deliver(const Notification &notification);

    QMutex m_mutex;
    QHash<Token, Observer> m_observers;
    Token m_nextToken = 1;
};
