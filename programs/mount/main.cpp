// mount for a system root: mounts NFS shares, and lists the simulated mounts. This kernel has no
// NFS client, so a share is mounted through a FUSE file system of ours over libnfs (type
// "fuse.nfs", NFSFuseFileSystem) after the server's mount daemon granted it; the server's answer
// is mount's error. That happens in a network of the sample system's or a test's own (nothing
// but loopback), where the real servers run; elsewhere, or without FUSE, the mount is only
// recorded in the simulated kernel state.
//
//   mount [-rwv] -t nfs [-o options]... [--] server:/path mount_point
//   mount                                  lists the simulated mounts
//
// The options are the NFS mount command's words; an unknown or contradictory word is refused, as
// is a mount point that is not a folder of the system root or that already holds a mount. A user
// other than root may mount only on a folder of their own. Exits 0, 1 when the mount failed, 64
// for a wrong command line.

#include "MountArgumentsBuilder.h"
#include "NFSFuseFileSystem.h"

#include "foundation/QRVActiveFileSystem.h"
#include "foundation/QRVKernelMountTable.h"
#include "model/NFSMountRequest.h"
#include "platform/Error.h"
#include "platform/LoopbackNetwork.h"
#include "platform/SimulatedKernelNFSSource.h"
#include "platform/SimulatedMountTable.h"
#include "platform/SystemLayout.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cstdio>

#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: mount [-rwv] -t nfs [-o options] [--] special mount_point\n"
                         "       mount\n");
    return EX_USAGE;
}

int fail(const QString &message)
{
    std::fprintf(stderr, "mount: %s\n", qPrintable(message));
    return 1;
}

QString flagWords(quint64 flags)
{
    static const struct
    {
        quint64 flag;
        const char *word;
    } Words[] = {
        {QRVActiveFileSystem::ReadOnly, "read-only"},     {QRVActiveFileSystem::Synchronous, "synchronous"},
        {QRVActiveFileSystem::NoExec, "noexec"},          {QRVActiveFileSystem::NoSUID, "nosuid"},
        {QRVActiveFileSystem::NoDev, "nodev"},            {QRVActiveFileSystem::Union, "union"},
        {QRVActiveFileSystem::NoOwners, "noowners"},      {QRVActiveFileSystem::Automounted, "automounted"},
        {QRVActiveFileSystem::NoBrowse, "nobrowse"},      {QRVActiveFileSystem::NoAccessTime, "noatime"},
    };
    QString text;
    for (const auto &word : Words) {
        if (flags & word.flag)
            text += QStringLiteral(", ") + QLatin1String(word.word);
    }
    return text;
}

int listMounts()
{
    Error error;
    const QList<SimulatedMountTable::Mount> mounts = SimulatedMountTable::read(&error);
    if (!error.isNull())
        return fail(error.localizedDescription());
    for (const SimulatedMountTable::Mount &mount : mounts) {
        std::printf("%s on %s (%s%s)\n", qPrintable(mount.source), qPrintable(mount.mountPoint),
                    qPrintable(mount.type), qPrintable(flagWords(mount.flags)));
    }
    return 0;
}

// The first word of the list that the NFS option reader does not take on its own, if any.
QString firstUnknownOption(const QStringList &words)
{
    for (const QString &word : words) {
        NFSMountRequest probe;
        qsizetype processed = 0;
        probe.setOptionsFromList({word}, &processed);
        if (processed != 1)
            return word;
    }
    return QString();
}

// Mounts through FUSE over libnfs with the options that mean something there.
int mountThroughFUSE(const NFSMountRequest &request, const QString &specifier, const QString &mountPoint)
{
    // Versions 2 and 4 are not this client's: only automatic choice and version 3 are.
    if (request.protocolMode() != 0 && request.protocolMode() != 2)
        return fail(QStringLiteral("%1: NFS version not supported by this system").arg(specifier));
    const QString location = SystemLayout::path(mountPoint);
    for (const QRVKernelMountTable::Entry &entry : QRVKernelMountTable::current()) {
        if (entry.mountPoint == location)
            return fail(QStringLiteral("%1: Resource busy").arg(mountPoint));
    }
    const qsizetype colon = specifier.indexOf(QLatin1Char(':'));
    NFSFuseFileSystem::Options options;
    options.server = specifier.left(colon);
    options.path = specifier.mid(colon + 1);
    options.mountPoint = location;
    options.readOnly = request.isReadOnly();
    options.readSize = uint32_t(std::min<quint64>(request.readSize(), UINT32_MAX));
    options.writeSize = uint32_t(std::min<quint64>(request.writeSize(), UINT32_MAX));
    // timeo counts tenths of a second.
    if (request.initialTimeout() != 0)
        options.timeoutMilliseconds = int(std::min<quint64>(request.initialTimeout(), 36000) * 100);
    if (request.mainNFSPortNumber() != 0 && request.mainNFSPortNumber() <= 65535)
        options.port = uint16_t(request.mainNFSPortNumber());
    // What this client does whatever the options say: version 3 over TCP, the server's attributes
    // asked for at every use (no attribute cache), and locks kept by the local kernel alone.
    NFSMountInformation information = MountArgumentsBuilder::mountInformation(request, specifier);
    NFSMountArguments &current = *information.currentArguments;
    current.nfsVersion = 3;
    current.socketType = "tcp";
    current.lockMode = 2;
    for (NFSMountArguments::Time *cacheTime : {&current.attributeCacheRegularMinimum, &current.attributeCacheRegularMaximum,
                                               &current.attributeCacheDirectoryMinimum, &current.attributeCacheDirectoryMaximum})
        *cacheTime = {};
    options.mountInformation = information.encoded();
    const QString failure = NFSFuseFileSystem::mount(options);
    if (!failure.isEmpty())
        return fail(QStringLiteral("%1: %2").arg(specifier, failure));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QString type;
    QStringList optionWords;
    bool readOnly = false;
    bool verbose = false;
    // "+": options end at the first operand, as the platform's mount reads its command line.
    int option;
    while ((option = ::getopt(argc, argv, "+t:o:rwv")) != -1) {
        switch (option) {
        case 't':
            type = QString::fromLocal8Bit(optarg);
            break;
        case 'o':
            for (const QString &word : QString::fromLocal8Bit(optarg).split(QLatin1Char(',')))
                if (!word.isEmpty())
                    optionWords.append(word);
            break;
        case 'r':
            readOnly = true;
            break;
        case 'w':
            readOnly = false;
            break;
        case 'v':
            verbose = true;
            break;
        default:
            return usage();
        }
    }
    const int operands = argc - optind;
    if (operands == 0 && type.isEmpty() && optionWords.isEmpty())
        return listMounts();
    if (operands != 2)
        return usage();
    if (type.isEmpty())
        type = QStringLiteral("nfs");
    if (type != QLatin1String("nfs"))
        return fail(QStringLiteral("%1: file system type not supported by this system").arg(type));

    const QString specifier = QString::fromLocal8Bit(argv[optind]);
    const QString givenMountPoint = QString::fromLocal8Bit(argv[optind + 1]);
    const qsizetype colon = specifier.indexOf(QLatin1Char(':'));
    if (colon <= 0 || colon + 1 >= specifier.size() || specifier.at(colon + 1) != QLatin1Char('/'))
        return fail(QStringLiteral("bad share specifier '%1': expected server:/path").arg(specifier));
    if (!givenMountPoint.startsWith(QLatin1Char('/')))
        return fail(QStringLiteral("%1: mount point must be an absolute path").arg(givenMountPoint));
    const QString mountPoint = QDir::cleanPath(givenMountPoint);

    if (const QString unknown = firstUnknownOption(optionWords); !unknown.isEmpty())
        return fail(QStringLiteral("unknown NFS mount option '%1'").arg(unknown));
    NFSMountRequest request;
    request.resetAllOptions();
    if (!request.setOptionsFromList(optionWords))
        return fail(QStringLiteral("contradictory NFS mount options '%1'").arg(optionWords.join(QLatin1Char(','))));
    if (readOnly)
        request.setIsReadOnly(true);

    struct stat status;
    if (::stat(QFile::encodeName(SystemLayout::path(mountPoint)).constData(), &status) != 0)
        return fail(QStringLiteral("%1: No such file or directory").arg(mountPoint));
    if (!S_ISDIR(status.st_mode))
        return fail(QStringLiteral("%1: Not a directory").arg(mountPoint));
    const uid_t user = ::getuid();
    if (user != 0 && status.st_uid != user)
        return fail(QStringLiteral("%1: Operation not permitted").arg(mountPoint));

    if (NFSFuseFileSystem::isAvailable() && LoopbackNetwork::isCurrent()) {
        const int status = mountThroughFUSE(request, specifier, mountPoint);
        if (status == 0 && verbose)
            std::printf("%s on %s (fuse.nfs%s)\n", qPrintable(specifier), qPrintable(mountPoint),
                        qPrintable(flagWords(MountArgumentsBuilder::mountFlags(request))));
        return status;
    }

    Error error;
    QString refusal;
    const bool mounted = SimulatedMountTable::update(
        [&](QList<SimulatedMountTable::Mount> &mounts, Error *) {
            for (const SimulatedMountTable::Mount &existing : mounts) {
                // The automounter's trigger stays beneath the mounts made on its folder.
                if (existing.mountPoint == mountPoint && existing.type != QLatin1String("autofs")) {
                    refusal = QStringLiteral("%1: Resource busy").arg(mountPoint);
                    return false;
                }
            }
            SimulatedMountTable::Mount mount;
            mount.mountPoint = mountPoint;
            mount.source = specifier;
            mount.type = type;
            mount.flags = MountArgumentsBuilder::mountFlags(request);
            mount.owner = user;
            mount.fileSystemID = SimulatedMountTable::unusedFileSystemID(mounts);
            mount.otherProperties.insert(SimulatedKernelNFSSource::MountInformationKey,
                                         MountArgumentsBuilder::mountInformation(request, specifier).encoded());
            mounts.append(mount);
            return true;
        },
        &error);
    if (!mounted)
        return fail(refusal.isEmpty() ? error.localizedDescription() : refusal);
    if (verbose)
        std::printf("%s on %s (nfs%s)\n", qPrintable(specifier), qPrintable(mountPoint),
                    qPrintable(flagWords(MountArgumentsBuilder::mountFlags(request))));
    return 0;
}
