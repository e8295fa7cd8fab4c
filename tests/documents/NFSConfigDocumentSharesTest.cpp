// Documents with the real share definitions topic: what a file holds arrives in the topic, and
// both file types carry the shares through unchanged.
#include "ScriptedSavePanel.h"
#include "app/QRVPrivilegedOperationPerformer.h"
#include "app/ScriptedAlertPresenter.h"
#include "documents/DocumentController.h"
#include "documents/NFSConfigDocument.h"
#include "documents/NFSConfigDocumentData.h"
#include "documents/NFSExportDefsTopic.h"
#include "model/NFSExport.h"
#include "support/TemporarySystemRoot.h"

#include <QCoreApplication>
#include <QFile>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>

#include <cerrno>

#include <gtest/gtest.h>

namespace {

// Each test gets its own system root and document folder, while the document controller is shared
// by the whole process. Documents therefore have to be closed between tests, and the factory is
// set again for each one.
class NFSConfigDocumentSharesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The exports file must be in place before a document of the local computer is opened, as
        // that is where its share list comes from. Its one line gives the path /Users.
        ASSERT_TRUE(m_root.writeFile(QStringLiteral("/etc/exports"), "/Users -ro\n"));
        ASSERT_TRUE(m_folder.isValid());
        documents().setDocumentFactory([] { return std::make_unique<NFSConfigDocument>(); });
    }

    void TearDown() override
    {
        // This runs before the members are destroyed, so the documents and their windows go while
        // the temporary root and folder still exist. The posted deletions are forced because no
        // event loop runs between tests.
        documents().closeAllDocuments();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    static DocumentController &documents() { return DocumentController::sharedDocumentController(); }

    // Returns null for a document of another class, one without a window controller, or one whose
    // topic is not the real share topic, so callers assert the result first.
    static NFSExportDefsTopic *sharesOf(Document *document)
    {
        auto *configuration = qobject_cast<NFSConfigDocument *>(document);
        if (!configuration || !configuration->mainWindowController())
            return nullptr;
        return qobject_cast<NFSExportDefsTopic *>(
            configuration->mainWindowController()->firstTopicForClass(QStringLiteral("NFSExportDefsTopic")));
    }

    static QStringList paths(const NFSExportDefsTopic *topic)
    {
        QStringList list;
        for (const auto &share : topic->exportDefinitions())
            list.append(share->exportPath());
        return list;
    }

    QString writeDocument(const QString &name, const QVariantMap &dictionary, const QString &type)
    {
        const QString path = m_folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // A writer failure shows only as an empty file, since no error is requested. The file is
        // closed when the function returns, so the caller can open the path at once.
        file.write(NFSConfigDocumentData::dataOfType(dictionary, type, nullptr));
        return path;
    }

    // The scripted presenter is installed while the fixture is constructed, before SetUp and thus
    // before any document of the test could raise an alert.
    ScriptedAlertPresenter::State &m_alerts = ScriptedAlertPresenter::install();
    ScriptedSavePanel::State &m_panels = ScriptedSavePanel::install();
    TemporarySystemRoot m_root;
    QTemporaryDir m_folder;
};

TEST_F(NFSConfigDocumentSharesTest, BothFileTypesCarryTheSharesThrough)
{
    auto data = std::make_shared<NFSExport>();
    data->setExportPath(QStringLiteral("/Volumes/Data"));
    auto projects = std::make_shared<NFSExport>();
    projects->setExportPath(QStringLiteral("/Volumes/Projects"));
    projects->setIsReadOnly(false);
    const QString source = writeDocument(
        QStringLiteral("source.nfsconfig"),
        {{QStringLiteral("Exports"), ArchivableObject::toVariantList(QList<std::shared_ptr<NFSExport>>{data, projects})}},
        NFSConfigDocumentData::ArchiveType);
    Error error;
    Document *document = documents().openDocumentWithContentsOfURL(source, false, &error);
    ASSERT_TRUE(document) << error.localizedRecoverySuggestion().toStdString();
    NFSExportDefsTopic *shares = sharesOf(document);
    ASSERT_TRUE(shares);
    EXPECT_EQ(paths(shares), (QStringList{"/Volumes/Data", "/Volumes/Projects"}));

    // Both copies are written from the same open document, which was itself read from an archive.
    // The XML copy therefore also covers the conversion from one file type to the other.
    for (const QString &type : {NFSConfigDocumentData::PropertyListType, NFSConfigDocumentData::ArchiveType}) {
        const QString copy = m_folder.filePath(QStringLiteral("copy-") + type);
        ASSERT_TRUE(document->saveToURL(copy, type, Document::SaveOperation::SaveTo, &error))
            << type.toStdString() << ": " << error.localizedDescription().toStdString();
        QFile file(copy);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const auto read = NFSConfigDocumentData::readConfigurationAsPropertyList(
            type == NFSConfigDocumentData::PropertyListType, file.readAll(), &error);
        ASSERT_TRUE(read) << type.toStdString();
        const QVariantList written = read->value(QStringLiteral("Exports")).toList();
        ASSERT_EQ(written.size(), 2) << type.toStdString();
        const QList<std::shared_ptr<NFSExport>> originals = {data, projects};
        for (qsizetype index = 0; index < 2; ++index) {
            // An XML file holds plain values from which the share must be rebuilt, while the
            // archive reader already delivers share objects. After this step both are compared in
            // the same way.
            const auto share = type == NFSConfigDocumentData::PropertyListType
                ? std::shared_ptr<NFSExport>(NFSExport::initFromPropertyList(written.at(index)))
                : ArchivableObject::cast<NFSExport>(written.at(index));
            ASSERT_TRUE(share) << type.toStdString();
            EXPECT_TRUE(share->isEqual(originals.at(index).get())) << type.toStdString() << " share " << index;
        }
    }
}

TEST_F(NFSConfigDocumentSharesTest, AFileWithoutSharesNeverShowsTheComputersShares)
{
    // The local document is the control: it proves that the computer does have a share to show,
    // without which the empty list at the end would prove nothing.
    Document *local = documents().openUntitledDocumentAndDisplay(false, nullptr);
    ASSERT_TRUE(sharesOf(local));
    EXPECT_EQ(paths(sharesOf(local)), QStringList{"/Users"}) << "the local computer's shares";

    // The file has no "Exports" key at all, which is a different case from a file holding an empty
    // share list.
    const QString path = writeDocument(QStringLiteral("settings-only.nfsconfigxml"),
                                       {{QStringLiteral("ServerConfiguration"), QVariantMap()}},
                                       NFSConfigDocumentData::PropertyListType);
    Document *fromFile = documents().openDocumentWithContentsOfURL(path, false, nullptr);
    ASSERT_TRUE(sharesOf(fromFile));
    EXPECT_EQ(paths(sharesOf(fromFile)), QStringList());
}

// Answers every privileged operation with the error scripted for its code.
class ScriptedPerformer : public QRVPrivilegedOperationPerformer
{
public:
    explicit ScriptedPerformer(QHash<quint64, Error> failures)
        : m_failures(std::move(failures))
    {
    }
    // A code without an entry is answered with a default-constructed Error, which stands for
    // success. Nothing is carried out in either case, so the exports file stays as the test wrote
    // it.
    Error performPrivilegedOperation(quint64 code, const QVariantList &) override { return m_failures.value(code); }

private:
    QHash<quint64, Error> m_failures;
};

struct RereadCase
{
    const char *name;
    int answer; // of the failure alert: 1000 "Clear configuration", 1001 "Re-read configuration"
    QHash<quint64, Error> failures;
};

// A failure names the row.
void PrintTo(const RereadCase &row, std::ostream *out)
{
    *out << row.name;
}

// A separate fixture adds the parameter, so the tests above can stay plain TEST_F tests while this
// one shares their helpers.
class NFSConfigDocumentRereadTest : public NFSConfigDocumentSharesTest, public testing::WithParamInterface<RereadCase>
{
protected:
    void TearDown() override
    {
        // The performer is shared by the whole process, so leaving it installed would pass the
        // scripted answers on to later tests.
        QRVPrivilegedOperationPerformer::setSharedPerformer(nullptr);
        NFSConfigDocumentSharesTest::TearDown();
    }
};

// Reading the file again puts in the list what the file holds: nothing was edited, so the
// document has no changes to apply and its title no mark.
TEST_P(NFSConfigDocumentRereadTest, ReadingTheFileAgainLeavesTheDocumentUnedited)
{
    // This replaces the file written by SetUp and must happen before the document opens. The test
    // creates neither path under the root, and the file is expected to be reported as not OK
    // below.
    ASSERT_TRUE(m_root.writeFile(QStringLiteral("/etc/exports"), "/srv/gone -ro\n/srv/lost\n"));
    QRVPrivilegedOperationPerformer::setSharedPerformer(std::make_unique<ScriptedPerformer>(GetParam().failures));
    auto *document = qobject_cast<NFSConfigDocument *>(documents().openUntitledDocumentAndDisplay(false, nullptr));
    ASSERT_TRUE(document);
    NFSConfigWindowController *controller = document->mainWindowController();
    NFSExportDefsTopic *shares = sharesOf(document);
    ASSERT_TRUE(shares);
    // The share topic is made the visible one, so that the state of the window's apply button is
    // checked with this topic showing.
    controller->selectIndexPath(controller->indexPathOfConfigurationNodeForTopic(shares));
    ASSERT_EQ(controller->visibleTopic(), shares);
    ASSERT_FALSE(shares->isExportsFileOK());
    auto *apply = controller->window()->findChild<QPushButton *>(QStringLiteral("applyButton"));
    ASSERT_TRUE(apply);
    ASSERT_FALSE(document->isDocumentEdited());

    // The answer is queued beforehand because the failure panel asks for it while it is opening.
    m_alerts.answers = {GetParam().answer};
    shares->openExportsFailurePanel();

    // Both paths are expected even after "Clear configuration": the scripted performer only
    // reports a result, so the file read again still holds its two lines.
    EXPECT_EQ(paths(shares), (QStringList{"/srv/gone", "/srv/lost"}));
    // The edited state is checked in all four places where it can show: the topic, the document,
    // the window's title mark and the apply button.
    EXPECT_FALSE(shares->isEdited());
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_FALSE(controller->window()->isWindowModified());
    EXPECT_FALSE(apply->isEnabled());
}

// The rows cover reading again, clearing with success, and clearing while the operation with code
// 2 is refused with EACCES. The row names become part of the test names, so they must be unique
// and consist of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Answers, NFSConfigDocumentRereadTest,
    testing::Values(RereadCase{"Reread", 1001, {}}, RereadCase{"Clear", 1000, {}},
        RereadCase{"ClearFails", 1000, {{2, Error::posix(EACCES)}}}),
    [](const testing::TestParamInfo<RereadCase> &info) { return std::string(info.param.name); });

} // namespace
