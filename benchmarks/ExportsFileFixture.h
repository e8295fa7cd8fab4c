#pragma once

// The exports file the benchmarks read: shares of every kind, each of whose folders exists, so
// that every line validates.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

// Shares with paths, sub-paths, mappings by number (no account lookups), security lists, a UUID
// and clients or networks, with a comment and an empty line now and then.
inline QByteArray exportsFile(int shares)
{
    QByteArray text = "# exports of the benchmark\n";
    for (int index = 0; index < shares; ++index) {
        const QByteArray n = QByteArray::number(index);
        switch (index % 4) {
        case 0:
            text += "/Volumes/Data/share" + n + " /Volumes/Data/share" + n + "/sub -alldirs -maproot=0:0 -ro host" + n
                + ".example.com 192.168." + QByteArray::number(index % 250) + ".1\n";
            break;
        case 1:
            text += "/Volumes/Data/My\\ Share" + n
                + " -mapall=-2:-2 -sec=krb5:krb5i:sys -fsuuid=0A1B2C3D-4E5F-6071-8293-"
                + QByteArray::number(100000000000LL + index) + " -network 10." + QByteArray::number(index % 250)
                + " -mask 255.255.0.0\n";
            break;
        case 2:
            text += "/Volumes/Data/share" + n + " -ro -32bitclients -manglednames -offline -fspath=/Volumes/Data/share"
                + n + " lab-hosts\n";
            break;
        default:
            text += "/Volumes/Data/share" + n + " -ro\n# note " + n + "\n\n";
            break;
        }
    }
    return text;
}

// Writes that file as the root's "/etc/exports" and makes every folder and sub-folder it shares.
inline bool writeExportsFileAndFolders(const QString &root, int shares)
{
    for (int index = 0; index < shares; ++index) {
        const QString n = QString::number(index);
        const QString folder = root + (index % 4 == 1 ? "/Volumes/Data/My Share" : "/Volumes/Data/share") + n;
        if (!QDir().mkpath(index % 4 == 0 ? folder + "/sub" : folder))
            return false;
    }
    QDir().mkpath(root + "/etc");
    QFile exports(root + "/etc/exports");
    const QByteArray text = exportsFile(shares);
    return exports.open(QIODevice::WriteOnly) && exports.write(text) == text.size();
}
