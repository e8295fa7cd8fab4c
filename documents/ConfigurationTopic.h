#pragma once

#include "platform/Error.h"
#include "platform/ObservableObject.h"

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

class ConfigurationTopicDelegate;
class QRVArrayController;
class QRVDirectorySession;


// The base of every configuration topic: one leaf of a configuration document's outline, with
// its view, the model objects that view edits, and the operations that move those objects
// between the document file, the configuration store (system files, kernel state or a directory
// node) and the user interface. The document and the window call every operation on every
// topic, so what the base does when a topic does not override an operation is part of the
// contract.
//
// A topic is made in two steps, construction and init(), because the layout has to be loaded
// through the concrete class; ConfigurationTopic::create<T>() and the registry do both. The
// class answers (relevance per mode, server or client, per directory node, document data) are
// static functions that a concrete class hides with its own; the registry keeps them per class.
//
// How a topic plugs in:
// - Derive from ConfigurationTopic; hide the class answers you need (isRelevantInConfigurationMode,
//   isRelevantForServer, isKeepingDocumentData, needsInstancePerConnectedDirectoryNode) and
//   register the class in ConfigurationTopicRegistry under its name in the document's list.
// - loadLayout(): set up the form compiled from the .ui named like the class, make the
//   QRVArrayController of each table (columns with setters where the table edits), bind it with
//   setContent(m_list) to the ObservableList member, set the initial first responder and the
//   control view. awakeFromLayout(): establishTwoLevelObservationForArrayWithKey<Element>(...)
//   on the same list, so that every edit marks the topic edited and tells the document.
// - Change the list only through the ObservableList; a read inside SilentStores needs reload()
//   of its controller afterwards.
// - Capabilities the window asks for: override tableController() (add commands),
//   canPerformFindPanelAction()/performFindPanelAction(tag), canRunStaticMountDialog()/
//   runStaticMountDialog(). Leave them out and the commands stay disabled for the topic.
// - The document is the topic's ConfigurationTopicDelegate: sendDelegateMessage() tells it of a
//   change; windowForSheets() is the window for the topic's sheets and alerts.
//
// Main thread only.
class ConfigurationTopic : public QObject, public ObservableObject
{
    Q_OBJECT

public:
    // The configuration modes of a document.
    enum ConfigurationMode : qint64 { LocalComputerMode = 0, DirectoryServerMode = 1, FileMode = 2 };

    static inline const QString TwoLevelObservationContext = QStringLiteral("TwoLevelObservationContext");
    static inline const QString LoggingDefaultsKey = QStringLiteral("LogNFSObjectModifications");
    // The messages topics send their delegate, with the topic as argument: only the change.
    enum class DelegateMessage { ConfigurationTopicDidChange };
    static constexpr DelegateMessage DidChangeDelegateMessage = DelegateMessage::ConfigurationTopicDidChange;

    // The tags of the find commands, as the find panel and the Find menu send them.
    enum FindPanelAction : int { ShowFindInterface = 1, FindNext = 2, FindPrevious = 3, SetFindString = 7 };

    // Class answers of the base.
    static bool isLoggingObjectStoreModifications();
    static bool isRelevantInConfigurationMode(qint64) { return false; }
    static bool isRelevantForServer() { return false; }
    static bool needsInstancePerConnectedDirectoryNode() { return false; }
    static bool isKeepingDocumentData() { return false; }

    ~ConfigurationTopic() override;

    // Constructs a T and initializes it; nothing when its layout cannot be loaded.
    template<class T>
    static std::unique_ptr<T> create()
    {
        std::unique_ptr<T> topic(new T);
        if (!topic->init())
            return nullptr;
        return topic;
    }

    // The class name, as the layout, the registry and the log name the topic.
    QString className() const { return QString::fromLatin1(metaObject()->className()); }

    virtual QString localizedName() const;
    virtual QString identifierForDocumentData() const;
    virtual QString nameOfConnectedDirectoryNode() const;
    // "CSVCol-" and the part of the class name between "NFS" and "Topic"; empty when the class
    // name lacks either.
    virtual QString nameOfCSVColumnDescriptionTable() const;
    static QString csvColumnDescriptionTableNameForClassName(const QString &className);
    virtual void topicDidOpen() { }
    // With asPropertyList the result holds property-list values only; otherwise it may hold the
    // model objects themselves, which are then archived. An invalid value when there is no data.
    virtual QVariant rootObjectForDocumentAsPropertyList(bool asPropertyList) const;
    virtual void setContentUsingRootObject(const QVariant &rootObject, bool isPropertyList);
    virtual void mergeWithContentFromPropertyListRootObject(const QVariant &rootObject);
    // The topic holds the session for as long as it reads and writes that node's records.
    virtual void setDirectorySession(std::shared_ptr<QRVDirectorySession> session, const QString &andConnectToDirectoryNodeNamed);
    // The caller presets hasWarning to NO. NO: invalid, with the error. YES with hasWarning: valid
    // with a warning text in the error.
    virtual bool documentDataIsValidHasWarning(bool *hasWarning, Error *error);
    virtual bool authenticateWriteOperationIfNecessary() { return false; }
    virtual bool readFromConfigurationStore() { return false; }
    // A null error or one of code 0 is success.
    virtual Error writeToConfigurationStore();
    virtual bool makeLocalSystemReadConfigurationChanges() { return true; }

    // The find panel's search: tests every arranged object once, starting after the selection
    // and wrapping around, the selected object last; the first match becomes the selection.
    using MatchFunction = std::function<bool(const QVariant &object, const QString &searchText)>;
    bool selectObjectOfArrayController(QRVArrayController *controller, const QString &containingString,
                                       bool searchingBackwards, const MatchFunction &usingMatchSelector);

    // Sends the message with the object to the delegate, when there is one.
    void sendDelegateMessage(DelegateMessage message, ConfigurationTopic *withObject);

    // What the window asks of a topic. A topic without the capability keeps the base answer, so
    // that the window never needs to know a topic's class.
    //
    // The table controller of the topic's list that the window's add commands add to (the
    // shares of the share topic, the automounts of an automounts topic); null when it has none.
    virtual QRVArrayController *tableController() const { return nullptr; }
    // The find commands: whether the topic takes them, and one of them by its tag. Tags other
    // than those of FindPanelAction do nothing.
    virtual bool canPerformFindPanelAction() const { return false; }
    virtual void performFindPanelAction(int tag) { Q_UNUSED(tag); }
    // The manual-mount dialog of the active-mounts topic.
    virtual bool canRunStaticMountDialog() const { return false; }
    virtual void runStaticMountDialog() { }

    // Where the topic's sheets go: the window named here, else the delegate's window. A hidden
    // topic that serves another one's panel shows its sheets on that panel.
    void redirectSheetsToWindow(QWidget *window) { m_redirectedSheetWindow = window; }
    QWidget *windowForSheets() const;

    // Observes the topic's own list arrayKey and, on every element of it, changeMarkerKey: any
    // change marks the topic edited and tells the delegate. T is the class of the elements,
    // which the list holds as std::shared_ptr<T>. Nothing happens unless both keys are given.
    template<class T>
    void establishTwoLevelObservationForArrayWithKey(const QString &arrayKey, const QString &changeMarkerKey,
                                                     const QString &contentClass)
    {
        establishTwoLevelObservation(arrayKey, changeMarkerKey, contentClass, [](const QVariant &element) {
            return static_cast<const ObservableObject *>(element.value<std::shared_ptr<T>>().get());
        });
    }

    void computeLastViewInKeyLoop();
    // Follows the key views from start (the next widget of the focus chain that takes tab focus
    // and lies inside the control view) and returns the last one reached: either one without a
    // next key view (hasCircle NO) or one whose next key view was visited before (hasCircle YES).
    // Null for a null start, hasCircle untouched.
    QWidget *lastViewInKeyLoopBeginningAt(QWidget *start, bool *hasCircle = nullptr) const;

    ConfigurationTopicDelegate *delegate() const;
    // A topic that takes something from its document extends this.
    virtual void setDelegate(ConfigurationTopicDelegate *delegate);
    bool isEdited() const { return m_isEdited; }
    void setIsEdited(bool edited) { setValue(m_isEdited, edited, QStringLiteral("isEdited")); }
    QWidget *controlView() const { return m_controlView.get(); }
    void setControlView(std::unique_ptr<QWidget> view);
    QWidget *initialFirstResponder() const { return m_initialFirstResponder; }
    void setInitialFirstResponder(QWidget *view) { m_initialFirstResponder = view; }
    QWidget *lastViewInKeyLoop() const { return m_lastViewInKeyLoop; }
    void setLastViewInKeyLoop(QWidget *view) { m_lastViewInKeyLoop = view; }
    const QString &firstLevelObservedArrayKey() const { return m_firstLevelObservedArrayKey; }
    const QString &secondLevelObservedKey() const { return m_secondLevelObservedKey; }
    const QString &secondLevelObservedClass() const { return m_secondLevelObservedClass; }

protected:
    ConfigurationTopic();

    // Loads the layout named like the class into the control view and fills the outlets; NO
    // when there is none. A concrete class sets up the form compiled from its layout here.
    virtual bool loadLayout() { return false; }
    // The topic's own initialization, after the layout is there.
    virtual void awakeFromLayout() { }
    // The last step of init(): NO leaves the topic out (the topic logs why), for topics that
    // need more than their layout, such as a resource of their own.
    virtual bool canFinishInitialization() { return true; }
    // The observed list or one of its elements changed (after the delegate was told).
    virtual void observedContentDidChange() { }

    // Held while a topic fills its list from the configuration store: what it puts there is what
    // the store holds, not an edit, so neither the topic nor its document count as edited by it.
    // The view still follows the list.
    class ConfigurationStoreRead
    {
    public:
        explicit ConfigurationStoreRead(ConfigurationTopic &topic)
            : m_topic(topic)
            , m_wasReading(std::exchange(topic.m_isReadingConfigurationStore, true))
        {
        }
        ~ConfigurationStoreRead() { m_topic.m_isReadingConfigurationStore = m_wasReading; }
        ConfigurationStoreRead(const ConfigurationStoreRead &) = delete;
        ConfigurationStoreRead &operator=(const ConfigurationStoreRead &) = delete;

    private:
        ConfigurationTopic &m_topic;
        bool m_wasReading;
    };
    bool isReadingConfigurationStore() const { return m_isReadingConfigurationStore; }

private:
    // Loads the layout and computes the key loop; NO, logged, when there is no layout.
    bool init();

    using ElementAccess = std::function<const ObservableObject *(const QVariant &)>;
    void establishTwoLevelObservation(const QString &arrayKey, const QString &changeMarkerKey,
                                      const QString &contentClass, ElementAccess access);
    void observeValueForKeyPath(const ObservableObject::Change &change, const QString &context);
    void observeElements(const QVariantList &elements);
    void stopObservingElements(const QVariantList &elements);
    void markChanged();

    bool m_isEdited = false;
    bool m_isReadingConfigurationStore = false;
    // Weak: the document goes after its topics, but a delegate that is a QObject is also
    // watched, so that a topic outliving it never calls it.
    ConfigurationTopicDelegate *m_delegate = nullptr;
    QPointer<QObject> m_delegateObject;
    bool m_delegateIsObject = false;
    QPointer<QWidget> m_redirectedSheetWindow;
    std::unique_ptr<QWidget> m_controlView;
    QPointer<QWidget> m_initialFirstResponder;
    QPointer<QWidget> m_lastViewInKeyLoop;
    QString m_firstLevelObservedArrayKey;
    QString m_secondLevelObservedKey;
    QString m_secondLevelObservedClass;
    ElementAccess m_elementAccess;
    Observation m_arrayObservation;
    std::unordered_map<const ObservableObject *, Observation> m_elementObservations;
};
