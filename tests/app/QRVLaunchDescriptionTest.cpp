/*
 * Checks how launchctl's text and the job files on disk become launch descriptions. Print output
 * is parsed into nested maps and lists, the three-word records under services become descriptions
 * keyed by label, and a domain query merges the listings of its targets. The tests go from the
 * parser alone, through scripted launchctl answers, to a real supervisor process. Throughout, no
 * result at all is kept apart from an empty result. Tests that read files or run launchctl first
 * create a temporary system root, which has to outlive the calls that use it.
 */
#include "app/QRVApplicationDelegate.h"
#include "app/QRVLaunchDescription.h"
#include "platform/PropertyList.h"
#include "support/CapturingLogSink.h"
#include "support/EnvironmentVariableScope.h"
#include "support/LaunchSupervisorProcess.h"
#include "support/TemporarySystemRoot.h"

#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

TEST(QRVLaunchDescription, ServiceEntries)
{
    // The entries are pid, last exit status and label, in that order and as text, just as the
    // description prints them again with tabs between.
    const auto running = QRVLaunchDescription::initWithServiceEntries(
        {QStringLiteral("1234"), QStringLiteral("0"), QStringLiteral("Helvane")});
    ASSERT_TRUE(running);
    EXPECT_EQ(running->pid(), 1234u);
    EXPECT_EQ(running->lastExitStatus(), 0);
    EXPECT_EQ(running->description(), QStringLiteral("QRVLaunchDescription: 1234\t0\tHelvane\n"));

    const auto idle = QRVLaunchDescription::initWithServiceEntries({QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("x")});
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->pid(), 0u);
    // A dash for the status is stored as the largest qint64, which keeps "no status yet" apart
    // from a real 0; presentedExitStatus turns it back into a dash. A dash for the pid becomes 0
    // and is not turned back: the description prints 0.
    EXPECT_EQ(idle->lastExitStatus(), std::numeric_limits<qint64>::max());
    EXPECT_EQ(idle->presentedExitStatus(), QStringLiteral("-"));

    // Two entries are too few, and in the next call the pid is an integer instead of a string;
    // either one refuses the whole record.
    EXPECT_FALSE(QRVLaunchDescription::initWithServiceEntries({QStringLiteral("1"), QStringLiteral("x")}));
    EXPECT_FALSE(QRVLaunchDescription::initWithServiceEntries({1, QStringLiteral("0"), QStringLiteral("x")}));
}

TEST(QRVLaunchDescription, ParsesPrintOutput)
{
    // Inside a group, a line with an equals sign gives a pair, and other lines give words that are
    // collected in threes regardless of line breaks. So "a b c", "d e f g" and "h i" are nine
    // words and three records, with g opening the third. The outermost level must be a named group
    // of pairs, and it must be closed.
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
        // Cases that expect no result end here; the ones after it dereference the optional, which
        // the assertion must have checked first.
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
    // Opens k0 to k9999 inside each other and closes none. The parser has to come back from this
    // depth with no result; unbounded recursion could exhaust the stack and end the test process
    // instead.
    QString text;
    for (int i = 0; i < 10000; ++i)
        text += QStringLiteral("k%1 = {\n").arg(i);
    EXPECT_FALSE(QRVLaunchDescription::dictionaryFromLaunchControlPrintOutput(text));
}

TEST(QRVLaunchDescription, FoldersAndTargets)
{
    // With both flags off the folder is the plain LaunchDaemons one; with both on, in the call
    // after it, they bring in LaunchAgents and the /Library/Apple prefix.
    EXPECT_EQ(QRVLaunchDescription::launchDefinitionFolderPathInDomain(QRVLaunchDescription::LocalDomainMask, false, false),
              QStringLiteral("/Library/LaunchDaemons"));
    EXPECT_EQ(QRVLaunchDescription::launchDefinitionFolderPathInDomain(QRVLaunchDescription::SystemDomainMask, true, true),
              QStringLiteral("/Library/Apple/System/Library/LaunchAgents"));
    CapturingLogSink sink;
    // 3 has the bits 1 and 2 set and so names two domains at once. That gives an empty path and a
    // log message, which the sink catches because it exists before the call.
    EXPECT_EQ(QRVLaunchDescription::launchDefinitionFolderPathInDomain(3, false, false), QString());
    EXPECT_TRUE(sink.contains(QStringLiteral("QRVLaunchDescription: only one domain must be specified.")));
    EXPECT_EQ(QRVLaunchDescription::launchControlTargetForDomain(2, false), QStringLiteral("system"));
    // The same domain gives another target when the flag is set: the graphical session of the real
    // user id, so the expected text is built at run time.
    EXPECT_EQ(QRVLaunchDescription::launchControlTargetForDomain(2, true), QStringLiteral("gui/%1").arg(::getuid()));
}

TEST(QRVLaunchDescription, ReadsJobFoldersAndDisabledLists)
{
    TemporarySystemRoot root;
    // The folder does not exist yet, and that gives no result rather than an empty map.
    EXPECT_FALSE(QRVLaunchDescription::launchPropertyListsByLabelInDomain(QRVLaunchDescription::LocalDomainMask, false, false));
    const auto plist = [](const QVariant &value) { return PropertyList::toData(value, PropertyList::Format::XML); };
    ASSERT_TRUE(root.writeFile(QStringLiteral("/Library/LaunchDaemons/Helvane.plist"),
                               plist(QVariantMap{{QStringLiteral("Label"), QStringLiteral("Helvane")}})));
    ASSERT_TRUE(root.writeFile(QStringLiteral("/Library/LaunchDaemons/nolabel.plist"), plist(QVariantMap{})));
    ASSERT_TRUE(root.writeFile(QStringLiteral("/Library/LaunchDaemons/broken.plist"), "garbage"));
    // This one is a valid job with a label, so its file extension alone can keep it out. The file
    // without a label and the unreadable one are skipped as well, and none of the three makes the
    // whole call fail.
    ASSERT_TRUE(root.writeFile(QStringLiteral("/Library/LaunchDaemons/other.txt"),
                               plist(QVariantMap{{QStringLiteral("Label"), QStringLiteral("Other")}})));
    const auto byLabel = QRVLaunchDescription::launchPropertyListsByLabelInDomain(QRVLaunchDescription::LocalDomainMask, false, false);
    ASSERT_TRUE(byLabel);
    EXPECT_EQ(byLabel->keys(), QStringList{QStringLiteral("Helvane")});

    const QString folder = QRVLaunchDescription::DisabledListFolder;
    // The two lists overlap in b on purpose: a comes from the common list, c from the user's, and
    // for b the user's true wins over the common false.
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
    // An empty dictionary is a valid list that disables nothing, while a value that is no
    // dictionary is refused.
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
    // The program and the job description are written before the start, and no command loads the
    // job afterwards, so the supervisor has to pick it up by itself.
    ASSERT_TRUE(supervisor.start());

    const auto system = QRVLaunchDescription::dictionaryFromLaunchControlPrintOutput(
        supervisor.launchctl({QStringLiteral("print"), QStringLiteral("system")}).output);
    ASSERT_TRUE(system);
    // A missing key gives an invalid variant, which converts to an empty map or list, so a gap at
    // either level ends up as size 0. The size check then stops the test before first() is called
    // on an empty list.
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
    // The job's group is named by the bare label, although the target asked for was
    // system/TestService.
    const QVariantMap detail = job->value(QStringLiteral("TestService")).toMap();
    EXPECT_EQ(detail.value(QStringLiteral("path")).toString(), QStringLiteral("/Library/LaunchDaemons/test.plist"));
    EXPECT_EQ(detail.value(QStringLiteral("program")).toString(), QStringLiteral("/usr/libexec/test-service"));
    // The parser keeps the quotation marks that launchctl prints around an endpoint's name, so
    // they are part of the key.
    EXPECT_TRUE(detail.value(QStringLiteral("endpoints")).toMap().contains(QStringLiteral("\"com.quorvel.test.service\"")));
}

namespace {

// "QRVLaunchDescription: <pid>\t<status>\t<label>\n" of each service, in label order.
QStringList descriptions(const std::optional<QMap<QString, QRVLaunchDescription>> &services)
{
    // The optional must hold a map, as it is dereferenced without a check. QMap iterates in key
    // order, which lets callers compare against a fixed list.
    QStringList texts;
    for (auto it = services->cbegin(); it != services->cend(); ++it) {
        EXPECT_EQ(it.key(), it->label());
        texts.append(it->description());
    }
    return texts;
}

// Takes pid and status as text so that a case can expect a dash. The three-argument arg() fills
// all places in one pass, so a percent sign in a value is not expanded again.
QString service(const char *pid, const char *status, const char *label)
{
    return QStringLiteral("QRVLaunchDescription: %1\t%2\t%3\n").arg(QLatin1String(pid), QLatin1String(status), QLatin1String(label));
}

} // namespace

// A launchctl of the test's that answers "print <target>" for each target in its own way.
TEST(QRVLaunchDescription, ServicesOfATargetAndOfADomain)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the safety check wants a launchctl owned by root";
    TemporarySystemRoot root;
    const QByteArray user = QByteArray::number(::getuid());
    // Backslashes are doubled so that the shell's printf, not the C++ compiler, makes the tabs and
    // line breaks. Both user/ and gui/ list com.b, once as "- 0" and once as "40 1", so the merged
    // domain shows which one wins: pid 40 with status 1. The failing branch prints a well-formed
    // listing before exiting with 3, which leaves its status as the reason for refusing it.
    const QByteArray script = "#!/bin/sh\n"
                              "[ \"$1\" = print ] || exit 64\n"
                              "case \"$2\" in\n"
                              "user/" + user + ") printf 'user/" + user + " = {\\n\\tservices = {\\n\\t\\t12\\t-\\tcom.a\\n\\t\\t-\\t0\\tcom.b\\n\\t}\\n}\\n';;\n"
                              "gui/" + user + ") printf 'gui/" + user + " = {\\n\\ttype = gui\\n\\tservices = {\\n\\t\\t40\\t1\\tcom.b\\n\\t\\t-\\t-\\tcom.c\\n\\t}\\n}\\n';;\n"
                              "system) printf 'system = {\\n\\tservices = {\\n\\t\\t7\\t0\\tcom.s\\n\\t}\\n}\\n';;\n"
                              "failing) printf 'failing = {\\n\\tservices = {\\n\\t\\t7\\t0\\tcom.s\\n\\t}\\n}\\n'; exit 3;;\n"
                              "silent) exit 0;;\n"
                              "noservices) printf 'x = {\\n\\ttype = system\\n}\\n';;\n"
                              "plain) printf 'x = {\\n\\tservices = 3\\n}\\n';;\n"
                              "pairs) printf 'x = {\\n\\tservices = {\\n\\t\\ta = b\\n\\t}\\n}\\n';;\n"
                              "twowords) printf 'x = {\\n\\tservices = {\\n\\t\\ta b\\n\\t\\tc d\\n\\t}\\n}\\n';;\n"
                              "*) exit 113;;\n"
                              "esac\n";
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/bin")));
    ASSERT_TRUE(root.writeFile(QStringLiteral("/bin/launchctl"), script, 0755));
    QRVApplicationDelegate delegate;

    const struct
    {
        const char *target;
        // An empty optional means the query fails; an empty list means it succeeds and finds no
        // service, as with twowords.
        std::optional<QStringList> services;
    } cases[] = {
        {"system", QStringList{service("7", "0", "com.s")}},
        {"failing", std::nullopt},    // a failed launchctl, whatever it printed
        {"silent", std::nullopt},     // nothing printed
        {"noservices", std::nullopt}, // a group without services
        {"plain", std::nullopt},      // services that are no list
        {"pairs", std::nullopt},      // services as a group of pairs
        {"twowords", QStringList{}},  // records that describe no service are left out
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target);
        const auto services = QRVLaunchDescription::launchDescriptionsByLabelUsingTargetSpecifier(QString::fromUtf8(c.target), &delegate);
        // Presence is compared first, so that when the query has a result, the expected optional
        // can be dereferenced too.
        ASSERT_EQ(services.has_value(), c.services.has_value());
        if (services) {
            EXPECT_EQ(descriptions(services), *c.services);
        }
    }
    // The system target answers well in the table above, so here the missing delegate is what
    // leaves the query without a result.
    EXPECT_FALSE(QRVLaunchDescription::launchDescriptionsByLabelUsingTargetSpecifier(QStringLiteral("system"), nullptr));

    // The user's domain: the user target's services with the graphical session's set over them.
    EXPECT_EQ(descriptions(QRVLaunchDescription::launchDescriptionsByLabelInLaunchDomain(QRVLaunchDescription::UserDomain, &delegate)),
              (QStringList{service("12", "-", "com.a"), service("40", "1", "com.b"), service("0", "-", "com.c")}));
    EXPECT_EQ(descriptions(QRVLaunchDescription::launchDescriptionsByLabelInLaunchDomain(QRVLaunchDescription::SystemDomain, &delegate)),
              QStringList{service("7", "0", "com.s")});
    EXPECT_FALSE(QRVLaunchDescription::launchDescriptionsByLabelInLaunchDomain(QStringLiteral("kSMDomainOther"), &delegate));
    EXPECT_FALSE(QRVLaunchDescription::launchDescriptionsByLabelInLaunchDomain(QRVLaunchDescription::SystemDomain, nullptr));

    // Only the graphical session answers: its services alone. Neither answers: none.
    ASSERT_TRUE(root.writeFile(QStringLiteral("/bin/launchctl"),
                               "#!/bin/sh\n[ \"$2\" = gui/" + user + " ] || exit 1\n"
                               "printf 'gui = {\\n\\tservices = {\\n\\t\\t5\\t-\\tcom.g\\n\\t}\\n}\\n'\n", 0755));
    // The user target exits with 1 here without spoiling the merge. The printed group is called
    // plain gui, without the user id, so its name need not match the target asked for.
    EXPECT_EQ(descriptions(QRVLaunchDescription::launchDescriptionsByLabelInLaunchDomain(QRVLaunchDescription::UserDomain, &delegate)),
              QStringList{service("5", "-", "com.g")});
    ASSERT_TRUE(root.writeFile(QStringLiteral("/bin/launchctl"), "#!/bin/sh\nexit 1\n", 0755));
    // The script was replaced under the same delegate, and the new answer counts at once: each
    // query runs launchctl afresh. When both targets fail there is no result, not an empty map.
    EXPECT_FALSE(QRVLaunchDescription::launchDescriptionsByLabelInLaunchDomain(QRVLaunchDescription::UserDomain, &delegate));
}

// The system domain as the root's own supervisor lists it through the launchctl stand-in.
TEST(QRVLaunchDescription, ServicesOfTheSupervisorsSystemDomain)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the supervisor runs as root";
    TemporarySystemRoot root;
    // Declared after the root and therefore destroyed before it, so the supervisor object is gone
    // before the folders it works in.
    LaunchSupervisorProcess supervisor(root);
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/usr/libexec")));
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/bin")));
    ASSERT_TRUE(supervisor.installProgram(QStringLiteral("programs/launchctl"), QStringLiteral("/bin/launchctl"), 0755));
    ASSERT_TRUE(supervisor.installProgram(QStringLiteral("test-programs/test-service"), QStringLiteral("/usr/libexec/test-service"), 0755));
    ASSERT_TRUE(supervisor.writeJobDescription(QStringLiteral("/Library/LaunchDaemons/test.plist"), QStringLiteral("TestService"),
                                               QStringLiteral("/usr/libexec/test-service"), QStringLiteral("com.quorvel.test.service")));
    ASSERT_TRUE(supervisor.start());
    // The stand-in finds the supervisor of the root it is told.
    std::optional<QMap<QString, QRVLaunchDescription>> services;
    {
        // The variable is set for this block alone, while the result is declared outside so that
        // it can be checked afterwards.
        const EnvironmentVariableScope systemRoot("TARNWICK_SYSTEM_ROOT", QFile::encodeName(root.location()));
        QRVApplicationDelegate delegate;
        services = QRVLaunchDescription::launchDescriptionsByLabelInLaunchDomain(QRVLaunchDescription::SystemDomain, &delegate);
    }
    ASSERT_TRUE(services);
    // The job is listed without a process, so its pid prints as 0 and its status as a dash.
    EXPECT_EQ(descriptions(services), QStringList{service("0", "-", "TestService")});
}
