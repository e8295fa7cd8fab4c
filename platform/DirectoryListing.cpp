#include "platform/DirectoryListing.h"

#include <QFile>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

DirectoryListing::DirectoryListing(const QString &folder)
{
    const int descriptor
        = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return;
    if (::fstat(descriptor, &m_status) != 0 || !S_ISDIR(m_status.st_mode)) {
        ::close(descriptor);
        return;
    }
    m_descriptor = descriptor;
    // Most file systems give a folder's size as some 20 to 30 bytes an entry: the table is made
    // about the size the whole folder needs at once, instead of growing and hashing every name
    // again several times while a large folder is read (up to a bound, for a huge folder read
    // only in part). Only the size of the table rests on this guess.
    constexpr qsizetype FolderBytesPerEntry = 24;
    constexpr qsizetype MostEntriesReservedAtOnce = 65536;
    if (m_status.st_size > 0)
        m_entries.reserve(std::min<qsizetype>(qsizetype(m_status.st_size) / FolderBytesPerEntry, MostEntriesReservedAtOnce));
}

DirectoryListing::~DirectoryListing()
{
    close();
}

void DirectoryListing::close()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = -1;
}

bool DirectoryListing::readMore(qsizetype bytes)
{
    if (m_descriptor < 0 || m_isComplete || m_cannotReadFurther)
        return false;
    // Room for at least one entry of the longest name.
    const size_t size = size_t(std::max<qsizetype>(bytes, sizeof(struct dirent64) + 256));
    auto buffer = std::make_unique<char[]>(size);
    const ssize_t read = ::getdents64(m_descriptor, buffer.get(), size);
    if (read <= 0) {
        m_isComplete = read == 0;
        m_cannotReadFurther = read < 0;
        return false;
    }
    for (ssize_t offset = 0; offset < read;) {
        const auto *entry = reinterpret_cast<const struct dirent64 *>(buffer.get() + offset);
        offset += entry->d_reclen;
        const QByteArrayView name(entry->d_name, qsizetype(std::strlen(entry->d_name)));
        if (name != "." && name != "..")
            m_entries.insert(name, Entry{uint64_t(entry->d_ino), entry->d_type});
    }
    m_buffers.push_back(std::move(buffer));
    return true;
}

const DirectoryListing::Entry *DirectoryListing::find(QByteArrayView name) const
{
    const auto found = m_entries.constFind(name);
    return found == m_entries.cend() ? nullptr : &*found;
}
