#pragma once

#include "documents/ConfigurationTopic.h"
#include "documents/DocumentWindowController.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class NFSConfigDocument;
class NFSImportSheet;
class QAction;
class QRVArrayController;
class TitledConfigNode;
class TitledConfigNodeModel;

namespace Ui {
class NFSConfigWindow;
}

// The window of one configuration document: the outline of topics on the left, the visible
// topic's view on the right, the source line with Revert/Close and Apply/Import... below, the
// toolbar and the menus. The controller owns the outline nodes and the topics, switches the
// visible topic (asking what to do with unapplied changes), and keeps the enabled state of every
// command in step with the window's state.
//
// Commands are QActions named like their commands ("actionAddNewShare"); toolbar items carry
// their tag (0 to 4) and the show-topic commands 4000 + the class's index in the document's list,
// as the property "tag".
class NFSConfigWindowController : public DocumentWindowController
{
    Q_OBJECT
public:
    static constexpr int ShowTopicBaseTag = 4000;
    static constexpr int SwitchQuestionSave = 1000;
    static constexpr int SwitchQuestionDiscard = 1001;
    static constexpr int SwitchQuestionCancel = 1002;
    static constexpr int MinimumOutlineWidth = 158;
    static constexpr int MinimumTopicWidth = 540;

    NFSConfigWindowController();
    ~NFSConfigWindowController() override;

    NFSConfigDocument *configDocument() const;

    // Outline building, by the document.
    void removeAllConfigurationNodes();
    TitledConfigNode *appendHeaderNode(const QString &title);
    // Creates a topic of the registered class and a leaf for it under the header; null when
    // either is missing or the topic cannot be made.
    ConfigurationTopic *createNewTopicAndNodeAsChildOf(TitledConfigNode *header, const QString &forClass);
    const std::vector<std::unique_ptr<TitledConfigNode>> &configurationNodes() const;
    TitledConfigNodeModel *outlineModel() const { return m_outlineModel; }
    std::vector<ConfigurationTopic *> configurationTopics() const;
    // The registered class a topic was made as, and its class answers.
    QString classNameOfTopic(const ConfigurationTopic *topic) const;
    bool isKeepingDocumentData(const ConfigurationTopic *topic) const;
    bool needsInstancePerConnectedDirectoryNode(const ConfigurationTopic *topic) const;
    void expandAllNodes();

    // Lookups.
    ConfigurationTopic *firstTopicForClass(const QString &className) const;
    ConfigurationTopic *firstTopicForMenuTag(int tag) const;
    ConfigurationTopic *topicWithDocumentDataIdentifier(const QString &identifier,
                                                        const QString &preferringDirectoryNodeNamed) const;
    ConfigurationTopic *selectedTopic() const;
    ConfigurationTopic *visibleTopic() const { return m_visibleTopic; }
    // {header index, child index}; empty when no leaf represents the topic.
    QList<int> indexPathOfConfigurationNodeForTopic(const ConfigurationTopic *topic) const;
    QList<int> selectionIndexPath() const;
    void selectIndexPath(const QList<int> &path);
    QStringList connectedDirectoryNodeNames() const;

    // Abilities.
    bool canSwitchImmediatelyToOtherTopic() const;
    bool canRefreshTopicContents() const;
    bool canAddNewAutoMount() const;
    bool canAddNewShare() const;
    bool canPerformManualMount() const;
    bool canPerformFindPanelAction() const;
    bool canSwitchToTopic(const ConfigurationTopic *topic) const;
    // The selected topic has document data, which is what a CSV file holds.
    bool canExportTopicAsCSV() const;

    // Commands.
    void performConfigurationAction(int tag);
    void refreshTopicContents();
    void addNewAutoMount();
    void addNewShare();
    void performManualMount();
    // Forwards a find command (ConfigurationTopic::FindPanelAction) to the visible topic.
    void performFindPanelAction(int tag);
    void showTopic(int tag);
    void selectToolbarItem(int tag);
    // Asks where to write the selected topic's table as a CSV file and writes it there; a failure
    // is shown as a sheet of the window.
    void exportTopicAsCSV();
    void selectTitledConfigNode();


    // While an operation of the document runs the window takes no input, and closing it waits.
    void setTakesInput(bool takesInput);
    bool takesInput() const { return !m_inputBlocker; }

    void windowDidLoad();
    void switchToConfigurationTopic(ConfigurationTopic *topic);
    // The source line and both buttons, after every change of the document's edited state.
    void updateUnboundWindowElements();
    // Enables every command as the window's state allows.
    void validateUserInterfaceItems();

    // The window's parts, by their names in the layout.
    QAction *actionNamed(const QString &objectName) const;
    // The import sheet of a file document's window, made on first use.
    NFSImportSheet &importSheet();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fitOutlinePaneToTitles();
    ConfigurationTopic *mountsTopic() const;
    void answerSwitchQuestion(int answer, ConfigurationTopic *wanted);
    // The application's commands of the toolbar, as the document's services give them; empty
    // when the application has none.
    enum class ApplicationCommand { NewRemoteDocument, TestHost };
    const std::function<void()> &applicationCommand(ApplicationCommand command) const;
    ConfigurationTopic *automountTargetTopic() const;
    ConfigurationTopic *shareTargetTopic() const;
    bool canAddThrough(ConfigurationTopic *target, const QString &identifier) const;
    void addThrough(ConfigurationTopic *target);
    // Selects the topic's node when the visible topic may be left; true when it is visible then.
    bool bringTopicForward(ConfigurationTopic *topic);
    void selectNodeForTopic(const ConfigurationTopic *topic);
    int topicClassCount() const;
    void detachVisibleView();
    qint64 configurationMode() const;

    std::unique_ptr<Ui::NFSConfigWindow> m_ui;
    std::unique_ptr<NFSImportSheet> m_importSheet;
    TitledConfigNodeModel *m_outlineModel = nullptr;
    struct CreatedTopic
    {
        std::unique_ptr<ConfigurationTopic> topic;
        QString className;
    };
    std::vector<CreatedTopic> m_configurationTopics;
    QPointer<ConfigurationTopic> m_visibleTopic;
    QPointer<QWidget> m_visibleView;
    // While the controller itself moves the selection back or forward (also while it builds the
    // outline), selection changes are not questions of the user. Guards nest.
    class SelectionChangeGuard
    {
    public:
        explicit SelectionChangeGuard(NFSConfigWindowController *controller) : m_controller(controller)
        {
            ++m_controller->m_selectionChangeGuards;
        }
        ~SelectionChangeGuard() { --m_controller->m_selectionChangeGuards; }
        SelectionChangeGuard(const SelectionChangeGuard &) = delete;
        SelectionChangeGuard &operator=(const SelectionChangeGuard &) = delete;

    private:
        NFSConfigWindowController *m_controller;
    };
    int m_selectionChangeGuards = 0;
    QPointer<QObject> m_inputBlocker;
    // The switch question is up as a sheet.
    bool m_isAskingToSwitch = false;
    bool m_hasFittedOutlinePane = false;
};
