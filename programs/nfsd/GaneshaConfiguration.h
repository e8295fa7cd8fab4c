#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class NFSExport;

// The NFS server's configuration made from the shares the exports check accepted: one export per
// shared folder (its path under the system root, mounted by the path as written), whose own access
// is none, and one client block per client or network of each line that shares it, with the
// line's access, credential mapping and security. Attribute caching is off, so that changes made
// in a shared folder on this computer show at once, and the grace period is off, so that writes
// work as soon as the server is up.
class GaneshaConfiguration
{
public:
    // The shares, in file order. A line whose folder or clients cannot be written into the
    // server's configuration is left out, with a problem naming its folder.
    static GaneshaConfiguration initWithShares(const QList<std::shared_ptr<NFSExport>> &shares, QStringList *problems);

    // The shared folders as written ("/srv/a"), in the order of their first line.
    QStringList folders() const;

    // The configuration text, with the export id of each folder of folders() (an id of 0 leaves
    // that folder out) and the folder for the server's recovery state (an absolute path).
    QString textWithExportIds(const QList<quint16> &ids, const QString &recoveryFolder) const;

    // Why the server would not read the text as meant: it must be blocks of "key = value;"
    // statements whose values are plain words or quoted strings, every export with a unique id
    // from 1 to 65535, a unique path and pseudo path and its back end. Empty when it is sound; a
    // configuration with a problem is never handed to the server, which would drop every export.
    static QStringList problemsOfText(const QString &text);

private:
    struct Folder
    {
        QString path;
        QString location;
        QStringList clientBlocks;
    };
    QList<Folder> m_folders;
};
