#pragma once

#include "documents/NFSLocalConfigTopic.h"

#include <memory>

class NFSAutoMountRequest;
class NFSAutoMountsTopic;
class QRVArrayController;
class QTableView;
namespace Ui {
class NFSClientTopic;
}

// The topic "Configuration" under "NFS Client": the settings of this computer's NFS client and
// of its automounter (configuration area 1), with the client's and the automounter's default
// mount options and the environment variables of the automounter. The option lists are edited in
// the mount options sheet of a hidden automounts topic, whose one request stands in for them:
// opening the sheet loads a list into the request, closing it writes the request's options back.
class NFSClientTopic : public NFSLocalConfigTopic
{
    Q_OBJECT

public:
    static inline const QString DocumentDataIdentifier = QStringLiteral("ClientConfiguration");
    static inline const QString DefaultMountOptionsKey = QStringLiteral("defaultMountOptions");
    static inline const QString DefaultAutomountOptionsKey = QStringLiteral("defaultAutomountOptions");

    ~NFSClientTopic() override;

    qint64 configurationArea() const override { return NFSSystemConfiguration::ClientArea; }
    QString identifierForDocumentData() const override { return DocumentDataIdentifier; }

    // Opens the mount options sheet for a default option list ("defaultMountOptions" or
    // "defaultAutomountOptions"); words the sheet's request does not take are dropped.
    void openMountOptionsSheetForKey(const QString &key);
    void openMountOptionsSheet() { openMountOptionsSheetForKey(DefaultMountOptionsKey); }
    void openAutoMountOptionsSheet() { openMountOptionsSheetForKey(DefaultAutomountOptionsKey); }
    NFSAutoMountsTopic *mountsGUIManager() const { return m_mountsGUIManager.get(); }
    const std::shared_ptr<NFSAutoMountRequest> &mountObjectStandIn() const { return m_mountObjectStandIn; }

    // Empties a default option list completely ("defaultMountOptions" or
    // "defaultAutomountOptions"; the automounter's list does not go back to its default).
    void resetAllMountOptionsForKey(const QString &key);
    void resetAllMountOptions() { resetAllMountOptionsForKey(DefaultMountOptionsKey); }
    void resetAllAutoMountOptions() { resetAllMountOptionsForKey(DefaultAutomountOptionsKey); }
    // One new variable row, "name" with the value "value", for the user to edit.
    void addNewAutomounterVariable();
    void removeSelectedAutomounterVariables();

    QTableView *automountVariablesTable() const;
    QRVArrayController *variablesController() const { return m_variablesController; }

protected:
    friend class ConfigurationTopic;
    NFSClientTopic();
    bool loadLayout() override;
    void configurationWasReplaced() override;

private:
    void followConfiguration();
    void showOptionLists();
    ObservableList<QString> *optionListForKey(const QString &key) const;

    std::shared_ptr<NFSAutoMountRequest> m_mountObjectStandIn;
    std::unique_ptr<NFSAutoMountsTopic> m_mountsGUIManager;
    std::unique_ptr<Ui::NFSClientTopic> m_ui;
    QRVArrayController *m_variablesController = nullptr;
    Observation m_mountOptionsObservation;
    Observation m_automountOptionsObservation;
};
