#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A system root in a temporary folder, made the process's root while the object lives. Tests lay
// out only the files they need.
class TemporarySystemRoot
{
public:
    // With a product version, the root gets a system-version file saying so.
    explicit TemporarySystemRoot(const QString &productVersion = QStringLiteral("10.15.7"));
    ~TemporarySystemRoot();

    TemporarySystemRoot(const TemporarySystemRoot &) = delete;
    TemporarySystemRoot &operator=(const TemporarySystemRoot &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    // The root folder itself.
    QString location() const { return m_dir.path(); }
    // Where systemPath lies under this root.
    QString path(const QString &systemPath) const;

    // Writes a file (making its folders), with the given mode. Returns false on failure.
    bool writeFile(const QString &systemPath, const QByteArray &contents, int mode = 0644) const;
    bool makeFolder(const QString &systemPath, int mode = 0755) const;
    QByteArray readFile(const QString &systemPath) const;
    bool writeSystemVersion(const QString &productVersion) const;
    // The root's profile: where its data volume appears and the automounter's server folder
    // (an empty text leaves the key out).
    bool writeSystemRootProfile(const QString &dataVolumePrefix, const QString &automounterServerFolder) const;

private:
    QTemporaryDir m_dir;
};
