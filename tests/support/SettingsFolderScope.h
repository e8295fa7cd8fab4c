#pragma once

#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

// Points the user's settings (QSettings' native format, user scope) at a temporary folder of its
// own for the life of the object, and then back at the folder in force before. The folder is one
// setting of the whole process, shared by every test of the program: a test that left it on its
// own removed folder would have the later tests write their settings into a folder nobody
// removes, and read what earlier tests left there.
//
// Qt answers no question about the folder in force, so the scopes keep it themselves: before the
// first scope it is Qt's own default. Scopes nest; each ends before the one made before it.
class SettingsFolderScope
{
public:
    SettingsFolderScope()
        : m_previous(inForce())
    {
        setFolder(m_folder.path());
    }
    ~SettingsFolderScope() { setFolder(m_previous); }

    SettingsFolderScope(const SettingsFolderScope &) = delete;
    SettingsFolderScope &operator=(const SettingsFolderScope &) = delete;

    bool isValid() const { return m_folder.isValid(); }
    QString path() const { return m_folder.path(); }

    // The folder the user's settings are read from and written to now.
    static QString folderInForce() { return inForce(); }

private:
    static QString &inForce()
    {
        static QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        return folder;
    }
    static void setFolder(const QString &folder)
    {
        inForce() = folder;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    }

    QTemporaryDir m_folder;
    QString m_previous;
};
