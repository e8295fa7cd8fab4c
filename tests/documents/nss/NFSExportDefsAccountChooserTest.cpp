// The share editor's account choosers over the fixture accounts: the mapped user and the mapped
// groups are chosen in the account chooser, a sheet of the detail panel, and reach the share's
// line.

#include "app/ScriptedAlertPresenter.h"
#include "documents/NFSExportDefsDetailPanel.h"
#include "documents/NFSExportDefsTopic.h"
#include "documents/QRVArrayController.h"
#include "documents/QRVIdentityPanel.h"
#include "foundation/QRVGroupIdentity.h"
#include "foundation/QRVUserIdentity.h"
#include "support/TemporarySystemRoot.h"

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QTabWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QRVIdentityPanel *openChooser(NFSExportDefsTopic &topic)
{
    const QList<QRVIdentityPanel *> choosers = topic.findChildren<QRVIdentityPanel *>();
    for (QRVIdentityPanel *chooser : choosers) {
        if (chooser->identityPanel() && chooser->identityPanel()->isVisible())
            return chooser;
    }
    return nullptr;
}

TEST(NFSExportDefsAccountChooserTest, ChosenUserAndGroupsReachTheSharesLine)
{
    ScriptedAlertPresenter::install();
    TemporarySystemRoot root(QStringLiteral("10.14.6"));
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/srv/a")));
    ASSERT_TRUE(root.writeFile(QStringLiteral("/etc/exports"), "/srv/a\n"));
    auto topic = ConfigurationTopic::create<NFSExportDefsTopic>();
    ASSERT_TRUE(topic);
    topic->exportsController()->setSelectedContentIndex(0);
    topic->openDetailPanel();
    NFSExportDefsDetailPanel *panel = topic->detailPanelForm();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    panel->tabs->setCurrentIndex(2);

    // Choosing "Map all users" asks for the user at once, with the chooser over the panel.
    panel->userMappingMenu->setCurrentIndex(2);
    emit panel->userMappingMenu->activated(2);
    QRVIdentityPanel *users = openChooser(*topic);
    ASSERT_TRUE(users);
    EXPECT_FALSE(users->isInGroupMode());
    EXPECT_EQ(users->identityPanel()->parentWidget(), topic->detailPanel());
    ASSERT_TRUE(users->selectIdentities({*QRVUserIdentity::userIdentityWithPosixUID(502)}));
    QTest::mouseClick(users->selectButton(), Qt::LeftButton);
    const std::shared_ptr<NFSExport> share = topic->exportDefinitions().first();
    // The preset mapped all users to nobody:nobody; the chosen user takes nobody's place.
    EXPECT_EQ(share->mappedIdentitiesAsNumbers(), (QList<int32_t>{502, -2}));
    EXPECT_EQ(panel->mappedUserField->text(), QStringLiteral("bob (502)"));

    // Groups: several at once, the preselection empty.
    QTest::mouseClick(panel->addGroupButton, Qt::LeftButton);
    QRVIdentityPanel *groups = openChooser(*topic);
    ASSERT_TRUE(groups);
    EXPECT_TRUE(groups->isInGroupMode());
    EXPECT_TRUE(groups->allowsMultipleSelection());
    EXPECT_TRUE(groups->identities().isEmpty());
    ASSERT_TRUE(groups->selectIdentities({*QRVGroupIdentity::groupIdentityWithPosixGID(20), *QRVGroupIdentity::groupIdentityWithPosixGID(80)}));
    QTest::mouseClick(groups->selectButton(), Qt::LeftButton);
    EXPECT_EQ(share->mappedIdentitiesAsNumbers(), (QList<int32_t>{502, -2, 20, 80}));
    EXPECT_EQ(topic->groupsController()->rowCount(), 3);
    EXPECT_EQ(panel->groupMappingMenu->currentIndex(), 2);

    // Cancel changes nothing.
    QTest::mouseClick(panel->selectMappedUserButton, Qt::LeftButton);
    QRVIdentityPanel *again = openChooser(*topic);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->identity().value().posixIdentification(), 502) << "the mapped user is preselected";
    QTest::mouseClick(again->cancelButton(), Qt::LeftButton);
    topic->closeDetailPanel();
    EXPECT_TRUE(share->exportsLine().contains(QStringLiteral(" -mapall=502:-2:20:80"))) << share->exportsLine().toStdString();
    EXPECT_TRUE(topic->isEdited());
    QRVAlertPresenter::setSharedPresenter(nullptr);
}

} // namespace
