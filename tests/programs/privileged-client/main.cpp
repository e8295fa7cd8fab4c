// A client of the privileged helper for tests that need a peer other than the test itself (one
// started with fewer rights): it registers, optionally confirms a password, sends one operation
// with a fresh token, prints what came back and unregisters never, so the helper stays up.
//
//     privileged-client SOCKET HELPER-EXECUTABLE [-p PASSWORD] CODE [ARGUMENT...]
//
// An argument "#n" is sent as the number n. Each answer is one line on standard output: "nil",
// or the error's domain, code and recovery parameters separated by blanks; an authentication
// that was refused prints "auth" and its answer first.
#include "platform/Error.h"
#include "protocol/QRVPrivilegedError.h"
#include "protocol/QRVPrivilegedToolClient.h"
#include "protocol/QRVPrivilegedToolOperationSetNFS.h"
#include "protocol/QRVRequestToken.h"

#include <cstdio>
#include <future>

#include <sys/prctl.h>

namespace {

void printAnswer(const Error &error)
{
    QString line = QStringLiteral("nil");
    if (!error.isNull()) {
        line = QStringLiteral("%1 %2").arg(error.domain()).arg(error.code());
        for (const QVariant &parameter :
             error.userInfoValue(QRVPrivilegedError::LocalizedRecoverySuggestionParametersKey).toList())
            line += QLatin1Char(' ') + parameter.toString();
    }
    std::printf("%s\n", line.toUtf8().constData());
}

} // namespace

int main(int argc, char **argv)
{
    // Not dumpable, as the application makes itself: run as another user than root, it is then
    // served through the helper's short look at its tracers.
    ::prctl(PR_SET_DUMPABLE, 0);
    if (argc < 4)
        return 64;
    const QString socket = QString::fromLocal8Bit(argv[1]);
    const QString helper = QString::fromLocal8Bit(argv[2]);
    int next = 3;
    QString password;
    if (QByteArray(argv[next]) == "-p" && argc > next + 2) {
        password = QString::fromLocal8Bit(argv[next + 1]);
        next += 2;
    }
    bool codeOk = false;
    const quint64 code = QByteArray(argv[next++]).toULongLong(&codeOk);
    QVariantList arguments;
    for (; next < argc; ++next) {
        const QByteArray argument(argv[next]);
        if (argument.startsWith('#'))
            arguments.append(argument.mid(1).toLongLong());
        else
            arguments.append(QString::fromLocal8Bit(argument));
    }
    if (!codeOk)
        return 64;

    Error error;
    auto client = QRVPrivilegedToolClient::connectToSocket(socket, &error);
    if (!client) {
        std::fprintf(stderr, "cannot connect: %s\n", error.localizedDescription().toUtf8().constData());
        return 2;
    }
    const QRVPrivilegedToolOperationSet &set = QRVPrivilegedToolOperationSetNFS::privilegedOperationSet();
    std::promise<QByteArray> salt;
    client->registerClientWithPID(int(::getpid()), [&](const QByteArray &value) { salt.set_value(value); });
    const QByteArray key = set.keyForPrefix(set.keyPrefixBasedOnPath(helper), salt.get_future().get());

    if (!password.isEmpty()) {
        std::promise<Error> answer;
        client->authenticateClient(password, [&](const Error &value) { answer.set_value(value); },
                                   [&](const Error &value) { answer.set_value(value); });
        const Error refused = answer.get_future().get();
        if (!refused.isNull()) {
            std::printf("auth ");
            printAnswer(refused);
        }
    }

    std::promise<Error> reply;
    client->performPrivilegedOperation(code, QRVRequestToken::sealRequest(set, code, arguments, key), nullptr, arguments,
                                       [&](const Error &value) { reply.set_value(value); },
                                       [&](const Error &value) { reply.set_value(value); });
    printAnswer(reply.get_future().get());
    std::fflush(stdout);
    return 0;
}
