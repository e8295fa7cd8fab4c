#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <limits>
#include <optional>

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
