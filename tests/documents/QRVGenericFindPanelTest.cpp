// The find panel: its buttons' tags reaching the visible topic of the current document's window
// (and nothing without one), the search text shared through the find pasteboard, the text taken
// from the current selection, and the search of a topic's table.

#include "DocumentTestEnvironment.h"

#include "documents/QRVGenericFindPanel.h"
#include "platform/FindPasteboard.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>

namespace {

class QRVGenericFindPanelTest : public ConfigurationDocumentTest
{
protected:
    void SetUp() override
    {
        ConfigurationDocumentTest::SetUp();
        FindPasteboard::findPasteboard().clearContents();
    }

    void TearDown() override
    {
        FindPasteboard::findPasteboard().clearContents();
        ConfigurationDocumentTest::TearDown();
    }

    // A local document made current, showing its share topic, which takes find commands.
    FixtureListTopic *openSearchableShares(NFSConfigDocument **documentOut = nullptr)
    {
        NFSConfigDocument *document = openLocal();
        auto *shares = static_cast<FixtureListTopic *>(topicNamed(document, QStringLiteral("Share Definitions")));
        shares->findable = true;
        window(document)->selectIndexPath(window(document)->indexPathOfConfigurationNodeForTopic(shares));
        EXPECT_EQ(window(document)->visibleTopic(), shares);
        documents().noteDocumentBecameCurrent(document);
        if (documentOut)
            *documentOut = document;
        return shares;
    }

    static bool contains(const QVariant &row, const QString &text)
    {
        return row.toString().contains(text, Qt::CaseInsensitive);
    }
};

TEST_F(QRVGenericFindPanelTest, EveryTagReachesTheVisibleTopicOfTheCurrentDocumentOnly)
{
    QRVGenericFindPanel panel;
    NFSConfigDocument *first = nullptr;
    FixtureListTopic *firstShares = openSearchableShares(&first);
    NFSConfigDocument *second = nullptr;
    FixtureListTopic *secondShares = openSearchableShares(&second);
    ASSERT_EQ(documents().currentDocument(), second);

    EXPECT_TRUE(panel.canPerformFindOperations());
    for (int tag : {int(ConfigurationTopic::ShowFindInterface), int(ConfigurationTopic::FindNext),
                    int(ConfigurationTopic::FindPrevious), int(ConfigurationTopic::SetFindString)})
        panel.performFindOperation(tag);
    EXPECT_EQ(secondShares->findTags, (QList<int>{1, 2, 3, 7}));
    EXPECT_TRUE(firstShares->findTags.isEmpty()) << "only the current document's window is asked";

    // The buttons send their tags, and the first document serves once it is the current one.
    documents().noteDocumentBecameCurrent(first);
    panel.openPanel();
    panel.nextButton()->click();
    panel.previousButton()->click();
    EXPECT_EQ(firstShares->findTags, (QList<int>{2, 3}));
    EXPECT_EQ(secondShares->findTags.size(), 4);
    panel.closePanel();
}

TEST_F(QRVGenericFindPanelTest, WithoutADocumentWindowOrAFindableTopicTheButtonsDoNothing)
{
    QRVGenericFindPanel panel;
    panel.openPanel();
    EXPECT_FALSE(panel.canPerformFindOperations());
    EXPECT_FALSE(panel.nextButton()->isEnabled());
    EXPECT_FALSE(panel.previousButton()->isEnabled());
    panel.performFindOperation(ConfigurationTopic::FindNext);

    // A document whose visible topic takes no find commands.
    NFSConfigDocument *document = openLocal();
    FixtureTopic *client = topicNamed(document, QStringLiteral("Client Settings"));
    window(document)->selectIndexPath(window(document)->indexPathOfConfigurationNodeForTopic(client));
    documents().noteDocumentBecameCurrent(document);
    EXPECT_FALSE(panel.canPerformFindOperations());
    panel.performFindOperation(ConfigurationTopic::FindNext);
    EXPECT_TRUE(client->findTags.isEmpty());

    // Once it shows a topic that does, the buttons follow when another window becomes key.
    auto *shares = static_cast<FixtureListTopic *>(topicNamed(document, QStringLiteral("Share Definitions")));
    shares->findable = true;
    window(document)->selectIndexPath(window(document)->indexPathOfConfigurationNodeForTopic(shares));
    int announcements = 0;
    const auto observation = panel.observe(QRVGenericFindPanel::CanPerformFindOperationsKey, [&](const auto &) { ++announcements; });
    window(document)->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window(document)->window()));
    EXPECT_GE(announcements, 1);
    EXPECT_TRUE(panel.nextButton()->isEnabled());
    EXPECT_TRUE(panel.previousButton()->isEnabled());
    panel.closePanel();
}

TEST_F(QRVGenericFindPanelTest, TheSearchTextTravelsThroughTheFindPasteboard)
{
    FindPasteboard &pasteboard = FindPasteboard::findPasteboard();
    pasteboard.setString(QStringLiteral("/Volumes"));
    QRVGenericFindPanel panel;
    EXPECT_EQ(panel.searchString(), QStringLiteral("/Volumes")) << "a new panel starts with the pasteboard's text";
    EXPECT_EQ(panel.searchField()->text(), QStringLiteral("/Volumes"));

    // Typing changes the search text; writing it out makes the panel the pasteboard's owner.
    panel.searchField()->selectAll();
    QTest::keyClicks(panel.searchField(), QStringLiteral("export"));
    EXPECT_EQ(panel.searchString(), QStringLiteral("export"));
    const qint64 before = pasteboard.changeCount();
    panel.updateFindPasteboard();
    EXPECT_EQ(pasteboard.string(), QStringLiteral("export"));
    EXPECT_EQ(pasteboard.owner(), &panel);
    EXPECT_GT(pasteboard.changeCount(), before);

    // Someone else's text comes in when the application becomes active, into the field too.
    pasteboard.setString(QStringLiteral("/Users"));
    EXPECT_EQ(panel.searchString(), QStringLiteral("export")) << "nothing changes while the application stays in front";
    // (What the platform integration does when another program hands over the focus.)
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(panel.searchString(), QStringLiteral("/Users"));
    EXPECT_EQ(panel.searchField()->text(), QStringLiteral("/Users"));

    // An empty pasteboard leaves the text as it is.
    pasteboard.clearContents();
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(panel.searchString(), QStringLiteral("/Users"));
}

TEST_F(QRVGenericFindPanelTest, UseSelectionForFindTakesTheSelectedTextOfTheKeyWindowsField)
{
    QRVGenericFindPanel panel;
    panel.setSearchString(QStringLiteral("before"));
    QWidget keyWindow;
    auto *field = new QLineEdit(QStringLiteral("/Volumes/Data Disk"), &keyWindow);
    auto *button = new QPushButton(QStringLiteral("OK"), &keyWindow);
    button->move(0, 40);
    keyWindow.show();
    keyWindow.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&keyWindow));

    // The focus on a button: no text to take.
    button->setFocus();
    panel.takeSearchStringFromCurrentSelection();
    EXPECT_EQ(panel.searchString(), QStringLiteral("before"));

    field->setFocus();
    field->setSelection(9, 4);
    panel.takeSearchStringFromCurrentSelection();
    EXPECT_EQ(panel.searchString(), QStringLiteral("Data"));
    EXPECT_EQ(panel.searchField()->text(), QStringLiteral("Data"));
}

TEST_F(QRVGenericFindPanelTest, ATopicsTableIsSearchedWithThePanelsTextAndThePanelClosesOnAHit)
{
    QRVGenericFindPanel panel;
    NFSConfigDocument *document = nullptr;
    FixtureListTopic *shares = openSearchableShares(&document);
    shares->rows = {QStringLiteral("/Users"), QStringLiteral("/Volumes/Data"), QStringLiteral("/opt"), QStringLiteral("/Volumes/Backup")};
    QRVArrayController *table = shares->tableController();
    table->reload();
    // The topic does what a topic with a table does with the commands.
    QList<bool> answers;
    shares->whenFinding = [&](int tag) {
        answers.append(panel.performFindPanelActionOnTable(tag, *shares, table, &QRVGenericFindPanelTest::contains));
    };

    panel.performFindOperation(ConfigurationTopic::ShowFindInterface);
    EXPECT_TRUE(panel.findPanel()->isVisible());
    panel.searchField()->selectAll();
    QTest::keyClicks(panel.searchField(), QStringLiteral("volumes"));
    panel.nextButton()->click();
    EXPECT_EQ(table->selectionIndex(), 1);
    EXPECT_FALSE(panel.findPanel()->isVisible()) << "a hit closes the panel";
    EXPECT_EQ(FindPasteboard::findPasteboard().string(), QStringLiteral("volumes"));

    // The Find menu's commands go on from the selection, forward and back, wrapping around.
    panel.performFindOperation(ConfigurationTopic::FindNext);
    EXPECT_EQ(table->selectionIndex(), 3);
    panel.performFindOperation(ConfigurationTopic::FindNext);
    EXPECT_EQ(table->selectionIndex(), 1);
    panel.performFindOperation(ConfigurationTopic::FindPrevious);
    EXPECT_EQ(table->selectionIndex(), 3);

    // No match: the selection stays, and so does the open panel.
    panel.performFindOperation(ConfigurationTopic::ShowFindInterface);
    panel.setSearchString(QStringLiteral("/srv"));
    panel.performFindOperation(ConfigurationTopic::FindNext);
    EXPECT_EQ(table->selectionIndex(), 3);
    EXPECT_TRUE(panel.findPanel()->isVisible());
    EXPECT_EQ(answers, (QList<bool>{true, true, true, true, true, true, false}));
    panel.closePanel();
}

// The shared panel lives until the application object goes; the process must end cleanly after
// it (the test program ends right after its tests).
TEST_F(QRVGenericFindPanelTest, TheSharedPanelServesEveryWindowAndLastsToTheEnd)
{
    QRVGenericFindPanel &shared = QRVGenericFindPanel::sharedGenericFindPanel();
    EXPECT_EQ(&QRVGenericFindPanel::sharedGenericFindPanel(), &shared);
    FixtureListTopic *shares = openSearchableShares();
    shared.openPanel();
    shared.nextButton()->click();
    EXPECT_EQ(shares->findTags, QList<int>{ConfigurationTopic::FindNext});
    shared.closePanel();
}

TEST_F(QRVGenericFindPanelTest, PictureOfTheFindPanel)
{
    QRVGenericFindPanel panel;
    openSearchableShares();
    panel.setSearchString(QStringLiteral("/Volumes"));
    panel.openPanel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.findPanel()));
    EXPECT_TRUE(panel.nextButton()->isEnabled());
    EXPECT_TRUE(panel.findPanel()->grab().save(QDir(QStringLiteral(TARNWICK_BINARY_DIR)).filePath(QStringLiteral("QRVGenericFindPanel.png"))));
    panel.closePanel();
}

} // namespace
