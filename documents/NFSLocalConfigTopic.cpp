/*
 * Holds one area's NFS settings in a shared configuration object and moves them between the two
 * system files, the bound controls and a document's data. A change of the configuration's marker
 * key comes back through the observation set up here and marks the topic edited, unless a store
 * read is in progress or no delegate is set. Applying reads both files afresh, lays the topic's
 * area over them, and has the privileged helper write the NFS file first and the automounter's
 * file second. Replacing the configuration object means attaching observer and bindings again,
 * which setConfiguration() does.
 */
#include "documents/NFSLocalConfigTopic.h"

#include "app/QRVPrivilegedOperationPerformer.h"
#include "documents/NFSConfigurationBindings.h"
#include "documents/QRVRestrictedCharSetFormatter.h"
#include "foundation/NSProcessInfoQRVAdditions.h"
#include "platform/Log.h"
#include "platform/StringTable.h"
#include "platform/SystemLayout.h"
#include "platform/SystemVersionFile.h"
#include "protocol/QRVPrivilegedError.h"
#include "protocol/QRVPrivilegedToolOperationSetNFS.h"

#include <QFileInfo>

namespace {

using Operation = QRVPrivilegedToolOperationSetNFS;

Error perform(quint64 code, const QVariantList &arguments)
{
    return QRVPrivilegedOperationPerformer::sharedPerformer().performPrivilegedOperation(code, arguments);
}

// Tests the path that SystemLayout gives for the system path, whereas the write operations are
// handed the system path itself.
bool fileExists(const QString &systemPath)
{
    return QFileInfo::exists(SystemLayout::path(systemPath));
}

void logWrittenText(const QByteArray &text)
{
    if (ConfigurationTopic::isLoggingObjectStoreModifications())
        Log::defaultLog().notice(QStringLiteral("'%1'").arg(QString::fromUtf8(text)));
}

} // namespace

NFSLocalConfigTopic::NFSLocalConfigTopic()
    : m_configuration(std::make_shared<NFSSystemConfiguration>())
    , m_isRunningHighSierra(NSProcessInfoQRVAdditions::isHighSierraOrLater(NSProcessInfoQRVAdditions::operatingSystemVersionCode()))
    , m_textFormatter(std::make_shared<QRVRestrictedCharSetFormatter>())
{
    m_textFormatter->setInvalidKeyCharacterSet(QRVRestrictedCharSetFormatter::whitespaceCharacterSet());
    observeConfiguration();
}

NFSLocalConfigTopic::~NFSLocalConfigTopic()
{
    // The observation's callback captures this, so it ends before the members it works with are
    // destroyed.
    m_markerObservation.reset();
}

void NFSLocalConfigTopic::bindControls(QWidget *view)
{
    m_bindings = new NFSConfigurationBindings(view, m_textFormatter, this);
    // The bindings get a bare pointer while m_configuration keeps the ownership, so they must be
    // given the new object whenever it is replaced.
    m_bindings->setConfiguration(m_configuration.get());
}

void NFSLocalConfigTopic::observeConfiguration()
{
    m_markerObservation = m_configuration->observe(ModificationMarkerKey, [this](const Change &) { configurationDidChange(); });
}

// Without a delegate the change is neither reported nor marked as an edit.
void NFSLocalConfigTopic::configurationDidChange()
{
    // What a read puts into the settings is what the files hold, not an edit.
    if (isReadingConfigurationStore() || !delegate())
        return;
    sendDelegateMessage(DidChangeDelegateMessage, this);
    setIsEdited(true);
}

void NFSLocalConfigTopic::setConfiguration(std::shared_ptr<NFSSystemConfiguration> configuration)
{
    if (!configuration || configuration == m_configuration)
        return;
    m_configuration = std::move(configuration);
    observeConfiguration();
    if (m_bindings)
        m_bindings->setConfiguration(m_configuration.get());
    // Subclasses are told only after the observer and the bindings point at the new object.
    configurationWasReplaced();
    didChangeValueForKey(QStringLiteral("configuration"));
    // Swapping the pointer changes no setting in either object, so the edit is reported by hand.
    configurationDidChange();
}

void NFSLocalConfigTopic::resetToDefaults()
{
    setConfiguration(std::make_shared<NFSSystemConfiguration>());
}

QString NFSLocalConfigTopic::localizedName() const
{
    return StringTable::localizedString("Configuration");
}

bool NFSLocalConfigTopic::readFromConfigurationStore()
{
    const std::unique_ptr<NFSSystemConfiguration> stored
        = NFSSystemConfiguration::initWithContentsOfFile(NFSConfigurationFilePath, AutoFSConfigurationFilePath);
    // A failed read leaves the working settings and the edited mark as they were.
    if (!stored)
        return false;
    {
        // The guard lasts for this block only, so the changes the override causes count as a read
        // and not as edits.
        const ConfigurationStoreRead reading(*this);
        m_configuration->overrideWithConfiguration(stored.get(), configurationArea());
    }
    setIsEdited(false);
    return true;
}

Error NFSLocalConfigTopic::writeToConfigurationStore()
{
    // The files are made from both areas: the topic's own from its settings, the other as the
    // files hold it now, so that applying one topic leaves the other's settings as they are.
    std::unique_ptr<NFSSystemConfiguration> merged
        = NFSSystemConfiguration::initWithContentsOfFile(NFSConfigurationFilePath, AutoFSConfigurationFilePath);
    if (!merged)
        merged = std::make_unique<NFSSystemConfiguration>();
    // Only the topic's area is laid over the stored settings. If nothing could be read, the other
    // area comes from a newly constructed configuration.
    merged->overrideWithConfiguration(m_configuration.get(), configurationArea());

    const QByteArray configuration = merged->dataForConfigurationFile();
    logWrittenText(configuration);
    Error reply;
    // The missing file is created before its contents are written, and a failure returns before
    // the automounter's file is touched.
    if (!fileExists(NFSConfigurationFilePath)) {
        reply = perform(Operation::CreateFileObject, {NFSConfigurationFilePath, QStringLiteral("F")});
        if (!QRVPrivilegedError::isSuccess(reply))
            return reply;
    }
    reply = perform(Operation::ModifySystemFile, {NFSConfigurationFilePath, configuration, true});
    if (!QRVPrivilegedError::isSuccess(reply))
        return reply;

    const QByteArray autoFSConfiguration = merged->dataForAutoFSConfigurationFile();
    logWrittenText(autoFSConfiguration);
    // Systems before 10.14 always have the automounter's file; later ones may lack it.
    if (SystemVersionFile::isOperatingSystemAtLeastVersion(10, 14, 0) && !fileExists(AutoFSConfigurationFilePath)) {
        reply = perform(Operation::CreateFileObject, {AutoFSConfigurationFilePath, QStringLiteral("F")});
        if (!QRVPrivilegedError::isSuccess(reply))
            return reply;
    }
    reply = perform(Operation::ModifySystemFile, {AutoFSConfigurationFilePath, autoFSConfiguration, true});
    // The edited mark goes only once both files are written. If this last step fails, the NFS file
    // already has its new text and the topic still counts as edited.
    if (QRVPrivilegedError::isSuccess(reply))
        setIsEdited(false);
    return reply;
}

// The property list holds the topic's area alone, while the archived form takes the whole
// configuration object. Reading either back uses only the area.
QVariant NFSLocalConfigTopic::rootObjectForDocumentAsPropertyList(bool asPropertyList) const
{
    if (asPropertyList)
        return m_configuration->propertyListForArea(configurationArea());
    return ArchivableObject::toVariant(m_configuration);
}

void NFSLocalConfigTopic::setContentUsingRootObject(const QVariant &rootObject, bool isPropertyList)
{
    std::shared_ptr<NFSSystemConfiguration> content;
    if (isPropertyList) {
        if (rootObject.typeId() != QMetaType::QVariantMap)
            return;
        content = NFSSystemConfiguration::initFromPropertyList(rootObject);
    } else {
        content = ArchivableObject::cast<NFSSystemConfiguration>(rootObject);
    }
    // Content of the wrong type, or content that cannot be decoded, leaves the settings alone. The
    // existing object is changed in place, so observer and bindings stay attached.
    if (content)
        m_configuration->overrideWithConfiguration(content.get(), configurationArea());
}

void NFSLocalConfigTopic::mergeWithContentFromPropertyListRootObject(const QVariant &rootObject)
{
    // Settings have nothing to merge: importing them replaces the area's settings.
    setContentUsingRootObject(rootObject, true);
}

bool NFSLocalConfigTopic::documentDataIsValidHasWarning(bool *hasWarning, Error *error)
{
    // On invalid settings the error is filled by the configuration and hasWarning is left
    // untouched.
    if (!m_configuration->isValidGetError(error))
        return false;
    if (hasWarning)
        *hasWarning = false;
    return true;
}
