#include "platform/MessageListener.h"

#include "platform/Error.h"
#include "platform/UnixSocketAddress.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The first descriptor a supervisor hands over, by the convention of socket activation.
constexpr int InheritedDescriptor = 3;

Error listenerError(int code, const QString &description)
{
    return Error::posix(code, {{Error::LocalizedDescriptionKey, description}});
}

} // namespace

MessageListener::MessageListener(int descriptor, bool ownsSocket)
    : m_descriptor(descriptor)
    , m_ownsSocket(ownsSocket)
{
}

MessageListener::~MessageListener()
{
    close();
}

std::unique_ptr<MessageListener> MessageListener::listenOnPath(const QString &socketPath, int mode, Error *error)
{
    QDir().mkpath(QFileInfo(socketPath).path());
    const QByteArray path = QFile::encodeName(socketPath);
    // Only a socket left behind by an earlier run is replaced, never another kind of file.
    struct stat status {};
    if (::lstat(path.constData(), &status) == 0 && !S_ISSOCK(status.st_mode)) {
        setError(error, listenerError(EEXIST, QStringLiteral("Something else is in the service socket's place.")));
        return nullptr;
    }
    // The socket is bound and listening under a name of its own first and then renamed into
    // place, so a client that finds the path can always connect, and the mode is set before
    // anyone can reach it.
    const QString temporaryPath = socketPath + QStringLiteral(".%1.new").arg(::getpid());
    const QByteArray temporary = QFile::encodeName(temporaryPath);
    ::unlink(temporary.constData());
    const UnixSocketAddress address(temporaryPath);
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!address.isValid() || descriptor < 0) {
        const int code = descriptor < 0 ? errno : ENAMETOOLONG;
        if (descriptor >= 0)
            ::close(descriptor);
        setError(error, listenerError(code, QStringLiteral("No socket for the service.")));
        return nullptr;
    }
    if (::bind(descriptor, reinterpret_cast<const sockaddr *>(&address.address()), address.length()) != 0
        || ::chmod(temporary.constData(), mode_t(mode)) != 0 || ::listen(descriptor, SOMAXCONN) != 0
        || ::rename(temporary.constData(), path.constData()) != 0) {
        const int code = errno;
        ::close(descriptor);
        ::unlink(temporary.constData());
        setError(error, listenerError(code, QStringLiteral("Could not listen on the service socket.")));
        return nullptr;
    }
    return std::make_unique<MessageListener>(descriptor, true);
}

std::unique_ptr<MessageListener> MessageListener::inheritedListener(Error *error)
{
    bool countOk = false;
    bool pidOk = false;
    const int count = qEnvironmentVariableIntValue("LISTEN_FDS", &countOk);
    const qint64 pid = qEnvironmentVariable("LISTEN_PID").toLongLong(&pidOk);
    if (!countOk || !pidOk || count < 1 || pid != ::getpid())
        return nullptr;
    // Programs this one starts must neither see the variables nor inherit the socket.
    qunsetenv("LISTEN_FDS");
    qunsetenv("LISTEN_PID");
    int type = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(InheritedDescriptor, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) {
        setError(error, listenerError(ENOTSOCK, QStringLiteral("The inherited descriptor is no stream socket.")));
        return nullptr;
    }
    ::fcntl(InheritedDescriptor, F_SETFD, FD_CLOEXEC);
    return std::make_unique<MessageListener>(InheritedDescriptor, false);
}

std::unique_ptr<MessageConnection> MessageListener::accept(Error *error)
{
    for (;;) {
        if (m_descriptor < 0) {
            setError(error, listenerError(EBADF, QStringLiteral("The service is no longer listening.")));
            return nullptr;
        }
        const int connection = ::accept4(m_descriptor.load(), nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0)
            return std::make_unique<MessageConnection>(connection);
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        setError(error, listenerError(errno, QStringLiteral("Could not accept a connection.")));
        return nullptr;
    }
}

void MessageListener::close()
{
    const int descriptor = m_descriptor.exchange(-1);
    if (descriptor >= 0) {
        // shutdown wakes a thread blocked in accept; close alone would not. On a shared socket it
        // would stop the supervisor's listening too.
        if (m_ownsSocket)
            ::shutdown(descriptor, SHUT_RDWR);
        ::close(descriptor);
    }
}
