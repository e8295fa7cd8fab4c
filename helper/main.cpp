// Helvane, the privileged helper: started as root by the launch supervisor when a client connects
// to its service, or with the single argument "v" to tell its version.
#include "helper/QRVPrivilegedTool.h"
#include "helper/QRVPrivilegedToolSettings.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "protocol/QRVPrivilegedToolOperationSetNFS.h"

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include <sys/resource.h>
#include <unistd.h>

namespace {

const QString InfoDictionaryResource = QStringLiteral(":/Helvane/Info.plist");

// The operation sets a helper can be built around, by the class name its information dictionary
// names as principal class.
const QRVPrivilegedToolOperationSet *principalClassNamed(const QString &name)
{
    if (name == QLatin1String("QRVPrivilegedToolOperationSetNFS"))
        return &QRVPrivilegedToolOperationSetNFS::privilegedOperationSet();
    return nullptr;
}

QStringList textList(const QVariant &value)
{
    QStringList texts;
    for (const QVariant &item : value.toList()) {
        if (item.typeId() == QMetaType::QString)
            texts.append(item.toString());
    }
    return texts;
}

// Each connection holds its socket and descriptors of its client's /proc entries, so at the
// connection cap the helper needs more than the usual soft limit of 1024 descriptors; without more
// it would fail to accept or to write files before its own cap refused anyone.
constexpr rlim_t DescriptorLimit = 4096;

void raiseDescriptorLimit(const Log &log)
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= DescriptorLimit)
        return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? DescriptorLimit : std::min(limit.rlim_max, DescriptorLimit);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        log.error(QStringLiteral("Could not raise the limit of open files: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 2)
        return 1;

    const QVariantMap info = PropertyList::readFile(InfoDictionaryResource).toMap();
    const QRVPrivilegedToolOperationSet *set = principalClassNamed(info.value(QStringLiteral("NSPrincipalClass")).toString());
    if (!set) {
        std::fputs("Internal implementation error: The principal class is either not set or not implemented.\n", stderr);
        return 1;
    }
    const QString shortVersion = info.value(QStringLiteral("CFBundleShortVersionString")).toString();
    const QString bundleIdentifier = info.value(QStringLiteral("CFBundleIdentifier")).toString();

    if (argc == 2) {
        if (argv[1][0] != 'v')
            return 1;
        const QString version = QStringLiteral("%1 (Build %2)\n")
                                    .arg(shortVersion, info.value(QStringLiteral("CFBundleVersion")).toString());
        std::fputs(version.toUtf8().constData(), stdout);
        return 0;
    }

    const Log log(bundleIdentifier, QStringLiteral("standard"));
    const bool versionMismatch = shortVersion != set->implementationVersion();
    if (versionMismatch)
        log.fault(QStringLiteral("Executable version (%1) does not match implementation version of privileged command "
                                 "set (%2).")
                      .arg(shortVersion, set->implementationVersion()));

    if (::getuid() != 0) {
        const QString text = QStringLiteral("This program needs root privileges.");
        std::fputs(text.toUtf8().constData(), stderr);
        // Where the log is standard error itself (a terminal, or no journal), the text stands
        // there once.
        if (!Log::writesToStandardError())
            log.error(text);
        return 1;
    }
    if (versionMismatch)
        return 1;
    raiseDescriptorLimit(log);

    // The operations wait for the programs they run in event loops of their queue threads, which
    // Qt turns only inside an application object.
    QCoreApplication application(argc, argv);
    const QRVPrivilegedToolSettings settings = QRVPrivilegedToolSettings::load(
        set->serviceIdentifierForHelper(), textList(info.value(QStringLiteral("SMAuthorizedClients"))), log);
    if (const std::unique_ptr<QRVPrivilegedTool> tool = QRVPrivilegedTool::initForOperationSet(set, &log, settings))
        tool->run();

    log.notice(QStringLiteral("Privileged helper is shutting down."));
    return 0;
}
