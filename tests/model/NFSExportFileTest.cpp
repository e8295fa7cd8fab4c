/*
 * Pins down how NFSExport turns an exports file into a list of entries, either a share or the text
 * of a line kept as it was, and how the list of local shares is drawn from the same file. The
 * tests write into a temporary system root but hand the reader only the system path, so a root has
 * to be alive while reading. entriesOf flattens the entries to strings, which lets a whole file be
 * compared in one step.
 */
#include "model/NFSExport.h"
#include "support/CapturingLogSink.h"
#include "support/TemporarySystemRoot.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Each entry of the contents as text: a share as "share <line number>: <written line>", a kept
// line as itself in quotes.
QStringList entriesOf(const QList<NFSExport::ExportsFileEntry> &contents)
{
    QStringList entries;
    for (const NFSExport::ExportsFileEntry &entry : contents) {
        // The quotes keep a line without text visible in the list and keep kept lines apart from
        // shares.
        if (const auto *share = std::get_if<std::shared_ptr<NFSExport>>(&entry))
            entries.append(
                QStringLiteral("share %1: %2").arg((*share)->sourceLineNumber()).arg((*share)->exportsLine()));
        else
            entries.append(u'"' + std::get<QString>(entry) + u'"');
    }
    return entries;
}

class NFSExportFileTest : public testing::Test
{
protected:
    // Replaces the file on each call. The write is checked with EXPECT because ASSERT would need a
    // function that returns void.
    std::optional<QList<NFSExport::ExportsFileEntry>> read(const QByteArray &contents)
    {
        EXPECT_TRUE(m_root.writeFile(QStringLiteral("/etc/exports"), contents));
        return NFSExport::polymorphicContentsOfExportsFileAtPath(QStringLiteral("/etc/exports"));
    }

    TemporarySystemRoot m_root{QStringLiteral("10.14.6")};
    // Gathers messages over a whole test, not per case.
    CapturingLogSink m_log;
};

} // namespace

TEST_F(NFSExportFileTest, EveryLineBecomesAShareOrStaysText)
{
    struct Case
    {
        const char *name;
        QByteArray contents;
        QStringList entries;
    };
    // Line numbers count from 0 and include lines that are no shares: in "mixed" the shares are 1
    // and 4. The text is split at line feeds, so a file that ends in one has a further entry after
    // it, as "trailing line feed" shows with two entries for one line.
    const Case cases[] = {
        {"empty file", QByteArray(), {QStringLiteral("\"\"")}},
        {"trailing line feed", "/Users -ro\n", {QStringLiteral("share 0: /Users -ro"), QStringLiteral("\"\"")}},
        {"no trailing line feed", "/a\n/b", {QStringLiteral("share 0: /a"), QStringLiteral("share 1: /b")}},
        {"comments only", "# one\n  # two\n",
            {QStringLiteral("\"# one\""), QStringLiteral("\"  # two\""), QStringLiteral("\"\"")}},
        // The carriage return is a blank to the scanner and stays part of a kept line.
        {"CRLF lines", "/a -ro\r\n#x\r\nbad\r\n",
            {QStringLiteral("share 0: /a -ro"), QStringLiteral("\"#x\r\""), QStringLiteral("\"bad\r\""),
                QStringLiteral("\"\"")}},
        {"mixed", "\n/a\n  \nUsers -ro\n/b -ro host\n",
            {QStringLiteral("\"\""), QStringLiteral("share 1: /a"), QStringLiteral("\"  \""),
                QStringLiteral("\"Users -ro\""), QStringLiteral("share 4: /b -ro host"), QStringLiteral("\"\"")}},
        // Kept byte for byte: a byte-order mark keeps the first line from being read as a share.
        {"byte-order mark", "\xEF\xBB\xBF/a\n/b", {QStringLiteral("\"\uFEFF/a\""), QStringLiteral("share 1: /b")}},
        {"UTF-8 path", "/Volumes/Mus\xC3\xADk", {QStringLiteral("share 0: /Volumes/Mus\u00EDk")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto contents = read(c.contents);
        ASSERT_TRUE(contents);
        EXPECT_EQ(entriesOf(*contents), c.entries);
    }
    // The errors of all the cases in table order. Only lines that fail as shares are reported, not
    // blank lines or comments, and the message names the path alone, without options or the
    // carriage return.
    EXPECT_EQ(m_log.messages(LogLevel::Error),
        (QStringList{QStringLiteral("NFSExport: 'bad' is not a valid export path."),
            QStringLiteral("NFSExport: 'Users' is not a valid export path."),
            QStringLiteral("NFSExport: '\uFEFF/a' is not a valid export path.")}));
}

// What cannot be read gives nothing and an error that names the file, so that the caller can
// tell a file that is missing from one whose lines it would lose.
TEST_F(NFSExportFileTest, UnreadableFilesGiveNothingAndSayWhy)
{
    struct Case
    {
        const char *name;
        // Returns void so that ASSERT can be used inside; a failure there leaves only the lambda,
        // and the case goes on.
        std::function<void(TemporarySystemRoot &)> prepare;
        qint64 code;
        QString description;
    };
    const QString notUTF8 = QStringLiteral("The file '/etc/exports' could not be read because it is not valid UTF-8 text.");
    // Why the bytes are refused: C3 opens a two-byte sequence but 28 does not continue it, ED A0
    // 80 would be the surrogate U+D800, and ED before "k" lacks its continuation bytes. In the
    // first row the good line "/a" is not returned either: one bad sequence costs the whole file.
    const Case cases[] = {
        {"an invalid sequence",
            [](TemporarySystemRoot &root) { ASSERT_TRUE(root.writeFile(QStringLiteral("/etc/exports"), "/a\n/b \xC3\x28\n")); },
            Error::FileReadInapplicableStringEncodingError, notUTF8},
        {"an encoded surrogate",
            [](TemporarySystemRoot &root) { ASSERT_TRUE(root.writeFile(QStringLiteral("/etc/exports"), "/a \xED\xA0\x80\n")); },
            Error::FileReadInapplicableStringEncodingError, notUTF8},
        {"Latin-1 text",
            [](TemporarySystemRoot &root) { ASSERT_TRUE(root.writeFile(QStringLiteral("/etc/exports"), "/Volumes/Mus\xEDk\n")); },
            Error::FileReadInapplicableStringEncodingError, notUTF8},
        {"a folder", [](TemporarySystemRoot &root) { ASSERT_TRUE(root.makeFolder(QStringLiteral("/etc/exports"))); },
            Error::FileReadUnknownError, QStringLiteral("The file '/etc/exports' could not be read.")},
        {"missing", [](TemporarySystemRoot &) {}, Error::FileReadNoSuchFileError,
            QStringLiteral("The file '/etc/exports' does not exist.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A root of its own for each case, since one case needs a folder where others write a
        // file.
        TemporarySystemRoot root(QStringLiteral("10.14.6"));
        c.prepare(root);
        Error error;
        EXPECT_FALSE(NFSExport::polymorphicContentsOfExportsFileAtPath(QStringLiteral("/etc/exports"), &error));
        EXPECT_EQ(error.domain(), Error::CocoaDomain);
        EXPECT_EQ(error.code(), c.code);
        // The path is reported as the caller gave it, not as its place inside the temporary root.
        EXPECT_EQ(error.filePath(), QStringLiteral("/etc/exports"));
        EXPECT_EQ(error.localizedDescription(), c.description);
        EXPECT_FALSE(NFSExport::unverifiedLocalExports());
    }
}

TEST_F(NFSExportFileTest, LocalExportsAreTheSharesOfTheSystemFile)
{
    // The comment and the bad line drop out, but the shares keep their places in the file, here 1
    // and 3.
    ASSERT_TRUE(m_root.writeFile(QStringLiteral("/etc/exports"), "# shares\n/a -ro\nbad\n/b host\n"));
    const auto shares = NFSExport::unverifiedLocalExports();
    ASSERT_TRUE(shares);
    ASSERT_EQ(shares->size(), 2);
    EXPECT_EQ(shares->at(0)->exportsLine(), QStringLiteral("/a -ro"));
    EXPECT_EQ(shares->at(0)->sourceLineNumber(), 1u);
    EXPECT_EQ(shares->at(1)->exportsLine(), QStringLiteral("/b host"));
    EXPECT_EQ(shares->at(1)->sourceLineNumber(), 3u);

    ASSERT_TRUE(m_root.writeFile(QStringLiteral("/etc/exports"), "# only a comment\n"));
    const auto none = NFSExport::unverifiedLocalExports();
    // A readable file without shares gives an empty list, unlike an unreadable one, which gives no
    // list at all.
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->isEmpty());
}
