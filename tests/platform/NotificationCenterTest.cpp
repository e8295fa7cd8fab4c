/*
 * Exercises the process-wide default centre: filtering by name and sender, the thread of delivery,
 * and the ways an observation ends. The tests share that one centre, so each ties its observers to
 * a local QObject or removes them by token; otherwise a callback would outlive the locals it
 * captured by reference.
 */
#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

TEST(NotificationCenter, DeliversByNameAndObjectAtOnceOnTheMainThread)
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    QObject context;
    int sender = 0;
    int other = 0;
    QList<QString> received;
    center.addObserver(QStringLiteral("QRVExportConfigurationDidChange"), nullptr, &context,
                       [&](const Notification &n) { received.append(n.name); });
    // A null name matches every name, so the sender decides alone. The first post has no sender
    // and reaches the other observer, the post from other reaches nobody, and the last arrives
    // here with its userInfo.
    center.addObserver(QString(), &sender, &context, [&](const Notification &n) {
        received.append(QStringLiteral("from sender: ") + n.userInfo.value(QStringLiteral("k")).toString());
    });

    center.post(QStringLiteral("QRVExportConfigurationDidChange"));
    center.post(QStringLiteral("Other"), &other);
    center.post(QStringLiteral("Other"), &sender, {{QStringLiteral("k"), QStringLiteral("v")}});
    EXPECT_EQ(received, (QList<QString>{QStringLiteral("QRVExportConfigurationDidChange"),
                                        QStringLiteral("from sender: v")}));
}

TEST(NotificationCenter, PostsFromOtherThreadsArriveOnTheMainThread)
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    QObject context;
    QThread *deliveredOn = nullptr;
    QEventLoop loop;
    center.addObserver(QStringLiteral("FromWorker"), nullptr, &context, [&](const Notification &) {
        deliveredOn = QThread::currentThread();
        loop.quit();
    });
    QThread *worker = QThread::create([&] { center.post(QStringLiteral("FromWorker")); });
    worker->start();
    // Bounds the wait: if delivery never comes, the loop still ends after five seconds,
    // deliveredOn stays null and the expectation fails instead of hanging.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    // A QThread must have finished before it is deleted.
    worker->wait();
    delete worker;
    EXPECT_EQ(deliveredOn, QCoreApplication::instance()->thread());
}

TEST(NotificationCenter, ObservationEndsWithItsContextOrToken)
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    int calls = 0;
    auto *context = new QObject;
    center.addObserver(QStringLiteral("Gone"), nullptr, context, [&](const Notification &) { ++calls; });
    // With no context object this observation lasts until its token is removed, while the one
    // above ends when its context is deleted.
    const auto token = center.addObserver(QStringLiteral("Gone"), nullptr, nullptr, [&](const Notification &) { ++calls; });
    center.post(QStringLiteral("Gone"));
    EXPECT_EQ(calls, 2);
    delete context;
    center.removeObserver(token);
    center.post(QStringLiteral("Gone"));
    EXPECT_EQ(calls, 2);
}

TEST(NotificationCenter, AnObserverMayRemoveAnotherWhileBeingCalled)
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    QObject context;
    int second = 0;
    NotificationCenter::Token secondToken = 0;
    center.addObserver(QStringLiteral("Remove"), nullptr, &context,
                       [&](const Notification &) { center.removeObserver(secondToken); });
    // Added after the remover so that its turn comes later in the same post; the lambda above
    // captured secondToken by reference and so sees the value assigned here.
    secondToken = center.addObserver(QStringLiteral("Remove"), nullptr, &context, [&](const Notification &) { ++second; });
    center.post(QStringLiteral("Remove"));
    EXPECT_EQ(second, 0);
}
