/*
 * Writes a configuration into a temporary root and loads the settings from it, checking which
 * source wins for each value. The environment variable overrides the file, the file overrides the
 * defaults, and a file that others may write is ignored as a whole with an error line.
 */
#include "helper/QRVPrivilegedToolSettings.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "support/CapturingLogSink.h"
#include "support/EnvironmentVariableScope.h"
#include "support/TemporarySystemRoot.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

const QString Service = QStringLiteral("com.quorvel.system.privilegedtool-qz4");

} // namespace

TEST(QRVPrivilegedToolSettings, ComeFromRootsFileThenTheLaunchersEnvironment)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the configuration must belong to root";
    TemporarySystemRoot root;
    const Log log(Service, QStringLiteral("standard"));
    const QString path = QRVPrivilegedToolSettings::configurationPath(Service);
    // Two values are wrong on purpose: the number 5 among the clients and the number 12 as the
    // service name.
    const QVariantMap file{{QRVPrivilegedToolSettings::AdministratorsGroupKey, QStringLiteral("wheel")},
                           {QRVPrivilegedToolSettings::AuthorizedClientsKey, QVariantList{QStringLiteral("/opt/T"), 5}},
                           {QRVPrivilegedToolSettings::AuthenticationServiceKey, 12}};

    struct Case
    {
        const char *what;
        int mode;
        // Empty means that the environment variable is not set for the case.
        QByteArray group;
        QString expectedGroup;
        QStringList expectedClients;
        bool ignored;
    };
    const Case cases[] = {
        {"root's file", 0644, {}, QStringLiteral("wheel"), {QStringLiteral("/opt/T")}, false},
        {"a file others may write", 0666, {}, QStringLiteral("sudo"), {QStringLiteral("/Applications/T")}, true},
        {"the environment wins", 0644, "staff", QStringLiteral("staff"), {QStringLiteral("/opt/T")}, false},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(root.writeFile(path, PropertyList::toData(file, PropertyList::Format::XML), c.mode));
        // Held by a pointer outside the if, so that the variable is still set when load() reads
        // it.
        std::unique_ptr<EnvironmentVariableScope> variable;
        if (!c.group.isEmpty())
            variable = std::make_unique<EnvironmentVariableScope>(QRVPrivilegedToolSettings::AdministratorsGroupVariable, c.group);
        // A new sink for each case keeps the error line of the second case out of the third.
        CapturingLogSink sink;
        const QRVPrivilegedToolSettings settings = QRVPrivilegedToolSettings::load(Service, {QStringLiteral("/Applications/T")}, log);
        EXPECT_EQ(settings.administratorsGroup, c.expectedGroup) << c.what;
        // The 5 is dropped without spoiling the list: /opt/T remains. When the file is ignored,
        // the clients passed to load() apply.
        EXPECT_EQ(settings.authorizedClients, c.expectedClients) << c.what;
        // A value of the wrong type leaves the default.
        EXPECT_EQ(settings.authenticationService, QStringLiteral("sudo")) << c.what;
        // The file does not set the socket, so its default is derived from the service name.
        EXPECT_EQ(settings.serviceSocket, QStringLiteral("/var/run/%1.socket").arg(Service)) << c.what;
        // Compared with the flag, so the line must also be absent when the file is accepted.
        EXPECT_EQ(sink.contains(LogLevel::Error,
                                QStringLiteral("The configuration %1 is ignored: it is unsafe or unreadable.").arg(path)),
                  c.ignored)
            << c.what;
    }
}
