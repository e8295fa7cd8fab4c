/*
 * Provides the common base of configuration topics: setup of the view, defaults for what a
 * concrete topic supplies, text search in a list, and tracking of edits. Edits are tracked on two
 * levels, the list itself and a marker key of each element in it; both report to
 * observeValueForKeyPath(), which ends in markChanged(), and that tells the delegate and sets the
 * edited state. init() has to succeed before a topic is used, and establishTwoLevelObservation()
 * has to be called before edits are noticed. The key loop functions find the last view the tab key
 * reaches.
 */
#include "documents/ConfigurationTopic.h"

#include "documents/ConfigurationTopicDelegate.h"
#include "documents/ConfigurationTopicRegistry.h"
#include "documents/QRVArrayController.h"
#include "platform/Log.h"

#include <QMetaMethod>
#include <QSettings>
#include <QSet>
#include <QWidget>

#include <atomic>

namespace {

// The answer of the logging switch: determined once, on the first question, for the process.
enum class LoggingSwitch { Unknown, No, Yes };
// Atomic because the question may come from several threads; at worst two of them look the setting
// up at the same time and each stores its answer.
std::atomic<LoggingSwitch> loggingSwitch{LoggingSwitch::Unknown};

} // namespace

bool ConfigurationTopic::isLoggingObjectStoreModifications()
{
    LoggingSwitch state = loggingSwitch.load();
    if (state == LoggingSwitch::Unknown) {
        // Any value at all switches it on, also NO or an empty text: the key is a switch an
        // administrator sets by hand, and the presence is what he means.
        state = QSettings().contains(LoggingDefaultsKey) ? LoggingSwitch::Yes : LoggingSwitch::No;
        loggingSwitch.store(state);
    }
    return state == LoggingSwitch::Yes;
}

ConfigurationTopic::ConfigurationTopic() = default;

ConfigurationTopic::~ConfigurationTopic()
{
    // The observations go first, so that the list's last changes while members are destroyed
    // reach no half-destroyed topic.
    m_arrayObservation.reset();
    m_elementObservations.clear();
}

// The layout has to be loaded first, since the key loop is computed from its views, and the loop
// is known by the time awakeFromLayout() runs. If loading fails, neither step is run. The final
// answer is left to canFinishInitialization().
bool ConfigurationTopic::init()
{
    if (!loadLayout()) {
        Log::defaultLog().error(QStringLiteral("%1: could not open associated NIB document.").arg(className()));
        return false;
    }
    computeLastViewInKeyLoop();
    awakeFromLayout();
    return canFinishInitialization();
}

void ConfigurationTopic::setControlView(std::unique_ptr<QWidget> view)
{
    m_controlView = std::move(view);
}

QString ConfigurationTopic::localizedName() const
{
    return QStringLiteral("<abstract class: ConfigurationTopic>");
}

// The empty default is legitimate for classes that keep no document data; the error is logged just
// for those the registry lists as keeping it. The defaults for the directory node and the root
// object below follow the same pattern.
QString ConfigurationTopic::identifierForDocumentData() const
{
    if (ConfigurationTopicRegistry::classKeepsDocumentData(className()))
        Log::defaultLog().error(
            QStringLiteral("%1: internal error: implementation does not provide identifier for document data.")
                .arg(className()));
    return QString();
}

QString ConfigurationTopic::nameOfConnectedDirectoryNode() const
{
    if (ConfigurationTopicRegistry::classNeedsInstancePerConnectedDirectoryNode(className()))
        Log::defaultLog().error(
            QStringLiteral("%1: internal error: implementation does not provide name of directory node.").arg(className()));
    return QString();
}

QVariant ConfigurationTopic::rootObjectForDocumentAsPropertyList(bool) const
{
    if (ConfigurationTopicRegistry::classKeepsDocumentData(className()))
        Log::defaultLog().error(
            QStringLiteral("%1: internal error: implementation does not provide root object for document.").arg(className()));
    return QVariant();
}

void ConfigurationTopic::setContentUsingRootObject(const QVariant &, bool) { }

void ConfigurationTopic::mergeWithContentFromPropertyListRootObject(const QVariant &) { }

void ConfigurationTopic::setDirectorySession(std::shared_ptr<QRVDirectorySession>, const QString &) { }

bool ConfigurationTopic::documentDataIsValidHasWarning(bool *, Error *)
{
    return true;
}

// A topic that does not replace this reports ENOTSUP instead of pretending that something was
// written.
Error ConfigurationTopic::writeToConfigurationStore()
{
    return Error(Error::POSIXDomain, ENOTSUP);
}

QString ConfigurationTopic::nameOfCSVColumnDescriptionTable() const
{
    return csvColumnDescriptionTableNameForClassName(className());
}

// Takes the part between the first "NFS" and the first "Topic": "QRVNFSMountsTopic" has them at 3
// and 12, so six characters from position 6 give "CSVCol-Mounts". A name lacking either, or with
// "Topic" ahead of "NFS", gives an empty string.
QString ConfigurationTopic::csvColumnDescriptionTableNameForClassName(const QString &name)
{
    const qsizetype nfs = name.indexOf(QLatin1String("NFS"));
    const qsizetype topic = name.indexOf(QLatin1String("Topic"));
    if (nfs < 0 || topic < 0 || topic < nfs + 3)
        return QString();
    return QStringLiteral("CSVCol-") + name.mid(nfs + 3, topic - nfs - 3);
}

// Walks the arranged objects from the selection, wrapping at the ends, and selects the first
// match. The starting row is tested last: with five rows and row 3 selected, a forward search
// tries 4, 0, 1, 2, 3. It therefore returns true even if the selected row is the sole match.
bool ConfigurationTopic::selectObjectOfArrayController(QRVArrayController *controller, const QString &containingString,
                                                       bool searchingBackwards, const MatchFunction &usingMatchSelector)
{
    if (!controller || containingString.isEmpty() || !usingMatchSelector)
        return false;
    const qsizetype count = controller->arrangedObjectCount();
    if (count == 0)
        return false;
    // The start must lie between 0 and count - 1, because the loop ends without a match only by
    // coming back to exactly this row.
    const qsizetype start = controller->selectionIndex().value_or(0);
    qsizetype position = start;
    do {
        if (searchingBackwards)
            position = position == 0 ? count - 1 : position - 1;
        else
            position = position == count - 1 ? 0 : position + 1;
        if (usingMatchSelector(controller->arrangedObjectAt(position), containingString)) {
            controller->setSelectionIndex(position);
            return true;
        }
    } while (position != start);
    return false;
}

ConfigurationTopicDelegate *ConfigurationTopic::delegate() const
{
    // If the delegate was a QObject when it was set and that reference has become null since, the
    // raw pointer is no longer valid and must not be handed out. A delegate that is no QObject
    // cannot be checked this way, so it has to be reset before it is destroyed.
    if (m_delegateIsObject && !m_delegateObject)
        return nullptr;
    return m_delegate;
}

void ConfigurationTopic::setDelegate(ConfigurationTopicDelegate *delegate)
{
    m_delegate = delegate;
    // The cast gives null both for a null delegate and for one that is no QObject; the flag then
    // stays false and delegate() returns the raw pointer as it is.
    m_delegateObject = dynamic_cast<QObject *>(delegate);
    m_delegateIsObject = m_delegateObject != nullptr;
}

void ConfigurationTopic::sendDelegateMessage(DelegateMessage message, ConfigurationTopic *withObject)
{
    ConfigurationTopicDelegate *target = delegate();
    if (!target)
        return;
    switch (message) {
    case DelegateMessage::ConfigurationTopicDidChange:
        target->configurationTopicDidChange(withObject);
        break;
    }
}

QWidget *ConfigurationTopic::windowForSheets() const
{
    if (m_redirectedSheetWindow)
        return m_redirectedSheetWindow;
    ConfigurationTopicDelegate *target = delegate();
    return target ? target->windowForSheet() : nullptr;
}

// The keys and the accessor are stored before the observation starts, since the callback reads
// them. The accessor turns a list element into the object to observe; without one, only changes of
// the list itself count.
void ConfigurationTopic::establishTwoLevelObservation(const QString &arrayKey, const QString &changeMarkerKey,
                                                      const QString &contentClass, ElementAccess access)
{
    if (arrayKey.isEmpty() || changeMarkerKey.isEmpty())
        return;
    m_firstLevelObservedArrayKey = arrayKey;
    m_secondLevelObservedKey = changeMarkerKey;
    m_secondLevelObservedClass = contentClass;
    m_elementAccess = std::move(access);
    m_arrayObservation = observe(arrayKey, [this](const Change &change) {
        observeValueForKeyPath(change, TwoLevelObservationContext);
    });
}

void ConfigurationTopic::observeValueForKeyPath(const ObservableObject::Change &change, const QString &context)
{
    if (m_firstLevelObservedArrayKey.isEmpty() || m_secondLevelObservedKey.isEmpty()
        || context != TwoLevelObservationContext)
        return;
    // The object is compared as well as the key, because an element could have a property of the
    // same name as the list.
    if (change.key == m_firstLevelObservedArrayKey && change.object == this) {
        switch (change.kind) {
        case ChangeKind::Removal:
            stopObservingElements(change.oldValues);
            break;
        case ChangeKind::Insertion:
            observeElements(change.newValues);
            break;
        case ChangeKind::Setting:
        case ChangeKind::Replacement:
            // A list replaced as a whole, or an element replaced in place, brings elements that
            // later edits must still reach, and takes away ones that must no longer count.
            stopObservingElements(change.oldValues);
            // The old elements are released first because observeElements() skips those already
            // registered. In the reverse order, an element present in both lists would be skipped
            // and then released, and its later edits would go unnoticed.
            observeElements(change.newValues);
            break;
        }
        markChanged();
    } else if (change.key == m_secondLevelObservedKey) {
        markChanged();
    }
}

// Holds one observation per object, kept in the map under the object's address; elements without
// an observable object are passed over.
void ConfigurationTopic::observeElements(const QVariantList &elements)
{
    for (const QVariant &element : elements) {
        const ObservableObject *object = m_elementAccess ? m_elementAccess(element) : nullptr;
        if (!object || m_elementObservations.count(object))
            continue;
        m_elementObservations.emplace(object, object->observe(m_secondLevelObservedKey, [this](const Change &change) {
            observeValueForKeyPath(change, TwoLevelObservationContext);
        }));
    }
}

// Erasing the map entry destroys the stored observation. An object that was never registered is
// simply not found.
void ConfigurationTopic::stopObservingElements(const QVariantList &elements)
{
    for (const QVariant &element : elements) {
        if (const ObservableObject *object = m_elementAccess ? m_elementAccess(element) : nullptr)
            m_elementObservations.erase(object);
    }
}

void ConfigurationTopic::markChanged()
{
    // Values arriving from the configuration store are not edits by the user: the topic's own hook
    // still runs, but the delegate is not told and the edited state is left alone.
    if (m_isReadingConfigurationStore) {
        observedContentDidChange();
        return;
    }
    sendDelegateMessage(DidChangeDelegateMessage, this);
    setIsEdited(true);
    observedContentDidChange();
}

void ConfigurationTopic::computeLastViewInKeyLoop()
{
    if (!m_initialFirstResponder) {
        Log::defaultLog().error(
            QStringLiteral("%1: initialFirstResponder is not set for the controlView. This will break the key loop.")
                .arg(className()));
        return;
    }
    m_lastViewInKeyLoop = lastViewInKeyLoopBeginningAt(m_initialFirstResponder);
}

// Follows the tab order from start and returns the last view before it leaves the control view or
// meets a view again. A to B to C and back to A gives C with hasCircle true; A to B and then out
// gives B with false. hasCircle may be null, and it is not written when start is null.
QWidget *ConfigurationTopic::lastViewInKeyLoopBeginningAt(QWidget *start, bool *hasCircle) const
{
    if (!start)
        return nullptr;
    // The next key view of a widget: the next one in the focus chain that the tab key reaches,
    // as long as it belongs to the topic's view. Leaving the view ends the loop.
    const auto nextKeyView = [this](QWidget *view) -> QWidget * {
        // The focus chain is a ring, so the walk ends at the latest back at view itself.
        for (QWidget *next = view->nextInFocusChain(); next; next = next->nextInFocusChain()) {
            // No other view qualifies, so view is its own successor; the caller finds it among the
            // visited ones and reports a circle.
            if (next == view)
                return view;
            if (m_controlView && next != m_controlView.get() && !m_controlView->isAncestorOf(next))
                return nullptr;
            // isHidden() is used because it is false for a child that merely waits for its parent
            // to be shown. isVisible() would rule out every view before the window appears.
            if ((next->focusPolicy() & Qt::TabFocus) && next->isEnabled() && !next->isHidden())
                return next;
        }
        return nullptr;
    };
    // Each round either returns or adds a new widget, so the loop ends even if the circle does not
    // lead back to start.
    QSet<QWidget *> visited;
    visited.reserve(20);
    QWidget *view = start;
    visited.insert(view);
    for (;;) {
        QWidget *next = nextKeyView(view);
        if (!next) {
            if (hasCircle)
                *hasCircle = false;
            return view;
        }
        if (visited.contains(next)) {
            if (hasCircle)
                *hasCircle = true;
            return view;
        }
        visited.insert(next);
        view = next;
    }
}
