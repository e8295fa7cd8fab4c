// The CSV export of the real topics with document data: every column of their tables names a
// value the topic's records hold in the form its formatter takes, so that no field of a real
// table comes out empty through a wrong key or kind.

#include "app/ScriptedAlertPresenter.h"
#include "documents/DocumentController.h"
#include "documents/NFSConfigDocument.h"
#include "documents/NFSConfigDocumentData.h"
#include "documents/NFSConfigWindowController.h"
#include "model/NFSAutoMountRequest.h"
#include "model/NFSExport.h"
#include "model/NFSSystemConfiguration.h"
#include "platform/PropertyList.h"
#include "support/CapturingLogSink.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Returns the text after the UTF-16 little-endian byte order mark, or an empty string when the
// file cannot be opened or lacks the mark. An empty string splits into a single line, so the
// caller's check for three lines fails on it before any record is read.
QString textOfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray bytes = file.readAll();
    if (!bytes.startsWith("\xFF\xFE"))
        return QString();
    // The length is counted in 16-bit units without the two mark bytes: a file of 12 bytes gives
    // (12 - 2) / 2 = 5. The cast reads the units in the host's byte order, so it fits a
    // little-endian machine.
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2), (bytes.size() - 2) / 2);
}

// Known values go from model objects through property lists into a configuration file, which is
// opened as a document; each topic is then selected and exported in turn. A value thus has to
// survive the whole way from the file to its CSV column.
TEST(CSVExportOfTopics, EveryColumnOfTheRealTablesIsFilledFromItsRecords)
{
    ScriptedAlertPresenter::install();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());

    const std::shared_ptr<NFSExport> share = NFSExport::initFromPropertyList(QVariantMap{
        {QStringLiteral("ExportPath"), QStringLiteral("/Users")},
        {QStringLiteral("ExportSubPaths"), QVariantList{QStringLiteral("/Users/Shared")}},
        {QStringLiteral("Clients"), QVariantList{QStringLiteral("alpha.example.com")}},
        {QStringLiteral("AccessMapping"), qint64(1)},
        {QStringLiteral("MappedIDs"), QVariantList{qint64(-2)}},
        {QStringLiteral("SecurityMechs"), QVariantList{QStringLiteral("krb5")}},
        {QStringLiteral("ReadOnly"), true},
    });
    ASSERT_TRUE(share);
    NFSSystemConfiguration settings;
    settings.setDefaultMountOptions({QStringLiteral("vers=3"), QStringLiteral("soft")});
    settings.setAutomounterVariables({{QStringLiteral("OSNAME"), QStringLiteral("Linux")}});
    settings.setNumberOfServiceThreads(12);
    NFSAutoMountRequest automount;
    automount.setMountSpecifier(QStringLiteral("fileserver:/export/projects"));
    automount.setMountPoint(QStringLiteral("/Volumes/projects"));
    automount.resetAllOptions();
    // The list is applied after the reset, so these options are set on top of the reset state.
    // They come back in the CSV as NFSv4, TCP and 32768.
    automount.setOptionsFromList({QStringLiteral("vers=4"), QStringLiteral("tcp"), QStringLiteral("rsize=32768")});

    // One settings object feeds two entries, each taking only the property list of its own area.
    // The automounts lie one level deeper than the exports: a map whose key "file" holds the list
    // of entries.
    const QVariantMap contents{
        {QStringLiteral("Exports"), QVariantList{share->propertyList()}},
        {QStringLiteral("ClientConfiguration"), settings.propertyListForArea(NFSSystemConfiguration::ClientArea)},
        {QStringLiteral("ServerConfiguration"), settings.propertyListForArea(NFSSystemConfiguration::ServerArea)},
        {QStringLiteral("AutoMountEntries"), QVariantMap{{QStringLiteral("file"), QVariantList{automount.propertyList()}}}},
    };
    const QString path = folder.filePath(QStringLiteral("configuration.nfsconfigxml"));
    {
        // The block ends the life of the QFile, which flushes and closes it, so the document below
        // reads a complete file.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(NFSConfigDocumentData::dataOfType(contents, NFSConfigDocumentData::PropertyListType, nullptr));
    }

    DocumentController &documents = DocumentController::sharedDocumentController();
    // The factory has to be in place before the open call, since the cast below expects an
    // NFSConfigDocument.
    documents.setDocumentFactory([] { return std::make_unique<NFSConfigDocument>(); });
    Error error;
    auto *document = qobject_cast<NFSConfigDocument *>(documents.openDocumentWithContentsOfURL(path, false, &error));
    ASSERT_TRUE(document) << error.localizedDescription().toStdString();
    NFSConfigWindowController *window = document->mainWindowController();
    const QStringList classes{QStringLiteral("NFSExportDefsTopic"), QStringLiteral("NFSClientTopic"),
                              QStringLiteral("NFSServerTopic"), QStringLiteral("NFSAutoMountsTopic")};
    for (const QString &className : classes) {
        ConfigurationTopic *topic = window->firstTopicForClass(className);
        ASSERT_TRUE(topic) << className.toStdString();
        // The export takes no topic argument and works on the selection, so the topic is selected
        // first. The assertion after it keeps a selection that did not take from exporting another
        // topic's table under this name.
        window->selectIndexPath(window->indexPathOfConfigurationNodeForTopic(topic));
        ASSERT_EQ(window->selectedTopic(), topic);
        const QString csv = folder.filePath(className + QStringLiteral(".csv"));
        // A new sink in each pass keeps a message from one topic from being counted against the
        // next.
        CapturingLogSink log;
        ASSERT_TRUE(document->exportSelectedTopicAsCSVUsingURL(csv, &error)) << className.toStdString();
        for (const QString &line : log.messages())
            EXPECT_FALSE(line.contains(QStringLiteral("cannot export"))) << className.toStdString() << ": " << line.toStdString();

        // Header, line end, record, line end split into three pieces, the last one empty. A second
        // record or a line break inside a field would raise the count.
        const QStringList lines = textOfFile(csv).split(u'\n');
        ASSERT_EQ(lines.size(), 3) << className.toStdString() << ": a header, one record and the last line end";
        // Equal numbers of separators mean equal numbers of fields. The count does not look at
        // quotes, so test values must not contain a semicolon.
        const qsizetype columns = lines.at(0).count(u';');
        EXPECT_EQ(lines.at(1).count(u';'), columns) << className.toStdString();
        // The values given above show in their columns.
        const QString record = lines.at(1);
        if (className == QLatin1String("NFSExportDefsTopic")) {
            EXPECT_TRUE(record.startsWith(QStringLiteral("/Users;/Users/Shared;alpha.example.com;"))) << record.toStdString();
            EXPECT_TRUE(record.contains(QStringLiteral(";-2;krb5;"))) << record.toStdString();
        } else if (className == QLatin1String("NFSClientTopic")) {
            // The two mount options share one column, joined by a comma and a space, and the field
            // is expected in quotes.
            EXPECT_TRUE(record.contains(QStringLiteral(";\"vers=3, soft\";"))) << record.toStdString();
            EXPECT_TRUE(record.endsWith(QStringLiteral(";OSNAME=Linux"))) << record.toStdString();
        } else if (className == QLatin1String("NFSServerTopic")) {
            // The separators on both sides pin the whole field: 112 or 120 would not match.
            EXPECT_TRUE(record.contains(QStringLiteral(";12;"))) << record.toStdString();
        } else {
            EXPECT_TRUE(record.startsWith(QStringLiteral("fileserver:/export/projects;/Volumes/projects;"))) << record.toStdString();
            EXPECT_TRUE(record.contains(QStringLiteral(";NFSv4;TCP;"))) << record.toStdString();
            EXPECT_TRUE(record.contains(QStringLiteral(";32768;"))) << record.toStdString();
        }
    }
    documents.closeAllDocuments();
    // No event loop runs in this test, so pending deferred deletions are delivered by hand, for
    // all receivers, while the temporary folder still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
