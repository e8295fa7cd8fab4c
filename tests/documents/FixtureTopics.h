#pragma once

#include "documents/ConfigurationTopic.h"
#include "documents/ConfigurationTopicRegistry.h"
#include "documents/NFSConfigDocument.h"
#include "documents/QRVArrayController.h"

#include <QLineEdit>
#include <QVBoxLayout>
#include <QVariantList>
#include <QWidget>

#include <optional>

// Topics for the document and window tests, registered under the names of the document's class
// list with the class answers those classes give, so that outlines, file contents and switching
// can be checked before (and independently of) the real topics. Each records what the document
// and the window did to it.
class FixtureTopic : public ConfigurationTopic
{
    Q_OBJECT
public:
    struct Answers
    {
        const char *className;
        const char *name;
        QList<qint64> modes;
        bool server;
        bool perNode;
        const char *identifier; // nullptr: no document data
    };

    // The document's eight classes, as the real topics answer.
    static const QList<Answers> &table()
    {
        static const QList<Answers> answers = {
            {"NFSAutoMountsTopic", "Automounts", {0, 1, 2}, false, true, "AutoMountEntries"},
            {"NFSMountsTopic", "Active Mounts", {0}, false, false, nullptr},
            {"NFSClientTopic", "Client Settings", {0, 2}, false, false, "ClientConfiguration"},
            {"NFSClientStatsTopic", "Client Statistics", {0}, false, false, nullptr},
            {"NFSExportDefsTopic", "Share Definitions", {0, 2}, true, false, "Exports"},
            {"NFSExportsTopic", "Live Exports", {0, 1}, true, false, nullptr},
            {"NFSServerTopic", "Server Settings", {0, 2}, true, false, "ServerConfiguration"},
            {"NFSServerStatsTopic", "Server Statistics", {0}, true, false, nullptr},
        };
        return answers;
    }

    FixtureTopic() = default;

    QString localizedName() const override { return name; }
    QString identifierForDocumentData() const override { return identifier; }
    QString nameOfConnectedDirectoryNode() const override { return node; }
    QVariant rootObjectForDocumentAsPropertyList(bool asPropertyList) const override
    {
        lastRootRequestAsPropertyList = asPropertyList;
        return content;
    }
    void setContentUsingRootObject(const QVariant &rootObject, bool isPropertyList) override
    {
        content = rootObject;
        contentSettings.append(rootObject);
        lastContentWasPropertyList = isPropertyList;
    }
    // Merging appends the entries to the list.
    void mergeWithContentFromPropertyListRootObject(const QVariant &rootObject) override
    {
        merges.append(rootObject);
        content = content.toList() + rootObject.toList();
    }
    void setDirectorySession(std::shared_ptr<QRVDirectorySession> session, const QString &nodeName) override
    {
        directorySession = std::move(session);
        node = nodeName;
    }
    bool documentDataIsValidHasWarning(bool *hasWarning, Error *error) override
    {
        if (warning) {
            *hasWarning = true;
            setError(error, *warning);
        }
        if (invalid)
            setError(error, *invalid);
        return !invalid;
    }
    bool authenticateWriteOperationIfNecessary() override { return authenticates; }
    // The column table of the class the fixture stands for.
    QString nameOfCSVColumnDescriptionTable() const override
    {
        return csvColumnDescriptionTableNameForClassName(standsForClassName);
    }
    bool canPerformFindPanelAction() const override { return findable; }
    void performFindPanelAction(int tag) override
    {
        findTags.append(tag);
        if (whenFinding)
            whenFinding(tag);
    }
    bool makeLocalSystemReadConfigurationChanges() override
    {
        ++activations;
        return activates;
    }
    bool readFromConfigurationStore() override
    {
        ++reads;
        content = storeContent;
        setIsEdited(false);
        return true;
    }
    Error writeToConfigurationStore() override
    {
        ++writes;
        // The helper's answer is awaited with the event loop turning, as the privileged operations
        // do; a test acts as the user meanwhile.
        if (whileWriting)
            whileWriting();
        if (writeError.isNull()) {
            storeContent = content;
            setIsEdited(false);
        }
        return writeError;
    }

    // An edit through the view, as a bound control makes it.
    void edit(const QVariant &value)
    {
        content = value;
        setIsEdited(true);
        sendDelegateMessage(DidChangeDelegateMessage, this);
    }

    QLineEdit *editor() const { return m_editor; }

    QString name;
    QString identifier;
    QString node;
    std::shared_ptr<QRVDirectorySession> directorySession;
    QVariant content;
    QVariant storeContent;
    QVariantList contentSettings;
    QVariantList merges;
    mutable std::optional<bool> lastRootRequestAsPropertyList;
    std::optional<bool> lastContentWasPropertyList;
    std::optional<Error> warning;
    std::optional<Error> invalid;
    Error writeError;
    std::function<void()> whileWriting;
    bool authenticates = true;
    int reads = 0;
    int writes = 0;
    bool activates = true;
    int activations = 0;
    QString standsForClassName;
    // The find commands: taken only when findable; the tags that came, and what to do with them.
    bool findable = false;
    QList<int> findTags;
    std::function<void(int)> whenFinding;

protected:
    bool loadLayout() override
    {
        auto view = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(view.get());
        m_editor = new QLineEdit(view.get());
        m_editor->setObjectName(QStringLiteral("fixtureEditor"));
        layout->addWidget(m_editor);
        setInitialFirstResponder(m_editor);
        setControlView(std::move(view));
        return true;
    }

private:
    QLineEdit *m_editor = nullptr;
};

// A share or automount topic with a list controller that adds rows, as the window's add commands
// look for one.
class FixtureListTopic : public FixtureTopic
{
    Q_OBJECT
public:
    FixtureListTopic()
        : m_controller([this] { return rows.size(); }, [this](qsizetype index) { return rows.value(index); },
                       {{QStringLiteral("Path"), [](const QVariant &row) { return row; }}})
    {
        m_controller.setAddHandler([this] {
            rows.append(QStringLiteral("new"));
            edit(rows);
        });
    }

    QRVArrayController *tableController() const override { return &m_controller; }

    QVariantList rows;

private:
    mutable QRVArrayController m_controller;
};

// Registers the fixture classes for the life of the object and puts back what was registered
// before under those names.
class FixtureTopicRegistration
{
public:
    FixtureTopicRegistration()
    {
        for (qsizetype index = 0; index < FixtureTopic::table().size(); ++index) {
            const QString className = QString::fromLatin1(FixtureTopic::table().at(index).className);
            if (const auto *previous = ConfigurationTopicRegistry::topicClassNamed(className))
                m_previous.append(*previous);
            registerAt(int(index));
        }
    }

    ~FixtureTopicRegistration()
    {
        for (const auto &previous : m_previous)
            ConfigurationTopicRegistry::registerClass(previous);
    }

private:
    template<int Index>
    static void registerOne()
    {
        const FixtureTopic::Answers &answers = FixtureTopic::table().at(Index);
        ConfigurationTopicRegistry::registerClass(
            {QString::fromLatin1(answers.className),
             [] {
                 const FixtureTopic::Answers &a = FixtureTopic::table().at(Index);
                 std::unique_ptr<FixtureTopic> topic;
                 if (a.identifier && (QByteArray(a.identifier) == "Exports" || QByteArray(a.identifier) == "AutoMountEntries"))
                     topic = ConfigurationTopic::create<FixtureListTopic>();
                 else
                     topic = ConfigurationTopic::create<FixtureTopic>();
                 topic->name = QString::fromLatin1(a.name);
                 topic->standsForClassName = QString::fromLatin1(a.className);
                 topic->identifier = a.identifier ? QString::fromLatin1(a.identifier) : QString();
                 return std::unique_ptr<ConfigurationTopic>(std::move(topic));
             },
             [](qint64 mode) { return FixtureTopic::table().at(Index).modes.contains(mode); },
             [] { return FixtureTopic::table().at(Index).server; },
             [] { return FixtureTopic::table().at(Index).perNode; },
             [] { return FixtureTopic::table().at(Index).identifier != nullptr; }});
    }

    static void registerAt(int index)
    {
        static void (*const registrations[])() = {&registerOne<0>, &registerOne<1>, &registerOne<2>, &registerOne<3>,
                                                  &registerOne<4>, &registerOne<5>, &registerOne<6>, &registerOne<7>};
        registrations[index]();
    }

    QList<ConfigurationTopicRegistry::TopicClass> m_previous;
};
