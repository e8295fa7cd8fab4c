#include "app/QRVApplicationDelegate.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The application never runs in a sandbox here: the URL of an existing object is its own safety
// URL, for folders and files alike, without asking the user or storing anything.
TEST(QRVApplicationDelegateServices, TheSafetyURLOfAnObjectIsItsOwnURL)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile file(folder.filePath(QStringLiteral("exports")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QUrl folderURL = QUrl::fromLocalFile(folder.path());
    const QUrl fileURL = QUrl::fromLocalFile(file.fileName());
    EXPECT_EQ(QRVApplicationDelegate::safetyURLForEntitledAccessToExistingObjectAtURL(
                  folderURL, true, QStringLiteral("SharedFolderBookmark"), QStringLiteral("the shared folder")),
              folderURL);
    EXPECT_EQ(QRVApplicationDelegate::safetyURLForEntitledAccessToExistingObjectAtURL(
                  fileURL, false, QStringLiteral("ExportsBookmark"), QStringLiteral("the exports file")),
              fileURL);
#ifdef QT_NO_DEBUG
    // Where assertions are compiled out, wrong arguments give no URL.
    const QString key = QStringLiteral("Key");
    const QString description = QStringLiteral("the object");
    EXPECT_TRUE(QRVApplicationDelegate::safetyURLForEntitledAccessToExistingObjectAtURL(QUrl(), false, key, description).isEmpty());
    EXPECT_TRUE(QRVApplicationDelegate::safetyURLForEntitledAccessToExistingObjectAtURL(fileURL, false, QString(), description).isEmpty());
    EXPECT_TRUE(QRVApplicationDelegate::safetyURLForEntitledAccessToExistingObjectAtURL(fileURL, false, key, QString()).isEmpty());
    EXPECT_TRUE(QRVApplicationDelegate::safetyURLForEntitledAccessToExistingObjectAtURL(
                    QUrl(QStringLiteral("https://example.com/exports")), false, key, description).isEmpty());
#endif
}
