/*
 * Fills a sockaddr_un from a path, naming the socket through a descriptor of its folder when the
 * path does not fit. The object has to outlive the bind or connect that uses its address, since
 * the destructor closes that descriptor.
 */
#include "platform/UnixSocketAddress.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

UnixSocketAddress::UnixSocketAddress(const QString &socketPath)
{
    m_address.sun_family = AF_UNIX;
    QByteArray path = QFile::encodeName(socketPath);
    if (path.isEmpty())
        return;
    // With the 108 bytes of sun_path on Linux, 107 is the longest path copied directly, which
    // leaves the closing zero.
    if (size_t(path.size()) >= sizeof m_address.sun_path) {
        const QFileInfo info(socketPath);
        m_folder = ::open(QFile::encodeName(info.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (m_folder < 0)
            return;
        path = "/proc/self/fd/" + QByteArray::number(m_folder) + '/' + QFile::encodeName(info.fileName());
        if (size_t(path.size()) >= sizeof m_address.sun_path)
            return;
    }
    std::memcpy(m_address.sun_path, path.constData(), size_t(path.size()));
    m_valid = true;
}

UnixSocketAddress::~UnixSocketAddress()
{
    if (m_folder >= 0)
        ::close(m_folder);
}
