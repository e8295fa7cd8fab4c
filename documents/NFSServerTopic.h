#pragma once

#include "documents/NFSLocalConfigTopic.h"

#include <memory>

class QComboBox;
namespace Ui {
class NFSServerTopic;
}

// The topic "Configuration" under "NFS Server": the settings of the NFS server, its status
// monitor, its lock manager and its quota daemon (configuration area 2).
class NFSServerTopic : public NFSLocalConfigTopic
{
    Q_OBJECT

public:
    static inline const QString DocumentDataIdentifier = QStringLiteral("ServerConfiguration");

    static bool isRelevantForServer() { return true; }

    ~NFSServerTopic() override;

    qint64 configurationArea() const override { return NFSSystemConfiguration::ServerArea; }
    QString identifierForDocumentData() const override { return DocumentDataIdentifier; }

    QComboBox *lockDaemonSendProtocolPopUp() const;

protected:
    friend class ConfigurationTopic;
    NFSServerTopic();
    bool loadLayout() override;

private:
    std::unique_ptr<Ui::NFSServerTopic> m_ui;
};
