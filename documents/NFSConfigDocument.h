#pragma once

#include "documents/ConfigurationTopicDelegate.h"
#include "documents/Document.h"
#include "documents/NFSConfigDocumentServices.h"
#include "documents/NFSConfigWindowController.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>

class ConfigurationTopic;
class NFSConfigWindowController;
class QRVDirectorySession;

// The application's document: one configuration source in one window, in one of three modes:
// the local computer (0, online), a remote directory server (1, online, through a directory
// session) or a document file (2). It builds the window's outline from a fixed list of topic
// classes, keeping those relevant for its mode; it is the delegate of every topic and follows
// their edited state; it converts the data of all topics to and from both document file formats;
// and in the online modes it applies the visible topic and saves by exporting a copy to a file.
class NFSConfigDocument : public Document, public ConfigurationTopicDelegate
{
    Q_OBJECT
public:
    enum ConfigurationMode : qint64 { LocalMode = 0, RemoteMode = 1, FileMode = 2 };

    static inline const QString ConfigurationModeKey = QStringLiteral("ConfigurationMode");
    static inline const QString SelectedTopicPathKey = QStringLiteral("SelectedTopicPath");
    // The node name under which a file document's automounts are saved: it has no node.
    static inline const QString FileNodeName = QStringLiteral("file");
    static inline const QString AutoMountEntriesKey = QStringLiteral("AutoMountEntries");

    // The topic classes by name; index i is also the tag 4000 + i of the show-topic command.
    static const QStringList &configurationTopicClassNames();
    // The open documents of modes 0 and 1, in opening order.
    static QList<NFSConfigDocument *> availableOnlineDocuments();
    // Null for an empty text or when no online document configures that host.
    static NFSConfigDocument *onlineDocumentConfiguringHostSpecifiedBy(const QString &hostSpecifier);

    // A file document (mode 2), as the framework makes one to open a file, with what it needs of
    // the application.
    explicit NFSConfigDocument(std::shared_ptr<const NFSConfigDocumentServices> services = {});
    ~NFSConfigDocument() override;

    // An untitled document is the local computer.
    bool initWithType(const QString &type, Error *error) override;

    qint64 configurationMode() const { return m_configurationMode; }
    const QString &hostSpecifier() const { return m_hostSpecifier; }
    // The document only refers to its session: the topics of its directory nodes hold it.
    std::shared_ptr<QRVDirectorySession> remoteDirectorySession() const { return m_remoteDirectorySession.lock(); }
    const NFSConfigDocumentServices &services() const { return *m_services; }
    NFSConfigWindowController *mainWindowController() const { return m_mainWindowController; }
    // Stores the mode, its host specifier and session, and rebuilds the outline once the window
    // exists.
    void setConfigurationMode(qint64 mode, const QString &remoteHostSpecifier,
                              const std::shared_ptr<QRVDirectorySession> &remoteSession);

    void makeWindowControllers() override;

    // The one message of the topics.
    void configurationTopicDidChange(ConfigurationTopic *topic) override;
    QWidget *windowForSheet() const override { return Document::windowForSheet(); }
    void setEditedStatus(bool edited);
    void updateEditedStatusFromTopics();

    QByteArray dataOfType(const QString &type, Error *error) override;
    bool readFromData(const QByteArray &data, const QString &type, Error *error) override;
    std::optional<QVariantMap> readConfigurationAsPropertyList(bool asPropertyList, const QByteArray &data,
                                                               Error *error) const;
    void updateWithContentsByTopic(const QVariantMap &contentsByTopic, bool asPropertyList);
    QVariantMap collectedDocumentDataForAllConfigurationTopicsAsPropertyList(bool asPropertyList) const;
    // The receiving side of import: the source topics' data replace or merge into the own topics.
    void takeContentFrom(NFSConfigDocument *source, const QList<ConfigurationTopic *> &topics,
                         const QString &preferringOwnDirectoryNodeNamed, bool attemptingMerge);
    // The Import... button of a file document: the import sheet on its window, offering the
    // directory nodes of the open online documents as targets (a new local document is opened
    // first when there is none). The chosen target takes the checked topics as unapplied edits.
    void runImportOperation();

    // In the online modes saving exports a copy; the document stays what it is.
    bool saveDocument() override;
    bool saveDocumentAs() override;
    bool saveDocumentTo() override;
    void revertDocumentToSaved() override;
    // True when the copy was written.
    bool exportOnlineDocument();
    // Apply of one topic of an online document: validation (with the question on a warning),
    // authentication, write, activation. True when the data was written; false at once while
    // another Apply or Revert of the document runs.
    bool runSaveOperationForOnlineTopic(ConfigurationTopic *topic);

    // Apply, Revert and Refresh may wait for the helper with the event loop turning. While one
    // runs the window takes no input and a close waits for its end, and no second one starts.
    bool isRunningConfigurationOperation() const { return m_runningOperations > 0; }
    class ConfigurationOperation
    {
    public:
        explicit ConfigurationOperation(NFSConfigDocument *document);
        ~ConfigurationOperation();
        ConfigurationOperation(const ConfigurationOperation &) = delete;
        ConfigurationOperation &operator=(const ConfigurationOperation &) = delete;

    private:
        QPointer<NFSConfigDocument> m_document;
    };

    // Writes the selected topic's table as a CSV file (UTF-16 with a byte-order mark), replacing
    // the file at once or not at all. Code 512 of the Cocoa domain where the topic has no data
    // or no column description; the file's error where it cannot be written.
    bool exportSelectedTopicAsCSVUsingURL(const QString &path, Error *error);

    QString displayName() const override;

    QVariantMap encodeRestorableState() const;
    void restoreState(const QVariantMap &state);

    // The names of the subnodes of the authentication search node of a directory session, in the
    // node's order, as the services give them; none without a session or services that know them.
    QStringList subnodeNamesOfAuthenticationSearchNode(const std::shared_ptr<QRVDirectorySession> &session) const;

private:
    void rebuildOutline();
    void distributeContents(const QVariantMap &contentsByTopic, bool asPropertyList);
    void finishImportOperation(int returnCode);

    qint64 m_configurationMode = FileMode;
    QString m_hostSpecifier;
    QList<QVariantMap> m_deferredContentsByTopic;
    QList<bool> m_deferredContentsFlags;
    QPointer<NFSConfigWindowController> m_mainWindowController;
    std::weak_ptr<QRVDirectorySession> m_remoteDirectorySession;
    std::shared_ptr<const NFSConfigDocumentServices> m_services;
    int m_runningOperations = 0;
};
