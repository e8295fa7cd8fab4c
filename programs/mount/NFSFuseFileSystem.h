#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// An NFS share mounted through FUSE, since this kernel has no NFS client: a small file system of
// ours that forwards each request to the server through libnfs's synchronous client, as the user
// who made it, with the kernel checking access against the server's attributes. It shows in
// "/proc/self/mountinfo" as type "fuse.nfs" with the source "server:/path".
class NFSFuseFileSystem
{
public:
    struct Options
    {
        QString server;
        QString path;
        QString mountPoint; // where the kernel mounts it (under the system root)
        bool readOnly = false;
        uint32_t readSize = 0;  // 0: what the server offers
        uint32_t writeSize = 0;
        int timeoutMilliseconds = 10000;
        uint16_t port = 0; // 0: the port mapper's answer
        // The kernel's NFS mount information of the mount (NFSMountInformation, encoded), which
        // the serving process hands out as an extended attribute of the mount's root folder,
        // since this kernel keeps none for a FUSE file system.
        QByteArray mountInformation;
    };

    // Asks the server's mount daemon for the share and mounts it; then returns in the calling
    // process, while a process of its own serves the mount until it is unmounted. Empty on
    // success, otherwise the reason (the server's own answer where it gave one, "Permission
    // denied", "No such file or directory", "Operation timed out").
    static QString mount(const Options &options);

    // Whether this machine can mount FUSE file systems at all.
    static bool isAvailable();
};
