/*
 * Service state comes from running launchctl: its printed text goes through the scanner into
 * nested maps and lists, and each record of the "services" list becomes a description keyed by
 * label. Job definitions and disabled settings are instead read from property lists on disk. The
 * lookups are static and keep no state between calls. An empty optional means that the source gave
 * no usable answer, while an empty map means that it answered without entries.
 */
#include "app/QRVLaunchDescription.h"

#include "app/QRVLaunchControlManager.h"
#include "app/QRVLaunchControlPrintScanner.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/SystemLayout.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace {

// Gives one folder for each known bit set in the mask, so 3 gives the home and the local library
// and 0 gives none. The caller uses the count to refuse masks that are not a single domain.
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
    // A "-" leaves the field at its initial maximum value, which presentedExitStatus turns back
    // into "-". Status 0 thus stays distinct from no status.
    if (status != QLatin1String("-"))
        description.m_lastExitStatus = status.toLongLong();
    const QString pid = entries.at(0).toString();
    // Here 0 stands for a service without a process. Text that is not a number also converts to 0.
    description.m_pid = pid == QLatin1String("-") ? 0 : pid.toULongLong();
    return description;
}

QString QRVLaunchDescription::presentedExitStatus() const
{
    return m_lastExitStatus == std::numeric_limits<qint64>::max() ? QStringLiteral("-") : QString::number(m_lastExitStatus);
}

QString QRVLaunchDescription::description() const
{
    // Status and label are filled in by one call, so a "%" sequence inside the status text or
    // label is not taken for a place marker.
    return QStringLiteral("QRVLaunchDescription: %1\t%2\t%3\n").arg(m_pid).arg(presentedExitStatus(), m_label);
}

std::optional<QMap<QString, QRVLaunchDescription>> QRVLaunchDescription::launchDescriptionsByLabelUsingTargetSpecifier(
    const QString &target, QRVApplicationDelegate *applicationDelegate)
{
    if (target.isEmpty() || !applicationDelegate)
        return std::nullopt;
    const auto manager = QRVLaunchControlManager::initForUseWithApplicationDelegate(applicationDelegate);
    // The output strings belong to the last run, so they are read only after the run has returned
    // 0.
    if (manager->runUnprivilegedLaunchControlWithArguments({QStringLiteral("print"), target}) != 0
        || manager->lastStdOutString().isEmpty())
        return std::nullopt;
    const std::optional<QVariantMap> printed = dictionaryFromLaunchControlPrintOutput(manager->lastStdOutString());
    if (!printed || printed->size() != 1)
        return std::nullopt;
    const QVariant group = printed->first();
    // For "system = { services = { 42 0 com.example.job } }" the group is the map under "system"
    // and services is a list with one record. An empty services group is also a list, so the
    // result is then an empty map and not none.
    const QVariant services = group.toMap().value(QStringLiteral("services"));
    if (group.typeId() != QMetaType::QVariantMap || services.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QMap<QString, QRVLaunchDescription> byLabel;
    for (const QVariant &entries : services.toList()) {
        // The parser gives each record as a list of word texts.
        if (entries.typeId() != QMetaType::QVariantList && entries.typeId() != QMetaType::QStringList)
            continue;
        // toList turns a list of words into a list of text variants, the form
        // initWithServiceEntries demands. A label listed twice keeps its later record.
        if (const std::optional<QRVLaunchDescription> service = initWithServiceEntries(entries.toList()))
            byLabel.insert(service->label(), *service);
    }
    return byLabel;
}

std::optional<QMap<QString, QRVLaunchDescription>> QRVLaunchDescription::launchDescriptionsByLabelInLaunchDomain(
    const QString &domain, QRVApplicationDelegate *usingApplicationDelegate)
{
    if (!usingApplicationDelegate)
        return std::nullopt;
    if (domain == SystemDomain)
        return launchDescriptionsByLabelUsingTargetSpecifier(QStringLiteral("system"), usingApplicationDelegate);
    if (domain != UserDomain)
        return std::nullopt;
    const uid_t user = ::getuid();
    std::optional<QMap<QString, QRVLaunchDescription>> services =
        launchDescriptionsByLabelUsingTargetSpecifier(QStringLiteral("user/%1").arg(user), usingApplicationDelegate);
    const std::optional<QMap<QString, QRVLaunchDescription>> graphical =
        launchDescriptionsByLabelUsingTargetSpecifier(QStringLiteral("gui/%1").arg(user), usingApplicationDelegate);
    // One answering target is enough: when either query gives none, the other's result is returned
    // alone, and none comes back only when both fail.
    if (!graphical)
        return services;
    if (!services)
        return graphical;
    services->insert(*graphical); // the graphical session's service wins on equal labels
    return services;
}

// Builds the folder from a single domain bit; no bit or several give an empty string, which
// callers must check. The local domain with agent set gives "/Library/LaunchAgents"; the system
// domain with dynamic set and agent unset gives "/Library/Apple/System/Library/LaunchDaemons".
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
    // The agent flag alone selects the target: for user 501 an agent gives "gui/501", and a daemon
    // gives "system".
    return agent ? QStringLiteral("gui/%1").arg(::getuid()) : QStringLiteral("system");
}

std::optional<QVariantMap> QRVLaunchDescription::launchPropertyListsByLabelInDomain(unsigned domain, bool agent,
                                                                                    bool dynamic)
{
    const QString folder = launchDefinitionFolderPathInDomain(domain, agent, dynamic);
    if (folder.isEmpty())
        return std::nullopt;
    // QDir::System also lists broken links and special files, which is why each entry is tested
    // again below. Sorting by name makes the outcome fixed when two files carry the same label:
    // the later name wins.
    const QFileInfoList entries = QDir(SystemLayout::path(folder)).entryInfoList(QDir::Files | QDir::System, QDir::Name);
    // A missing or empty folder gives none, but a folder whose files are all skipped gives an
    // empty map.
    if (entries.isEmpty())
        return std::nullopt;
    QVariantMap byLabel;
    for (const QFileInfo &entry : entries) {
        if ((!entry.isFile() && !entry.isSymLink()) || entry.suffix() != QLatin1String("plist"))
            continue;
        const QVariant description = PropertyList::readFile(entry.filePath());
        const QVariant label = description.toMap().value(QStringLiteral("Label"));
        // The file's own Label is the key, whatever the file is called. Files without a non-empty
        // text label are skipped and do not fail the whole lookup.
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
    // User entries are inserted last, so they replace system entries with the same key; keys found
    // in only one list are kept.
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
        // One value that is not a number makes the whole list invalid, and disabledList then
        // treats it as empty. An empty map is valid.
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
    // A plain value arrives as text and a group of records or an empty group as a list, so only a
    // group of pairs passes. Text after that first group is not looked at.
    if (!scanner.scanKey(&key, &value) || value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return QVariantMap{{key, value}};
}
