#pragma once

#include "documents/ConfigurationTopic.h"
#include "documents/NFSServiceBrowsePanel.h"
#include "platform/NotificationCenter.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QVariantMap>

class QLabel;
class QListWidget;
class QPushButton;
class QSplitter;
class QTableView;

// "Shared Objects": what an NFS server exports right now, as the server itself reports it,
// rather than what a file says. It shows this computer's exports, those of the document's server,
// or those of any computer picked from the servers announced on the network, and fetches them
// again whenever the share definitions of any document have been applied.
class NFSExportsTopic : public ConfigurationTopic
{
    Q_OBJECT

public:
    static inline const QString ConfigurationDidChangeNotification = QStringLiteral("QRVExportConfigurationDidChange");
    // This computer, when the host is empty.
    static inline const QString ThisComputerAddress = QStringLiteral("127.0.0.1");
    // Neither pane of the split view gets smaller than this.
    static constexpr int MinimumPaneHeight = 126;

    static bool isRelevantInConfigurationMode(qint64 mode) { return mode == LocalComputerMode || mode == DirectoryServerMode; }
    static bool isRelevantForServer() { return true; }

    ~NFSExportsTopic() override;

    QString localizedName() const override;
    void setDelegate(ConfigurationTopicDelegate *delegate) override;

    const QList<QVariantMap> &activeExports() const { return m_activeExports; }
    const QString &hostSpecifier() const { return m_hostSpecifier; }
    void setHostSpecifier(const QString &hostSpecifier);
    // The host the exports are fetched from: the host specifier, or this computer.
    QString effectiveHost() const;

    void update();
    void matchHostSpecifierWithDelegate();
    // Actions of the two buttons.
    void selectRemoteComputer();
    void selectThisComputer();

    QRVArrayController *exportsController() const { return m_exportsController; }
    // The chooser of a remote computer while it is open.
    NFSServiceBrowsePanel *browsePanel() const { return m_browsePanel; }
    QLabel *hostLabel() const { return m_hostLabel; }
    QSplitter *splitView() const { return m_splitView; }

protected:
    friend class ConfigurationTopic;
    NFSExportsTopic();
    bool loadLayout() override;
    void awakeFromLayout() override;

private:
    void showClientsOfSelection();

    QList<QVariantMap> m_activeExports;
    QString m_hostSpecifier;
    QRVArrayController *m_exportsController = nullptr;
    QLabel *m_hostLabel = nullptr;
    QListWidget *m_clientList = nullptr;
    QSplitter *m_splitView = nullptr;
    QPointer<NFSServiceBrowsePanel> m_browsePanel;
    NotificationCenter::Token m_observation{};
};
