#include "support/SettingsFolderScope.h"

#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

bool settingsLieIn(const QString &folder)
{
    return QSettings().fileName().startsWith(folder + QLatin1Char('/'));
}

} // namespace

// Tests of one program share the folder of the user's settings: a scope's settings are written
// into its own folder, and when it ends the folder in force before is the one in force again.
TEST(SettingsFolderScope, WritesIntoItsOwnFolderAndPutsBackTheOneBefore)
{
    const QString before = SettingsFolderScope::folderInForce();
    ASSERT_FALSE(before.isEmpty());
    {
        const SettingsFolderScope outer;
        ASSERT_TRUE(outer.isValid());
        {
            const SettingsFolderScope inner;
            ASSERT_TRUE(inner.isValid());
            EXPECT_EQ(SettingsFolderScope::folderInForce(), inner.path());
            QSettings settings;
            settings.setValue(QStringLiteral("written"), 1);
            settings.sync();
            EXPECT_TRUE(settings.fileName().startsWith(inner.path() + QLatin1Char('/'))) << qPrintable(settings.fileName());
            EXPECT_TRUE(QFileInfo::exists(settings.fileName()));
        }
        EXPECT_EQ(SettingsFolderScope::folderInForce(), outer.path());
        EXPECT_TRUE(settingsLieIn(outer.path())) << qPrintable(QSettings().fileName());
        EXPECT_FALSE(QSettings().contains(QStringLiteral("written")));
    }
    EXPECT_EQ(SettingsFolderScope::folderInForce(), before);
    EXPECT_TRUE(settingsLieIn(before)) << qPrintable(QSettings().fileName());
}

// Every test program runs inside a scope of its own: a test that writes a setting without one
// writes into the program's temporary folder, never into the user's own.
TEST(SettingsFolderScope, TestProgramsKeepOutOfTheUsersOwnSettings)
{
    const QString users = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    EXPECT_NE(SettingsFolderScope::folderInForce(), users);
    EXPECT_FALSE(settingsLieIn(users)) << qPrintable(QSettings().fileName());
}
