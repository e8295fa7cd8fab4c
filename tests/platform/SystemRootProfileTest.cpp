// The system root's profile: where its data volume appears and the automounter's server folder,
// which the mount-point rules follow; a root without the file has neither.

#include "platform/SystemRootProfile.h"

#include "support/TemporarySystemRoot.h"

#include <gtest/gtest.h>

namespace {

// One row drives both directions: chosen must map to stored, and the path so obtained must map
// back to alsoAt.
struct MountPointCase
{
    const char *name;
    const char *prefix; // empty: no profile value
    const char *chosen;
    const char *stored;
    const char *alsoAt; // empty: no notice
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MountPointCase; a failing row is then printed by its name.
void PrintTo(const MountPointCase &row, std::ostream *out)
{
    *out << row.name;
}

class MountPointRules : public testing::TestWithParam<MountPointCase>
{
};

TEST_P(MountPointRules, MoveChosenPathsOntoTheDataVolumeAndNameTheirOtherPlace)
{
    const MountPointCase &row = GetParam();
    TemporarySystemRoot root;
    ASSERT_TRUE(root.writeSystemRootProfile(QString::fromUtf8(row.prefix), QString()));
    const QString stored = SystemRootProfile::pathOnDataVolume(QString::fromUtf8(row.chosen));
    EXPECT_EQ(stored, QString::fromUtf8(row.stored));
    // The way back starts from the computed path, not from row.stored. Qt compares a null and an
    // empty string as equal, so rows with an empty alsoAt accept either.
    EXPECT_EQ(SystemRootProfile::firmLinkedPathOfDataVolumePath(stored), QString::fromUtf8(row.alsoAt));
}

// The row names become part of the test names, so they must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Paths, MountPointRules,
    testing::Values(
        MountPointCase{"UserFolderWithPrefix", "/System/Volumes/Data", "/Users/x/mnt", "/System/Volumes/Data/Users/x/mnt", "/Users/x/mnt"},
        MountPointCase{"AlreadyOnTheDataVolume", "/System/Volumes/Data", "/System/Volumes/Data/Users/x/mnt",
                       "/System/Volumes/Data/Users/x/mnt", "/Users/x/mnt"},
        MountPointCase{"ThePrefixItself", "/System/Volumes/Data", "/System/Volumes/Data", "/System/Volumes/Data", ""},
        MountPointCase{"ThePrefixWithASlash", "/System/Volumes/Data", "/System/Volumes/Data/", "/System/Volumes/Data/", ""},
        MountPointCase{"PrefixWithTrailingSlashInTheProfile", "/System/Volumes/Data/", "/mnt/x", "/System/Volumes/Data/mnt/x", "/mnt/x"},
        MountPointCase{"WithoutPrefix", "", "/Users/x/mnt", "/Users/x/mnt", ""},
        MountPointCase{"WithoutPrefixOnAPrefixLikePath", "", "/System/Volumes/Data/Users/x", "/System/Volumes/Data/Users/x", ""}),
    [](const testing::TestParamInfo<MountPointCase> &info) { return std::string(info.param.name); });

TEST(SystemRootProfile, ARootWithoutProfileOrWithOddValuesHasNeitherValue)
{
    TemporarySystemRoot root;
    // No profile has been written yet. The later steps rewrite it in the same root and expect new
    // answers, so a value remembered from this first read would fail them.
    EXPECT_EQ(SystemRootProfile::dataVolumePrefix(), QString());
    EXPECT_EQ(SystemRootProfile::automounterServerFolder(), QString());

    // Each value is judged by itself: the relative prefix is dropped, while the server folder
    // beside it is kept and only loses its trailing slash.
    ASSERT_TRUE(root.writeSystemRootProfile(QStringLiteral("relative/data"), QStringLiteral("/Network/Servers/")));
    EXPECT_EQ(SystemRootProfile::dataVolumePrefix(), QString());
    EXPECT_EQ(SystemRootProfile::automounterServerFolder(), QStringLiteral("/Network/Servers"));

    // A prefix of "/" is absolute but counts as no prefix.
    ASSERT_TRUE(root.writeSystemRootProfile(QStringLiteral("/"), QString()));
    EXPECT_EQ(SystemRootProfile::dataVolumePrefix(), QString());

    ASSERT_TRUE(root.writeFile(SystemRootProfile::Path, "not a property list"));
    EXPECT_EQ(SystemRootProfile::automounterServerFolder(), QString());
}

} // namespace
