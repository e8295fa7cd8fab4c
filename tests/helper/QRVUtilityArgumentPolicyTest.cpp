/*
 * Checks the policy that turns a utility's name and a client's arguments into the command line to
 * run, or into nothing when the request has no accepted form. It does so with tables of inputs and
 * expected results, and starts no program. The accepted forms are spelled out next to near misses
 * that differ in one detail, so loosening a rule makes a case fail.
 */
#include "helper/QRVUtilityArgumentPolicy.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// The policy takes variants, as requests carry them. Wrapping strings here keeps the case table
// readable; the test of other types builds its variants directly.
QVariantList texts(const QStringList &list)
{
    QVariantList result;
    for (const QString &text : list)
        result.append(text);
    return result;
}

} // namespace

TEST(QRVUtilityArgumentPolicy, UtilityTable)
{
    // The whole map is compared, so an added, dropped or redirected utility fails the test.
    const QMap<QString, QString> expected{{QStringLiteral("mount"), QStringLiteral("/sbin/mount")},
                                          {QStringLiteral("umount"), QStringLiteral("/sbin/umount")},
                                          {QStringLiteral("automount"), QStringLiteral("/usr/sbin/automount")},
                                          {QStringLiteral("launchctl"), QStringLiteral("/bin/launchctl")}};
    EXPECT_EQ(QRVUtilityArgumentPolicy::utilityTable(), expected);
}

TEST(QRVUtilityArgumentPolicy, LetsThroughOnlyTheFormsTheApplicationSends)
{
    const QString mount = QStringLiteral("mount");
    const QString umount = QStringLiteral("umount");
    const QString automount = QStringLiteral("automount");
    const QString launchctl = QStringLiteral("launchctl");
    const struct
    {
        QString name;
        // What the client sends, without the utility's name. For mount, "-t nfs" must come first,
        // then optionally "-o" with a non-empty text, then exactly two operands: "-o ro -u
        // server:/share /Volumes/share" leaves three and is refused.
        QStringList arguments;
        // Having no value means refused, which differs from an empty list: automount without
        // arguments is accepted and runs with none. Accepted mount and umount lines gain a "--"
        // before the operands, while those of automount and launchctl come back unchanged.
        std::optional<QStringList> commandLine;
    } cases[] = {
        // The manual mount, with and without options; operands behind "--".
        {mount, {"-t", "nfs", "-o", "ro,resvport", "server:/share", "/Volumes/share"},
         QStringList{"-t", "nfs", "-o", "ro,resvport", "--", "server:/share", "/Volumes/share"}},
        {mount, {"-t", "nfs", "server:/share", "/Volumes/share"},
         QStringList{"-t", "nfs", "--", "server:/share", "/Volumes/share"}},
        // A client's text in an operand's place stays an operand.
        {mount, {"-t", "nfs", "-F", "/Volumes/share"}, QStringList{"-t", "nfs", "--", "-F", "/Volumes/share"}},
        {mount, {"-t", "nfs", "-o", "ro", "-u", "server:/share", "/Volumes/share"}, std::nullopt},
        {mount, {"-t", "hfs", "server:/share", "/Volumes/share"}, std::nullopt},
        {mount, {"-o", "ro", "server:/share", "/Volumes/share"}, std::nullopt},
        {mount, {"-t", "nfs", "-o", "", "server:/share", "/Volumes/share"}, std::nullopt},
        {mount, {"-t", "nfs", "-r", "ro", "server:/share", "/Volumes/share"}, std::nullopt},
        {mount, {"-t", "nfs", "", "/Volumes/share"}, std::nullopt},
        {mount, {"-t", "nfs", "server:/share"}, std::nullopt},
        {mount, {}, std::nullopt},
        // The unmount of a mount point.
        {umount, {"/Volumes/share"}, QStringList{"--", "/Volumes/share"}},
        {umount, {"-f"}, QStringList{"--", "-f"}},
        {umount, {"-f", "/Volumes/share"}, std::nullopt},
        {umount, {""}, std::nullopt},
        {umount, {}, std::nullopt},
        // The automounter takes only its fixed flags.
        {automount, {}, QStringList{}},
        {automount, {"-v", "-c"}, QStringList{"-v", "-c"}},
        {automount, {"-t", "10"}, std::nullopt},
        {automount, {"/net"}, std::nullopt},
        // The bootout of a legacy job.
        {launchctl, {"bootout", "system/com.example.job", "/Library/LaunchDaemons/com.example.job.plist"},
         QStringList{"bootout", "system/com.example.job", "/Library/LaunchDaemons/com.example.job.plist"}},
        {launchctl, {"bootout", "system/", "/Library/LaunchDaemons/x.plist"}, std::nullopt},
        {launchctl, {"bootout", "gui/501/com.example.job", "/Library/LaunchDaemons/x.plist"}, std::nullopt},
        {launchctl, {"bootout", "system/com.example.job", "-w"}, std::nullopt},
        {launchctl, {"load", "-w", "/Library/LaunchDaemons/x.plist"}, std::nullopt},
        {launchctl, {"bootout", "system/com.example.job"}, std::nullopt},
        // Only names of the table, never paths.
        {QStringLiteral("/sbin/mount"), {"-t", "nfs", "server:/share", "/Volumes/share"}, std::nullopt},
        {QStringLiteral("sh"), {"-c", "true"}, std::nullopt},
        {QString(), {}, std::nullopt},
    };
    for (const auto &test : cases) {
        // Comparing the optionals checks both the decision and the exact order of the arguments.
        EXPECT_EQ(QRVUtilityArgumentPolicy::commandLineForUtility(test.name, texts(test.arguments)), test.commandLine)
            << qPrintable(test.name + QLatin1Char(' ') + test.arguments.join(QLatin1Char(' ')));
    }
}

TEST(QRVUtilityArgumentPolicy, RefusesArgumentsThatAreNotTexts)
{
    // Both values could be converted to text, "1" and "/x", and umount accepts a single non-empty
    // text. They are refused for their type alone, so the policy must test the type before it
    // reads the value as a string.
    EXPECT_FALSE(QRVUtilityArgumentPolicy::commandLineForUtility(QStringLiteral("umount"), {QVariant(qint64(1))}));
    EXPECT_FALSE(QRVUtilityArgumentPolicy::commandLineForUtility(QStringLiteral("umount"), {QVariant(QByteArray("/x"))}));
}
