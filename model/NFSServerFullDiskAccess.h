#pragma once

#include <QString>

// Whether the NFS server may read every folder, as the application learns it from the privacy
// database at start-up. The application's delegate sets it; every share observes the change to
// recompute whether its folder needs the user's approval first.
class NFSServerFullDiskAccess
{
public:
    static inline const QString DidChangeNotification = QStringLiteral("NFSServerFullDiskAccessDidChangeNotification");

    // NO until the application has found out otherwise.
    static bool hasNFSServerFullDiskAccess();
    // Stores the value and, when it changed, posts DidChangeNotification on the default centre
    // with sender as its object.
    static void setHasNFSServerFullDiskAccess(bool value, const void *sender = nullptr);
};
