#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>

#include <sys/types.h>

class BlockOperation;
class QRVPrivilegedOperationFeedbackProtocol;
class QRVSystemRootPath;

// The product's operations that change files and signal processes: overwrite a system file with a
// backup (0), create a file or folder (1), rename (2), delete with optional recursion (3) and send
// a signal (4). They run as root, so every path a client sends is found under the helper's system
// root (QRVSystemRootPath) and acted on through descriptors that never follow a link out of it.
//
// Each method returns a null error for success, or the operation's error: a privileged-operation
// error with its texts (paths in them as the system names them), or a POSIX error without user
// information. The arguments have been checked against the operation table by the service.
class QRVPrivilegedFileOperations
{
public:
    // The request's block operation, whose cancellation deletion looks at between paths; may be
    // null.
    explicit QRVPrivilegedFileOperations(std::shared_ptr<BlockOperation> concreteOperation = nullptr);

    // Operation 0: path, content, remove-backup flag.
    Error performOperationModifySystemfileWithArguments(const QVariantList &arguments) const;
    // Operation 1: path, type code.
    Error performOperationCreateFileobjectWithArguments(const QVariantList &arguments) const;
    // Operation 2: current path, new path.
    Error performOperationRenameFileobjectWithArguments(const QVariantList &arguments) const;
    // Operation 3: recursive flag, stop-on-first-error flag, then the paths.
    Error performOperationDeleteFileobjectsWithArguments(
        const QVariantList &arguments, const std::shared_ptr<QRVPrivilegedOperationFeedbackProtocol> &feedbackConnection) const;
    // Operation 4: process identifier, signal number.
    Error performOperationSignalProcessWithArguments(const QVariantList &arguments) const;

    // Replaces the content of the file the path leads to (links followed inside the root) so that
    // at every moment the file holds either its whole old or its whole new content: the new
    // content goes to a file beside it, with the old file's owner, group and mode, is synced and
    // renamed over it. The old content stays at the file's path followed by ".backup" until the
    // rename is done, and afterwards unless removeBackup.
    Error overwriteSystemFileAtPath(const QString &path, const QByteArray &content, bool removeBackup) const;
    // "F" an empty file with mode 0644, "D" a folder with mode 0755, "X" an empty file with mode
    // 0755; owned by root, whatever the process's file-mode creation mask.
    Error createFileSystemObjectAtPath(const QString &path, const QString &typeCode) const;
    // Never replaces an existing object at newPath (EEXIST).
    Error renameFileSystemObjectAtPath(const QString &path, const QString &newPath) const;
    // Sends {"ProgressFraction": i/n} after each path and 1.0 after the last; returns the last
    // failure, or the first with stopOnFirstError; ECANCELED when the request was cancelled.
    Error deleteFileSystemObjectsAtPaths(const QStringList &paths, bool recursive, bool stopOnFirstError,
                                         const std::shared_ptr<QRVPrivilegedOperationFeedbackProtocol> &feedbackConnection) const;
    // Process identifiers below 2 are refused with EINVAL: no signal ever reaches a process group,
    // every process, or init.
    Error signalProcess(pid_t processIdentifier, int signalNumber) const;

    // Stores false for "0" and true for "1" and returns true; anything else returns false.
    static bool getBool(bool *value, const QString &argument);

    bool enforceRemovalOfFileSystemObjectAtPath(const QString &path, bool recursive, Error *error) const;
    bool enforceSingleRemovalOfFileSystemObjectAtPath(const QString &path, Error *error) const;
    // Removes the object and, for a folder, everything below it, without ever following a link and
    // without entering another file system (a folder below on another device, or a mount point of
    // the same device, stops the removal with EXDEV).
    bool enforceRecursiveRemovalOfFileSystemObjectAtPath(const QString &path, Error *error) const;

private:
    static bool removeTree(int folder, const QByteArray &name, dev_t device, Error *error);

    std::shared_ptr<BlockOperation> m_concreteOperation;
};
