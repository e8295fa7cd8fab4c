#pragma once

#include "helper/QRVFileDescriptor.h"
#include "platform/Error.h"

#include <QByteArray>
#include <QString>

// A path that a client sent, found under the helper's system root: the folder that holds its last
// component, open as a descriptor, and that component's name. Everything the helper does to the
// object then goes through the descriptor with the *at() calls, so nothing done meanwhile to the
// folders on the way (a link swapped in, a folder renamed) can move the operation elsewhere.
//
// Links in the folders on the way are followed, as the system's own paths rely on them, but the
// kernel keeps every step inside the root (openat2 with RESOLVE_IN_ROOT): ".." stops at the root
// and an absolute link target starts at the root. The last component is never followed unless the
// caller asks for it, and then again only inside the root. A kernel without openat2 is refused
// with ENOSYS rather than served with paths it cannot confine.
//
// Failures are POSIX errors without user information, as the operations report them.
class QRVSystemRootPath
{
public:
    QRVSystemRootPath() = default;

    // Finds the folder holding the path's last component. An empty path, a NUL character, or a
    // path without a last component that can be acted on ("/", ".", "..") gives EINVAL.
    static bool locate(const QString &path, QRVSystemRootPath *out, Error *error);
    // Like locate, and while the last component is a symbolic link, goes on with its target (at
    // most 40 links, then ELOOP), so that the result names the object the link leads to.
    static bool locateFollowingLinks(const QString &path, QRVSystemRootPath *out, Error *error);
    // Opens the whole path with flags, links followed inside the root; -1 with the error.
    static QRVFileDescriptor open(const QString &path, int flags, Error *error);

    // The folder, opened for reading (so that it can be listed and synced).
    int folder() const { return m_folder.get(); }
    const QByteArray &name() const { return m_name; }
    // The path of the object as the system names it ("/etc/exports"), for texts: the client's path
    // for locate, the path of the object reached for locateFollowingLinks.
    const QString &systemPath() const { return m_systemPath; }

private:
    static QRVFileDescriptor openRoot(Error *error);
    static QRVFileDescriptor openInRoot(int root, const QByteArray &path, int flags, Error *error);
    static bool split(const QString &path, QByteArray *folder, QByteArray *name, Error *error);
    // The system path of an open folder: its location with the root's location taken off.
    static QString systemPathOfFolder(int root, int folder);

    QRVFileDescriptor m_folder;
    QByteArray m_name;
    QString m_systemPath;
};
