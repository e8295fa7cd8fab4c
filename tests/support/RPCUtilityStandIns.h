#pragma once

#include "support/TemporarySystemRoot.h"

#include <QByteArray>
#include <QFile>
#include <QString>

// The built stand-ins of rpcinfo and showmount, put where a system root holds them, so that the
// export-list fetcher runs them against the real servers on loopback.
inline QByteArray builtStandInProgram(const char *name)
{
    QFile file(QStringLiteral(TARNWICK_BINARY_DIR "/programs/") + QString::fromLatin1(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool installRPCUtilityStandIns(const TemporarySystemRoot &root)
{
    const QByteArray rpcinfo = builtStandInProgram("rpcinfo");
    const QByteArray showmount = builtStandInProgram("showmount");
    return !rpcinfo.isEmpty() && !showmount.isEmpty()
           && root.writeFile(QStringLiteral("/usr/sbin/rpcinfo"), rpcinfo, 0755)
           && root.writeFile(QStringLiteral("/usr/bin/showmount"), showmount, 0755);
}
