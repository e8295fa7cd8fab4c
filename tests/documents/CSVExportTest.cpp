// The CSV export: the quoting rule and the formatters as tables, and whole files of a document's
// selected topic compared byte for byte.

#include "DocumentTestEnvironment.h"
#include "model/NFSAutoMountRequest.h"

#include "documents/CSVFormatting.h"
#include "support/CapturingLogSink.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Checks the export at two levels. Tables of rows call the quoting and formatter functions
// directly, and the fixture tests put content into a topic, select it in the document's window,
// export it to a file and read the bytes back. Expected files are built with csvFileData, so they
// carry the same mark and encoding as the exported ones. The tables rely on PrintTo overloads in
// the namespace of their row types, where googletest finds them by argument-dependent lookup.
struct QuotingCase
{
    const char *name;
    std::optional<QString> text;
    QString field;
};

// A failure names the row.
void PrintTo(const QuotingCase &row, std::ostream *out)
{
    *out << row.name;
}

class CSVQuoting : public testing::TestWithParam<QuotingCase>
{
};

// The characters that force quotes come from csvSpecialCharacters(), so a row depends on that set
// as much as on csvQuotedField.
TEST_P(CSVQuoting, QuotesOnlyFieldsWithSpecialCharacters)
{
    EXPECT_EQ(csvQuotedField(GetParam().text, csvSpecialCharacters()), GetParam().field);
}

// The separator is the semicolon, so a;b is quoted and a,b is not. A quote mark alone does not
// cause quoting: say"hi" stays as it is, but with a space in the field the whole is wrapped and
// the inner quotes get a backslash rather than being doubled. Tabs and line ends stay raw inside
// the quotes. A null text and a missing one both give an empty field.
INSTANTIATE_TEST_SUITE_P(
    Fields, CSVQuoting,
    testing::Values(QuotingCase{"Plain", QStringLiteral("/Users"), QStringLiteral("/Users")},
                    QuotingCase{"TwoWords", QStringLiteral("Alice Liddell"), QStringLiteral("\"Alice Liddell\"")},
                    QuotingCase{"QuoteAlone", QStringLiteral("say\"hi\""), QStringLiteral("say\"hi\"")},
                    QuotingCase{"QuoteAndSpace", QStringLiteral("say \"hi\""), QStringLiteral("\"say \\\"hi\\\"\"")},
                    QuotingCase{"Separator", QStringLiteral("a;b"), QStringLiteral("\"a;b\"")},
                    QuotingCase{"Tab", QStringLiteral("a\tb"), QStringLiteral("\"a\tb\"")},
                    QuotingCase{"LineEnds", QStringLiteral("a\r\nb"), QStringLiteral("\"a\r\nb\"")},
                    QuotingCase{"Comma", QStringLiteral("a,b"), QStringLiteral("a,b")},
                    QuotingCase{"Empty", QString(), QString()},
                    QuotingCase{"Missing", std::nullopt, QString()}),
    [](const testing::TestParamInfo<QuotingCase> &info) { return std::string(info.param.name); });

// One call of csvFormattedValue with its expected text and whether it has to log an error. The two
// results are independent: an empty text can be a normal answer, as for an empty list, or the
// result of a refused value.
struct FormatterCase
{
    // Also becomes the test's name suffix, so it has to be unique in the table and made of
    // letters, digits and underscores.
    const char *name;
    const char *formatter;
    QVariant value;
    QString text;
    bool logged;
};

// A failure names the row.
void PrintTo(const FormatterCase &row, std::ostream *out)
{
    *out << row.name;
}

class CSVFormatter : public testing::TestWithParam<FormatterCase>
{
};

TEST_P(CSVFormatter, WritesTheValuesText)
{
    // Has to exist before the formatter runs, as the expectation below reads the messages caught
    // during that call.
    CapturingLogSink log;
    EXPECT_EQ(csvFormattedValue(GetParam().value, QString::fromLatin1(GetParam().formatter)), GetParam().text);
    // Compares just whether an error was logged, not its wording. The messages of all levels are
    // printed when the row fails.
    EXPECT_EQ(!log.messages(LogLevel::Error).isEmpty(), GetParam().logged) << log.messages().join(u'\n').toStdString();
}

// Builds one name and value entry for the key-value formatter. A null pointer leaves its key out
// of the map altogether, which differs from a key with an empty text; the rows with missing parts
// need this.
const QVariantMap pair(const char *name, const char *value)
{
    QVariantMap map;
    if (name)
        map.insert(QStringLiteral("Name"), QString::fromLatin1(name));
    if (value)
        map.insert(QStringLiteral("Value"), QString::fromLatin1(value));
    return map;
}

// One element of the wrong type empties the whole text and logs an error, while a missing name or
// value keeps the equals sign: OS= and =x86. 4294967294 does not fit a signed 32-bit integer, so
// it shows that numbers are not narrowed. A mode number outside the known ones, such as 3 for the
// transport, gives an empty text silently, but text in place of a number logs. An unknown
// formatter logs and falls back to the plain value, here 7.
INSTANTIATE_TEST_SUITE_P(
    Formatters, CSVFormatter,
    testing::Values(
        FormatterCase{"StringList", "StringList", QVariantList{QStringLiteral("sys"), QStringLiteral("krb5")}, QStringLiteral("sys, krb5"), false},
        FormatterCase{"EmptyStringList", "StringList", QVariantList{}, QString(), false},
        FormatterCase{"StringListOfNumbers", "StringList", QVariantList{1}, QString(), true},
        FormatterCase{"StringListOfText", "StringList", QStringLiteral("sys"), QString(), true},
        FormatterCase{"KeyValues", "KeyValueStringList", QVariantList{pair("OS", "linux"), pair("ARCH", "x86")}, QStringLiteral("OS=linux, ARCH=x86"), false},
        FormatterCase{"KeyValueMissingParts", "KeyValueStringList", QVariantList{pair("OS", nullptr), pair(nullptr, "x86")}, QStringLiteral("OS=, =x86"), false},
        FormatterCase{"KeyValueOfText", "KeyValueStringList", QVariantList{QStringLiteral("OS=linux")}, QString(), true},
        FormatterCase{"Numbers", "NumberList", QVariantList{qint64(-2), 0, qint64(4294967294)}, QStringLiteral("-2, 0, 4294967294"), false},
        FormatterCase{"NumbersOfText", "NumberList", QVariantList{QStringLiteral("1")}, QString(), true},
        FormatterCase{"TransportAuto", "TransportMode", 0, QStringLiteral("auto"), false},
        FormatterCase{"TransportUDP", "TransportMode", 2, QStringLiteral("UDP"), false},
        FormatterCase{"TransportOther", "TransportMode", 3, QString(), false},
        FormatterCase{"ProtocolV4", "ProtocolMode", 3, QStringLiteral("NFSv4"), false},
        FormatterCase{"ProtocolNegative", "ProtocolMode", -1, QString(), false},
        FormatterCase{"AddressIPv6", "AddressMode", qint64(2), QStringLiteral("IPv6"), false},
        FormatterCase{"OptimizationMobile", "OptimizationMode", 2, QStringLiteral("mobile"), false},
        FormatterCase{"OptimizationDesktop", "OptimizationMode", 1, QStringLiteral("desktop"), false},
        FormatterCase{"ModeOfText", "AddressMode", QStringLiteral("IPv4"), QString(), true},
        FormatterCase{"UnknownFormatter", "Colour", 7, QStringLiteral("7"), true}),
    [](const testing::TestParamInfo<FormatterCase> &info) { return std::string(info.param.name); });

// The stored type decides, not the truth value: true becomes yes, but the integer 1 stays 1. An
// invalid variant gives an empty text.
TEST(CSVPlainValue, BooleansAreYesOrNoAndNumbersTheirDigits)
{
    EXPECT_EQ(csvPlainValue(true), QStringLiteral("yes"));
    EXPECT_EQ(csvPlainValue(false), QStringLiteral("no"));
    EXPECT_EQ(csvPlainValue(1), QStringLiteral("1"));
    EXPECT_EQ(csvPlainValue(qulonglong(1048576)), QStringLiteral("1048576"));
    EXPECT_EQ(csvPlainValue(QStringLiteral("x")), QStringLiteral("x"));
    EXPECT_EQ(csvPlainValue(QVariant()), QString());
}

// The text of a CSV file after its byte-order mark.
QString textOfFile(const QByteArray &file)
{
    // Skips the two bytes of the mark and converts the remaining byte count to 16-bit units: a
    // file of 10 bytes has (10 - 2) / 2 = 4. The array must hold at least the mark, so callers
    // assert that the export succeeded first.
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(file.constData() + 2), (file.size() - 2) / 2);
}

QByteArray utf16File(const char *text)
{
    // The result includes the byte-order mark, so it can be compared with a file, or with the
    // start of one, from the first byte.
    return csvFileData(QString::fromUtf8(text));
}

class CSVExportTest : public ConfigurationDocumentTest
{
protected:
    // Returns the bytes of the exported file, or an empty array if there is none to open. The
    // export's own answer goes to ok, so a test can tell a refused export from a file without
    // content.
    QByteArray exportTopic(NFSConfigDocument *document, FixtureTopic *topic, bool *ok, Error *error = nullptr)
    {
        // The export takes no topic argument and works on the window's selection, so the topic has
        // to be selected first.
        window(document)->selectIndexPath(window(document)->indexPathOfConfigurationNodeForTopic(topic));
        EXPECT_EQ(window(document)->selectedTopic(), topic);
        const QString path = filePath(QStringLiteral("table.csv"));
        // Removes the file of an earlier call in the same test. Without this, a failed export
        // would return the old bytes and look as if it had written something.
        QFile::remove(path);
        *ok = document->exportSelectedTopicAsCSVUsingURL(path, error);
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

TEST_F(CSVExportTest, ShareListFileHasTheMarkTheHeaderAndOneLinePerShare)
{
    NFSConfigDocument *document = openLocal();
    FixtureTopic *shares = topicNamed(document, QStringLiteral("Share Definitions"));
    ASSERT_TRUE(shares);
    // The map has no keys for the network, the net mask, the file system path and the disk UUID.
    // Those four columns still appear in the record as empty fields, so 11 entries give 15
    // columns.
    shares->content = QVariantList{QVariantMap{
        {QStringLiteral("ExportPath"), QStringLiteral("/srv/My Files")},
        {QStringLiteral("ExportSubPaths"), QVariantList{QStringLiteral("a"), QStringLiteral("b")}},
        {QStringLiteral("Clients"), QVariantList{QStringLiteral("alpha.example.com")}},
        {QStringLiteral("ReadOnly"), true},
        {QStringLiteral("AllDirs"), false},
        {QStringLiteral("AccessMapping"), qint64(1)},
        {QStringLiteral("MappedIDs"), QVariantList{qint64(-2)}},
        {QStringLiteral("SecurityMechs"), QVariantList{QStringLiteral("sys")}},
        {QStringLiteral("Offline"), false},
        {QStringLiteral("NameMangling"), false},
        {QStringLiteral("32BitCookies"), true},
    }};
    bool ok = false;
    const QByteArray file = exportTopic(document, shares, &ok);
    ASSERT_TRUE(ok);
    // Checks the little-endian UTF-16 mark against literal bytes, because the expected text below
    // gets its mark from csvFileData.
    ASSERT_TRUE(file.startsWith("\xFF\xFE"));
    EXPECT_EQ(file, utf16File("Path;\"Sub Paths\";Clients;Network;\"Net Mask\";\"Read Only\";\"All Directories\";\"Access "
                              "Mapping\";\"Mapped IDs\";Security;Offline;\"Name Mangling\";\"32-Bit Cookies\";\"File System "
                              "Path\";\"Disk UUID\"\n"
                              "\"/srv/My Files\";\"a, b\";alpha.example.com;;;yes;no;1;-2;sys;no;no;yes;;\n"));
    // The value_or(false) makes this fail also when the root object was never requested.
    EXPECT_TRUE(shares->lastRootRequestAsPropertyList.value_or(false)) << "the export reads the property-list form";
}

TEST_F(CSVExportTest, EmptyShareListGivesOnlyTheHeader)
{
    NFSConfigDocument *document = openLocal();
    FixtureTopic *shares = topicNamed(document, QStringLiteral("Share Definitions"));
    shares->content = QVariantList{};
    bool ok = false;
    const QByteArray file = exportTopic(document, shares, &ok);
    ASSERT_TRUE(ok);
    // Counts bytes, not characters. A line feed is the byte pair 0A 00 here, so one header line
    // contributes one such byte.
    EXPECT_EQ(file.count('\n'), 1);
    EXPECT_TRUE(file.startsWith(utf16File("Path;")));
    // The length is given because the zero byte would otherwise end the literal, and just the line
    // feed's first byte would be compared.
    EXPECT_TRUE(file.endsWith(QByteArray("\n\0", 2)));
}

TEST_F(CSVExportTest, SettingsTopicExportsOneRecord)
{
    NFSConfigDocument *document = openLocal();
    FixtureTopic *client = topicNamed(document, QStringLiteral("Client Settings"));
    ASSERT_TRUE(client);
    // The content is a map and not a list of maps, and it is exported as a single record. Settings
    // left out of the map become empty fields.
    client->content = QVariantMap{
        {QStringLiteral("nfs.client.allow_async"), false},
        {QStringLiteral("nfs.client.nfsiod_thread_max"), qulonglong(16)},
        {QStringLiteral("nfs.client.mount.options"), QVariantList{QStringLiteral("vers=4"), QStringLiteral("soft")}},
        {QStringLiteral("nfs.client.is_mobile"), qint64(2)},
        {QStringLiteral("nfs.client.default_nfs4domain"), QStringLiteral("example.com")},
        {QStringLiteral("AUTOMOUNTD_ENV"), QVariantList{pair("OSNAME", "Linux")}},
    };
    bool ok = false;
    const QByteArray file = exportTopic(document, client, &ok);
    ASSERT_TRUE(ok);
    const QString text = textOfFile(file);
    const QStringList lines = text.split(u'\n');
    // Header, record and the empty piece that split leaves after the final line end.
    ASSERT_EQ(lines.size(), 3) << text.toStdString();
    EXPECT_TRUE(lines.at(0).startsWith(QStringLiteral("\"Asynchronous Mode\";\"Maximum Threads\";\"Mount Options\";")));
    // The mount options are quoted because joining them puts a space after the comma. OSNAME=Linux
    // has no special character and stays bare, and the number 2 of is_mobile is written as a word.
    EXPECT_EQ(lines.at(1), QStringLiteral("no;16;\"vers=4, soft\";;;;;;;;mobile;example.com;;;;;;;;OSNAME=Linux"));
    EXPECT_EQ(lines.at(2), QString());
}

TEST_F(CSVExportTest, AutomountsExportOneLinePerEntryWithTheirModesInWords)
{
    // Set before the document is opened; the Automounts topic is then looked up under this node's
    // name.
    setDirectoryNodeNames({QStringLiteral("/Local/Default")});
    NFSConfigDocument *document = openLocal();
    FixtureTopic *automounts = topicNamed(document, QStringLiteral("Automounts"), QStringLiteral("/Local/Default"));
    ASSERT_TRUE(automounts);
    NFSAutoMountRequest request;
    request.setMountSpecifier(QStringLiteral("fileserver:/export/projects"));
    request.setMountPoint(QStringLiteral("/Volumes/projects"));
    request.resetAllOptions();
    request.setOptionsFromList({QStringLiteral("vers=4"), QStringLiteral("tcp"), QStringLiteral("inet6"), QStringLiteral("net"),
                                QStringLiteral("rsize=32768")});
    // The entry is produced by the model class itself, so the test does not repeat the keys under
    // which a mount request stores its options.
    automounts->content = QVariantList{request.propertyList()};
    bool ok = false;
    const QByteArray file = exportTopic(document, automounts, &ok);
    ASSERT_TRUE(ok);
    const QString text = textOfFile(file);
    const QStringList lines = text.split(u'\n');
    ASSERT_EQ(lines.size(), 3) << text.toStdString();
    EXPECT_TRUE(lines.at(0).startsWith(QStringLiteral("\"Server and Share\";\"Mount Point\";\"Net Automount\";\"Read Only\";")));
    // The net option gives the yes in the third column, and vers=4, tcp and inet6 appear as NFSv4,
    // TCP and IPv6.
    EXPECT_TRUE(lines.at(1).startsWith(QStringLiteral("fileserver:/export/projects;/Volumes/projects;yes;no;no;no;no;no;no;no;no;no;no;"
                                                      "no;NFSv4;TCP;IPv6;")))
        << lines.at(1).toStdString();
    EXPECT_TRUE(lines.at(1).contains(QStringLiteral(";32768;"))) << lines.at(1).toStdString();
    // Equal numbers of separators mean equal numbers of columns. This works because no value in
    // the record contains a semicolon itself.
    EXPECT_EQ(lines.at(1).count(u';'), lines.at(0).count(u';'));
}

TEST_F(CSVExportTest, NoDataOrNoColumnsIsError512WithItsLogLine)
{
    NFSConfigDocument *document = openLocal();
    FixtureTopic *shares = topicNamed(document, QStringLiteral("Share Definitions"));
    FixtureTopic *mounts = topicNamed(document, QStringLiteral("Active Mounts"));
    ASSERT_TRUE(shares && mounts);
    // The two topics fail at different steps. An invalid variant means there is no data, while the
    // empty list of the mounts is data, but for a topic without a table of columns.
    shares->content = QVariant();
    mounts->content = QVariantList{};
    struct Row
    {
        FixtureTopic *topic;
        QString logLine;
    };
    for (const Row &row : {Row{shares, QStringLiteral("Internal error: got no property list for selected topic to export!")},
                           Row{mounts, QStringLiteral("Internal error: found no table description for CSV columns of "
                                                      "selected topic to export!")}}) {
        // Made anew in the loop, so a row cannot pass on the log line of the row before it.
        CapturingLogSink log;
        Error error;
        bool ok = true;
        const QByteArray file = exportTopic(document, row.topic, &ok, &error);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(file.isEmpty()) << "no file is written";
        EXPECT_EQ(error.domain(), Error::CocoaDomain);
        EXPECT_EQ(error.code(), 512);
        EXPECT_TRUE(error.userInfo().isEmpty());
        EXPECT_TRUE(log.contains(LogLevel::Error, row.logLine)) << log.messages().join(u'\n').toStdString();
    }
}

TEST_F(CSVExportTest, AFailedWriteKeepsThePreviousFile)
{
    NFSConfigDocument *document = openLocal();
    FixtureTopic *shares = topicNamed(document, QStringLiteral("Share Definitions"));
    // An empty list is enough for a successful export, as the header-only test shows, so the
    // failure here comes from the path.
    shares->content = QVariantList{};
    window(document)->selectIndexPath(window(document)->indexPathOfConfigurationNodeForTopic(shares));
    Error error;
    // Calls the document directly because exportTopic writes to a folder that exists. The export
    // has to return false and fill the error without creating the missing folder.
    EXPECT_FALSE(document->exportSelectedTopicAsCSVUsingURL(filePath(QStringLiteral("missing/table.csv")), &error));
    EXPECT_FALSE(error.isNull());
    EXPECT_FALSE(QFileInfo::exists(filePath(QStringLiteral("missing"))));
}

} // namespace
