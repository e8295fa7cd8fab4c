/*
 * Provides the fixture for tests that open configuration documents and look at them through their
 * windows. One services object is shared between the fixture and the document factory, so a test
 * adjusts it first and then opens documents. Local documents come from the controller's untitled
 * path, while remote ones are put together step by step. The outline and topic helpers read the
 * result from the document's main window, so they need its window controller to exist.
 */
#pragma once

#include "app/ScriptedAlertPresenter.h"
#include "documents/DocumentController.h"
#include "documents/DocumentSavePanel.h"
#include "documents/NFSConfigDocument.h"
#include "documents/NFSConfigWindowController.h"
#include "FixtureTopics.h"
#include "ScriptedSavePanel.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTreeView>

#include <gtest/gtest.h>

// Configuration documents on fixture topics, with scripted alerts and panels and a folder for
// files; every document is closed at the end.
class ConfigurationDocumentTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The factory stays with the shared controller after the fixture is gone, so it holds its
        // own shared reference to the services. It is the same object as m_services, so later
        // changes there are seen by it too.
        DocumentController::sharedDocumentController().setDocumentFactory(
            [services = std::shared_ptr<const NFSConfigDocumentServices>(m_services)] {
                return std::make_unique<NFSConfigDocument>(services);
            });
        ASSERT_TRUE(m_folder.isValid());
    }

    void TearDown() override
    {
        // Runs before the members are destroyed, so the documents close while the fixture topics
        // are still registered and the folder still exists.
        DocumentController::sharedDocumentController().closeAllDocuments();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    static DocumentController &documents() { return DocumentController::sharedDocumentController(); }

    NFSConfigDocument *openLocal()
    {
        return qobject_cast<NFSConfigDocument *>(documents().openUntitledDocumentAndDisplay(false, nullptr));
    }

    NFSConfigDocument *openRemote(const QString &host)
    {
        auto *document = qobject_cast<NFSConfigDocument *>(documents().makeUntitledDocumentOfType(documents().defaultType(), nullptr));
        // The mode is set before the window controllers are made, so the window is built for a
        // document that is already remote.
        document->setConfigurationMode(NFSConfigDocument::RemoteMode, host, nullptr);
        document->makeWindowControllers();
        return document;
    }

    // The names every online document made from now on finds under its session's search node.
    void setDirectoryNodeNames(const QStringList &names)
    {
        // The lambda keeps its own copy of the names and ignores the session, so every session
        // gets the same list.
        m_services->directoryNodeNames = [names](const std::shared_ptr<QRVDirectorySession> &) { return names; };
    }

    QString filePath(const QString &name) const { return m_folder.filePath(name); }

    static NFSConfigWindowController *window(NFSConfigDocument *document) { return document->mainWindowController(); }

    // The outline as the user sees it: "header: leaf, leaf".
    static QStringList outline(NFSConfigDocument *document)
    {
        auto *view = window(document)->window()->findChild<QTreeView *>(QStringLiteral("configNodeOutlineView"));
        const QAbstractItemModel *model = view->model();
        QStringList lines;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex header = model->index(row, 0);
            QStringList leaves;
            for (int child = 0; child < model->rowCount(header); ++child)
                leaves.append(model->index(child, 0, header).data().toString());
            // A header "H" with leaves "a" and "b" becomes "H: a, b"; one without leaves becomes
            // "H: ", with the trailing space.
            lines.append(header.data().toString() + QStringLiteral(": ") + leaves.join(QStringLiteral(", ")));
        }
        return lines;
    }

    static FixtureTopic *topicNamed(NFSConfigDocument *document, const QString &name, const QString &node = QString())
    {
        for (ConfigurationTopic *topic : window(document)->configurationTopics()) {
            // The cast is unchecked and relies on m_registration having put fixture classes under
            // the names the document looks up.
            auto *fixture = static_cast<FixtureTopic *>(topic);
            // An empty node matches any node, so for a topic that exists once per node the first
            // one is returned.
            if (fixture->name == name && (node.isEmpty() || fixture->node == node))
                return fixture;
        }
        return nullptr;
    }

    // Without node names, online documents have no directory nodes.
    std::shared_ptr<NFSConfigDocumentServices> m_services = std::make_shared<NFSConfigDocumentServices>();
    ScriptedAlertPresenter::State &m_alerts = ScriptedAlertPresenter::install();
    ScriptedSavePanel::State &m_panels = ScriptedSavePanel::install();
    FixtureTopicRegistration m_registration;
    QTemporaryDir m_folder;
};
