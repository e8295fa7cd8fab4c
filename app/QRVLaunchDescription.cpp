#include "app/QRVLaunchDescription.h"

#include "app/QRVLaunchControlPrintScanner.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/SystemLayout.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace {

QStringList libraryFoldersInDomain(unsigned domain)
{
    QStringList folders;
    if (domain & QRVLaunchDescription::UserDomainMask)
        folders.append(QDir::homePath() + QStringLiteral("/Library"));
    if (domain & QRVLaunchDescription::LocalDomainMask)
        folders.append(QStringLiteral("/Library"));
    if (domain & QRVLaunchDescription::NetworkDomainMask)
        folders.append(QStringLiteral("/Network/Library"));
    if (domain & QRVLaunchDescription::SystemDomainMask)
        folders.append(QStringLiteral("/System/Library"));
    return folders;
}

// A disabled list read from a system path; absent, unreadable or invalid counts as empty.
QVariantMap disabledList(const QString &systemPath)
{
    const QString location = SystemLayout::path(systemPath);
    if (!QFileInfo(location).isFile())
        return {};
    const QVariant list = PropertyList::readFile(location);
    return QRVLaunchDescription::isDisableListValid(list) ? list.toMap() : QVariantMap();
}

} // namespace

std::optional<QRVLaunchDescription> QRVLaunchDescription::initWithServiceEntries(const QVariantList &entries)
{
    if (entries.size() != 3)
        return std::nullopt;
    for (const QVariant &entry : entries) {
        if (entry.typeId() != QMetaType::QString)
            return std::nullopt;
    }
    QRVLaunchDescription description;
    description.m_label = entries.at(2).toString();
    const QString status = entries.at(1).toString();
    if (status != QLatin1String("-"))
        description.m_lastExitStatus = status.toLongLong();
    const QString pid = entries.at(0).toString();
    description.m_pid = pid == QLatin1String("-") ? 0 : pid.toULongLong();
    return description;
}

QString QRVLaunchDescription::presentedExitStatus() const
{
    return m_lastExitStatus == std::numeric_limits<qint64>::max() ? QStringLiteral("-") : QString::number(m_lastExitStatus);
}

QString QRVLaunchDescription::description() const
{
    return QStringLiteral("QRVLaunchDescription: %1\t%2\t%3\n").arg(m_pid).arg(presentedExitStatus(), m_label);
}

QString QRVLaunchDescription::launchDefinitionFolderPathInDomain(unsigned domain, bool agent, bool dynamic)
{
    const QStringList folders = libraryFoldersInDomain(domain);
    if (folders.size() != 1) {
        Log::defaultLog().notice(QStringLiteral("QRVLaunchDescription: only one domain must be specified."));
        return {};
    }
    QString folder = folders.first();
    if (dynamic)
        folder = QStringLiteral("/Library/Apple") + folder;
    return folder + (agent ? QStringLiteral("/LaunchAgents") : QStringLiteral("/LaunchDaemons"));
}

QString QRVLaunchDescription::launchControlTargetForDomain(unsigned, bool agent)
{
    return agent ? QStringLiteral("gui/%1").arg(::getuid()) : QStringLiteral("system");
}

std::optional<QVariantMap> QRVLaunchDescription::launchPropertyListsByLabelInDomain(unsigned domain, bool agent,
                                                                                    bool dynamic)
{
    const QString folder = launchDefinitionFolderPathInDomain(domain, agent, dynamic);
    if (folder.isEmpty())
        return std::nullopt;
    const QFileInfoList entries = QDir(SystemLayout::path(folder)).entryInfoList(QDir::Files | QDir::System, QDir::Name);
    if (entries.isEmpty())
        return std::nullopt;
    QVariantMap byLabel;
    for (const QFileInfo &entry : entries) {
        if ((!entry.isFile() && !entry.isSymLink()) || entry.suffix() != QLatin1String("plist"))
            continue;
        const QVariant description = PropertyList::readFile(entry.filePath());
        const QVariant label = description.toMap().value(QStringLiteral("Label"));
        if (description.typeId() == QMetaType::QVariantMap && label.typeId() == QMetaType::QString
            && !label.toString().isEmpty())
            byLabel.insert(label.toString(), description);
    }
    return byLabel;
}

QVariantMap QRVLaunchDescription::effectiveDisableSettingsByBundleIdentifiers()
{
    QVariantMap settings = disabledList(DisabledListFolder + QStringLiteral("/disabled.plist"));
    const QVariantMap user = disabledList(DisabledListFolder + QStringLiteral("/disabled.%1.plist").arg(::getuid()));
    for (auto it = user.cbegin(); it != user.cend(); ++it)
        settings.insert(it.key(), it.value());
    return settings;
}

bool QRVLaunchDescription::isDisableListValid(const QVariant &list)
{
    if (list.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap map = list.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!PropertyList::isNumber(it.value()))
            return false;
    }
    return true;
}

std::optional<QVariantMap> QRVLaunchDescription::dictionaryFromLaunchControlPrintOutput(const QString &output)
{
    if (output.isEmpty())
        return std::nullopt;
    QRVLaunchControlPrintScanner scanner(output, MaximumGroupDepth);
    bool keyValuePair = false;
    int columns = 0;
    if (!scanner.isNextLineInScanner(&keyValuePair, &columns) || !keyValuePair)
        return std::nullopt;
    QString key;
    QVariant value;
    if (!scanner.scanKey(&key, &value) || value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return QVariantMap{{key, value}};
}
