#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

// The application's bundle: the folder "Tarnwick.app" that the build lays out, with its
// information dictionary ("Contents/Info.plist"), its resources ("Contents/Resources") and the
// helper copy inside it ("Contents/Library/LaunchServices"). The running program finds its
// bundle from its own executable ("Contents/MacOS/Tarnwick"); a program that does not live in a
// bundle, such as a test, still has the information dictionary compiled into the application
// library, so that identity and version never depend on where the executable was started from.
class ApplicationBundle
{
public:
    ApplicationBundle() = default;
    // A bundle at bundlePath; infoDictionary is what "Contents/Info.plist" holds (read from the
    // folder when not given).
    explicit ApplicationBundle(const QString &bundlePath);
    ApplicationBundle(const QString &bundlePath, const QVariantMap &infoDictionary,
                      const QVariantMap &localizedInfoDictionary = {});

    // The process's bundle, found on first use.
    static const ApplicationBundle &mainBundle();
    // Replaces the process's bundle (tests lay out bundles of their own).
    static void setMainBundle(const ApplicationBundle &bundle);

    // Empty when the program does not run from a bundle folder.
    const QString &bundlePath() const { return m_bundlePath; }
    QString resourcePath() const;
    // The file of a resource ("Credits", "rtf"): the bundle's own copy in "Resources", else the
    // copy compiled into the program; empty when there is neither.
    QString pathForResource(const QString &name, const QString &extension) const;
    QString bundleIdentifier() const;
    const QVariantMap &infoDictionary() const { return m_infoDictionary; }
    // The entries translated for the user's language; empty when there are none.
    const QVariantMap &localizedInfoDictionary() const { return m_localizedInfoDictionary; }
    QVariant objectForInfoDictionaryKey(const QString &key) const;

    // The information dictionary compiled into the program.
    static QVariantMap embeddedInfoDictionary();
    // The bundle folder of an executable at Contents/MacOS/<name>; empty otherwise.
    static QString bundlePathForExecutable(const QString &executablePath);

private:
    QString m_bundlePath;
    QVariantMap m_infoDictionary;
    QVariantMap m_localizedInfoDictionary;
};
