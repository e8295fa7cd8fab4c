// A service for supervisor tests: it takes the listening socket its supervisor hands over, greets
// every client with its process id, and ends when a client sends {"Msg": "quit"} or when asked to
// by {"Msg": "exit", "Status": n}.
#include "platform/MessageListener.h"

#include <unistd.h>

int main()
{
    auto listener = MessageListener::inheritedListener();
    if (!listener)
        return 2;
    for (;;) {
        auto connection = listener->accept();
        if (!connection)
            return 3;
        connection->send({{QStringLiteral("Msg"), QStringLiteral("hello")}, {QStringLiteral("PID"), qint64(::getpid())}});
        QVariantMap message;
        while (connection->receive(&message)) {
            if (message.value(QStringLiteral("Msg")) == QStringLiteral("quit"))
                return 0;
            if (message.value(QStringLiteral("Msg")) == QStringLiteral("exit"))
                return message.value(QStringLiteral("Status")).toInt();
        }
    }
}
