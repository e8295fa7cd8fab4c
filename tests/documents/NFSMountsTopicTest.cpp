// The active-mounts topic on a temporary system root: which file systems it lists and when it
// reads them again, unmounting through the helper, the Desktop icon, the mount report, and the
// manual mount with its arguments, its errors and the recent manual mounts.

#include "app/ApplicationBundle.h"
#include "app/QRVPrivilegedOperationPerformer.h"
#include "app/ScriptedAlertPresenter.h"
#include "documents/DocumentController.h"
#include "documents/NFSAutoMountsTopic.h"
#include "documents/NFSConfigDocument.h"
#include "documents/NFSConfigWindowController.h"
#include "documents/NFSExportDefsTopic.h"
#include "documents/NFSMountOptionsSheet.h"
#include "documents/NFSMountsTopic.h"
#include "documents/QRVArrayController.h"
#include "documents/QRVGenericFindPanel.h"
#include "documents/QRVOpenPanel.h"
#include "foundation/QRVWorkspaceMountMonitor.h"
#include "model/NFSMountInfo.h"
#include "model/QRVTarnwickError.h"
#include "platform/NotificationCenter.h"
#include "platform/SimulatedMountTable.h"
#include "platform/SystemLayout.h"
#include "protocol/QRVPrivilegedToolOperationSetNFS.h"
#include "support/SettingsFolderScope.h"
#include "support/StandInProgram.h"
#include "support/TemporarySystemRoot.h"

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "RecordingPerformer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <unistd.h>

namespace {

using Operation = QRVPrivilegedToolOperationSetNFS;

using Call = RecordedOperation;

// Builds one entry for SimulatedMountTable::write(), which replaces the simulated kernel state the
// topic reads. The tests usually write the table before they create the topic, because the topic
// reads it when it is made.
SimulatedMountTable::Mount simulatedMount(const QString &mountPoint, const QString &source, const QString &type,
                                          quint64 flags = 0)
{
    SimulatedMountTable::Mount mount;
    mount.mountPoint = mountPoint;
    mount.source = source;
    mount.type = type;
    mount.flags = flags;
    // The free column is freeBlocks over blocks: 500 of 1000 shows as "50.0 %", and a test that
    // lowers freeBlocks to 250 expects "25.0 %".
    mount.blockSize = 4096;
    mount.blocks = 1000;
    mount.freeBlocks = 500;
    mount.availableBlocks = 500;
    return mount;
}

// Keeps the topic's order, so comparing the result with a list checks the order as well as the
// contents.
QStringList mountPointsOf(const NFSMountsTopic &topic)
{
    QStringList paths;
    for (const QRVActiveFileSystem &fileSystem : topic.activeNFSFileSystems())
        paths.append(fileSystem.mountPointPath());
    return paths;
}

QString picturePath(const char *name)
{
    return QDir(QStringLiteral(TARNWICK_BINARY_DIR)).filePath(QString::fromLatin1(name));
}

// Runs the step once each time the dialog is shown, from the event loop of its modal session.
class DialogDriver : public QObject
{
public:
    // The driver does not own the dialog. Qt drops the event filter when the driver is destroyed,
    // so the driver has to live as long as the dialog is being driven.
    DialogDriver(QDialog *dialog, std::function<void()> step)
        : m_step(std::move(step))
    {
        dialog->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // The Show event arrives before the modal loop runs. The zero timer puts the step off
        // until that loop is turning, so that a step which closes the dialog really ends the loop.
        if (event->type() == QEvent::Show)
            QTimer::singleShot(0, this, m_step);
        // False lets the dialog handle the event itself; true would swallow its Show event.
        return false;
    }

private:
    std::function<void()> m_step;
};

// Gives each test its own system root, settings folder and home folder, and replaces the
// privileged helper with a performer that notes its calls in m_calls and takes its results from
// m_failures. Alerts are answered from m_alerts.answers and collected in m_alerts.shown. A test
// therefore sets the answers and failures first, acts on the topic, and then compares what was
// recorded.
class NFSMountsTopicTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid() && m_settings.isValid() && m_home.isValid());
        QSettings().remove(NFSMountsTopic::RecentStaticMountsDefaultsKey);
        // The performer gets pointers to the two members, so a test can change m_failures or clear
        // m_calls at any time without installing a new performer.
        QRVPrivilegedOperationPerformer::setSharedPerformer(std::make_unique<RecordingPerformer>(&m_calls, &m_failures));
        m_previousHome = qgetenv("HOME");
        // The Desktop folder is found below HOME, so this keeps icons made by the tests out of the
        // real user's Desktop.
        qputenv("HOME", QFile::encodeName(m_home.path()));
        ASSERT_TRUE(QDir(m_home.path()).mkdir(QStringLiteral("Desktop")));
        ASSERT_TRUE(m_root.makeFolder(QStringLiteral("/Volumes")));
    }

    void TearDown() override
    {
        // The performer points into this fixture and must be gone before m_calls and m_failures
        // are destroyed.
        QRVPrivilegedOperationPerformer::setSharedPerformer(nullptr);
        qputenv("HOME", m_previousHome);
    }

    // The stand-in mount programs in the root's /sbin, as the topic and the helper run them.
    bool installMountPrograms() const
    {
        if (!m_root.makeFolder(QStringLiteral("/sbin")))
            return false;
        for (const QString &name : {QStringLiteral("mount"), QStringLiteral("umount")}) {
            const QString target = m_root.path(QStringLiteral("/sbin/") + name);
            // QFile::copy() does not overwrite, so a second call on the same root returns false.
            if (!QFile::copy(StandInProgram::path(name), target))
                return false;
            // Sets mode 0755 explicitly, so the copies can be run whatever permissions the built
            // programs have.
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                              | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        }
        return true;
    }

    static std::unique_ptr<NFSMountsTopic> makeTopic()
    {
        std::unique_ptr<NFSMountsTopic> topic = ConfigurationTopic::create<NFSMountsTopic>();
        // An ASSERT cannot be used in a function that returns a value, so this only records the
        // failure; the callers assert again before they use the topic.
        EXPECT_TRUE(topic);
        return topic;
    }

    // Clears first and then adds row by row, so an empty list means no selection and two rows mean
    // a multiple selection.
    static void select(NFSMountsTopic &topic, const QList<qsizetype> &rows)
    {
        topic.mountsController()->selectionModel()->clearSelection();
        for (const qsizetype row : rows)
            topic.mountsController()->selectionModel()->select(
                topic.mountsController()->index(int(row), 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // Builds a stored recent-mount entry in the form the topic itself writes: the request's
    // property list and the owned flag, each under its own key.
    static QVariantMap recentEntry(const QString &specifier, const QString &mountPoint, const QStringList &options,
                                   bool owned)
    {
        NFSAutoMountRequest request;
        request.setMountSpecifier(specifier);
        request.setMountPoint(mountPoint);
        // A new request already carries an option (resvport, as a later test shows). Without the
        // reset it would slip into the entry beside the options asked for.
        request.resetAllOptions();
        request.setOptionsFromList(options);
        return {{NFSMountsTopic::MountRequestKey, request.propertyList()}, {NFSMountsTopic::OwnedMountKey, owned}};
    }

    TemporarySystemRoot m_root;
    SettingsFolderScope m_settings;
    QTemporaryDir m_home;
    QByteArray m_previousHome;
    // Installed anew for each test, so no answers or alerts carry over from the test before.
    ScriptedAlertPresenter::State &m_alerts = ScriptedAlertPresenter::install();
    QList<Call> m_calls;
    // Keyed by operation code. A null error stands for success, so a table row can always supply
    // an entry here, even when nothing should fail.
    QHash<quint64, Error> m_failures;
};

// The first argument of the ExecuteUtility calls that the tests expect; it names the application
// on whose behalf the utility runs.
QString bundlePath()
{
    return ApplicationBundle::mainBundle().bundlePath();
}

} // namespace

TEST_F(NFSMountsTopicTest, ListsOnlyNFSFileSystemsInTheKernelsOrder)
{
    EXPECT_TRUE(NFSMountsTopic::isRelevantInConfigurationMode(ConfigurationTopic::LocalComputerMode));
    EXPECT_FALSE(NFSMountsTopic::isRelevantInConfigurationMode(ConfigurationTopic::DirectoryServerMode));
    EXPECT_FALSE(NFSMountsTopic::isRelevantInConfigurationMode(ConfigurationTopic::FileMode));
    EXPECT_FALSE(NFSMountsTopic::isRelevantForServer());
    EXPECT_FALSE(NFSMountsTopic::isKeepingDocumentData());

    // The two entries of type "nfs" with different flags show that an automounted share is listed
    // like any other, while the trigger at /net is dropped for its type and not for its flag.
    ASSERT_TRUE(SimulatedMountTable::write({
        simulatedMount(QStringLiteral("/Volumes/a"), QStringLiteral("fileserver:/a"), QStringLiteral("nfs")),
        simulatedMount(QStringLiteral("/Volumes/v4"), QStringLiteral("fileserver:/v4"), QStringLiteral("nfs4")),
        simulatedMount(QStringLiteral("/net"), QStringLiteral("map -hosts"), QStringLiteral("autofs"),
                       QRVActiveFileSystem::Automounted),
        simulatedMount(QStringLiteral("/Volumes/disk"), QStringLiteral("/dev/sdb1"), QStringLiteral("ext4")),
        simulatedMount(QStringLiteral("/net/fileserver/export"), QStringLiteral("fileserver:/export"),
                       QStringLiteral("nfs"), QRVActiveFileSystem::Automounted),
        simulatedMount(QStringLiteral("/Volumes/second"), QStringLiteral("fileserver:/second"), QStringLiteral("nfs")),
    }));
    const auto topic = makeTopic();
    ASSERT_TRUE(topic);
    EXPECT_EQ(topic->localizedName(), QStringLiteral("Active Mounts"));
    // The root's own file system, the automounter's trigger, the disk and the version 4 entry
    // are left out; the order is the kernel's.
    EXPECT_EQ(mountPointsOf(*topic), (QStringList{QStringLiteral("/Volumes/a"), QStringLiteral("/net/fileserver/export"),
                                                  QStringLiteral("/Volumes/second")}));
    EXPECT_EQ(topic->mountsController()->rowCount(), 3);
    // Column 0 is the mount point, 1 the source and 2 the free space. Row 1 is the automount,
    // because the entries before it that are not listed leave no gaps.
    EXPECT_EQ(topic->mountsController()->index(1, 1).data().toString(), QStringLiteral("fileserver:/export"));
    EXPECT_EQ(topic->mountsController()->index(0, 2).data().toString(), QStringLiteral("50.0 %"));

    // The action follows the selection: an automount gets an icon, anything else an unmount.
    select(*topic, {1});
    // The button's text changes with the selected row: row 1 carries the Automounted flag, row 0
    // does not.
    EXPECT_EQ(topic->mountActionButton()->text(), QStringLiteral("Create Desktop icon..."));
    select(*topic, {0});
    EXPECT_EQ(topic->mountActionButton()->text(), QStringLiteral("Unmount"));
    select(*topic, {});
    EXPECT_FALSE(topic->mountActionButton()->isEnabled());

    // The find commands search mount points and sources, whatever their case, from the selection on.
    QRVGenericFindPanel::sharedGenericFindPanel().setSearchString(QStringLiteral("FILESERVER:/"));
    select(*topic, {0});
    // All three sources contain the search text when case is ignored. From row 0 the search has to
    // move on to row 1 and not find the selected row again; the previous match is then row 0.
    topic->performFindPanelAction(ConfigurationTopic::FindNext);
    EXPECT_EQ(topic->mountsController()->selectedContentIndexes(), QList<qsizetype>{1});
    topic->performFindPanelAction(ConfigurationTopic::FindPrevious);
    EXPECT_EQ(topic->mountsController()->selectedContentIndexes(), QList<qsizetype>{0});
    QRVGenericFindPanel::sharedGenericFindPanel().setSearchString(QStringLiteral("/second"));
    // "/second" occurs in row 2 alone, so the search passes over row 1.
    topic->performFindPanelAction(ConfigurationTopic::FindNext);
    EXPECT_EQ(topic->mountsController()->selectedContentIndexes(), QList<qsizetype>{2});
    QRVGenericFindPanel::sharedGenericFindPanel().setSearchString(QStringLiteral("elsewhere"));
    // A search without a match leaves the selection where it was, here on row 2.
    topic->performFindPanelAction(ConfigurationTopic::FindNext);
    EXPECT_EQ(topic->mountsController()->selectedContentIndexes(), QList<qsizetype>{2});
}

// Follows one topic through several states of the mount table. Two ways of refreshing are kept
// apart: the announcement on the default center, which acts at once, and the workspace
// notifications, which arrive later through the event loop. The posted list shows which mount
// points the monitor reported and in what order.
TEST_F(NFSMountsTopicTest, ReadsTheListAgainOnMountsUnmountsAndAutomountChanges)
{
    const auto topic = makeTopic();
    ASSERT_TRUE(topic);
    EXPECT_TRUE(topic->activeNFSFileSystems().isEmpty());
    ASSERT_TRUE(topic->updateTimer());
    EXPECT_TRUE(topic->updateTimer()->isActive());
    // The interval is in milliseconds, so this is one minute.
    EXPECT_EQ(topic->updateTimer()->interval(), 60000);

    QStringList posted;
    // With an empty name and no sender the observer receives mount and unmount notifications
    // alike, so the order between the two kinds can be checked.
    const NotificationCenter::Token token = NotificationCenter::workspaceCenter().addObserver(
        QString(), nullptr, nullptr, [&posted](const Notification &notification) {
            posted.append(notification.name + QLatin1Char(' ')
                          + notification.userInfo.value(QRVWorkspaceMountMonitor::DevicePathKey).toString());
        });
    // The observer writes to the local list by reference and must be removed before that list goes
    // out of scope, also when an ASSERT returns early.
    const auto stopObserving = qScopeGuard([token] { NotificationCenter::workspaceCenter().removeObserver(token); });
    const QString mountedA = QStringLiteral("NSWorkspaceDidMountNotification /Volumes/a");

    // The automounts topic's announcement refreshes at once, before the workspace has noticed.
    ASSERT_TRUE(SimulatedMountTable::write(
        {simulatedMount(QStringLiteral("/Volumes/a"), QStringLiteral("fileserver:/a"), QStringLiteral("nfs"))}));
    NotificationCenter::defaultCenter().post(NFSMountsTopic::AutoMountConfigurationDidChangeNotification, this);
    // Checked without running the event loop: the observers are called inside post(), so the list
    // has to be new already.
    EXPECT_EQ(mountPointsOf(*topic), QStringList{QStringLiteral("/Volumes/a")});
    // Waits until the workspace has also reported this mount. Otherwise its late notification
    // could land in the list after the clearing below and spoil the next comparison.
    ASSERT_TRUE(QTest::qWaitFor([&] { return posted == QStringList{mountedA}; }, 5000)) << qPrintable(posted.join(", "));

    // A mount and an unmount in the simulated kernel state reach the topic through the
    // workspace's notifications, one for each mount point that came or went.
    posted.clear();
    ASSERT_TRUE(SimulatedMountTable::write(
        {simulatedMount(QStringLiteral("/Volumes/a"), QStringLiteral("fileserver:/a"), QStringLiteral("nfs")),
         simulatedMount(QStringLiteral("/Volumes/b"), QStringLiteral("fileserver:/b"), QStringLiteral("nfs"))}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return topic->activeNFSFileSystems().size() == 2; }, 5000));
    // The mount at /Volumes/a is still in the table and unchanged, so /Volumes/b alone is
    // reported.
    EXPECT_EQ(posted, QStringList{QStringLiteral("NSWorkspaceDidMountNotification /Volumes/b")});
    ASSERT_TRUE(SimulatedMountTable::write(
        {simulatedMount(QStringLiteral("/Volumes/b"), QStringLiteral("fileserver:/b"), QStringLiteral("nfs"))}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return mountPointsOf(*topic) == QStringList{QStringLiteral("/Volumes/b")}; }, 5000));
    // The list was not cleared in between, so it holds the mount from the previous step followed
    // by this unmount.
    EXPECT_EQ(posted, (QStringList{QStringLiteral("NSWorkspaceDidMountNotification /Volumes/b"),
                                   QStringLiteral("NSWorkspaceDidUnmountNotification /Volumes/a")}));

    // Another share on the same folder is an unmount and a mount.
    posted.clear();
    ASSERT_TRUE(SimulatedMountTable::write(
        {simulatedMount(QStringLiteral("/Volumes/b"), QStringLiteral("otherserver:/b"), QStringLiteral("nfs"))}));
    // The mount point stays the same and just the source changes, so the number of listed mounts
    // cannot show the change; the two notifications can.
    EXPECT_TRUE(QTest::qWaitFor([&] { return posted.size() == 2; }, 5000));
    // The unmount comes first. In the other order, an observer that keeps track by path would end
    // up without the mount.
    EXPECT_EQ(posted, (QStringList{QStringLiteral("NSWorkspaceDidUnmountNotification /Volumes/b"),
                                   QStringLiteral("NSWorkspaceDidMountNotification /Volumes/b")}));
    EXPECT_EQ(topic->activeNFSFileSystems().first().mountSourcePath(), QStringLiteral("otherserver:/b"));
}

// Uses a real document window, because whether the topic is selected is decided by its window. The
// timed update is called directly, which spares the test a minute of waiting.
TEST_F(NFSMountsTopicTest, TheMinutelyRefreshWorksOnlyWhileTheTopicIsSelected)
{
    // The exports topic is selected later in this test; the short interval of 10 ms is for its
    // lookup and is set back at the end because it is shared by all topics of that class.
    NFSExportDefsTopic::setDaemonLookupInterval(10);
    const auto restoreLookup = qScopeGuard([] { NFSExportDefsTopic::setDaemonLookupInterval(NFSExportDefsTopic::DaemonLookupIntervalMs); });
    auto mount = simulatedMount(QStringLiteral("/Volumes/a"), QStringLiteral("fileserver:/a"), QStringLiteral("nfs"));
    ASSERT_TRUE(SimulatedMountTable::write({mount}));
    DocumentController &documents = DocumentController::sharedDocumentController();
    documents.setDocumentFactory([] { return std::make_unique<NFSConfigDocument>(); });
    auto *document = qobject_cast<NFSConfigDocument *>(documents.openUntitledDocumentAndDisplay(false, nullptr));
    ASSERT_TRUE(document);
    // Closing can leave objects waiting for deleteLater(). Sending the deferred deletions here
    // destroys them while the fixture's root and settings still exist.
    const auto closeAll = qScopeGuard([&documents] {
        documents.closeAllDocuments();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    NFSConfigWindowController *window = document->mainWindowController();
    // The window holds the topic, so the pointer is good until the documents are closed.
    auto *topic = dynamic_cast<NFSMountsTopic *>(window->firstTopicForClass(QStringLiteral("NFSMountsTopic")));
    ASSERT_TRUE(topic);
    // Reads the text the table shows and not the mount table, so it reveals whether the topic has
    // read the file systems again.
    const auto freeShown = [topic] { return topic->mountsController()->index(0, 2).data().toString(); };
    EXPECT_EQ(freeShown(), QStringLiteral("50.0 %"));

    // Only the statistics change: nothing was mounted or unmounted, so only the timer sees it.
    mount.freeBlocks = 250;
    ASSERT_TRUE(SimulatedMountTable::write({mount}));
    ConfigurationTopic *other = window->firstTopicForClass(QStringLiteral("NFSExportDefsTopic"));
    ASSERT_TRUE(other);
    window->selectIndexPath(window->indexPathOfConfigurationNodeForTopic(other));
    ASSERT_EQ(window->selectedTopic(), other);
    // With the exports topic selected the update must do nothing, so the old 50.0 % stays although
    // the table already says 250 of 1000.
    topic->performTimedUpdate();
    EXPECT_EQ(freeShown(), QStringLiteral("50.0 %"));

    window->selectIndexPath(window->indexPathOfConfigurationNodeForTopic(topic));
    ASSERT_EQ(window->selectedTopic(), topic);
    // Selecting the topic does not read the list by itself; the new figure appears with the next
    // timed update.
    EXPECT_EQ(freeShown(), QStringLiteral("50.0 %"));
    topic->performTimedUpdate();
    EXPECT_EQ(freeShown(), QStringLiteral("25.0 %"));
    EXPECT_TRUE(window->canPerformManualMount());
}

// Each row scripts the results of the unmount and the deletion and the answer to the question,
// then compares the alerts and the helper's operations with what is expected. The deletion may
// follow after a successful unmount, an empty folder and a Yes, and after nothing less.
TEST_F(NFSMountsTopicTest, UnmountAsksToRemoveOnlyAnEmptiedFolder)
{
    struct Case
    {
        const char *name;
        Error unmountError;
        bool folderHoldsFiles;
        // Zero where no question is expected. The answer is still put into the script, but nothing
        // takes it.
        int removalAnswer;
        Error deletionError;
        QStringList messages;
        QList<quint64> operations;
    };
    // The row with code 0 has an error object that is not null, yet it counts as success: the
    // question about the folder comes up and no error is shown.
    const QList<Case> cases = {
        {"emptied folder removed", Error(), false, QRVAlert::SecondButtonReturn, Error(),
         {QStringLiteral("Do you like to remove the mount point?")}, {Operation::ExecuteUtility, Operation::DeleteFileObjects}},
        {"emptied folder kept", Error(), false, QRVAlert::FirstButtonReturn, Error(),
         {QStringLiteral("Do you like to remove the mount point?")}, {Operation::ExecuteUtility}},
        {"folder with files not asked about", Error(), true, 0, Error(), {}, {Operation::ExecuteUtility}},
        {"unmount refused", Error::posix(EBUSY), false, 0, Error(),
         {QStringLiteral("The operating system did not accept the unmount request.")}, {Operation::ExecuteUtility}},
        {"code 0 is success", Error(QStringLiteral("com.quorvel.error.privileged-operation"), 0), false,
         QRVAlert::FirstButtonReturn, Error(), {QStringLiteral("Do you like to remove the mount point?")},
         {Operation::ExecuteUtility}},
        {"removal fails", Error(), false, QRVAlert::SecondButtonReturn, Error::posix(ENOTEMPTY),
         {QStringLiteral("Do you like to remove the mount point?"),
          QStringLiteral("An error occurred when trying to delete the mount point.")},
         {Operation::ExecuteUtility, Operation::DeleteFileObjects}},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The rows share one root, so each starts by making the folder if needed and taking away
        // the file, whatever the row before left behind.
        ASSERT_TRUE(m_root.makeFolder(QStringLiteral("/Volumes/a")));
        QFile::remove(m_root.path(QStringLiteral("/Volumes/a/file")));
        if (testCase.folderHoldsFiles) {
            ASSERT_TRUE(m_root.writeFile(QStringLiteral("/Volumes/a/file"), "x"));
        }
        ASSERT_TRUE(SimulatedMountTable::write(
            {simulatedMount(QStringLiteral("/Volumes/a"), QStringLiteral("fileserver:/a"), QStringLiteral("nfs"))}));
        const auto topic = makeTopic();
        ASSERT_TRUE(topic);
        QWidget window;
        // Gives the sheets a known window, so the test can check below that the question and the
        // errors are both shown on it.
        topic->redirectSheetsToWindow(&window);
        m_calls.clear();
        m_failures = {{Operation::ExecuteUtility, testCase.unmountError}, {Operation::DeleteFileObjects, testCase.deletionError}};
        m_alerts.shown.clear();
        m_alerts.windows.clear();
        // The second answer closes the error alert that follows when the deletion fails; the other
        // rows do not reach it.
        m_alerts.answers = {testCase.removalAnswer, QRVAlert::FirstButtonReturn};
        select(*topic, {0});
        topic->performMountAction();

        QStringList messages;
        for (const QRVAlert &alert : m_alerts.shown)
            messages.append(alert.messageText);
        EXPECT_EQ(messages, testCase.messages);
        for (QWidget *sheetWindow : m_alerts.windows)
            EXPECT_EQ(sheetWindow, &window);
        QList<quint64> operations;
        for (const Call &call : m_calls)
            operations.append(call.code);
        EXPECT_EQ(operations, testCase.operations);
        // Asserted and not just expected, because the next line reads the first call.
        ASSERT_FALSE(m_calls.isEmpty());
        // The helper is given the mount point as the system names it, without the path of the
        // temporary root in front.
        EXPECT_EQ(m_calls[0], (Call{Operation::ExecuteUtility, {bundlePath(), QStringLiteral("umount"), QStringLiteral("/Volumes/a")}}));
        if (m_calls.size() > 1) {
            EXPECT_EQ(m_calls[1], (Call{Operation::DeleteFileObjects,
                                        {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("/Volumes/a")}}));
        }
        if (!testCase.messages.isEmpty() && testCase.messages.first() == QLatin1String("Do you like to remove the mount point?")) {
            EXPECT_EQ(m_alerts.shown[0].informativeText,
                      QStringLiteral("The folder at '/Volumes/a' is empty now. If you no longer need it, it could be removed."));
            EXPECT_EQ(m_alerts.shown[0].buttons, (QStringList{QStringLiteral("No"), QStringLiteral("Yes")}));
        }
        // The code is checked as well as the null state, because the row with code 0 shows the
        // question and not an error as its first alert.
        if (!testCase.unmountError.isNull() && testCase.unmountError.code() != 0) {
            EXPECT_EQ(m_alerts.shown[0].informativeText,
                      QStringLiteral("The detailed error message is: %1\n\nPlease resolve this problem and retry.")
                          .arg(testCase.unmountError.localizedDescription()));
        }
        // The failed deletion is the second alert, after the question, hence index 1.
        if (!testCase.deletionError.isNull()) {
            EXPECT_EQ(m_alerts.shown[1].informativeText,
                      QStringLiteral("The detailed error message is: %1\n\nPlease resolve this problem and retry.")
                          .arg(testCase.deletionError.localizedDescription()));
        }
    }
}

// Both actions need exactly one selected row. None and two are tried in turn, and neither may
// reach the helper, show an alert or open a sheet.
TEST_F(NFSMountsTopicTest, WithoutASingleSelectionTheActionsOnlyBeep)
{
    ASSERT_TRUE(SimulatedMountTable::write(
        {simulatedMount(QStringLiteral("/Volumes/a"), QStringLiteral("fileserver:/a"), QStringLiteral("nfs")),
         simulatedMount(QStringLiteral("/Volumes/b"), QStringLiteral("fileserver:/b"), QStringLiteral("nfs"))}));
    const auto topic = makeTopic();
    ASSERT_TRUE(topic);
    for (const QList<qsizetype> &rows : {QList<qsizetype>{}, QList<qsizetype>{0, 1}}) {
        select(*topic, rows);
        topic->performMountAction();
        topic->openMountInfoSheet();
    }
    EXPECT_TRUE(m_calls.isEmpty());
    EXPECT_TRUE(m_alerts.shown.isEmpty());
    EXPECT_FALSE(topic->mountInfoSheet()->isVisible());
    EXPECT_FALSE(topic->desktopIconSheet()->isVisible());
}

// Opens the icon sheet once for each name on the same topic and Desktop, so icons made by earlier
// rows stay in place. A row with a message expects a refusal and no link; a row without one
// expects a symbolic link to the mount point.
TEST_F(NFSMountsTopicTest, AnAutomountGetsADesktopIconInsteadOfAnUnmount)
{
    ASSERT_TRUE(m_root.makeFolder(QStringLiteral("/net/fileserver/export")));
    ASSERT_TRUE(SimulatedMountTable::write({simulatedMount(QStringLiteral("/net/fileserver/export"),
                                                           QStringLiteral("fileserver:/export"), QStringLiteral("nfs"),
                                                           QRVActiveFileSystem::Automounted)}));
    const auto topic = makeTopic();
    ASSERT_TRUE(topic);
    QWidget window;
    topic->redirectSheetsToWindow(&window);
    const QString desktop = m_home.filePath(QStringLiteral("Desktop"));
    // Opening the temporary file for writing creates it empty; it is closed again at the end of
    // the statement.
    ASSERT_TRUE(QFile(desktop + QStringLiteral("/taken")).open(QIODevice::WriteOnly));

    struct Case
    {
        const char *name;
        // Empty stands for the name the sheet proposes, which is the last part of the mount point:
        // "export" for /net/fileserver/export.
        QString iconName;
        QString message; // empty: the icon is made
    };
    const QString exists = QStringLiteral("An object with that name already exists on your Desktop.");
    // The names "../escape" and ".." would lead out of the Desktop folder or mean its parent. They
    // are refused with the same message as a name that is taken.
    const QList<Case> cases = {
        {"the mount point's name", QString(), QString()},
        {"a name already on the Desktop", QStringLiteral("taken"), exists},
        {"a name with a slash", QStringLiteral("../escape"), exists},
        {"the folder itself", QStringLiteral(".."), exists},
        {"another name", QStringLiteral("Export on fileserver"), QString()},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        m_alerts.shown.clear();
        select(*topic, {0});
        topic->performMountAction();
        ASSERT_TRUE(topic->desktopIconSheet()->isVisible());
        // The proposal is filled in afresh at each opening, so a name typed for the row before
        // must not remain.
        EXPECT_EQ(topic->desktopIconField()->text(), QStringLiteral("export"));
        if (testCase.iconName.isEmpty()) {
            // Not a check: a picture of the sheet as it comes up.
            QCoreApplication::processEvents();
            EXPECT_TRUE(topic->desktopIconSheet()->grab().save(picturePath("NFSMountsTopicDesktopIcon.png")));
        }
        EXPECT_TRUE(topic->desktopIconOKButton()->isEnabled());
        topic->desktopIconField()->clear();
        // An empty name disables OK, since it would mean the Desktop folder itself.
        EXPECT_FALSE(topic->desktopIconOKButton()->isEnabled());
        const QString name = testCase.iconName.isEmpty() ? QStringLiteral("export") : testCase.iconName;
        topic->desktopIconField()->setText(name);
        // 1 ends the sheet with OK, 0 with Cancel.
        topic->closeDesktopIconSheet(1);
        EXPECT_FALSE(topic->desktopIconSheet()->isVisible());
        // The icon is made by the application itself and never goes through the helper.
        EXPECT_TRUE(m_calls.isEmpty());
        if (testCase.message.isEmpty()) {
            EXPECT_TRUE(m_alerts.shown.isEmpty());
            const QFileInfo link(desktop + QLatin1Char('/') + name);
            EXPECT_TRUE(link.isSymLink());
            // The link has to point into the temporary root, where the mount point really lies in
            // this test, and not to the same path on the machine.
            EXPECT_EQ(link.symLinkTarget(), m_root.path(QStringLiteral("/net/fileserver/export")));
        } else {
            ASSERT_EQ(m_alerts.shown.size(), 1);
            EXPECT_EQ(m_alerts.shown[0].messageText, testCase.message);
            EXPECT_EQ(m_alerts.shown[0].informativeText,
                      QStringLiteral("Please select a name different from '%1' and retry.").arg(name));
        }
    }
    // "../escape" below Desktop would be this path in the home folder.
    EXPECT_FALSE(QFileInfo::exists(m_home.filePath(QStringLiteral("escape"))));
    // Three entries: the file "taken" and the links "export" and "Export on fileserver".
    // QDir::System also lists links whose target is missing, so a stray one would be counted.
    EXPECT_EQ(QDir(desktop).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size(), 3);

    // Cancel makes nothing.
    select(*topic, {0});
    topic->performMountAction();
    topic->desktopIconField()->setText(QStringLiteral("cancelled"));
    topic->closeDesktopIconSheet(0);
    // Asks for a link and not for existence, because exists() follows the link and is false for
    // one whose target is missing.
    EXPECT_FALSE(QFileInfo(desktop + QStringLiteral("/cancelled")).isSymLink());
}

// Calls the step behind the sheet directly. The alert shows the system's own text for the failure,
// so a missing folder is not mistaken for a name that is already taken.
TEST_F(NFSMountsTopicTest, AMissingDesktopFolderSaysWhyTheIconIsMissing)
{
    ASSERT_TRUE(QDir(m_home.filePath(QStringLiteral("Desktop"))).removeRecursively());
    const auto topic = makeTopic();
    ASSERT_TRUE(topic);
    topic->createDesktopIconNamed(QStringLiteral("export"), QStringLiteral("/net/fileserver/export"));
    ASSERT_EQ(m_alerts.shown.size(), 1);
    EXPECT_EQ(m_alerts.shown[0].messageText, QString::fromLocal8Bit(std::strerror(ENOENT)));
}

// Checks the argument list without running anything. The specifier and the mount point come last,
// in that order, and -o is left out when there are no options, since an empty option list would
// take the next argument's place in meaning.
TEST_F(NFSMountsTopicTest, MountArgumentsAsTheMountCommandReadsThem)
{
    struct Case
    {
        const char *name;
        std::function<void(NFSAutoMountRequest &)> setUp;
        // Set for the owned mounts; it puts "--" before the specifier, after which no argument is
        // read as an option.
        bool endOfOptions;
        QStringList expected; // empty: refused
    };
    const QString specifier = QStringLiteral("fileserver:/export/data");
    const QString mountPoint = QStringLiteral("/Volumes/data");
    // The options are joined with commas into one argument, so a comma inside a value would begin
    // a new option: "EXAMPLE.COM,exec" would add exec. Values with a blank or a line feed are
    // refused too, as are a specifier or a mount point that begins with a dash, with or without
    // "--".
    const QList<Case> cases = {
        {"read-only over a reserved port, as root",
         [](NFSAutoMountRequest &r) { r.setIsReadOnly(true); r.setUsesReservedPort(true); }, false,
         {"-t", "nfs", "-o", "ro,resvport", specifier, mountPoint}},
        {"read-only over a reserved port, owned",
         [](NFSAutoMountRequest &r) { r.setIsReadOnly(true); r.setUsesReservedPort(true); }, true,
         {"-t", "nfs", "-o", "ro,resvport", "--", specifier, mountPoint}},
        {"no options, as root", [](NFSAutoMountRequest &) {}, false, {"-t", "nfs", specifier, mountPoint}},
        {"no options, owned", [](NFSAutoMountRequest &) {}, true, {"-t", "nfs", "--", specifier, mountPoint}},
        {"net automount", [](NFSAutoMountRequest &r) { r.setIsNetAutoMount(true); }, false,
         {"-t", "nfs", "-o", "net", specifier, mountPoint}},
        {"specifier beginning with a dash",
         [](NFSAutoMountRequest &r) { r.setMountSpecifier(QStringLiteral("-oexec:/x")); }, true, {}},
        {"mount point beginning with a dash",
         [](NFSAutoMountRequest &r) { r.setMountPoint(QStringLiteral("-t")); }, false, {}},
        {"option value with a comma",
         [](NFSAutoMountRequest &r) { r.setKerberosRealm(QStringLiteral("EXAMPLE.COM,exec")); }, false, {}},
        {"option value with a blank",
         [](NFSAutoMountRequest &r) { r.setKerberosRealm(QStringLiteral("EXAMPLE COM")); }, true, {}},
        {"option value with a line feed",
         [](NFSAutoMountRequest &r) { r.setKerberosRealm(QStringLiteral("EXAMPLE\nCOM")); }, false, {}},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        NFSAutoMountRequest request;
        request.setMountSpecifier(specifier);
        request.setMountPoint(mountPoint);
        // Removes the options a new request begins with, so that the expected lists hold what the
        // row's setUp chose and nothing else.
        request.resetAllOptions();
        testCase.setUp(request);
        Error error;
        const std::optional<QStringList> arguments = NFSMountsTopic::staticMountArguments(request, testCase.endOfOptions, &error);
        if (testCase.expected.isEmpty()) {
            // A refusal gives no list and fills in the error; a success leaves the error null.
            EXPECT_FALSE(arguments);
            EXPECT_EQ(error.domain(), QRVTarnwickError::Domain);
            EXPECT_EQ(error.code(), 401);
        } else {
            ASSERT_TRUE(arguments);
            EXPECT_EQ(*arguments, testCase.expected);
            EXPECT_TRUE(error.isNull());
        }
    }
}

// Looks at the error in two ways: built directly from status 32, and as the result of a real run
// in which the mount program fails.
TEST_F(NFSMountsTopicTest, AFailedOwnedMountIsError401WithTheStatus)
{
    const Error error = NFSMountsTopic::staticMountErrorWithStatus(32, QStringLiteral("/Volumes/data"));
    EXPECT_EQ(error.domain(), QStringLiteral("com.quorvel.tarnwick.errordomain"));
    EXPECT_EQ(error.code(), 401);
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("The mount request failed."));
    EXPECT_EQ(error.localizedRecoverySuggestion(),
              QStringLiteral("The operating system returned error code 32 when trying to perform the mount operation. "
                             "Please check whether you have the necessary privileges and ensure the selected connection "
                             "options are correct."));
    EXPECT_EQ(error.filePath(), QStringLiteral("/Volumes/data"));
    // The status and the advice are in the recovery suggestion; there is no separate failure
    // reason.
    EXPECT_FALSE(error.userInfo().contains(Error::LocalizedFailureReasonKey));

    // The stand-in refuses a second mount on the same folder with status 1.
    ASSERT_TRUE(installMountPrograms());
    ASSERT_TRUE(m_root.makeFolder(QStringLiteral("/Volumes/data")));
    const auto topic = makeTopic();
    ASSERT_TRUE(topic);
    topic->staticMountRequest().setMountSpecifier(QStringLiteral("fileserver:/export/data"));
    topic->staticMountRequest().setMountPoint(QStringLiteral("/Volumes/data"));
    // An owned mount runs the mount program in this process's name, so the recorded helper calls
    // stay empty to the end.
    EXPECT_TRUE(topic->executeStaticMountRequestOwnedMode(true).isNull());
    const Error second = topic->executeStaticMountRequestOwnedMode(true);
    EXPECT_EQ(second.code(), 401);
    // The word after the number is part of the search, so that a status such as 12 or 1x cannot
    // match.
    EXPECT_TRUE(second.localizedRecoverySuggestion().contains(QStringLiteral("returned error code 1 when")));
    EXPECT_TRUE(m_calls.isEmpty());
}

// Tests the list function on its own: it takes the stored value and an entry and returns the new
// list, without touching the settings. All entries made here share one mount point, so the
// specifier alone tells them apart.
TEST_F(NFSMountsTopicTest, TheRecentListKeepsTenEntriesNewestFirstReplacedInPlace)
{
    const auto entry = [](const QString &specifier, bool owned = false) {
        return recentEntry(specifier, QStringLiteral("/Volumes/x"), {}, owned);
    };
    QVariantList ten;
    for (int index = 0; index < 10; ++index)
        ten.append(entry(QStringLiteral("server%1:/share").arg(index)));
    // The expected result of an eleventh server: server9, the last and oldest, drops out and the
    // new one stands first, which leaves ten.
    QVariantList tenWithNewest = ten;
    tenWithNewest.removeLast();
    tenWithNewest.prepend(entry(QStringLiteral("newest:/share")));
    // The new entry has the same specifier but is owned, so the replacement can be seen. It stays
    // at index 3 and does not move to the front.
    QVariantList tenWithFourthReplaced = ten;
    tenWithFourthReplaced[3] = entry(QStringLiteral("server3:/share"), true);
    // A map without a request has no specifier to compare with; it has to survive and must not
    // break the search.
    const QVariant foreign = QVariantMap{{QStringLiteral("Something"), 1}};

    struct Case
    {
        const char *name;
        QVariant stored;
        QVariantMap entry;
        QVariantList expected;
    };
    // The first two rows show that a missing value and one of the wrong type both count as an
    // empty list, so damaged settings do not keep a mount from being recorded.
    const QList<Case> cases = {
        {"nothing stored yet", QVariant(), entry(QStringLiteral("a:/x")), {entry(QStringLiteral("a:/x"))}},
        {"a stored value that is not a list", QStringLiteral("a:/x"), entry(QStringLiteral("a:/x")),
         {entry(QStringLiteral("a:/x"))}},
        {"a new specifier goes in front",
         QVariantList{entry(QStringLiteral("a:/x")), entry(QStringLiteral("b:/x"))}, entry(QStringLiteral("c:/x")),
         {entry(QStringLiteral("c:/x")), entry(QStringLiteral("a:/x")), entry(QStringLiteral("b:/x"))}},
        {"the same specifier is replaced where it stands", ten, entry(QStringLiteral("server3:/share"), true),
         tenWithFourthReplaced},
        {"the eleventh pushes the oldest out", ten, entry(QStringLiteral("newest:/share")), tenWithNewest},
        {"an entry without a request is kept and never matches",
         QVariantList{foreign}, entry(QStringLiteral("a:/x")), {entry(QStringLiteral("a:/x")), foreign}},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(NFSMountsTopic::recentStaticMountsRecording(testCase.stored, testCase.entry), testCase.expected);
    }
}

// Reads the menu under three states of the settings: a value that is no list, a list with unusable
// entries among good ones, and a list that has just been cleared.
TEST_F(NFSMountsTopicTest, TheRecentServersMenuListsTheStoredMountsAndClearsThem)
{
    // Separators have no text of their own, so they are written as dashes to make their place
    // visible in the comparison.
    const auto titles = [](const NFSMountsTopic &topic) {
        QStringList result;
        for (QAction *action : topic.historyButton()->menu()->actions())
            result.append(action->isSeparator() ? QStringLiteral("---") : action->text());
        return result;
    };
    // What remains without recent servers: an empty first item, the heading, a separator and the
    // clearing command. The servers are inserted after the heading, so the first one is at index
    // 2.
    const QStringList fixed{QString(), QStringLiteral("Recent servers"), QStringLiteral("---"),
                            QStringLiteral("Clear recent servers...")};
    QSettings().setValue(NFSMountsTopic::RecentStaticMountsDefaultsKey, QStringLiteral("not a list"));
    {
        const auto topic = makeTopic();
        ASSERT_TRUE(topic);
        EXPECT_EQ(titles(*topic), fixed);
        const QList<QAction *> actions = topic->historyButton()->menu()->actions();
        // The empty item and the heading cannot be chosen; the tag on the last item sets it apart
        // from the servers.
        EXPECT_FALSE(actions[0]->isEnabled());
        EXPECT_FALSE(actions[1]->isEnabled());
        EXPECT_EQ(actions[3]->property("tag").toInt(), 9990);
    }

    QSettings().setValue(NFSMountsTopic::RecentStaticMountsDefaultsKey,
                         QVariantList{recentEntry(QStringLiteral("b:/x"), QStringLiteral("/Volumes/b"), {}, false),
                                      QStringLiteral("no entry"),
                                      QVariantMap{{NFSMountsTopic::MountRequestKey, QStringLiteral("no request")}},
                                      recentEntry(QStringLiteral("a:/x"), QStringLiteral("/Volumes/a"), {}, true)});
    const auto topic = makeTopic();
    ASSERT_TRUE(topic);
    // The text and the map whose request is not a map are passed over, and the two good entries
    // keep their order. Six items result: the four fixed ones and two servers.
    EXPECT_EQ(titles(*topic), (QStringList{QString(), QStringLiteral("Recent servers"), QStringLiteral("b:/x"),
                                           QStringLiteral("a:/x"), QStringLiteral("---"),
                                           QStringLiteral("Clear recent servers...")}));

    // Cancel keeps the list; OK empties it.
    m_alerts.answers = {QRVAlert::SecondButtonReturn, QRVAlert::FirstButtonReturn};
    // The first scripted answer is the second button, Cancel, so all six items remain.
    topic->askToClearRecentServers();
    EXPECT_EQ(titles(*topic).size(), 6);
    // Goes through the menu item this time, which shows that it is connected to the same question;
    // the second answer is OK.
    topic->historyButton()->menu()->actions().last()->trigger();
    ASSERT_EQ(m_alerts.shown.size(), 2);
    EXPECT_EQ(m_alerts.shown[0].messageText, QStringLiteral("Are you sure you want to clear the list of recent servers?"));
    EXPECT_EQ(m_alerts.shown[0].informativeText, QStringLiteral("You can't undo this action."));
    EXPECT_EQ(m_alerts.shown[0].buttons, (QStringList{QStringLiteral("OK"), QStringLiteral("Cancel")}));
    EXPECT_EQ(titles(*topic), fixed);
    // Clearing stores an empty list and does not remove the key.
    EXPECT_EQ(QSettings().value(NFSMountsTopic::RecentStaticMountsDefaultsKey), QVariant(QVariantList()));
}

// Chooses an entry while the dialog is running. The entry has to replace the request and the owned
// flag, end the dialog and start the mount without a press on Mount.
TEST_F(NFSMountsTopicTest, ChoosingARecentServerTakesItsValuesAndMountsAtOnce)
{
    // The mount is refused when its folder is missing, so the folder has to exist for the helper
    // to be asked at all.
    ASSERT_TRUE(m_root.makeFolder(QStringLiteral("/Volumes/data")));
    QSettings().setValue(NFSMountsTopic::RecentStaticMountsDefaultsKey,
                         QVariantList{recentEntry(QStringLiteral("fileserver:/export/data"), QStringLiteral("/Volumes/data"),
                                                  {QStringLiteral("ro"), QStringLiteral("soft")}, false),
                                      recentEntry(QStringLiteral("other:/x"), QStringLiteral("/Volumes/x"), {}, true)});
    const auto topic = makeTopic();
    ASSERT_TRUE(topic);
    // The dialog's own values before: the new request's.
    EXPECT_EQ(topic->staticMountRequest().mountSpecifier(), QStringLiteral("server:/share"));
    EXPECT_EQ(topic->staticMountRequest().optionList(), QStringList{QStringLiteral("resvport")});
    // Set to the opposite of what the chosen entry holds, so the later check proves that the
    // entry's flag was taken over.
    topic->setOwnedModeSelected(true);
    QAction *recent = topic->historyButton()->menu()->actions().at(2);
    ASSERT_EQ(recent->text(), QStringLiteral("fileserver:/export/data"));
    // Queued before the dialog blocks, so the item is triggered from within the dialog's event
    // loop.
    QTimer::singleShot(0, recent, [recent] { recent->trigger(); });
    topic->runStaticMountDialog();

    EXPECT_FALSE(topic->staticMountPanel()->isVisible());
    EXPECT_EQ(topic->staticMountRequest().mountSpecifier(), QStringLiteral("fileserver:/export/data"));
    EXPECT_EQ(topic->staticMountRequest().mountPoint(), QStringLiteral("/Volumes/data"));
    EXPECT_FALSE(topic->isOwnedModeSelected());
    ASSERT_EQ(m_calls.size(), 1);
    // The text after -o is built from the request's own option list, so the test does not depend
    // on the order of the options. The checks further down make sure that ro and soft are in it.
    const QStringList options = topic->staticMountRequest().optionList();
    QVariantList expected{bundlePath(), QStringLiteral("mount"), QStringLiteral("-t"), QStringLiteral("nfs"),
                          QStringLiteral("-o"), options.join(QLatin1Char(',')),
                          QStringLiteral("fileserver:/export/data"), QStringLiteral("/Volumes/data")};
    EXPECT_EQ(m_calls[0], (Call{Operation::ExecuteUtility, expected}));
    EXPECT_TRUE(options.contains(QStringLiteral("ro")));
    EXPECT_TRUE(options.contains(QStringLiteral("soft")));
    // This option came with the new request. It must be gone, because the entry replaces the
    // options and does not add to them.
    EXPECT_FALSE(options.contains(QStringLiteral("resvport")));
    // The mount moved nothing in the list: the entry is replaced where it stands.
    const QVariantList stored = QSettings().value(NFSMountsTopic::RecentStaticMountsDefaultsKey).toList();
    ASSERT_EQ(stored.size(), 2);
    // The chosen server was first before the mount and is first afterwards, with no second entry
    // for it.
    EXPECT_EQ(stored[0].toMap().value(NFSMountsTopic::MountRequestKey).toMap().value(QStringLiteral("MountSpecifier")),
              QVariant(QStringLiteral("fileserver:/export/data")));
}

// Each row stops at a different point: before the folder is found, at the folder's owner, and in
// the helper. In all of them exactly one alert appears, nothing is mounted and the settings gain
// no recent entry.
TEST_F(NFSMountsTopicTest, AManualMountIsCheckedBeforeAnythingRunsAndAFailureIsNotRecorded)
{
    ASSERT_TRUE(installMountPrograms());
    ASSERT_TRUE(m_root.makeFolder(QStringLiteral("/Volumes/foreign")));
    // Giving a folder to another user needs root rights, so the test fails here when it is run as
    // an ordinary user.
    ASSERT_EQ(::chown(QFile::encodeName(m_root.path(QStringLiteral("/Volumes/foreign"))).constData(), 4343, 4343), 0);
    ASSERT_TRUE(m_root.makeFolder(QStringLiteral("/Volumes/data")));
    struct Case
    {
        const char *name;
        QString specifier;
        QString mountPoint;
        bool owned;
        Error helperError;
        QString message;
        // Tells whether the request gets as far as the helper; it also decides which text the
        // alert must contain.
        bool helperAsked;
    };
    const QList<Case> cases = {
        {"no folder at the mount point", QStringLiteral("fileserver:/x"), QStringLiteral("/Volumes/missing"), false,
         Error(), QStringLiteral("There is no folder at the specified mount point."), false},
        {"an owned mount into another user's folder", QStringLiteral("fileserver:/x"), QStringLiteral("/Volumes/foreign"),
         true, Error(), QStringLiteral("You have no permission to create a personal mount in the specified folder."), false},
        {"the helper fails", QStringLiteral("fileserver:/x"), QStringLiteral("/Volumes/data"), false, Error::posix(EACCES),
         QStringLiteral("The operating system could not perform the selected mount operation."), true},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto topic = makeTopic();
        ASSERT_TRUE(topic);
        QWidget window;
        topic->redirectSheetsToWindow(&window);
        m_calls.clear();
        m_failures = {{Operation::ExecuteUtility, testCase.helperError}};
        m_alerts.shown.clear();
        topic->staticMountRequest().setMountSpecifier(testCase.specifier);
        topic->staticMountRequest().setMountPoint(testCase.mountPoint);
        topic->setOwnedModeSelected(testCase.owned);
        topic->performStaticMountConfiguredInPanel();
        ASSERT_EQ(m_alerts.shown.size(), 1);
        EXPECT_EQ(m_alerts.shown[0].messageText, testCase.message);
        // A failed check names the mount point; a failure in the helper passes on the description
        // of its error.
        EXPECT_TRUE(m_alerts.shown[0].informativeText.contains(testCase.helperAsked ? testCase.helperError.localizedDescription()
                                                                                    : testCase.mountPoint));
        EXPECT_EQ(m_calls.size(), testCase.helperAsked ? 1 : 0);
        EXPECT_TRUE(SimulatedMountTable::read().isEmpty());
        // SetUp removed the key, so even an empty list stored by a failed mount would be noticed.
        EXPECT_FALSE(QSettings().contains(NFSMountsTopic::RecentStaticMountsDefaultsKey));
    }
}

// Follows the loop of dialog, error and dialog again. The driver acts at each opening, because the
// second one is started by the topic and not by the test.
TEST_F(NFSMountsTopicTest, AnInvalidRequestReopensTheDialogWithWhatWasEntered)
{
    const auto topic = makeTopic();
    ASSERT_TRUE(topic);
    QDialog *panel = topic->staticMountPanel();
    int openings = 0;
    // Each time the dialog comes up: the first time a relative mount point is typed in and Mount
    // pressed; the second time (after the error) it still shows what was typed, and Cancel ends it.
    QString shownTheSecondTime;
    // The count tells the two openings apart. The second must end with Cancel, since pressing
    // Mount again would bring up the same error and open the dialog once more.
    DialogDriver driver(panel, [&] {
        ++openings;
        if (openings == 1) {
            topic->mountPointField()->clear();
            // Typed as key presses, the way a user enters it, and then Mount follows at once
            // without leaving the field; the text still has to reach the request.
            QTest::keyClicks(topic->mountPointField(), QStringLiteral("relative/folder"));
            topic->closeStaticMountPanel(1);
        } else {
            shownTheSecondTime = topic->mountPointField()->text();
            topic->closeStaticMountPanel(0);
        }
    });
    topic->runStaticMountDialog();
    // Waits for both conditions, because the second opening may come after the first run of the
    // dialog has returned, and it has to be closed again before the results are read.
    EXPECT_TRUE(QTest::qWaitFor([&] { return openings == 2 && !panel->isVisible(); }, 5000));
    ASSERT_EQ(m_alerts.shown.size(), 1);
    // The alert stands alone, without a window to hang from, as the dialog it belongs to has ended
    // by then.
    EXPECT_EQ(m_alerts.windows[0], nullptr);
    EXPECT_TRUE(m_calls.isEmpty());
    EXPECT_EQ(shownTheSecondTime, QStringLiteral("relative/folder"));
    // The invalid value is kept in the request and not set back, which is what lets the reopened
    // dialog show it.
    EXPECT_EQ(topic->staticMountRequest().mountPoint(), QStringLiteral("relative/folder"));
}

// Takes an owned mount through its stages without the helper: mounting, the list, the settings,
// the menu and the report. The mount program in the temporary root does the work, so the simulated
// table changes for real between the steps.
TEST_F(NFSMountsTopicTest, AnOwnedMountIsListedReportedAndRecorded)
{
    ASSERT_TRUE(installMountPrograms());
    ASSERT_TRUE(m_root.makeFolder(QStringLiteral("/Volumes/data")));
    const auto topic = makeTopic();
    ASSERT_TRUE(topic);
    QMainWindow window;
    window.resize(760, 420);
    topic->redirectSheetsToWindow(&window);
    topic->staticMountRequest().setMountSpecifier(QStringLiteral("fileserver:/export/data"));
    topic->staticMountRequest().setMountPoint(QStringLiteral("/Volumes/data"));
    topic->staticMountRequest().setIsReadOnly(true);
    topic->setOwnedModeSelected(true);

    // Not a check: a picture of the dialog as the user fills it in.
    topic->staticMountPanel()->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(topic->staticMountPanel()->grab().save(picturePath("NFSMountsTopicManualMount.png")));
    // Ends the dialog with Cancel, so showing it for the picture starts no mount; the values set
    // above stay in the request.
    topic->closeStaticMountPanel(0);

    // Does what Mount does after the dialog has closed, so no modal loop is needed here.
    topic->performStaticMountConfiguredInPanel();
    EXPECT_TRUE(m_alerts.shown.isEmpty());
    // An empty record proves that the mount ran without the helper.
    EXPECT_TRUE(m_calls.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return topic->activeNFSFileSystems().size() == 1; }, 5000));
    const QRVActiveFileSystem &listed = topic->activeNFSFileSystems().first();
    EXPECT_EQ(listed.mountPointPath(), QStringLiteral("/Volumes/data"));
    EXPECT_EQ(listed.mountSourcePath(), QStringLiteral("fileserver:/export/data"));
    // An owned mount belongs to the user who runs the test, unlike one made by the helper as root.
    EXPECT_EQ(listed.userIDOfMountOwner(), ::getuid());
    const QVariantList recent = QSettings().value(NFSMountsTopic::RecentStaticMountsDefaultsKey).toList();
    ASSERT_EQ(recent.size(), 1);
    EXPECT_EQ(recent[0].toMap().value(NFSMountsTopic::OwnedMountKey), QVariant(true));
    // The menu is rebuilt after the mount. Index 2 is the first place after the empty item and the
    // heading.
    EXPECT_EQ(topic->historyButton()->menu()->actions().at(2)->text(), QStringLiteral("fileserver:/export/data"));

    select(*topic, {0});
    topic->openMountInfoSheet();
    ASSERT_TRUE(topic->mountInfoSheet()->isVisible());
    // The report is fetched a second time, apart from the topic, so the sheet's text is compared
    // with the mount's actual description.
    const auto report = NFSMountInfo::initForMountPath(QStringLiteral("/Volumes/data"));
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->localizedDescription().isEmpty());
    EXPECT_EQ(topic->mountInfoText()->toPlainText(), report->localizedDescription());
    // QFontInfo describes the font that is really used, while QFont would merely repeat what was
    // asked for.
    EXPECT_TRUE(QFontInfo(topic->mountInfoText()->font()).fixedPitch());

    // Not a check: pictures of the topic listing the mount and of the report sheet.
    window.setCentralWidget(topic->controlView());
    window.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(topic->mountInfoSheet()->grab().save(picturePath("NFSMountsTopicMountInfo.png")));
    topic->closeMountInfoSheet();
    EXPECT_TRUE(topic->controlView()->grab().save(picturePath("NFSMountsTopic.png")));
    // setCentralWidget() made the window the owner of the view. The window is destroyed before the
    // topic, so without taking the view back it would delete a widget the topic still uses.
    window.takeCentralWidget();
}

// The dialog borrows its choosers and its options sheet from a hidden automounts topic. That works
// as long as the hidden topic edits the very same request object and puts its sheets on the
// dialog; both are checked first.
TEST_F(NFSMountsTopicTest, TheDialogsChoosersAndOptionsSheetEditItsRequestOnTheDialog)
{
    const auto topic = makeTopic();
    ASSERT_TRUE(topic);
    NFSAutoMountsTopic *manager = topic->mountsGUIManager();
    ASSERT_TRUE(manager);
    // The hidden topic holds exactly the dialog's request, selected.
    ASSERT_EQ(manager->automounts().size(), 1);
    // Compares addresses and not contents: with a copy, changes made in the sheets would never
    // reach the dialog's request.
    EXPECT_EQ(manager->automounts().first().get(), &topic->staticMountRequest());
    EXPECT_EQ(manager->selectedAutoMount().get(), &topic->staticMountRequest());
    EXPECT_EQ(manager->windowForSheets(), topic->staticMountPanel());

    // The mount point chooser answers on the dialog, and the field shows what was chosen.
    QList<QWidget *> chooserWindows;
    // Stands in for the open panel: it notes the window, chooses a path and reports OK at once, so
    // the result can be checked right after the call.
    QRVOpenPanel::setPresenter([&chooserWindows](QRVOpenPanel &panel, QWidget *window, std::function<void(int)> completion) {
        chooserWindows.append(window);
        panel.setPaths({QStringLiteral("/Volumes/chosen")});
        completion(QRVOpenPanel::OKButton);
    });
    // The presenter is shared and refers to the local list, so it has to be removed before the
    // list is destroyed.
    const auto restorePanel = qScopeGuard([] { QRVOpenPanel::setPresenter({}); });
    topic->openSelectionSheet(NFSMountsTopic::MountPointSelection);
    EXPECT_EQ(chooserWindows, QList<QWidget *>{topic->staticMountPanel()});
    EXPECT_EQ(topic->staticMountRequest().mountPoint(), QStringLiteral("/Volumes/chosen"));
    EXPECT_EQ(topic->mountPointField()->text(), QStringLiteral("/Volumes/chosen"));
    // Another tag opens nothing.
    topic->openSelectionSheet(7);
    // The count is still 1, so the unknown tag did not reach the presenter.
    EXPECT_EQ(chooserWindows.size(), 1);

    // The options sheet comes up on the dialog and edits the dialog's request.
    topic->staticMountPanel()->show();
    topic->openAdvancedOptionsSheet();
    NFSMountOptionsSheet *sheet = manager->mountOptionsSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->parentWidget(), topic->staticMountPanel());
    auto *soft = qobject_cast<QAbstractButton *>(sheet->controlForKey(QStringLiteral("isSoftMount")));
    ASSERT_TRUE(soft);
    // The state before the click is remembered, so the test holds whichever way the option is set
    // at first.
    const bool wasSoft = topic->staticMountRequest().isSoftMount();
    soft->click();
    EXPECT_NE(topic->staticMountRequest().isSoftMount(), wasSoft);
    // The option list must follow the flag: "soft" is in it after the click exactly when the flag
    // was off before.
    EXPECT_EQ(topic->staticMountRequest().optionList().contains(QStringLiteral("soft")), !wasSoft);
    sheet->closeButton()->click();
    EXPECT_FALSE(sheet->isVisible());
    topic->closeStaticMountPanel(0);
}
