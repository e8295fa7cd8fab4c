// The NFS server's configuration that the nfsd stand-in makes from accepted shares, and the check
// that keeps a configuration the server would misread from ever reaching it.

#include "GaneshaConfiguration.h"

#include "model/NFSExport.h"
#include "platform/SystemLayout.h"
#include "support/TemporarySystemRoot.h"

#include <gtest/gtest.h>

namespace {

// Scans each exports line into a share. The second argument is the count of shares taken so far,
// so the shares are numbered 0, 1, 2 without a gap even when a line between them fails. A line
// that does not scan is recorded as a failure without ending the test, so the caller goes on with
// a shorter list and may report further mismatches that follow from it.
QList<std::shared_ptr<NFSExport>> sharesOfLines(const QStringList &lines)
{
    QList<std::shared_ptr<NFSExport>> shares;
    for (const QString &line : lines) {
        if (auto share = NFSExport::initFromExportsLine(line, uint64_t(shares.size())))
            shares.append(share);
        else
            ADD_FAILURE() << "does not scan: " << qPrintable(line);
    }
    return shares;
}

struct ClientCase
{
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char *name;
    const char *line;
    const char *block; // the line's client block, or nothing when it cannot be served
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// row's type. Without it a failing row would be shown as the raw bytes of its three pointers.
void PrintTo(const ClientCase &row, std::ostream *out)
{
    *out << row.name;
}

class GaneshaConfigurationClients : public testing::TestWithParam<ClientCase>
{
};

TEST_P(GaneshaConfigurationClients, WritesTheLinesAccessAsOneClientBlock)
{
    // The root is not handed to the configuration, yet the Path values expected further down lie
    // under root.path(). It is therefore declared first, so that it exists while the configuration
    // is made and written.
    TemporarySystemRoot root;
    QStringList problems;
    const GaneshaConfiguration configuration =
        GaneshaConfiguration::initWithShares(sharesOfLines({QString::fromUtf8(GetParam().line)}), &problems);
    // Ids go with folders() by position. A refused row has no folder for the 7, and the text
    // written then must still pass the check.
    const QString text = configuration.textWithExportIds({7}, QStringLiteral("/recovery"));
    EXPECT_EQ(GaneshaConfiguration::problemsOfText(text), QStringList());
    // An empty block marks a line that scans but cannot be served: it leaves no folder and exactly
    // one problem, and there is no block to look for.
    if (!*GetParam().block) {
        EXPECT_EQ(configuration.folders(), QStringList());
        EXPECT_EQ(problems.size(), 1) << qPrintable(problems.join(u'\n'));
        return;
    }
    EXPECT_EQ(problems, QStringList());
    EXPECT_EQ(configuration.folders(), QStringList{QStringLiteral("/srv/a")});
    // The line break in the pattern ends the block, so a statement or client written behind the
    // expected text fails the match.
    EXPECT_TRUE(text.contains(QStringLiteral("    ") + QString::fromUtf8(GetParam().block) + u'\n')) << qPrintable(text);
}

INSTANTIATE_TEST_SUITE_P(Lines, GaneshaConfigurationClients,
    testing::Values(
        // Without a mapping root is nobody, as on the original server.
        ClientCase{"Everyone", "/srv/a",
            "CLIENT { Clients = *; Access_Type = RW; Squash = Root_Squash; Anonymous_Uid = -2; Anonymous_Gid = -2; "
            "SecType = sys; }"},
        ClientCase{"ReadOnlyRootAsRootToAddresses", "/srv/a -ro -maproot=0 127.0.0.1 ::1",
            "CLIENT { Clients = 127.0.0.1, ::1; Access_Type = RO; Squash = No_Root_Squash; SecType = sys; }"},
        ClientCase{"AllUsersMappedWithKerberos", "/srv/a -mapall=1000:50 -sec=krb5:krb5i -network 10 -mask 255.255.0.0",
            "CLIENT { Clients = 10.0.0.0/16; Access_Type = RW; Squash = All_Squash; Anonymous_Uid = 1000; "
            "Anonymous_Gid = 50; SecType = krb5, krb5i; }"},
        ClientCase{"RootAsNobodyByNumber", "/srv/a -maproot=-2:-2 -sec=sys:sys",
            "CLIENT { Clients = *; Access_Type = RW; Squash = Root_Squash; Anonymous_Uid = 4294967294; "
            "Anonymous_Gid = 4294967294; SecType = sys; }"},
        ClientCase{"NetworkOfItsClass", "/srv/a -network 192.168.1",
            "CLIENT { Clients = 192.168.1.0/24; Access_Type = RW; Squash = Root_Squash; Anonymous_Uid = -2; "
            "Anonymous_Gid = -2; SecType = sys; }"},
        ClientCase{"HostNamesInLowerCase", "/srv/a LocalHost",
            "CLIENT { Clients = localhost; Access_Type = RW; Squash = Root_Squash; Anonymous_Uid = -2; "
            "Anonymous_Gid = -2; SecType = sys; }"},
        ClientCase{"MaskThatIsNoPrefix", "/srv/a -network 10.0.0.0 -mask 255.0.255.0", ""},
        ClientCase{"ClientWithAQuote", "/srv/a host\"name", ""},
        ClientCase{"ClientWithABrace", "/srv/a host{name", ""}),
    [](const testing::TestParamInfo<ClientCase> &info) { return std::string(info.param.name); });

// Lines one and three name the same folder, because the trailing slash of "/srv/a/" is dropped.
// They share one export with two CLIENT blocks in the order of the lines, each with its own
// access: RO for the first, RW for the second.
TEST(GaneshaConfiguration, OneExportPerFolderWithItsIdPathAndPseudoPath)
{
    TemporarySystemRoot root;
    QStringList problems;
    const GaneshaConfiguration configuration = GaneshaConfiguration::initWithShares(
        sharesOfLines({QStringLiteral("/srv/a -ro 127.0.0.1"), QStringLiteral("/srv/with\\ blank"),
                       QStringLiteral("/srv/a/ 192.0.2.7"), QStringLiteral("/srv/quote\\\"d"),
                       QStringLiteral("/srv/back\\\\slash")}),
        &problems);
    // The problems come in the order of the lines and show the paths with the exports escapes
    // already taken off. The line holds a backslash and a quote, and the path is left with the
    // quote alone.
    EXPECT_EQ(problems, QStringList({QStringLiteral("'/srv/quote\"d' cannot be served: its path cannot be quoted"),
                                     QStringLiteral("'/srv/back\\slash' cannot be served: its path cannot be quoted")}));
    // Asserted, since the ids 3 and 9 below are matched to these two folders by position.
    ASSERT_EQ(configuration.folders(), QStringList({QStringLiteral("/srv/a"), QStringLiteral("/srv/with blank")}));
    const QString text = configuration.textWithExportIds({3, 9}, QStringLiteral("/state/recovery"));
    // The whole text is compared, so a change to any statement, blank or order needs a change
    // here. Path is the folder's place inside the temporary root, while Pseudo keeps the path of
    // the share itself.
    const QString expected =
        QStringLiteral("NFS_CORE_PARAM { Protocols = 3, 4; Enable_NLM = false; Enable_RQUOTA = false; Mount_Path_Pseudo = true; }\n"
                       "NFSV4 { Graceless = true; RecoveryRoot = \"/state/recovery\"; }\n"
                       "EXPORT {\n"
                       "    Export_Id = 3; Path = \"%1\"; Pseudo = \"/srv/a\";\n"
                       "    Access_Type = None; Attr_Expiration_Time = 0; Protocols = 3, 4;\n"
                       "    FSAL { Name = VFS; }\n"
                       "    CLIENT { Clients = 127.0.0.1; Access_Type = RO; Squash = Root_Squash; Anonymous_Uid = -2; Anonymous_Gid = -2; SecType = sys; }\n"
                       "    CLIENT { Clients = 192.0.2.7; Access_Type = RW; Squash = Root_Squash; Anonymous_Uid = -2; Anonymous_Gid = -2; SecType = sys; }\n"
                       "}\n"
                       "EXPORT {\n"
                       "    Export_Id = 9; Path = \"%2\"; Pseudo = \"/srv/with blank\";\n"
                       "    Access_Type = None; Attr_Expiration_Time = 0; Protocols = 3, 4;\n"
                       "    FSAL { Name = VFS; }\n"
                       "    CLIENT { Clients = *; Access_Type = RW; Squash = Root_Squash; Anonymous_Uid = -2; Anonymous_Gid = -2; SecType = sys; }\n"
                       "}\n")
            .arg(root.path(QStringLiteral("/srv/a")), root.path(QStringLiteral("/srv/with blank")));
    EXPECT_EQ(text, expected);
    EXPECT_EQ(GaneshaConfiguration::problemsOfText(text), QStringList());
    // A folder without an id is left out.
    EXPECT_FALSE(configuration.textWithExportIds({0, 9}, QStringLiteral("/r")).contains(QStringLiteral("Pseudo = \"/srv/a\"")));
}

struct TextCase
{
    const char *name;
    const char *text;
    // The single problem expected, or empty for a text that passes.
    const char *problem;
};

void PrintTo(const TextCase &row, std::ostream *out)
{
    *out << row.name;
}

class GaneshaConfigurationCheck : public testing::TestWithParam<TextCase>
{
};

// The list is compared as a whole, so a fault that sets off a second report fails as well: a
// missing semicolon, for instance, must not also be told as an unclosed block.
TEST_P(GaneshaConfigurationCheck, RefusesWhatTheServerWouldMisread)
{
    const QStringList problems = GaneshaConfiguration::problemsOfText(QString::fromUtf8(GetParam().text));
    if (!*GetParam().problem)
        EXPECT_EQ(problems, QStringList());
    else
        EXPECT_EQ(problems, QStringList{QString::fromUtf8(GetParam().problem)});
}

// Builds the text by joining neighbouring string literals, so both arguments must be literals
// themselves, the id included. The path serves as Path and as Pseudo, so using one twice breaks
// two rules at once.
#define EXPORT_BLOCK(id, path) "EXPORT { Export_Id = " id "; Path = \"" path "\"; Pseudo = \"" path "\"; FSAL { Name = VFS; } }\n"

// Messages number the exports by their place in the text, starting at 1, not by Export_Id: with id
// 1 used twice, it is export 2 that is reported. Ids 0 and 65536 lie just outside the accepted
// range. An unclosed quote is reported as a missing value, and a relative path gets the same
// message as a repeated one.
INSTANTIATE_TEST_SUITE_P(Texts, GaneshaConfigurationCheck,
    testing::Values(
        TextCase{"Sound", "NFSV4 { Graceless = true; } # note\n" EXPORT_BLOCK("1", "/a") EXPORT_BLOCK("2", "/b"), ""},
        TextCase{"NoExports", "", ""},
        TextCase{"MissingSemicolon", "NFSV4 { Graceless = true }\n", "'Graceless' does not end with a semicolon"},
        TextCase{"BlockNotClosed", "EXPORT { Export_Id = 1;\n", "a block is not closed"},
        TextCase{"StrayBrace", "NFSV4 { Graceless = true; } }\n", "a brace closes no block"},
        TextCase{"StatementOutsideABlock", "Graceless = true;\n", "'Graceless' is neither a block nor a statement"},
        TextCase{"QuoteNotClosed", "EXPORT { Path = \"/a; }\n", "'Path' has no value"},
        TextCase{"ValueMissing", "EXPORT { Path = ; }\n", "'Path' has no value"},
        TextCase{"SameIdTwice", EXPORT_BLOCK("1", "/a") EXPORT_BLOCK("1", "/b"), "export 2 has no id of its own"},
        TextCase{"IdZero", EXPORT_BLOCK("0", "/a"), "export 1 has no id of its own"},
        TextCase{"IdTooLarge", EXPORT_BLOCK("65536", "/a"), "export 1 has no id of its own"},
        TextCase{"NoBackEnd", "EXPORT { Export_Id = 1; Path = \"/a\"; Pseudo = \"/a\"; }\n", "export 1 has no back end"},
        TextCase{"RelativePath", "EXPORT { Export_Id = 1; Path = \"a\"; Pseudo = \"/a\"; FSAL { Name = VFS; } }\n",
            "export 1 has no path of its own"}),
    [](const testing::TestParamInfo<TextCase> &info) { return std::string(info.param.name); });

// Stands apart from the table because a row there holds one problem and this text gives two, for
// Path and for Pseudo. The first export keeps its path and only the second is reported.
TEST(GaneshaConfiguration, SamePathTwiceIsRefused)
{
    EXPECT_EQ(GaneshaConfiguration::problemsOfText(QStringLiteral(EXPORT_BLOCK("1", "/a") EXPORT_BLOCK("2", "/a"))),
              QStringList({QStringLiteral("export 2 has no path of its own"),
                           QStringLiteral("export 2 has no pseudo path of its own")}));
}

} // namespace
