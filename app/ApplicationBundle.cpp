/*
 * Locates the process's bundle and answers lookups in its information dictionaries and resources.
 * The first call of mainBundle() derives the bundle folder from the executable's path; when no
 * such folder with an Info.plist is found, it builds a bundle with an empty path and the
 * compiled-in dictionary. The result stays in one static slot, which setMainBundle() overwrites.
 * Lookups prefer the more specific source: a localized entry before the plain one, a file in the
 * bundle before a compiled-in one.
 */
#include "app/ApplicationBundle.h"

#include "platform/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <optional>

namespace {

// An empty optional means that the bundle has not been determined yet. As a function-local static
// it is constructed on first use, whatever the order of static initialisation.
std::optional<ApplicationBundle> &replacedMainBundle()
{
    static std::optional<ApplicationBundle> bundle;
    return bundle;
}

QVariantMap readDictionary(const QString &path)
{
    return PropertyList::readFile(path).toMap();
}

// The translated entries of "<language>.lproj/InfoPlist.plist" in the resources, the first
// of the user's languages that has one.
QVariantMap readLocalizedInfoDictionary(const QString &resourcePath)
{
    // Without a bundle folder the candidates below would start at the root of the file system.
    if (resourcePath.isEmpty())
        return {};
    for (const QString &language : QLocale().uiLanguages()) {
        // Only the part before the first hyphen counts, so "de-AT" looks in "de.lproj".
        const QString candidate = QStringLiteral("%1/%2.lproj/InfoPlist.plist").arg(resourcePath, language.section('-', 0, 0));
        if (QFileInfo(candidate).isFile())
            return readDictionary(candidate);
    }
    return {};
}

} // namespace

// The member order matters here: resourcePath() reads m_bundlePath while the initializer list is
// still running, so the path has to be declared before the dictionaries.
ApplicationBundle::ApplicationBundle(const QString &bundlePath)
    : m_bundlePath(bundlePath)
    , m_infoDictionary(readDictionary(bundlePath + QStringLiteral("/Contents/Info.plist")))
    , m_localizedInfoDictionary(readLocalizedInfoDictionary(resourcePath()))
{
}

ApplicationBundle::ApplicationBundle(const QString &bundlePath, const QVariantMap &infoDictionary,
                                     const QVariantMap &localizedInfoDictionary)
    : m_bundlePath(bundlePath)
    , m_infoDictionary(infoDictionary)
    , m_localizedInfoDictionary(localizedInfoDictionary)
{
}

const ApplicationBundle &ApplicationBundle::mainBundle()
{
    if (!replacedMainBundle()) {
        const QString path = bundlePathForExecutable(QCoreApplication::applicationFilePath());
        if (!path.isEmpty() && QFileInfo(path + QStringLiteral("/Contents/Info.plist")).isFile())
            replacedMainBundle() = ApplicationBundle(path);
        else
            replacedMainBundle() = ApplicationBundle(QString(), embeddedInfoDictionary());
    }
    // setMainBundle() assigns into this same object, so a reference handed out earlier then shows
    // the new bundle's contents.
    return *replacedMainBundle();
}

void ApplicationBundle::setMainBundle(const ApplicationBundle &bundle)
{
    replacedMainBundle() = bundle;
}

QString ApplicationBundle::resourcePath() const
{
    return m_bundlePath.isEmpty() ? QString() : m_bundlePath + QStringLiteral("/Contents/Resources");
}

QString ApplicationBundle::pathForResource(const QString &name, const QString &extension) const
{
    const QString fileName = extension.isEmpty() ? name : QStringLiteral("%1.%2").arg(name, extension);
    if (!m_bundlePath.isEmpty()) {
        const QString inBundle = resourcePath() + QLatin1Char('/') + fileName;
        if (QFileInfo(inBundle).isFile())
            return inBundle;
    }
    // The compiled-in resource has to be registered before the path below can be found.
    Q_INIT_RESOURCE(Tarnwick);
    const QString compiledIn = QStringLiteral(":/Tarnwick/") + fileName;
    return QFileInfo(compiledIn).isFile() ? compiledIn : QString();
}

QString ApplicationBundle::bundleIdentifier() const
{
    return m_infoDictionary.value(QStringLiteral("CFBundleIdentifier")).toString();
}

QVariant ApplicationBundle::objectForInfoDictionaryKey(const QString &key) const
{
    // A key missing from the localized entries gives an invalid QVariant, which is what sends the
    // lookup to the plain dictionary.
    const QVariant localized = m_localizedInfoDictionary.value(key);
    return localized.isValid() ? localized : m_infoDictionary.value(key);
}

QVariantMap ApplicationBundle::embeddedInfoDictionary()
{
    // The resource lives in a static library, which the linker would drop unless asked for.
    Q_INIT_RESOURCE(Tarnwick);
    return readDictionary(QStringLiteral(":/Tarnwick/Info.plist"));
}

QString ApplicationBundle::bundlePathForExecutable(const QString &executablePath)
{
    // By name only: the layout, not the file system, says whether a program lives in a bundle.
    const QStringList parts = QDir::cleanPath(QFileInfo(executablePath).absoluteFilePath()).split('/');
    // "/Applications/X.app/Contents/MacOS/X" splits into six parts, the first one empty; dropping
    // the last three leaves "/Applications/X.app". The size test comes first because the at()
    // calls need that many parts.
    if (parts.size() < 4 || parts.at(parts.size() - 2) != QStringLiteral("MacOS")
        || parts.at(parts.size() - 3) != QStringLiteral("Contents"))
        return QString();
    return parts.mid(0, parts.size() - 3).join('/');
}
