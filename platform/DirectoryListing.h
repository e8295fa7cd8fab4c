#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

#include <sys/stat.h>

// The entries of one folder, read through a descriptor of it a part at a time (getdents), for a
// caller that asks about many entries of the same folder: reading a folder costs the kernel a
// fraction of one stat per entry, where each stat walks the whole path again. The descriptor stays
// open while the listing lives, so that what the listing cannot answer (an entry of unknown type,
// one not read yet) is looked at relative to it, by its name alone.
class DirectoryListing
{
public:
    struct Entry
    {
        uint64_t inode;
        // The entry's type as the folder gives it (DT_DIR, DT_LNK, DT_UNKNOWN ...).
        unsigned char type;
    };

    // Opens the folder, following no link at its last component; isOpen() is false where it
    // cannot be opened or read, or is no folder.
    explicit DirectoryListing(const QString &folder);
    ~DirectoryListing();
    DirectoryListing(const DirectoryListing &) = delete;
    DirectoryListing &operator=(const DirectoryListing &) = delete;

    bool isOpen() const { return m_descriptor >= 0; }
    // -1 once closed.
    int descriptor() const { return m_descriptor; }
    // Lets go of the descriptor, keeping the entries read so far, for a caller that holds many
    // listings: a complete one needs it only for looking at its entries by name, which their whole
    // paths also do. Nothing more is read after.
    void close();
    // The folder's own status, read through the descriptor.
    const struct stat &status() const { return m_status; }

    // Reads the next entries, about the given number of bytes of them; false when the folder was
    // read to its end before, or cannot be read further.
    bool readMore(qsizetype bytes);
    // Whether every entry has been read, so that a name not found is no entry of the folder.
    bool isComplete() const { return m_isComplete; }
    qsizetype count() const { return m_entries.size(); }
    // The entry of that name among those read so far, or null.
    const Entry *find(QByteArrayView name) const;

private:
    int m_descriptor = -1;
    struct stat m_status {};
    bool m_isComplete = false;
    bool m_cannotReadFurther = false;
    // The names in the hash point into these, which never move.
    std::vector<std::unique_ptr<char[]>> m_buffers;
    QHash<QByteArrayView, Entry> m_entries;
};
