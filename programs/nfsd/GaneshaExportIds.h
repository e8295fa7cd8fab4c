#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// The export ids the NFS server has handed out, kept under the system root so that a folder keeps
// its id across reloads and restarts. The server drops an export whose path changes under the
// same id, so a folder that is new to the table always gets an id never used before.
class GaneshaExportIds
{
public:
    // Reads the table at systemPath (under the system root); a missing or unreadable file is an
    // empty table.
    static GaneshaExportIds loadFromFileAtPath(const QString &systemPath);

    // The ids of the given folders, in order: the one a folder had, or the next unused one. The
    // table then holds exactly these folders (and remembers the highest id). Ids run from 1 to
    // 65535 (0 is the server's own root); 0 comes back once they are used up.
    QList<quint16> assignIdsToFolders(const QStringList &folders);

    // Writes the table in one step; false when that failed.
    bool writeToFileAtPath(const QString &systemPath) const;

private:
    QHash<QString, quint16> m_ids;
    quint32 m_lastId = 0;
};
