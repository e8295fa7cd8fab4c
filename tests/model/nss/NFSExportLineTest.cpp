/*
 * Checks the scanner and the writer of exports lines. Tables feed lines to initFromExportsLine and
 * compare the share's values and the canonical line it writes back or, for a refused line, the one
 * error it logs. optionsOf gathers the options of a share into an Options, so that one comparison
 * covers them together. The line tests share a fixture with known accounts, system version 10.14.6
 * and a log whose messages pile up until cleared. WrittenSharesScanBackEqual goes the other way,
 * from setters to a line and back, and the last test checks the escaping function on its own.
 */
#include "model/NFSExport.h"
#include "support/CapturingLogSink.h"
#include "support/FixtureAccounts.h"
#include "support/TemporarySystemRoot.h"

#include "foundation/QRVGroupIdentity.h"
#include "foundation/QRVUserIdentity.h"

namespace {

// What an exports line can say about a share besides its paths and clients.
struct Options
{
    bool allDirs = false;
    bool readOnly = false;
    bool cookies32 = false;
    bool mangledNames = false;
    bool offline = false;
    int mapping = 0;
    // The user first, then the groups, as signed 32-bit numbers: nobody is -2, not 4294967294.
    QList<int32_t> ids;
    bool blocksGroups = false;
    // A share without a -sec option reports sys, so a default Options equals what a bare path
    // reads as.
    QStringList security{QStringLiteral("sys")};
    QString fsPath;
    QString fsUUID;
    QString network;
    QString mask;

    // Compares every member, so a case also fails when its line sets an option the case does not
    // expect.
    bool operator==(const Options &) const = default;
};

// Flattens a share into plain values. An address, mask or path the share lacks becomes an empty
// text, which is also what Options starts with, so cases fill in only what their line sets.
Options optionsOf(const NFSExport &share)
{
    Options options;
    options.allDirs = share.allowsMountToAllDirs();
    options.readOnly = share.isReadOnly();
    options.cookies32 = share.enforces32BitCookies();
    options.mangledNames = share.enforcesNameMangling();
    options.offline = share.isOfflineExport();
    // Kept as a number: the cases below use 0 for no mapping, 1 for -maproot and 2 for -mapall.
    options.mapping = share.accessMapping();
    options.ids = share.mappedIdentitiesAsNumbers();
    options.blocksGroups = share.blocksGroupMapping();
    options.security = share.securityMechanisms();
    options.fsPath = share.enforcedMountPath().value_or(QString());
    options.fsUUID = share.enforcedUUID().UUIDString();
    options.network = share.clientNetAddress() ? share.clientNetAddress()->string() : QString();
    options.mask = share.clientNetMask() ? share.clientNetMask()->string() : QString();
    return options;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Options. Without it a failed comparison would print the raw bytes of the struct.
void PrintTo(const Options &o, std::ostream *out)
{
    QStringList ids;
    for (int32_t id : o.ids)
        ids.append(QString::number(id));
    *out << "{alldirs " << o.allDirs << " ro " << o.readOnly << " 32 " << o.cookies32 << " mangled " << o.mangledNames
         << " offline " << o.offline << " mapping " << o.mapping << " ids [" << ids.join(u',').toStdString()
         << "] no-groups " << o.blocksGroups << " sec [" << o.security.join(u',').toStdString() << "] fspath '"
         << o.fsPath.toStdString() << "' uuid '" << o.fsUUID.toStdString() << "' network '" << o.network.toStdString()
         << "' mask '" << o.mask.toStdString() << "'}";
}

// This helper and the next two change one aspect of a default Options, so the comparison also
// checks that the rest stays at its default.
Options readOnly()
{
    Options options;
    options.readOnly = true;
    return options;
}

// The list and blocksGroups are given apart, because "-r=nobody:" has the one ID -2 and sets the
// flag by its trailing colon.
Options mapped(int mode, QList<int32_t> ids, bool blocksGroups = false)
{
    Options options;
    options.mapping = mode;
    options.ids = std::move(ids);
    options.blocksGroups = blocksGroups;
    return options;
}

Options secured(QStringList mechanisms)
{
    Options options;
    options.security = std::move(mechanisms);
    return options;
}

// Below 10.15 the path setter takes every path as given, so lines read back literally.
class NFSExportLineTest : public FixtureAccounts
{
protected:
    TemporarySystemRoot m_root{QStringLiteral("10.14.6")};
    CapturingLogSink m_log;
};

} // namespace

TEST_F(NFSExportLineTest, PathsSubPathsAndClients)
{
    struct Case
    {
        QString line;
        QString path;
        QStringList subPaths;
        QStringList clients;
        // What exportsLine gives back. It differs from line where quotes, extra blanks or a lone
        // backslash at the end are not kept.
        QString written;
    };
    // Reading undoes escapes and writing puts them back: /a\\b\'c is the path /a\b'c and is
    // written as it was. A backslash at the very end escapes nothing and is dropped. Quotes around
    // an element without blanks are removed and not written again. The emoji takes two UTF-16
    // units, so its row checks that the scanner keeps the pair together, both in a path and in a
    // client.
    const Case cases[] = {
        {QStringLiteral("/"), QStringLiteral("/"), {}, {}, QStringLiteral("/")},
        {QStringLiteral("/Users /Users/a /Users/b host1 host2"), QStringLiteral("/Users"),
            {QStringLiteral("/Users/a"), QStringLiteral("/Users/b")},
            {QStringLiteral("host1"), QStringLiteral("host2")}, QStringLiteral("/Users /Users/a /Users/b host1 host2")},
        // After the first option, a path is a client.
        {QStringLiteral("/Users -ro /Users/a"), QStringLiteral("/Users"), {}, {QStringLiteral("/Users/a")},
            QStringLiteral("/Users -ro /Users/a")},
        {QStringLiteral("/Volumes/My\\ Disk -ro"), QStringLiteral("/Volumes/My Disk"), {}, {},
            QStringLiteral("/Volumes/My\\ Disk -ro")},
        // A blank ends a path also inside quotes; the rest, closing quote included, is a client.
        {QStringLiteral("\"/Volumes/My Disk\" -ro"), QStringLiteral("/Volumes/My"), {}, {QStringLiteral("Disk\"")},
            QStringLiteral("/Volumes/My -ro Disk\"")},
        {QStringLiteral("'/a' \"/b\" host"), QStringLiteral("/a"), {QStringLiteral("/b")}, {QStringLiteral("host")},
            QStringLiteral("/a /b host")},
        // An empty quoted element is no sub-path; it is read again as a token.
        {QStringLiteral("/Users \"\""), QStringLiteral("/Users"), {}, {QStringLiteral("\"\"")},
            QStringLiteral("/Users \"\"")},
        {QStringLiteral("/Users #note"), QStringLiteral("/Users"), {}, {QStringLiteral("#note")},
            QStringLiteral("/Users #note")},
        {QStringLiteral("/a\\\\b\\'c"), QStringLiteral("/a\\b'c"), {}, {}, QStringLiteral("/a\\\\b\\'c")},
        {QStringLiteral("/a\\"), QStringLiteral("/a"), {}, {}, QStringLiteral("/a")},
        {QStringLiteral("  /Users\t/Users/a  \r"), QStringLiteral("/Users"), {QStringLiteral("/Users/a")}, {},
            QStringLiteral("/Users /Users/a")},
        {QStringLiteral("/M\U0001F600sic h\U0001F600st"), QStringLiteral("/M\U0001F600sic"), {},
            {QStringLiteral("h\U0001F600st")}, QStringLiteral("/M\U0001F600sic h\U0001F600st")},
        // Tokens end right after their "=", so "a=b" is two clients.
        {QStringLiteral("/Users a=b"), QStringLiteral("/Users"), {}, {QStringLiteral("a="), QStringLiteral("b")},
            QStringLiteral("/Users a= b")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        // The 7 is handed through as the source line number, whatever the line holds.
        const auto share = NFSExport::initFromExportsLine(c.line, 7);
        ASSERT_TRUE(share);
        EXPECT_EQ(share->exportPath(), c.path);
        EXPECT_EQ(share->exportSubPaths(), c.subPaths);
        EXPECT_EQ(share->clientListAsStrings(), c.clients);
        EXPECT_EQ(share->exportsLine(), c.written);
        EXPECT_EQ(share->sourceLineNumber(), 7u);
    }
    EXPECT_EQ(m_log.messages(), QStringList());
}

TEST_F(NFSExportLineTest, OptionsAndTheirCanonicalForm)
{
    Options allFlags;
    allFlags.allDirs = allFlags.cookies32 = allFlags.mangledNames = allFlags.offline = true;
    Options fsPath;
    fsPath.fsPath = QStringLiteral("/My Data");
    Options fsUUID;
    fsUUID.fsUUID = QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
    Options network;
    network.network = QStringLiteral("10.0.0.0");
    network.mask = QStringLiteral("255.0.0.0");
    Options network16 = network;
    network16.mask = QStringLiteral("255.255.0.0");
    // A mask without an address is kept in the share but does not appear in the line it writes.
    Options maskOnly;
    maskOnly.mask = QStringLiteral("255.0.0.0");
    Options secondByteMask = network;
    secondByteMask.mask = QStringLiteral("0.250.0.0");

    struct Case
    {
        QString line;
        Options options;
        QString written;
    };
    // The written form is fixed, however the line was put: flags come out in one order, "-o"
    // becomes -ro, "-r=" becomes -maproot=, account names become numbers, and the "=" after
    // -network or -mask becomes a blank. -sec=sys alone is left out, as it is the default, while
    // sys:krb5 is written, and a mechanism named twice stays twice. 4294967294 and -2 are the same
    // 32 bits, and -2 is the one written.
    const Case cases[] = {
        {QStringLiteral("/Users"), Options(), QStringLiteral("/Users")},
        {QStringLiteral("/Users -ro"), readOnly(), QStringLiteral("/Users -ro")},
        {QStringLiteral("/Users -ro "), readOnly(), QStringLiteral("/Users -ro")},
        {QStringLiteral("/Users -ro\r"), readOnly(), QStringLiteral("/Users -ro")},
        {QStringLiteral("/Users -o"), readOnly(), QStringLiteral("/Users -ro")},
        {QStringLiteral("/Users -offline -manglednames -32bitclients -alldirs"), allFlags,
            QStringLiteral("/Users -alldirs -32bitclients -manglednames -offline")},
        {QStringLiteral("/Users -maproot=root "), mapped(1, {0}), QStringLiteral("/Users -maproot=0")},
        {QStringLiteral("/Users -maproot= root"), mapped(1, {0}), QStringLiteral("/Users -maproot=0")},
        {QStringLiteral("/Users -r=nobody:"), mapped(1, {-2}, true), QStringLiteral("/Users -maproot=-2:")},
        // Accepted here; validation refuses groups together with the no-groups flag.
        {QStringLiteral("/Users -mapall=nobody:staff:"), mapped(2, {-2, 20}, true),
            QStringLiteral("/Users -mapall=-2:20:")},
        {QStringLiteral("/Users -mapall=alice:staff:admin"), mapped(2, {501, 20, 80}),
            QStringLiteral("/Users -mapall=501:20:80")},
        {QStringLiteral("/Users -maproot=-2:-2"), mapped(1, {-2, -2}), QStringLiteral("/Users -maproot=-2:-2")},
        {QStringLiteral("/Users -maproot=4294967294:99"), mapped(1, {-2, 99}), QStringLiteral("/Users -maproot=-2:99")},
        {QStringLiteral("/Users -sec=krb5:krb5i"), secured({QStringLiteral("krb5"), QStringLiteral("krb5i")}),
            QStringLiteral("/Users -sec=krb5:krb5i")},
        {QStringLiteral("/Users -sec=krb5p:krb5p"), secured({QStringLiteral("krb5p"), QStringLiteral("krb5p")}),
            QStringLiteral("/Users -sec=krb5p:krb5p")},
        {QStringLiteral("/Users -sec=sys"), Options(), QStringLiteral("/Users")},
        {QStringLiteral("/Users -sec=sys:krb5"), secured({QStringLiteral("sys"), QStringLiteral("krb5")}),
            QStringLiteral("/Users -sec=sys:krb5")},
        {QStringLiteral("/Users -fspath=/My\\ Data"), fsPath, QStringLiteral("/Users -fspath=/My\\ Data")},
        {QStringLiteral("/Users -fsuuid=0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"), fsUUID,
            QStringLiteral("/Users -fsuuid=0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9")},
        // A value that is no UUID is dropped, and the line still counts.
        {QStringLiteral("/Users -fsuuid=not-a-uuid"), Options(), QStringLiteral("/Users")},
        {QStringLiteral("/Users -fsuuid={0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}"), Options(), QStringLiteral("/Users")},
        {QStringLiteral("/Users -network 10 -mask 255.0.0.0"), network,
            QStringLiteral("/Users -network 10.0.0.0 -mask 255.0.0.0")},
        {QStringLiteral("/Users -network=10 -mask=255.255.0.0"), network16,
            QStringLiteral("/Users -network 10.0.0.0 -mask 255.255.0.0")},
        // A short number below 65536 lands in the second byte, and the written form, whose first
        // byte is 0, reads back as itself.
        {QStringLiteral("/Users -network 10 -mask 250"), secondByteMask,
            QStringLiteral("/Users -network 10.0.0.0 -mask 0.250.0.0")},
        {QStringLiteral("/Users -network 10.0.0.0 -mask 0.250.0.0"), secondByteMask,
            QStringLiteral("/Users -network 10.0.0.0 -mask 0.250.0.0")},
        // Only the address excludes clients; with clients the network fields are not written.
        {QStringLiteral("/Users -mask 255.0.0.0 host"), maskOnly, QStringLiteral("/Users host")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        const auto share = NFSExport::initFromExportsLine(c.line, 0);
        ASSERT_TRUE(share);
        // Checked apart from the written line, since that leaves some things out: the mask without
        // an address shows up only here.
        EXPECT_EQ(optionsOf(*share), c.options);
        EXPECT_EQ(share->exportsLine(), c.written);
    }
    // Covers the two rows with an unreadable -fsuuid as well: their value is dropped without a
    // message.
    EXPECT_EQ(m_log.messages(), QStringList());
}

TEST_F(NFSExportLineTest, MappedAccountsAreUsersThenGroups)
{
    const auto share = NFSExport::initFromExportsLine(QStringLiteral("/Users -maproot=-2:-2"), 0);
    ASSERT_TRUE(share);
    ASSERT_EQ(share->mappedIdentities().size(), 2);
    // -2 names a user as well as a group. The place in the list decides: the first is the user,
    // the one after it a group.
    EXPECT_EQ(share->mappedIdentities()[0], QRVIdentity(*QRVUserIdentity::userIdentityWithPosixUID(4294967294u)));
    EXPECT_EQ(share->mappedIdentities()[1], QRVIdentity(*QRVGroupIdentity::groupIdentityWithPosixGID(4294967294u)));

    struct Case
    {
        const char *specifier;
        // Chooses which kind of account to look up: wheel and staff are found as groups, and alice
        // is no group although a user has that name.
        bool user;
        std::optional<int32_t> id;
    };
    // "20x" has a letter in it, so it is not cut down to the number 20, and no group has that
    // name.
    const Case cases[] = {
        {"root", true, 0},
        {"wheel", false, 0},
        {"nobody", true, -2},
        {"-2", false, -2},
        {"alice", true, 501},
        {"staff", false, 20},
        {"0", true, 0},
        {"", true, std::nullopt},
        {"ghost", true, std::nullopt},
        {"alice", false, std::nullopt},
        {"20x", false, std::nullopt},
        // Digits and "-" are read as the server reads them: the leading signed integer.
        {"12-3", true, 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.specifier);
        const auto identity = NFSExport::identityForSpecifier(QString::fromLatin1(c.specifier), c.user);
        // Has to stop the test on a mismatch, because *c.id below must not be read when the row
        // has no ID.
        ASSERT_EQ(identity.has_value(), c.id.has_value());
        if (identity) {
            EXPECT_EQ(identity->isUserIdentity(), c.user);
            EXPECT_EQ(identity->posixIdentification(), *c.id);
        }
    }
}

// Lines that write the same mapping or security list read into lists of the same content, and
// each share's lists stay its own: changing one share's changes no other share, nor what the next
// line with that text reads.
TEST_F(NFSExportLineTest, SharesOfTheSameListsKeepTheirOwn)
{
    // Already in canonical form, with the user given as 0 and not as root, so the check of the
    // third share can compare exportsLine with the line itself.
    const QString line = QStringLiteral("/Users -maproot=0:20 -sec=krb5:sys");
    const auto first = NFSExport::initFromExportsLine(line, 0);
    const auto second = NFSExport::initFromExportsLine(line, 1);
    ASSERT_TRUE(first && second);
    const QList<int32_t> ids{0, 20};
    const QStringList mechanisms{QStringLiteral("krb5"), QStringLiteral("sys")};
    EXPECT_EQ(second->mappedIdentitiesAsNumbers(), ids);
    EXPECT_EQ(second->securityMechanisms(), mechanisms);

    // Edits the first share in place through its mutable lists, which would reach the second share
    // if both held the same list. Afterwards the first has the IDs 0, 20 and 80 and only sys left.
    first->mutableMappedIdentities().append(QRVIdentity(*QRVGroupIdentity::groupIdentityWithPosixGID(80)));
    first->mutableSecurityMechanisms().removeAt(0);
    EXPECT_EQ(first->mappedIdentitiesAsNumbers(), (QList<int32_t>{0, 20, 80}));
    EXPECT_EQ(first->securityMechanisms(), QStringList{QStringLiteral("sys")});
    EXPECT_EQ(second->mappedIdentitiesAsNumbers(), ids);
    EXPECT_EQ(second->securityMechanisms(), mechanisms);
    // Reads the same text once more after the edits, to show that they did not leak into what a
    // later scan gives.
    const auto third = NFSExport::initFromExportsLine(line, 2);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->mappedIdentitiesAsNumbers(), ids);
    EXPECT_EQ(third->securityMechanisms(), mechanisms);
    EXPECT_EQ(third->exportsLine(), line);

    // Lists that alternate are each read as written.
    for (const char *text : {"/Users -sec=krb5p", "/Users -sec=krb5:krb5i", "/Users -sec=krb5p", "/Users -sec=sys:krb5",
             "/Users -sec=krb5i", "/Users -sec=krb5:krb5i", "/Users -sec=krb5p", "/Users -sec=krb5p:sys"}) {
        // Texts come back with others in between, so a list wrongly carried over from an earlier
        // line would show in the written form.
        const auto share = NFSExport::initFromExportsLine(QString::fromLatin1(text), 4);
        ASSERT_TRUE(share);
        EXPECT_EQ(share->exportsLine(), QString::fromLatin1(text));
    }

    // The flag of a mapping without groups comes with its list, and goes with another text.
    for (const auto &[text, blocks] : {std::pair{"/Users -maproot=0:", true}, std::pair{"/Users -maproot=0:", true},
             std::pair{"/Users -maproot=0", false}, std::pair{"/Users -maproot=root:", true},
             std::pair{"/Users -maproot=0:", true}}) {
        SCOPED_TRACE(text);
        const auto share = NFSExport::initFromExportsLine(QString::fromLatin1(text), 3);
        ASSERT_TRUE(share);
        EXPECT_EQ(share->mappedIdentitiesAsNumbers(), QList<int32_t>{0});
        // "0" and "0:" give the same list and differ only in this flag, so the check of the IDs
        // would not notice a stale value.
        EXPECT_EQ(share->blocksGroupMapping(), blocks);
        // Names are written as numbers. The search text starts with "=", so it matches the account
        // root and not the end of the option name -maproot.
        EXPECT_EQ(share->exportsLine(), QString::fromLatin1(text).replace(QStringLiteral("=root"), QStringLiteral("=0")));
    }
}

TEST_F(NFSExportLineTest, RejectedLinesLogTheirReason)
{
    // Fills both %1 places in the row with two UUIDs; QString::arg replaces every occurrence of
    // the lowest marker, so one call is enough.
    const QString uuid = QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
    struct Case
    {
        QString line;
        QString message;
    };
    // Some quoted texts follow from how tokens are cut. A token ends after its "=", so "-ro=1"
    // complains about '-ro='. One trailing colon in a mapping is the no-groups flag, but "root::"
    // has an empty group between its colons, which is no account. A second option of the same kind
    // is refused even when its value is equal, as with -sec=krb5 given twice. '(null)' appears
    // where no value followed -fspath= or -fsuuid=.
    const Case cases[] = {
        {QStringLiteral("Users -ro"), QStringLiteral("NFSExport: 'Users' is not a valid export path.")},
        {QStringLiteral("\"\" -ro"), QStringLiteral("NFSExport: '' is not a valid export path.")},
        {QStringLiteral("/Users -maproot root"), QStringLiteral("NFSExport: the option '-maproot' is unknown.")},
        {QStringLiteral("/Users -readonly"), QStringLiteral("NFSExport: the option '-readonly' is unknown.")},
        {QStringLiteral("/Users -ro=1"), QStringLiteral("NFSExport: the option '-ro=' is unknown.")},
        {QStringLiteral("/Users -mapall=nobody -maproot=root"),
            QStringLiteral(
                "NFSExport: contradicting credential mapping. All users are already mapped which includes root.")},
        {QStringLiteral("/Users -maproot=root -mapall=nobody"),
            QStringLiteral("NFSExport: contradicting credential mapping. The root user is mapped already.")},
        {QStringLiteral("/Users -maproot=root -r=root"),
            QStringLiteral("NFSExport: you cannot specify multiple credential mappings for root.")},
        {QStringLiteral("/Users -mapall=nobody -mapall=nobody"),
            QStringLiteral("NFSExport: you cannot specify multiple credential mappings for all users.")},
        {QStringLiteral("/Users -maproot= "),
            QStringLiteral("NFSExport: unexpected end of line while reading credential mapping.")},
        {QStringLiteral("/Users -maproot=ghost"),
            QStringLiteral("NFSExport: 'ghost' does not specify a known user account.")},
        {QStringLiteral("/Users -maproot=:wheel"),
            QStringLiteral("NFSExport: '' does not specify a known user account.")},
        {QStringLiteral("/Users -maproot=root:ghosts"),
            QStringLiteral("NFSExport: 'ghosts' does not specify a known group account.")},
        {QStringLiteral("/Users -maproot=root::"),
            QStringLiteral("NFSExport: '' does not specify a known group account.")},
        {QStringLiteral("/Users -sec=krb5 -sec=krb5"),
            QStringLiteral("NFSExport: you cannot specify different lists of security mechanisms.")},
        {QStringLiteral("/Users -sec="),
            QStringLiteral("NFSExport: unexpected end of line while reading list of security mechanisms.")},
        {QStringLiteral("/Users -sec=krb5:ntlm"), QStringLiteral("NFSExport: security mechanism 'ntlm' is unknown.")},
        {QStringLiteral("/Users -sec=krb5:"), QStringLiteral("NFSExport: security mechanism '' is unknown.")},
        {QStringLiteral("/Users -fspath=/a -fspath=/b"),
            QStringLiteral("NFSExport: you cannot specify multiple file system paths.")},
        {QStringLiteral("/Users -fspath="),
            QStringLiteral("NFSExport: could not interpret fspath parameter '(null)'.")},
        {QStringLiteral("/Users -fspath=data"),
            QStringLiteral("NFSExport: could not interpret fspath parameter 'data'.")},
        {QStringLiteral("/Users -fsuuid=%1 -fsuuid=%1").arg(uuid),
            QStringLiteral("NFSExport: you cannot specify multiple file system UUIDs.")},
        {QStringLiteral("/Users -fsuuid="),
            QStringLiteral("NFSExport: could not interpret fsuuid parameter '(null)'.")},
        {QStringLiteral("/Users -network 10 -network 11"),
            QStringLiteral("NFSExport: You cannot specify multiple network addresses.")},
        {QStringLiteral("/Users -mask 255.0.0.0 -mask=255.0.0.0"),
            QStringLiteral("NFSExport: You cannot specify multiple network masks.")},
        {QStringLiteral("/Users host -network 10"),
            QStringLiteral("NFSExport: you cannot specify clients and a network at the same time.")},
        {QStringLiteral("/Users host -mask 255.0.0.0"),
            QStringLiteral("NFSExport: you cannot specify clients and a network at the same time.")},
        {QStringLiteral("/Users -network"),
            QStringLiteral("NFSExport: line ended before network address was specified.")},
        {QStringLiteral("/Users -mask= "), QStringLiteral("NFSExport: line ended before network mask was specified.")},
        {QStringLiteral("/Users -network no-such-network"),
            QStringLiteral("NFSExport: 'no-such-network' does not specify a valid IPv4 network address.")},
        {QStringLiteral("/Users -network 10 -mask 255.255.255.255"),
            QStringLiteral("NFSExport: '255.255.255.255' does not specify a valid IPv4 network mask.")},
        {QStringLiteral("/Users -network 10 host"),
            QStringLiteral("NFSExport: you cannot specify the client 'host' and a network at the same time.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        // Messages pile up across rows; without this the comparison below would also see those of
        // earlier ones.
        m_log.clear();
        EXPECT_FALSE(NFSExport::initFromExportsLine(c.line, 0));
        // The whole list is compared, so a refused line has to log this one error and no
        // follow-ups.
        EXPECT_EQ(m_log.messages(LogLevel::Error), QStringList{c.message});
    }
}

// A null result alone does not tell a blank or comment line from a bad one; the difference is that
// nothing is logged.
TEST_F(NFSExportLineTest, CommentsAndBlankLinesAreNoSharesAndLogNothing)
{
    // The "#" makes a comment when it starts the first element, also after blanks or inside
    // quotes. In a later place, as in "/Users #note" above, it belongs to a client.
    const QString lines[] = {
        QString(),
        QStringLiteral("   "),
        QStringLiteral("\r"),
        QStringLiteral("#/Users -ro"),
        QStringLiteral("   # a note"),
        QStringLiteral("\"#quoted\" -ro"),
    };
    for (const QString &line : lines) {
        SCOPED_TRACE(line.toStdString());
        EXPECT_FALSE(NFSExport::initFromExportsLine(line, 0));
    }
    EXPECT_EQ(m_log.messages(), QStringList());
}

// Starts from setters instead of text, so that the writer has to find the escapes by itself for
// paths with quotes, tabs or a backslash at the end.
TEST_F(NFSExportLineTest, WrittenSharesScanBackEqual)
{
    // Sets the path and then lets edit change the rest of a default share, which is read-only.
    const auto make = [](const QString &path, const std::function<void(NFSExport &)> &edit) {
        auto share = std::make_shared<NFSExport>();
        share->setExportPath(path);
        edit(*share);
        return share;
    };
    const auto nothing = [](NFSExport &) {};
    // The lookup takes an unsigned ID; as a signed 32-bit number this one is -2, the form the line
    // uses.
    const QRVIdentity nobody(*QRVUserIdentity::userIdentityWithPosixUID(4294967294u));
    const QRVIdentity staff(*QRVGroupIdentity::groupIdentityWithPosixGID(20));
    const QRVIdentity wheel(*QRVGroupIdentity::groupIdentityWithPosixGID(0));

    // The checks after the loop pick entries 0, 3 and 6 by position, so a new share belongs at the
    // end.
    const std::shared_ptr<NFSExport> shares[] = {
        make(QStringLiteral("/Volumes/it's \"quoted\""), nothing),
        make(QStringLiteral("/Volumes/back\\slash\\"), nothing),
        make(QStringLiteral("/Volumes/My Disk"),
            [](NFSExport &s) {
                s.setExportSubPaths({QStringLiteral("/Volumes/My Disk/a b"), QStringLiteral("/Volumes/My Disk/'c'")});
            }),
        // Tab and carriage return are blanks to the scanner; unescaped, the rest of the path
        // would be read as options (here a mapping to root).
        make(QStringLiteral("/x\t-maproot=0"), nothing),
        make(QStringLiteral("/x\r-mapall=0"), [](NFSExport &s) { s.setExportSubPaths({QStringLiteral("/x\r/\t")}); }),
        make(QStringLiteral("/Users"),
            [&](NFSExport &s) {
                s.setAccessMapping(NFSExport::AllUsersMapping);
                // The user has to come first, as the written list tells users from groups by place
                // alone.
                s.setMappedIdentities({nobody, staff, wheel});
                s.setSecurityMechanisms({QStringLiteral("krb5p"), QStringLiteral("sys")});
                // The tab, the blank and the quotes need escapes here as in the export path; a
                // bare tab would end the value.
                s.setEnforcedMountPath(QStringLiteral("/Users\tTab \"q\""));
                s.setEnforcedUUID(Uuid::fromString(QStringLiteral("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9")));
                s.setClientList({NFSClient::clientWithSpecifier(QStringLiteral("host.example.com")),
                    NFSClient::clientWithSpecifier(QStringLiteral("192.168.1.2"))});
            }),
        make(QStringLiteral("/Users"),
            [&](NFSExport &s) {
                s.setAccessMapping(NFSExport::RootMapping);
                s.setMappedIdentities({nobody});
                s.setBlocksGroupMapping(true);
                // A new share is read-only, so this is what keeps -ro out of the line expected
                // below.
                s.setIsReadOnly(false);
                s.setAllowsMountToAllDirs(true);
                s.setEnforces32BitCookies(true);
                s.setEnforcesNameMangling(true);
                s.setIsOfflineExport(true);
                // Three parts are enough for a network address: 192.168.1 becomes 192.168.1.0. It
                // can stand here because this share has no clients.
                s.setClientNetAddress(QRVIPv4Address::initAsNetworkAddressWithString(QStringLiteral("192.168.1")));
                s.setClientNetMask(QRVIPv4Address::initAsNetworkAddressWithString(QStringLiteral("255.255.255.0")));
            }),
    };
    for (const auto &share : shares) {
        const QString line = share->exportsLine();
        SCOPED_TRACE(line.toStdString());
        const auto back = NFSExport::initFromExportsLine(line, 0);
        ASSERT_TRUE(back);
        // Asked in both directions, so that a comparison that goes by the values of one side only
        // would show.
        EXPECT_TRUE(back->isEqual(share.get()));
        EXPECT_TRUE(share->isEqual(back.get()));
        EXPECT_EQ(back->exportsLine(), line);
    }
    // The apostrophe, the blank and both quotes each get a backslash, and -ro comes from the
    // default of a new share.
    EXPECT_EQ(shares[0]->exportsLine(), QStringLiteral("/Volumes/it\\'s\\ \\\"quoted\\\" -ro"));
    EXPECT_EQ(shares[3]->exportsLine(), QStringLiteral("/x\\\t-maproot=0 -ro"));
    EXPECT_EQ(shares[6]->exportsLine(),
        QStringLiteral("/Users -alldirs -maproot=-2: -32bitclients -manglednames -offline "
                       "-network 192.168.1.0 -mask 255.255.255.0"));
    EXPECT_EQ(m_log.messages(), QStringList());
}

TEST(NFSStringByEscapingCharacters, EscapesEveryUnitOfTheSet)
{
    // The backslash is in the set and gets one of its own, while the one put before the blank is
    // not escaped again.
    EXPECT_EQ(
        NFSStringByEscapingCharacters(QStringLiteral("a b\\c"), QStringLiteral(" \\")), QStringLiteral("a\\ b\\\\c"));
    EXPECT_EQ(NFSStringByEscapingCharacters(QStringLiteral("abc"), QStringLiteral(" ")), QStringLiteral("abc"));
    EXPECT_TRUE(NFSStringByEscapingCharacters(QString(), QStringLiteral(" ")).isNull());
    // A null set gives a null result and not the unchanged text, in contrast to a set whose
    // characters do not occur in it.
    EXPECT_TRUE(NFSStringByEscapingCharacters(QStringLiteral("a b"), QString()).isNull());
}
