// The account chooser over the fixture accounts of nss_wrapper: the listed accounts in id order,
// the search over short and full names, preselection by kind, and the answers of its buttons,
// modally and as a sheet.

#include "documents/QRVIdentityArrayController.h"
#include "documents/QRVIdentityPanel.h"
#include "foundation/QRVGroupIdentity.h"
#include "foundation/QRVUserIdentity.h"
#include "platform/NotificationCenter.h"
#include "support/FixtureAccounts.h"
#include "support/SheetPicture.h"

#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

class QRVIdentityPanelTest : public FixtureAccounts
{
protected:
    static QList<int32_t> arrangedIDs(const QRVIdentityPanel &panel)
    {
        QList<int32_t> ids;
        const QRVIdentityArrayController *controller = panel.identityController();
        for (qsizetype row = 0; row < controller->arrangedObjectCount(); ++row)
            ids.append(controller->arrangedObjectAt(row).value<QRVIdentity>().posixIdentification());
        return ids;
    }

    static QList<int32_t> ids(const QList<QRVIdentity> &identities)
    {
        QList<int32_t> result;
        for (const QRVIdentity &identity : identities)
            result.append(identity.posixIdentification());
        return result;
    }
};

TEST_F(QRVIdentityPanelTest, ListsUsersOrGroupsByIDAndShowsTheirColumns)
{
    QRVIdentityPanel panel;
    panel.updateAvailableIdentities();
    EXPECT_EQ(ids(panel.availableIdentities()), (QList<int32_t>{-2, 0, 1, 99, 501, 502, 503}));
    const QRVIdentityArrayController *controller = panel.identityController();
    const QModelIndex alice = controller->index(4, 0);
    EXPECT_EQ(alice.data().toInt(), 501);
    EXPECT_EQ(controller->index(4, 1).data().toString(), QStringLiteral("alice"));
    EXPECT_EQ(controller->index(4, 2).data().toString(), QStringLiteral("Alice Liddell"));
    EXPECT_EQ(controller->index(0, 0).data().toInt(), -2) << "nobody's unsigned id shows signed";

    panel.setIsInGroupMode(true);
    panel.fetchAllEntries();
    // The fixture's groups, and its twenty numbered groups 701 to 720 after them.
    const QList<int32_t> groups = ids(panel.availableIdentities());
    ASSERT_EQ(groups.size(), 29);
    EXPECT_EQ(groups.mid(0, 9), (QList<int32_t>{-2, 0, 1, 12, 20, 80, 99, 503, 600}));
    EXPECT_EQ(groups.at(9), 701);
    EXPECT_EQ(groups.last(), 720);
    for (const QRVIdentity &identity : panel.availableIdentities())
        EXPECT_TRUE(identity.isGroupIdentity());
}

struct SearchCase
{
    const char *name;
    const char *text;
    QList<int32_t> expected;
};

// A failure names the row.
void PrintTo(const SearchCase &row, std::ostream *out)
{
    *out << row.name;
}

class QRVIdentityPanelSearch : public QRVIdentityPanelTest, public testing::WithParamInterface<SearchCase>
{
};

TEST_P(QRVIdentityPanelSearch, KeepsTheAccountsWhoseShortOrFullNameContainsTheText)
{
    QRVIdentityPanel panel;
    panel.updateAvailableIdentities();
    panel.searchField()->setText(QString::fromUtf8(GetParam().text));
    EXPECT_EQ(arrangedIDs(panel), GetParam().expected);
    panel.searchField()->clear();
    EXPECT_EQ(arrangedIDs(panel).size(), 7) << "an empty search lists all again";
}

INSTANTIATE_TEST_SUITE_P(Texts, QRVIdentityPanelSearch,
                         testing::Values(SearchCase{"ShortNameAnyCase", "AL", {501}},
                                         SearchCase{"FullNameOnly", "liddell", {501}},
                                         SearchCase{"FullNamesOfSeveral", "Er", {-2, 99, 502}},
                                         SearchCase{"Nothing", "zz", {}},
                                         SearchCase{"Empty", "", {-2, 0, 1, 99, 501, 502, 503}}),
                         [](const testing::TestParamInfo<SearchCase> &info) { return std::string(info.param.name); });

TEST_F(QRVIdentityPanelTest, PreselectsOnlyIdentitiesOfTheListedKind)
{
    QRVIdentityPanel panel;
    panel.updateAvailableIdentities();
    const auto bob = QRVUserIdentity::userIdentityWithPosixUID(502);
    const auto carol = QRVUserIdentity::userIdentityWithPosixUID(503);
    const auto staff = QRVGroupIdentity::groupIdentityWithPosixGID(20);
    ASSERT_TRUE(bob && carol && staff);

    EXPECT_FALSE(panel.selectIdentities({}));
    EXPECT_FALSE(panel.identity());
    EXPECT_TRUE(panel.selectIdentities({*bob, *staff}));
    EXPECT_EQ(ids(panel.identities()), QList<int32_t>{502});

    panel.setAllowsMultipleSelection(true);
    EXPECT_TRUE(panel.selectIdentities({*carol, *bob}));
    EXPECT_EQ(ids(panel.identities()), (QList<int32_t>{502, 503}));

    panel.setIsInGroupMode(true);
    panel.updateAvailableIdentities();
    EXPECT_FALSE(panel.selectIdentities({*bob})) << "a user is no group";
    EXPECT_TRUE(panel.identities().isEmpty());
    EXPECT_TRUE(panel.selectIdentities({*staff}));
    ASSERT_TRUE(panel.identity());
    EXPECT_EQ(panel.identity()->posixIdentification(), 20);
}

// What the user does once the panel's own event loop runs; should it never end the panel, the
// guard ends it with an answer no button gives, so that the test fails instead of waiting forever.
void whileRunningModally(QRVIdentityPanel &panel, std::function<void()> act)
{
    QTimer::singleShot(0, &panel, [&panel, act = std::move(act)] {
        EXPECT_TRUE(panel.identityPanel()->isVisible());
        EXPECT_EQ(panel.identityPanel()->windowModality(), Qt::ApplicationModal);
        EXPECT_FALSE(panel.identityPanel()->parentWidget());
        act();
    });
    QTimer::singleShot(20000, panel.identityPanel(), [&panel] {
        if (panel.identityPanel()->isVisible())
            panel.identityPanel()->done(-1);
    });
}

TEST_F(QRVIdentityPanelTest, ModalRunAnswersTheClosingButtonsTagAndADoubleClickSelects)
{
    QRVIdentityPanel panel;
    const auto alice = QRVUserIdentity::userIdentityWithPosixUID(501);
    const auto carol = QRVUserIdentity::userIdentityWithPosixUID(503);
    ASSERT_TRUE(alice && carol);
    // Every run tells once that its search field became active, and once that it no longer is.
    int activations = 0;
    int deactivations = 0;
    QObject observing;
    NotificationCenter::defaultCenter().addObserver(QRVIdentityPanel::SearchFieldDidBecomeActiveNotification, panel.searchField(),
                                                    &observing, [&](const Notification &) { ++activations; });
    NotificationCenter::defaultCenter().addObserver(QRVIdentityPanel::SearchFieldDidBecomeInactiveNotification, panel.searchField(),
                                                    &observing, [&](const Notification &) { ++deactivations; });

    // Cancel: its tag comes back; the preselection was made before the loop started.
    whileRunningModally(panel, [&] {
        EXPECT_EQ(panel.identity()->posixIdentification(), 503);
        panel.cancelButton()->click();
    });
    EXPECT_EQ(panel.runModalForIdentities({*carol}), QRVIdentityPanel::CancelTag);
    EXPECT_FALSE(panel.identityPanel()->isVisible());
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(deactivations, 1);

    // Escape answers as Cancel does.
    whileRunningModally(panel, [&] { QTest::keyClick(panel.identityPanel(), Qt::Key_Escape); });
    EXPECT_EQ(panel.runModalForIdentities({*carol}), QRVIdentityPanel::CancelTag);
    EXPECT_EQ(deactivations, 2);

    // A double click on a row chooses that account.
    whileRunningModally(panel, [&] {
        QTableView *table = panel.identitiesTable();
        const qsizetype row = panel.availableIdentities().indexOf(*alice);
        ASSERT_GE(row, 0);
        const QRect cell = table->visualRect(panel.identityController()->index(int(row), 1));
        ASSERT_TRUE(cell.isValid());
        // What the window system delivers for a double click: the second press comes as a press
        // and a double-click event (QTest's double click alone is no press, so the view would not
        // take it for a double click on the row it pressed).
        QWidget *viewport = table->viewport();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, cell.center());
        QTest::mousePress(viewport, Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, cell.center());
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, cell.center());
    });
    EXPECT_EQ(panel.runModalForIdentities({*carol}), QRVIdentityPanel::SelectTag);
    ASSERT_TRUE(panel.identity());
    EXPECT_EQ(panel.identity()->posixIdentification(), 501);
    EXPECT_EQ(activations, 3);
    EXPECT_EQ(deactivations, 3);
}

TEST_F(QRVIdentityPanelTest, SheetHandsTheAnswerToItsHandlerAndEscapeCancels)
{
    QMainWindow window;
    window.resize(640, 460);
    window.setWindowTitle(QStringLiteral("Local Computer (localhost)"));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QRVIdentityPanel panel;
    panel.setIsInGroupMode(true);
    const auto staff = QRVGroupIdentity::groupIdentityWithPosixGID(20);
    ASSERT_TRUE(staff);
    QList<int> answers;

    panel.beginSheetModalForWindow(&window, {*staff}, [&](int answer) { answers.append(answer); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.identityPanel()->isVisible(); }, 5000));
    EXPECT_TRUE(answers.isEmpty()) << "the sheet returns at once";
    EXPECT_EQ(panel.identityPanel()->parentWidget(), &window);
    EXPECT_EQ(panel.identityPanel()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(panel.identity()->posixIdentification(), 20);
    QTest::keyClick(panel.identityPanel(), Qt::Key_Escape);
    EXPECT_EQ(answers, QList<int>{QRVIdentityPanel::CancelTag});
    EXPECT_FALSE(panel.identityPanel()->parentWidget()) << "the panel leaves the window once it ended";

    // The picture: the user chooser as a sheet, searching.
    panel.setIsInGroupMode(false);
    panel.beginSheetModalForWindow(&window, {*QRVUserIdentity::userIdentityWithPosixUID(502)}, [&](int answer) { answers.append(answer); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.identityPanel()->isVisible(); }, 5000));
    panel.searchField()->setText(QStringLiteral("er"));
    QTest::qWait(0);
    EXPECT_TRUE(saveSheetPicture(&window, panel.identityPanel(), QStringLiteral("QRVIdentityPanel.png")));
    panel.selectButton()->click();
    EXPECT_EQ(answers, (QList<int>{QRVIdentityPanel::CancelTag, QRVIdentityPanel::SelectTag}));
    EXPECT_EQ(panel.identity()->posixIdentification(), 502);
}

} // namespace
