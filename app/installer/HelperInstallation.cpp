/*
 * Copies a helper program and its launch description out of an application bundle into the system
 * folders and has the launch daemon load the job. install checks the sources and the target
 * folders before it writes, replaces the program and then the description through writeReplacing,
 * and ends with loadJob. acceptedSystemRoot is a separate check that a folder can serve as the
 * system root. Failures are explained through the problem pointer, which is written without a null
 * test, so callers must supply one. Installing needs root's rights, because the new files are
 * given to user 0.
 */
#include "app/installer/HelperInstallation.h"

#include "foundation/QRVTaskExecutor.h"
#include "platform/Error.h"
#include "platform/LaunchControlChannel.h"
#include "platform/MessageConnection.h"
#include "platform/PropertyList.h"
#include "platform/SystemLayout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Applies to sending and receiving separately, on each of the two connections loadJob opens.
constexpr int SupervisorTimeoutMs = 10000;

QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A folder root writes into must be root's alone, or someone else could swap what is written
// between the write and the rename, or the installed files afterwards.
bool isFolderRootsAlone(const QString &location)
{
    // lstat does not follow a symbolic link, so a link fails the directory test even when it
    // points to a suitable folder. Mode 0755 passes, 0775 does not; a missing folder fails too.
    struct stat status;
    return ::lstat(QFile::encodeName(location).constData(), &status) == 0 && S_ISDIR(status.st_mode)
           && status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

HelperInstallation::HelperInstallation(const QString &bundlePath, const QString &helperName)
    : m_bundlePath(bundlePath)
    , m_helperName(helperName)
{
}

QString HelperInstallation::acceptedSystemRoot(const QString &root, QString *problem)
{
    // The canonical path has its links resolved and is empty when the folder does not exist. The
    // checks below apply to this path, so callers should go on with the returned text and not with
    // the one they passed in.
    const QString resolved = QFileInfo(root).canonicalFilePath();
    if (root.isEmpty() || !QDir::isAbsolutePath(root) || resolved.isEmpty()) {
        *problem = QStringLiteral("The system root %1 does not exist.").arg(root);
        return QString();
    }
    // A folder above the root that someone else may change would let them put another tree in
    // its place after the check; a sticky folder of root's (such as "/var/tmp") lets nobody
    // move root's folders in it.
    for (QString above = QFileInfo(resolved).path(); ; above = QFileInfo(above).path()) {
        struct stat status;
        // A root-owned folder with mode 1777 passes because of its sticky bit, while 0777 is
        // refused.
        if (::lstat(QFile::encodeName(above).constData(), &status) != 0 || status.st_uid != 0
            || ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0)) {
            *problem = QStringLiteral("The folder %1 above the system root does not belong to root alone.").arg(above);
            return QString();
        }
        if (above == QLatin1String("/"))
            break;
    }
    const QString library = resolved + QStringLiteral("/Library");
    // These folders must already exist, and a sticky bit does not excuse them, since files are
    // going to be placed below them.
    for (const QString &folder : {resolved, library, resolved + DaemonFolder}) {
        if (!isFolderRootsAlone(folder)) {
            *problem = QStringLiteral("The folder %1 of the system root does not belong to root alone.").arg(folder);
            return QString();
        }
    }
    const QString helperFolder = resolved + HelperFolder;
    // The helper folder may be missing, because install creates it; if it exists, it has to meet
    // the same rule.
    if (QFileInfo::exists(helperFolder) && !isFolderRootsAlone(helperFolder)) {
        *problem = QStringLiteral("The folder %1 of the system root does not belong to root alone.").arg(helperFolder);
        return QString();
    }
    return resolved;
}

HelperInstallation::Status HelperInstallation::install(QString *problem) const
{
    // The name becomes part of a path. A slash would lead out of the source folder, and an empty
    // name would point at the folder itself.
    if (m_helperName.isEmpty() || m_helperName.contains(QLatin1Char('/'))) {
        *problem = QStringLiteral("No usable name for the privileged helper.");
        return Failed;
    }
    const QString sourceFolder = m_bundlePath + QStringLiteral("/Contents/Library/LaunchServices/");
    const QString copy = sourceFolder + m_helperName;
    const QString copyDescription = copy + QStringLiteral(".plist");
    // What is installed runs as root: a copy that anyone but root could have changed is not
    // taken, nor a description that could redirect it.
    if (!QRVTaskExecutor::hasExecutableSafePermissionsAtPath(copy)) {
        *problem = QStringLiteral("The helper copy %1 (or its folder) does not belong to root alone.").arg(copy);
        return Failed;
    }
    if (!QRVTaskExecutor::hasExecutableSafePermissionsAtPath(copyDescription)) {
        *problem = QStringLiteral("The helper description %1 (or its folder) does not belong to root alone.").arg(copyDescription);
        return Failed;
    }
    QFile program(copy);
    if (!program.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("The helper copy %1 cannot be read: %2").arg(copy, program.errorString());
        return Failed;
    }
    // The program is held in memory before the system folders are touched, so the write later does
    // not depend on the bundle.
    const QByteArray programData = program.readAll();
    Error readError;
    const QVariant read = PropertyList::readFile(copyDescription, &readError);
    if (read.typeId() != QMetaType::QVariantMap) {
        *problem = QStringLiteral("The helper description %1 is no dictionary.").arg(copyDescription);
        return Failed;
    }
    QVariantMap description = read.toMap();
    const QString label = description.value(QStringLiteral("Label")).toString();
    // loadJob needs the label to end an earlier job, so a description without one is refused while
    // nothing has been written yet.
    if (label.isEmpty()) {
        *problem = QStringLiteral("The helper description %1 has no label.").arg(copyDescription);
        return Failed;
    }
    // Both keys that can name the program name the installed helper, whatever the copy said.
    description.insert(QStringLiteral("Program"), installedHelperPath());
    // The list holds only the path, so further arguments in the bundled description are dropped.
    description.insert(QStringLiteral("ProgramArguments"), QVariantList{installedHelperPath()});
    const QByteArray descriptionData = PropertyList::toData(description, PropertyList::Format::XML);

    // Unlike the helper folder, this one is not created when it is missing.
    if (!QFileInfo(SystemLayout::path(DaemonFolder)).isDir()) {
        *problem = QStringLiteral("The folder %1 is missing.").arg(DaemonFolder);
        return Failed;
    }
    const QString helperFolder = SystemLayout::path(HelperFolder);
    // The umask can only take bits away from 0755, so a new folder is not writable for group or
    // others.
    if (!QFileInfo::exists(helperFolder) && ::mkdir(QFile::encodeName(helperFolder).constData(), 0755) != 0) {
        *problem = QStringLiteral("The folder %1 cannot be made: %2").arg(HelperFolder, systemErrorText(errno));
        return Failed;
    }
    // Tested after the folder may have been made, so existing and new folders go through the same
    // check right before the writes.
    for (const QString &folder : {HelperFolder, DaemonFolder}) {
        if (!isFolderRootsAlone(SystemLayout::path(folder))) {
            *problem = QStringLiteral("The folder %1 does not belong to root alone.").arg(folder);
            return Failed;
        }
    }
    // The program first: a description is only ever there for a complete program.
    if (!writeReplacing(installedHelperPath(), programData, 0544, problem)
        || !writeReplacing(installedDescriptionPath(), descriptionData, 0644, problem))
        return Failed;
    // If loading fails, both files stay in place; another call to install replaces them and asks
    // the daemon again.
    return loadJob(label, problem);
}

// Writes a temporary file beside the target and renames it over the target. Both lie in the same
// folder, so the rename is a single step: a reader finds the old file or the complete new one. On
// failure the temporary file is removed and the old target remains.
bool HelperInstallation::writeReplacing(const QString &systemPath, const QByteArray &contents, int mode,
                                        QString *problem) const
{
    const QString location = SystemLayout::path(systemPath);
    QByteArray temporary = QFile::encodeName(location + QStringLiteral(".XXXXXX"));
    // mkostemp puts the real name into the buffer in place of the X characters, and the rename and
    // the unlink below use that name. The file starts out accessible to its owner only.
    const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0) {
        *problem = QStringLiteral("%1 cannot be written: %2").arg(systemPath, systemErrorText(errno));
        return false;
    }
    qsizetype written = 0;
    bool ok = true;
    // write may take fewer bytes than offered: if 4096 of 10000 are accepted, the next round
    // offers the remaining 5904. An interrupted call is repeated from the same place, and a result
    // of 0 counts as failure so that the loop cannot spin for ever.
    while (ok && written < contents.size()) {
        const ssize_t result = ::write(descriptor, contents.constData() + written, size_t(contents.size() - written));
        if (result < 0 && errno == EINTR)
            continue;
        ok = result > 0;
        written += result > 0 ? result : 0;
    }
    // Owner, mode and contents are settled before the rename, so the final name does not refer to
    // a half-prepared file. fchmod sets the mode exactly, untouched by the umask.
    ok = ok && ::fchown(descriptor, 0, 0) == 0 && ::fchmod(descriptor, mode_t(mode)) == 0 && ::fsync(descriptor) == 0;
    // Saved at once, because close may overwrite errno. If the rename is what fails, errno is
    // fresh and is used instead.
    const int error = errno;
    ::close(descriptor);
    if (ok && ::rename(temporary.constData(), QFile::encodeName(location).constData()) == 0)
        return true;
    *problem = QStringLiteral("%1 cannot be written: %2").arg(systemPath, systemErrorText(ok ? errno : error));
    ::unlink(temporary.constData());
    return false;
}

HelperInstallation::Status HelperInstallation::loadJob(const QString &label, QString *problem) const
{
    // Opens a new connection for each request. False means only that no answer came; whether the
    // daemon carried out the request is in the reply.
    auto ask = [&](const QStringList &arguments, QVariantMap *reply) {
        Error error;
        auto connection = MessageConnection::connectToPath(SystemLayout::path(LaunchControlChannel::SocketPath), &error);
        if (connection) {
            connection->setSendTimeout(SupervisorTimeoutMs);
            connection->setReceiveTimeout(SupervisorTimeoutMs);
        }
        if (!connection || !connection->send({{QStringLiteral("Arguments"), QVariant(arguments)}}, -1, &error)
            || !connection->receive(reply, nullptr, &error)) {
            *problem = QStringLiteral("The launch daemon does not answer: %1").arg(error.localizedDescription());
            return false;
        }
        return true;
    };
    // A job of an earlier installation ends first, so that the next client meets the new program.
    QVariantMap reply;
    // Only a missing answer stops the installation here. The status in the reply is not examined,
    // because on a first installation there is no job to end.
    if (!ask({QStringLiteral("bootout"), QStringLiteral("system/") + label}, &reply))
        return Failed;
    if (!ask({QStringLiteral("bootstrap"), QStringLiteral("system"), installedDescriptionPath()}, &reply))
        return Failed;
    // An answer without a status counts as 1, a failure.
    const int status = reply.value(QStringLiteral("Status"), 1).toInt();
    if (status == 0)
        return Installed;
    *problem = reply.value(QStringLiteral("ErrorOutput")).toString().trimmed();
    // A disabled job has a result of its own, so the caller can tell it from other failures; the
    // daemon's error text is passed on in both cases.
    return status == SupervisorJobDisabledStatus ? JobDisabled : Failed;
}
