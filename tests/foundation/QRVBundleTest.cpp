/*
 * Checks how a bundle on disk is recognised and described: its package style, kind of software,
 * version, identifier, executable, localizations and traits. Fixtures are written below a
 * TemporarySystemRoot, mostly as property lists made from maps, and then opened with
 * QRVBundle::initWithPath, which gives nothing when the path is no bundle. One parameterised test
 * runs a table of bundle folders through the same checks. Separate tests cover composition files,
 * paths and ordering, the parsing of version texts and the search for the highest installed
 * version.
 */
#include "foundation/QRVBundle.h"
#include "platform/PropertyList.h"
#include "support/TemporarySystemRoot.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

QByteArray plist(const QVariantMap &contents)
{
    return PropertyList::toData(contents, PropertyList::Format::XML);
}

// The usual info of an application, varied by the rows through with(). Short version and build
// version differ, so the version text shows both, as "2.1 (315)".
const QVariantMap ApplicationInfo{
    {QStringLiteral("CFBundleExecutable"), QStringLiteral("Run")},
    {QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.run")},
    {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.1")},
    {QStringLiteral("CFBundleVersion"), QStringLiteral("315")},
};

// One bundle folder of a fixture: its files (relative path to contents), under a folder path.
struct BundleCase
{
    // Becomes the last part of the test's name, so it must be unique and made of plain letters and
    // digits.
    const char *name;
    const char *path; // inside the fixture folder
    // A path ending in a slash stands for a folder, and its contents are ignored.
    QList<std::pair<QString, QByteArray>> files;
    // Follows from where the info file was found: 0 for Contents/Info.plist, 1 for
    // Resources/Info.plist, 2 for one at the top, 3 and 4 for Info-macos.plist in Contents and in
    // Resources. Without a value the row expects no bundle, and the members below are not looked
    // at.
    std::optional<quint64> style; // none: not inspected
    // The suffix alone does not decide. An .app without an executable key, or with its info in
    // Resources, counts as other software, and so does an asset that lacks one of its two folders.
    quint64 type;
    // Null without a short version, even if there is a build version. Both are shown when they
    // differ, but a build version equal to the short one is left out, so 2.1 with build 2.1 gives
    // just "2.1".
    QString version;
    QString identifier;
    // The info naming an executable is not enough, the file must be there too: Same.app names Run
    // but has no such file, so none is expected. For the widget it is looked up inside the plug-in
    // that its info names.
    QString executable; // relative to the bundle; empty: none
};

// A failure names the row.
void PrintTo(const BundleCase &row, std::ostream *out)
{
    *out << row.name;
}

QList<std::pair<QString, QByteArray>> infoAt(const char *file, const QVariantMap &info, QList<std::pair<QString, QByteArray>> more = {})
{
    // The list was taken by value, so the caller's files stay untouched. The info file comes
    // first, followed by the additional ones.
    more.prepend({QString::fromLatin1(file), plist(info)});
    return more;
}

QVariantMap with(QVariantMap info, const QString &key, const QVariant &value)
{
    // An invalid value means removal of the key. An empty text is still a valid value and is
    // stored, which makes "present but empty" a case of its own. The map is a copy, so the shared
    // ApplicationInfo never changes.
    if (value.isValid())
        info.insert(key, value);
    else
        info.remove(key);
    return info;
}

class QRVBundleStyles : public testing::TestWithParam<BundleCase>
{
};

} // namespace

TEST_P(QRVBundleStyles, StyleTypeVersionIdentifierAndExecutable)
{
    const BundleCase &c = GetParam();
    TemporarySystemRoot root;
    // The full path on the host, as QDir and initWithPath need it. The call to writeFile below
    // takes the path as seen from the root instead.
    const QString bundle = root.path(QStringLiteral("/fixture/") + QString::fromLatin1(c.path));
    // Makes parent folders as well, which the plug-in row needs because its path has two levels.
    ASSERT_TRUE(QDir().mkpath(bundle));
    for (const auto &[file, contents] : c.files) {
        if (file.endsWith(u'/')) {
            ASSERT_TRUE(QDir().mkpath(QDir(bundle).filePath(file)));
        } else {
            // Both parts are filled in by one call of arg, so a percent sign in the first could
            // not be taken for the second placeholder. The mode gives execute permission to all
            // files of a row, including the programs.
            ASSERT_TRUE(root.writeFile(QStringLiteral("/fixture/%1/%2").arg(QString::fromLatin1(c.path), file), contents, 0755));
        }
    }
    const std::optional<QRVBundle> inspected = QRVBundle::initWithPath(bundle);
    // Must come first and must stop the test on a mismatch, since the lines below dereference both
    // optionals.
    ASSERT_EQ(inspected.has_value(), c.style.has_value());
    if (!inspected)
        return;
    EXPECT_EQ(inspected->bundlePath(), bundle);
    EXPECT_EQ(inspected->packageStyle(), *c.style);
    EXPECT_EQ(inspected->softwareType(), c.type);
    EXPECT_EQ(inspected->versionString(), c.version);
    // QString counts a null and an empty text as equal, so the comparison above cannot tell a
    // missing version from an empty one.
    EXPECT_EQ(inspected->versionString().isNull(), c.version.isNull());
    EXPECT_EQ(inspected->bundleIdentifier(), c.identifier);
    EXPECT_EQ(inspected->executablePath(), c.executable.isEmpty() ? QString() : QDir(bundle).filePath(c.executable));
    // Ties the two ways to the info file together: the path the bundle reports must be the one
    // computed from its style.
    EXPECT_EQ(inspected->infoDictionaryPath(), QRVBundle::infoPathForBundlePath(bundle, *c.style));
    EXPECT_FALSE(inspected->dateLastUsed());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, QRVBundleStyles,
    testing::Values(
        BundleCase{"Application", "Run.app", infoAt("Contents/Info.plist", ApplicationInfo, {{"Contents/MacOS/Run", "#!/bin/sh\n"}}),
            0, QRVBundle::ApplicationSoftware, QStringLiteral("2.1 (315)"), QStringLiteral("com.example.run"), QStringLiteral("Contents/MacOS/Run")},
        BundleCase{"ApplicationWithEqualBuild", "Same.app",
            infoAt("Contents/Info.plist", with(ApplicationInfo, QStringLiteral("CFBundleVersion"), QStringLiteral("2.1"))),
            0, QRVBundle::ApplicationSoftware, QStringLiteral("2.1"), QStringLiteral("com.example.run"), QString()},
        BundleCase{"ApplicationWithoutShortVersion", "Build.app",
            infoAt("Contents/Info.plist", with(ApplicationInfo, QStringLiteral("CFBundleShortVersionString"), QVariant())),
            0, QRVBundle::ApplicationSoftware, QString(), QStringLiteral("com.example.run"), QString()},
        BundleCase{"ApplicationWithoutExecutableKey", "Empty.app",
            infoAt("Contents/Info.plist", with(ApplicationInfo, QStringLiteral("CFBundleExecutable"), QVariant()),
                {{"Contents/MacOS/Run", "x"}}),
            0, QRVBundle::OtherSoftware, QStringLiteral("2.1 (315)"), QStringLiteral("com.example.run"), QString()},
        BundleCase{"ApplicationOfTheOtherInfoFile", "Other.app",
            infoAt("Contents/Info-macos.plist", ApplicationInfo, {{"Contents/MacOS/Run", "x"}}),
            3, QRVBundle::ApplicationSoftware, QStringLiteral("2.1 (315)"), QStringLiteral("com.example.run"), QStringLiteral("Contents/MacOS/Run")},
        BundleCase{"ApplicationWithResourcesInfo", "Flat.app", infoAt("Resources/Info.plist", ApplicationInfo, {{"MacOS/Run", "x"}}),
            1, QRVBundle::OtherSoftware, QStringLiteral("2.1 (315)"), QStringLiteral("com.example.run"), QString()},
        BundleCase{"ResourcesOtherInfo", "Flat.bundle", infoAt("Resources/Info-macos.plist", ApplicationInfo),
            4, QRVBundle::OtherSoftware, QStringLiteral("2.1 (315)"), QStringLiteral("com.example.run"), QString()},
        BundleCase{"ContentsInfoWinsOverTheOthers", "Both.app",
            infoAt("Contents/Info.plist", ApplicationInfo,
                {{"Resources/Info.plist", plist(with(ApplicationInfo, QStringLiteral("CFBundleIdentifier"), QStringLiteral("other")))}}),
            0, QRVBundle::ApplicationSoftware, QStringLiteral("2.1 (315)"), QStringLiteral("com.example.run"), QString()},
        BundleCase{"InfoFileThatIsAFolder", "Folder.app", {{"Contents/Info.plist/", {}}, {"Resources/Info.plist", plist(ApplicationInfo)}},
            1, QRVBundle::OtherSoftware, QStringLiteral("2.1 (315)"), QStringLiteral("com.example.run"), QString()},
        BundleCase{"Widget", "Clock.wdgt",
            infoAt("Info.plist", {{QStringLiteral("MainHTML"), QStringLiteral("Clock.html")}, {QStringLiteral("Plugin"), QStringLiteral("Tick.widgetplugin")},
                                  {QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.clock")},
                                  {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.0")}},
                {{"Tick.widgetplugin/Contents/Info.plist", plist({{QStringLiteral("CFBundleExecutable"), QStringLiteral("Tick")}})},
                 {"Tick.widgetplugin/Contents/MacOS/Tick", "x"}}),
            2, QRVBundle::WidgetSoftware, QStringLiteral("1.0"), QStringLiteral("com.example.clock"),
            QStringLiteral("Tick.widgetplugin/Contents/MacOS/Tick")},
        BundleCase{"TopLevelInfoWithoutMainHTML", "Plain.wdgt", infoAt("Info.plist", ApplicationInfo), std::nullopt, 0, {}, {}, {}},
        BundleCase{"ScreenSaver", "Stars.saver", infoAt("Contents/Info.plist", ApplicationInfo, {{"Contents/MacOS/Run", "x"}}),
            0, QRVBundle::ScreenSaverSoftware, QStringLiteral("2.1 (315)"), QStringLiteral("com.example.run"), QStringLiteral("Contents/MacOS/Run")},
        BundleCase{"SlideScreenSaver", "Photos.slideSaver", infoAt("Contents/Info.plist", ApplicationInfo),
            0, QRVBundle::ScreenSaverSoftware, QStringLiteral("2.1 (315)"), QStringLiteral("com.example.run"), QString()},
        BundleCase{"PreferencePane", "Sharing.prefPane", infoAt("Contents/Info.plist", ApplicationInfo, {{"Contents/MacOS/Run", "x"}}),
            0, QRVBundle::PreferencePaneSoftware, QStringLiteral("2.1 (315)"), QStringLiteral("com.example.run"), QStringLiteral("Contents/MacOS/Run")},
        BundleCase{"Component", "Codec.component", infoAt("Contents/Info-macos.plist", ApplicationInfo),
            3, QRVBundle::ComponentSoftware, QStringLiteral("2.1 (315)"), QStringLiteral("com.example.run"), QString()},
        BundleCase{"InternetPlugIn", "Internet Plug-Ins/Viewer.plugin", infoAt("Contents/Info.plist", ApplicationInfo),
            0, QRVBundle::InternetPlugInSoftware, QStringLiteral("2.1 (315)"), QStringLiteral("com.example.run"), QString()},
        BundleCase{"Asset", "Voice.asset",
            infoAt("Info.plist", {{QStringLiteral("MobileAssetProperties"), QVariantMap{}}, {QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.voice")}},
                {{"AssetData/", {}}, {"META-INF/", {}}}),
            2, QRVBundle::AssetSoftware, QString(), QStringLiteral("com.example.voice"), QString()},
        BundleCase{"AssetWithoutItsFolders", "Half.asset", infoAt("Info.plist", {{QStringLiteral("MobileAssetProperties"), QVariantMap{}}}, {{"AssetData/", {}}}),
            2, QRVBundle::OtherSoftware, QString(), QString(), QString()},
        BundleCase{"MalformedInfo", "Broken.app", {{"Contents/Info.plist", "<plist><dict><key>x"}, {"Contents/MacOS/Run", "x"}},
            0, QRVBundle::OtherSoftware, QString(), QString(), QString()},
        BundleCase{"InfoThatIsNoDictionary", "List.app", {{"Contents/Info.plist", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"}},
            0, QRVBundle::OtherSoftware, QString(), QString(), QString()},
        BundleCase{"NoInfoAtAll", "Bare.app", {{"Contents/MacOS/Run", "x"}}, std::nullopt, 0, {}, {}, {}}),
    [](const testing::TestParamInfo<BundleCase> &info) { return std::string(info.param.name); });

// A composition file is its own property list: usable as a screen saver only with the protocol.
TEST(QRVBundle, CompositionFiles)
{
    TemporarySystemRoot root;
    const QVariantMap saver{{QStringLiteral("protocols"), QVariantList{QRVBundle::ScreenSaverCompositionProtocol}}};
    const QVariantMap other{{QStringLiteral("protocols"), QVariantList{QStringLiteral("com.example.other")}},
                            {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("3")}};
    ASSERT_TRUE(root.writeFile(QStringLiteral("/c/Waves.qtz"), plist(saver)));
    ASSERT_TRUE(root.writeFile(QStringLiteral("/c/Other.qtz"), plist(other)));
    // The same contents under another suffix, so the rejection below can only come from the file's
    // name.
    ASSERT_TRUE(root.writeFile(QStringLiteral("/c/Waves.txt"), plist(saver)));

    const auto waves = QRVBundle::initWithPath(root.path(QStringLiteral("/c/Waves.qtz")));
    ASSERT_TRUE(waves);
    EXPECT_EQ(waves->packageStyle(), QRVBundle::CompositionStyle);
    EXPECT_EQ(waves->softwareType(), QRVBundle::ScreenSaverSoftware);
    // Empty but not null, unlike a bundle folder without a short version, whose version is null.
    EXPECT_TRUE(waves->versionString().isEmpty() && !waves->versionString().isNull());
    // There is no folder to look into, so the file stands for its own contents.
    EXPECT_EQ(waves->contentsPath(), waves->bundlePath());
    EXPECT_EQ(waves->executablePath(), QString());
    EXPECT_EQ(waves->nonLocalizedName(), QStringLiteral("Waves"));

    const auto composition = QRVBundle::initWithPath(root.path(QStringLiteral("/c/Other.qtz")));
    ASSERT_TRUE(composition);
    // A composition without the screen saver protocol is still opened; only its type differs.
    EXPECT_EQ(composition->softwareType(), QRVBundle::OtherSoftware);
    EXPECT_EQ(composition->versionString(), QStringLiteral("3"));
    EXPECT_FALSE(QRVBundle::initWithPath(root.path(QStringLiteral("/c/Waves.txt"))));
    EXPECT_FALSE(QRVBundle::initWithPath(QString()));
    // The protocol name is the right one, but it must be an element of a list to count.
    EXPECT_FALSE(QRVBundle::isQuartzCompositionUsableAsScreenSaverWithContents(
        {{QStringLiteral("protocols"), QRVBundle::ScreenSaverCompositionProtocol}})); // a text, not a list
}

TEST(QRVBundle, InfoPathsOfTheStyles)
{
    // Neither path in this test exists on disk: the info path is put together from the bundle path
    // and the style alone.
    const QString b = QStringLiteral("/x/B.app");
    EXPECT_EQ(QRVBundle::infoPathForBundlePath(b, 0), QStringLiteral("/x/B.app/Contents/Info.plist"));
    EXPECT_EQ(QRVBundle::infoPathForBundlePath(b, 1), QStringLiteral("/x/B.app/Resources/Info.plist"));
    EXPECT_EQ(QRVBundle::infoPathForBundlePath(b, 2), QStringLiteral("/x/B.app/Info.plist"));
    EXPECT_EQ(QRVBundle::infoPathForBundlePath(b, 3), QStringLiteral("/x/B.app/Contents/Info-macos.plist"));
    EXPECT_EQ(QRVBundle::infoPathForBundlePath(b, 4), QStringLiteral("/x/B.app/Resources/Info-macos.plist"));
    // Style 5 means a file that is its own property list. A .qtz path therefore comes back
    // unchanged, as the next check shows, while an application path gives nothing.
    EXPECT_EQ(QRVBundle::infoPathForBundlePath(b, 5), QString());
    EXPECT_EQ(QRVBundle::infoPathForBundlePath(QStringLiteral("/x/C.qtz"), 5), QStringLiteral("/x/C.qtz"));
    // One past the highest style, which gives an empty path, as does an empty bundle path with a
    // valid style.
    EXPECT_EQ(QRVBundle::infoPathForBundlePath(b, 6), QString());
    EXPECT_EQ(QRVBundle::infoPathForBundlePath(QString(), 0), QString());
}

// Paths, localizations, services and traits of one application bundle.
TEST(QRVBundle, LocalizationsPathsAndTraits)
{
    TemporarySystemRoot root;
    QVariantMap info = ApplicationInfo;
    info.insert(QStringLiteral("CFBundleDevelopmentRegion"), QStringLiteral("en"));
    info.insert(QStringLiteral("NSServices"), QVariantList{QVariantMap{{QStringLiteral("NSMenuItem"), QStringLiteral("Share")}}});
    ASSERT_TRUE(root.writeFile(QStringLiteral("/A/Run.app/Contents/Info.plist"), plist(info)));
    // Base.lproj is no language and must be missing from the names. The others are made out of
    // alphabetical order, while the list is expected as de, en, fr.
    for (const char *folder : {"Base.lproj", "en.lproj", "de.lproj", "fr.lproj"})
        ASSERT_TRUE(root.makeFolder(QStringLiteral("/A/Run.app/Contents/Resources/") + QLatin1String(folder)));
    // Contains .lproj but does not end in it, and is a file rather than a folder.
    ASSERT_TRUE(root.writeFile(QStringLiteral("/A/Run.app/Contents/Resources/notes.lproj.txt"), "not a localization"));
    // The executable goes where the info names it, so that this is a complete application bundle.
    ASSERT_TRUE(root.writeFile(QStringLiteral("/A/Run.app/Contents/MacOS/Run"), "x", 0755));
    // This file and the two that follow are the marks for the three trait checks below. The widget
    // and Bare.app have none of them and serve as counterexamples.
    ASSERT_TRUE(root.writeFile(QStringLiteral("/A/Run.app/Contents/_CodeSignature/CodeResources"), "x"));
    ASSERT_TRUE(root.writeFile(QStringLiteral("/A/Run.app/Contents/Resources/MRJApp.properties"), "x"));
    ASSERT_TRUE(root.writeFile(QStringLiteral("/A/Run.app/Contents/PlugIns/Engine_support.bundle/Contents/Info.plist"),
                               plist({{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.runrev.engine")}})));

    const QString path = root.path(QStringLiteral("/A/Run.app"));
    const auto bundle = QRVBundle::initWithPath(path);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->contentsPath(), path + QStringLiteral("/Contents"));
    EXPECT_EQ(bundle->resourcesPath(), path + QStringLiteral("/Contents/Resources"));
    EXPECT_EQ(bundle->namesOfActiveLocalizations(), (QStringList{QStringLiteral("de"), QStringLiteral("en"), QStringLiteral("fr")}));
    EXPECT_EQ(bundle->developmentLocalization(), QStringLiteral("en"));
    EXPECT_EQ(bundle->nonLocalizedName(), QStringLiteral("Run"));
    EXPECT_EQ(bundle->servicesEntries().size(), 1);
    EXPECT_TRUE(bundle->isCodesigned());
    EXPECT_TRUE(bundle->isMRJApplication());
    EXPECT_TRUE(bundle->isRevolutionApplication());
    // Type 1 is the application. The missing date of last use is printed as "(null)", and the text
    // ends with a line break.
    EXPECT_EQ(bundle->description(),
              QStringLiteral("QRVBundle: '%1' style: 0 type: 1 version: '2.1 (315)' identifier: 'com.example.run' last used: (null)\n").arg(path));

    // A top-level bundle keeps its resources at its top; an unreadable resources folder has none.
    ASSERT_TRUE(root.writeFile(QStringLiteral("/A/Note.wdgt/Info.plist"), plist({{QStringLiteral("MainHTML"), QStringLiteral("n.html")}})));
    // Placed directly in the bundle and not in a Resources folder, because style 2 keeps its
    // resources at the top.
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/A/Note.wdgt/it.lproj")));
    const auto widget = QRVBundle::initWithPath(root.path(QStringLiteral("/A/Note.wdgt")));
    ASSERT_TRUE(widget);
    EXPECT_EQ(widget->resourcesPath(), widget->bundlePath());
    EXPECT_EQ(widget->namesOfActiveLocalizations(), QStringList{QStringLiteral("it")});
    EXPECT_FALSE(widget->isCodesigned());
    EXPECT_FALSE(widget->isMRJApplication());
    EXPECT_TRUE(widget->servicesEntries().isEmpty());
    // A null version and a null identifier are printed as "(null)" inside the quotes, so they stay
    // visible in a log.
    EXPECT_EQ(widget->description(),
              QStringLiteral("QRVBundle: '%1' style: 2 type: 2 version: '(null)' identifier: '(null)' last used: (null)\n")
                  .arg(widget->bundlePath()));

    // A path that looks like it holds placeholders stands as it is.
    ASSERT_TRUE(root.writeFile(QStringLiteral("/A/100%2 Tools.wdgt/Info.plist"), plist({{QStringLiteral("MainHTML"), QStringLiteral("n.html")}})));
    const auto oddlyNamed = QRVBundle::initWithPath(root.path(QStringLiteral("/A/100%2 Tools.wdgt")));
    ASSERT_TRUE(oddlyNamed);
    // With chained calls of arg, the %2 in the folder's name would be taken for a placeholder and
    // replaced by a later value. The expected text is therefore joined with plus signs and depends
    // on no substitution at all.
    EXPECT_EQ(oddlyNamed->description(),
              QStringLiteral("QRVBundle: '") + oddlyNamed->bundlePath()
                  + QStringLiteral("' style: 2 type: 2 version: '(null)' identifier: '(null)' last used: (null)\n"));
    EXPECT_TRUE(oddlyNamed->bundlePath().endsWith(QStringLiteral("/A/100%2 Tools.wdgt")));

    ASSERT_TRUE(root.writeFile(QStringLiteral("/A/Bare.app/Contents/Info.plist"), plist(ApplicationInfo)));
    const auto bare = QRVBundle::initWithPath(root.path(QStringLiteral("/A/Bare.app")));
    ASSERT_TRUE(bare);
    // This bundle has no Resources folder at all, which must give an empty list and no failure.
    EXPECT_TRUE(bare->namesOfActiveLocalizations().isEmpty());
    EXPECT_FALSE(bare->isRevolutionApplication());

    // Ordered by last path component, ignoring case; a missing bundle sorts first.
    EXPECT_EQ(bundle->compare(&*bare), 1);
    // Bare.app comes before Run.app. The same pair was compared the other way round just above,
    // which shows that swapping the two flips the sign.
    EXPECT_EQ(bare->compare(&*bundle), -1);
    ASSERT_TRUE(root.writeFile(QStringLiteral("/B/RUN.app/Contents/Info.plist"), plist(ApplicationInfo)));
    const auto upper = QRVBundle::initWithPath(root.path(QStringLiteral("/B/RUN.app")));
    ASSERT_TRUE(upper);
    // Run.app and RUN.app lie in different folders, yet they count as equal: neither the folder
    // nor the case of the name matters. Equal here does not mean the same bundle.
    EXPECT_EQ(bundle->compare(&*upper), 0);
    EXPECT_EQ(bundle->compare(nullptr), 1);
}

TEST(QRVBundle, VersionNumberFromString)
{
    // Text before the number is skipped, the first dot becomes the decimal point and later dots
    // are dropped, so 10.15.6 reads as 10.156 and 1..2 as 1.2. The number ends at the first
    // character that is neither digit nor dot: v3.0b2 gives 3.0. Without any digit the result is
    // 0. Numbers made this way do not sort like versions, since 10.156 is less than 10.9.
    const struct
    {
        const char *text;
        float number;
    } cases[] = {
        {"10.15.6", 10.156f},
        {"Version 4.9.2 (b12)", 4.92f},
        {"2.1 (315)", 2.1f},
        {"10.9", 10.9f},
        {"7", 7.0f},
        {".5", 0.5f},
        {"1..2", 1.2f},
        {"1.2.3.4", 1.234f},
        {"v3.0b2", 3.0f},
        {"12.", 12.0f},
        {".", 0.0f},
        {"", 0.0f},
        {"none", 0.0f},
    };
    for (const auto &c : cases)
        EXPECT_FLOAT_EQ(QRVBundle::versionNumberFromString(QString::fromLatin1(c.text)), c.number) << c.text;
}

// Installed copies in the root's application folders, and in the user's: the highest by version
// components wins, so 10.15.6 is not taken for lower than 10.9.
TEST(QRVBundle, HighestInstalledVersionOfAnApplication)
{
    TemporarySystemRoot root;
    // Writes nothing but the info file. That is enough for an installed copy to count as an
    // application, because the type depends on the executable key and not on the program being
    // there.
    const auto install = [&](const QString &folder, const QVariantMap &info) {
        return root.writeFile(folder + QStringLiteral("/Contents/Info.plist"), plist(info));
    };
    // The real home path of the user running the test, but used below the temporary root, so
    // nothing is written to the home folder itself.
    const QString home = QDir::homePath();
    // The version that would win if the copies were compared as decimal numbers, 10.9 against
    // 10.156.
    ASSERT_TRUE(install(QStringLiteral("/Applications/Run.app"), with(ApplicationInfo, QStringLiteral("CFBundleShortVersionString"), QStringLiteral("10.9"))));
    // Lies one folder deeper and has another file name, so the copy must be found in the subfolder
    // and recognised by its identifier.
    ASSERT_TRUE(install(QStringLiteral("/Applications/Utilities/Run 2.app"),
                        with(ApplicationInfo, QStringLiteral("CFBundleShortVersionString"), QStringLiteral("10.15.6"))));
    // By components this is between the other two: 15 is more than 10, and 10 is more than 9.
    ASSERT_TRUE(install(home + QStringLiteral("/Applications/Run.app"),
                        with(ApplicationInfo, QStringLiteral("CFBundleShortVersionString"), QStringLiteral("10.10"))));
    // Not counted: another identifier, and a copy without an executable that is no application.
    ASSERT_TRUE(install(QStringLiteral("/Applications/Else.app"),
                        with(with(ApplicationInfo, QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.else")),
                             QStringLiteral("CFBundleShortVersionString"), QStringLiteral("99"))));
    // Has the identifier searched for and the highest version among its copies, so counting it
    // would give 50 instead of 10.156.
    ASSERT_TRUE(install(QStringLiteral("/Applications/Broken.app"),
                        with(with(ApplicationInfo, QStringLiteral("CFBundleExecutable"), QVariant()),
                             QStringLiteral("CFBundleShortVersionString"), QStringLiteral("50"))));

    // The winner is chosen by its components, and only then is its text turned into a number,
    // 10.15.6 into 10.156.
    EXPECT_FLOAT_EQ(QRVBundle::versionNumberForApplicationWithIdentifier(QStringLiteral("com.example.run")), 10.156f);
    EXPECT_FLOAT_EQ(QRVBundle::versionNumberForApplicationWithIdentifier(QStringLiteral("com.example.else")), 99.0f);
    // Zero stands for not installed. A version text without digits also turns into zero, so the
    // two cannot be told apart by the number.
    EXPECT_FLOAT_EQ(QRVBundle::versionNumberForApplicationWithIdentifier(QStringLiteral("com.example.none")), 0.0f);

    // Without a short version the build version counts.
    ASSERT_TRUE(install(QStringLiteral("/Applications/Build.app"),
                        with(with(with(ApplicationInfo, QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.build")),
                                  QStringLiteral("CFBundleShortVersionString"), QStringLiteral("")),
                             QStringLiteral("CFBundleVersion"), QStringLiteral("315"))));
    // The short version is present but empty here, and this counts as having none, so the build
    // version 315 is used. The copy was installed after the earlier searches and must still be
    // found.
    EXPECT_FLOAT_EQ(QRVBundle::versionNumberForApplicationWithIdentifier(QStringLiteral("com.example.build")), 315.0f);
}
