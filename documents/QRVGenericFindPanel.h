#pragma once

#include "documents/ConfigurationTopic.h"
#include "platform/ObservableObject.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>

class QLineEdit;
class QPushButton;
class NFSConfigWindowController;
class QRVArrayController;

// The application's one find panel: a search text kept in step with the find pasteboard, and
// buttons that send the find commands to the topic visible in the current document's window,
// which searches its table. The panel stays open beside the windows (it is not modal) and
// serves whichever document window was used last.
//
// Observable keys: "searchString" and "canPerformFindOperations" (announced whenever another
// window becomes the key window, since the current document may have changed).
//
// Main thread only.
class QRVGenericFindPanel : public QObject, public ObservableObject
{
    Q_OBJECT
public:
    static inline const QString SearchStringKey = QStringLiteral("searchString");
    static inline const QString CanPerformFindOperationsKey = QStringLiteral("canPerformFindOperations");

    // The shared panel, made on first use.
    static QRVGenericFindPanel &sharedGenericFindPanel();

    explicit QRVGenericFindPanel(QObject *parent = nullptr);
    ~QRVGenericFindPanel() override;

    const QString &searchString() const { return m_searchString; }
    void setSearchString(const QString &searchString);

    // Writes the search text to the find pasteboard, with the panel as its owner.
    void updateFindPasteboard();
    // Takes the pasteboard's string, when it offers one, as the search text.
    void updateFromFindPasteboard();
    // The selected text of the key window's focused text field becomes the search text; nothing
    // changes when the focus is not in an editable text.
    void takeSearchStringFromCurrentSelection();
    // Commits a pending edit of the search text.
    void endEditing();

    void openPanel();
    void closePanel();

    // Whether the current document's window takes find commands for its visible topic.
    bool canPerformFindOperations() const;
    // What the panel's buttons do: sends the find command of the tag (ConfigurationTopic::
    // FindPanelAction) to the current document's window, which hands it to its visible topic.
    void performFindOperation(int tag);

    // What a topic with a searchable table does with a find command: ShowFindInterface opens the
    // panel; FindNext and FindPrevious commit the search text, put it on the find pasteboard and
    // search the table cyclically (backwards for FindPrevious) with the match function, closing
    // the panel on a hit and beeping when nothing matches; SetFindString takes the current
    // selection. True when the command did what it is for (for a search: something was found).
    bool performFindPanelActionOnTable(int tag, ConfigurationTopic &topic, QRVArrayController *controller,
                                       const ConfigurationTopic::MatchFunction &match);

    QDialog *findPanel() const { return m_findPanel.data(); }
    QLineEdit *searchField() const { return m_searchField; }
    QPushButton *nextButton() const { return m_nextButton; }
    QPushButton *previousButton() const { return m_previousButton; }

private:
    NFSConfigWindowController *currentWindowController() const;
    void windowDidBecomeKey();
    void updateButtons();

    QString m_searchString;
    QPointer<QDialog> m_findPanel;
    QLineEdit *m_searchField = nullptr;
    QPushButton *m_nextButton = nullptr;
    QPushButton *m_previousButton = nullptr;
    Observation m_searchStringObservation;
    Observation m_canPerformObservation;
};
