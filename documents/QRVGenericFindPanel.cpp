/*
 * Runs the shared find panel and carries out find commands on a table for the topics. A button
 * click goes to the current document's first window controller, and a topic reached from there can
 * call back into performFindPanelActionOnTable(), which does the search with the panel's text.
 * That text lives in one string: typing, the find pasteboard and a selection write it through
 * setSearchString(), and an observation copies it back to the field. Changes of the focus window
 * are announced as a key change, which refreshes the buttons.
 */
#include "documents/QRVGenericFindPanel.h"

#include "documents/Document.h"
#include "documents/DocumentController.h"
#include "documents/DocumentWindowController.h"
#include "documents/NFSConfigWindowController.h"
#include "platform/FindPasteboard.h"
#include "platform/StringTable.h"

#include <QApplication>
#include <QWindow>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

QRVGenericFindPanel &QRVGenericFindPanel::sharedGenericFindPanel()
{
    // Made on the main thread on first use, and kept to the end of the process, as the one
    // panel every window's find commands share.
    static QRVGenericFindPanel *panel = new QRVGenericFindPanel(qApp);
    return *panel;
}

// The dialog has no parent widget, so it belongs to no document window and the destructor has to
// delete it.
QRVGenericFindPanel::QRVGenericFindPanel(QObject *parent)
    : QObject(parent)
    , m_findPanel(new QDialog(nullptr, Qt::Tool))
{
    m_findPanel->setObjectName(QStringLiteral("findPanel"));
    m_findPanel->setWindowTitle(StringTable::localizedString("Find"));
    m_findPanel->setModal(false);
    auto *layout = new QVBoxLayout(m_findPanel.data());
    auto *row = new QHBoxLayout;
    auto *label = new QLabel(StringTable::localizedString("Find:"), m_findPanel.data());
    row->addWidget(label);
    m_searchField = new QLineEdit(m_findPanel.data());
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchField->setMinimumWidth(260);
    m_searchField->setClearButtonEnabled(true);
    label->setBuddy(m_searchField);
    row->addWidget(m_searchField);
    layout->addLayout(row);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_previousButton = new QPushButton(StringTable::localizedString("Previous"), m_findPanel.data());
    m_previousButton->setObjectName(QStringLiteral("previousButton"));
    // The command travels with the button as a property, so one click handler serves both.
    m_previousButton->setProperty("findTag", int(ConfigurationTopic::FindPrevious));
    // Push buttons in a dialog are auto-default, so a focused Previous would otherwise take over
    // the role of default button from Next.
    m_previousButton->setAutoDefault(false);
    m_nextButton = new QPushButton(StringTable::localizedString("Next"), m_findPanel.data());
    m_nextButton->setObjectName(QStringLiteral("nextButton"));
    m_nextButton->setProperty("findTag", int(ConfigurationTopic::FindNext));
    m_nextButton->setDefault(true);
    buttons->addWidget(m_previousButton);
    buttons->addWidget(m_nextButton);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The field is bound to the search text both ways.
    connect(m_searchField, &QLineEdit::textEdited, this, [this](const QString &text) { setSearchString(text); });
    // While the user types, the stored text already equals the field's, and skipping setText()
    // then keeps the cursor in place: it would jump to the end after a letter typed in the middle.
    // No loop arises either, because setText() does not emit textEdited.
    m_searchStringObservation = observe(SearchStringKey, [this](const Change &) {
        if (m_searchField->text() != m_searchString)
            m_searchField->setText(m_searchString);
    });
    m_canPerformObservation = observe(CanPerformFindOperationsKey, [this](const Change &) { updateButtons(); });
    for (QPushButton *button : {m_previousButton, m_nextButton})
        connect(button, &QPushButton::clicked, this, [this, button] { performFindOperation(button->property("findTag").toInt()); });
    // Pressing Return in the field searches forward, as the default button would.
    connect(m_searchField, &QLineEdit::returnPressed, m_nextButton, &QPushButton::click);

    connect(qApp, &QApplication::focusWindowChanged, this, [this] { windowDidBecomeKey(); });
    // Another program may have changed what is searched for while this one was in the background.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            updateFromFindPasteboard();
    });
    // Comes after the observations are set up, so that a string found on the pasteboard also
    // reaches the field.
    updateFromFindPasteboard();
    updateButtons();
}

QRVGenericFindPanel::~QRVGenericFindPanel()
{
    // The shared panel goes with the application object, after its widgets may no longer be
    // destroyed: its window then goes with the process.
    if (QCoreApplication::instance())
        delete m_findPanel.data();
}

void QRVGenericFindPanel::setSearchString(const QString &searchString)
{
    setValue(m_searchString, searchString, SearchStringKey);
}

void QRVGenericFindPanel::updateFindPasteboard()
{
    FindPasteboard::findPasteboard().setString(m_searchString, this);
}

void QRVGenericFindPanel::updateFromFindPasteboard()
{
    if (const std::optional<QString> offered = FindPasteboard::findPasteboard().string())
        setSearchString(*offered);
}

void QRVGenericFindPanel::takeSearchStringFromCurrentSelection()
{
    // The active window may be the panel itself, in which case its own search field is the source.
    // A focused text widget with nothing selected yields an empty string, which replaces the
    // search text.
    QWidget *keyWindow = QApplication::activeWindow();
    QWidget *responder = keyWindow ? keyWindow->focusWidget() : nullptr;
    if (auto *field = qobject_cast<QLineEdit *>(responder)) {
        setSearchString(field->selectedText());
    } else if (auto *text = qobject_cast<QTextEdit *>(responder)) {
        // Qt separates paragraphs in a selection with U+2029. Two selected lines "a" and "b" thus
        // arrive as one string with that character between them and are stored as "a\nb".
        setSearchString(text->textCursor().selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n')));
    } else if (auto *plain = qobject_cast<QPlainTextEdit *>(responder)) {
        setSearchString(plain->textCursor().selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n')));
    }
}

void QRVGenericFindPanel::endEditing()
{
    // The field stores every keystroke; what is left is to end the edit as leaving the field does.
    setSearchString(m_searchField->text());
    if (m_findPanel->focusWidget())
        m_findPanel->focusWidget()->clearFocus();
}

void QRVGenericFindPanel::openPanel()
{
    updateButtons();
    m_findPanel->show();
    m_findPanel->raise();
    m_findPanel->activateWindow();
    // With the old text selected, the first key typed replaces it, while Return searches for it
    // again.
    m_searchField->setFocus();
    m_searchField->selectAll();
}

void QRVGenericFindPanel::closePanel()
{
    m_findPanel->close();
}

// Looks at the first window controller of the current document. The result is null without a
// document, without a window, or when that window is of another kind, and callers have to check
// for it.
NFSConfigWindowController *QRVGenericFindPanel::currentWindowController() const
{
    Document *current = DocumentController::sharedDocumentController().currentDocument();
    if (!current)
        return nullptr;
    const std::vector<DocumentWindowController *> controllers = current->windowControllers();
    return controllers.empty() ? nullptr : qobject_cast<NFSConfigWindowController *>(controllers.front());
}

bool QRVGenericFindPanel::canPerformFindOperations() const
{
    NFSConfigWindowController *controller = currentWindowController();
    return controller && controller->canPerformFindPanelAction();
}

void QRVGenericFindPanel::performFindOperation(int tag)
{
    // Asked again here because the buttons show the state of their last update, and the window's
    // answer may have changed since.
    if (NFSConfigWindowController *controller = currentWindowController(); controller && controller->canPerformFindPanelAction())
        controller->performFindPanelAction(tag);
}

bool QRVGenericFindPanel::performFindPanelActionOnTable(int tag, ConfigurationTopic &topic, QRVArrayController *controller,
                                                        const ConfigurationTopic::MatchFunction &match)
{
    switch (tag) {
    case ConfigurationTopic::ShowFindInterface:
        openPanel();
        return true;
    case ConfigurationTopic::FindNext:
    case ConfigurationTopic::FindPrevious:
        // The order matters: the field's text is committed first, so that the pasteboard and the
        // search below both get the final string.
        endEditing();
        updateFindPasteboard();
        if (topic.selectObjectOfArrayController(controller, m_searchString, tag == ConfigurationTopic::FindPrevious, match)) {
            closePanel();
            return true;
        }
        // After a miss the panel is not closed, so an open one stays there for the text to be
        // changed.
        QApplication::beep();
        return false;
    case ConfigurationTopic::SetFindString:
        takeSearchStringFromCurrentSelection();
        return true;
    default:
        return false;
    }
}

void QRVGenericFindPanel::windowDidBecomeKey()
{
    // Nothing is stored for this key. Observers are told to ask again, and the constructor's own
    // observation answers by calling updateButtons().
    didChangeValueForKey(CanPerformFindOperationsKey);
}

void QRVGenericFindPanel::updateButtons()
{
    const bool enabled = canPerformFindOperations();
    m_nextButton->setEnabled(enabled);
    m_previousButton->setEnabled(enabled);
}
