// Apply of the server settings end to end, as root: the built helper on a fixture root writes
// "/etc/nfs.conf" and "/etc/autofs.conf", and reading both files back gives the settings applied.

#include "app/ScriptedPasswordPrompter.h"
#include "documents/NFSClientTopic.h"
#include "documents/NFSServerTopic.h"
#include "helper/RunningHelperTest.h"
#include "protocol/QRVPrivilegedError.h"
#include "ReadyHelperPerformer.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using NFSSettingsApply = RunningHelperTest;

// The whole test runs against one fixture root. Settings go in through a server topic, travel
// through the running helper to disk, and come back twice: once through the model's own parser and
// once through a second topic.
TEST_F(NFSSettingsApply, TheHelperWritesBothFilesAndTheyReadBackAsApplied)
{
    ScriptedPasswordPrompter::State &passwords = ScriptedPasswordPrompter::install();
    passwords.answers = {HelperTestEnvironment::RootPassword};
    // The grace date is static state of the process, so it is cleared here to keep one from an
    // earlier test from deciding how this one authenticates.
    QRVApplicationDelegate::setAuthorizationGraceDate(std::nullopt);
    // "/etc/nfs.conf" is missing and made by the helper; the automounter's file is there.
    ASSERT_TRUE(root().makeFolder(QStringLiteral("/etc")));
    ASSERT_TRUE(root().writeFile(NFSLocalConfigTopic::AutoFSConfigurationFilePath, "AUTOMOUNT_TIMEOUT=60\n"));

    ReadyHelperPerformer performer;
    ASSERT_TRUE(performer.waitUntilReady());

    const auto topic = ConfigurationTopic::create<NFSServerTopic>();
    ASSERT_TRUE(topic);
    ASSERT_TRUE(topic->readFromConfigurationStore());
    NFSSystemConfiguration *settings = topic->configuration();
    settings->setServerProtocolMode(1);
    settings->setNumberOfServiceThreads(12);
    settings->setLockDaemonSendMode(2);
    settings->setStatDaemonPortNumber(1011);
    // Set by hand so that the check for an unedited topic after the write shows that the write
    // cleared the flag.
    topic->setIsEdited(true);

    bool hasWarning = false;
    Error error;
    // Apply goes in this order: validate, authenticate, write. Each step is asserted, so a failure
    // stops the test before anything later touches the files.
    ASSERT_TRUE(topic->documentDataIsValidHasWarning(&hasWarning, &error)) << qPrintable(error.localizedDescription());
    ASSERT_TRUE(topic->authenticateWriteOperationIfNecessary());
    const Error written = topic->writeToConfigurationStore();
    ASSERT_TRUE(QRVPrivilegedError::isSuccess(written)) << qPrintable(written.localizedDescription());
    EXPECT_FALSE(topic->isEdited());
    EXPECT_EQ(QFileInfo(root().path(NFSLocalConfigTopic::NFSConfigurationFilePath)).ownerId(), 0u);

    const auto stored = NFSSystemConfiguration::initWithContentsOfFile(NFSLocalConfigTopic::NFSConfigurationFilePath,
                                                                       NFSLocalConfigTopic::AutoFSConfigurationFilePath);
    ASSERT_TRUE(stored);
    // Only the server area is compared. The client area of the topic's object is not filled from
    // the files, so its timeout would not be the 60 stored there.
    EXPECT_EQ(stored->propertyListForArea(NFSSystemConfiguration::ServerArea),
              settings->propertyListForArea(NFSSystemConfiguration::ServerArea));
    EXPECT_EQ(stored->automountTimeout(), 60u) << "the automounter's settings stay those of its file";
    // A topic reading the files now sees what was applied.
    const auto reread = ConfigurationTopic::create<NFSServerTopic>();
    ASSERT_TRUE(reread && reread->readFromConfigurationStore());
    EXPECT_EQ(reread->configuration()->serverProtocolMode(), 1);
    EXPECT_EQ(reread->configuration()->lockDaemonSendMode(), 2);
    // The prompter is shared by the process, and later tests must not be asked through this
    // scripted one.
    QRVPasswordPrompter::setSharedPrompter(nullptr);
}

} // namespace
