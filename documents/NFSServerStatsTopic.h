#pragma once

#include "documents/ConfigurationTopic.h"
#include "documents/NFSStatisticsCounters.h"
#include "platform/NotificationCenter.h"
#include "platform/ObservableList.h"

#include <QVariantList>
#include <QVariantMap>

#include <memory>

class NFSKernelStatistics;
class QCheckBox;
class QRVArrayController;
namespace Ui {
class NFSServerStatsTopic;
}

// The topic "Statistics" under "NFS Server": 30 counters of this computer's NFS server, read
// every second, and the statistics of every share and of every client user, read every minute.
// Only documents of the local computer have it; it keeps no document data and writes nothing.
// Making one refreshes the shared statistics at once, so that it and every other open statistics
// topic are filled without waiting for the timers.
class NFSServerStatsTopic : public ConfigurationTopic
{
    Q_OBJECT

public:
    static inline const QString NameListResource = QStringLiteral("NFSServerItems");

    static bool isRelevantInConfigurationMode(qint64 mode) { return mode == LocalComputerMode; }
    static bool isRelevantForServer() { return true; }

    ~NFSServerStatsTopic() override;

    QString localizedName() const override;

    const NFSStatisticsCounters::RowList &serverStatistics() const { return m_serverStatistics; }
    const ObservableList<QVariantMap> &userStatistics() const { return m_userStatistics; }
    const QVariantList &exportStatistics() const;
    NFSKernelStatistics *statisticsCenter() const { return m_statisticsCenter; }
    QCheckBox *numericAddressSwitch() const;
    QCheckBox *numericUserSwitch() const;
    QRVArrayController *countersController() const { return m_countersController; }
    QRVArrayController *exportsController() const { return m_exportsController; }
    QRVArrayController *usersController() const { return m_usersController; }

    // The counts of the counter rows.
    void update();
    // The share table follows the statistics object's list again, and the user rows are made anew.
    void lowPriorityUpdate();
    // Either switch changed: the user rows show names or numbers at once.
    void changeUserPresentation();

    // One user's row: the statistics dictionary with "Address" replaced by the host name unless
    // numeric addresses are asked for or there is no name, and "UserName" by the account name
    // unless numeric IDs are asked for or the ID has no account.
    static QVariantMap userRowFromStatistics(const QVariantMap &statistics, bool numericAddress, bool numericUser);

protected:
    friend class ConfigurationTopic;
    NFSServerStatsTopic();
    bool loadLayout() override;
    bool canFinishInitialization() override;

private:
    NFSStatisticsCounters::RowList m_serverStatistics{this, QStringLiteral("serverStatistics")};
    ObservableList<QVariantMap> m_userStatistics{this, QStringLiteral("userStatistics")};
    NFSKernelStatistics *m_statisticsCenter = nullptr;
    std::unique_ptr<Ui::NFSServerStatsTopic> m_ui;
    QRVArrayController *m_countersController = nullptr;
    QRVArrayController *m_exportsController = nullptr;
    QRVArrayController *m_usersController = nullptr;
    NotificationCenter::Token m_updateObservation = 0;
    NotificationCenter::Token m_lowPriorityObservation = 0;
};
