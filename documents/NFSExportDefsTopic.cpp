#include "documents/NFSExportDefsTopic.h"

#include "app/QRVAlert.h"
#include "app/QRVAlertPresenter.h"
#include "app/QRVPrivilegedOperationPerformer.h"
#include "documents/NFSExportDefsDetailPanel.h"
#include "documents/QRVArrayController.h"
#include "documents/QRVValueTransformer.h"
#include "foundation/NSProcessInfoQRVAdditions.h"
#include "foundation/QRVActiveFileSystem.h"
#include "foundation/QRVFileSystemLookupPass.h"
#include "foundation/QRVTaskExecutor.h"
#include "foundation/QRVTimeGuardedTaskExecutor.h"
#include "model/QRVTarnwickError.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/PathUtilities.h"
#include "platform/StringTable.h"
#include "platform/SystemLayout.h"
#include "platform/SystemVersionFile.h"
#include "platform/Uuid.h"
#include "protocol/QRVPrivilegedError.h"
#include "protocol/QRVPrivilegedToolOperationSetNFS.h"

#include "ui_NFSExportDefsTopic.h"

#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QProcessEnvironment>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <map>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Operation = QRVPrivilegedToolOperationSetNFS;

std::atomic<int> daemonLookupInterval{NFSExportDefsTopic::DaemonLookupIntervalMs};

QString localized(const char *english)
{
    return StringTable::localizedString(english);
}

Error perform(quint64 code, const QVariantList &arguments)
{
    return QRVPrivilegedOperationPerformer::sharedPerformer().performPrivilegedOperation(code, arguments);
}

bool exportsFileExists()
{
    return QFileInfo::exists(SystemLayout::path(NFSExportDefsTopic::ExportsFilePath));
}

// Writes the check file where nobody else can have put anything first: created here, readable
// only by this user, and never through a link someone left under the chosen name.
QString writeTemporaryCheckFile(const QByteArray &contents)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString systemPath = NFSExportDefsTopic::TemporaryFolder + u'/' + NFSExportDefsTopic::TemporaryFilePrefix
            + Uuid::createUuid().UUIDString();
        const QByteArray location = QFile::encodeName(SystemLayout::path(systemPath));
        const int descriptor = ::open(location.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor < 0) {
            if (errno == EEXIST)
                continue;
            return QString();
        }
        qsizetype written = 0;
        while (written < contents.size()) {
            const ssize_t result = ::write(descriptor, contents.constData() + written, size_t(contents.size() - written));
            if (result < 0 && errno == EINTR)
                continue;
            if (result <= 0)
                break;
            written += result;
        }
        const bool closed = ::close(descriptor) == 0;
        if (written == contents.size() && closed)
            return systemPath;
        ::unlink(location.constData());
        return QString();
    }
    return QString();
}

// The server's process identifier as its pid file under this system root names it, or 0. The
// file counts only when root alone can have written it, the file and its folder, so that no
// other user can point the signal at another process.
pid_t processIdentifierOfServerPidFile()
{
    const QString location = SystemLayout::path(NFSExportDefsTopic::DaemonPidFilePath);
    if (!QRVTaskExecutor::hasExecutableSafePermissionsAtPath(location))
        return 0;
    QFile file(location);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const qlonglong identifier = file.read(32).trimmed().toLongLong(&ok);
    return ok && identifier > 0 && identifier <= std::numeric_limits<pid_t>::max() ? pid_t(identifier) : 0;
}

// Several system roots may share this machine, each with a server of its own (test roots, the
// sample system); the one to signal is root's process named "nfsd" whose identifier the pid file
// under this root names. That is what any user may read and only root can make; the program
// file of a root process cannot be looked at by others. Under the real root any process of
// root's with the name is the server.
bool isServerOfThisSystemRoot(pid_t process, pid_t namedByPidFile)
{
    uid_t owner = 1;
    if (!NSProcessInfoQRVAdditions::processNameForProcessID(process, &owner) || owner != 0)
        return false;
    return SystemLayout::root() == QLatin1String("/") || process == namedByPidFile;
}

// Paths lose their middle when short of room, so that both ends stay readable; the other
// columns are read from the left.
class ElidingItemDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = index.column() == 0 ? Qt::ElideMiddle : Qt::ElideRight;
    }
};

} // namespace

void NFSExportDefsTopic::setDaemonLookupInterval(int milliseconds)
{
    daemonLookupInterval.store(milliseconds);
}

NFSExportDefsTopic::NFSExportDefsTopic() = default;

NFSExportDefsTopic::~NFSExportDefsTopic()
{
    m_statusObservation.reset();
    m_messageObservation.reset();
    m_countObservation.reset();
    // The panel's tables and their controllers go before the shares whose lists they show.
    m_detailPanel.reset();
    delete m_subPathsController;
    delete m_clientsController;
    delete m_groupsController;
}

bool NFSExportDefsTopic::loadLayout()
{
    auto view = std::make_unique<QWidget>();
    m_ui = std::make_unique<Ui::NFSExportDefsTopic>();
    m_ui->setupUi(view.get());

    const auto share = [](const QVariant &object) { return object.value<std::shared_ptr<NFSExport>>(); };
    const auto path = [share](const QVariant &object) { return QVariant(share(object)->exportPath()); };
    const auto clients = [share](const QVariant &object) { return QVariant(clientsDescriptionOfExport(*share(object))); };
    const auto options = [share](const QVariant &object) { return QVariant(optionsDescriptionOfExport(*share(object))); };
    // A share the server cannot serve before it is given full disk access carries the caution
    // image in the table, and its tooltip says why, so that it is seen without opening each share.
    const auto caution = QRVValueTransformer::valueTransformerForName(QStringLiteral("QRVBoolToCautionImageValueTransformer"));
    const auto approval = [share, caution](const QVariant &object) {
        return caution->transformedValue(share(object)->needsPrivacyApproval());
    };
    const auto pathTip = [share](const QVariant &object) {
        const std::shared_ptr<NFSExport> shared = share(object);
        if (!shared->needsPrivacyApproval())
            return QVariant(shared->exportPath());
        return QVariant(shared->exportPath() + u'\n' + localized(NFSExportDefsDetailPanel::PrivacyWarningText));
    };
    QRVArrayController::Column folderColumn{localized("Shared Folder"), path, {}, false, pathTip};
    folderColumn.decoration = approval;
    folderColumn.observedKeys = {QStringLiteral("needsPrivacyApproval")};
    m_exportsController = new QRVArrayController({folderColumn,
                                                     {localized("Clients"), clients, {}, false, clients},
                                                     {localized("Options"), options, {}, false, options}},
        this);
    m_exportsController->setContent(m_exportDefinitions);
    m_exportsController->setAddHandler([this] { addExport(); });
    m_ui->exportsTable->setModel(m_exportsController);
    m_ui->exportsTable->setSelectionModel(m_exportsController->selectionModel());
    // The folder takes the spare width and loses its middle when it is short of room; the
    // whole path is its tooltip.
    QHeaderView *header = m_ui->exportsTable->horizontalHeader();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::Interactive);
    header->setSectionResizeMode(2, QHeaderView::Interactive);
    m_ui->exportsTable->setColumnWidth(1, 220);
    m_ui->exportsTable->setColumnWidth(2, 200);
    m_ui->exportsTable->setItemDelegate(new ElidingItemDelegate(m_ui->exportsTable));
    m_ui->exportsTable->setWordWrap(false);
    m_ui->exportsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_ui->exportsTable->verticalHeader()->hide();
    // A double click or Return on a share opens its detail panel.
    QObject::connect(m_ui->exportsTable, &QTableView::doubleClicked, this, [this] { openDetailPanel(); });
    m_ui->exportsTable->installEventFilter(this);
    // The shares stand in the order of the file until a column header is clicked.
    m_ui->exportsTable->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    m_ui->exportsTable->setSortingEnabled(true);
    QObject::connect(m_ui->addButton, &QPushButton::clicked, this, [this] { m_exportsController->add(); });
    QObject::connect(m_ui->removeButton, &QPushButton::clicked, this, [this] { removeSelectedExport(); });
    QObject::connect(m_ui->fileStatusButton, &QPushButton::clicked, this, [this] { openExportsFailurePanel(); });

    loadDetailLayout();
    loadHelpDocuments();
    // The detail panel edits the share selected in the table.
    QObject::connect(m_exportsController->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!isDetailPanelOpen())
            bindDetailPanelToExport(selectedExport());
    });

    setInitialFirstResponder(m_ui->exportsTable);
    setControlView(std::move(view));
    return true;
}

bool NFSExportDefsTopic::eventFilter(QObject *watched, QEvent *event)
{
    if (m_awaitsFirstPaint && watched == controlView() && event->type() == QEvent::Paint) {
        m_awaitsFirstPaint = false;
        watched->removeEventFilter(this);
        // Behind the paint, once the event loop is back.
        QTimer::singleShot(0, this, [this] {
            if (m_isExportsFileOK)
                checkExportsFileWithServer();
        });
    }
    if (watched == m_ui->exportsTable && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && selectedExport()) {
            openDetailPanel();
            return true;
        }
    }
    return ConfigurationTopic::eventFilter(watched, event);
}

void NFSExportDefsTopic::awakeFromLayout()
{
    establishTwoLevelObservationForArrayWithKey<NFSExport>(QStringLiteral("exportDefinitions"),
        ModificationMarkerKey, QStringLiteral("NFSExport"));
    const auto status = [this](const Change &) { showFileStatus(); };
    m_statusObservation = observe(QStringLiteral("isExportsFileOK"), status);
    m_messageObservation = observe(QStringLiteral("longFailureMessage"), status);
    m_countObservation = observe(QStringLiteral("exportDefinitions"), [this](const Change &) { showEntryCount(); });
    showFileStatus();
    // The file's own status at once; the server's check of it starts the server's program, so it
    // waits until the window has been painted and never delays it.
    readFromConfigurationStore();
    updateStatusOfReadFile(ServerCheck::AfterFirstPaint);
}

void NFSExportDefsTopic::showFileStatus()
{
    m_ui->fileStatusLabel->setVisible(!m_isExportsFileOK);
    m_ui->fileStatusButton->setVisible(!m_isExportsFileOK);
}

void NFSExportDefsTopic::addExport()
{
    m_exportDefinitions.append(std::make_shared<NFSExport>());
    m_exportsController->setSelectedContentIndex(m_exportDefinitions.size() - 1);
    openDetailPanel();
}

void NFSExportDefsTopic::removeSelectedExport()
{
    // The rows may be sorted: the selection names the shares by their place in the list.
    m_exportDefinitions.removeAt(m_exportsController->selectedContentIndexes());
}

QString NFSExportDefsTopic::localizedName() const
{
    return localized("Share Definitions");
}

// Document data.

void NFSExportDefsTopic::replaceExportDefinitions(const QList<std::shared_ptr<NFSExport>> &shares)
{
    // One change for the whole list: the share table arranges it once, where a share added at a
    // time would be placed among all those before it, which grows with the square of the count.
    m_exportDefinitions.setList(shares);
}

bool NFSExportDefsTopic::readFromConfigurationStore()
{
    // The document reads the store right after the topic did when it was made: the same bytes,
    // with no edit in between, hold no other shares, and a long file is scanned once.
    Error readError;
    std::optional<QByteArray> data = NFSExport::dataOfExportsFileAtPath(ExportsFilePath, &readError);
    if (m_holdsStoreContents && !isEdited() && data == m_storeData && readError.code() == m_storeReadError.code())
        return true;
    const ConfigurationStoreRead reading(*this);
    QList<std::shared_ptr<NFSExport>> shares;
    if (data) {
        if (const auto contents = NFSExport::polymorphicContentsOfExportsFileData(*data, ExportsFilePath, &readError)) {
            for (const NFSExport::ExportsFileEntry &entry : *contents) {
                if (const auto *share = std::get_if<std::shared_ptr<NFSExport>>(&entry))
                    shares.append(*share);
            }
        }
    }
    replaceExportDefinitions(shares);
    setIsEdited(false);
    if (m_ui)
        showEntryCount();
    m_storeData = std::move(data);
    m_storeReadError = readError;
    m_holdsStoreContents = true;
    return true;
}

QVariant NFSExportDefsTopic::rootObjectForDocumentAsPropertyList(bool asPropertyList) const
{
    QVariantList root;
    for (const std::shared_ptr<NFSExport> &share : m_exportDefinitions)
        root.append(asPropertyList ? QVariant(share->propertyList()) : ArchivableObject::toVariant(share));
    return root;
}

void NFSExportDefsTopic::setContentUsingRootObject(const QVariant &rootObject, bool isPropertyList)
{
    m_holdsStoreContents = false;
    QList<std::shared_ptr<NFSExport>> shares;
    for (const QVariant &element : rootObject.toList()) {
        std::shared_ptr<NFSExport> share = isPropertyList ? NFSExport::initFromPropertyList(element)
                                                          : ArchivableObject::cast<NFSExport>(element);
        if (share)
            shares.append(std::move(share));
    }
    replaceExportDefinitions(shares);
}

void NFSExportDefsTopic::mergeWithContentFromPropertyListRootObject(const QVariant &rootObject)
{
    m_holdsStoreContents = false;
    for (const QVariant &element : rootObject.toList()) {
        std::shared_ptr<NFSExport> share = NFSExport::initFromPropertyList(element);
        if (!share)
            continue;
        const bool known = std::any_of(m_exportDefinitions.begin(), m_exportDefinitions.end(),
            [&share](const std::shared_ptr<NFSExport> &existing) { return existing->isEqual(share.get()); });
        if (!known)
            m_exportDefinitions.append(share);
    }
}

// Regeneration.

std::optional<QByteArray> NFSExportDefsTopic::regeneratedExportsFile(Error *error) const
{
    // A missing file has no lines to keep; one that is there but cannot be read has lines that
    // would be lost with it.
    Error readError;
    const auto contents = NFSExport::polymorphicContentsOfExportsFileAtPath(ExportsFilePath, &readError);
    if (!contents && readError.code() != Error::FileReadNoSuchFileError) {
        setError(error, readError);
        return std::nullopt;
    }

    // The edited shares that came from the file, by their line, and the ones that did not.
    std::map<uint64_t, std::shared_ptr<NFSExport>> fromFile;
    QList<std::shared_ptr<NFSExport>> newShares;
    for (const std::shared_ptr<NFSExport> &share : m_exportDefinitions) {
        if (share->sourceLineNumber() == NFSExport::NoSourceLine)
            newShares.append(share);
        else
            fromFile[share->sourceLineNumber()] = share;
    }

    QList<NFSExport::ExportsFileEntry> output;
    if (contents) {
        for (const NFSExport::ExportsFileEntry &entry : *contents) {
            if (const QString *line = std::get_if<QString>(&entry)) {
                output.append(*line);
                continue;
            }
            const std::shared_ptr<NFSExport> &fileShare = std::get<std::shared_ptr<NFSExport>>(entry);
            Q_ASSERT_X(fileShare->sourceLineNumber() != NFSExport::NoSourceLine, "NFSExportDefsTopic",
                "internal error: source line numbering mechanism failing!");
            const auto edited = fromFile.find(fileShare->sourceLineNumber());
            // A share that is unchanged stays where it was; a changed one goes behind the kept
            // lines, and a deleted one is not in the table, so its line goes.
            if (edited != fromFile.end() && edited->second->isEqual(fileShare.get())) {
                output.append(fileShare);
                fromFile.erase(edited);
            }
        }
    }
    for (const auto &[line, share] : fromFile)
        output.append(share);
    for (const std::shared_ptr<NFSExport> &share : newShares)
        output.append(share);

    QString text;
    for (const NFSExport::ExportsFileEntry &entry : output) {
        if (const QString *line = std::get_if<QString>(&entry)) {
            if (!line->isEmpty())
                text += *line + u'\n';
        } else {
            text += std::get<std::shared_ptr<NFSExport>>(entry)->exportsLine() + u'\n';
        }
    }
    return text.toUtf8();
}

// The server's check.

bool NFSExportDefsTopic::areDefinitionsAcceptedByNFSServerGetErrorMessage(QString *message)
{
    Error readError;
    const std::optional<QByteArray> contents = regeneratedExportsFile(&readError);
    if (!contents) {
        if (message)
            *message = readError.localizedDescription();
        return false;
    }
    const QString path = writeTemporaryCheckFile(*contents);
    if (path.isEmpty()) {
        if (message)
            *message = localized("System problem: could not create temporary file");
        return false;
    }
    const bool accepted = isExportsFileAtPath(path, message);
    QFile::remove(SystemLayout::path(path));
    return accepted;
}

bool NFSExportDefsTopic::isExportsFileAtPath(const QString &path, QString *acceptedByNFSServerGetErrorMessage)
{
    if (path.isEmpty())
        return false;
    const QFileInfo file(SystemLayout::path(path));
    if (!file.exists() || file.size() == 0)
        return true;

    // From 10.16 on the server checks a file only while "/etc/exports" exists.
    bool mustRemoveEmptyExportsFile = false;
    if (SystemVersionFile::isOperatingSystemAtLeastVersion(10, 16, 0) && !exportsFileExists()) {
        const Error created = perform(Operation::CreateFileObject, {ExportsFilePath, QStringLiteral("F")});
        if (!QRVPrivilegedError::isSuccess(created)) {
            if (acceptedByNFSServerGetErrorMessage)
                *acceptedByNFSServerGetErrorMessage = created.localizedDescription();
            return false;
        }
        if (processIdentifierForNFSDaemon() == 0) {
            if (acceptedByNFSServerGetErrorMessage)
                *acceptedByNFSServerGetErrorMessage = localized("The NFS server is not running. Please check if this "
                                                         "operating system is actually providing NFS services.");
            return false;
        }
        mustRemoveEmptyExportsFile = true;
    }

    QRVTimeGuardedTaskExecutor executor;
    executor.setProgramPath(SystemLayout::path(DaemonPath));
    executor.setArguments({QStringLiteral("-F"), path, QStringLiteral("checkexports")});
    executor.setTimeout(CheckTimeLimit);
    // The server reads the file under the same system root as this process.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(SystemLayout::RootVariable), SystemLayout::root());
    executor.setEnvironment(environment);
    executor.start();
    executor.runEventLoopUntilFinished();

    const QByteArray errors = executor.stderrData();
    QString text = QString::fromUtf8(errors.isEmpty() ? executor.stdoutData() : errors);
    if (executor.hadTimeout())
        text = localized("The NFS server could not check the configuration within the expected time. It might use host or "
                  "netgroup references which cannot be resolved.");

    if (mustRemoveEmptyExportsFile) {
        const Error deleted = perform(Operation::DeleteFileObjects,
            {QStringLiteral("0"), QStringLiteral("0"), ExportsFilePath});
        if (!QRVPrivilegedError::isSuccess(deleted))
            Log::defaultLog().error(
                QStringLiteral("Problem while deleting empty exports file: %1.").arg(deleted.localizedDescription()));
    }
    if (acceptedByNFSServerGetErrorMessage)
        *acceptedByNFSServerGetErrorMessage = text;
    return executor.resultCode() == 0;
}

// Validation.

Error NFSExportDefsTopic::validationErrorForExport(const NFSExport *share, const Error &detailError)
{
    if (!share || detailError.isNull())
        return Error();
    Error error(detailError.domain(), detailError.code(), detailError.userInfo());
    error.setUserInfoValue(Error::LocalizedDescriptionKey,
        localized("The share '%1' is invalid: %2").arg(share->exportPath(), detailError.localizedDescription()));
    return error;
}

bool NFSExportDefsTopic::documentDataIsValidHasWarning(bool *hasWarning, Error *error)
{
    {
        // The checks of all shares and the read of the file look up each folder and device once.
        // The pass ends before the server's check runs, which may wait in an event loop.
        const QRVFileSystemLookupPass lookups;
        for (const std::shared_ptr<NFSExport> &share : m_exportDefinitions) {
            Error detail;
            if (!share->isValidGetError(&detail)) {
                setError(error, validationErrorForExport(share.get(), detail));
                return false;
            }
        }

        // A file that cannot be read stops Apply with its own error rather than the server's.
        Error readError;
        if (!regeneratedExportsFile(&readError)) {
            setError(error, readError);
            return false;
        }
    }

    QString message;
    if (!areDefinitionsAcceptedByNFSServerGetErrorMessage(&message)) {
        Error rejected = QRVTarnwickError::make(RejectedByServer,
            "The NFS server rejected this combination of share definitions.",
            "The NFS server rejected the export list.", "");
        rejected.setUserInfoValue(Error::LocalizedRecoverySuggestionKey,
            localized("Please review the share definitions to correct the problem. The NFS server has returned the "
               "following description of the problem:\n\n%1")
                .arg(message));
        setError(error, rejected);
        return false;
    }

    if (SystemVersionFile::isOperatingSystemAtLeastVersion(10, 15, 0)
        && !isFreeOfMultipleExportsOnSecondaryVolumesGetMessage(&message)) {
        Error refused = QRVTarnwickError::make(MultipleExportsOnSecondaryVolume,
            "The kernel of macOS 10.15 or later will probably not accept this combination of share definitions. "
            "There can be only one NFS share per volume.",
            "The macOS kernel may reject this export list.", "");
        refused.setUserInfoValue(Error::LocalizedRecoverySuggestionKey,
            localized("Please review the share definitions to correct the problem:\n\n%1").arg(message));
        setError(error, refused);
        return false;
    }

    if (hasWarning)
        *hasWarning = false;
    return true;
}

bool NFSExportDefsTopic::isFreeOfMultipleExportsOnSecondaryVolumesGetMessage(QString *message) const
{
    const QRVFileSystemLookupPass lookups;
    // The groups in the order their volumes first appear in the list.
    QStringList volumes;
    QHash<QString, QStringList> pathsByVolume;
    for (const std::shared_ptr<NFSExport> &share : m_exportDefinitions) {
        const std::optional<QRVActiveFileSystem> fileSystem = QRVActiveFileSystem::fileSystemAtPath(share->exportPath());
        if (!fileSystem || !fileSystem->hasArbitrationUUID() || !share->isOnSecondaryVolume())
            continue;
        const QString volume = fileSystem->arbitrationUUIDString();
        if (!pathsByVolume.contains(volume))
            volumes.append(volume);
        pathsByVolume[volume].append(share->exportPath());
    }

    bool isFree = true;
    QString text;
    for (const QString &volume : std::as_const(volumes)) {
        const QStringList &paths = pathsByVolume[volume];
        if (paths.size() < 2)
            continue;
        isFree = false;
        QStringList quoted;
        for (const QString &path : paths)
            quoted.append(localized("'%1'").arg(path));
        text += localized("The shares ") + quoted.join(QStringLiteral(", "))
            + localized(" are located on the same secondary volume which might not be accepted by Apple's NFS server. Please "
                 "share their lowest parent folder '%1' instead and enable the option 'Allow clients to also mount "
                 "objects in the shared folder'.\n")
                  .arg(deepestCommonParentOfPaths(paths));
    }
    if (message)
        *message = text;
    return isFree;
}

QString NFSExportDefsTopic::deepestCommonParentOfPaths(const QStringList &paths)
{
    if (paths.isEmpty())
        return QString();
    for (const QString &path : paths) {
        if (path.isEmpty() || !path.startsWith(u'/'))
            return QString();
    }
    if (paths.size() == 1)
        return paths.first();
    const auto components = [](const QString &path) {
        return QStringList{QStringLiteral("/")} + path.split(u'/', Qt::SkipEmptyParts);
    };
    QList<QStringList> split;
    qsizetype shortest = std::numeric_limits<qsizetype>::max();
    for (const QString &path : paths) {
        split.append(components(path));
        shortest = std::min(shortest, split.last().size());
    }
    QString parent;
    for (qsizetype index = 0; index < shortest; ++index) {
        const QString &component = split.first().at(index);
        const bool shared = std::all_of(split.cbegin(), split.cend(),
            [&](const QStringList &other) { return other.at(index) == component; });
        if (!shared)
            break;
        parent = PathUtilities::stringByAppendingPathComponent(parent, component);
    }
    return parent;
}

// Writing and reloading.

Error NFSExportDefsTopic::writeToConfigurationStore()
{
    // Nothing is written over a file whose lines could not be read.
    Error readError;
    const std::optional<QByteArray> regenerated = regeneratedExportsFile(&readError);
    if (!regenerated)
        return readError;
    const QByteArray &contents = *regenerated;
    if (isLoggingObjectStoreModifications())
        Log::defaultLog().notice(QStringLiteral("'%1'").arg(QString::fromUtf8(contents)));

    const bool exists = exportsFileExists();
    Error reply;
    if (exists && contents.isEmpty()) {
        reply = perform(Operation::DeleteFileObjects, {QStringLiteral("0"), QStringLiteral("1"), ExportsFilePath});
    } else {
        if (!exists && !contents.isEmpty()) {
            reply = perform(Operation::CreateFileObject, {ExportsFilePath, QStringLiteral("F")});
            if (!QRVPrivilegedError::isSuccess(reply))
                return reply;
        }
        if (!contents.isEmpty())
            reply = perform(Operation::ModifySystemFile, {ExportsFilePath, contents, true});
    }
    if (QRVPrivilegedError::isSuccess(reply))
        setIsEdited(false);
    return reply;
}

pid_t NFSExportDefsTopic::processIdentifierForNFSDaemon()
{
    for (int attempt = 0; attempt < DaemonLookupAttempts; ++attempt) {
        const auto identifiers = NSProcessInfoQRVAdditions::identifiersForRunningProcessesNamed(DaemonName);
        const pid_t namedByPidFile = processIdentifierOfServerPidFile();
        for (const pid_t identifier : identifiers.value_or(QList<pid_t>())) {
            if (isServerOfThisSystemRoot(identifier, namedByPidFile))
                return identifier;
        }
        QThread::msleep(ulong(daemonLookupInterval.load()));
    }
    return 0;
}

bool NFSExportDefsTopic::makeLocalSystemReadConfigurationChanges()
{
    if (!SystemVersionFile::isOperatingSystemAtLeastVersion(10, 14, 0) || exportsFileExists()) {
        const pid_t daemon = processIdentifierForNFSDaemon();
        if (daemon == 0)
            return m_exportDefinitions.isEmpty();
        const Error signalled = perform(Operation::SignalProcess, {qint64(daemon), qint64(1)});
        if (!QRVPrivilegedError::isSuccess(signalled)) {
            Log::defaultLog().error(QStringLiteral("Sending HUP to PID %1 returned error %2.").arg(daemon).arg(signalled.code()));
            return false;
        }
    }
    // The timer belongs to the topic, so a topic that is gone by then announces nothing.
    QTimer::singleShot(NotificationDelayMs, this, [this] { postConfigurationChangeNotification(this); });
    return true;
}

void NFSExportDefsTopic::postConfigurationChangeNotification(const void *object)
{
    NotificationCenter::defaultCenter().post(ConfigurationDidChangeNotification, object);
}

// The file on disk.

void NFSExportDefsTopic::updateExportsFileStatus()
{
    readFromConfigurationStore();
    updateStatusOfReadFile(ServerCheck::Now);
}

void NFSExportDefsTopic::updateStatusOfReadFile(ServerCheck serverCheck)
{
    if (!m_storeReadError.isNull() && m_storeReadError.code() != Error::FileReadNoSuchFileError) {
        setIsExportsFileOK(false);
        setLongFailureMessage(m_storeReadError.localizedDescription() + u'\n');
        return;
    }
    QString missing;
    for (const std::shared_ptr<NFSExport> &share : m_exportDefinitions) {
        const QString path = PathUtilities::stringByStandardizingPath(share->exportPath());
        if (!QFileInfo::exists(SystemLayout::path(path)))
            missing += localized("The share '%1' does not exist.\n").arg(path);
    }
    if (!missing.isEmpty()) {
        setIsExportsFileOK(false);
        setLongFailureMessage(missing);
        return;
    }
    if (serverCheck == ServerCheck::Now) {
        checkExportsFileWithServer();
        return;
    }
    setIsExportsFileOK(true);
    setLongFailureMessage(QStringLiteral(""));
    if (controlView() && !m_awaitsFirstPaint) {
        m_awaitsFirstPaint = true;
        controlView()->installEventFilter(this);
    }
}

void NFSExportDefsTopic::checkExportsFileWithServer()
{
    QString message;
    const bool accepted = isExportsFileAtPath(ExportsFilePath, &message);
    setIsExportsFileOK(accepted);
    setLongFailureMessage(accepted ? QStringLiteral("") : message);
}

void NFSExportDefsTopic::openExportsFailurePanel()
{
    QRVAlert alert;
    alert.messageText = localized("The current definition of NFS shares is invalid.");
    alert.informativeText
        = localized("The NFS server does not accept the current share definitions, reporting the following issues:\n\n%1\n"
             "Please correct this problem, then press the button 'Re-read configuration' below.\n\nIf Tarnwick "
             "should discard all current entries, press 'Clear configuration'. The previous settings will be saved "
             "into the file '/etc/exports-INVALID.backup'.")
              .arg(m_longFailureMessage);
    alert.buttons = {localized("Clear configuration"), localized("Re-read configuration")};
    // Moving the file aside needs the button that says so; dismissing the alert only rereads.
    alert.cancelButtonIndex = 1;
    if (QRVAlertPresenter::sharedPresenter().runModal(alert) == ClearConfigurationAnswer)
        clearExportsFile();
    else
        updateExportsFileStatus();
}

void NFSExportDefsTopic::clearExportsFile()
{
    const Error renamed = perform(Operation::RenameFileObject, {ExportsFilePath, BackupFilePath});
    if (!QRVPrivilegedError::isSuccess(renamed)) {
        QRVAlert alert;
        alert.messageText = localized("It was not possible to clear the share configuration file.");
        alert.informativeText = localized("The following technical problem occurred when trying to clean the NFS share "
                                   "settings: %1\n\nPlease correct this problem and try again.")
                                    .arg(renamed.localizedDescription());
        alert.buttons = {localized("OK")};
        QRVAlertPresenter::sharedPresenter().runModal(alert);
    }
    updateExportsFileStatus();
}
