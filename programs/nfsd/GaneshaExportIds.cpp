/*
 * Keeps a table from folder path to export id between runs of nfsd. Loading fills the table from
 * its file, assigning replaces the entries with the folders asked for, and writing stores the
 * result, so the three are called in that order. The highest id is held apart from the entries, so
 * that the id of a folder that has left the table does not go to another one.
 */
#include "GaneshaExportIds.h"

#include "platform/SystemLayout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

// The file is "last N" and then one "ID PATH" line per folder. Paths hold no line ends, since the
// exports check refuses control characters in them.

GaneshaExportIds GaneshaExportIds::loadFromFileAtPath(const QString &systemPath)
{
    GaneshaExportIds table;
    QFile file(SystemLayout::path(systemPath));
    if (!file.open(QIODevice::ReadOnly))
        return table;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const qsizetype blank = line.indexOf(' ');
        if (blank <= 0)
            continue;
        bool isNumber = false;
        const uint value = line.left(blank).toUInt(&isNumber);
        // "last" gives no number, so this line is taken before the test that skips lines without
        // an id.
        if (line.startsWith("last ")) {
            const uint last = line.mid(5).toUInt(&isNumber);
            if (isNumber)
                table.m_lastId = std::max<quint32>(table.m_lastId, std::min<uint>(last, 65535));
            continue;
        }
        if (!isNumber || value == 0 || value > 65535)
            continue;
        table.m_ids.insert(QString::fromUtf8(line.mid(blank + 1)), quint16(value));
        // The highest id follows the entries too: "last 5" with an entry of id 7 gives 7.
        table.m_lastId = std::max<quint32>(table.m_lastId, value);
    }
    return table;
}

QList<quint16> GaneshaExportIds::assignIdsToFolders(const QStringList &folders)
{
    QHash<QString, quint16> assigned;
    QList<quint16> ids;
    for (const QString &folder : folders) {
        // A folder listed twice finds its first id in assigned. With a highest id of 7 and "/a"
        // known as 3, the folders "/a", "/b", "/b" get 3, 8, 8.
        quint16 id = assigned.value(folder, m_ids.value(folder));
        if (id == 0 && m_lastId < 65535)
            id = quint16(++m_lastId);
        if (id != 0)
            assigned.insert(folder, id);
        ids.append(id);
    }
    m_ids = assigned;
    return ids;
}

bool GaneshaExportIds::writeToFileAtPath(const QString &systemPath) const
{
    const QString location = SystemLayout::path(systemPath);
    QDir().mkpath(QFileInfo(location).path());
    QByteArray contents = "last " + QByteArray::number(m_lastId) + '\n';
    QList<std::pair<quint16, QString>> entries;
    for (auto entry = m_ids.cbegin(); entry != m_ids.cend(); ++entry)
        entries.append({entry.value(), entry.key()});
    std::sort(entries.begin(), entries.end());
    for (const auto &[id, folder] : entries)
        contents += QByteArray::number(id) + ' ' + folder.toUtf8() + '\n';
    QSaveFile file(location);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size() && file.commit();
}
