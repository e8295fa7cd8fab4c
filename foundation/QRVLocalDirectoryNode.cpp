/*
 * Keeps directory records in property-list files, one file for each record type, in a folder of
 * this computer. A query reads the files directly, while creating and deleting first need an
 * administrator accepted by setCredentials. Both changes then follow one path: take the folder's
 * lock, read the whole list, alter it in memory and replace the file by a rename, with the lock
 * held to the end. The accepted user name is the one state the node carries between calls.
 */
#include "foundation/QRVLocalDirectoryNode.h"

#include "foundation/MembershipServices.h"
#include "foundation/QRVDirectoryError.h"
#include "foundation/QRVDirectoryQuery.h"
#include "foundation/QRVDirectorySession.h"
#include "foundation/QRVMemoryDirectoryRecord.h"
#include "foundation/QRVPeerAuthenticator.h"
#include "platform/PropertyList.h"
#include "platform/SystemLayout.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QUrl>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Types with this prefix can get a short file name made of what follows it.
const QString StandardRecordPrefix = QStringLiteral("dsRecTypeStandard:");

// A variable that is set but empty counts as unset, so the fallback also applies then.
QString environmentOr(const char *variable, const QString &fallback)
{
    const QByteArray value = qgetenv(variable);
    return value.isEmpty() ? fallback : QString::fromLocal8Bit(value);
}

// Callers have to look at found before they use the result: the value for a missing group, -1,
// means "leave unchanged" to chown and is not a real group.
gid_t administratorsGID(bool *found)
{
    const QByteArray name = environmentOr(QRVLocalDirectoryNode::AdministratorsGroupVariable,
                                          QRVLocalDirectoryNode::DefaultAdministratorsGroup)
                                .toLocal8Bit();
    const group *entry = ::getgrnam(name.constData());
    *found = entry != nullptr;
    return entry ? entry->gr_gid : gid_t(-1);
}

Error storeError(const QString &description, const QString &reason)
{
    return QRVDirectoryError::error(QRVDirectoryError::PluginError, description, reason);
}

// The node folder's lock: an exclusive flock on ".lock" in the folder, waited for a bounded time.
// flock locks belong to the open file, so two nodes of one process exclude each other as well.
class FolderLock
{
public:
    // Expects the folder to exist, since it creates only the lock file. A failure shows solely
    // through isLocked, which callers check before they touch the records.
    explicit FolderLock(const QString &folder)
    {
        // The lock needs a file of its own. The record files are replaced by rename, and a lock on
        // one of them would stay with the old file while the next writer locks the new one.
        const QByteArray path = QFile::encodeName(folder + QStringLiteral("/.lock"));
        // O_NOFOLLOW refuses a symbolic link in place of the lock file. O_CLOEXEC keeps a started
        // program from inheriting the descriptor, which would hold the lock on after this object
        // is gone.
        m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0664);
        if (m_fd < 0)
            return;
        QElapsedTimer waited;
        waited.start();
        // Tries without blocking and sleeps 5 ms between attempts, because a blocking flock has no
        // time limit. An error other than "held by someone else" ends the wait at once.
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK || waited.elapsed() > QRVLocalDirectoryNode::LockTimeoutMs) {
                ::close(m_fd);
                // Keeps the destructor from closing the same number again, which might belong to
                // another file by then.
                m_fd = -1;
                return;
            }
            QThread::msleep(5);
        }
        m_locked = true;
    }
    ~FolderLock()
    {
        // Closing the descriptor gives up the lock. The lock file itself stays, since removing it
        // could leave two writers locking different files of the same name.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isLocked() const { return m_locked; }

private:
    int m_fd = -1;
    bool m_locked = false;
};

// The records of one file; a missing file holds none.
bool readRecords(const QString &location, QVariantList *records, Error *error)
{
    // Cleared first, so a failed read does not leave the caller with earlier contents.
    records->clear();
    if (!QFile::exists(location))
        return true;
    Error readError;
    const QVariant contents = PropertyList::readFile(location, &readError);
    // Anything but a list is an error and not an empty store: a writer that took it for empty
    // would replace the damaged file and lose what is in it.
    if (contents.typeId() != QMetaType::QVariantList) {
        setError(error, storeError(QStringLiteral("Unable to read the records."),
                                   QStringLiteral("The record file %1 is damaged.").arg(SystemLayout::systemPath(location))));
        return false;
    }
    *records = contents.toList();
    return true;
}

// Replaces the file atomically: a temporary file beside it, written and synced, then renamed
// over it, then the folder synced.
bool writeRecords(const QString &folder, const QString &location, const QVariantList &records, Error *error)
{
    Error encodeError;
    const QByteArray data = PropertyList::toData(records, PropertyList::Format::XML, &encodeError);
    // Takes the error number as an argument because the cleanup calls before it may change errno;
    // the paths below save it first.
    const auto failed = [&](int code) {
        setError(error, storeError(QStringLiteral("Unable to write the records."),
                                   QStringLiteral("The record file %1 cannot be written: %2")
                                       .arg(SystemLayout::systemPath(location), QString::fromLocal8Bit(::strerror(code)))));
        return false;
    };
    // Empty data counts as a failed encoding, and the existing file is left as it was.
    if (data.isEmpty())
        return failed(EINVAL);
    // The temporary file lies beside the target, so the rename stays within one file system.
    // mkstemp writes the final name into this buffer, which is why it is not const.
    QByteArray temporary = QFile::encodeName(location + QStringLiteral(".XXXXXX"));
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return failed(errno);
    bool found = false;
    // Root sets both owner and group; for any other user -1 leaves the owner alone. A refusal is
    // accepted and the write goes on.
    const gid_t group = administratorsGID(&found);
    // Root's file with the administrators group; a writer who is neither keeps what it can.
    if (found && ::fchown(fd, geteuid() == 0 ? 0 : uid_t(-1), group) != 0)
        errno = 0;
    // write may take fewer bytes than asked: of 1000 bytes the first call may take 600, and the
    // next one starts at 600 with 400 left. An interrupted call is repeated without moving on.
    qsizetype written = 0;
    while (written < data.size()) {
        const ssize_t count = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            const int code = errno;
            ::close(fd);
            ::unlink(temporary.constData());
            return failed(code);
        }
        written += count;
    }
    // mkstemp creates the file for its owner alone, so the mode is opened to the group here. The
    // data is synced before the rename; otherwise a crash could leave the final name on a file
    // whose contents never reached the disk.
    if (::fchmod(fd, 0664) != 0 || ::fsync(fd) != 0) {
        const int code = errno;
        ::close(fd);
        ::unlink(temporary.constData());
        return failed(code);
    }
    ::close(fd);
    if (::rename(temporary.constData(), QFile::encodeName(location).constData()) != 0) {
        const int code = errno;
        ::unlink(temporary.constData());
        return failed(code);
    }
    // The rename is an entry in the folder, and syncing the folder makes it last through a crash.
    // Failure here is not reported, because the new file is already in place.
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}

// The name is stored like other attributes, as a list, and its first value counts. An entry
// without one gives an empty name.
QString recordNameOf(const QVariantMap &record)
{
    return record.value(QRVDirectoryRecord::kODAttributeTypeRecordName).toList().value(0).toString();
}

// Splits a stored entry into the name and the remaining attributes. Creation and queries both use
// it, so a new record looks the same as one read later.
std::shared_ptr<QRVMemoryDirectoryRecord> recordFromEntry(const QString &recordType, const QVariantMap &entry)
{
    QMap<QString, QVariantList> attributes;
    for (auto attribute = entry.constBegin(); attribute != entry.constEnd(); ++attribute) {
        if (attribute.key() != QRVDirectoryRecord::kODAttributeTypeRecordName)
            attributes.insert(attribute.key(), attribute.value().toList());
    }
    return std::make_shared<QRVMemoryDirectoryRecord>(recordType, recordNameOf(entry), attributes);
}

} // namespace

QRVLocalDirectoryNode::QRVLocalDirectoryNode(const QString &folderPath)
    : m_folder(folderPath)
{
}

QString QRVLocalDirectoryNode::nodeName() const
{
    return QRVDirectorySession::LocalDefaultNodeName;
}

// Readers and writers both get the file from here, so a change to the rule would cut them off from
// files already written. "dsRecTypeStandard:Mounts" becomes "mounts.plist", and "custom:a/b"
// becomes "custom_3Aa_2Fb.native.plist".
QString QRVLocalDirectoryNode::fileNameForRecordType(const QString &recordType)
{
    if (recordType.startsWith(StandardRecordPrefix) && recordType.size() > StandardRecordPrefix.size()) {
        const QString rest = recordType.mid(StandardRecordPrefix.size());
        bool plain = true;
        // Only ASCII letters and digits qualify for the short form; a slash, a dot or an accented
        // letter sends the type to the encoded form below.
        for (const QChar c : rest)
            plain = plain && c.isLetterOrNumber() && c.unicode() < 128;
        if (plain)
            return rest.toLower() + QStringLiteral(".plist");
    }
    // Any other type becomes a name that cannot leave the folder.
    return QString::fromLatin1(QUrl::toPercentEncoding(recordType)).replace(QLatin1Char('%'), QLatin1Char('_'))
        + QStringLiteral(".native.plist");
}

QVariantMap QRVLocalDirectoryNode::nodeDetailsForKeys(const QStringList &keys, Error *) const
{
    QVariantMap details;
    // Describes the node as such and does not depend on credentials; a change can still be refused
    // by checkWritable.
    if (keys.contains(kODAttributeTypeReadOnlyNode))
        details.insert(kODAttributeTypeReadOnlyNode, ReadWriteValue);
    return details;
}

bool QRVLocalDirectoryNode::setCredentials(const QString &recordType, const QString &recordName, const QString &password,
                                           Error *error)
{
    // Forgets the earlier user before any check, so a failed attempt leaves the node without the
    // right to write.
    m_authenticatedName.clear();
    if (!recordType.isEmpty() && recordType != QRVDirectoryRecord::kODRecordTypeUsers) {
        setError(error, QRVDirectoryError::error(QRVDirectoryError::CredentialsMethodNotSupported,
                                                 QStringLiteral("Unable to set the node's credentials."),
                                                 QStringLiteral("Only user credentials are supported.")));
        return false;
    }
    const QString service = environmentOr(AuthenticationServiceVariable, DefaultAuthenticationService);
    // Empty names and passwords are turned away before the authenticator is asked.
    if (recordName.isEmpty() || password.isEmpty()
        || !QRVPeerAuthenticator::authenticateUser(service, recordName, password.toUtf8())) {
        setError(error, QRVDirectoryError::credentialsInvalid());
        return false;
    }
    bool groupFound = false;
    const gid_t group = administratorsGID(&groupFound);
    const passwd *user = ::getpwnam(recordName.toLocal8Bit().constData());
    bool isMember = false;
    // The order matters: the tests for group and user come first, because the membership call
    // reads the user entry and needs a real group number.
    if (!groupFound || !user
        || !MembershipServices::checkMembership(MembershipServices::uuidForUID(user->pw_uid),
                                                MembershipServices::uuidForGID(group), &isMember)
        || !isMember) {
        setError(error, QRVDirectoryError::error(QRVDirectoryError::CredentialsNotAuthorized,
                                                 QStringLiteral("Unable to set the node's credentials."),
                                                 QStringLiteral("The user %1 is not an administrator of this computer.").arg(recordName)));
        return false;
    }
    // Set only after password and membership have both passed. checkWritable later looks at
    // nothing but this name.
    m_authenticatedName = recordName;
    return true;
}

// Runs first in both changing methods, before the lock is taken or anything on disk is touched.
bool QRVLocalDirectoryNode::checkWritable(const QString &recordType, Error *error) const
{
    if (m_authenticatedName.isEmpty()) {
        setError(error, QRVDirectoryError::error(QRVDirectoryError::RecordPermissionError,
                                                 QStringLiteral("Unable to change the record."),
                                                 QStringLiteral("Permission denied: the node's credentials are not set.")));
        return false;
    }
    if (recordType.isEmpty()) {
        setError(error, QRVDirectoryError::error(QRVDirectoryError::RecordParameterError, QStringLiteral("Unable to change the record."),
                                                 QStringLiteral("The record has no type.")));
        return false;
    }
    return true;
}

// Needs neither credentials nor the lock: writers replace a file by rename, so a reader sees the
// old list or the new one, not a half-written one. Of the query, only the record types are used
// here.
QList<std::shared_ptr<QRVDirectoryRecord>> QRVLocalDirectoryNode::recordsForQuery(const QRVDirectoryQuery &query,
                                                                                  Error *error)
{
    QList<std::shared_ptr<QRVDirectoryRecord>> results;
    const QString folder = SystemLayout::path(m_folder);
    for (const QString &recordType : query.recordTypes()) {
        QVariantList entries;
        // An unreadable file ends the query with an error, and the records of the types read
        // before it are still returned. A type without a file adds nothing.
        if (!readRecords(folder + QLatin1Char('/') + fileNameForRecordType(recordType), &entries, error))
            return results;
        for (const QVariant &entry : std::as_const(entries)) {
            auto record = recordFromEntry(recordType, entry.toMap());
            record->attachToNode(weak_from_this());
            results.append(record);
        }
    }
    return results;
}

std::shared_ptr<QRVDirectoryRecord> QRVLocalDirectoryNode::createRecordWithRecordType(
    const QString &recordType, const QString &recordName, const QMap<QString, QVariantList> &attributes, Error *error)
{
    if (!checkWritable(recordType, error))
        return nullptr;
    if (recordName.isEmpty()) {
        setError(error, QRVDirectoryError::error(QRVDirectoryError::RecordParameterError, QStringLiteral("Unable to create the record."),
                                                 QStringLiteral("The record has no name.")));
        return nullptr;
    }
    const QString folder = SystemLayout::path(m_folder);
    // Comes before the lock, whose file lies inside this folder.
    if (!QDir().mkpath(folder)) {
        setError(error, storeError(QStringLiteral("Unable to create the record."),
                                   QStringLiteral("The node folder %1 cannot be created.").arg(m_folder)));
        return nullptr;
    }
    // Held until the method returns, across reading, the name check and writing. Without it two
    // writers could start from the same list, and the later rename would drop the record the other
    // had just added.
    FolderLock lock(folder);
    if (!lock.isLocked()) {
        setError(error, storeError(QStringLiteral("Unable to create the record."),
                                   QStringLiteral("The node folder %1 stays locked by another writer.").arg(m_folder)));
        return nullptr;
    }
    const QString location = folder + QLatin1Char('/') + fileNameForRecordType(recordType);
    QVariantList entries;
    if (!readRecords(location, &entries, error))
        return nullptr;
    for (const QVariant &entry : std::as_const(entries)) {
        // Names are compared exactly, so "Data" and "data" are two records.
        if (recordNameOf(entry.toMap()) == recordName) {
            setError(error, QRVDirectoryError::recordAlreadyExists(recordName));
            return nullptr;
        }
    }
    QVariantMap entry;
    for (auto attribute = attributes.constBegin(); attribute != attributes.constEnd(); ++attribute) {
        // A name among the attributes is ignored; the recordName argument is stored instead, the
        // same one that was checked for duplicates.
        if (attribute.key() != QRVDirectoryRecord::kODAttributeTypeRecordName)
            entry.insert(attribute.key(), attribute.value());
    }
    entry.insert(QRVDirectoryRecord::kODAttributeTypeRecordName, QVariantList{recordName});
    entries.append(entry);
    if (!writeRecords(folder, location, entries, error))
        return nullptr;
    auto record = recordFromEntry(recordType, entry);
    record->attachToNode(weak_from_this());
    return record;
}

bool QRVLocalDirectoryNode::deleteRecord(const QRVDirectoryRecord &record, Error *error)
{
    if (!checkWritable(record.recordType(), error))
        return false;
    const QString folder = SystemLayout::path(m_folder);
    // The same lock as in creation, taken before the read so that the list written back includes
    // every change finished earlier.
    FolderLock lock(folder);
    if (!lock.isLocked()) {
        setError(error, storeError(QStringLiteral("Unable to delete the record."),
                                   QStringLiteral("The node folder %1 stays locked by another writer.").arg(m_folder)));
        return false;
    }
    const QString location = folder + QLatin1Char('/') + fileNameForRecordType(record.recordType());
    QVariantList entries;
    if (!readRecords(location, &entries, error))
        return false;
    for (qsizetype index = 0; index < entries.size(); ++index) {
        if (recordNameOf(entries.at(index).toMap()) == record.recordName()) {
            entries.removeAt(index);
            // Leaves the loop right after the removal, so the shifted indexes do not matter.
            // Creation admits a name once per type, which is why the first match is enough.
            return writeRecords(folder, location, entries, error);
        }
    }
    // Reached when no entry has the name, for instance after another process deleted it; the file
    // is then not rewritten.
    setError(error, QRVDirectoryError::error(QRVDirectoryError::RecordNoLongerExists, QStringLiteral("Unable to delete the record."),
                                             QStringLiteral("The record %1 no longer exists.").arg(record.recordName())));
    return false;
}
