// Import of a file document's topics into an online document through the import sheet: the rows
// and targets offered, the chosen document receiving the data (also beside another document of the
// same host), a target closed meanwhile receiving nothing, merge against replace, and the local
// document opened first when no online document is open.

#include "DocumentTestEnvironment.h"

#include "documents/NFSConfigDocumentData.h"
#include "documents/NFSImportSheet.h"
#include "support/CapturingLogSink.h"
#include "support/SheetPicture.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTableView>
#include <QTest>

namespace {

const QString LocalNode = QStringLiteral("/Local/Default");
const QString LDAPNode = QStringLiteral("/LDAPv3/ldap.example");

// The helpers follow the course of an import: openFileDocument supplies the source, startImport
// brings up its sheet, and the static helpers turn the sheet's rows and targets into lists that
// can be compared. Tests open their online documents themselves, because the order of opening
// decides the order of the targets.
class NFSConfigDocumentImportTest : public ConfigurationDocumentTest
{
protected:
    // A file document holding one automount, one share and client settings, shown in its window.
    NFSConfigDocument *openFileDocument()
    {
        // Plain strings stand where real documents hold shares and automounts, which is enough
        // because the fixture topics are only compared by the variants they receive. There is no
        // server settings entry, yet the sheet still offers a row for it.
        const QVariantMap contents = {
            {NFSConfigDocument::AutoMountEntriesKey, QVariantMap{{NFSConfigDocument::FileNodeName, QVariantList{QStringLiteral("/net/projects")}}}},
            {QStringLiteral("Exports"), QVariantList{QStringLiteral("/Users")}},
            {QStringLiteral("ClientConfiguration"), QVariantMap{{QStringLiteral("nfs.client.mount.options"), QStringLiteral("vers=3")}}},
        };
        const QString path = filePath(QStringLiteral("import.nfsconfigxml"));
        QFile file(path);
        // Failures are reported with EXPECT because the ASSERT macros return without a value and
        // so cannot be used in a function that returns a pointer.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(NFSConfigDocumentData::dataOfType(contents, NFSConfigDocumentData::PropertyListType, nullptr));
        // Closing flushes the buffered bytes to disk. The document opened next reads the same path
        // and could otherwise find a short or empty file.
        file.close();
        auto *document = qobject_cast<NFSConfigDocument *>(documents().openDocumentWithContentsOfURL(path, true, nullptr));
        EXPECT_TRUE(document);
        return document;
    }

    // Clicks Import... of the file document's window and waits for the sheet.
    static NFSImportSheet &startImport(NFSConfigDocument *fileDocument)
    {
        // The button is looked up by its object name, so renaming it in the window breaks every
        // test that starts an import.
        auto *button = window(fileDocument)->window()->findChild<QPushButton *>(QStringLiteral("applyButton"));
        EXPECT_TRUE(button->isEnabled());
        button->click();
        NFSImportSheet &sheet = window(fileDocument)->importSheet();
        // The wait runs the event loop until the sheet is visible, for at most five seconds. The
        // returned reference belongs to the file document's window and is usable only while that
        // window exists.
        EXPECT_TRUE(QTest::qWaitFor([&] { return sheet.importSheet()->isVisible(); }, 5000));
        return sheet;
    }

    // The titles come in pop-up order, which is also the numbering that selectImportTarget and
    // importTargets use.
    static QStringList targetTitles(const NFSImportSheet &sheet)
    {
        QStringList titles;
        for (int index = 0; index < sheet.importTargetPopUp()->count(); ++index)
            titles.append(sheet.importTargetPopUp()->itemText(index));
        return titles;
    }

    static QStringList rowNames(const NFSImportSheet &sheet)
    {
        QStringList names;
        for (const NFSImportSheet::ImportDescription &row : sheet.importDescriptions())
            names.append(row.topicName);
        return names;
    }

    // The result is -1 when no row has that name. Names carry their group, as in "Server: Share
    // Definitions", while topicNamed takes the bare "Share Definitions".
    static qsizetype rowNamed(const NFSImportSheet &sheet, const QString &name) { return rowNames(sheet).indexOf(name); }
};

TEST_F(NFSConfigDocumentImportTest, TheDocumentChosenReceivesTheImportEvenBesideAnotherOfTheSameHost)
{
    setDirectoryNodeNames({LocalNode, LDAPNode});
    NFSConfigDocument *first = openRemote(QStringLiteral("ldap.example"));
    NFSConfigDocument *second = openRemote(QStringLiteral("ldap.example"));
    NFSConfigDocument *fromFile = openFileDocument();
    ASSERT_TRUE(first && second && fromFile);
    // Two documents with two nodes each make four automount topics. These three must stay as they
    // are, and the fourth, the LDAP node of the second document, is the one chosen.
    QList<FixtureTopic *> untouched = {topicNamed(first, QStringLiteral("Automounts"), LocalNode),
                                       topicNamed(first, QStringLiteral("Automounts"), LDAPNode),
                                       topicNamed(second, QStringLiteral("Automounts"), LocalNode)};
    FixtureTopic *chosen = topicNamed(second, QStringLiteral("Automounts"), LDAPNode);
    ASSERT_TRUE(chosen);
    // The number of recorded content settings is kept, not the content, so that setting a topic to
    // the value it already had would also be noticed.
    QList<qsizetype> settingsBefore;
    for (FixtureTopic *topic : untouched) {
        ASSERT_TRUE(topic);
        settingsBefore.append(topic->contentSettings.size());
    }

    NFSImportSheet &sheet = startImport(fromFile);
    EXPECT_EQ(sheet.importSheet()->parentWidget(), window(fromFile)->window()) << "a sheet of the file document's window";
    EXPECT_EQ(rowNames(sheet), (QStringList{"Client: Automounts", "Client: Client Settings", "Server: Share Definitions",
                                            "Server: Server Settings"}));
    for (const NFSImportSheet::ImportDescription &row : sheet.importDescriptions())
        EXPECT_TRUE(row.selected) << row.topicName.toStdString();
    // A title is made of host and node, so both documents give the same two titles and the pop-up
    // text cannot tell them apart. Only the document pointer in each target does, as the checks on
    // targets 1 and 3 show.
    const QStringList oneDocument = {QStringLiteral("ldap.example: ") + LocalNode, QStringLiteral("ldap.example: ") + LDAPNode};
    EXPECT_EQ(targetTitles(sheet), oneDocument + oneDocument);
    const QList<NFSImportSheet::ImportTarget> targets = sheet.importTargets();
    ASSERT_EQ(targets.size(), 4);
    EXPECT_EQ(targets.at(1).document, first);
    EXPECT_EQ(targets.at(3).document, second);
    EXPECT_EQ(targets.at(3).nodeName, LDAPNode);

    // Targets 0 and 1 belong to the first document and 2 and 3 to the second, so 3 is the second
    // document's LDAP node.
    sheet.selectImportTarget(3);
    sheet.importButton()->click();
    EXPECT_FALSE(sheet.importSheet()->isVisible());
    EXPECT_EQ(chosen->content, QVariantList{QStringLiteral("/net/projects")});
    EXPECT_EQ(chosen->lastContentWasPropertyList, true);
    EXPECT_TRUE(chosen->merges.isEmpty()) << "replace is the preset";
    for (qsizetype index = 0; index < untouched.size(); ++index)
        EXPECT_EQ(untouched.at(index)->contentSettings.size(), settingsBefore.at(index)) << "target " << index;
    EXPECT_TRUE(sheet.importDescriptions().isEmpty()) << "the rows go once the import is done";
}

TEST_F(NFSConfigDocumentImportTest, MergeAddsToTheEntriesReplaceTakesTheirPlaceAndUncheckedRowsStayOut)
{
    struct Case
    {
        const char *name;
        bool merge;
        bool checkShares;
        QVariantList sharesAfter;
        qsizetype merges;
    };
    const QVariantList existing = {QStringLiteral("/Volumes/Data")};
    // Each round starts with /Volumes/Data in the topic and /Users in the file. Replace leaves
    // only /Users, merge gives /Volumes/Data followed by /Users, and an unchecked row leaves the
    // topic alone without any merge call, even in merge mode.
    const QList<Case> cases = {
        {"Replace", false, true, {QStringLiteral("/Users")}, 0},
        {"Merge", true, true, {QStringLiteral("/Volumes/Data"), QStringLiteral("/Users")}, 1},
        {"Share row unchecked", true, false, existing, 0},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        NFSConfigDocument *local = openLocal();
        FixtureTopic *shares = topicNamed(local, QStringLiteral("Share Definitions"));
        FixtureTopic *settings = topicNamed(local, QStringLiteral("Client Settings"));
        // The topic gets an entry that the file lacks; with an empty or equal list, replace and
        // merge would end in the same result.
        shares->content = existing;
        const qsizetype settingsBefore = settings->contentSettings.size();
        NFSConfigDocument *fromFile = openFileDocument();

        NFSImportSheet &sheet = startImport(fromFile);
        ASSERT_EQ(targetTitles(sheet), QStringList{local->hostSpecifier()}) << "a document without directory nodes is one target";
        // Only the shares (or nothing) go.
        for (qsizetype index = 0; index < sheet.importDescriptions().size(); ++index)
            sheet.setSelected(index, row.checkShares && index == rowNamed(sheet, QStringLiteral("Server: Share Definitions")));
        sheet.setMergeModeSelectedForImport(row.merge);
        EXPECT_EQ(sheet.isMergeModeSelectedForImport(), row.merge);
        sheet.importButton()->click();
        EXPECT_EQ(shares->content, row.sharesAfter);
        EXPECT_EQ(shares->merges.size(), row.merges);
        EXPECT_EQ(settings->contentSettings.size(), settingsBefore) << "an unchecked row is not imported";
        EXPECT_TRUE(settings->merges.isEmpty());
        EXPECT_TRUE(sheet.importDescriptions().isEmpty());
        // Every round opens its own pair of documents. A local document left open would appear as
        // a second target in the next round and break the check for a single one.
        documents().closeAllDocuments();
    }
}

TEST_F(NFSConfigDocumentImportTest, CancelImportsNothingAndATargetClosedMeanwhileReceivesNothing)
{
    setDirectoryNodeNames({LocalNode});
    NFSConfigDocument *kept = openRemote(QStringLiteral("kept.example"));
    NFSConfigDocument *closing = openRemote(QStringLiteral("closing.example"));
    NFSConfigDocument *local = openLocal();
    NFSConfigDocument *fromFile = openFileDocument();
    FixtureTopic *localShares = topicNamed(local, QStringLiteral("Share Definitions"));
    const qsizetype sharesBefore = localShares->contentSettings.size();

    NFSImportSheet &sheet = startImport(fromFile);
    EXPECT_EQ(targetTitles(sheet), (QStringList{QStringLiteral("kept.example: ") + LocalNode,
                                                QStringLiteral("closing.example: ") + LocalNode,
                                                local->hostSpecifier() + QStringLiteral(": ") + LocalNode}));
    // The local document is chosen before cancelling, so its share topic is where a wrongly
    // performed import would show.
    sheet.selectImportTarget(2);
    QTest::keyClick(sheet.importSheet(), Qt::Key_Escape);
    EXPECT_FALSE(sheet.importSheet()->isVisible());
    EXPECT_EQ(localShares->contentSettings.size(), sharesBefore);
    EXPECT_EQ(sheet.importDescriptions().size(), 4) << "a cancelled sheet leaves its rows";

    // The chosen document closes while the sheet is up: nothing goes anywhere, not even to the
    // other document.
    const auto contentsOf = [](NFSConfigDocument *document) {
        QVariantList contents;
        for (ConfigurationTopic *topic : window(document)->configurationTopics()) {
            // The cast is unchecked and relies on every topic in these windows being a
            // FixtureTopic.
            const auto *fixture = static_cast<FixtureTopic *>(topic);
            // Content, settings, merges and the edited flag are all compared, so an import that
            // left the content equal would still show.
            contents.append(QVariantList{fixture->name, fixture->content, fixture->contentSettings, fixture->merges,
                                         fixture->isEdited()});
        }
        return contents;
    };
    const QVariantList keptBefore = contentsOf(kept);
    // The other document has a directory node, so its automounts could receive the import.
    ASSERT_TRUE(topicNamed(kept, QStringLiteral("Automounts"), LocalNode));
    // The sink has to exist before the import button is clicked, since the message is logged
    // during that click.
    CapturingLogSink log;
    // The sheet reference from the first run is used again, so the window must hand out the same
    // sheet object each time.
    startImport(fromFile);
    sheet.selectImportTarget(1);
    ASSERT_EQ(sheet.selectedImportTarget()->document, closing);
    closing->close();
    // Deletions postponed by closing normally wait for the event loop. Running them now makes the
    // click meet a target whose document is already gone, not merely closed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    sheet.importButton()->click();
    EXPECT_FALSE(sheet.importSheet()->isVisible());
    EXPECT_EQ(localShares->contentSettings.size(), sharesBefore);
    EXPECT_TRUE(log.contains(LogLevel::Default, QStringLiteral("NFSConfigDocument: the import target closing.example was closed meanwhile; nothing was imported.")));
    // Unlike cancelling, an import attempt clears the rows even when nothing could be imported.
    EXPECT_TRUE(sheet.importDescriptions().isEmpty());
    EXPECT_EQ(contentsOf(kept), keptBefore) << "the other document of the sheet received nothing";
}

TEST_F(NFSConfigDocumentImportTest, WithoutAnOnlineDocumentTheLocalComputerIsOpenedAsTarget)
{
    setDirectoryNodeNames({LocalNode, LDAPNode});
    NFSConfigDocument *fromFile = openFileDocument();
    // With an online document already open, the sheet would have a target and the local computer
    // would not need to be opened.
    ASSERT_TRUE(NFSConfigDocument::availableOnlineDocuments().isEmpty());

    NFSImportSheet &sheet = startImport(fromFile);
    const QList<NFSConfigDocument *> online = NFSConfigDocument::availableOnlineDocuments();
    ASSERT_EQ(online.size(), 1);
    NFSConfigDocument *local = online.first();
    EXPECT_EQ(local->configurationMode(), NFSConfigDocument::LocalMode);
    EXPECT_TRUE(window(local)->window()->isVisible());
    EXPECT_EQ(targetTitles(sheet), (QStringList{local->hostSpecifier() + QStringLiteral(": ") + LocalNode,
                                                local->hostSpecifier() + QStringLiteral(": ") + LDAPNode}));

    // The automounts go to the node chosen.
    sheet.selectImportTarget(1);
    sheet.importButton()->click();
    // Only automounts belong to a node. The shares have a single topic in the document and arrive
    // there whichever node is chosen.
    EXPECT_EQ(topicNamed(local, QStringLiteral("Automounts"), LDAPNode)->content, QVariantList{QStringLiteral("/net/projects")});
    // The document was opened while the import started, so there is no earlier state to compare
    // with; the check is only that the imported list did not land here.
    EXPECT_NE(topicNamed(local, QStringLiteral("Automounts"), LocalNode)->content, QVariantList{QStringLiteral("/net/projects")});
    EXPECT_EQ(topicNamed(local, QStringLiteral("Share Definitions"))->content, QVariantList{QStringLiteral("/Users")});
}

TEST_F(NFSConfigDocumentImportTest, PictureOfTheImportSheet)
{
    setDirectoryNodeNames({LocalNode, LDAPNode});
    openRemote(QStringLiteral("ldap.example"));
    NFSConfigDocument *local = openLocal();
    NFSConfigDocument *fromFile = openFileDocument();
    QMainWindow *fileWindow = window(fromFile)->window();
    fileWindow->resize(960, 600);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fileWindow));
    NFSImportSheet &sheet = startImport(fromFile);
    // One row is unchecked so that the picture shows both states of a check box.
    sheet.setSelected(rowNamed(sheet, QStringLiteral("Server: Server Settings")), false);
    // The remote document was opened first and takes targets 0 and 1, so 2 is the local document's
    // first node.
    sheet.selectImportTarget(2);
    EXPECT_EQ(sheet.selectedImportTarget()->document, local);
    // Pending events, among them repaints, are processed before the picture is taken.
    QTest::qWait(0);

    EXPECT_TRUE(saveSheetPicture(fileWindow, sheet.importSheet(), QStringLiteral("NFSImportSheet.png")));
    // Leaving through cancel closes the sheet without importing into the documents still open.
    sheet.closeImportSheet(NFSImportSheet::CancelTag);
}

} // namespace
