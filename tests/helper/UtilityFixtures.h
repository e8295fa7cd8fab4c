#pragma once

// Utilities of a test's system root for the helper to run, and a feedback endpoint that keeps
// what the helper sends.

#include "protocol/QRVPrivilegedOperationFeedbackProtocol.h"
#include "support/StandInProgram.h"
#include "support/TemporarySystemRoot.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QMutex>
#include <QVariantMap>

class CollectedFeedback : public QRVPrivilegedOperationFeedbackProtocol
{
public:
    void processPrivilegedOperationFeedback(const QVariantMap &message) override
    {
        QMutexLocker locker(&m_mutex);
        m_messages.append(message);
    }
    QList<QVariantMap> messages() const
    {
        QMutexLocker locker(&m_mutex);
        return m_messages;
    }
    // The chunks of one channel, joined.
    QByteArray data(const QString &key) const
    {
        QByteArray joined;
        for (const QVariantMap &message : messages())
            joined += message.value(key).toByteArray();
        return joined;
    }

private:
    mutable QMutex m_mutex;
    QList<QVariantMap> m_messages;
};

namespace UtilityFixtures {

// The folders of the utilities, as root's own.
inline bool makeUtilityFolders(const TemporarySystemRoot &root)
{
    return root.makeFolder(QStringLiteral("/sbin")) && root.makeFolder(QStringLiteral("/bin"))
           && root.makeFolder(QStringLiteral("/usr/sbin")) && root.makeFolder(QStringLiteral("/tmp"), 0777);
}

// A built stand-in program copied into the root, as the sample system installs it.
inline bool installStandIn(const TemporarySystemRoot &root, const QString &name, const QString &systemPath)
{
    return QFile::copy(StandInProgram::path(name), root.path(systemPath))
           && QFile::setPermissions(root.path(systemPath), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                               | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                               | QFile::ExeOther);
}

// A shell script standing in for a utility; it notes its arguments in /tmp/arguments first.
inline bool installScript(const TemporarySystemRoot &root, const QString &systemPath, const QByteArray &body)
{
    const QByteArray record = "printf '%s\\n' \"$@\" > \"$TARNWICK_SYSTEM_ROOT/tmp/arguments\"\n";
    return root.writeFile(systemPath, "#!/bin/sh\n" + record + body + "\n", 0755);
}

inline QByteArray recordedArguments(const TemporarySystemRoot &root)
{
    return root.readFile(QStringLiteral("/tmp/arguments"));
}

} // namespace UtilityFixtures
