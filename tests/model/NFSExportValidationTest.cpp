/*
 * Runs the validation methods of NFSExport over tables of good and bad settings and compares the
 * answer, the error and the state left behind. A fixture lays out a small folder tree under a
 * temporary system root, adds links and a simulated NFS mount, and installs its own netgroup
 * database, so the path rows are judged against that tree. Table rows give an input or an edit of
 * a new share and the expected code, where 0 stands for success. The first two tests call the path
 * checks directly, the third pairs a single check with the whole check, and the last fixes the
 * order of the whole check and its effect on the stored path.
 */
#include "model/NFSExport.h"
#include "model/QRVTarnwickError.h"

#include "foundation/QRVGroupIdentity.h"
#include "foundation/QRVUserIdentity.h"
#include "platform/Error.h"
#include "platform/SimulatedMountTable.h"

#include "support/EmptyNameServiceDatabase.h"
#include "support/TemporarySystemRoot.h"

#include "NFSExportFixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <functional>

namespace {

using namespace NFSExportFixtures;

// Expected with code 201 when the path names no existing folder of the system. A path with a
// control character gets 201 too, but with a different description.
const char *const MissingFolder
    = "The shared folder does not exist, or it was specified via a symbolic link or a relative path.";

// A failed check's error: the application's domain, the code, and each text that is given.
void expectError(const Error &error, qint64 code, const char *description, const char *failureReason,
    const char *suggestion = nullptr)
{
    EXPECT_EQ(error.domain(), QRVTarnwickError::Domain);
    EXPECT_EQ(error.code(), code);
    // The braced list needs one common pair type, so the expected texts stay const char *
    // parameters; a bare nullptr written into one pair would not compile.
    for (const auto &[text, expected] : {std::pair{error.localizedDescription(), description},
             std::pair{error.localizedFailureReason(), failureReason},
             std::pair{error.localizedRecoverySuggestion(), suggestion}}) {
        // A null text means "not compared", not "must be empty". The rows for code 206, for
        // example, leave the description open and check only the reason and the suggestion.
        if (expected) {
            EXPECT_EQ(text, QString::fromUtf8(expected));
        }
    }
}

// A netgroup database of one name, so that no test asks this computer's.
class FixtureNetgroups : public EmptyNameServiceDatabase
{
public:
    // The comparison is exact and case-sensitive, so "lab-hosts" is the one name that counts as a
    // netgroup here.
    bool isKnownNetgroup(const QString &name) const override { return name == QLatin1String("lab-hosts"); }
};

// A system with a shared folder "/Users" holding "/Users/a", a file and an NFS mount, and folders
// beside it.
class NFSExportValidationTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Only the address of a member is handed over, so it must be withdrawn again before the
        // fixture is destroyed.
        NameServiceDatabase::setShared(&m_netgroups);
        // "/Users2/x" shares its first letters with "/Users" but lies outside it, and "/Volumes/My
        // Disk" brings a space into a path. Both serve as rows further down.
        for (const char *folder : {"/Users/a", "/Users/remote/x", "/Users2/x", "/Library", "/Volumes/My Disk"})
            ASSERT_TRUE(m_root.makeFolder(QString::fromLatin1(folder)));
        ASSERT_TRUE(m_root.writeFile(QStringLiteral("/Users/file.txt"), "text"));
        // A link inside the system and one that leads out of it.
        ASSERT_TRUE(QFile::link(QStringLiteral("Users"), m_root.path(QStringLiteral("/Home"))));
        // The target is absolute, so the operating system follows it to the computer's own root
        // and not to that of m_root. "/Users/outside/tmp" therefore means the computer's "/tmp",
        // which must not pass as a folder of the tested system.
        ASSERT_TRUE(QFile::link(QStringLiteral("/"), m_root.path(QStringLiteral("/Users/outside"))));
        // This entry alone puts "/Users/remote/x" on another file system than "/Users"; on disk
        // both are plain folders in the same tree. The 205 row for that path rests on it.
        SimulatedMountTable::Mount mount;
        mount.mountPoint = QStringLiteral("/Users/remote");
        mount.source = QStringLiteral("server:/export");
        mount.type = QStringLiteral("nfs");
        ASSERT_TRUE(SimulatedMountTable::write({mount}));
    }
    // GoogleTest also calls this when an assertion in SetUp has failed, so the pointer to
    // m_netgroups does not outlive the fixture.
    void TearDown() override { NameServiceDatabase::setShared(nullptr); }

    // Gives each case its own share, so that no edit carries over to the next. The tests rely on a
    // new share already having "/Users" as its folder: they set a path only where they need
    // another one.
    static std::shared_ptr<NFSExport> share()
    {
        auto share = std::make_shared<NFSExport>();
        share->setIsReadOnly(false);
        return share;
    }

    // GoogleTest creates a new fixture object for each test, so links and folders made in SetUp
    // never meet those of an earlier test.
    TemporarySystemRoot m_root{QStringLiteral("10.14.6")};
    FixtureNetgroups m_netgroups;
};

} // namespace

TEST_F(NFSExportValidationTest, SharedFolder)
{
    struct Case
    {
        QString path;
        qint64 code;
        // The path after the check, which is rewritten even on failure: "/Missing/" yields 201 and
        // still comes back as "/Missing". QString compares null and empty as equal, so those two
        // rows ask only for an empty text.
        QString validated;
        const char *description;
    };
    // Standardizing works on the text: dot components and a trailing slash go, and
    // "/private/Users" becomes "/Users". Links are not replaced by their targets, so "/Home" is
    // accepted and stays "/Home" although it leads to "/Users".
    const Case cases[] = {
        {QStringLiteral("/Users"), 0, QStringLiteral("/Users"), nullptr},
        {QStringLiteral("/Users/../Users"), 0, QStringLiteral("/Users"), nullptr},
        {QStringLiteral("/Users/./a/"), 0, QStringLiteral("/Users/a"), nullptr},
        {QStringLiteral("/private/Users"), 0, QStringLiteral("/Users"), nullptr},
        {QStringLiteral("/Volumes/My Disk"), 0, QStringLiteral("/Volumes/My Disk"), nullptr},
        {QStringLiteral("/Home"), 0, QStringLiteral("/Home"), nullptr},
        {QStringLiteral("/"), 0, QStringLiteral("/"), nullptr},
        {QString(), 201, QString(), MissingFolder},
        {QStringLiteral(""), 201, QStringLiteral(""), MissingFolder},
        {QStringLiteral("/Missing/"), 201, QStringLiteral("/Missing"), MissingFolder},
        {QStringLiteral("/Users/file.txt"), 201, QStringLiteral("/Users/file.txt"), MissingFolder},
        // The working folder of whoever reads the file would decide what this names.
        {QStringLiteral("Users"), 201, QStringLiteral("Users"), MissingFolder},
        {QStringLiteral("/Users/outside/tmp"), 201, QStringLiteral("/Users/outside/tmp"), MissingFolder},
        {QStringLiteral("/Users\n/ -mapall=0"), 201, QStringLiteral("/Users\n/ -mapall=0"),
            "The specified path contains a control character, which the exports file cannot hold."},
    };
    // From inside the root, "Users" names an existing folder of the system.
    const QString workingFolder = QDir::currentPath();
    // Without this step the relative "Users" would most likely fail just for not existing. Here it
    // does exist, so 201 shows that the path is refused for being relative.
    ASSERT_TRUE(QDir::setCurrent(m_root.location()));
    const NFSExport checker;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QString path = c.path;
        Error error;
        EXPECT_EQ(checker.validateExportPath(&path, &error), c.code == 0);
        EXPECT_EQ(path, c.validated);
        // Starts again from the raw input, because the first call may have rewritten its copy. The
        // error pointer is optional and must not influence the answer.
        QString again = c.path;
        EXPECT_EQ(checker.validateExportPath(&again, nullptr), c.code == 0);
        if (c.code == 0) {
            EXPECT_TRUE(error.isNull());
            continue;
        }
        expectError(error, c.code, c.description, "The specified path is invalid.");
    }
    // The working folder belongs to the whole process, so it is put back before the assertion
    // below can leave the test. The loop above uses only EXPECT checks, which let it run on to
    // this point after a failed row.
    QDir::setCurrent(workingFolder);
    QString missing;
    Error error;
    ASSERT_FALSE(checker.validateExportPath(&missing, &error));
    expectError(error, 201, MissingFolder, nullptr, "Please specify an existing folder of the current system.");
}

TEST_F(NFSExportValidationTest, SubPaths)
{
    struct Case
    {
        QString subPath;
        qint64 code;
        const char *description;
    };
    // Sub-paths must arrive in standard form: "/Users/a/" fails with 202, where the shared
    // folder's check would just drop the slash. "/Users/x/../y" gets 202 although neither folder
    // exists, while a well-formed missing folder gets 205, the same code as one on another file
    // system. A relative or empty path counts as not contained, 204.
    const Case cases[] = {
        {QStringLiteral("/Users/a"), 0, nullptr},
        // Containment goes by whole components: a folder whose name merely begins alike is outside.
        {QStringLiteral("/Users2/x"), 204, "The specified folder is not contained in the shared folder."},
        {QStringLiteral("/Users"), 203, "The specified folder is equal to the shared folder."},
        {QStringLiteral("/Users/x/../y"), 202, "The specified path contains symbolic links or relative components."},
        {QStringLiteral("/Users/a/"), 202, "The specified path contains symbolic links or relative components."},
        {QStringLiteral("/Users/a\x1f"), 202,
            "The specified path contains a control character, which the exports file cannot hold."},
        {QStringLiteral("/Library"), 204, "The specified folder is not contained in the shared folder."},
        {QStringLiteral("Users/a"), 204, "The specified folder is not contained in the shared folder."},
        {QStringLiteral(""), 204, "The specified folder is not contained in the shared folder."},
        {QStringLiteral("/Users/remote/x"), 205,
            "The specified folder is not on the same file system as the shared folder."},
        {QStringLiteral("/Users/missing"), 205,
            "The specified folder is not on the same file system as the shared folder."},
    };
    const auto shared = share();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.subPath.toStdString());
        QString subPath = c.subPath;
        Error error;
        EXPECT_EQ(shared->validateExportSubPathsObject(&subPath, &error), c.code == 0);
        // The check takes a pointer but must leave the text alone, whether it passes or fails.
        EXPECT_EQ(subPath, c.subPath);
        if (c.code == 0) {
            EXPECT_TRUE(error.isNull());
            continue;
        }
        // Code 202 covers two kinds of bad form, so the code cannot tell which suggestion to
        // expect; the control character in the input decides.
        expectError(error, c.code, c.description, "The specified mount point is invalid.",
            c.subPath.contains(u'\x1f') ? "Please remove the control characters from the path."
                                        : "Please specify a valid folder inside the shared folder.");
    }

    // A shared root folder holds every folder of its file system.
    const auto root = share();
    // The root already ends in a slash. A containment test that simply appended another would look
    // for "//" and turn both folders away. "/Users2/x", refused with 204 under "/Users", has to
    // pass here.
    root->setExportPath(QStringLiteral("/"));
    for (QString subPath : {QStringLiteral("/Users/a"), QStringLiteral("/Users2/x")}) {
        Error error;
        EXPECT_TRUE(root->validateExportSubPathsObject(&subPath, &error)) << qPrintable(subPath);
    }
}

TEST_F(NFSExportValidationTest, MappingSecurityAndClients)
{
    using Check = bool (NFSExport::*)(Error *) const;
    const Check mapping = &NFSExport::isValidRegardingAccessMappingGetError;
    const Check security = &NFSExport::isValidRegardingSecurityMechanismsGetError;
    const Check clients = &NFSExport::isValidRegardingClientSpecificationsGetError;
    struct Case
    {
        const char *name;
        // The single check the row is about. The rest of the share stays valid, so the whole check
        // has to fail at this same point.
        Check check;
        std::function<void(NFSExport &)> edit;
        qint64 code;
    };
    // With a mapping mode set, the identities must be one user followed by groups only, and
    // blocking group mapping rules out those groups: user 99 with groups 20 and 80 passes, but
    // gives 207 once the block is added. Without a mode the identities are not held against the
    // share.
    const Case cases[] = {
        {"nothing mapped", mapping, [](NFSExport &) {}, 0},
        {"root mapped with groups", mapping, [](NFSExport &s) {
             s.setAccessMapping(NFSExport::RootMapping);
             s.setMappedIdentities({user(99), group(20), group(80)});
         }, 0},
        {"a user without a mode", mapping, [](NFSExport &s) { s.setMappedIdentities({user(99), group(20)}); }, 0},
        {"a user without groups", mapping, [](NFSExport &s) {
             s.setAccessMapping(NFSExport::AllUsersMapping);
             // 4294967294 is 2^32 - 2. It fits an unsigned 32-bit identity but would turn into -2
             // in a signed one.
             s.setMappedIdentities({user(4294967294u)});
             s.setBlocksGroupMapping(true);
         }, 0},
        {"root mapped to nobody", mapping, [](NFSExport &s) { s.setAccessMapping(NFSExport::RootMapping); }, 207},
        {"all mapped to nobody", mapping, [](NFSExport &s) { s.setAccessMapping(NFSExport::AllUsersMapping); }, 207},
        {"groups and no groups", mapping, [](NFSExport &s) {
             s.setAccessMapping(NFSExport::RootMapping);
             s.setMappedIdentities({user(99), group(20), group(80)});
             s.setBlocksGroupMapping(true);
         }, 207},
        {"a group as the user", mapping, [](NFSExport &s) {
             s.setAccessMapping(NFSExport::RootMapping);
             s.setMappedIdentities({group(20)});
         }, 207},
        {"a user as a group", mapping, [](NFSExport &s) {
             s.setAccessMapping(NFSExport::RootMapping);
             s.setMappedIdentities({user(99), user(0)});
         }, 207},
        {"a mode that does not exist", mapping, [](NFSExport &s) {
             // The same user without a mode passes, so 207 here shows that an unknown mode is not
             // quietly taken as "no mapping".
             s.setAccessMapping(5);
             s.setMappedIdentities({user(99)});
         }, 207},

        {"no security list", security, [](NFSExport &s) { s.setSecurityMechanisms({}); }, 0},
        {"Kerberos", security, [](NFSExport &s) {
             // Repeating a mechanism is allowed; only unknown names are refused.
             s.setSecurityMechanisms({QStringLiteral("krb5p"), QStringLiteral("krb5"), QStringLiteral("krb5p")});
         }, 0},
        {"an unknown mechanism", security, [](NFSExport &s) {
             // One unknown name is enough to fail the list, even behind a known one.
             s.setSecurityMechanisms({QStringLiteral("sys"), QStringLiteral("ntlm")});
         }, 208},
        {"case counts", security, [](NFSExport &s) { s.setSecurityMechanisms({QStringLiteral("SYS")}); }, 208},

        {"clients", clients, [](NFSExport &s) {
             // Names under ".invalid" never resolve, so accepting this one shows that a client is
             // judged without a successful host lookup.
             s.setClientList({client(QStringLiteral("lab-hosts")), client(QStringLiteral("no-such-host.invalid")),
                 client(QStringLiteral("fe80::1"))});
         }, 0},
        {"a network", clients, [](NFSExport &s) { s.setClientNetAddress(network("10")); }, 0},
        {"a network with its mask", clients, [](NFSExport &s) {
             // A mask is valid only together with a network address: this pair passes, while the
             // mask alone or beside a client list gives 209.
             s.setClientNetAddress(network("10"));
             s.setClientNetMask(network("255.0.0.0"));
         }, 0},
        {"clients and a network", clients, [](NFSExport &s) {
             // A client list and a network exclude each other, even though each of them would be
             // valid alone.
             s.setClientList({client(QStringLiteral("host"))});
             s.setClientNetAddress(network("10"));
         }, 209},
        {"a mask alone", clients, [](NFSExport &s) { s.setClientNetMask(network("255.0.0.0")); }, 209},
        {"a mask beside clients", clients, [](NFSExport &s) {
             s.setClientList({client(QStringLiteral("host"))});
             s.setClientNetMask(network("255.0.0.0"));
         }, 209},
        {"an empty client after a good one", clients, [](NFSExport &s) {
             s.setClientList({client(QStringLiteral("host")), client(QString())});
         }, 206},
        {"a client that adds an option", clients, [](NFSExport &s) {
             // On an exports line the space would end the client's name and the rest would be read
             // as an option, here one that maps root to user 0.
             s.setClientList({client(QStringLiteral("host -maproot=0"))});
         }, 206},
        {"a missing client", clients, [](NFSExport &s) { s.setClientList({nullptr}); }, 206},
    };
    struct Texts
    {
        qint64 code;
        const char *description;
        const char *failureReason;
        const char *suggestion;
    };
    // Looked up by code in the loop below. A code without an entry here would have its texts left
    // uncompared, so a new failing code needs its own row.
    const Texts texts[] = {
        {207, "The mapping of users is inconsistent.", "An internal inconsistency was found.",
            "Please reset the user mapping and define correct settings."},
        {208, "At least one of the specified security mechanisms is unknown.",
            "An unknown security mechanism was specifed.",
            "Please review the options set for required security mechanisms."},
        {209, "The settings for access restrictions are inconsistent.", "An internal inconsistency was found.",
            "Please reset the access restrictions and define correct settings."},
        {206, nullptr, "The specified client is invalid.", "Please use a valid specification for the client."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto shared = share();
        c.edit(*shared);
        // Taken after the edit and before any check, as the reference for "unchanged". The path
        // "/Users" is already standardized, so the whole check has nothing to rewrite in these
        // cases.
        const QString line = shared->exportsLine();
        Error error;
        EXPECT_EQ(shared->isValidGetError(&error), c.code == 0);
        EXPECT_EQ(shared->isValidGetError(nullptr), c.code == 0);
        // The single check answers alike, and neither changes the share.
        Error singleError;
        // std::shared_ptr has no ->* operator, hence get(). The inner parentheses are needed
        // because the call would otherwise bind before the member pointer is applied.
        EXPECT_EQ((shared.get()->*c.check)(&singleError), c.code == 0);
        EXPECT_EQ(shared->exportsLine(), line);
        if (c.code == 0) {
            EXPECT_TRUE(error.isNull());
            continue;
        }
        EXPECT_EQ(singleError, error);
        for (const Texts &t : texts) {
            if (t.code == c.code)
                expectError(error, c.code, t.description, t.failureReason, t.suggestion);
        }
    }
}

TEST_F(NFSExportValidationTest, WholeCheck)
{
    struct Case
    {
        const char *name;
        std::function<void(NFSExport &)> edit;
        qint64 code;
        // The stored path after the check. It is replaced only when the path is valid: "/Missing/"
        // keeps its slash here, although validateExportPath turns the caller's copy into
        // "/Missing".
        QString exportPath;
    };
    const QString users = QStringLiteral("/Users");
    // The rows named "before" break two rules at once and expect the code of the earlier check:
    // 201 wins over 206, 203 over 207, 207 over 208 and 208 over 209. Together they fix the order
    // path, sub-paths, mapping, security, clients.
    const Case cases[] = {
        {"a new share", [](NFSExport &) {}, 0, users},
        // Stored in its standardized form, against which the sub-paths are then judged.
        {"path standardized", [](NFSExport &s) {
             s.setExportPath(QStringLiteral("/Users/../Users/"));
             s.setExportSubPaths({QStringLiteral("/Users/a")});
         }, 0, users},
        {"sub-path beside the folder", [](NFSExport &s) { s.setExportSubPaths({QStringLiteral("/Users2/x")}); }, 204,
            users},
        // The server does not look for the enforced path; only its text can spoil the line.
        {"enforced path elsewhere", [](NFSExport &s) { s.setEnforcedMountPath(QStringLiteral("/Nowhere")); }, 0,
            users},
        {"enforced path with a line feed",
            [](NFSExport &s) { s.setEnforcedMountPath(QStringLiteral("/Users\n/ -mapall=0")); }, 201, users},
        {"an invalid path is left as it is", [](NFSExport &s) { s.setExportPath(QStringLiteral("/Missing/")); }, 201,
            QStringLiteral("/Missing/")},
        {"the second sub-path", [](NFSExport &s) {
             s.setExportSubPaths({QStringLiteral("/Users/a"), QStringLiteral("/Library")});
         }, 204, users},
        // The first failing check decides.
        {"path before clients", [](NFSExport &s) {
             s.setExportPath(QString());
             s.setClientList({client(QString())});
         }, 201, QString()},
        {"sub-paths before mapping", [](NFSExport &s) {
             s.setExportSubPaths({QStringLiteral("/Users")});
             s.setAccessMapping(NFSExport::RootMapping);
         }, 203, users},
        {"mapping before security", [](NFSExport &s) {
             s.setAccessMapping(NFSExport::RootMapping);
             s.setSecurityMechanisms({QStringLiteral("ntlm")});
         }, 207, users},
        {"security before clients", [](NFSExport &s) {
             s.setSecurityMechanisms({QStringLiteral("ntlm")});
             s.setClientNetMask(network("255.0.0.0"));
         }, 208, users},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto shared = share();
        c.edit(*shared);
        Error error;
        EXPECT_EQ(shared->isValidGetError(&error), c.code == 0);
        // An error that was never set has code 0, so one comparison serves passing and failing
        // rows.
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(shared->exportPath(), c.exportPath);
    }

    // Storing the standardized path is a change observers hear of; an unchanged one is not.
    const auto shared = share();
    // Set before the observer is registered, so this change is not counted.
    shared->setExportPath(QStringLiteral("/Users/"));
    // Declared ahead of the observation, whose callback holds a reference to it; locals are
    // destroyed in reverse order, so the list goes last.
    QStringList heard;
    const auto observation
        = shared->observe(QStringLiteral("exportPath"), [&](const auto &change) { heard.append(change.key); });
    // The first call replaces "/Users/" with "/Users" and is heard; the second finds the path
    // already standardized and must stay silent. That leaves exactly one entry in the list.
    ASSERT_TRUE(shared->isValidGetError(nullptr));
    ASSERT_TRUE(shared->isValidGetError(nullptr));
    EXPECT_EQ(heard, QStringList{QStringLiteral("exportPath")});
}
