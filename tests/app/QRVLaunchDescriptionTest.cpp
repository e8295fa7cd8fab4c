#include "app/QRVLaunchDescription.h"
#include "platform/PropertyList.h"
#include "support/CapturingLogSink.h"
#include "support/LaunchSupervisorProcess.h"
#include "support/TemporarySystemRoot.h"

#include <gtest/gtest.h>

#include <unistd.h>

TEST(QRVLaunchDescription, ServiceEntries)
{
    const auto running = QRVLaunchDescription::initWithServiceEntries(
        {QStringLiteral("1234"), QStringLiteral("0"), QStringLiteral("Helvane")});
    ASSERT_TRUE(running);
    EXPECT_EQ(running->pid(), 1234u);
    EXPECT_EQ(running->lastExitStatus(), 0);
    EXPECT_EQ(running->description(), QStringLiteral("QRVLaunchDescription: 1234\t0\tHelvane\n"));

    const auto idle = QRVLaunchDescription::initWithServiceEntries({QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("x")});
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->pid(), 0u);
    EXPECT_EQ(idle->lastExitStatus(), std::numeric_limits<qint64>::max());
    EXPECT_EQ(idle->presentedExitStatus(), QStringLiteral("-"));

    EXPECT_FALSE(QRVLaunchDescription::initWithServiceEntries({QStringLiteral("1"), QStringLiteral("x")}));
    EXPECT_FALSE(QRVLaunchDescription::initWithServiceEntries({1, QStringLiteral("0"), QStringLiteral("x")}));
}

TEST(QRVLaunchDescription, ParsesPrintOutput)
{
    const struct
    {
        const char *name;
        const char *text;
        QVariant expected; // invalid: no result
    } cases[] = {
        {"pairs and records",
         "system = {\n\ttype = system\n\tservices = {\n\t\t0\t-\tA\n\t\t12\t3\tB\n\t}\n}\n",
         QVariantMap{{QStringLiteral("system"),
                      QVariantMap{{QStringLiteral("type"), QStringLiteral("system")},
                                  {QStringLiteral("services"),
                                   QVariantList{QStringList{QStringLiteral("0"), QStringLiteral("-"), QStringLiteral("A")},
                                                QStringList{QStringLiteral("12"), QStringLiteral("3"), QStringLiteral("B")}}}}}}},
        {"the key ends at the first equals sign",
         "Helvane = {\n\tprogram = a=b\n}\n",
         QVariantMap{{QStringLiteral("Helvane"), QVariantMap{{QStringLiteral("program"), QStringLiteral("a=b")}}}}},
        {"records take words across lines",
         "x = {\n\tlist = {\n\t\ta b c\n\t\td e f g\n\t\th i\n\t}\n}\n",
         QVariantMap{{QStringLiteral("x"),
                      QVariantMap{{QStringLiteral("list"),
                                   QVariantList{QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
                                                QStringList{QStringLiteral("d"), QStringLiteral("e"), QStringLiteral("f")},
                                                QStringList{QStringLiteral("g"), QStringLiteral("h"), QStringLiteral("i")}}}}}}},
        {"only the first top-level pair", "a = {\n\tk = v\n}\nb = {\n\tk = w\n}\n",
         QVariantMap{{QStringLiteral("a"), QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}}}}},
        {"first line is no group", "Could not find service\n", QVariant()},
        {"plain value at the top", "a = b\n", QVariant()},
        {"records at the top", "a = {\n\t1 2 3\n}\n", QVariant()},
        {"unclosed group", "a = {\n\tk = v\n", QVariant()},
        {"empty", "", QVariant()},
    };
    for (const auto &c : cases) {
        const auto result = QRVLaunchDescription::dictionaryFromLaunchControlPrintOutput(QString::fromUtf8(c.text));
        if (!c.expected.isValid()) {
            EXPECT_FALSE(result) << c.name;
            continue;
        }
        ASSERT_TRUE(result) << c.name;
        EXPECT_TRUE(PropertyList::valuesEqual(*result, c.expected)) << c.name;
    }
}

TEST(QRVLaunchDescription, NestingIsBounded)
{
    QString text;
    for (int i = 0; i < 10000; ++i)
        text += QStringLiteral("k%1 = {\n").arg(i);
    EXPECT_FALSE(QRVLaunchDescription::dictionaryFromLaunchControlPrintOutput(text));
}

TEST(QRVLaunchDescription, FoldersAndTargets)
{
    EXPECT_EQ(QRVLaunchDescription::launchDefinitionFolderPathInDomain(QRVLaunchDescription::LocalDomainMask, false, false),
              QStringLiteral("/Library/LaunchDaemons"));
    EXPECT_EQ(QRVLaunchDescription::launchDefinitionFolderPathInDomain(QRVLaunchDescription::SystemDomainMask, true, true),
              QStringLiteral("/Library/Apple/System/Library/LaunchAgents"));
    CapturingLogSink sink;
    EXPECT_EQ(QRVLaunchDescription::launchDefinitionFolderPathInDomain(3, false, false), QString());
    EXPECT_TRUE(sink.contains(QStringLiteral("QRVLaunchDescription: only one domain must be specified.")));
    EXPECT_EQ(QRVLaunchDescription::launchControlTargetForDomain(2, false), QStringLiteral("system"));
    EXPECT_EQ(QRVLaunchDescription::launchControlTargetForDomain(2, true), QStringLiteral("gui/%1").arg(::getuid()));
}

TEST(QRVLaunchDescription, ReadsJobFoldersAndDisabledLists)
{
    TemporarySystemRoot root;
    EXPECT_FALSE(QRVLaunchDescription::launchPropertyListsByLabelInDomain(QRVLaunchDescription::LocalDomainMask, false, false));
    const auto plist = [](const QVariant &value) { return PropertyList::toData(value, PropertyList::Format::XML); };
    ASSERT_TRUE(root.writeFile(QStringLiteral("/Library/LaunchDaemons/Helvane.plist"),
                               plist(QVariantMap{{QStringLiteral("Label"), QStringLiteral("Helvane")}})));
    ASSERT_TRUE(root.writeFile(QStringLiteral("/Library/LaunchDaemons/nolabel.plist"), plist(QVariantMap{})));
    ASSERT_TRUE(root.writeFile(QStringLiteral("/Library/LaunchDaemons/broken.plist"), "garbage"));
    ASSERT_TRUE(root.writeFile(QStringLiteral("/Library/LaunchDaemons/other.txt"),
                               plist(QVariantMap{{QStringLiteral("Label"), QStringLiteral("Other")}})));
    const auto byLabel = QRVLaunchDescription::launchPropertyListsByLabelInDomain(QRVLaunchDescription::LocalDomainMask, false, false);
    ASSERT_TRUE(byLabel);
    EXPECT_EQ(byLabel->keys(), QStringList{QStringLiteral("Helvane")});

    const QString folder = QRVLaunchDescription::DisabledListFolder;
    ASSERT_TRUE(root.writeFile(folder + QStringLiteral("/disabled.plist"),
                               plist(QVariantMap{{QStringLiteral("a"), true}, {QStringLiteral("b"), false}})));
    ASSERT_TRUE(root.writeFile(folder + QStringLiteral("/disabled.%1.plist").arg(::getuid()),
                               plist(QVariantMap{{QStringLiteral("b"), true}, {QStringLiteral("c"), false}})));
    EXPECT_TRUE(PropertyList::valuesEqual(QRVLaunchDescription::effectiveDisableSettingsByBundleIdentifiers(),
                                          QVariantMap{{QStringLiteral("a"), true}, {QStringLiteral("b"), true},
                                                      {QStringLiteral("c"), false}}));
    // A user list with a value that is no number is ignored as a whole.
    ASSERT_TRUE(root.writeFile(folder + QStringLiteral("/disabled.%1.plist").arg(::getuid()),
                               plist(QVariantMap{{QStringLiteral("b"), false}, {QStringLiteral("c"), QStringLiteral("no")}})));
    EXPECT_TRUE(PropertyList::valuesEqual(QRVLaunchDescription::effectiveDisableSettingsByBundleIdentifiers(),
                                          QVariantMap{{QStringLiteral("a"), true}, {QStringLiteral("b"), false}}));
    EXPECT_TRUE(QRVLaunchDescription::isDisableListValid(QVariantMap{}));
    EXPECT_FALSE(QRVLaunchDescription::isDisableListValid(QVariant()));
}

TEST(QRVLaunchDescription, ReadsTheSupervisorsOwnPrintOutput)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the supervisor runs as root";
    TemporarySystemRoot root;
    LaunchSupervisorProcess supervisor(root);
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/usr/libexec")));
    ASSERT_TRUE(supervisor.installProgram(QStringLiteral("test-programs/test-service"), QStringLiteral("/usr/libexec/test-service"), 0755));
    ASSERT_TRUE(supervisor.writeJobDescription(QStringLiteral("/Library/LaunchDaemons/test.plist"), QStringLiteral("TestService"),
                                               QStringLiteral("/usr/libexec/test-service"), QStringLiteral("com.quorvel.test.service")));
    ASSERT_TRUE(supervisor.start());

    const auto system = QRVLaunchDescription::dictionaryFromLaunchControlPrintOutput(
        supervisor.launchctl({QStringLiteral("print"), QStringLiteral("system")}).output);
    ASSERT_TRUE(system);
    const QVariantList services = system->value(QStringLiteral("system")).toMap().value(QStringLiteral("services")).toList();
    ASSERT_EQ(services.size(), 1);
    const auto service = QRVLaunchDescription::initWithServiceEntries(services.first().toList());
    ASSERT_TRUE(service);
    EXPECT_EQ(service->label(), QStringLiteral("TestService"));
    EXPECT_EQ(service->pid(), 0u);
    EXPECT_EQ(service->presentedExitStatus(), QStringLiteral("-"));

    const auto job = QRVLaunchDescription::dictionaryFromLaunchControlPrintOutput(
        supervisor.launchctl({QStringLiteral("print"), QStringLiteral("system/TestService")}).output);
    ASSERT_TRUE(job);
    const QVariantMap detail = job->value(QStringLiteral("TestService")).toMap();
    EXPECT_EQ(detail.value(QStringLiteral("path")).toString(), QStringLiteral("/Library/LaunchDaemons/test.plist"));
    EXPECT_EQ(detail.value(QStringLiteral("program")).toString(), QStringLiteral("/usr/libexec/test-service"));
    EXPECT_TRUE(detail.value(QStringLiteral("endpoints")).toMap().contains(QStringLiteral("\"com.quorvel.test.service\"")));
}
