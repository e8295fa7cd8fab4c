// The share editor of the share definitions topic: the clean-up when the detail panel closes, the
// sub-path chooser's rule, the choosers' answers, find, the entry count and the table's texts on
// small fixture roots; the volume chooser on a fixture list; and the detail panel itself on the
// sample system, edited through its controls, with pictures of it and of the volume chooser.

#include "documents/NFSExportDefsTopic.h"

#include "app/ScriptedAlertPresenter.h"
#include "documents/NFSDiskUUIDPanel.h"
#include "documents/NFSExportDefsDetailPanel.h"
#include "documents/QRVArrayController.h"
#include "documents/QRVGenericFindPanel.h"
#include "documents/QRVIdentityPanel.h"
#include "documents/QRVOpenPanel.h"
#include "foundation/QRVGroupIdentity.h"
#include "foundation/QRVUserIdentity.h"
#include "model/NFSServerFullDiskAccess.h"
#include "platform/SystemLayout.h"
#include "support/DataAndExternalVolumes.h"
#include "support/TemporarySystemRoot.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QTextBrowser>

#include <gtest/gtest.h>

namespace {

// A path as the system sees it. The fixtures resolve it under their own temporary root, so the
// machine's real exports file is not touched.
const QString Exports = QStringLiteral("/etc/exports");

// Pictures go to the build folder, not among the sources. A picture with the same name from an
// earlier run is replaced.
QString picturePath(const char *name)
{
    return QDir(QStringLiteral(TARNWICK_BINARY_DIR)).filePath(QString::fromLatin1(name));
}

// Answers every folder chooser from a script and keeps what each one asked for.
struct ScriptedOpenPanels
{
    // What the user is pretended to have done: the button's code and the folders marked at that
    // moment. Paths can be given with Cancel too, which lets a test prove that they are then
    // ignored.
    struct Answer
    {
        int code;
        QStringList paths;
    };
    // The three lists work as a record and a queue: asked and windows grow by one entry for each
    // chooser in step, while answers shrinks from the front.
    QList<QRVOpenPanel> asked;
    QList<QWidget *> windows;
    QList<Answer> answers;

    // Replaces the presenter of the folder choosers for as long as this object lives. The
    // completion runs before the presenter returns, so a test can check the share right after the
    // call that opened the chooser, without an event loop.
    ScriptedOpenPanels()
    {
        QRVOpenPanel::setPresenter([this](QRVOpenPanel &panel, QWidget *window, std::function<void(int)> completion) {
            // The panel is copied before the answer is put into it, so the record shows the
            // request as the topic made it.
            asked.append(panel);
            windows.append(window);
            // With no answer left the chooser counts as cancelled. A test that expects no chooser
            // at all therefore has to check the size of asked, not just that nothing changed.
            const Answer answer = answers.isEmpty() ? Answer{QRVOpenPanel::CancelButton, {}} : answers.takeFirst();
            panel.setPaths(answer.paths);
            completion(answer.code);
        });
    }
    // The presenter holds a pointer to this object, so it must be taken out before the object
    // goes.
    ~ScriptedOpenPanels() { QRVOpenPanel::setPresenter({}); }
};

// Gives each test its own system root and scripted alerts. The root is a member, so it outlives
// the topics that the tests keep as local variables and that read from it.
class NFSExportDefsEditorTest : public testing::Test
{
public:
    void SetUp() override { m_alerts = &ScriptedAlertPresenter::install(); }
    void TearDown() override { QRVAlertPresenter::setSharedPresenter(nullptr); }

    // A topic on a root with the given exports file; the first share selected.
    std::unique_ptr<NFSExportDefsTopic> topicWith(const QByteArray &exports)
    {
        // The file has to be there before the topic is created, since the topic's shares come from
        // it. The checks are EXPECT and not ASSERT because an ASSERT cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(m_root.writeFile(Exports, exports));
        // "/srv/ab" is there for its name: it begins like "/srv/a" but lies beside it, which a
        // comparison of mere prefixes would get wrong.
        for (const char *folder : {"/srv/a", "/srv/a/x", "/srv/a/y", "/srv/a/z", "/srv/ab", "/srv/b"})
            EXPECT_TRUE(m_root.makeFolder(QString::fromLatin1(folder)));
        auto topic = ConfigurationTopic::create<NFSExportDefsTopic>();
        EXPECT_TRUE(topic);
        // Most actions of the editor work on the selected share. With an empty exports file there
        // is none to select, and the topic is returned without a selection.
        if (topic && !topic->exportDefinitions().isEmpty())
            topic->exportsController()->setSelectedContentIndex(0);
        return topic;
    }

    // A system before 10.15, so the caution about full disk access, which has its own test on a
    // 10.15 root, plays no part here.
    TemporarySystemRoot m_root{QStringLiteral("10.14.6")};
    ScriptedAlertPresenter::State *m_alerts = nullptr;
};

// Duplicates.

struct DuplicatesCase
{
    // The name becomes part of the test's name, so it must be unique within the list and made of
    // letters and digits.
    const char *name;
    QStringList given;
    QStringList expected;
};

// Lets the test framework print a row by its name in a failure message instead of dumping the
// bytes of the structure.
void PrintTo(const DuplicatesCase &row, std::ostream *out)
{
    *out << row.name;
}

class NFSExportDefsDuplicates : public testing::TestWithParam<DuplicatesCase>
{
};

TEST_P(NFSExportDefsDuplicates, KeepTheFirstOfEachInOrder)
{
    EXPECT_EQ(NFSExportDefsTopic::arrayWithoutDuplicatesForArray(GetParam().given), GetParam().expected);
}

// In the longest row b, a, b, c, a, b the third, fifth and sixth entries have been seen before,
// which leaves b, a, c. The result is not sorted, and "A" and "a" count as different.
INSTANTIATE_TEST_SUITE_P(Lists, NFSExportDefsDuplicates,
    testing::Values(DuplicatesCase{"Empty", {}, {}}, DuplicatesCase{"NoDuplicates", {"b", "a", "c"}, {"b", "a", "c"}},
        DuplicatesCase{"OneRepeated", {"a", "b", "a"}, {"a", "b"}},
        DuplicatesCase{"SeveralRepeated", {"b", "a", "b", "c", "a", "b"}, {"b", "a", "c"}},
        DuplicatesCase{"CaseMatters", {"A", "a"}, {"A", "a"}}),
    [](const testing::TestParamInfo<DuplicatesCase> &info) { return std::string(info.param.name); });

// Opens and closes the panel on a share with repetitions, on one without and once more with the
// Escape key, and checks both the lists and whether the clean-up counted as an edit.
TEST_F(NFSExportDefsEditorTest, ClosingTheDetailPanelRemovesDuplicatesOfClientsGroupsAndSubPaths)
{
    // In "0:0:0:50" the first number is the user and the rest are groups. Without their repetition
    // the groups 0, 0, 50 become 0, 50, and with the user in front the list reads 0, 0, 50.
    // Removing duplicates over the whole list would wrongly give 0, 50.
    auto topic = topicWith("/srv/a -alldirs -maproot=0:0:0:50 a b a\n/srv/b -maproot=0\n");
    const std::shared_ptr<NFSExport> share = topic->exportDefinitions().first();
    share->mutableExportSubPaths().append(QStringLiteral("/srv/a/x"));
    share->mutableExportSubPaths().append(QStringLiteral("/srv/a/x"));
    // Appending the sub-paths was an edit itself. The mark is cleared so that the check after
    // closing sees what the clean-up alone did.
    topic->setIsEdited(false);

    topic->openDetailPanel();
    ASSERT_TRUE(topic->isDetailPanelOpen());
    topic->closeDetailPanel();
    EXPECT_FALSE(topic->isDetailPanelOpen());
    EXPECT_EQ(share->clientListAsStrings(), (QStringList{"a", "b"}));
    EXPECT_EQ(share->mappedIdentitiesAsNumbers(), (QList<int32_t>{0, 0, 50})) << "the user stays first";
    EXPECT_EQ(share->exportSubPaths(), QStringList{"/srv/a/x"});
    EXPECT_TRUE(topic->isEdited());

    // A share without duplicates, with a user only, is left as it is, and no edit is counted.
    const std::shared_ptr<NFSExport> single = topic->exportDefinitions().at(1);
    topic->exportsController()->setSelectedContentIndex(1);
    topic->setIsEdited(false);
    topic->openDetailPanel();
    topic->closeDetailPanel();
    EXPECT_EQ(single->mappedIdentitiesAsNumbers(), QList<int32_t>{0});
    EXPECT_FALSE(topic->isEdited());

    // Escape closes the panel as Done does.
    share->mutableClientList().append(NFSClient::clientWithSpecifier(QStringLiteral("b")));
    // The selection went to the second share above. It has to come back to the one that just got
    // the repeated client, because the clean-up works on the selected share.
    topic->exportsController()->setSelectedContentIndex(0);
    topic->openDetailPanel();
    QTest::keyClick(topic->detailPanel(), Qt::Key_Escape);
    EXPECT_FALSE(topic->isDetailPanelOpen());
    EXPECT_EQ(share->clientListAsStrings(), (QStringList{"a", "b"}));
}

// The sub-path chooser's rule.

struct SubPathCase
{
    // One question to the rule: may this path be chosen for a share of exportPath? The paths are
    // compared as text and need not exist on a disk.
    const char *name;
    const char *path;
    const char *exportPath;
    bool accepted;
};

void PrintTo(const SubPathCase &row, std::ostream *out)
{
    *out << row.name;
}

class NFSExportDefsSubPathRule : public testing::TestWithParam<SubPathCase>
{
};

TEST_P(NFSExportDefsSubPathRule, TakesTheSharedFolderAndWhatLiesBelowIt)
{
    EXPECT_EQ(NFSExportDefsTopic::isPathInsideSharedFolder(QString::fromLatin1(GetParam().path),
                  QString::fromLatin1(GetParam().exportPath)),
        GetParam().accepted);
}

// The neighbours are the telling rows: "/export/ab" starts with the characters of "/export/a", but
// the next one is "b" and not a slash, so it is outside. Trailing slashes make no difference on
// either side. With "/" as the shared folder an absolute path is inside, a relative one is not,
// and an empty string on either side is refused.
INSTANTIATE_TEST_SUITE_P(Paths, NFSExportDefsSubPathRule,
    testing::Values(SubPathCase{"TheSharedFolderItself", "/export/a", "/export/a", true},
        SubPathCase{"AFolderBelow", "/export/a/b/c", "/export/a", true},
        SubPathCase{"ANeighbourWithTheSamePrefix", "/export/ab", "/export/a", false},
        SubPathCase{"ANeighbourBelowThePrefix", "/export/ab/c", "/export/a", false},
        SubPathCase{"TheParent", "/export", "/export/a", false},
        SubPathCase{"TrailingSlashes", "/export/a/b/", "/export/a/", true},
        SubPathCase{"EverythingBelowTheRoot", "/any/where", "/", true},
        SubPathCase{"TheRootItself", "/", "/", true},
        SubPathCase{"ARelativePath", "export/a/b", "/", false},
        SubPathCase{"NoPath", "", "/export/a", false},
        SubPathCase{"NoSharedFolder", "/export/a", "", false}),
    [](const testing::TestParamInfo<SubPathCase> &info) { return std::string(info.param.name); });

// Adding takes several folders and appends them, changing takes one and puts it in the place of
// the selected sub-path, and Cancel leaves the list alone. Each part starts from the list the part
// before it left.
TEST_F(NFSExportDefsEditorTest, SubPathChoosersAppendSeveralOrReplaceTheSelectedOne)
{
    auto topic = topicWith("/srv/a -ro\n");
    const std::shared_ptr<NFSExport> share = topic->exportDefinitions().first();
    ScriptedOpenPanels panels;
    topic->openDetailPanel();

    panels.answers = {{QRVOpenPanel::OKButton, {"/srv/a/x", "/srv/a/y"}}};
    topic->addNewSubpath();
    ASSERT_EQ(panels.asked.size(), 1);
    // This refers into the list of recorded panels. It is read before the next chooser is opened,
    // since another append may move the elements.
    const QRVOpenPanel &adding = panels.asked.first();
    EXPECT_EQ(adding.prompt, QStringLiteral("Select"));
    EXPECT_TRUE(adding.allowsMultipleSelection);
    EXPECT_TRUE(adding.canChooseDirectories);
    EXPECT_FALSE(adding.canChooseFiles);
    EXPECT_EQ(adding.directory, QStringLiteral("/srv/a"));
    EXPECT_EQ(panels.windows.first(), topic->detailPanel()) << "a sheet of the detail panel";
    // The recorded copy still carries the topic's rule, so it can be asked directly which folders
    // its confirm button would take while "/srv/a" is the selected share.
    EXPECT_TRUE(adding.acceptsPath(QStringLiteral("/srv/a/x")));
    EXPECT_FALSE(adding.acceptsPath(QStringLiteral("/srv/ab"))) << "a neighbour cannot be confirmed";
    EXPECT_FALSE(adding.acceptsPath(QStringLiteral("/srv")));
    EXPECT_EQ(share->exportSubPaths(), (QStringList{"/srv/a/x", "/srv/a/y"}));
    EXPECT_TRUE(topic->isEdited());

    // Changing the second one replaces it in place.
    topic->subPathsController()->setSelectionIndex(1);
    // The second sub-path, "/srv/a/y", is selected, so the chooser must open there and its answer
    // must take index 1. The first entry stays where it is.
    panels.answers = {{QRVOpenPanel::OKButton, {"/srv/a/z"}}};
    topic->editSubpath();
    ASSERT_EQ(panels.asked.size(), 2);
    EXPECT_FALSE(panels.asked.last().allowsMultipleSelection);
    EXPECT_EQ(panels.asked.last().directory, QStringLiteral("/srv/a/y"));
    EXPECT_EQ(share->exportSubPaths(), (QStringList{"/srv/a/x", "/srv/a/z"}));

    // Cancel changes nothing, also for several.
    panels.answers = {{QRVOpenPanel::CancelButton, {"/srv/a/y"}}};
    // The script supplies a valid folder together with Cancel, so the unchanged list shows that
    // the code of the button decides and not the presence of paths.
    topic->addNewSubpath();
    EXPECT_EQ(share->exportSubPaths(), (QStringList{"/srv/a/x", "/srv/a/z"}));
    topic->closeDetailPanel();

    // Without a selection no path is valid.
    topic->exportsController()->setSelectionIndex(-1);
    EXPECT_FALSE(topic->panelIsValidFilename(QStringLiteral("/srv/a/x")));
}

TEST_F(NFSExportDefsEditorTest, SharedFolderChooserStartsAtTheRootOnTheDocumentWindow)
{
    auto topic = topicWith("/srv/a\n");
    const std::shared_ptr<NFSExport> share = topic->exportDefinitions().first();
    ScriptedOpenPanels panels;
    // Both answers name the same folder and differ in the button alone: after the first call the
    // share must still have its old path, after the second the new one.
    panels.answers = {{QRVOpenPanel::CancelButton, {"/srv/b"}}, {QRVOpenPanel::OKButton, {"/srv/b"}}};
    topic->selectSharedFolder();
    EXPECT_EQ(share->exportPath(), QStringLiteral("/srv/a"));
    topic->selectSharedFolder();
    EXPECT_EQ(share->exportPath(), QStringLiteral("/srv/b"));
    ASSERT_EQ(panels.asked.size(), 2);
    EXPECT_EQ(panels.asked.first().prompt, QStringLiteral("Select"));
    EXPECT_EQ(panels.asked.first().directory, QStringLiteral("/"));
    EXPECT_TRUE(panels.asked.first().canCreateDirectories);
    EXPECT_FALSE(panels.asked.first().allowsMultipleSelection);
    EXPECT_EQ(panels.windows.first(), topic->windowForSheets());
}

// The enforced path and UUID: OK sets, Cancel removes, no value asks nothing.

struct EnforcedCase
{
    // One row describes a share, which of the two choosers is opened on it, and the button that
    // ends it. The answer is optional because the absence of a chooser is itself an expected
    // result.
    const char *name;
    QByteArray line;
    bool isUUID;
    std::optional<int> answer; // none: no chooser expected
    QString expectedOption;    // in the share's line after the chooser; empty: neither option
};

void PrintTo(const EnforcedCase &row, std::ostream *out)
{
    *out << row.name;
}

// Joins the fixture with its root and alerts to the parameters, which TestWithParam could not do
// because it brings a fixture base of its own.
class NFSExportDefsEnforced : public NFSExportDefsEditorTest, public testing::WithParamInterface<EnforcedCase>
{
};

// In upper case, the form in which UUIDString() gives it back, so it can be compared as text. The
// third fixture volume further down carries the same one.
const QString FixtureUUID = QStringLiteral("6B2F2C1E-9A1D-4E0F-8C3A-2D5E7F901234");

// Runs the path and the UUID rows through one body. Cancel does not mean "leave it as it was"
// here: in both choosers it takes the option away, and the share's option text is where that
// shows.
TEST_P(NFSExportDefsEnforced, OKSetsCancelRemoves)
{
    auto topic = topicWith(GetParam().line);
    const std::shared_ptr<NFSExport> share = topic->exportDefinitions().first();
    ScriptedOpenPanels panels;
    // The UUID chooser is a panel of its own and does not go through the folder presenter, so an
    // answer is queued for the path rows alone.
    if (GetParam().answer && !GetParam().isUUID)
        panels.answers = {{*GetParam().answer, {"/srv/a/z"}}};
    topic->openDetailPanel();
    if (GetParam().isUUID) {
        topic->selectEnforcedUUID();
        const QList<NFSDiskUUIDPanel *> choosers = topic->findChildren<NFSDiskUUIDPanel *>();
        // The chooser is found as a child of the topic. Where the share has no UUID there must be
        // none, and the row ends without anything to answer.
        ASSERT_EQ(choosers.size(), GetParam().answer ? 1 : 0);
        if (GetParam().answer) {
            EXPECT_TRUE(choosers.first()->uuidPanel()->isVisible());
            EXPECT_EQ(choosers.first()->uuidPanel()->parentWidget(), topic->detailPanel()) << "a sheet of the detail panel";
            // The fixture root has no volume with a UUID: nothing can be selected.
            choosers.first()->closeModalPanel(*GetParam().answer);
        }
    } else {
        topic->selectEnforcedMountPath();
        EXPECT_EQ(panels.asked.size(), GetParam().answer ? 1 : 0);
        if (GetParam().answer) {
            // The chooser opens at the path that is enforced now, not at the shared folder
            // "/srv/a".
            EXPECT_EQ(panels.asked.first().directory, QStringLiteral("/srv/a/y"));
            EXPECT_FALSE(panels.asked.first().canCreateDirectories);
            EXPECT_FALSE(panels.asked.first().allowsMultipleSelection);
        }
    }
    topic->closeDetailPanel();
    // The text is taken after the panel has closed, so the clean-up on closing is covered as well:
    // it must neither bring a removed option back nor drop the new one.
    const QString options = share->optionString();
    if (GetParam().expectedOption.isEmpty()) {
        EXPECT_FALSE(options.contains(QStringLiteral("-fspath="))) << options.toStdString();
        EXPECT_FALSE(options.contains(QStringLiteral("-fsuuid="))) << options.toStdString();
    } else {
        EXPECT_TRUE(options.contains(GetParam().expectedOption)) << options.toStdString();
    }
}

// For example, "PathOK" starts with "/srv/a/y", the script answers "/srv/a/z", and the line then
// holds "-fspath=/srv/a/z". With Cancel the same share ends with neither option. OK in the UUID
// chooser without a selected volume has no UUID to set, so it also ends with the option gone.
INSTANTIATE_TEST_SUITE_P(Choosers, NFSExportDefsEnforced,
    testing::Values(EnforcedCase{"PathOK", "/srv/a -fspath=/srv/a/y\n", false, QRVOpenPanel::OKButton, "-fspath=/srv/a/z"},
        EnforcedCase{"PathCancelRemovesIt", "/srv/a -fspath=/srv/a/y\n", false, QRVOpenPanel::CancelButton, ""},
        EnforcedCase{"NoPathAsksNothing", "/srv/a\n", false, std::nullopt, ""},
        EnforcedCase{"UUIDOKWithoutAVolumeRemovesIt", "/srv/a -fsuuid=11111111-2222-3333-4444-555555555555\n", true,
            NFSDiskUUIDPanel::OKTag, ""},
        EnforcedCase{"UUIDCancelRemovesIt", "/srv/a -fsuuid=11111111-2222-3333-4444-555555555555\n", true,
            NFSDiskUUIDPanel::CancelTag, ""},
        EnforcedCase{"NoUUIDAsksNothing", "/srv/a\n", true, std::nullopt, ""}),
    [](const testing::TestParamInfo<EnforcedCase> &info) { return std::string(info.param.name); });

// Calls the chooser's completion directly, because the fixture root offers no volume to select.
// First OK replaces the old UUID, then Cancel removes the new one even though a valid UUID is
// passed with it.
TEST_F(NFSExportDefsEditorTest, TheChosenVolumeBecomesTheEnforcedUUID)
{
    auto topic = topicWith("/srv/a -fsuuid=11111111-2222-3333-4444-555555555555\n");
    const std::shared_ptr<NFSExport> share = topic->exportDefinitions().first();
    topic->processEnforcedUUIDFromSheet(Uuid::fromString(FixtureUUID), NFSDiskUUIDPanel::OKTag);
    // The blank in front makes sure the option stands by itself at the end of the text and is not
    // glued to the one before it.
    EXPECT_TRUE(share->optionString().endsWith(QStringLiteral(" -fsuuid=") + FixtureUUID)) << share->optionString().toStdString();
    topic->processEnforcedUUIDFromSheet(Uuid::fromString(FixtureUUID), NFSDiskUUIDPanel::CancelTag);
    EXPECT_FALSE(share->enforcedUUID().isValid());
}

// Mapped accounts.

TEST_F(NFSExportDefsEditorTest, ChosenAccountsBecomeTheMappedUserAndGroups)
{
    auto topic = topicWith("/srv/a -maproot=0\n/srv/b\n");
    const std::shared_ptr<NFSExport> share = topic->exportDefinitions().first();
    // Both accounts are looked up by number and taken out of the result unchecked, so the test
    // needs a user 0 and a group 0 on the system, whatever the group is called there.
    const QRVIdentity root = *QRVUserIdentity::userIdentityWithPosixUID(0);
    const QRVIdentity wheel = *QRVGroupIdentity::groupIdentityWithPosixGID(0);

    // The mapped list is the user followed by the groups. From 0 alone, two choices of group 0
    // give 0, 0, 0: the repetition is let in here and goes with normalizeDetailOptions(), which
    // leaves the user 0 and one group 0.
    topic->processMappedGroupsFromSheet({wheel, wheel}, QRVIdentityPanel::SelectTag);
    EXPECT_EQ(share->mappedIdentitiesAsNumbers(), (QList<int32_t>{0, 0, 0}));
    topic->processMappedGroupsFromSheet({wheel}, QRVIdentityPanel::CancelTag);
    EXPECT_EQ(share->mappedIdentitiesAsNumbers(), (QList<int32_t>{0, 0, 0}));
    topic->normalizeDetailOptions();
    EXPECT_EQ(share->mappedIdentitiesAsNumbers(), (QList<int32_t>{0, 0}));
    topic->processMappedUserFromSheet(std::nullopt, QRVIdentityPanel::SelectTag);
    EXPECT_EQ(share->mappedIdentitiesAsNumbers(), (QList<int32_t>{0, 0})) << "nothing chosen keeps the user";

    // A share without a user takes no groups.
    topic->exportsController()->setSelectedContentIndex(1);
    const std::shared_ptr<NFSExport> unmapped = topic->exportDefinitions().at(1);
    // The first place in the list belongs to the user. A group put into an empty list would be
    // read as the user, so the choice has no effect until a user is mapped.
    topic->processMappedGroupsFromSheet({wheel}, QRVIdentityPanel::SelectTag);
    EXPECT_TRUE(unmapped->mappedIdentities().isEmpty());
    topic->processMappedUserFromSheet(root, QRVIdentityPanel::CancelTag);
    EXPECT_TRUE(unmapped->mappedIdentities().isEmpty());
    topic->processMappedUserFromSheet(root, QRVIdentityPanel::SelectTag);
    EXPECT_EQ(unmapped->mappedIdentitiesAsNumbers(), QList<int32_t>{0});
}

// Find.

TEST_F(NFSExportDefsEditorTest, FindSearchesThePathsCyclicallyWhateverTheCase)
{
    // Of these three paths "/A" is found in the first two. From the first share the search goes to
    // "/srv/ab", then past "/srv/b" and round to "/srv/a", and backwards from there round the end
    // to "/srv/ab" again.
    auto topic = topicWith("/srv/a\n/srv/ab\n/srv/b\n");
    EXPECT_TRUE(topic->canPerformFindPanelAction());
    // An empty search text matches nothing, although each string contains the empty string.
    // Otherwise a search with an empty field would wander from share to share.
    EXPECT_FALSE(NFSExportDefsTopic::isExportMatchingSearchString(topic->exportDefinitions().first().get(), QString()));
    EXPECT_FALSE(NFSExportDefsTopic::isExportMatchingSearchString(nullptr, QStringLiteral("a")));
    EXPECT_TRUE(NFSExportDefsTopic::isExportMatchingSearchString(topic->exportDefinitions().first().get(), QStringLiteral("SRV/A")));

    // The panel is shared by the whole process and keeps its search text from one action to the
    // next, so the text is set before each new kind of search.
    QRVGenericFindPanel &panel = QRVGenericFindPanel::sharedGenericFindPanel();
    topic->performFindPanelAction(ConfigurationTopic::ShowFindInterface);
    EXPECT_TRUE(panel.findPanel()->isVisible());
    panel.setSearchString(QStringLiteral("/A"));
    const auto selectedPath = [&] { return topic->selectedExport()->exportPath(); };
    topic->performFindPanelAction(ConfigurationTopic::FindNext);
    EXPECT_EQ(selectedPath(), QStringLiteral("/srv/ab"));
    EXPECT_FALSE(panel.findPanel()->isVisible()) << "a hit closes the panel";
    topic->performFindPanelAction(ConfigurationTopic::FindNext);
    EXPECT_EQ(selectedPath(), QStringLiteral("/srv/a")) << "the search wraps around";
    topic->performFindPanelAction(ConfigurationTopic::FindPrevious);
    EXPECT_EQ(selectedPath(), QStringLiteral("/srv/ab"));
    panel.setSearchString(QStringLiteral("nowhere"));
    topic->performFindPanelAction(ConfigurationTopic::FindNext);
    EXPECT_EQ(selectedPath(), QStringLiteral("/srv/ab")) << "no match leaves the selection";
    // A number that stands for no find action must be passed over without a change to the
    // selection.
    topic->performFindPanelAction(99);
    EXPECT_EQ(selectedPath(), QStringLiteral("/srv/ab"));
}

// The entry count and the table's texts.

TEST_F(NFSExportDefsEditorTest, EntryCountFollowsTheList)
{
    EXPECT_EQ(NFSExportDefsTopic::localizedEntryCountMessageForCount(0), QStringLiteral("0 entries"));
    EXPECT_EQ(NFSExportDefsTopic::localizedEntryCountMessageForCount(1), QStringLiteral("1 entry"));
    EXPECT_EQ(NFSExportDefsTopic::localizedEntryCountMessageForCount(2), QStringLiteral("2 entries"));

    auto topic = topicWith("/srv/a\n");
    // The label is looked up by its object name, so renaming it in the view breaks this test.
    auto *label = topic->controlView()->findChild<QLabel *>(QStringLiteral("entryCountLabel"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), QStringLiteral("1 entry"));
    // The change goes through the mutable list without a call to refresh the view. That the label
    // follows shows that the list itself announces additions and, below, removal of the whole
    // content.
    topic->mutableExportDefinitions().append(std::make_shared<NFSExport>());
    EXPECT_EQ(topic->localizedEntryCountMessage(), QStringLiteral("2 entries"));
    EXPECT_EQ(label->text(), QStringLiteral("2 entries"));
    topic->mutableExportDefinitions().clear();
    EXPECT_EQ(label->text(), QStringLiteral("0 entries"));
}

// The two texts expected for one exports line. All rows share "/srv/a", which the test also
// expects as the tooltip.
struct TableTextCase
{
    const char *name;
    const char *line;
    const char *clients;
    const char *options;
};

void PrintTo(const TableTextCase &row, std::ostream *out)
{
    *out << row.name;
}

class NFSExportDefsTableTexts : public NFSExportDefsEditorTest, public testing::WithParamInterface<TableTextCase>
{
};

TEST_P(NFSExportDefsTableTexts, ClientsSayWhoMayMountAndOptionsDoNotRepeatThem)
{
    auto topic = topicWith(QByteArray(GetParam().line) + '\n');
    QRVArrayController *controller = topic->exportsController();
    // The rows are asked for by index below, so the line must have been read as exactly one share.
    // Column 0 is the folder, 1 the clients and 2 the options.
    ASSERT_EQ(controller->rowCount(), 1);
    EXPECT_EQ(controller->data(controller->index(0, 1)).toString(), QString::fromLatin1(GetParam().clients));
    EXPECT_EQ(controller->data(controller->index(0, 2)).toString(), QString::fromLatin1(GetParam().options));
    EXPECT_EQ(controller->data(controller->index(0, 0), Qt::ToolTipRole).toString(), QStringLiteral("/srv/a"));
}

// The network and its mask appear in the clients' column in words and are left out of the options,
// so "-alldirs" stands alone there. A share that names neither hosts nor a network is open to
// everyone, and the column says so instead of staying empty.
INSTANTIATE_TEST_SUITE_P(Shares, NFSExportDefsTableTexts,
    testing::Values(TableTextCase{"Hosts", "/srv/a -ro alpha 10.0.0.7", "alpha, 10.0.0.7", "-ro"},
        TableTextCase{"NetworkWithMask", "/srv/a -alldirs -network 192.168.1.0 -mask 255.255.255.0",
            "Network 192.168.1.0, mask 255.255.255.0", "-alldirs"},
        TableTextCase{"NetworkWithoutMask", "/srv/a -network 10.0.0.0", "Network 10.0.0.0", ""},
        TableTextCase{"Everyone", "/srv/a -maproot=0", "Everyone", "-maproot=0"}),
    [](const testing::TestParamInfo<TableTextCase> &info) { return std::string(info.param.name); });

// On 10.15 a share on a secondary volume cannot be served before the server has full disk access;
// the table shows the caution image and says why in the tooltip, and follows when access is given,
// without counting that as an edit.
TEST(NFSExportDefsPrivacyTest, TableCautionsSharesThatNeedFullDiskAccess)
{
    TemporarySystemRoot root(QStringLiteral("10.15.7"));
    // Two shares on two volumes: one on the data volume, which needs no extra permission, and one
    // on an external volume, which does. The first is the control that the caution is not shown on
    // all rows.
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/System/Volumes/Data/srv")));
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/Volumes/External/Shared")));
    ASSERT_TRUE(writeDataAndExternalVolumes());
    ASSERT_TRUE(root.writeFile(Exports, "/System/Volumes/Data/srv\n/Volumes/External/Shared -ro\n"));
    // The setting belongs to the process and not to the root, so it is set explicitly before the
    // topic is created. The guard below sets it back even when an assertion ends the test early.
    NFSServerFullDiskAccess::setHasNFSServerFullDiskAccess(false);
    const auto restore = qScopeGuard([] { NFSServerFullDiskAccess::setHasNFSServerFullDiskAccess(false); });

    auto topic = ConfigurationTopic::create<NFSExportDefsTopic>();
    ASSERT_TRUE(topic);
    QRVArrayController *controller = topic->exportsController();
    ASSERT_EQ(controller->rowCount(), 2);
    EXPECT_FALSE(controller->data(controller->index(0, 0), Qt::DecorationRole).isValid());
    EXPECT_EQ(controller->data(controller->index(0, 0), Qt::ToolTipRole).toString(),
        QStringLiteral("/System/Volumes/Data/srv"));
    const QVariant caution = controller->data(controller->index(1, 0), Qt::DecorationRole);
    // The image is asked for as an icon that is not null, because a valid but empty value would
    // show nothing in the table.
    ASSERT_TRUE(caution.canConvert<QIcon>());
    EXPECT_FALSE(caution.value<QIcon>().isNull());
    EXPECT_EQ(controller->data(controller->index(1, 0), Qt::ToolTipRole).toString(),
        QStringLiteral("/Volumes/External/Shared\nThe NFS server needs full disk access to share this folder."));
    // Only the folder column carries it.
    EXPECT_FALSE(controller->data(controller->index(1, 1), Qt::DecorationRole).isValid());

    topic->controlView()->resize(760, 300);
    EXPECT_TRUE(topic->controlView()->grab().save(picturePath("NFSExportDefsTopicPrivacy.png")));

    // The spy starts after the table has been read, so what it records comes from the change of
    // the permission. Without dataChanged the view would keep painting the old caution.
    QSignalSpy changed(controller, &QAbstractItemModel::dataChanged);
    NFSServerFullDiskAccess::setHasNFSServerFullDiskAccess(true);
    EXPECT_FALSE(changed.isEmpty());
    EXPECT_FALSE(controller->data(controller->index(1, 0), Qt::DecorationRole).isValid());
    EXPECT_EQ(controller->data(controller->index(1, 0), Qt::ToolTipRole).toString(),
        QStringLiteral("/Volumes/External/Shared"));
    EXPECT_FALSE(topic->isEdited());
}

TEST_F(NFSExportDefsEditorTest, ReturnDoubleClickAndPlusOpenTheDetailPanel)
{
    auto topic = topicWith("/srv/a\n/srv/b\n");
    auto *table = topic->controlView()->findChild<QTableView *>(QStringLiteral("exportsTable"));
    ASSERT_TRUE(table);
    topic->controlView()->show();
    // The clicks below need a window that is on the screen and laid out, or the cell's rectangle
    // would not be where the table draws it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(topic->controlView()));
    topic->exportsController()->setSelectedContentIndex(1);
    QTest::keyClick(table, Qt::Key_Return);
    ASSERT_TRUE(topic->isDetailPanelOpen());
    EXPECT_EQ(topic->detailPanelForm()->exportPathField->text(), QStringLiteral("/srv/b"));
    topic->closeDetailPanel();

    const QRect cell = table->visualRect(topic->exportsController()->index(0, 0));
    // A double click by hand begins with a single click, which selects the row. Sent in that
    // order, the panel must open on the first share although the second was selected.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    ASSERT_TRUE(topic->isDetailPanelOpen());
    EXPECT_EQ(topic->detailPanelForm()->exportPathField->text(), QStringLiteral("/srv/a"));
    topic->closeDetailPanel();

    QTest::mouseClick(topic->controlView()->findChild<QPushButton *>(QStringLiteral("addButton")), Qt::LeftButton);
    ASSERT_TRUE(topic->isDetailPanelOpen()) << "a new share opens at once";
    // The panel shows the selected share, so the new one has to be both appended and selected
    // before it opens. It starts as "/Users" and read-only.
    EXPECT_EQ(topic->selectedExport(), topic->exportDefinitions().last());
    EXPECT_EQ(topic->detailPanelForm()->exportPathField->text(), QStringLiteral("/Users"));
    EXPECT_TRUE(topic->detailPanelForm()->readOnlyCheckBox->isChecked());
    topic->closeDetailPanel();
}

// Controls bound to the share: an edit marks the topic edited, Revert takes it back.

TEST_F(NFSExportDefsEditorTest, EditsInThePanelMarkTheTopicAndRevertTakesThemBack)
{
    auto topic = topicWith("/srv/a -ro\n");
    topic->openDetailPanel();
    NFSExportDefsDetailPanel *panel = topic->detailPanelForm();
    EXPECT_TRUE(panel->readOnlyCheckBox->isChecked());
    EXPECT_FALSE(topic->isEdited());

    panel->readOnlyCheckBox->click();
    EXPECT_FALSE(topic->exportDefinitions().first()->isReadOnly());
    EXPECT_TRUE(topic->isEdited());
    // Entry 1 is access by network. Choosing it fills in the loopback network as a start and turns
    // the list of clients off, since a share is limited either by hosts or by a network.
    panel->clientAccessMenu->setCurrentIndex(1);
    EXPECT_EQ(panel->netAddressField->text(), QStringLiteral("127.0.0.0"));
    EXPECT_EQ(panel->netMaskField->text(), QStringLiteral("255.0.0.0"));
    EXPECT_TRUE(panel->netAddressField->isEnabled());
    EXPECT_FALSE(panel->clientsTable->isEnabled());

    // The network fields take network numbers: "10" is the network 10.0.0.0; letters cannot be typed.
    panel->netAddressField->setFocus();
    panel->netAddressField->selectAll();
    QTest::keyClicks(panel->netAddressField, QStringLiteral("1x0"));
    EXPECT_EQ(panel->netAddressField->text(), QStringLiteral("10"));
    QTest::keyClick(panel->netAddressField, Qt::Key_Return);
    EXPECT_EQ(topic->exportDefinitions().first()->clientNetAddress()->string(), QStringLiteral("10.0.0.0"));
    EXPECT_EQ(panel->netAddressField->text(), QStringLiteral("10.0.0.0"));
    // Set by code, the text does not pass through the filter for typed characters. Its five parts
    // reach the check on Return, which reports them and puts the last good address back.
    panel->netAddressField->setText(QStringLiteral("1.2.3.4.5"));
    QTest::keyClick(panel->netAddressField, Qt::Key_Return);
    ASSERT_EQ(m_alerts->shown.size(), 1);
    EXPECT_EQ(m_alerts->shown.first().messageText, QStringLiteral("Please enter a valid IPv4 address."));
    EXPECT_EQ(panel->netAddressField->text(), QStringLiteral("10.0.0.0")) << "the refused text goes";

    // The folder does not exist under the root, so there is a second alert and the share keeps its
    // old path.
    panel->exportPathField->setText(QStringLiteral("/srv/missing"));
    QTest::keyClick(panel->exportPathField, Qt::Key_Return);
    ASSERT_EQ(m_alerts->shown.size(), 2);
    EXPECT_EQ(topic->exportDefinitions().first()->exportPath(), QStringLiteral("/srv/a"));
    // The ".." takes "b" away again, so "/srv/b/../a/x" names "/srv/a/x", and that is what the
    // share stores.
    panel->exportPathField->setText(QStringLiteral("/srv/b/../a/x"));
    QTest::keyClick(panel->exportPathField, Qt::Key_Return);
    EXPECT_EQ(topic->exportDefinitions().first()->exportPath(), QStringLiteral("/srv/a/x")) << "stored standardized";
    // A refused text still in the field when Done is pressed keeps the panel up.
    panel->activateWindow();
    // A field can take the keyboard focus only in the active window. The text must be pending in a
    // focused field when the panel is asked to close, so both are waited for.
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel));
    panel->netAddressField->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->netAddressField->hasFocus(); }, 2000));
    panel->netAddressField->selectAll();
    // Digits and dots are all allowed, so this text can be typed although it has one part too
    // many. It is not handed over with Return; closing the panel has to do that, and finds it
    // wrong.
    QTest::keyClicks(panel->netAddressField, QStringLiteral("10.1.2.3.4"));
    topic->closeDetailPanel();
    EXPECT_TRUE(topic->isDetailPanelOpen());
    EXPECT_EQ(m_alerts->shown.size(), 3);
    EXPECT_EQ(m_alerts->windows.last(), topic->detailPanel());
    topic->closeDetailPanel();

    // Revert reads the file again; the panel shows the share as it was.
    ASSERT_TRUE(topic->readFromConfigurationStore());
    EXPECT_FALSE(topic->isEdited());
    topic->exportsController()->setSelectedContentIndex(0);
    topic->openDetailPanel();
    EXPECT_TRUE(panel->readOnlyCheckBox->isChecked());
    EXPECT_EQ(panel->clientAccessMenu->currentIndex(), 0);
    EXPECT_EQ(panel->exportPathField->text(), QStringLiteral("/srv/a"));
    topic->closeDetailPanel();
}

// Help documents.

TEST_F(NFSExportDefsEditorTest, HelpDocumentsForTheSystemInUse)
{
    EXPECT_EQ(NFSExportDefsTopic::privacyHelpResourceForSystem(), NFSExportDefsTopic::PrivacyHelpResource);
    // The version is read from the root on each question, not once per process: the same call
    // names the other document as soon as the root says 10.15.7. The topic is created after the
    // change, so its texts are the newer ones.
    ASSERT_TRUE(m_root.writeSystemVersion(QStringLiteral("10.15.7")));
    EXPECT_EQ(NFSExportDefsTopic::privacyHelpResourceForSystem(), NFSExportDefsTopic::PrivacyHelp1015Resource);
    auto topic = topicWith("/srv/a\n");
    ASSERT_TRUE(topic->privacyHelpText());
    EXPECT_TRUE(topic->privacyHelpText()->toPlainText().contains(QStringLiteral("System Preferences")));
    EXPECT_TRUE(topic->exportPrivacyHelpText()->toPlainText().contains(QStringLiteral("Who can mount the share")));
    topic->openDetailPanel();
    // One help window is opened through its button in the detail panel and the other by a direct
    // call, and both must be visible while the panel is still open.
    QTest::mouseClick(topic->detailPanelForm()->exportPrivacyHelpButton, Qt::LeftButton);
    EXPECT_TRUE(topic->exportPrivacyHelpWindow()->isVisible());
    topic->openPrivacyHelpWindow();
    EXPECT_TRUE(topic->privacyHelpWindow()->isVisible());
    // The documents name no colours of their own: the text is the palette's.
    for (QTextBrowser *text : {topic->privacyHelpText(), topic->exportPrivacyHelpText()})
        EXPECT_FALSE(text->toHtml().contains(QStringLiteral(" color:"))) << text->objectName().toStdString();
    topic->closeDetailPanel();
}

// The volume chooser.

QRVActiveFileSystem fixtureVolume(const char *mountPoint, const char *source, const char *name, const QString &uuid)
{
    // Builds a volume from made-up statistics, so the chooser can be tested without any disks. The
    // values that differ between volumes are the mount point, the device, the name and the UUID.
    QRVFileSystemStatistics stats;
    stats.f_bsize = 4096;
    // The file system's id is derived from the mount point, which gives volumes with different
    // mount points different ids without a counter.
    stats.f_fsid[0] = int32_t(qHash(QByteArray(mountPoint)));
    stats.f_flags = 0x1000;
    stats.f_fstypename = "apfs";
    stats.f_mntonname = mountPoint;
    stats.f_mntfromname = source;
    QRVActiveFileSystem::VolumeAttributes attributes;
    attributes.uuid = Uuid::fromString(uuid);
    attributes.volumeName = QString::fromLatin1(name);
    // The result is taken out unchecked: with the values filled in above, a volume is expected to
    // come out.
    return *QRVActiveFileSystem::initWithBSDStatistics(&stats, attributes);
}

// The order counts: the tests expect the data volume at index 1 and the one with FixtureUUID at
// index 2.
QList<QRVActiveFileSystem> fixtureVolumes()
{
    return {fixtureVolume("/", "/dev/disk1s1", "Macintosh HD", QStringLiteral("0A81F3B1-51D9-3335-B3E3-169C3640360D")),
        fixtureVolume("/System/Volumes/Data", "/dev/disk1s2", "Macintosh HD - Data", QStringLiteral("1C2D3E4F-5A6B-4C7D-8E9F-A0B1C2D3E4F5")),
        fixtureVolume("/Volumes/Archive", "/dev/disk2s1", "Archive", FixtureUUID)};
}

TEST(NFSDiskUUIDPanelTest, SelectsTheVolumeWithTheUUIDAndKeepsTheSelectionOtherwise)
{
    NFSDiskUUIDPanel panel(fixtureVolumes());
    EXPECT_EQ(panel.availableDiskFileSystems().size(), 3);
    EXPECT_EQ(panel.fileSystemsController()->rowCount(), 3);
    EXPECT_FALSE(panel.selectedUUID().isValid()) << "nothing selected at first";

    // The UUID is given in lower case and comes back in upper case, so the match is made on its
    // value and not on its spelling.
    EXPECT_TRUE(panel.selectFileSystemWithUUID(Uuid::fromString(FixtureUUID.toLower())));
    EXPECT_EQ(panel.selectedUUID().UUIDString(), FixtureUUID);
    EXPECT_EQ(panel.fileSystemsController()->selectionIndex(), std::optional<qsizetype>(2));

    // Neither an unknown UUID nor an invalid one clears the selection. The return value is what
    // tells the caller that nothing was found.
    EXPECT_FALSE(panel.selectFileSystemWithUUID(Uuid::fromString(QStringLiteral("99999999-8888-7777-6666-555555555555"))));
    EXPECT_EQ(panel.selectedUUID().UUIDString(), FixtureUUID) << "the selection stays";
    EXPECT_FALSE(panel.selectFileSystemWithUUID(Uuid()));
    EXPECT_EQ(panel.selectedUUID().UUIDString(), FixtureUUID);

    // As a sheet: the handler gets the button's tag.
    QWidget window;
    window.resize(700, 400);
    window.show();
    std::optional<int> answer;
    // Opening the sheet moves the selection from index 2 to the volume with the given UUID, index
    // 1. The handler writes to a local variable, which is still alive when the button is clicked
    // below.
    panel.beginSheetForUUID(Uuid::fromString(QStringLiteral("1C2D3E4F-5A6B-4C7D-8E9F-A0B1C2D3E4F5")), &window,
        [&answer](int code) { answer = code; });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.uuidPanel()));
    EXPECT_EQ(panel.fileSystemsController()->selectionIndex(), std::optional<qsizetype>(1));
    EXPECT_TRUE(panel.uuidPanel()->grab().save(picturePath("NFSDiskUUIDPanel.png")));
    QTest::mouseClick(panel.uuidPanel()->findChild<QPushButton *>(QStringLiteral("okButton")), Qt::LeftButton);
    EXPECT_EQ(answer, std::optional<int>(NFSDiskUUIDPanel::OKTag));
    // The selection can still be read after the sheet has ended, which a caller needs: the handler
    // is given nothing but the tag.
    EXPECT_EQ(panel.selectedUUID().UUIDString(), QStringLiteral("1C2D3E4F-5A6B-4C7D-8E9F-A0B1C2D3E4F5"));
}

// The detail panel on the sample system.

class NFSExportDefsSampleSystemTest : public testing::Test
{
public:
    void SetUp() override
    {
        m_alerts = &ScriptedAlertPresenter::install();
        // The root applies to the whole process. The former one is kept and put back in
        // TearDown(), or later tests would read the sample system.
        m_previousRoot = SystemLayout::root();
        SystemLayout::setRoot(QStringLiteral(TARNWICK_SOURCE_DIR "/resources/sample-system"));
    }
    void TearDown() override
    {
        SystemLayout::setRoot(m_previousRoot);
        QRVAlertPresenter::setSharedPresenter(nullptr);
    }

    ScriptedAlertPresenter::State *m_alerts = nullptr;
    QString m_previousRoot;
};

// The folder is part of the sources, so nothing is written to it: the test looks at
// regeneratedExportsFile(), which gives the bytes that a write would produce.
TEST_F(NFSExportDefsSampleSystemTest, ClientsEditedInThePanelReachTheExportsFile)
{
    auto topic = ConfigurationTopic::create<NFSExportDefsTopic>();
    ASSERT_TRUE(topic);
    ASSERT_EQ(topic->exportDefinitions().size(), 2);
    const std::shared_ptr<NFSExport> shared = topic->exportDefinitions().first();
    ASSERT_EQ(shared->exportPath(), QStringLiteral("/System/Volumes/Data/Users/Shared"));
    topic->controlView()->resize(700, 300);
    topic->controlView()->show();
    topic->exportsController()->setSelectedContentIndex(0);
    topic->openDetailPanel();
    NFSExportDefsDetailPanel *panel = topic->detailPanelForm();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    // The clients are on the second tab, and their button and table can take clicks only while
    // that tab is in front.
    panel->tabs->setCurrentIndex(1);
    ASSERT_TRUE(panel->clientsTable->isEnabled());
    ASSERT_EQ(topic->clientsController()->rowCount(), 1);

    // Two clients typed in, the second a repetition of the first one.
    const auto typeClient = [&](const QString &name) {
        QTest::mouseClick(panel->addClientButton, Qt::LeftButton);
        QLineEdit *editor = nullptr;
        // The table may still hold hidden editors of rows edited earlier, so the visible one is
        // taken. The assertion after the loop leaves just this lambda, not the whole test.
        for (QLineEdit *candidate : panel->clientsTable->viewport()->findChildren<QLineEdit *>()) {
            if (candidate->isVisible())
                editor = candidate;
        }
        ASSERT_TRUE(editor) << "the new client is edited at once";
        editor->selectAll();
        QTest::keyClicks(editor, name);
        QTest::keyClick(editor, Qt::Key_Return);
        // The table hands the text over from the event loop.
        QCoreApplication::processEvents();
    };
    typeClient(QStringLiteral("backup.example.com"));
    typeClient(QStringLiteral("127.0.0.1"));
    // The repeated address stays in the list while the panel is open. It is removed when Done
    // closes the panel, and the first occurrence is the one that stays.
    EXPECT_EQ(shared->clientListAsStrings(), (QStringList{"127.0.0.1", "backup.example.com", "127.0.0.1"}));
    EXPECT_TRUE(topic->isEdited());
    EXPECT_TRUE(panel->grab().save(picturePath("NFSExportDetailPanelClients.png")));

    QTest::mouseClick(panel->doneButton, Qt::LeftButton);
    EXPECT_FALSE(topic->isDetailPanelOpen());
    EXPECT_EQ(shared->clientListAsStrings(), (QStringList{"127.0.0.1", "backup.example.com"}));
    const std::optional<QByteArray> regenerated = topic->regeneratedExportsFile();
    ASSERT_TRUE(regenerated);
    const QList<QByteArray> lines = regenerated->split('\n');
    // The lines are read by index up to 2, so fewer than three must end the test here.
    ASSERT_GE(lines.size(), 3) << regenerated->toStdString();
    // The changed share moves behind the kept lines and the unchanged one.
    EXPECT_EQ(lines.at(0), QByteArray("# Shares of the sample system."));
    EXPECT_TRUE(lines.at(1).startsWith("/System/Volumes/Data/Projects ")) << regenerated->toStdString();
    EXPECT_TRUE(lines.at(2).startsWith("/System/Volumes/Data/Users/Shared ")) << regenerated->toStdString();
    EXPECT_TRUE(lines.at(2).endsWith(" 127.0.0.1 backup.example.com")) << regenerated->toStdString();

    // Pictures of the other share, tab by tab.
    topic->exportsController()->setSelectedContentIndex(1);
    topic->openDetailPanel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    // One name for each tab, in the order of the tabs. The loop below runs over the panel's own
    // count, so a further tab needs a further name here.
    const char *pictures[] = {"NFSExportDetailPanel.png", "NFSExportDetailPanelNetwork.png", "NFSExportDetailPanelMapping.png",
        "NFSExportDetailPanelOptions.png"};
    for (int tab = 0; tab < panel->tabs->count(); ++tab) {
        panel->tabs->setCurrentIndex(tab);
        // Lets the new page be laid out and painted before the picture is taken.
        QCoreApplication::processEvents();
        EXPECT_TRUE(panel->grab().save(picturePath(pictures[tab])));
    }
    // The second sample share uses the other entry in each of these three menus, so the pictures
    // show the controls filled in, and the checks prove that the menus follow the share.
    EXPECT_EQ(panel->clientAccessMenu->currentIndex(), 1);
    EXPECT_EQ(panel->netAddressField->text(), QStringLiteral("127.0.0.0"));
    EXPECT_EQ(panel->subPathsModeMenu->currentIndex(), 1);
    EXPECT_EQ(panel->userMappingMenu->currentIndex(), 1);
    topic->closeDetailPanel();
    const QPixmap table = topic->controlView()->grab();
    EXPECT_TRUE(table.save(picturePath("NFSExportDefsTopic.png")));
}

} // namespace

namespace {

// The folder chooser as users see it: the file dialog over the system root, whose confirm button
// takes only what the delegate accepts, and whose answer is a system path.
TEST(QRVOpenPanelTest, FileDialogConfirmsOnlyAcceptedFoldersAndAnswersSystemPaths)
{
    TemporarySystemRoot root(QStringLiteral("10.14.6"));
    for (const char *folder : {"/srv/a/x", "/srv/a/y", "/srv/ab"})
        ASSERT_TRUE(root.makeFolder(QString::fromLatin1(folder)));
    QWidget window;
    window.resize(760, 520);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QRVOpenPanel panel;
    panel.prompt = QStringLiteral("Select");
    panel.directory = QStringLiteral("/srv/a");
    // The same rule as the topic uses, bound to a fixed folder, so this test needs no topic and no
    // selected share.
    panel.isValidFilename = [](const QString &path) { return NFSExportDefsTopic::isPathInsideSharedFolder(path, "/srv/a"); };
    std::optional<int> answer;
    panel.beginSheetModalForWindow(&window, [&answer](int code) { answer = code; });
    // The dialog is a child of the window it was opened on, which is how the test gets hold of it.
    auto *dialog = window.findChild<QFileDialog *>();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Select"));
    // Canonical paths are compared, because the temporary folder may itself be reached through a
    // symbolic link and then has two spellings.
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(root.path(QStringLiteral("/srv/a"))).canonicalPath());
    EXPECT_EQ(dialog->sidebarUrls(), QList<QUrl>{QUrl::fromLocalFile(root.location())});
    // Above the system root there is nothing to choose: going up from "/srv/a" stops at the root.
    auto *up = dialog->findChild<QToolButton *>(QStringLiteral("toParentButton"));
    ASSERT_TRUE(up);
    // "/srv/a" is two levels below the root, so the third click would leave it if nothing held the
    // dialog back.
    for (int step = 0; step < 3; ++step)
        up->click();
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(root.location()).canonicalPath());
    auto *list = dialog->findChild<QAbstractItemView *>(QStringLiteral("listView"));
    ASSERT_TRUE(list);
    // The user opens a folder and clicks one of the folders in it, once the dialog has read them.
    const auto choose = [&](const QString &folder, const QString &name) {
        dialog->setDirectory(root.path(folder));
        std::optional<QModelIndex> item;
        // The dialog reads a folder in the background, so its rows are searched again until the
        // name turns up. After five seconds the choice counts as failed.
        const bool listed = QTest::qWaitFor([&] {
            for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row) {
                const QModelIndex index = list->model()->index(row, 0, list->rootIndex());
                if (index.data().toString() == name)
                    item = index;
            }
            return item.has_value();
        }, 5000);
        if (!listed)
            return false;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(*item).center());
        // The click alone proves nothing, so the dialog is asked what it has selected: exactly one
        // entry, and the intended one after links are resolved.
        return dialog->selectedFiles().size() == 1
            && QFileInfo(dialog->selectedFiles().first()).canonicalFilePath()
            == QFileInfo(root.path(folder + u'/' + name)).canonicalFilePath();
    };
    ASSERT_TRUE(choose(QStringLiteral("/srv/a"), QStringLiteral("x")));
    EXPECT_TRUE(dialog->grab().save(picturePath("QRVOpenPanel.png")));

    ASSERT_TRUE(choose(QStringLiteral("/srv"), QStringLiteral("ab")));
    // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the cast
    // changes the access and the dialog's own version still runs.
    static_cast<QDialog *>(dialog)->accept();
    EXPECT_TRUE(dialog->isVisible()) << "a folder beside the shared one cannot be confirmed";
    EXPECT_FALSE(answer);
    ASSERT_TRUE(choose(QStringLiteral("/srv/a"), QStringLiteral("y")));
    static_cast<QDialog *>(dialog)->accept();
    // The handler has run by now, and the answer is "/srv/a/y": the path under the root without
    // the location of the temporary folder.
    ASSERT_EQ(answer, std::optional<int>(QRVOpenPanel::OKButton));
    EXPECT_EQ(panel.paths(), QStringList{"/srv/a/y"});
}

// Opens both help windows on a 10.15 root and takes their pictures. It checks that the pictures
// can be saved, not what is on them.
TEST(NFSExportDefsHelpPictureTest, HelpWindows)
{
    ScriptedAlertPresenter::install();
    TemporarySystemRoot root(QStringLiteral("10.15.7"));
    ASSERT_TRUE(root.writeFile(Exports, "/srv\n"));
    auto topic = ConfigurationTopic::create<NFSExportDefsTopic>();
    ASSERT_TRUE(topic);
    topic->openPrivacyHelpWindow();
    topic->openExportPrivacyHelpWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(topic->exportPrivacyHelpWindow()));
    EXPECT_TRUE(topic->privacyHelpWindow()->grab().save(picturePath("NFSExportPrivacyHelp.png")));
    EXPECT_TRUE(topic->exportPrivacyHelpWindow()->grab().save(picturePath("NFSExportExportPrivacyHelp.png")));
    QRVAlertPresenter::setSharedPresenter(nullptr);
}

} // namespace
