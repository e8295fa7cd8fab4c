// Import of a file document's topics into an open online document, through the import sheet of
// the file document's window.

#include "documents/ConfigurationTopic.h"
#include "documents/ConfigurationTopicRegistry.h"
#include "documents/DocumentController.h"
#include "documents/NFSConfigDocument.h"
#include "documents/NFSConfigWindowController.h"
#include "documents/NFSImportSheet.h"
#include "platform/Log.h"
#include "platform/StringTable.h"

namespace {

// "Server: Share Definitions", "Client: Automounts": the side of the topic's class and its name.
QString importTopicName(const NFSConfigWindowController &window, const ConfigurationTopic &topic)
{
    const ConfigurationTopicRegistry::TopicClass *topicClass =
        ConfigurationTopicRegistry::topicClassNamed(window.classNameOfTopic(&topic));
    const bool server = topicClass && topicClass->isRelevantForServer && topicClass->isRelevantForServer();
    return QStringLiteral("%1: %2").arg(StringTable::localizedString(server ? "Server" : "Client"), topic.localizedName());
}

} // namespace

void NFSConfigDocument::runImportOperation()
{
    NFSConfigWindowController *window = m_mainWindowController;
    if (!window)
        return;
    QList<NFSConfigDocument *> online = availableOnlineDocuments();
    if (online.isEmpty()) {
        Error error;
        documentController().openUntitledDocumentAndDisplay(true, &error);
        online = availableOnlineDocuments();
        if (online.isEmpty()) {
            Log::defaultLog().error(
                QStringLiteral("%1: internal error: unable to create a default document as import target!").arg(QString::fromLatin1(metaObject()->className())));
            return;
        }
        showWindows();
    }

    // One target per directory node of each online document; a document without directory nodes
    // still takes its shares and settings, so it stands as one target of its own.
    QList<NFSImportSheet::ImportTarget> targets;
    for (NFSConfigDocument *document : online) {
        if (document->hostSpecifier().isEmpty())
            continue;
        const NFSConfigWindowController *targetWindow = document->mainWindowController();
        const QStringList nodes = targetWindow ? targetWindow->connectedDirectoryNodeNames() : QStringList();
        if (nodes.isEmpty())
            targets.append({document, document->hostSpecifier(), QString()});
        for (const QString &node : nodes)
            targets.append({document, document->hostSpecifier(), node});
    }

    QList<NFSImportSheet::ImportDescription> rows;
    for (ConfigurationTopic *topic : window->configurationTopics())
        rows.append({true, importTopicName(*window, *topic), topic});

    NFSImportSheet &sheet = window->importSheet();
    sheet.setImportDescriptions(rows);
    sheet.setImportTargets(targets);
    sheet.beginSheetModalForWindow(windowForSheet(), [this, self = QPointer<NFSConfigDocument>(this)](int returnCode) {
        if (self)
            finishImportOperation(returnCode);
    });
}

void NFSConfigDocument::finishImportOperation(int returnCode)
{
    if (returnCode == NFSImportSheet::CancelTag || !m_mainWindowController)
        return;
    NFSImportSheet &sheet = m_mainWindowController->importSheet();
    QList<ConfigurationTopic *> topics;
    for (const NFSImportSheet::ImportDescription &row : sheet.importDescriptions()) {
        if (row.selected && row.topic)
            topics.append(row.topic);
    }
    const std::optional<NFSImportSheet::ImportTarget> target = sheet.selectedImportTarget();
    if (!topics.isEmpty() && target) {
        // The target is the document the item was made for, never another one of the same host.
        if (NFSConfigDocument *document = target->document) {
            document->takeContentFrom(this, topics, target->nodeName, sheet.isMergeModeSelectedForImport());
            document->showWindows();
        } else {
            Log::defaultLog().notice(
                QStringLiteral("%1: the import target %2 was closed meanwhile; nothing was imported.").arg(QString::fromLatin1(metaObject()->className()), target->hostSpecifier));
        }
    }
    sheet.setImportDescriptions({});
}
