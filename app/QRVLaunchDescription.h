#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <limits>
#include <optional>

class QRVApplicationDelegate;

// One launchd service as "launchctl print" lists it, and the class operations that read launchd's
// job folders, disabled lists and print output.
class QRVLaunchDescription
{
public:
    static inline const QString SystemDomain = QStringLiteral("kSMDomainSystemLaunchd");
    static inline const QString UserDomain = QStringLiteral("kSMDomainUserLaunchd");
    static inline const QString DisabledListFolder = QStringLiteral("/var/db/com.apple.xpc.launchd");

    // Search-path domains of the platform, as masks.
    enum SearchPathDomain : unsigned { UserDomainMask = 1, LocalDomainMask = 2, NetworkDomainMask = 4, SystemDomainMask = 8 };

    // The deepest nesting of groups the print parser follows; launchctl's output nests a few levels.
    static constexpr int MaximumGroupDepth = 32;

    QRVLaunchDescription() = default;
    // From a services record [pid, status, label], all texts; none for any other shape.
    static std::optional<QRVLaunchDescription> initWithServiceEntries(const QVariantList &entries);

    const QString &label() const { return m_label; }
    qint64 lastExitStatus() const { return m_lastExitStatus; }
    quint64 pid() const { return m_pid; }
    QString presentedExitStatus() const;
    QString description() const;

    // Label to description of every service that "launchctl print <target>", run as the user,
    // lists in the "services" group of its first group; records that do not describe a service
    // are left out. None without a target or a delegate, or when launchctl fails, prints nothing
    // or prints no such list.
    static std::optional<QMap<QString, QRVLaunchDescription>> launchDescriptionsByLabelUsingTargetSpecifier(
        const QString &target, QRVApplicationDelegate *applicationDelegate);
    // The services of the system domain (target "system"), or of the user's domain: those of
    // "user/<uid>" with those of "gui/<uid>" set over them. None without a delegate, for another
    // domain, or when no target of the domain answers.
    static std::optional<QMap<QString, QRVLaunchDescription>> launchDescriptionsByLabelInLaunchDomain(
        const QString &domain, QRVApplicationDelegate *usingApplicationDelegate);

    static QString launchDefinitionFolderPathInDomain(unsigned domain, bool agent, bool dynamic);
    static QString launchControlTargetForDomain(unsigned domain, bool agent);
    // Label to description dictionary of every readable job description in a job folder.
    static std::optional<QVariantMap> launchPropertyListsByLabelInDomain(unsigned domain, bool agent, bool dynamic);
    // The system disabled list with the user's list set over it.
    static QVariantMap effectiveDisableSettingsByBundleIdentifiers();
    static bool isDisableListValid(const QVariant &list);

    // The first top-level group of "launchctl print" output, as {key: dictionary}; none when the
    // text does not start with a group of key-value lines.
    static std::optional<QVariantMap> dictionaryFromLaunchControlPrintOutput(const QString &output);

private:
    QString m_label;
    qint64 m_lastExitStatus = std::numeric_limits<qint64>::max();
    quint64 m_pid = 0;
};
