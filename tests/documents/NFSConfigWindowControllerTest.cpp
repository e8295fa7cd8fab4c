/*
 * Exercises the configuration window the way a user does: selecting outline rows, clicking Apply
 * and Revert, triggering commands, moving the divider and closing the window. Widgets and actions
 * are found by object name below the document's window, while fixture topics hold the data, count
 * reads and writes, and can be made to fail or to run code in the middle of a write. Leaving an
 * edited topic raises a question, so its answer has to be queued before the selection changes. One
 * test swaps the scripted alerts for real message boxes, and the last renders a picture with the
 * topics that are built.
 */
#include "DocumentTestEnvironment.h"

#include "documents/NFSConfigDocumentData.h"
#include "documents/TitledConfigNode.h"
#include "documents/TitledConfigNodeModel.h"
#include "platform/SystemLayout.h"
#include "support/SheetPicture.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTest>

namespace {

class NFSConfigWindowControllerTest : public ConfigurationDocumentTest
{
protected:
    // Searches by type and object name. A missing part is recorded as a failure but the test goes
    // on with a null pointer, so a renamed widget in the window has to be renamed here too.
    template<class T>
    static T *part(NFSConfigDocument *document, const char *name)
    {
        T *found = window(document)->window()->findChild<T *>(QString::fromLatin1(name));
        EXPECT_TRUE(found) << name;
        return found;
    }

    static QAction *action(NFSConfigDocument *document, const char *name) { return part<QAction>(document, name); }

    // ASSERT_EQ returns from this helper alone, so the calling test continues after a mismatch. If
    // the visible topic is edited, the move asks a question first; queue the answer before
    // calling.
    static void show(NFSConfigDocument *document, FixtureTopic *topic)
    {
        window(document)->selectIndexPath(window(document)->indexPathOfConfigurationNodeForTopic(topic));
        ASSERT_EQ(window(document)->visibleTopic(), topic);
    }
};

TEST_F(NFSConfigWindowControllerTest, LeavingAnEditedTopicAsksWhatToDoWithTheChanges)
{
    struct Case
    {
        const char *name;
        // Button codes in the order of the buttons: 1000 is Save, 1001 Discard changes, 1002
        // Cancel.
        int answer;
        bool writeFails;
        // Whether the window gives up the topic and moves to the clicked row.
        bool leaves;
        QVariant contentAfter;
        bool editedAfter;
    };
    const QVariant stored = QVariantList{QStringLiteral("/Users")};
    const QVariant edited = QVariantList{QStringLiteral("/Volumes/Data")};
    // A save that fails must end like Cancel, with the topic still visible, its edits kept and the
    // document edited. Discard is the one case that brings the stored value back.
    const QList<Case> cases = {
        {"Save", 1000, false, true, edited, false},
        {"Save that fails", 1000, true, false, edited, true},
        {"Discard changes", 1001, false, true, stored, false},
        {"Cancel (also Escape and the close box)", 1002, false, false, edited, true},
    };
    for (const Case &testCase : cases) {
        NFSConfigDocument *document = openLocal();
        FixtureTopic *shares = topicNamed(document, QStringLiteral("Share Definitions"));
        // The store is filled and then read, so the topic starts from the stored value and Discard
        // has something definite to return to.
        shares->storeContent = stored;
        shares->readFromConfigurationStore();
        if (testCase.writeFails)
            shares->writeError = Error::posix(EACCES);
        show(document, shares);
        shares->edit(edited);
        ASSERT_TRUE(document->isDocumentEdited());
        // Cleared just before the step under test, so that first() below is the question about
        // leaving and not an earlier alert.
        m_alerts.shown.clear();
        // The second answer is for a further alert, such as the one that reports a failed write.
        // This is also why the count is checked with "at least 1".
        m_alerts.answers = {testCase.answer, QRVAlert::FirstButtonReturn};

        window(document)->selectIndexPath({0}); // the "NFS Client" header

        ASSERT_GE(m_alerts.shown.size(), 1) << testCase.name;
        const QRVAlert &question = m_alerts.shown.first();
        EXPECT_EQ(question.messageText, QStringLiteral("Do you want to save changes you made in the selected configuration area?"));
        EXPECT_EQ(question.informativeText, QStringLiteral("Your changes will be lost if you don't save them."));
        EXPECT_EQ(question.buttons, (QStringList{"Save", "Discard changes", "Cancel"}));
        EXPECT_EQ(question.cancelButtonIndex, 2) << "Escape and the close box mean Cancel";
        // A header has no topic, so a null visible topic means that the window has left the
        // shares.
        EXPECT_EQ(window(document)->visibleTopic() == nullptr, testCase.leaves) << testCase.name;
        // If the move is refused, the outline must go back to the topic's row; otherwise it would
        // mark the header while the shares are still shown.
        EXPECT_EQ(window(document)->selectionIndexPath(),
                  testCase.leaves ? QList<int>{0} : window(document)->indexPathOfConfigurationNodeForTopic(shares))
            << testCase.name;
        EXPECT_EQ(shares->content, testCase.contentAfter) << testCase.name;
        EXPECT_EQ(document->isDocumentEdited(), testCase.editedAfter) << testCase.name;
        document->close();
    }
}

TEST_F(NFSConfigWindowControllerTest, TopicsAddedAtRunTimeAppearInPlaceWithoutMovingTheSelection)
{
    NFSConfigDocument *document = openLocal();
    NFSConfigWindowController *controller = window(document);
    FixtureTopic *shares = topicNamed(document, QStringLiteral("Share Definitions"));
    show(document, shares);
    const QList<int> sharesPath = controller->indexPathOfConfigurationNodeForTopic(shares);
    QAbstractItemModel *model = controller->outlineModel();
    // Taken before the insertion, so it is also the row at which the new topic must appear.
    const int clientTopics = model->rowCount(model->index(0, 0));

    QStringList signalsSeen;
    QObject listening; // ends the connections with the test, before the document closes
    QObject::connect(model, &QAbstractItemModel::rowsInserted, &listening, [&](const QModelIndex &parent, int first, int last) {
        signalsSeen.append(QStringLiteral("inserted %1-%2 under %3").arg(first).arg(last).arg(parent.data().toString()));
    });
    // A model reset would make the view drop its selection and expanded rows, so it is recorded as
    // well and would break the exact comparison below.
    QObject::connect(model, &QAbstractItemModel::modelReset, &listening, [&] { signalsSeen.append(QStringLiteral("reset")); });
    m_alerts.shown.clear();

    // A second automounts topic, as one more directory node brings one.
    auto *added = static_cast<FixtureTopic *>(controller->createNewTopicAndNodeAsChildOf(
        controller->configurationNodes().front().get(), QStringLiteral("NFSAutoMountsTopic")));
    ASSERT_TRUE(added);
    // Set after the row has been inserted. The title check below therefore holds only if the model
    // asks the topic for its name each time and keeps no copy from the insertion.
    added->name = QStringLiteral("Automounts (/LDAPv3/ldap.example.com)");
    // Expects one signal for one row at the end of the client topics; with three topics there
    // before, the text is "inserted 3-3 under NFS Client".
    EXPECT_EQ(signalsSeen, QStringList{QStringLiteral("inserted %1-%1 under NFS Client").arg(clientTopics)});
    EXPECT_EQ(model->index(clientTopics, 0, model->index(0, 0)).data().toString(), added->name);
    EXPECT_EQ(controller->indexPathOfConfigurationNodeForTopic(added), (QList<int>{0, clientTopics}));
    // The shares sit under the other header, so a row added to NFS Client must leave their path as
    // it was.
    EXPECT_EQ(controller->selectionIndexPath(), sharesPath);
    EXPECT_EQ(controller->visibleTopic(), shares);
    EXPECT_TRUE(m_alerts.shown.isEmpty());

    // The new leaf is shown like any other.
    show(document, added);
    EXPECT_EQ(controller->selectedTopic(), added);
    // A leaf under the wrong kind of node, or without a header, is refused.
    EXPECT_FALSE(controller->createNewTopicAndNodeAsChildOf(nullptr, QStringLiteral("NFSAutoMountsTopic")));
    // A leaf that already stands for a topic, used to show that only a header can take new
    // children.
    TitledConfigNode *leaf = controller->configurationNodes().front()->children().front().get();
    EXPECT_FALSE(controller->createNewTopicAndNodeAsChildOf(leaf, QStringLiteral("NFSAutoMountsTopic")));
}

// The same two buttons have different roles by mode: Revert and Apply online, Close and Import...
// for a file. Online they follow the edited state, while Close is available without any edit.
TEST_F(NFSConfigWindowControllerTest, ApplyAndRevertFollowTheModeAndTheEditedState)
{
    NFSConfigDocument *local = openLocal();
    auto *revert = part<QPushButton>(local, "revertButton");
    auto *apply = part<QPushButton>(local, "applyButton");
    EXPECT_EQ(revert->text(), QStringLiteral("Revert"));
    EXPECT_EQ(apply->text(), QStringLiteral("Apply"));
    EXPECT_EQ(part<QLabel>(local, "configurationSourceMessage")->text(),
              QStringLiteral("Computer: %1").arg(local->hostSpecifier()));
    EXPECT_FALSE(revert->isEnabled());
    EXPECT_FALSE(apply->isEnabled());

    FixtureTopic *shares = topicNamed(local, QStringLiteral("Share Definitions"));
    show(local, shares);
    shares->edit(QVariantList{QStringLiteral("/Users")});
    EXPECT_TRUE(revert->isEnabled());
    EXPECT_TRUE(apply->isEnabled());

    // A click on a disabled button does nothing, so the single write also confirms that the button
    // was really enabled.
    QTest::mouseClick(apply, Qt::LeftButton);
    EXPECT_EQ(shares->writes, 1);
    EXPECT_EQ(shares->storeContent, QVariantList{QStringLiteral("/Users")});
    EXPECT_FALSE(revert->isEnabled()) << "applied: nothing left to revert";
    EXPECT_FALSE(apply->isEnabled());

    const QString path = filePath(QStringLiteral("file.nfsconfigxml"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(NFSConfigDocumentData::dataOfType({}, NFSConfigDocumentData::PropertyListType, nullptr));
    file.close();
    auto *fromFile = qobject_cast<NFSConfigDocument *>(documents().openDocumentWithContentsOfURL(path, false, nullptr));
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(part<QPushButton>(fromFile, "revertButton")->text(), QStringLiteral("Close"));
    EXPECT_TRUE(part<QPushButton>(fromFile, "revertButton")->isEnabled());
    EXPECT_EQ(part<QPushButton>(fromFile, "applyButton")->text(), QStringLiteral("Import..."));
    EXPECT_EQ(part<QLabel>(fromFile, "configurationSourceMessage")->text(), QStringLiteral("Loaded from file"));
}

TEST_F(NFSConfigWindowControllerTest, FailedApplyKeepsTheEditsAndSaysWhy)
{
    NFSConfigDocument *local = openLocal();
    FixtureTopic *shares = topicNamed(local, QStringLiteral("Share Definitions"));
    show(local, shares);
    shares->edit(QVariantList{QStringLiteral("/Users")});
    // Set after the edit and before Apply, so the failure hits the write and nothing earlier.
    shares->writeError = Error::posix(EPERM);
    m_alerts.shown.clear();

    // Action 1 is Apply, called directly and not through the button.
    window(local)->performConfigurationAction(1);

    ASSERT_EQ(m_alerts.shown.size(), 1);
    // The second sentence is the wording for EPERM, so the cause given by the topic has to reach
    // the alert's text.
    EXPECT_EQ(m_alerts.shown.first().messageText,
              QStringLiteral("The data could not be saved. The operating system did not allow this operation."));
    // The edits must outlive the failure and Apply must stay enabled, so that the user can try
    // again.
    EXPECT_TRUE(shares->isEdited());
    EXPECT_TRUE(part<QPushButton>(local, "applyButton")->isEnabled());
}

TEST_F(NFSConfigWindowControllerTest, CommandsAreEnabledAsTheWindowsStateAllows)
{
    NFSConfigDocument *local = openLocal();
    FixtureTopic *client = topicNamed(local, QStringLiteral("Client Settings"));
    // The cast is not checked at run time; it relies on the fixture making this topic a list
    // topic, whose rows are examined below.
    auto *shares = static_cast<FixtureListTopic *>(topicNamed(local, QStringLiteral("Share Definitions")));
    show(local, client);
    EXPECT_TRUE(action(local, "actionAddNewShare")->isEnabled());
    // Show commands are disabled for two different reasons here: number 2 belongs to Client
    // Settings, which is already visible, and number 0 to the automounts, for which no topic
    // exists.
    EXPECT_FALSE(action(local, "actionShowTopic2")->isEnabled()) << "the visible topic's show command";
    EXPECT_TRUE(action(local, "actionShowTopic4")->isEnabled());
    EXPECT_FALSE(action(local, "actionShowTopic0")->isEnabled()) << "no automounts topic without directory nodes";
    EXPECT_TRUE(action(local, "actionRefreshTopicContents")->isEnabled());
    EXPECT_FALSE(action(local, "actionNewRemoteDocument")->isEnabled()) << "nothing makes remote documents yet";
    EXPECT_FALSE(action(local, "actionTestHost")->isEnabled()) << "no host tester yet";

    // The new-share command from another topic switches to the shares and adds a row there.
    action(local, "actionAddNewShare")->trigger();
    EXPECT_EQ(window(local)->visibleTopic(), shares);
    EXPECT_EQ(shares->rows, QVariantList{QStringLiteral("new")});
    EXPECT_TRUE(action(local, "actionAddNewShare")->isEnabled()) << "the visible share topic can always add";

    // An edited topic with document data holds the window: no other topic can be brought up.
    m_alerts.answers = {1002};
    // The row added above has edited the shares, so this move asks first; the queued 1002 means
    // Cancel and keeps the shares in view.
    window(local)->selectIndexPath(window(local)->indexPathOfConfigurationNodeForTopic(client));
    EXPECT_EQ(window(local)->visibleTopic(), shares);
    client->edit(QVariantMap{{QStringLiteral("nfs.client.mount.options"), QStringLiteral("vers=3")}});
    EXPECT_FALSE(action(local, "actionShowTopic2")->isEnabled());
    EXPECT_FALSE(action(local, "actionRefreshTopicContents")->isEnabled()) << "edited: refresh would lose the edits";
    EXPECT_TRUE(action(local, "actionRevertDocumentToSaved")->isEnabled());

    // A toolbar tag without a command does nothing.
    window(local)->selectToolbarItem(5);
    EXPECT_EQ(window(local)->visibleTopic(), shares);
}

TEST_F(NFSConfigWindowControllerTest, TheSelectedTopicsTableIsExportedAsCSVThroughTheFileMenu)
{
    NFSConfigDocument *local = openLocal();
    QAction *exportCSV = action(local, "actionExportTopicAsCSV");
    ASSERT_TRUE(exportCSV);
    FixtureTopic *shares = topicNamed(local, QStringLiteral("Share Definitions"));
    // Assigned directly and not through edit(), so the topic stays unedited and the moves between
    // topics below raise no question.
    shares->content = QVariantList{QVariantMap{{QStringLiteral("ExportPath"), QStringLiteral("/srv/data")}}};

    // Only a topic with document data has a table to write; a header has none.
    show(local, topicNamed(local, QStringLiteral("Server Statistics")));
    EXPECT_FALSE(exportCSV->isEnabled());
    // Path {1} is the NFS Server header, which has no topic and so no table.
    window(local)->selectIndexPath({1});
    EXPECT_FALSE(exportCSV->isEnabled());
    show(local, shares);
    EXPECT_TRUE(exportCSV->isEnabled());

    // The panel offers CSV files only; the file is written where the user said.
    const QString path = filePath(QStringLiteral("shares.csv"));
    m_panels.answers = {DocumentSavePanel::Result{path, QStringLiteral("public.comma-separated-values-text")}};
    exportCSV->trigger();
    ASSERT_EQ(m_panels.requests.size(), 1);
    EXPECT_EQ(m_panels.requests.first().prompt, QStringLiteral("Export"));
    ASSERT_EQ(m_panels.requests.first().types.size(), 1);
    EXPECT_EQ(m_panels.requests.first().types.first().extensions, QStringList{QStringLiteral("csv")});
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    // FF FE is the byte order mark of UTF-16 in little-endian order.
    EXPECT_TRUE(bytes.startsWith("\xFF\xFE"));
    // Skips the two bytes of the mark and halves the rest, as a UTF-16 unit takes two bytes: 202
    // bytes would give (202 - 2) / 2 = 100 units. The units are read in the machine's own byte
    // order, so this fits a little-endian machine.
    EXPECT_TRUE(QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2), (bytes.size() - 2) / 2)
                    .contains(QStringLiteral("/srv/data")));
    EXPECT_TRUE(m_alerts.shown.isEmpty());

    // Cancel writes nothing and says nothing.
    m_panels.answers = {std::nullopt};
    exportCSV->trigger();
    // The count rises from 1 to 2, which shows that the panel did open again and that the
    // cancelled answer was the one used.
    EXPECT_EQ(m_panels.requests.size(), 2);
    EXPECT_TRUE(m_alerts.shown.isEmpty());

    // A place that cannot be written is said as a sheet of the window.
    m_panels.answers = {DocumentSavePanel::Result{filePath(QStringLiteral("missing/shares.csv")),
                                                  QStringLiteral("public.comma-separated-values-text")}};
    exportCSV->trigger();
    // The folder "missing" is not created by this test, so the file cannot be opened for writing.
    // This is the first alert of the test, hence exactly 1.
    ASSERT_EQ(m_alerts.shown.size(), 1);
    EXPECT_EQ(m_alerts.windows.first(), window(local)->window());
    EXPECT_FALSE(QFile::exists(filePath(QStringLiteral("missing/shares.csv"))));
}

TEST_F(NFSConfigWindowControllerTest, NewAutomountsGoToTheLocalNodeUnlessAnotherNodesTopicHoldsTheWindow)
{
    // The LDAP node comes first here, so a command that simply took the first Automounts topic
    // would end up on the wrong one.
    const QStringList nodes = {QStringLiteral("/LDAPv3/ldap.example.com"), QStringLiteral("/Local/Default")};
    setDirectoryNodeNames(nodes);
    NFSConfigDocument *local = openLocal();
    auto *remoteNode = static_cast<FixtureListTopic *>(topicNamed(local, QStringLiteral("Automounts"), nodes.at(0)));
    auto *localNode = static_cast<FixtureListTopic *>(topicNamed(local, QStringLiteral("Automounts"), nodes.at(1)));
    ASSERT_TRUE(remoteNode && localNode);
    show(local, remoteNode);

    action(local, "actionAddNewAutoMount")->trigger();
    EXPECT_EQ(window(local)->visibleTopic(), localNode) << "an unedited topic of another node is left";
    EXPECT_EQ(localNode->rows.size(), 1);
    EXPECT_TRUE(remoteNode->rows.isEmpty());

    // The row just added counts as an edit of the local node's topic, so leaving it asks; 1001
    // discards the change and lets show() go on.
    m_alerts.answers = {1001}; // leave the local node's new entry behind
    show(local, remoteNode);
    remoteNode->edit(QVariantList{QStringLiteral("edited")});
    // Works out the enabled state of the commands again after the edit, before it is checked.
    window(local)->validateUserInterfaceItems();
    EXPECT_TRUE(action(local, "actionAddNewAutoMount")->isEnabled()) << "the visible automounts topic can add";
    // Counted after the discard, so the comparison below holds whether or not discarding removed
    // the earlier row.
    const qsizetype localRows = localNode->rows.size();
    action(local, "actionAddNewAutoMount")->trigger();
    EXPECT_EQ(window(local)->visibleTopic(), remoteNode) << "an edited topic holds the window";
    EXPECT_EQ(localNode->rows.size(), localRows) << "and nothing is added elsewhere";
    // Being enabled says only that the command may be chosen; with an edited topic in the window,
    // triggering it adds no row to either node.
    EXPECT_TRUE(remoteNode->rows.isEmpty());
}

TEST_F(NFSConfigWindowControllerTest, TheDividerKeepsBothPanesWideEnough)
{
    NFSConfigDocument *local = openLocal();
    QMainWindow *main = window(local)->window();
    main->resize(1000, 600);
    // The splitter gets real sizes only once the window is shown and laid out, so the events are
    // processed before the sizes are read.
    main->show();
    auto *split = part<QSplitter>(local, "splitView");
    QCoreApplication::processEvents();
    // Asks for far less than either pane accepts. A request for 40 must end at 158 or more on the
    // outline's side, and below at 540 or more on the topic's side.
    split->setSizes({40, split->width()});
    EXPECT_GE(split->sizes().at(0), 158);
    split->setSizes({split->width(), 40});
    EXPECT_GE(split->sizes().at(1), 540);
    // The two minimums add up to 158 + 540 = 698, so a width of 760 leaves 62 for the handle and
    // margins, and both must still hold after shrinking.
    main->resize(760, 600);
    QCoreApplication::processEvents();
    EXPECT_GE(split->sizes().at(0), 158);
    EXPECT_GE(split->sizes().at(1), 540);
}

TEST_F(NFSConfigWindowControllerTest, TheOutlineStartsWideEnoughForItsLongestTitle)
{
    NFSConfigDocument *local = openLocal();
    QMainWindow *main = window(local)->window();
    auto *split = part<QSplitter>(local, "splitView");
    auto *outline = part<QTreeView>(local, "configNodeOutlineView");
    FixtureTopic *client = topicNamed(local, QStringLiteral("Client Settings"));
    const QString longName = QStringLiteral("Automounts from /LDAPv3/ldap.department.example.com");
    // Set before the window is first shown, because that is when the outline's starting width is
    // chosen.
    client->name = longName;
    main->resize(1000, 600);
    main->show();
    QCoreApplication::processEvents();
    // The cast is needed because QTreeView redeclares sizeHintForColumn as protected, while it is
    // public in QAbstractItemView. The limit is 1000 - 540 = 460; a wider title could not be shown
    // in full without taking room from the topic.
    ASSERT_LT(static_cast<QAbstractItemView *>(outline)->sizeHintForColumn(0), 1000 - 540) << "the title fits beside the topic";
    EXPECT_GE(split->sizes().at(0), static_cast<QAbstractItemView *>(outline)->sizeHintForColumn(0)) << "the longest title is not cut off";
    EXPECT_GE(split->sizes().at(1), 540) << "the topic keeps its room";
    const QList<int> clientPath = window(local)->indexPathOfConfigurationNodeForTopic(client);
    // The index path is header first, then row: the inner index finds the header from at(0), and
    // the outer one the topic below it from at(1).
    const QModelIndex clientIndex =
        outline->model()->index(clientPath.at(1), 0, outline->model()->index(clientPath.at(0), 0));
    EXPECT_EQ(clientIndex.data(Qt::ToolTipRole).toString(), longName) << "a title cut off by the user's divider";

    // Once the window is up, the divider stays where the user put it.
    split->setSizes({180, split->width() - 180});
    // Read back from the splitter and not assumed to be 180, since setSizes may adjust what it is
    // asked for.
    const int chosen = split->sizes().at(0);
    // Doubling the title makes the wanted width larger, so if showing the window again recomputed
    // the divider, the comparison below would notice.
    client->name = longName + longName;
    main->hide();
    main->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(split->sizes().at(0), chosen);
}

TEST_F(NFSConfigWindowControllerTest, TheCloseBoxOfAnEditedFileDocumentAsksFirst)
{
    const QString path = filePath(QStringLiteral("close.nfsconfigxml"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(NFSConfigDocumentData::dataOfType({{QStringLiteral("Exports"), QVariantList{QStringLiteral("/Users")}}},
                                                 NFSConfigDocumentData::PropertyListType, nullptr));
    file.close();
    // The cases share one file and depend on their order, because each opens what the one before
    // left on disk.
    struct Case
    {
        const char *name;
        int answer;
        bool closes;
        QVariant savedExports;
    };
    // Cancel leaves just "/Users". Save then writes both paths, and Don't Save expects both as
    // well, since they are already in the file by then; its own edit must merely not be written.
    const QList<Case> cases = {
        {"Cancel (also Escape)", 1002, false, QVariantList{QStringLiteral("/Users")}},
        {"Save", 1000, true, QVariantList{QStringLiteral("/Users"), QStringLiteral("/Volumes")}},
        {"Don't Save", 1001, true, QVariantList{QStringLiteral("/Users"), QStringLiteral("/Volumes")}},
    };
    for (const Case &testCase : cases) {
        auto *document = qobject_cast<NFSConfigDocument *>(documents().openDocumentWithContentsOfURL(path, false, nullptr));
        ASSERT_TRUE(document) << testCase.name;
        // Becomes null when the document is deleted, which is how the test tells a closed document
        // from one that stayed open.
        QPointer<NFSConfigDocument> alive = document;
        topicNamed(document, QStringLiteral("Share Definitions"))->edit(QVariantList{QStringLiteral("/Users"), QStringLiteral("/Volumes")});
        m_alerts.shown.clear();
        m_alerts.answers = {testCase.answer};

        window(document)->window()->close();
        QCoreApplication::processEvents();
        // processEvents does not deliver deferred deletions here, so they are sent explicitly;
        // without this a closed document could still look alive.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        ASSERT_EQ(m_alerts.shown.size(), 1) << testCase.name;
        EXPECT_EQ(m_alerts.shown.first().buttons, (QStringList{"Save", "Don't Save", "Cancel"}));
        EXPECT_EQ(m_alerts.shown.first().cancelButtonIndex, 2);
        EXPECT_EQ(alive.isNull(), testCase.closes) << testCase.name;
        QFile saved(path);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        const auto contents = NFSConfigDocumentData::readConfigurationAsPropertyList(true, saved.readAll(), nullptr);
        ASSERT_TRUE(contents);
        EXPECT_EQ(contents->value(QStringLiteral("Exports")), testCase.savedExports) << testCase.name;
        // After Cancel the document is still open. It is closed here so that the next case loads
        // the file anew and does not meet the edited document.
        if (alive)
            alive->close();
    }
}

TEST_F(NFSConfigWindowControllerTest, TheSwitchQuestionIsASheetOfTheWindowAndEscapeKeepsTheTopic)
{
    // Replaces the scripted answers with real message boxes, and has to happen before the question
    // is raised.
    QRVAlertPresenter::setSharedPresenter(std::make_unique<QRVMessageBoxAlertPresenter>());
    NFSConfigDocument *document = openLocal();
    NFSConfigWindowController *controller = window(document);
    controller->window()->resize(1000, 620);
    controller->showWindow();
    // The window must be on screen before a sheet can be attached to it and checked for
    // visibility.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
    FixtureTopic *shares = topicNamed(document, QStringLiteral("Share Definitions"));
    show(document, shares);
    shares->edit(QVariantList{QStringLiteral("/Users")});

    controller->selectIndexPath({0}); // returns at once: the question waits on the window
    // The box is found as a child of the window, which is also what makes it a sheet of that
    // window.
    auto *sheet = controller->window()->findChild<QMessageBox *>();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->text(), QStringLiteral("Do you want to save changes you made in the selected configuration area?"));
    // While the question waits, the two views differ on purpose: the topic area still shows the
    // shares, but the outline already marks the clicked header. The answer settles which one gives
    // way.
    EXPECT_EQ(controller->visibleTopic(), shares);
    EXPECT_EQ(controller->selectionIndexPath(), QList<int>{0});
    QCoreApplication::processEvents();
    // The sheet as the user sees it over the window.
    EXPECT_TRUE(saveSheetPicture(controller->window(), sheet, QStringLiteral("NFSConfigWindowSwitchQuestion.png")));
    // The window's own selection moves while the question is up ask nothing more.
    controller->selectIndexPath({1});
    // A second move during the question must not stack another box on the first.
    EXPECT_EQ(controller->window()->findChildren<QMessageBox *>().size(), 1);

    // Answering may delete the box, so it is watched through a QPointer and the wait below tests
    // the pointer before asking whether the box is visible.
    QPointer<QMessageBox> answered = sheet;
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answered || !answered->isVisible(); }, 5000));
    EXPECT_EQ(controller->visibleTopic(), shares);
    // Escape counts as Cancel: the outline returns from the header to the row of the shares, and
    // nothing is written.
    EXPECT_EQ(controller->selectionIndexPath(), controller->indexPathOfConfigurationNodeForTopic(shares));
    EXPECT_EQ(shares->content, QVariantList{QStringLiteral("/Users")}) << "the edits stay";
    EXPECT_EQ(shares->writes, 0);
    EXPECT_TRUE(document->isDocumentEdited());
}

TEST_F(NFSConfigWindowControllerTest, NoSecondApplyWhileOneWaitsAndClosingWaitsForItsEnd)
{
    NFSConfigDocument *document = openLocal();
    NFSConfigWindowController *controller = window(document);
    controller->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
    FixtureTopic *shares = topicNamed(document, QStringLiteral("Share Definitions"));
    show(document, shares);
    shares->edit(QVariantList{QStringLiteral("/Users")});
    auto *apply = part<QPushButton>(document, "applyButton");
    auto *revert = part<QPushButton>(document, "revertButton");
    QPointer<NFSConfigDocument> alive = document;

    bool secondApplyRefused = false;
    // Runs in the middle of the topic's write, so everything inside happens while the first Apply
    // is still under way. It captures the test's locals by reference.
    shares->whileWriting = [&] {
        EXPECT_FALSE(controller->takesInput());
        // The user clicks Apply and Revert again, and the window's close box.
        QTest::mouseClick(apply, Qt::LeftButton);
        QTest::mouseClick(revert, Qt::LeftButton);
        // Goes round the buttons, which may simply ignore clicks at this point, so the controller
        // and the document have to refuse a second run themselves.
        controller->performConfigurationAction(1);
        secondApplyRefused = !document->runSaveOperationForOnlineTopic(shares);
        // The request to close may not take effect now, but it must not be lost either; the end of
        // the test waits for it to be carried out.
        controller->window()->close();
        QTest::qWait(50); // the event loop turns while the helper is awaited
        EXPECT_TRUE(alive) << "the window closed under the running Apply";
        // The one read is from opening the document; a revert would have made it 2 and thrown away
        // the content being written.
        EXPECT_EQ(shares->reads, 1) << "Revert ran during Apply";
    };
    const int readsBefore = shares->reads;
    QTest::mouseClick(apply, Qt::LeftButton);
    // Cleared once the click has returned, so that no later write can call a function that refers
    // to this test's locals.
    shares->whileWriting = nullptr;
    EXPECT_EQ(readsBefore, 1);
    EXPECT_EQ(shares->writes, 1) << "a second Apply ran";
    EXPECT_TRUE(secondApplyRefused);
    EXPECT_EQ(shares->storeContent, QVariantList{QStringLiteral("/Users")});
    EXPECT_TRUE(controller->takesInput());
    // The close asked for during Apply happens now: the applied document closes without a question.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alive; }, 5000));
    // Apply has stored the edits, so the delayed close has nothing to ask about.
    EXPECT_TRUE(m_alerts.shown.isEmpty());
}

// Not a check: a picture of the window on the sample system, for a person to look at, written
// to the build folder as NFSConfigWindow.png. It uses the topics that are built, not fixtures.
TEST(NFSConfigWindowPictureTest, WindowOnTheSampleSystem)
{
    ScriptedAlertPresenter::install();
    // The root is a global setting, so it is remembered here and put back at the end; otherwise
    // later code in the same process would go on reading the sample system.
    const QString previousRoot = SystemLayout::root();
    // Has to come before the document opens, because online topics read their data as part of
    // opening.
    SystemLayout::setRoot(QStringLiteral(TARNWICK_SOURCE_DIR "/resources/sample-system"));
    DocumentController &documents = DocumentController::sharedDocumentController();
    documents.setDocumentFactory([] { return std::make_unique<NFSConfigDocument>(); });
    auto *document = qobject_cast<NFSConfigDocument *>(documents.openUntitledDocumentAndDisplay(true, nullptr));
    ASSERT_TRUE(document);
    NFSConfigWindowController *controller = document->mainWindowController();
    controller->window()->resize(1000, 620);
    // A build without any topic class gives an empty list, where front() would be undefined; the
    // picture then shows the window without a selected topic.
    if (!controller->configurationTopics().empty())
        controller->selectIndexPath(controller->indexPathOfConfigurationNodeForTopic(controller->configurationTopics().front()));
    // Lets layout and pending updates finish, so that the grabbed picture shows the selected topic
    // at the new size.
    QCoreApplication::processEvents();
    const QString picture = QDir(QStringLiteral(TARNWICK_BINARY_DIR)).filePath(QStringLiteral("NFSConfigWindow.png"));
    EXPECT_TRUE(controller->window()->grab().save(picture));
    // Closed before the root is switched back, so the document does not outlive the sample system
    // it was opened on.
    documents.closeAllDocuments();
    SystemLayout::setRoot(previousRoot);
}

} // namespace
