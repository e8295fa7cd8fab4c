// launchctl for a system root: hands its arguments to the root's supervisor and prints what it
// answers, with its exit status.
#include "platform/Error.h"
#include "platform/LaunchControlChannel.h"
#include "platform/MessageConnection.h"
#include "platform/SystemLayout.h"

#include <QStringList>
#include <QVariantList>

#include <cstdio>

// Sends all arguments as one request, waits for one reply, and copies its two texts to the
// matching output streams. Parsing the subcommand is left to the supervisor, so a new one needs no
// change here.
int main(int argc, char **argv)
{
    QVariantList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    Error error;
    auto connection = MessageConnection::connectToPath(SystemLayout::path(LaunchControlChannel::SocketPath), &error);
    QVariantMap reply;
    // The order of the tests matters: a null connection is never used, and a reply is awaited only
    // once the request has been sent.
    if (!connection || !connection->send({{QStringLiteral("Arguments"), arguments}}, -1, &error)
        || !connection->receive(&reply, nullptr, &error)) {
        std::fprintf(stderr, "launchctl: the launch daemon of the system root does not answer: %s\n",
                     qPrintable(error.localizedDescription()));
        return 1;
    }
    const QByteArray output = reply.value(QStringLiteral("Output")).toString().toUtf8();
    const QByteArray errorOutput = reply.value(QStringLiteral("ErrorOutput")).toString().toUtf8();
    std::fwrite(output.constData(), 1, size_t(output.size()), stdout);
    std::fwrite(errorOutput.constData(), 1, size_t(errorOutput.size()), stderr);
    // A reply without a status counts as a failure, with exit status 1.
    return reply.value(QStringLiteral("Status"), 1).toInt();
}
