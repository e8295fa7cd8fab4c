/*
 * Drives the shared document controller through opening, saving, reverting and closing, using a
 * document whose content is a plain byte array. The controller is process-wide, so every test
 * registers its two types and a factory first, and afterwards closes the documents and sets the
 * bundle's own types again. Alerts and save panels are scripted: a test queues answers before the
 * call that needs them and then reads what was shown or requested. Results are checked both on the
 * document and on disk, in a temporary folder.
 */
#include "ScriptedSavePanel.h"
#include "app/ScriptedAlertPresenter.h"

#include "app/ApplicationBundle.h"
#include "documents/Document.h"
#include "documents/DocumentController.h"
#include "documents/DocumentWindowController.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// A document of plain text, with types of its own, to drive the framework without topics.
class TextDocument : public Document
{
public:
    QByteArray dataOfType(const QString &, Error *error) override
    {
        // An empty array is also what an empty text gives, so the error is what marks this result
        // as a failure.
        if (failWriting) {
            setError(error, Error::posix(EIO));
            return {};
        }
        return text;
    }
    bool readFromData(const QByteArray &data, const QString &, Error *) override
    {
        // Takes any bytes without looking at the type, so an open that fails here failed before
        // the content was read.
        text = data;
        return true;
    }
    void makeWindowControllers() override
    {
        addWindowController(std::make_unique<DocumentWindowController>(std::make_unique<QMainWindow>()));
    }

    QByteArray text;
    bool failWriting = false;
};

class DocumentFrameworkTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // folder.
        ASSERT_TRUE(m_folder.isValid());
        // The order counts, because untitled documents take the first entry as their type. For
        // files the extension decides: "a.notes" gives the second type, and "b.doc" matches
        // neither.
        controller().setDocumentTypes({{QStringLiteral("com.example.text"), QStringLiteral("Text"), {QStringLiteral("txt")}, true},
                                       {QStringLiteral("com.example.notes"), QStringLiteral("Notes"), {QStringLiteral("notes")}, true}});
        // Both types get the same class, which is what makes the static_cast to TextDocument in
        // the tests valid.
        controller().setDocumentFactory([] { return std::make_unique<TextDocument>(); });
    }

    void TearDown() override
    {
        // A document left open would turn up in the next test's list, and the first test compares
        // that list exactly.
        controller().closeAllDocuments();
        controller().setDocumentTypes(DocumentType::typesFromInfoDictionary(ApplicationBundle::mainBundle().infoDictionary()));
        // Carries out pending deleteLater calls now. No event loop runs between tests, so they
        // would otherwise outlive this one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    static DocumentController &controller() { return DocumentController::sharedDocumentController(); }

    QString writeFile(const QString &name, const QByteArray &contents)
    {
        // The local QFile is flushed and closed when it goes out of scope, so the content is on
        // disk once the caller has the path. An existing file of that name is truncated and
        // written in place.
        const QString path = m_folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        return path;
    }

    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        // The marker keeps a file that cannot be opened apart from an empty one in a failed
        // comparison.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Runs while the fixture is constructed, which is before SetUp and anew for each test.
    ScriptedAlertPresenter::State &m_alerts = ScriptedAlertPresenter::install();
    ScriptedSavePanel::State &m_panels = ScriptedSavePanel::install();
    QTemporaryDir m_folder;
};

TEST_F(DocumentFrameworkTest, DocumentsAreKeptInOpeningOrderWithTheCurrentOne)
{
    Document *first = controller().openUntitledDocumentAndDisplay(false, nullptr);
    const QString path = writeFile(QStringLiteral("a.notes"), "notes");
    Error error;
    Document *second = controller().openDocumentWithContentsOfURL(path, false, &error);
    ASSERT_TRUE(second) << error.localizedDescription().toStdString();
    Document *third = controller().openUntitledDocumentAndDisplay(false, nullptr);

    EXPECT_EQ(controller().documents(), (std::vector<Document *>{first, second, third}));
    EXPECT_EQ(first->fileType(), QStringLiteral("com.example.text")) << "untitled documents are of the first type";
    EXPECT_EQ(second->fileType(), QStringLiteral("com.example.notes")) << "a file's type comes from its extension";
    EXPECT_EQ(static_cast<TextDocument *>(second)->text, QByteArray("notes"));
    EXPECT_EQ(controller().openDocumentWithContentsOfURL(path, false, nullptr), second) << "a file opens once";
    EXPECT_TRUE(first->displayName().startsWith(QStringLiteral("Untitled")));
    EXPECT_NE(first->displayName(), third->displayName());

    // Makes the middle document current, so that closing it forces a choice between the first and
    // the third.
    controller().noteDocumentBecameCurrent(second);
    EXPECT_EQ(controller().currentDocument(), second);
    second->close();
    EXPECT_EQ(controller().documents(), (std::vector<Document *>{first, third}));
    EXPECT_EQ(controller().currentDocument(), third) << "the latest remaining document becomes current";

    EXPECT_FALSE(controller().openDocumentWithContentsOfURL(writeFile(QStringLiteral("b.doc"), "x"), false, &error));
    EXPECT_EQ(controller().documents().size(), 2u) << "a file of an unknown type opens nothing";
}

TEST_F(DocumentFrameworkTest, SaveAsMovesTheDocumentSaveToOnlyWritesACopy)
{
    auto *document = static_cast<TextDocument *>(controller().openUntitledDocumentAndDisplay(false, nullptr));
    document->text = "first";
    // Assigning the text does not mark the document as edited; the change count has to be raised
    // by hand.
    document->updateChangeCount(Document::ChangeType::ChangeDone);
    const QString copy = m_folder.filePath(QStringLiteral("copy.notes"));
    // The copy gets the other type on purpose: neither its path nor its type may pass to the
    // document, which stays untitled and edited.
    m_panels.answers = {DocumentSavePanel::Result{copy, QStringLiteral("com.example.notes")}};
    document->saveDocumentTo();
    EXPECT_EQ(readFile(copy), QByteArray("first"));
    EXPECT_TRUE(document->fileURL().isEmpty());
    EXPECT_TRUE(document->isDocumentEdited());

    const QString own = m_folder.filePath(QStringLiteral("own.txt"));
    m_panels.answers = {DocumentSavePanel::Result{own, QStringLiteral("com.example.text")}};
    document->saveDocument(); // untitled: Save is Save As
    EXPECT_EQ(document->fileURL(), own);
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_EQ(document->displayName(), QStringLiteral("own.txt"));

    // No change is counted here, yet the save still has to write the new text.
    document->text = "second";
    document->saveDocument();
    // The two requests are those of Save To and of the first Save; the second Save adds none.
    EXPECT_EQ(m_panels.requests.size(), 2) << "a saved document saves without a panel";
    EXPECT_EQ(readFile(own), QByteArray("second"));
}

TEST_F(DocumentFrameworkTest, WritingReplacesTheFileWholeAndAFailureLeavesIt)
{
    const QString path = writeFile(QStringLiteral("kept.txt"), "previous");
    auto *document = static_cast<TextDocument *>(controller().openDocumentWithContentsOfURL(path, false, nullptr));
    ASSERT_TRUE(document);
    // A second name of the file sees what a reader that had it open sees: a safe write puts a new
    // file in place and never rewrites the old one under the reader.
    const QString reader = m_folder.filePath(QStringLiteral("reader"));
    // A hard link names the same file, so a rewrite in place would make both names read
    // "replaced".
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(reader).constData()), 0);
    document->text = "replaced";
    document->saveDocument();
    EXPECT_EQ(readFile(path), QByteArray("replaced"));
    EXPECT_EQ(readFile(reader), QByteArray("previous"));
    // Removed so that the folder listing at the end can expect exactly one file.
    ASSERT_TRUE(QFile::remove(reader));
    // Puts the old content back, to give the failing save below something to leave alone.
    ASSERT_TRUE(writeFile(QStringLiteral("kept.txt"), "previous").size());

    document->text = "new";
    document->updateChangeCount(Document::ChangeType::ChangeDone);
    document->failWriting = true;
    document->saveDocument();
    EXPECT_EQ(readFile(path), QByteArray("previous"));
    EXPECT_TRUE(document->isDocumentEdited());
    ASSERT_EQ(m_alerts.shown.size(), 1) << "the failure is shown";

    Error error;
    // A Save As that fails must not move the document, so its file stays the old path.
    EXPECT_FALSE(document->saveToURL(m_folder.filePath(QStringLiteral("missing/folder.txt")), document->fileType(),
                                     Document::SaveOperation::SaveAs, &error));
    EXPECT_EQ(document->fileURL(), path);
    EXPECT_EQ(QDir(m_folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("kept.txt")})
        << "no temporary file is left behind";
}

TEST_F(DocumentFrameworkTest, RevertReadsTheFileAgain)
{
    const QString path = writeFile(QStringLiteral("revert.txt"), "saved");
    auto *document = static_cast<TextDocument *>(controller().openDocumentWithContentsOfURL(path, false, nullptr));
    document->text = "edited";
    // Without this the document would count as unedited already, and the last check would prove
    // nothing about reverting.
    document->updateChangeCount(Document::ChangeType::ChangeDone);
    document->revertDocumentToSaved();
    EXPECT_EQ(document->text, QByteArray("saved"));
    EXPECT_FALSE(document->isDocumentEdited());
}

TEST_F(DocumentFrameworkTest, ClosingAnEditedDocumentAsksAndCancelKeepsIt)
{
    struct Case
    {
        const char *name;
        // The alert's return code: 1000 chooses Save, 1001 Don't Save and 1002 Cancel.
        int answer;
        bool saveAnswered;
        bool closed;
    };
    const QList<Case> cases = {
        {"Cancel, Escape or the close box", 1002, false, false},
        {"Don't Save", 1001, false, true},
        {"Save, then cancel the panel", 1000, false, false},
        {"Save into a file", 1000, true, true},
    };
    for (const Case &testCase : cases) {
        auto *document = static_cast<TextDocument *>(controller().openUntitledDocumentAndDisplay(false, nullptr));
        document->text = "text";
        document->updateChangeCount(Document::ChangeType::ChangeDone);
        m_alerts.shown.clear();
        m_alerts.answers = {testCase.answer};
        // Four letters make the file name: "Save into a file" gives "Save.txt". The case before it
        // gives the same name but writes nothing, so the two don't collide.
        const QString path = m_folder.filePath(QString::fromLatin1(testCase.name).left(4) + QStringLiteral(".txt"));
        if (testCase.saveAnswered)
            m_panels.answers = {DocumentSavePanel::Result{path, QStringLiteral("com.example.text")}};
        // With no panel answer queued, choosing Save ends as a cancelled panel, and the document
        // has to stay open although the alert was answered.
        EXPECT_EQ(document->performClose(), testCase.closed) << testCase.name;
        ASSERT_EQ(m_alerts.shown.size(), 1) << testCase.name;
        // Index 2 is the third button, which agrees with 1002 as the code for Cancel when the
        // first is 1000.
        EXPECT_EQ(m_alerts.shown.first().cancelButtonIndex, 2);
        const auto &open = controller().documents();
        // The pointer is compared but not followed, because a closed document may no longer exist.
        EXPECT_EQ(std::find(open.begin(), open.end(), document) == open.end(), testCase.closed) << testCase.name;
        if (testCase.saveAnswered) {
            EXPECT_EQ(readFile(path), QByteArray("text")) << testCase.name;
        }
    }
}

} // namespace
