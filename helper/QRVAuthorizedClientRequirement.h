#pragma once

#include <QStringList>

#include <sys/types.h>

// Which processes may talk to the helper. There is no code signing here, so the stand-in for the
// signed application is its executable as installed: the peer must be running exactly that file
// (the same inode, so a copy or a replaced file does not count), and the file with its folder
// must belong to root and be writable by nobody else, so that no other user can have changed it.
class QRVAuthorizedClientRequirement
{
public:
    // System paths of the executables admitted, mapped under the system root.
    explicit QRVAuthorizedClientRequirement(const QStringList &executablePaths);

    // Looks at the process's executable as the kernel knows it.
    bool isSatisfiedByProcess(pid_t pid) const;

    const QStringList &executablePaths() const { return m_executablePaths; }

private:
    QStringList m_executablePaths;
};
