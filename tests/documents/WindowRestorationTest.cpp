/*
 * Checks that open windows survive a quit: their description is saved or encoded, the documents
 * are closed, and the restore must bring them back from that description alone. Documents are
 * opened from a file, locally and remotely, so the tests cover what each mode keeps. The order
 * matters, because the description has to be made while the windows are still open and the closing
 * must come before the restore, or old documents would be counted as restored ones.
 */
#include "DocumentTestEnvironment.h"

#include "app/QRVAboutPanel.h"
#include "documents/NFSConfigDocumentData.h"
#include "documents/WindowRestoration.h"

#include <QFile>
#include <QSettings>

namespace {

class WindowRestorationTest : public ConfigurationDocumentTest
{
protected:
    void TearDown() override
    {
        // The about panel is reached through static functions and belongs to no document, so
        // closing the documents would leave it open for the next test.
        if (QRVAboutPanel *about = QRVAboutPanel::existingAboutPanel())
            about->closeAboutPanel();
        // A test that stops at a failed assertion between saving and taking would otherwise leave
        // its description in the settings.
        QSettings().remove(WindowRestoration::UserDefaultsKey);
        ConfigurationDocumentTest::TearDown();
    }

    QString writeSharesFile(const QString &name)
    {
        const QString path = filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(NFSConfigDocumentData::dataOfType({{QStringLiteral("Exports"), QVariantList{QStringLiteral("/Users")}}},
                                                     NFSConfigDocumentData::PropertyListType, nullptr));
        // The local QFile closes and flushes as it goes out of scope, so the caller can open the
        // path at once.
        return path;
    }

    static std::vector<NFSConfigDocument *> openConfigurationDocuments()
    {
        std::vector<NFSConfigDocument *> open;
        for (Document *document : documents().documents())
            open.push_back(qobject_cast<NFSConfigDocument *>(document));
        return open;
    }
};

TEST_F(WindowRestorationTest, TheWindowsOpenAtTheQuitComeBackWithTheirModeAndTopic)
{
    setDirectoryNodeNames({QStringLiteral("/Local/Default"), QStringLiteral("/LDAPv3/ldap.example.com")});
    const QString path = writeSharesFile(QStringLiteral("shares.nfsconfigxml"));
    auto *file = qobject_cast<NFSConfigDocument *>(documents().openDocumentWithContentsOfURL(path, true, nullptr));
    ASSERT_TRUE(file);
    // The file gets a different selection from the other two, so a mixed-up order would show.
    window(file)->selectIndexPath({1, 0});
    NFSConfigDocument *local = openLocal();
    window(local)->selectIndexPath({0, 1});
    NFSConfigDocument *remote = openRemote(QStringLiteral("ldap.example.com"));
    window(remote)->selectIndexPath({0, 1});
    QRVAboutPanel::standardAboutPanel()->openAboutPanel();

    WindowRestoration::saveOpenWindows(documents());
    QRVAboutPanel::standardAboutPanel()->closeAboutPanel();
    documents().closeAllDocuments();
    ASSERT_TRUE(documents().documents().empty());

    // Four windows were open, but the result counts documents only: file, local and remote make 3,
    // and the about panel is checked separately below.
    EXPECT_EQ(WindowRestoration::restoreWindows(WindowRestoration::takeSavedWindows(), documents()), 3);
    const std::vector<NFSConfigDocument *> restored = openConfigurationDocuments();
    ASSERT_EQ(restored.size(), 3u);
    EXPECT_EQ(restored.at(0)->configurationMode(), NFSConfigDocument::FileMode);
    EXPECT_EQ(restored.at(0)->fileURL(), path);
    // The content comes from reading the file again, since the document that held it was closed.
    EXPECT_EQ(topicNamed(restored.at(0), QStringLiteral("Share Definitions"))->content, QVariantList{QStringLiteral("/Users")});
    EXPECT_EQ(window(restored.at(0))->selectionIndexPath(), (QList<int>{1, 0}));
    EXPECT_EQ(restored.at(1)->configurationMode(), NFSConfigDocument::LocalMode);
    EXPECT_EQ(window(restored.at(1))->selectionIndexPath(), (QList<int>{0, 1}));
    // The remote server's session does not survive the quit: its window shows the local computer.
    EXPECT_EQ(restored.at(2)->configurationMode(), NFSConfigDocument::LocalMode);
    EXPECT_EQ(restored.at(2)->hostSpecifier(), restored.at(1)->hostSpecifier());
    for (NFSConfigDocument *document : restored) {
        EXPECT_FALSE(document->isDocumentEdited());
        EXPECT_TRUE(window(document)->window()->isVisible());
    }
    ASSERT_TRUE(QRVAboutPanel::existingAboutPanel());
    EXPECT_TRUE(QRVAboutPanel::existingAboutPanel()->aboutPanel()->isVisible());

    // A launch takes the description once: the next one starts afresh.
    EXPECT_TRUE(WindowRestoration::takeSavedWindows().isEmpty());
}

TEST_F(WindowRestorationTest, AFileThatIsGoneIsLeftOutAndNothingOpenKeepsNothing)
{
    const QString path = writeSharesFile(QStringLiteral("gone.nfsconfigxml"));
    ASSERT_TRUE(documents().openDocumentWithContentsOfURL(path, true, nullptr));
    openLocal();
    // Encoding hands the list over directly, without the settings, so the same list can be used
    // after the file is removed.
    const QVariantList windows = WindowRestoration::encodeOpenWindows(documents());
    ASSERT_EQ(windows.size(), 2);
    documents().closeAllDocuments();
    ASSERT_TRUE(QFile::remove(path));

    // Of the two encoded windows only the local one can come back; the missing file must not stop
    // the entry after it.
    EXPECT_EQ(WindowRestoration::restoreWindows(windows, documents()), 1);
    ASSERT_EQ(documents().documents().size(), 1u);
    EXPECT_EQ(qobject_cast<NFSConfigDocument *>(documents().documents().front())->configurationMode(),
              NFSConfigDocument::LocalMode);

    // Quitting with no window open leaves nothing to restore; what is no description at all is
    // ignored.
    documents().closeAllDocuments();
    WindowRestoration::saveOpenWindows(documents());
    EXPECT_TRUE(WindowRestoration::takeSavedWindows().isEmpty());
    // One entry is not a map at all, the other a map whose kind is a number that must match
    // nothing; both are skipped, giving 0.
    EXPECT_EQ(WindowRestoration::restoreWindows({QStringLiteral("nonsense"), QVariantMap{{QStringLiteral("Kind"), 7}}},
                                                documents()),
              0);
    EXPECT_TRUE(documents().documents().empty());
}

} // namespace
