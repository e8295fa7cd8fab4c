/*
 * Reads single path values from the profile and uses the data-volume prefix to map paths in both
 * directions. Every question asks for the profile anew, and an unusable value becomes an empty
 * text, which the mappings take as "no prefix".
 */
#include "platform/SystemRootProfile.h"

#include "platform/PathUtilities.h"
#include "platform/PropertyList.h"
#include "platform/SystemLayout.h"

#include <QVariantMap>

QString SystemRootProfile::pathValue(const QString &key)
{
    const QVariant plist = PropertyList::readFile(SystemLayout::path(Path));
    // A missing file or another top-level type gives an empty map, hence no value.
    const QVariant value = plist.toMap().value(key);
    if (value.typeId() != QMetaType::QString)
        return {};
    QString path = value.toString();
    if (!path.startsWith(u'/'))
        return {};
    // "/Data//" becomes "/Data", while "/" itself stays.
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

QString SystemRootProfile::dataVolumePrefix()
{
    const QString prefix = pathValue(DataVolumePrefixKey);
    // The root itself as prefix would move nothing.
    return prefix == QLatin1String("/") ? QString() : prefix;
}

QString SystemRootProfile::automounterServerFolder()
{
    return pathValue(AutomounterServerFolderKey);
}

QString SystemRootProfile::pathOnDataVolume(const QString &path)
{
    const QString prefix = dataVolumePrefix();
    if (prefix.isEmpty() || path.startsWith(prefix))
        return path;
    return PathUtilities::stringByAppendingPathComponent(prefix, path);
}

QString SystemRootProfile::firmLinkedPathOfDataVolumePath(const QString &path)
{
    const QString prefix = dataVolumePrefix();
    if (prefix.isEmpty() || !path.startsWith(prefix))
        return {};
    const QString rest = path.mid(prefix.size());
    // With the prefix "/Data", "/Data/Users" gives "/Users"; "/Databank" leaves "bank", which has
    // no leading slash and is refused.
    if (rest.size() <= 1 || !rest.startsWith(u'/'))
        return {};
    return rest;
}
