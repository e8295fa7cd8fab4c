// The bundle inspector on the application bundle the build lays out.
#include "foundation/QRVBundle.h"
#include "support/TemporarySystemRoot.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// TARNWICK_BINARY_DIR is a string literal set by the build, which the language joins to the
// literal that follows it.
const QString BuiltBundle = QStringLiteral(TARNWICK_BINARY_DIR "/Tarnwick.app");

} // namespace

TEST(TarnwickBundle, TheBuiltBundleIsAnApplicationWithItsIdentityAndExecutable)
{
    const std::optional<QRVBundle> bundle = QRVBundle::initWithPath(BuiltBundle);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->packageStyle(), QRVBundle::ContentsInfoStyle);
    EXPECT_EQ(bundle->softwareType(), QRVBundle::ApplicationSoftware);
    EXPECT_EQ(bundle->bundleIdentifier(), QStringLiteral("com.quorvel.system.tarnwick"));
    EXPECT_EQ(bundle->versionString(), QStringLiteral("2.2 (200821)"));
    // The expected paths begin with BuiltBundle exactly as it was passed in, so a bundle that
    // resolved its path to another spelling would fail here.
    EXPECT_EQ(bundle->executablePath(), BuiltBundle + QStringLiteral("/Contents/MacOS/Tarnwick"));
    EXPECT_EQ(bundle->infoDictionaryPath(), BuiltBundle + QStringLiteral("/Contents/Info.plist"));
    EXPECT_EQ(bundle->resourcesPath(), BuiltBundle + QStringLiteral("/Contents/Resources"));
    EXPECT_EQ(bundle->developmentLocalization(), QStringLiteral("en"));
    EXPECT_EQ(bundle->nonLocalizedName(), QStringLiteral("Tarnwick"));
    EXPECT_FALSE(bundle->isCodesigned());
}

// Installed in a root's application folder, the built bundle is the highest (and only) copy of
// its identifier.
TEST(TarnwickBundle, TheInstalledBundleTellsItsVersion)
{
    TemporarySystemRoot root;
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/Applications")));
    // A symbolic link stands for the installation, so the search through the root has to follow it
    // to the bundle in the build folder.
    ASSERT_TRUE(QFile::link(BuiltBundle, root.path(QStringLiteral("/Applications/Tarnwick.app"))));
    // The number agrees with the leading 2.2 of the version string "2.2 (200821)". For the second
    // identifier the root holds no application, which gives 0 and not an error.
    EXPECT_FLOAT_EQ(QRVBundle::versionNumberForApplicationWithIdentifier(QStringLiteral("com.quorvel.system.tarnwick")), 2.2f);
    EXPECT_FLOAT_EQ(QRVBundle::versionNumberForApplicationWithIdentifier(QStringLiteral("com.quorvel.system.privilegedtool-qz4")), 0.0f);
}
