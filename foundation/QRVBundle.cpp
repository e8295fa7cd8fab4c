/*
 * A bundle is recognised by probing its path for a property list, one package style after another;
 * the first style that fits is stored and later decides where contents, resources and executable
 * are looked for. initWithPath() reads the list once into a dictionary, and type, version and
 * identifier come from that copy, the extension and the location. The path getters and trait tests
 * go back to the disk when called. Version lookup builds on the same steps: it collects
 * application folders, opens each as a bundle and ranks the copies that match.
 */
#include "foundation/QRVBundle.h"

#include "platform/PropertyList.h"
#include "platform/SystemLayout.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QVersionNumber>

#include <array>

namespace {

// Indexed by the package style, so the order must match the enumerators 0 to 4. It is also the
// order in which initWithPath() probes, so an earlier entry wins when a bundle holds several.
constexpr std::array<const char *, 5> InfoFileOfStyle = {
    "Contents/Info.plist", "Resources/Info.plist", "Info.plist", "Contents/Info-macos.plist", "Resources/Info-macos.plist",
};

bool isFile(const QString &path)
{
    const QFileInfo file(path);
    return file.exists() && !file.isDir();
}

// The two styles whose files lie inside a "Contents" folder; the other styles have the bundle
// folder itself as their contents path.
bool isContentsStyle(quint64 style)
{
    return style == QRVBundle::ContentsInfoStyle || style == QRVBundle::ContentsMacOSInfoStyle;
}

// The run of digits and dots that version texts are read from, from its first such character.
QString versionRun(const QString &text)
{
    // Only ASCII digits count here, so digits of other scripts end a run or are passed over.
    const auto isVersionCharacter = [](QChar c) { return (c >= u'0' && c <= u'9') || c == u'.'; };
    qsizetype start = 0;
    while (start < text.size() && !isVersionCharacter(text.at(start)))
        ++start;
    qsizetype end = start;
    while (end < text.size() && isVersionCharacter(text.at(end)))
        ++end;
    return text.mid(start, end - start);
}

// The installed copies' version texts are compared component by component; only the run of digits
// and dots counts, so "2.1 (315)" and "2.1" stand equal.
QVersionNumber versionComponents(const QString &text)
{
    // Normalizing drops trailing zeros, so "2.1.0" equals "2.1". An empty part, as in "10..4", or
    // one too large for an int counts as 0.
    QList<int> components;
    for (const QString &part : versionRun(text).split(u'.'))
        components.append(part.toInt());
    return QVersionNumber(components).normalized();
}

// Application bundles in a folder, and in folders inside it that are no bundles (such as
// "Utilities"), a few levels deep.
void collectApplicationBundles(const QString &folder, int levels, QStringList *bundles)
{
    // The level count bounds the recursion, which also ends it when a link leads back to a parent
    // folder. Starting with 3, the folder itself and two levels below it are searched. A bundle
    // that was found is not entered, and neither is a folder with another suffix.
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (entry.suffix() == QLatin1String("app"))
            bundles->append(entry.filePath());
        else if (levels > 1 && entry.suffix().isEmpty())
            collectApplicationBundles(entry.filePath(), levels - 1, bundles);
    }
}

} // namespace

QString QRVBundle::infoPathForBundlePath(const QString &bundlePath, quint64 packageStyle)
{
    if (bundlePath.isEmpty())
        return QString();
    // The style is unsigned, so this one comparison covers the whole table. The path is only
    // composed; whether the file exists is left to the caller.
    if (packageStyle < InfoFileOfStyle.size())
        return QDir(bundlePath).filePath(QString::fromLatin1(InfoFileOfStyle[packageStyle]));
    if (packageStyle == CompositionStyle && QFileInfo(bundlePath).suffix() == QLatin1String("qtz"))
        return bundlePath;
    return QString();
}

std::optional<QRVBundle> QRVBundle::initWithPath(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    QRVBundle bundle;
    bundle.m_bundlePath = path;
    // Probing stops at the first style whose file exists. If none does, the loop leaves style one
    // past CompositionStyle, which the test after it relies on.
    quint64 style = ContentsInfoStyle;
    for (; style <= CompositionStyle; ++style) {
        const QString infoPath = infoPathForBundlePath(path, style);
        if (!infoPath.isEmpty() && isFile(infoPath))
            break;
    }
    if (style > CompositionStyle)
        return std::nullopt;
    bundle.m_packageStyle = style;
    // A list that cannot be read as a dictionary leaves this map empty. A bundle with its list in
    // "Contents" is still returned then, without version or identifier, while a top-level one
    // fails the key test below.
    bundle.m_infoDictionary = PropertyList::readFile(infoPathForBundlePath(path, style)).toMap();
    const QVariantMap &info = bundle.m_infoDictionary;
    if (style == TopLevelInfoStyle && !info.contains(QStringLiteral("MainHTML"))
        && !info.contains(QStringLiteral("MobileAssetProperties")))
        return std::nullopt;

    // Cleaning removes a trailing slash; without that, "/Applications/Foo.app/" would have an
    // empty last component and no suffix to classify by.
    const QFileInfo location(QDir::cleanPath(path));
    const QString extension = location.suffix();
    const bool hasExecutable = !bundle.stringValue(QStringLiteral("CFBundleExecutable")).isEmpty();
    const QDir folder(path);
    // The first matching branch wins, so the order matters: a "component" with an executable
    // inside "Internet Plug-Ins" is a component, and the folder name decides only for what the
    // branches above left over. Suffixes are compared with case. What matches nothing stays
    // OtherSoftware and is still returned.
    if (extension == QLatin1String("app") && isContentsStyle(style) && hasExecutable)
        bundle.m_softwareType = ApplicationSoftware;
    else if (extension == QLatin1String("wdgt") && style == TopLevelInfoStyle)
        bundle.m_softwareType = WidgetSoftware;
    else if ((extension == QLatin1String("saver") || extension == QLatin1String("slideSaver")) && style == ContentsInfoStyle)
        bundle.m_softwareType = ScreenSaverSoftware;
    else if (extension == QLatin1String("prefPane") && style == ContentsInfoStyle && hasExecutable)
        bundle.m_softwareType = PreferencePaneSoftware;
    else if (extension == QLatin1String("component") && isContentsStyle(style) && hasExecutable)
        bundle.m_softwareType = ComponentSoftware;
    else if (isContentsStyle(style) && location.dir().dirName() == QLatin1String("Internet Plug-Ins"))
        bundle.m_softwareType = InternetPlugInSoftware;
    else if (extension == QLatin1String("qtz") && style == CompositionStyle && isQuartzCompositionUsableAsScreenSaverWithContents(info))
        bundle.m_softwareType = ScreenSaverSoftware;
    else if (extension == QLatin1String("asset") && style == TopLevelInfoStyle && folder.exists(QStringLiteral("AssetData"))
             && folder.exists(QStringLiteral("META-INF")))
        bundle.m_softwareType = AssetSoftware;

    // Only a composition usable as a screen saver returns here; any other composition goes on to
    // the version keys and keeps the type OtherSoftware.
    if (style == CompositionStyle && bundle.m_softwareType == ScreenSaverSoftware) {
        // A composition has neither version nor identifier of its own.
        bundle.m_versionString = QStringLiteral("");
        bundle.m_bundleIdentifier = QStringLiteral("");
        return bundle;
    }
    const QString shortVersion = bundle.stringValue(QStringLiteral("CFBundleShortVersionString"));
    const QString buildVersion = bundle.stringValue(QStringLiteral("CFBundleVersion"));
    // "2.1" and "315" give "2.1 (315)", and two equal texts are shown once. With a build version
    // alone the result stays empty, because the short version is what is returned.
    bundle.m_versionString = !shortVersion.isEmpty() && !buildVersion.isEmpty() && shortVersion != buildVersion
                                 ? QStringLiteral("%1 (%2)").arg(shortVersion, buildVersion)
                                 : shortVersion;
    bundle.m_bundleIdentifier = bundle.stringValue(QStringLiteral("CFBundleIdentifier"));
    return bundle;
}

float QRVBundle::versionNumberForApplicationWithIdentifier(const QString &identifier)
{
    QStringList bundles;
    // Both roots are searched to the same depth, and a missing folder adds nothing. The system
    // folder comes first, which matters for copies of equal version below.
    collectApplicationBundles(SystemLayout::path(ApplicationsFolder), 3, &bundles);
    collectApplicationBundles(SystemLayout::path(QDir::homePath() + QStringLiteral("/Applications")), 3, &bundles);
    std::optional<QString> highest;
    for (const QString &path : std::as_const(bundles)) {
        const std::optional<QRVBundle> bundle = initWithPath(path);
        if (!bundle || bundle->softwareType() != ApplicationSoftware || bundle->bundleIdentifier() != identifier)
            continue;
        // Safari's version is taken from its info string, that of other applications from the
        // short version; the build version stands in when the chosen text is empty.
        QString version = bundle->stringValue(identifier == QLatin1String("com.apple.Safari") ? QStringLiteral("CFBundleGetInfoString")
                                                                                              : QStringLiteral("CFBundleShortVersionString"));
        if (version.isEmpty())
            version = bundle->stringValue(QStringLiteral("CFBundleVersion"));
        // Ranking must use the components and not the float: 10.15.6 ranks above 10.9, yet as
        // floats they are 10.156 and 10.9. The strict comparison keeps the copy found first when
        // two are equal.
        if (!highest || QVersionNumber::compare(versionComponents(version), versionComponents(*highest)) > 0)
            highest = version;
    }
    return highest ? versionNumberFromString(*highest) : 0.0f;
}

float QRVBundle::versionNumberFromString(const QString &text)
{
    const QString run = versionRun(text);
    if (run.isEmpty())
        return 0.0f;
    const qsizetype point = run.indexOf(u'.');
    // For "10.15.6" the first point is at index 2, so whole is "10" and fraction "15.6" becomes
    // "156". A text such as ".5" gets the whole part "0", and "7" or "7." the fraction "0".
    QString whole = point < 0 ? run : run.left(point);
    QString fraction = point < 0 ? QString() : run.mid(point + 1).remove(u'.');
    if (whole.isEmpty())
        whole = QStringLiteral("0");
    if (fraction.isEmpty())
        fraction = QStringLiteral("0");
    // The C locale reads "." as the decimal point whatever the user's settings are.
    return QLocale::c().toFloat(whole + u'.' + fraction);
}

bool QRVBundle::isQuartzCompositionUsableAsScreenSaverWithContents(const QVariantMap &contents)
{
    const QVariant protocols = contents.value(QStringLiteral("protocols"));
    // The protocols must form a list; a single string holding the same protocol name is not
    // accepted.
    return protocols.typeId() == QMetaType::QVariantList && protocols.toList().contains(ScreenSaverCompositionProtocol);
}

int QRVBundle::compare(const QRVBundle *other) const
{
    if (!other)
        return 1;
    // Whole file names are compared, extension included, and cleaned first so that a trailing
    // slash does not empty them. QString::compare() promises only a sign, hence the mapping to -1,
    // 0 or 1.
    const int order = QString::compare(QFileInfo(QDir::cleanPath(m_bundlePath)).fileName(),
                                       QFileInfo(QDir::cleanPath(other->m_bundlePath)).fileName(), Qt::CaseInsensitive);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

QString QRVBundle::contentsPath() const
{
    return isContentsStyle(m_packageStyle) ? QDir(m_bundlePath).filePath(QStringLiteral("Contents")) : m_bundlePath;
}

QString QRVBundle::resourcesPath() const
{
    // A top-level bundle keeps its resources beside the list. With a list in "Contents" this gives
    // "Contents/Resources", and with one in "Resources" it gives "Resources" directly inside the
    // bundle.
    return m_packageStyle == TopLevelInfoStyle ? m_bundlePath : QDir(contentsPath()).filePath(QStringLiteral("Resources"));
}

QString QRVBundle::infoDictionaryPath() const
{
    const QString path = infoPathForBundlePath(m_bundlePath, m_packageStyle);
    // The disk is asked again, so the path turns empty if the file has gone since initWithPath(),
    // while infoDictionary() keeps what was read.
    return isFile(path) ? path : QString();
}

QString QRVBundle::developmentLocalization() const
{
    return stringValue(QStringLiteral("CFBundleDevelopmentRegion"));
}

QStringList QRVBundle::namesOfActiveLocalizations() const
{
    QStringList names;
    const QFileInfoList entries = QDir(resourcesPath()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        // The complete base name drops only the last suffix, so "pt-BR.lproj" gives "pt-BR".
        if (entry.suffix() == QLatin1String("lproj") && entry.completeBaseName() != QLatin1String("Base"))
            names.append(entry.completeBaseName());
    }
    return names;
}

QString QRVBundle::nonLocalizedName() const
{
    // Only the last suffix goes: "Foo 2.1.app" gives "Foo 2.1".
    return QFileInfo(QDir::cleanPath(m_bundlePath)).completeBaseName();
}

QString QRVBundle::executablePath() const
{
    QString path;
    if (m_softwareType == WidgetSoftware) {
        // A widget's code lies in a plug-in bundle inside it, so that bundle is opened and asked
        // for its executable. The name stays empty when there is no plug-in bundle, which is why
        // plugInBundle may be dereferenced once the name is known to be non-empty.
        const QString plugIn = stringValue(QStringLiteral("Plugin"));
        const std::optional<QRVBundle> plugInBundle = plugIn.isEmpty() ? std::nullopt : initWithPath(QDir(m_bundlePath).filePath(plugIn));
        const QString name = plugInBundle ? plugInBundle->stringValue(QStringLiteral("CFBundleExecutable")) : QString();
        if (!name.isEmpty())
            path = QDir(plugInBundle->contentsPath()).filePath(QStringLiteral("MacOS/") + name);
    } else if (m_softwareType != OtherSoftware && m_softwareType != AssetSoftware) {
        const QString name = stringValue(QStringLiteral("CFBundleExecutable"));
        if (!name.isEmpty())
            path = QDir(contentsPath()).filePath(QStringLiteral("MacOS/") + name);
    }
    return !path.isEmpty() && isFile(path) ? path : QString();
}

QVariantList QRVBundle::servicesEntries() const
{
    const QVariant services = m_infoDictionary.value(QStringLiteral("NSServices"));
    // Services count for applications only, and a value that is no list is treated as absent.
    return m_softwareType == ApplicationSoftware && services.typeId() == QMetaType::QVariantList ? services.toList() : QVariantList();
}

bool QRVBundle::isCodesigned() const
{
    const QDir contents(contentsPath());
    // Either location of the resource seal will do. Only the file's presence is tested; the
    // signature itself is not verified.
    return QFileInfo(contents.filePath(QStringLiteral("_CodeSignature/CodeResources"))).isFile()
        || QFileInfo(contents.filePath(QStringLiteral("CodeResources"))).isFile();
}

bool QRVBundle::isMRJApplication() const
{
    return m_softwareType == ApplicationSoftware && isFile(QDir(resourcesPath()).filePath(QStringLiteral("MRJApp.properties")));
}

bool QRVBundle::isRevolutionApplication() const
{
    if (m_softwareType != ApplicationSoftware)
        return false;
    const QFileInfoList plugIns = QDir(QDir(contentsPath()).filePath(QStringLiteral("PlugIns"))).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : plugIns) {
        // The name is tested first because opening a bundle reads its property list; one matching
        // support bundle settles the answer.
        if (!entry.fileName().endsWith(QLatin1String("_support.bundle")))
            continue;
        const std::optional<QRVBundle> support = initWithPath(entry.filePath());
        if (support && support->bundleIdentifier().startsWith(QLatin1String("com.runrev")))
            return true;
    }
    return false;
}

QString QRVBundle::description() const
{
    // A null string, as stringValue() returns for a missing key, prints as "(null)", while an
    // empty one prints as nothing between the quotes.
    const auto orNull = [](const QString &text) { return text.isNull() ? QStringLiteral("(null)") : text; };
    // One substitution for all values: a path or identifier holding "%2" stays as it is.
    return QStringLiteral("QRVBundle: '%1' style: %2 type: %3 version: '%4' identifier: '%5' last used: (null)\n")
        .arg(m_bundlePath, QString::number(m_packageStyle), QString::number(m_softwareType), orNull(m_versionString),
             orNull(m_bundleIdentifier));
}

QString QRVBundle::stringValue(const QString &key) const
{
    const QVariant value = m_infoDictionary.value(key);
    // Values are not converted: a version stored as a number reads as missing, just like an absent
    // key.
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}
