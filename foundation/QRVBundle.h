#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

// Inspects a software bundle on disk without loading it: where its information property list
// lies (its package style), what kind of software it is, its version text, identifier, executable,
// localizations and a few traits. Unreadable files give no or empty answers; nothing is logged.
class QRVBundle
{
public:
    // Where the information property list was found.
    enum PackageStyle : quint64 {
        ContentsInfoStyle = 0,      // "Contents/Info.plist"
        ResourcesInfoStyle = 1,     // "Resources/Info.plist"
        TopLevelInfoStyle = 2,      // "Info.plist" directly inside the bundle
        ContentsMacOSInfoStyle = 3, // "Contents/Info-macos.plist"
        ResourcesMacOSInfoStyle = 4, // "Resources/Info-macos.plist"
        CompositionStyle = 5,       // the path itself, a composition file with the extension "qtz"
    };
    enum SoftwareType : quint64 {
        OtherSoftware = 0,
        ApplicationSoftware = 1,
        WidgetSoftware = 2,
        ScreenSaverSoftware = 3,
        PreferencePaneSoftware = 4,
        ComponentSoftware = 5,
        InternetPlugInSoftware = 6,
        AssetSoftware = 7,
    };

    static inline const QString ScreenSaverCompositionProtocol = QStringLiteral("com.apple.QuartzComposer.protocol.screensaver");
    // The folders of the system root where installed applications are looked for: this one, and
    // "Applications" in the user's home folder.
    static inline const QString ApplicationsFolder = QStringLiteral("/Applications");

    // The information property list's path for a style; empty for an empty path, the composition
    // style without the extension "qtz", or an unknown style.
    static QString infoPathForBundlePath(const QString &bundlePath, quint64 packageStyle);
    // None for an empty path, a folder without an information property list, or a top-level list
    // that holds neither "MainHTML" nor "MobileAssetProperties".
    static std::optional<QRVBundle> initWithPath(const QString &path);

    // The version of the highest installed copy of the application with that identifier, as
    // versionNumberFromString() reads it; 0 when none is installed. Copies are ranked by their
    // version components, so 10.15.6 ranks above 10.9.
    static float versionNumberForApplicationWithIdentifier(const QString &identifier);
    // From the first of "0123456789." on, the longest run of those characters with only its first
    // "." kept, read as a number: "10.15.6" gives 10.156, "Version 4.9.2 (b12)" 4.92; 0 without a run.
    static float versionNumberFromString(const QString &text);
    static bool isQuartzCompositionUsableAsScreenSaverWithContents(const QVariantMap &contents);

    // Case-insensitive order of the last path components: -1, 0 or 1; without another bundle the
    // receiver sorts after it.
    int compare(const QRVBundle *other) const;

    const QString &bundlePath() const { return m_bundlePath; }
    quint64 packageStyle() const { return m_packageStyle; }
    quint64 softwareType() const { return m_softwareType; }
    // Empty (none) when the bundle has no short version; empty too for a composition screen saver.
    const QString &versionString() const { return m_versionString; }
    const QString &bundleIdentifier() const { return m_bundleIdentifier; }
    // The platform records when software was last used; nothing here does, so there is none.
    std::optional<QDateTime> dateLastUsed() const { return std::nullopt; }

    QString contentsPath() const;
    QString resourcesPath() const;
    const QVariantMap &infoDictionary() const { return m_infoDictionary; }
    // Empty when the file is missing or is a folder.
    QString infoDictionaryPath() const;
    QString developmentLocalization() const;
    // The names of the "lproj" folders in the resources folder, "Base" left out, in name order.
    QStringList namesOfActiveLocalizations() const;
    QString nonLocalizedName() const;
    // Empty when the file does not exist or is a folder, for an asset, and for other software.
    QString executablePath() const;
    QVariantList servicesEntries() const;
    bool isCodesigned() const;
    bool isMRJApplication() const;
    bool isRevolutionApplication() const;
    QString description() const;

private:
    QRVBundle() = default;
    QString stringValue(const QString &key) const;

    QString m_bundlePath;
    quint64 m_packageStyle = ContentsInfoStyle;
    quint64 m_softwareType = OtherSoftware;
    QString m_versionString;
    QString m_bundleIdentifier;
    QVariantMap m_infoDictionary;
};
