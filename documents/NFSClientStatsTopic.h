#pragma once

#include "documents/ConfigurationTopic.h"
#include "documents/NFSStatisticsCounters.h"
#include "platform/NotificationCenter.h"

#include <memory>

class NFSKernelStatistics;
class QRVArrayController;
namespace Ui {
class NFSClientStatsTopic;
}

// The topic "Statistics" under "NFS Client": 40 counters of this computer's NFS client, read
// from the shared kernel statistics every second. Only documents of the local computer have it;
// it keeps no document data and writes nothing.
class NFSClientStatsTopic : public ConfigurationTopic
{
    Q_OBJECT

public:
    static inline const QString NameListResource = QStringLiteral("NFSClientItems");

    static bool isRelevantInConfigurationMode(qint64 mode) { return mode == LocalComputerMode; }

    ~NFSClientStatsTopic() override;

    QString localizedName() const override;

    const NFSStatisticsCounters::RowList &clientStatistics() const { return m_clientStatistics; }
    NFSKernelStatistics *statisticsCenter() const { return m_statisticsCenter; }
    QRVArrayController *countersController() const { return m_countersController; }

    // The counts of the rows from the statistics object's counters.
    void update();

protected:
    friend class ConfigurationTopic;
    NFSClientStatsTopic();
    bool loadLayout() override;
    bool canFinishInitialization() override;

private:
    NFSStatisticsCounters::RowList m_clientStatistics{this, QStringLiteral("clientStatistics")};
    NFSKernelStatistics *m_statisticsCenter = nullptr;
    std::unique_ptr<Ui::NFSClientStatsTopic> m_ui;
    QRVArrayController *m_countersController = nullptr;
    NotificationCenter::Token m_updateObservation = 0;
};
