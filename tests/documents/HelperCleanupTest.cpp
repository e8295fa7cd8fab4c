// The cleanup of the privileged components of earlier generations: their state read from fixture
// description folders and a scripted launchctl, the cleaner window's messages, and the removal,
// which stops at the first failure.

#include "app/ScriptedAlertPresenter.h"

#include "app/BundleStringTables.h"
#include "app/QRVHelperCleanerWindowController.h"
#include "documents/ApplicationDelegate.h"
#include "platform/PropertyList.h"
#include "support/TemporarySystemRoot.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Cleaner = QRVHelperCleanerWindowController;

// launchctl as the cleanup runs it, answering "print system/<label>" from a table of labels.
const QByteArray ScriptedLaunchControl = R"(#!/bin/sh
[ "$1" = print ] || exit 64
case "$2" in
system/running.job|system/com.quorvel.system.securityagent3a)
    printf '%s = {\n\tstate = running\n\tpid = 4321\n}\n' "${2#system/}" ;;
system/waiting.job|system/com.quorvel.system.securityagent3|system/com.quorvel.system.privilegedtool-nfs)
    printf '%s = {\n\tstate = waiting\n\tlast exit code = 0\n}\n' "${2#system/}" ;;
*)
    echo "Could not find service \"${2#system/}\" in domain for system" >&2
    exit 113 ;;
esac
)";

// An invalid variant leaves the ProgramArguments key out, while an empty list writes the key with
// no entries; the status test needs both. The Label is "job" whatever the file is called, so no
// expected status may depend on the two agreeing.
QByteArray descriptionWithArguments(const QVariant &arguments)
{
    QVariantMap description{{QStringLiteral("Label"), QStringLiteral("job")}};
    if (arguments.isValid())
        description.insert(QStringLiteral("ProgramArguments"), arguments);
    return PropertyList::toData(description, PropertyList::Format::XML);
}

QString descriptionPath(const QString &label)
{
    // The path is as seen inside the system root. Code that touches the real file system has to
    // pass it through root.path() first.
    return QStringLiteral("/Library/LaunchDaemons/%1.plist").arg(label);
}

// The product's delegate with the removal of one component recorded and answered from a script.
class CleanupTestDelegate : public ApplicationDelegate
{
public:
    // One entry per call, the description path and the executable joined by a space, in the order
    // of the calls.
    QStringList removals;
    // The error of the removal with this index; success for the others.
    int failingRemoval = -1;

    Error uninstallLegacySecurityComponentWithJobDescriptionPath(const QString &description, const QString &executable) override
    {
        // Recorded before the answer is chosen, so a refused removal counts as well.
        removals.append(description + QStringLiteral(" ") + executable);
        // The index is taken after appending: with failingRemoval 0 the first call makes the size
        // 1, and 1 - 1 matches. The default of -1 matches no call, since the index starts at 0.
        if (removals.size() - 1 == failingRemoval)
            return Error::posix(EACCES, {{Error::LocalizedDescriptionKey, QStringLiteral("The bootout was refused.")}});
        return Error();
    }
    // Does nothing, so that a delegate made for a test opens no documents.
    void openLaunchDocuments() override {}
};

class HelperCleanupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The tests compare whole localized sentences, so the tables have to be in place before a
        // window or message is made.
        QCoreApplication::installTranslator(&m_tables);
        m_alerts = &ScriptedAlertPresenter::install();
    }
    void TearDown() override
    {
        // Translator and presenter belong to the whole process, so both are taken back here to
        // keep them from later tests.
        QCoreApplication::removeTranslator(&m_tables);
        QRVAlertPresenter::setSharedPresenter(nullptr);
    }

    // A root with the scripted launchctl and the daemons folder, root's alone.
    bool layOut(TemporarySystemRoot &root)
    {
        // The chain stops at the first step that fails and reports it as false. The script needs
        // its execute bits, because it is started as a program.
        return root.makeFolder(QStringLiteral("/bin")) && root.writeFile(QStringLiteral("/bin/launchctl"), ScriptedLaunchControl, 0755)
               && root.makeFolder(QStringLiteral("/Library/LaunchDaemons")) && root.makeFolder(QStringLiteral("/usr/libexec"));
    }

    BundleStringTables m_tables{{BundleStringTables::EmbeddedFolder}};
    ScriptedAlertPresenter::State *m_alerts = nullptr;
};

TEST_F(HelperCleanupTest, StatusOfAComponentFromItsDescriptionAndLaunchd)
{
    // Files written here belong to the user running the test, so without root none would have the
    // owner the status query asks for. The case that changes a file's owner needs root too.
    if (::geteuid() != 0)
        GTEST_SKIP() << "descriptions and launchctl count only when they are root's";
    TemporarySystemRoot root;
    ASSERT_TRUE(layOut(root));
    ASSERT_TRUE(root.writeFile(QStringLiteral("/usr/libexec/agent"), "#!/bin/sh\n", 0755));
    // A path that exists but is no program, to tell "is there" from "is a file".
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/usr/libexec/folder")));
    const QVariant agent = QVariantList{QStringLiteral("/usr/libexec/agent")};
    const struct
    {
        const char *name;
        QString label;
        // Called in the loop and not while the table is built, because many cases write the same
        // waiting.job description with different content or rights.
        std::function<bool()> layout;
        unsigned status;
    } cases[] = {
        {"empty label", QString(), [] { return true; }, ApplicationDelegate::StatusUnknown},
        {"no description", QStringLiteral("absent.job"), [] { return true; }, ApplicationDelegate::StatusNotPresent},
        {"description is a folder", QStringLiteral("folder.job"),
         [&] { return root.makeFolder(descriptionPath(QStringLiteral("folder.job"))); }, ApplicationDelegate::StatusNotPresent},
        {"no program arguments", QStringLiteral("waiting.job"),
         [&] { return root.writeFile(descriptionPath(QStringLiteral("waiting.job")), descriptionWithArguments({})); },
         ApplicationDelegate::StatusUnknown},
        {"empty program arguments", QStringLiteral("waiting.job"),
         [&] { return root.writeFile(descriptionPath(QStringLiteral("waiting.job")), descriptionWithArguments(QVariantList())); },
         ApplicationDelegate::StatusUnknown},
        {"not a dictionary", QStringLiteral("waiting.job"),
         [&] { return root.writeFile(descriptionPath(QStringLiteral("waiting.job")), "not a property list"); },
         ApplicationDelegate::StatusUnknown},
        {"program missing", QStringLiteral("waiting.job"),
         [&] {
             // The script knows waiting.job, so the missing program alone is what turns this into
             // "not present".
             return root.writeFile(descriptionPath(QStringLiteral("waiting.job")),
                                   descriptionWithArguments(QVariantList{QStringLiteral("/usr/libexec/gone")}));
         },
         ApplicationDelegate::StatusNotPresent},
        {"program is a folder", QStringLiteral("waiting.job"),
         [&] {
             // As above, but the path exists: a folder must not pass for the program.
             return root.writeFile(descriptionPath(QStringLiteral("waiting.job")),
                                   descriptionWithArguments(QVariantList{QStringLiteral("/usr/libexec/folder")}));
         },
         ApplicationDelegate::StatusNotPresent},
        {"job unknown to launchd", QStringLiteral("unloaded.job"),
         [&] { return root.writeFile(descriptionPath(QStringLiteral("unloaded.job")), descriptionWithArguments(agent)); },
         ApplicationDelegate::StatusUnknown},
        {"running job", QStringLiteral("running.job"),
         [&] { return root.writeFile(descriptionPath(QStringLiteral("running.job")), descriptionWithArguments(agent)); },
         ApplicationDelegate::StatusInUse},
        {"waiting job", QStringLiteral("waiting.job"),
         [&] { return root.writeFile(descriptionPath(QStringLiteral("waiting.job")), descriptionWithArguments(agent)); },
         ApplicationDelegate::StatusRemovable},
        // A description that another user could have written would name what root deletes.
        {"description writable by its group", QStringLiteral("waiting.job"),
         [&] { return root.writeFile(descriptionPath(QStringLiteral("waiting.job")), descriptionWithArguments(agent), 0664); },
         ApplicationDelegate::StatusUnknown},
        {"description of another user", QStringLiteral("waiting.job"),
         [&] {
             // The content is that of the removable case and just the owner differs, so the
             // changed status can be put down to ownership.
             return root.writeFile(descriptionPath(QStringLiteral("waiting.job")), descriptionWithArguments(agent))
                    && ::chown(QFile::encodeName(root.path(descriptionPath(QStringLiteral("waiting.job")))).constData(), 4343, 0) == 0;
         },
         ApplicationDelegate::StatusUnknown},
        {"daemons folder writable by others", QStringLiteral("waiting.job"),
         [&] {
             // The description itself is unchanged from the removable case. Write access to the
             // folder is enough to swap the file, so the folder's mode has to count as well.
             return root.writeFile(descriptionPath(QStringLiteral("waiting.job")), descriptionWithArguments(agent))
                    && ::chmod(QFile::encodeName(root.path(QStringLiteral("/Library/LaunchDaemons"))).constData(), 0777) == 0;
         },
         ApplicationDelegate::StatusUnknown},
    };
    ApplicationDelegate delegate;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ::chmod(QFile::encodeName(root.path(QStringLiteral("/Library/LaunchDaemons"))).constData(), 0755);
        // The mode was set back to 0755 just before, so a layout that opens the folder to everyone
        // does not affect a case that follows it.
        ASSERT_TRUE(c.layout());
        // A marker that no real path equals: it shows whether the query wrote to its outputs.
        QString description = QStringLiteral("untouched");
        QString program = QStringLiteral("untouched");
        EXPECT_EQ(delegate.statusOfSecurityComponentWithIdentifier(c.label, &description, &program), c.status);
        // Paths are handed out for components in use or removable. For the other statuses both
        // outputs must keep what the caller had put in them.
        const bool named = c.status == ApplicationDelegate::StatusInUse || c.status == ApplicationDelegate::StatusRemovable;
        EXPECT_EQ(description, named ? descriptionPath(c.label) : QStringLiteral("untouched"));
        EXPECT_EQ(program, named ? QStringLiteral("/usr/libexec/agent") : QStringLiteral("untouched"));
        // Clears the way for the next case with the same label. The folder made for folder.job is
        // not removed by this, but no other case uses that label.
        QFile::remove(root.path(descriptionPath(c.label)));
    }

    TemporarySystemRoot bare;
    // Also passes null for both outputs, which the query has to accept.
    EXPECT_EQ(delegate.statusOfSecurityComponentWithIdentifier(QStringLiteral("waiting.job"), nullptr, nullptr),
              ApplicationDelegate::StatusNotPresent)
        << "a root without a Library folder has no components";
}

TEST_F(HelperCleanupTest, WindowMessagesFollowTheSelection)
{
    Cleaner cleaner;
    EXPECT_EQ(cleaner.selectionMessage()->text(), QString());
    // Everything but the name is filled in, so the missing name alone must cause the row to be
    // dropped.
    cleaner.addHelperForApplication(QString(), Cleaner::Removable, QStringLiteral("/a.plist"), QStringLiteral("/a"));
    EXPECT_TRUE(cleaner.helperDescriptions().isEmpty()) << "a row needs a name";

    cleaner.addHelperForApplication(QStringLiteral("Unknown"), Cleaner::Unknown, QString(), QString());
    cleaner.addHelperForApplication(QStringLiteral("Absent"), Cleaner::NotPresent, QString(), QString());
    // Row 0 is selected while the table holds nothing removable, which gives the "nothing to do"
    // message. The same selection gives a different message below, once removable rows exist.
    cleaner.selectRows({0});
    EXPECT_EQ(cleaner.selectionMessage()->text(), QStringLiteral("No outdated components found. There is nothing to do."));
    EXPECT_FALSE(cleaner.cleaningButton()->isEnabled());

    // Completes the table the cases below index into: 0 unknown, 1 not present, 2 in use, 3 and 4
    // removable. Inserting a row earlier would shift them.
    cleaner.addHelperForApplication(QStringLiteral("In use"), Cleaner::InUse, QStringLiteral("/b.plist"), QStringLiteral("/b"));
    cleaner.addHelperForApplication(QStringLiteral("First"), Cleaner::Removable, QStringLiteral("/c.plist"), QStringLiteral("/c"));
    cleaner.addHelperForApplication(QStringLiteral("Second"), Cleaner::Removable, QStringLiteral("/d.plist"), QStringLiteral("/d"));
    const QVariantMap row = cleaner.helperDescriptions().at(0);
    // The row stores the status as its display text, not as the number it was added with.
    EXPECT_EQ(row.value(Cleaner::StatusKey), QStringLiteral("unknown"));
    EXPECT_EQ(row.value(Cleaner::DescriptionPathKey), QStringLiteral(""));
    EXPECT_EQ(cleaner.helperDescriptions().at(2).value(Cleaner::StatusKey), QStringLiteral("in use"));
    EXPECT_EQ(cleaner.helperDescriptions().at(3).value(Cleaner::IsRemovableKey), true);
    EXPECT_EQ(Cleaner::localizedStringForSecurityComponentStatus(1), QStringLiteral("not present"));
    // A number outside the known statuses gives an empty text instead of an error.
    EXPECT_EQ(Cleaner::localizedStringForSecurityComponentStatus(7), QStringLiteral(""));

    const struct
    {
        // The button needs a selection made up of removable rows: {2, 3} is refused because of row
        // 2, although row 3 could go. The count in the message is the number of selected rows, and
        // its wording has no singular, hence "1 components".
        QList<int> rows;
        QString message;
        bool enabled;
    } cases[] = {
        {{}, QStringLiteral("There is no removable component selected."), false},
        {{2, 3}, QStringLiteral("At least one unremovable component is selected."), false},
        {{0}, QStringLiteral("At least one unremovable component is selected."), false},
        {{3}, QStringLiteral("1 components selected to be removed."), true},
        {{3, 4}, QStringLiteral("2 components selected to be removed."), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        cleaner.selectRows(c.rows);
        EXPECT_EQ(cleaner.selectionMessage()->text(), c.message);
        EXPECT_EQ(cleaner.cleaningButton()->isEnabled(), c.enabled);
    }
    // Reads the selection left by the last case, {3, 4}, so a case added after it would change
    // what is expected here. The pairs come in row order.
    EXPECT_EQ(cleaner.selectedExecutablePathsByJobDescriptionPaths(),
              (QList<std::pair<QString, QString>>{{QStringLiteral("/c.plist"), QStringLiteral("/c")},
                                                  {QStringLiteral("/d.plist"), QStringLiteral("/d")}}));

    cleaner.selectRows({3});
    cleaner.window()->resize(560, 300);
    cleaner.window()->show();
    // Lets the pending show, layout and paint events run before the window is grabbed.
    QCoreApplication::processEvents();
    const QString picture = QDir(QStringLiteral(TARNWICK_BINARY_DIR)).filePath(QStringLiteral("QRVHelperCleanerWindow.png"));
    // Saving is all that is checked; the picture goes to the build folder for a person to look at
    // and is not compared.
    EXPECT_TRUE(cleaner.window()->grab().save(picture));
    cleaner.window()->hide();

    cleaner.removeHelperDescriptions();
    EXPECT_TRUE(cleaner.helperDescriptions().isEmpty());
    // Checked apart from the descriptions, because the stored rows and the table widget both have
    // to be emptied.
    EXPECT_EQ(cleaner.table()->rowCount(), 0);
}

TEST_F(HelperCleanupTest, TheActionListsTheLegacyComponentsAndRemovesTheChosenOnes)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "descriptions and launchctl count only when they are root's";
    TemporarySystemRoot root;
    ASSERT_TRUE(layOut(root));
    const QStringList &labels = ApplicationDelegate::legacySecurityComponentLabels();
    // The rest of the test picks labels and rows by position, so a changed order has to stop it
    // here.
    ASSERT_EQ(labels, (QStringList{QStringLiteral("com.quorvel.system.securityagent3"),
                                   QStringLiteral("com.quorvel.system.securityagent3a"),
                                   QStringLiteral("com.quorvel.system.privilegedhelper-nfs"),
                                   QStringLiteral("com.quorvel.system.privilegedtool-nfs")}));
    // The label at index 2 gets neither program nor description, which makes it the "not present"
    // row.
    for (const QString &label : {labels.at(0), labels.at(1), labels.at(3)}) {
        const QString program = QStringLiteral("/Library/PrivilegedHelperTools/") + label;
        ASSERT_TRUE(root.writeFile(program, "#!/bin/sh\n", 0544));
        ASSERT_TRUE(root.writeFile(descriptionPath(label), descriptionWithArguments(QVariantList{program})));
    }

    const struct
    {
        const char *name;
        // Here 1 presses the cleaning button and 0 closes the window without it.
        int response;
        // An empty list leaves the window's own selection as it is, instead of clearing it.
        QList<int> selection;
        int failingRemoval;
        // Counts the calls, including the refused one: the last case selects two rows but expects
        // 1, because the second is not tried after the failure.
        int removals;
        QString alert;
    } cases[] = {
        {"cancelled", 0, {0}, -1, 0, QString()},
        {"first row, as the window opens", 1, {}, -1, 1, QStringLiteral("The selected components were removed successfully.")},
        {"both removable rows", 1, {0, 3}, -1, 2, QStringLiteral("The selected components were removed successfully.")},
        {"the first failure stops the rest", 1, {0, 3}, 0, 1, QStringLiteral("The bootout was refused.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The alert record outlives a case, so it is emptied here; the list of removals starts
        // empty with the new delegate.
        m_alerts->shown.clear();
        CleanupTestDelegate delegate;
        delegate.failingRemoval = c.failingRemoval;
        // The states are read first (launchctl runs with the event loop turning); the user
        // answers once the window is up.
        QTimer answer;
        answer.setInterval(10);
        // The lambda refers to locals of this pass, which stay alive because
        // cleanOldSecurityComponents returns after the window has been answered.
        QObject::connect(&answer, &QTimer::timeout, [&] {
            Cleaner *cleaner = delegate.helperCleanerWindowController();
            // The window may not be up at the first ticks; returning leaves the timer running to
            // try again 10 ms later.
            if (!cleaner->window()->isVisible())
                return;
            // Stopped before answering, so that no further tick answers a second time.
            answer.stop();
            EXPECT_EQ(cleaner->selectedDescriptions().size(), 1) << "the first row is selected";
            if (!c.selection.isEmpty())
                cleaner->selectRows(c.selection);
            // The sender tells the window how it was closed: the cleaning button confirms the
            // removal, null cancels it.
            cleaner->closeWindow(c.response == 1 ? static_cast<QObject *>(cleaner->cleaningButton()) : nullptr);
        });
        // Has to start before the next call, which does not return until the window is closed.
        answer.start();
        delegate.cleanOldSecurityComponents();
        const QList<QVariantMap> &rows = delegate.helperCleanerWindowController()->helperDescriptions();
        // The rows can still be read after the window has closed, and the checks below index into
        // them, so a wrong number ends the test.
        ASSERT_EQ(rows.size(), 4);
        EXPECT_EQ(rows.at(0).value(Cleaner::ApplicationKey), QStringLiteral("Security agent 3 (earlier versions)"));
        QStringList states;
        for (const QVariantMap &row : rows)
            states.append(row.value(Cleaner::StatusKey).toString());
        // Follows from the script and the files: the first and fourth labels are waiting jobs, the
        // second is running, and the third has no description.
        EXPECT_EQ(states, (QStringList{QStringLiteral("removable"), QStringLiteral("in use"), QStringLiteral("not present"),
                                       QStringLiteral("removable")}));
        EXPECT_EQ(delegate.removals.size(), c.removals);
        if (c.removals > 0) {
            // Row 0 is part of the selection in every case that removes something, so it has to
            // come first.
            EXPECT_EQ(delegate.removals.first(), descriptionPath(labels.at(0)) + QStringLiteral(" /Library/PrivilegedHelperTools/") + labels.at(0));
        }
        // The cancelled case: neither a success nor a failure may be reported.
        if (c.alert.isEmpty()) {
            EXPECT_TRUE(m_alerts->shown.isEmpty());
            continue;
        }
        ASSERT_EQ(m_alerts->shown.size(), 1);
        EXPECT_EQ(m_alerts->shown.first().messageText, c.alert);
        // The sentence with the count belongs to success alone. Selecting rows 0 and 3 gives "2
        // outdated security components", which is the number of removals made.
        if (c.failingRemoval < 0) {
            EXPECT_EQ(m_alerts->shown.first().informativeText,
                      QStringLiteral("%1 outdated security components have been shut down and their files have been deleted.")
                          .arg(c.removals));
        }
    }
}

TEST_F(HelperCleanupTest, RemovalNeedsBothPathsAndStopsWhenTheBootoutFails)
{
    TemporarySystemRoot root;
    ApplicationDelegate delegate;
    // Each path is left out in turn with the other one given, so both checks are exercised
    // separately.
    EXPECT_EQ(delegate.uninstallLegacySecurityComponentWithJobDescriptionPath(QString(), QStringLiteral("/a")), Error::posix(EINVAL));
    EXPECT_EQ(delegate.uninstallLegacySecurityComponentWithJobDescriptionPath(QStringLiteral("/a.plist"), QString()), Error::posix(EINVAL));
    // Without a helper the bootout cannot run, and no file is deleted after it.
    QRVApplicationDelegate::setAuthorizationGraceDate(QRVApplicationDelegate::now());
    // The description really exists, so its presence at the end shows that nothing was deleted;
    // with no file at all that check could not tell.
    ASSERT_TRUE(root.writeFile(QStringLiteral("/Library/LaunchDaemons/old.job.plist"), "x"));
    const Error error = delegate.uninstallLegacySecurityComponentWithJobDescriptionPath(
        QStringLiteral("/Library/LaunchDaemons/old.job.plist"), QStringLiteral("/usr/libexec/old"));
    // Which error comes back is left open; what matters is that the failed bootout is reported and
    // not taken for success.
    EXPECT_NE(error.code(), 0);
    EXPECT_TRUE(QFile::exists(root.path(QStringLiteral("/Library/LaunchDaemons/old.job.plist"))));
    // The grace date is set through a static call and would outlast this test, so it is cleared
    // again.
    QRVApplicationDelegate::setAuthorizationGraceDate(std::nullopt);
}

} // namespace
