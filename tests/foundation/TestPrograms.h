#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <sys/stat.h>

// Small shell programs written by a test into a temporary folder of its own.
class TestPrograms
{
public:
    bool isValid() const { return m_dir.isValid(); }
    QString folder() const { return m_dir.path(); }

    // Writes "#!/bin/sh" and body as the program name; returns its path, or an empty text.
    QString write(const QString &name, const QByteArray &body, int mode = 0755) const
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QString();
        file.write("#!/bin/sh\n" + body + "\n");
        file.close();
        return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0 ? path : QString();
    }

private:
    QTemporaryDir m_dir;
};
