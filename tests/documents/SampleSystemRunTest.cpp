// The run command's sample system in a namespace of its own: it starts its port mapper, NFS
// server, directory server, avahi-daemon, supervisor and Tarnwick there and stops them all by
// process id, while a port mapper standing for the machine's (in an outer private network that
// stands for the machine's network) keeps exactly the registrations it had. Inside, the server
// chooser finds the sample server by its announcement, as a user of Tarnwick there would.

#include "documents/NFSServiceBrowsePanel.h"
#include "documents/QRVArrayController.h"
#include "foundation/QRVBonjourService.h"
#include "foundation/QRVRPCExportFetcher.h"
#include "platform/SystemLayout.h"
#include "support/DaemonProcess.h"
#include "support/LoopbackRPCServers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <rpc/pmap_clnt.h>
#include <rpc/pmap_prot.h>
#include <rpc/rpc.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <unistd.h>

extern "C" {
struct pmaplist *pmap_getmaps(struct sockaddr_in *address);
}

namespace {

// Set by the run test for this program when it runs it again inside the sample namespace: the
// sample system's root.
const char *const ChooserRootVariable = "TARNWICK_SAMPLE_CHOOSER_ROOT";

// The port mapper's registrations on 127.0.0.1, one "program version protocol port" each, sorted.
QStringList registrations()
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(111);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QStringList lines;
    for (pmaplist *entry = pmap_getmaps(&address); entry; entry = entry->pml_next) {
        lines.append(QStringLiteral("%1 %2 %3 %4")
                         .arg(entry->pml_map.pm_prog)
                         .arg(entry->pml_map.pm_vers)
                         .arg(entry->pml_map.pm_prot)
                         .arg(entry->pml_map.pm_port));
    }
    lines.sort();
    return lines;
}

bool isRunning(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    return status.open(QIODevice::ReadOnly) && !status.readAll().contains(") Z ");
}

TEST(SampleSystemRun, RunsInItsOwnNamespaceAndLeavesTheMachinesPortMapperAsItWas)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the run command makes namespaces as root";
    if (!QFileInfo(QStringLiteral(TARNWICK_BINARY_DIR "/Tarnwick.app/Contents/MacOS/Tarnwick")).isExecutable())
        GTEST_SKIP() << "the application bundle is not built";
    LoopbackRPCServers machine;
    if (!machine.isAvailable())
        GTEST_SKIP() << qPrintable(machine.skipReason());
    QString problem;
    ASSERT_TRUE(machine.startPortMapper(&problem)) << qPrintable(problem);
    const QStringList before = registrations();
    ASSERT_FALSE(before.isEmpty());

    QTemporaryDir state;
    const QString root = state.filePath(QStringLiteral("sample-system"));
    QProcess layout;
    QProcessEnvironment layoutEnvironment = QProcessEnvironment::systemEnvironment();
    layoutEnvironment.insert(QStringLiteral("TARNWICK_BUILD_DIR"), QStringLiteral(TARNWICK_BINARY_DIR));
    layout.setProcessEnvironment(layoutEnvironment);
    layout.start(QStringLiteral(TARNWICK_SOURCE_DIR "/scripts/layout-sample-system"), {root});
    ASSERT_TRUE(layout.waitForFinished(60000) && layout.exitCode() == 0) << layout.readAllStandardError().constData();

    // Inside the machine's stand-in network and mount namespace, as a user's shell would be.
    DaemonProcess run;
    const QString log = state.filePath(QStringLiteral("run.log"));
    ASSERT_TRUE(run.start(machine.network().launcher(),
                          machine.network().launcherArguments(QStringLiteral(TARNWICK_SOURCE_DIR "/scripts/run-sample-system"), {root}),
                          {QStringLiteral("QT_QPA_PLATFORM=offscreen"), QStringLiteral("TARNWICK_SAMPLE_DIRECTORY_PASSWORD=sample")},
                          log));
    const auto pidIn = [&](const QString &file) {
        QFile pidFile(root + file);
        return pid_t(pidFile.open(QIODevice::ReadOnly) ? pidFile.readAll().trimmed().toInt() : 0);
    };
    const auto logText = [&] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    };
    ASSERT_TRUE(run.waitUntil([&] { return pidIn(QStringLiteral("/var/run/nfsd-ganesha/ganesha.pid")) > 0
                                           && logText().contains(QStringLiteral("Sample system servers running")); }, 60000))
        << qPrintable(logText());
    const pid_t nfsd = pidIn(QStringLiteral("/var/run/nfsd.pid"));
    const pid_t nfsServer = pidIn(QStringLiteral("/var/run/nfsd-ganesha/ganesha.pid"));
    ASSERT_GT(nfsd, 0);

    // The sample server answers in its own network, with the sample system's shares, as soon as
    // the run command says its servers are running.
    QProcess showmount;
    showmount.start(QStringLiteral("/usr/bin/nsenter"), {QStringLiteral("--target"), QString::number(nfsd), QStringLiteral("--net"),
                                                          QStringLiteral("--"), root + QStringLiteral("/usr/bin/showmount"),
                                                          QStringLiteral("-e"), QStringLiteral("127.0.0.1")});
    ASSERT_TRUE(showmount.waitForFinished(30000));
    const QByteArray exportList = showmount.readAllStandardOutput() + showmount.readAllStandardError();
    EXPECT_TRUE(exportList.contains("/System/Volumes/Data/Users/Shared")) << exportList.constData() << qPrintable(logText());
    // Nothing of it reached the machine's network.
    EXPECT_EQ(registrations(), before);
    EXPECT_FALSE(DaemonProcess::isListeningOnTcp(2049));

    // The server chooser in the sample namespace (its network, its /run with the system bus and
    // avahi-daemon) finds the announced sample server: this program again, running only the case
    // below.
    QProcess chooser;
    QProcessEnvironment chooserEnvironment = QProcessEnvironment::systemEnvironment();
    chooserEnvironment.insert(QString::fromLatin1(ChooserRootVariable), root);
    chooserEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The sample namespace's system bus, where its run command names it (the test main would
    // otherwise name the loopback daemons' bus of this program).
    chooserEnvironment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=/run/dbus/system_bus_socket"));
    chooser.setProcessEnvironment(chooserEnvironment);
    chooser.setProcessChannelMode(QProcess::MergedChannels);
    chooser.start(QStringLiteral("/usr/bin/nsenter"),
                  {QStringLiteral("--target"), QString::number(nfsd), QStringLiteral("--net"), QStringLiteral("--mount"),
                   QStringLiteral("--"), QCoreApplication::applicationFilePath(),
                   QStringLiteral("--gtest_filter=SampleSystemServerChooser.*")});
    ASSERT_TRUE(chooser.waitForFinished(90000));
    const QString chooserOutput = QString::fromLocal8Bit(chooser.readAll());
    EXPECT_EQ(chooser.exitCode(), 0) << qPrintable(chooserOutput);
    EXPECT_TRUE(chooserOutput.contains(QStringLiteral("[  PASSED  ] 1 test"))) << qPrintable(chooserOutput);

    EXPECT_EQ(run.stop(30000) & 0x7f, 0) << qPrintable(logText());
    EXPECT_FALSE(isRunning(nfsd));
    EXPECT_FALSE(isRunning(nfsServer));
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/var/run/nfsd.pid")));
    EXPECT_EQ(registrations(), before);
}

// Runs only inside the sample namespace, started by the case above: the chooser lists the server
// that the sample system announces, picking it answers a host name, and that host serves the
// sample system's shares.
TEST(SampleSystemServerChooser, FindsTheAnnouncedSampleServer)
{
    const QString root = qEnvironmentVariable(ChooserRootVariable);
    if (root.isEmpty())
        GTEST_SKIP() << "run by SampleSystemRun inside the sample system's namespace";
    SystemLayout::setRoot(root);
    NFSServiceBrowsePanel panel;
    panel.startBrowsing();
    const auto sampleServerRow = [&]() -> int {
        for (int row = 0; row < panel.listedServices().size(); ++row) {
            const QRVBonjourService *service = panel.listedServices().at(row);
            if (service->netService() && service->netService()->name == QStringLiteral("Tarnwick sample system")
                && !panel.bestHostNameOfService(service).isEmpty())
                return row;
        }
        return -1;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return sampleServerRow() >= 0; }, 30000))
        << panel.listedServices().size() << " servers listed";
    const int row = sampleServerRow();
    const QRVBonjourService *service = panel.listedServices().at(row);
    EXPECT_EQ(service->netService()->port, 2049);
    panel.servicesController()->setSelectionIndex(row);
    const QString host = panel.selectedHostSpecifier();
    EXPECT_EQ(host, panel.bestHostNameOfService(service));
    panel.stopBrowsing();

    QStringList exported;
    for (const QVariantMap &entry : QRVRPCExportFetcher::sharedFetcher().liveExportDescriptionsForHostWithString(host))
        exported.append(entry.value(QRVRPCExportFetcher::ExportedPathKey).toString());
    EXPECT_TRUE(exported.contains(QStringLiteral("/System/Volumes/Data/Users/Shared")))
        << qPrintable(host) << ": " << qPrintable(exported.join(u' '));
}

} // namespace
