/*
 * Runs the update manager against a real loopback HTTPS server and compares what it decides, logs,
 * shows and opens with what is expected. The fixture fills process-wide state that the manager
 * reads: the settings, the main bundle, the clock, the URL opener and the alert presenter. A
 * typical test sets a server response, makes a manager, runs a check and then reads the manager's
 * state together with the recorded alerts, URLs and log lines. The server setting and the bundle
 * version have to be in place before a manager is made, and the trusted authority before its first
 * transfer. The rules that need no transfer are tested directly through static methods.
 */
#include "app/QRVSoftwareUpdateManager.h"

#include "LoopbackHTTPServer.h"
#include "ScriptedAlertPresenter.h"
#include "app/ApplicationBundle.h"
#include "app/QRVApplicationDelegate.h"
#include "platform/PropertyList.h"
#include "support/CapturingLogSink.h"
#include "support/LocaleScope.h"
#include "support/SettingsFolderScope.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// A validation failure is this prefix plus one short reason. The same text is logged by a check
// and returned by validationFailureOfUpdateInfo.
const QString InvalidPrefix = QStringLiteral("QRVSoftwareUpdateManager: received invalid update info: ");
const QString CouldNotContact = QStringLiteral("Could not contact update site");
const QString UpToDate = QStringLiteral("This software product is up-to-date");
const QString Available = QStringLiteral("A new version is available");
// The leading slash is the form in which the server is given its paths. Tests that resolve the
// path against a base URL strip the slash with mid(1), because a relative URL that starts with a
// slash replaces the whole path of its base.
const QString DescriptionPath = QStringLiteral("/ProductRepository/Tarnwick.plist");

// Passes validation as it stands, and the types matter: the build number, OS version and version
// are text, the product code is a number and the release date is a QDateTime. It is also relevant
// for the fixture's application, as 2.3 is above 2.2 and 0x10C0 is below 0x10F6. Tests change
// single keys in a copy to leave one of these states.
QVariantMap validDescription()
{
    return {
        {"QRVBuildNumber", "230104"},
        {"QRVMinimumOSVersion", "10C0"},
        {"QRVProductCode", 7},
        {"QRVProductName", "Tarnwick"},
        {"QRVProductURLs", QVariantMap{{"en", "https://www.quorvel.com/tarnwick/"}, {"de", "https://www.quorvel.de/tarnwick/"}}},
        {"QRVReleaseDate", QDateTime(QDate(2021, 3, 4), QTime(12, 0), Qt::UTC)},
        {"QRVVersionNumber", "2.3"},
    };
}

// The manager's updateInfo() is later compared with the map that went in here, so the values have
// to survive the way to XML and back unchanged.
QByteArray plist(const QVariant &value)
{
    return PropertyList::toData(value, PropertyList::Format::XML);
}

// A file that can't be opened is reported by name but doesn't stop the test, since the ASSERT
// macros can't be used in a function that returns a value. The result is then an empty array.
QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(TARNWICK_SOURCE_DIR "/tests/app/fixtures/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// A manager for the product "Tarnwick" of an application at version 2.2 on a 10.15.6 system,
// whose update server is a real HTTPS server on the loopback interface that it trusts as the only
// authority; alerts, opened web pages and the log are recorded.
class SoftwareUpdateTest : public testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a server
    // without certificates or a listening port.
    void SetUp() override
    {
        ASSERT_TRUE(TestCertificates::shared().isValid) << TestCertificates::shared().failure.toStdString();
        ASSERT_TRUE(m_server.isListening());
        // Starts from empty settings, so that no time stamp or wish for automatic checks left
        // there can make a manager start a check that the test doesn't expect.
        QSettings().clear();
        QSettings().setValue(QRVSoftwareUpdateManager::UpdateServerDefaultsKey, m_server.baseURL().toString());
        // The manager takes its own version from this bundle when it is created. The bundle that
        // was set before is already held in m_previousBundle.
        ApplicationBundle::setMainBundle(ApplicationBundle(QString(), {{"CFBundleShortVersionString", "2.2"},
                                                                       {"CFBundleDevelopmentRegion", "en"}}));
        m_alerts = &ScriptedAlertPresenter::install();
        // The lambda holds a pointer to the fixture, so TearDown has to replace it before the
        // fixture is destroyed. Returning true tells the caller that the page was opened.
        QRVApplicationDelegate::setURLOpener([this](const QUrl &url) {
            m_opened.append(url);
            return true;
        });
        // A fixed time lets the tests compare the saved time stamp for equality and place older
        // stamps at an exact distance from now.
        QRVApplicationDelegate::setClock([] { return QDateTime(QDate(2021, 6, 1), QTime(8, 0), Qt::UTC); });
    }

    // Undoes what SetUp put into process-wide state. The replacement opener captures nothing, so a
    // late call can't reach a destroyed fixture. The settings are cleared while m_settingsFolder
    // still exists, because members are destroyed after TearDown.
    void TearDown() override
    {
        QRVApplicationDelegate::setURLOpener([](const QUrl &) { return false; });
        QRVApplicationDelegate::setClock({});
        ApplicationBundle::setMainBundle(m_previousBundle);
        QSettings().clear();
    }

    // Returns null if creation fails. Trust and the time limit are set after creation, so the
    // tests of the automatic check rely on its request not going out before this returns.
    std::unique_ptr<QRVSoftwareUpdateManager> makeManager()
    {
        auto manager = QRVSoftwareUpdateManager::initWithProductIdentifier(QStringLiteral("Tarnwick"));
        if (manager)
            trust(manager.get());
        return manager;
    }

    // Takes a plain pointer so that the manager owned by a delegate can be set up in the same way.
    // The authority list is replaced, not extended, so the system's own authorities don't count.
    // In the OS code the minor version is a hexadecimal digit: 10.15.6 gives 0x10F6, as 15 is F.
    static void trust(QRVSoftwareUpdateManager *manager)
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates({TestCertificates::shared().authority});
        manager->setSslConfiguration(configuration);
        manager->setOperatingSystemVersionCode(0x10F6);
        // Keeps the tests with a silent or very slow server short. It is still ample for an
        // ordinary answer over loopback.
        manager->setTransferTimeLimitMs(2000);
    }

    // A check on request, as the menu command runs it; the alert that it showed.
    QRVAlert checkOnRequest(QRVSoftwareUpdateManager &manager)
    {
        // Alerts pile up over a test, so the count before the check is needed to see that this
        // check added exactly one.
        const qsizetype before = m_alerts->shown.size();
        // The call returns when the transfer has ended, so the result can be read at once. The
        // alert step then shows one alert in either case, for a result or for a failure.
        manager.runCheck();
        manager.runAlertWithResults();
        EXPECT_EQ(m_alerts->shown.size(), before + 1);
        // The EXPECT above doesn't stop the test, so an empty list has to be handled: last() must
        // not be called on one.
        return m_alerts->shown.isEmpty() ? QRVAlert() : m_alerts->shown.last();
    }

    // Leaves out other levels, such as the line that announces an automatic check, which is logged
    // at the default level.
    QStringList errorLines() const { return m_log.messages(LogLevel::Error); }

    // Declared first, so it is in force before the other members are built and outlives them.
    SettingsFolderScope m_settingsFolder;
    LoopbackHTTPServer m_server{LoopbackHTTPServer::Transport::TrustedHTTPS};
    // Copied while the fixture is constructed, before SetUp installs the test's bundle.
    ApplicationBundle m_previousBundle = ApplicationBundle::mainBundle();
    // Null until SetUp. Tests write the scripted button presses to it and read the alerts shown
    // from it.
    ScriptedAlertPresenter::State *m_alerts = nullptr;
    QList<QUrl> m_opened;
    CapturingLogSink m_log;
};

} // namespace

TEST_F(SoftwareUpdateTest, AValidDescriptionOfANewerVersionOffersIt)
{
    // The locale decides two things below: the short form of the date in the alert and the choice
    // of the "en" page. It has to stay in force until the alert has been answered.
    LocaleScope locale(QLocale(QLocale::English, QLocale::UnitedStates));
    m_server.setBody(DescriptionPath, plist(validDescription()));
    auto manager = makeManager();
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->downloadURL(), m_server.baseURL().resolved(QUrl("ProductRepository/Tarnwick.plist")));
    EXPECT_EQ(manager->appVersion(), 2.2);

    // The answer must be scripted before the check runs, because the alert is answered while it is
    // being shown. The first button is Connect.
    m_alerts->answers = {QRVAlert::FirstButtonReturn};
    const QRVAlert alert = checkOnRequest(*manager);
    EXPECT_TRUE(manager->hasPerformedCheck());
    EXPECT_TRUE(manager->isRelevantUpdateAvailable());
    EXPECT_EQ(manager->updateInfo(), validDescription());
    EXPECT_EQ(manager->productCode(), 7);
    // The text "10C0" is read as a hexadecimal number, not as a decimal one.
    EXPECT_EQ(manager->minimumOSVersionCode(), 0x10C0);
    EXPECT_EQ(alert.messageText, Available);
    // The alert gives the release day in local time, so the expected text is converted in the same
    // way. Noon UTC on 4 March is already 5 March in a zone 13 hours ahead, and a fixed date would
    // fail there.
    EXPECT_EQ(alert.informativeText,
              QStringLiteral("The software package Tarnwick, version 2.3 (Build 230104), is available since %1.\nClick on "
                             "the Connect button below to open the download web site and get detailed information.")
                  .arg(QLocale().toString(QDateTime(QDate(2021, 3, 4), QTime(12, 0), Qt::UTC).toLocalTime().date(),
                                          QLocale::ShortFormat)));
    EXPECT_EQ(alert.buttons, (QStringList{"Connect", "Cancel"}));
    // Connect opens the product page in the user's language.
    EXPECT_EQ(m_opened, QList<QUrl>{QUrl("https://www.quorvel.com/tarnwick/")});
    EXPECT_TRUE(errorLines().isEmpty()) << errorLines().join('\n').toStdString();

    // m_opened still holds the page from the first check, so a count of 1 shows that Cancel added
    // nothing.
    m_alerts->answers = {QRVAlert::SecondButtonReturn};
    checkOnRequest(*manager);
    EXPECT_EQ(m_opened.size(), 1) << "Cancel opens nothing";
}

// Every case spoils a valid description and expects one log line. Validation stops at its first
// failure, so a description with several wrong keys still gives a single reason.
TEST_F(SoftwareUpdateTest, EachKeyIsCheckedInTurnWithItsLogLine)
{
    struct Case
    {
        // spoil edits a fresh copy of the valid description. line is the reason expected after
        // InvalidPrefix.
        const char *name;
        std::function<void(QVariantMap &)> spoil;
        QString line;
    };
    // The cases mix missing keys, empty values and values of the wrong type. A type isn't
    // converted: the number 230104 is refused as a build number although the text "230104" is
    // accepted. The two cases with several wrong keys fix the order, with the build number
    // reported first and the OS version before the version.
    const Case cases[] = {
        {"no build number", [](QVariantMap &d) { d.remove("QRVBuildNumber"); }, "build number error"},
        {"an empty build number", [](QVariantMap &d) { d["QRVBuildNumber"] = ""; }, "build number error"},
        {"a build number that is a number", [](QVariantMap &d) { d["QRVBuildNumber"] = 230104; }, "build number error"},
        {"every key wrong: the first one is named",
         [](QVariantMap &d) {
             // An empty list can be written to a property list but has the wrong type for each
             // key, so the file still parses and it is the validation that refuses it.
             for (auto it = d.begin(); it != d.end(); ++it)
                 it.value() = QVariantList{};
         },
         "build number error"},
        {"no OS version", [](QVariantMap &d) { d.remove("QRVMinimumOSVersion"); }, "OS version error"},
        {"an OS version that is no hexadecimal code", [](QVariantMap &d) { d["QRVMinimumOSVersion"] = "10.12"; },
         "OS version error"},
        {"an OS version and a version both wrong",
         [](QVariantMap &d) {
             d["QRVMinimumOSVersion"] = "";
             d["QRVVersionNumber"] = "";
         },
         "OS version error"},
        {"no product code, all else valid", [](QVariantMap &d) { d.remove("QRVProductCode"); }, "product SKU error"},
        {"a product code that is text", [](QVariantMap &d) { d["QRVProductCode"] = "7"; }, "product SKU error"},
        {"an empty product name", [](QVariantMap &d) { d["QRVProductName"] = ""; }, "product name error"},
        {"product URLs that are a list", [](QVariantMap &d) { d["QRVProductURLs"] = QVariantList{"https://x/"}; },
         "product URL error"},
        {"an empty language key",
         [](QVariantMap &d) { d["QRVProductURLs"] = QVariantMap{{"", "https://www.quorvel.com/"}}; },
         "localization key error"},
        {"an empty URL for a language",
         [](QVariantMap &d) { d["QRVProductURLs"] = QVariantMap{{"en", "https://www.quorvel.com/"}, {"de", ""}}; },
         "error in URL for language 'de'"},
        {"a URL that is a number", [](QVariantMap &d) { d["QRVProductURLs"] = QVariantMap{{"fr", 3}}; },
         "error in URL for language 'fr'"},
        {"a release date that is text", [](QVariantMap &d) { d["QRVReleaseDate"] = "2021-03-04"; }, "release date error"},
        {"no version", [](QVariantMap &d) { d.remove("QRVVersionNumber"); }, "version specificier error"},
        {"a version that is a number", [](QVariantMap &d) { d["QRVVersionNumber"] = 2.3; }, "version specificier error"},
    };
    auto manager = makeManager();
    ASSERT_TRUE(manager);
    for (const Case &c : cases) {
        QVariantMap description = validDescription();
        c.spoil(description);
        m_server.setBody(DescriptionPath, plist(description));
        // The whole list of error lines is compared below, so lines from the previous case must be
        // gone.
        m_log.clear();
        const QRVAlert alert = checkOnRequest(*manager);
        EXPECT_FALSE(manager->hasPerformedCheck()) << c.name;
        EXPECT_TRUE(manager->updateInfo().isEmpty()) << c.name;
        EXPECT_EQ(errorLines(), QStringList{InvalidPrefix + c.line}) << c.name;
        // A description that is there but invalid is reported as no contact on request.
        EXPECT_EQ(alert.messageText, CouldNotContact) << c.name;
        // The static method gives the same text without any transfer. An empty result means that
        // the description is valid, as the last line of the test shows.
        EXPECT_EQ(QRVSoftwareUpdateManager::validationFailureOfUpdateInfo(description), InvalidPrefix + c.line) << c.name;
    }
    EXPECT_TRUE(QRVSoftwareUpdateManager::validationFailureOfUpdateInfo(validDescription()).isEmpty());
}

// An update is relevant if its version is greater than the application's and its minimum OS code
// isn't above the system's code. Both are plain number comparisons, and the method is static, so
// no server or fixture is needed.
TEST(QRVSoftwareUpdateManagerRelevance, TheRelevanceTable)
{
    struct Case
    {
        const char *name;
        QString minimumOS;
        QString version;
        double appVersion;
        qint64 osCode;
        bool relevant;
    };
    // Equal OS codes are enough, but equal versions aren't. 0x10F0 is 4336 and 0x10F6 is 4342, so
    // the first update fits; 0x1100 is 4352 and doesn't. "4.10" is read as 4.1, which is below
    // 4.9. "3.0beta" counts as 3.0 and "v3" as 0. One minor version is a step of 0x10, so the one
    // after 0x10F0 carries over to 0x1100.
    const Case cases[] = {
        {"newer, for an older system", "10F0", "2.3", 2.2, 0x10F6, true},
        {"newer, for a newer system", "1100", "2.3", 2.2, 0x10F6, false},
        {"newer, for exactly this system", "10F6", "2.3", 2.2, 0x10F6, true},
        {"the same version", "10C0", "2.2", 2.2, 0x10F6, false},
        {"an older version", "10C0", "2.1", 2.2, 0x10F6, false},
        {"versions compare as decimal numbers", "10C0", "4.10", 4.9, 0x10F6, false},
        {"a version with a suffix", "10C0", "3.0beta", 2.2, 0x10F6, true},
        {"a version that begins with no number", "10C0", "v3", 2.2, 0x10F6, false},
        {"lower-case hexadecimal digits", "10f0", "2.3", 2.2, 0x10F6, true},
        {"macOS 11 counts as 10.16", "1100", "2.3", 2.2, 0x1100, true},
    };
    for (const Case &c : cases) {
        QVariantMap description = validDescription();
        description["QRVMinimumOSVersion"] = c.minimumOS;
        description["QRVVersionNumber"] = c.version;
        EXPECT_EQ(QRVSoftwareUpdateManager::isRelevantUpdate(description, c.appVersion, c.osCode), c.relevant) << c.name;
    }
    // Leading blanks are skipped and reading stops at the first character that doesn't fit, here
    // the second dot of "2.2.1". A number too large for a double gives 0 and not infinity, which
    // would count as newer than any installed version.
    EXPECT_EQ(QRVSoftwareUpdateManager::doubleValueOfString("4.10"), 4.1);
    EXPECT_EQ(QRVSoftwareUpdateManager::doubleValueOfString("  2.2.1"), 2.2);
    EXPECT_EQ(QRVSoftwareUpdateManager::doubleValueOfString("1e999"), 0.0);
}

TEST_F(SoftwareUpdateTest, WithoutANewerVersionForThisSystemItIsUpToDate)
{
    auto manager = makeManager();
    ASSERT_TRUE(manager);
    // Two different reasons lead to the same answer: version 2.2 is the one installed, and 2.3
    // needs OS code 0x1100 on a system at 0x10F6.
    for (const auto &[minimumOS, version] : {std::pair{"10C0", "2.2"}, std::pair{"1100", "2.3"}}) {
        QVariantMap description = validDescription();
        description["QRVMinimumOSVersion"] = minimumOS;
        description["QRVVersionNumber"] = version;
        m_server.setBody(DescriptionPath, plist(description));
        const QRVAlert alert = checkOnRequest(*manager);
        EXPECT_TRUE(manager->hasPerformedCheck()) << minimumOS;
        EXPECT_FALSE(manager->isRelevantUpdateAvailable()) << minimumOS;
        EXPECT_EQ(alert.messageText, UpToDate);
        EXPECT_EQ(alert.informativeText, QStringLiteral("You are already using the latest version of this software "
                                                        "package that is available for this operating system."));
        EXPECT_EQ(alert.buttons, QStringList{"OK"});
        // The optional tells a finished check from a failed one, not whether there is an update.
        // After a failed transfer it is empty, as the next test expects.
        EXPECT_TRUE(manager->alertForAvailableUpdate().has_value()) << "a check was performed";
    }
}

// Whatever goes wrong on the way, the check ends, and a check on request says so.
TEST_F(SoftwareUpdateTest, EveryFailedTransferEndsInNoContact)
{
    // The plain server is the target of the redirect, and the strange one has a certificate from
    // an authority that trust() doesn't install. Both offer a valid description, so a manager that
    // accepted either would finish its check and fail the test.
    LoopbackHTTPServer plainServer(LoopbackHTTPServer::Transport::PlainHTTP);
    LoopbackHTTPServer strangeServer(LoopbackHTTPServer::Transport::UntrustedHTTPS);
    ASSERT_TRUE(plainServer.isListening() && strangeServer.isListening());
    plainServer.setBody(DescriptionPath, plist(validDescription()));
    strangeServer.setBody(DescriptionPath, plist(validDescription()));
    // Listening and closing again yields a port number on which this test has no listener, so that
    // the connection is refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString refusedURL = QStringLiteral("https://127.0.0.1:%1/").arg(closed.serverPort());
    closed.close();

    const QByteArray valid = plist(validDescription());
    LoopbackHTTPServer::Response oversized;
    // Blanks after the closing tag do no harm to the XML, so size is the one reason to refuse this
    // body. It exceeds the limit by the length of the description.
    oversized.body = valid + QByteArray(QRVSoftwareUpdateManager::MaximumUpdateInfoSize, ' ');
    LoopbackHTTPServer::Response oversizedWithoutLength = oversized;
    // With no length announced, the excess can't be known from the headers and has to be noticed
    // while the data arrives.
    oversizedWithoutLength.withoutLength = true;
    LoopbackHTTPServer::Response stalled;
    stalled.stall = true;
    LoopbackHTTPServer::Response trickling;
    trickling.body = valid;
    // At one byte every 100 ms, about 20 bytes arrive within the limit of 2000 ms, far less than
    // the description. A limit on idle time alone wouldn't end this transfer, as each byte would
    // restart it.
    trickling.trickleIntervalMs = 100;
    LoopbackHTTPServer::Response redirect;
    redirect.status = 302;
    redirect.headers = {{"Location", plainServer.baseURL().resolved(QUrl(DescriptionPath.mid(1))).toEncoded()}};
    LoopbackHTTPServer::Response notFound;
    notFound.status = 404;
    // The body would pass validation, so the case shows that the status decides.
    notFound.body = valid;
    LoopbackHTTPServer::Response list;
    // A well-formed property list whose top level is an array, unlike the garbage below, which is
    // no property list.
    list.body = plist(QVariantList{validDescription()});
    LoopbackHTTPServer::Response garbage;
    garbage.body = "<html>Gone fishing</html>";

    struct Case
    {
        const char *name;
        // server goes into the setting. response is empty where m_server isn't the one contacted,
        // and reason is null where no error line is expected.
        QString server;
        std::optional<LoopbackHTTPServer::Response> response;
        const char *reason;
    };
    const Case cases[] = {
        {"404 with a valid body", m_server.baseURL().toString(), notFound, "server replied"},
        {"a refused connection", refusedURL, std::nullopt, "Connection refused"},
        {"a list instead of a dictionary", m_server.baseURL().toString(), list, nullptr},
        {"no property list at all", m_server.baseURL().toString(), garbage, nullptr},
        {"a server that never answers", m_server.baseURL().toString(), stalled, "the transfer took too long"},
        {"a server that sends a byte now and then", m_server.baseURL().toString(), trickling,
         "the transfer took too long"},
        {"a body over the limit", m_server.baseURL().toString(), oversized, "larger than 1048576 bytes"},
        {"a body over the limit without a length", m_server.baseURL().toString(), oversizedWithoutLength,
         "larger than 1048576 bytes"},
        {"a redirect from https to http", m_server.baseURL().toString(), redirect, "Insecure redirect"},
        {"a certificate of an authority not trusted", strangeServer.baseURL().toString(), std::nullopt,
         "SSL handshake failed"},
    };
    for (const Case &c : cases) {
        if (c.response)
            m_server.setResponse(DescriptionPath, *c.response);
        // The download URL is formed from this setting when a manager is created, so each case
        // sets it first and makes a new manager.
        QSettings().setValue(QRVSoftwareUpdateManager::UpdateServerDefaultsKey, c.server);
        auto manager = makeManager();
        ASSERT_TRUE(manager) << c.name;
        m_log.clear();
        const QRVAlert alert = checkOnRequest(*manager);
        // The reason is logged, except for an answer that is no dictionary, which ends quietly.
        if (c.reason) {
            // Has to be fatal, because first() is called on the list next.
            ASSERT_EQ(errorLines().size(), 1) << c.name;
            EXPECT_TRUE(errorLines().first().startsWith(QStringLiteral(
                "QRVSoftwareUpdateManager: problem during download of software update information: ")))
                << c.name;
            EXPECT_TRUE(errorLines().first().contains(QLatin1String(c.reason))) << errorLines().first().toStdString();
        } else {
            EXPECT_TRUE(errorLines().isEmpty()) << c.name;
        }
        // A failed check leaves no result behind, yet the check on request still showed its alert
        // about the failed contact.
        EXPECT_FALSE(manager->hasPerformedCheck()) << c.name;
        EXPECT_FALSE(manager->alertForAvailableUpdate().has_value()) << c.name;
        EXPECT_EQ(alert.messageText, CouldNotContact) << c.name;
        EXPECT_EQ(alert.informativeText, QStringLiteral("It was not possible to contact the update server via Internet. "
                                                        "Please check your Internet connection or retry at a later time."))
            << c.name;
    }
    EXPECT_TRUE(plainServer.requestedPaths().isEmpty()) << "the redirect to http was not followed";

    // The same server, trusted, answers the same description well.
    m_server.setBody(DescriptionPath, valid);
    // The last case left the address of the untrusted server in the setting. This control run
    // shows that the failures came from the responses and not from the description or the setup.
    QSettings().setValue(QRVSoftwareUpdateManager::UpdateServerDefaultsKey, m_server.baseURL().toString());
    auto manager = makeManager();
    manager->runCheck();
    EXPECT_TRUE(manager->hasPerformedCheck());
}

// These URLs pass the validation of the description, so the update is still offered. The refusal
// comes when Connect is pressed, and it leaves one error line and no opened page.
TEST_F(SoftwareUpdateTest, OnlyWebPagesWithAHostAreOpened)
{
    for (const char *url : {"file:///etc/passwd", "javascript:alert(1)", "https:///no-host", "ftp://www.quorvel.com/",
                            "smb://server/share"}) {
        QVariantMap description = validDescription();
        // As the sole entry, this URL is chosen whatever the language of the machine, so the test
        // needs no LocaleScope.
        description["QRVProductURLs"] = QVariantMap{{"en", url}};
        m_server.setBody(DescriptionPath, plist(description));
        auto manager = makeManager();
        m_alerts->answers = {QRVAlert::FirstButtonReturn};
        m_log.clear();
        EXPECT_EQ(checkOnRequest(*manager).messageText, Available) << url;
        EXPECT_TRUE(m_opened.isEmpty()) << url;
        ASSERT_EQ(errorLines().size(), 1) << url;
        EXPECT_TRUE(errorLines().first().startsWith(QStringLiteral("QRVSoftwareUpdateManager: refusing to open product page")))
            << errorLines().first().toStdString();
    }
    // Product pages may use plain http, unlike the update server, which must use https.
    for (const char *url : {"https://www.quorvel.com/x", "http://www.quorvel.com/"})
        EXPECT_TRUE(QRVSoftwareUpdateManager::isOpenableWebPage(QUrl(url))) << url;
}

TEST_F(SoftwareUpdateTest, TheProductPageInTheUsersLanguage)
{
    struct Case
    {
        QLocale locale;
        QVariantMap urls;
        const char *expected;
    };
    // The language is matched without its region, so Austrian German finds "de". If the user's
    // language is missing, "en" is taken, and without "en" a language that is there, as with "ja"
    // for an English user.
    const Case cases[] = {
        {QLocale(QLocale::German, QLocale::Austria), {{"en", "https://e/"}, {"de", "https://d/"}}, "https://d/"},
        {QLocale(QLocale::French, QLocale::France), {{"en", "https://e/"}, {"de", "https://d/"}}, "https://e/"},
        {QLocale(QLocale::French, QLocale::France), {{"fr", "https://f/"}, {"en", "https://e/"}}, "https://f/"},
        {QLocale(QLocale::English, QLocale::UnitedStates), {{"ja", "https://j/"}}, "https://j/"},
    };
    auto manager = makeManager();
    for (const Case &c : cases) {
        // Must last until localizedProductURL() has been called, since the expected page depends
        // on the locale in force.
        LocaleScope locale(c.locale);
        QVariantMap description = validDescription();
        description["QRVProductURLs"] = c.urls;
        m_server.setBody(DescriptionPath, plist(description));
        manager->runCheck();
        EXPECT_EQ(manager->localizedProductURL(), QUrl(c.expected)) << c.locale.name().toStdString();
    }
}

TEST_F(SoftwareUpdateTest, TheNotesURLLanguage)
{
    struct Case
    {
        QLocale locale;
        const char *name;
    };
    // Notes are expected in German and English. Regions are dropped, so Swiss German gets "de";
    // French and the C locale fall back to "en".
    for (const Case &c : {Case{QLocale(QLocale::German, QLocale::Germany), "ProductNews/Tarnwick-de.rtf"},
                          Case{QLocale(QLocale::German, QLocale::Switzerland), "ProductNews/Tarnwick-de.rtf"},
                          Case{QLocale(QLocale::English, QLocale::UnitedKingdom), "ProductNews/Tarnwick-en.rtf"},
                          Case{QLocale(QLocale::French, QLocale::France), "ProductNews/Tarnwick-en.rtf"},
                          Case{QLocale::c(), "ProductNews/Tarnwick-en.rtf"}}) {
        LocaleScope locale(c.locale);
        EXPECT_EQ(QRVSoftwareUpdateManager::updateNotesURLForProductWithIdentifier(QStringLiteral("Tarnwick")),
                  m_server.baseURL().resolved(QUrl(c.name)))
            << c.locale.name().toStdString();
    }
    // What follows the first hyphen is ignored, as in "de-AT". An empty code and an unsupported
    // language both give "en".
    const std::pair<const char *, const char *> codes[] = {
        {"", "en"}, {"en", "en"}, {"de", "de"}, {"de-AT", "de"}, {"fr", "en"}, {"fr-CA", "en"}, {"zh-Hant-TW", "en"},
    };
    for (const auto &[code, best] : codes)
        EXPECT_EQ(QRVSoftwareUpdateManager::bestSupportedLanguageCodeForLanguageCode(code), QString::fromLatin1(best)) << code;
}

TEST_F(SoftwareUpdateTest, TheServerIsASettingThatMustBeHTTPS)
{
    QSettings settings;
    // Without the setting, the built-in server is used. SetUp had put the loopback address here.
    settings.remove(QRVSoftwareUpdateManager::UpdateServerDefaultsKey);
    EXPECT_EQ(QRVSoftwareUpdateManager::sourceURLOfUpdateInfoForProductIdentifier("Tarnwick"),
              QUrl("https://updates.quorvel.com/ProductRepository/Tarnwick.plist"));
    // The identifier must stay a single path segment, so its slash is encoded as %2F; left as it
    // is, it would split the file name into a folder and a file.
    EXPECT_EQ(QRVSoftwareUpdateManager::sourceURLOfUpdateInfoForProductIdentifier("Tarnwick Pro/2"),
              QUrl("https://updates.quorvel.com/ProductRepository/Tarnwick%20Pro%2F2.plist"));
    // An empty URL is the sign of failure here, and creation of a manager fails for an empty
    // identifier.
    EXPECT_TRUE(QRVSoftwareUpdateManager::sourceURLOfUpdateInfoForProductIdentifier("").isEmpty());
    EXPECT_TRUE(QRVSoftwareUpdateManager::updateNotesURLForProductWithIdentifier("").isEmpty());

    // The port and the path are kept. The setting doesn't end in a slash, and plain resolution of
    // a relative URL would drop the last segment: "updates" would be lost.
    settings.setValue(QRVSoftwareUpdateManager::UpdateServerDefaultsKey, "https://mirror.example.com:8443/updates");
    EXPECT_EQ(QRVSoftwareUpdateManager::sourceURLOfUpdateInfoForProductIdentifier("Tarnwick"),
              QUrl("https://mirror.example.com:8443/updates/ProductRepository/Tarnwick.plist"));
    // A wrong scheme and a missing one are treated alike: the setting is ignored with one error
    // line and the built-in server takes its place, so updates still have a source.
    for (const char *refused : {"http://mirror.example.com/", "file:///srv/updates/", "mirror.example.com"}) {
        settings.setValue(QRVSoftwareUpdateManager::UpdateServerDefaultsKey, refused);
        m_log.clear();
        EXPECT_EQ(QRVSoftwareUpdateManager::updateServerURL(), QUrl("https://updates.quorvel.com/")) << refused;
        EXPECT_EQ(errorLines(), QStringList{QStringLiteral("QRVSoftwareUpdateManager: ignoring update server '%1', "
                                                           "which is no https URL").arg(refused)});
    }
}

TEST_F(SoftwareUpdateTest, CreationFailsWithoutIdentifierOrVersion)
{
    EXPECT_FALSE(QRVSoftwareUpdateManager::initWithProductIdentifier(QString()));
    EXPECT_EQ(errorLines(), QStringList{"QRVSoftwareUpdateManager: could not generate repository URL for identifier ''"});
    m_log.clear();
    // The version has to be non-empty text. The invalid QVariant stands for a missing key, and the
    // number 2.2 is refused although "2.2" would do.
    for (const QVariant &version : {QVariant(), QVariant(""), QVariant(2.2)}) {
        QVariantMap info;
        if (version.isValid())
            info["CFBundleShortVersionString"] = version;
        ApplicationBundle::setMainBundle(ApplicationBundle(QString(), info));
        EXPECT_FALSE(QRVSoftwareUpdateManager::initWithProductIdentifier("Tarnwick"));
    }
    // Each of the three attempts logs the line once. The error about the identifier was cleared
    // before the loop.
    EXPECT_EQ(errorLines(), QStringList(3, "QRVSoftwareUpdateManager: could not determine short version number of the "
                                           "current application."));
}

TEST(QRVSoftwareUpdateManagerSettings, ThePeriodKeepsValuesBelowOneSecondOut)
{
    EXPECT_EQ(QRVSoftwareUpdateManager::minimumPeriodForAutomaticUpdateCheck(), 86400.0);
    // A refused value leaves the period as it was, here at one day. NaN needs its own case because
    // it compares as false with every number, so a plain test for "less than 1" would let it
    // through.
    QRVSoftwareUpdateManager::setMinimumPeriodForAutomaticUpdateCheck(0.5);
    EXPECT_EQ(QRVSoftwareUpdateManager::minimumPeriodForAutomaticUpdateCheck(), 86400.0);
    QRVSoftwareUpdateManager::setMinimumPeriodForAutomaticUpdateCheck(std::nan(""));
    EXPECT_EQ(QRVSoftwareUpdateManager::minimumPeriodForAutomaticUpdateCheck(), 86400.0);
    QRVSoftwareUpdateManager::setMinimumPeriodForAutomaticUpdateCheck(3600.0);
    EXPECT_EQ(QRVSoftwareUpdateManager::minimumPeriodForAutomaticUpdateCheck(), 3600.0);
    // The period is set through a static method and outlasts this test. Left at 3600, it would put
    // the hour-old stamp of the next test right at the limit.
    QRVSoftwareUpdateManager::setMinimumPeriodForAutomaticUpdateCheck(86400.0);
}

// The automatic check at creation: only when the user wants it and the last successful one is
// older than the period; a failure keeps the old time stamp, a success sets it and shows the
// panel with the release notes.
TEST_F(SoftwareUpdateTest, TheAutomaticCheckAndItsTimeStamp)
{
    // Selects both the German release notes and the "de" product page used further down.
    LocaleScope locale(QLocale(QLocale::German, QLocale::Germany));
    const QDateTime now = QRVApplicationDelegate::now();
    // Two days exceed the default period of 86400 seconds, so a check with this stamp is due.
    const QDateTime old = now.addDays(-2);
    // Until a later step replaces it, a request for the description fails. The notes are offered
    // from the start, so a request for them after a failure would be answered and show up in the
    // list of paths.
    m_server.setResponse(DescriptionPath, LoopbackHTTPServer::Response{404, "no", {}});
    m_server.setBody(QStringLiteral("/ProductNews/Tarnwick-de.rtf"), fixture("ReleaseNotes-de.rtf"));
    const QString performing = QStringLiteral("Performing automatic software update check.");

    // Not wanted: nothing happens.
    QSettings().setValue(QRVSoftwareUpdateManager::TimeStampDefaultsKey, old);
    // The stamp is due, but SetUp emptied the settings and nobody has asked for automatic checks,
    // so the default must be off.
    auto manager = makeManager();
    // Gives a check that was put off to the event loop the chance to start; without this, the
    // expectations below would hold too easily.
    QCoreApplication::processEvents();
    EXPECT_FALSE(m_log.contains(performing));
    EXPECT_TRUE(m_server.requestedPaths().isEmpty());

    // Wanted, but the last check was an hour ago.
    QRVSoftwareUpdateManager::setUserPrefersAutomaticUpdateCheck(true);
    EXPECT_TRUE(QSettings().value(QRVSoftwareUpdateManager::AutomaticCheckDefaultsKey).toBool());
    // 3600 seconds are less than the period of 86400, so the check isn't due although it is now
    // wanted.
    QSettings().setValue(QRVSoftwareUpdateManager::TimeStampDefaultsKey, now.addSecs(-3600));
    manager = makeManager();
    QCoreApplication::processEvents();
    EXPECT_FALSE(m_log.contains(performing));
    EXPECT_TRUE(m_server.requestedPaths().isEmpty());

    // Due, and failing: the stamp stays, and no alert is shown.
    QSettings().setValue(QRVSoftwareUpdateManager::TimeStampDefaultsKey, old);
    manager = makeManager();
    {
        // The spy is attached after creation, which works because the check finishes later, from
        // the event loop that wait() runs. The 20 seconds are just an upper bound, as the signal
        // ends the wait.
        QSignalSpy finished(manager.get(), &QRVSoftwareUpdateManager::automaticCheckFinished);
        ASSERT_TRUE(finished.wait(20000));
    }
    EXPECT_TRUE(m_log.contains(LogLevel::Default, performing));
    // The list covers the whole test so far: one request for the description, and none for the
    // notes after the failure.
    EXPECT_EQ(m_server.requestedPaths(), QStringList{DescriptionPath});
    // With the old stamp kept, the check stays due and is tried again by the next manager.
    EXPECT_EQ(QSettings().value(QRVSoftwareUpdateManager::TimeStampDefaultsKey).toDateTime(), old);
    EXPECT_TRUE(m_alerts->shown.isEmpty());
    EXPECT_FALSE(manager->updatePanel()->isVisible());

    // Due, and successful: the stamp is now, and the panel shows the notes in German.
    m_server.setBody(DescriptionPath, plist(validDescription()));
    // No new stamp is needed, since the failed check left the old one in place.
    manager = makeManager();
    {
        QSignalSpy finished(manager.get(), &QRVSoftwareUpdateManager::automaticCheckFinished);
        ASSERT_TRUE(finished.wait(20000));
    }
    // Exact equality holds because the manager takes the time from the fixture's fixed clock.
    EXPECT_EQ(QSettings().value(QRVSoftwareUpdateManager::TimeStampDefaultsKey).toDateTime(), now);
    EXPECT_TRUE(m_alerts->shown.isEmpty());
    QWidget *panel = manager->updatePanel();
    ASSERT_TRUE(panel->isVisible());
    // A panel that comes up by itself must not block the rest of the application.
    EXPECT_FALSE(panel->isModal());
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Tarnwick"));
    EXPECT_EQ(manager->panelVersionLabelText(), QStringLiteral("Version 2.3"));
    EXPECT_TRUE(manager->panelInfoText()->toPlainText().startsWith(QStringLiteral("Neu in Version 2.3\n")))
        << manager->panelInfoText()->toPlainText().toStdString();
    EXPECT_EQ(panel->findChild<QLabel *>("panelHeaderLabel")->text(), QStringLiteral("Update available"));
    const QString picture = QDir(QStringLiteral(TARNWICK_BINARY_DIR)).filePath(QStringLiteral("QRVSoftwareUpdatePanel.png"));
    // Writes a picture of the panel to the build folder. The test fails if it can't be saved.
    EXPECT_TRUE(panel->grab().save(picture));

    // Its buttons: the product page in German; Cancel closes the panel.
    panel->findChild<QPushButton *>("panelWebButton")->click();
    // Opening the page leaves the panel up, so closing it takes a separate press of Cancel.
    EXPECT_EQ(m_opened, QList<QUrl>{QUrl("https://www.quorvel.de/tarnwick/")});
    EXPECT_TRUE(panel->isVisible());
    panel->findChild<QPushButton *>("panelCancelButton")->click();
    EXPECT_FALSE(panel->isVisible());

    // Missing notes leave the notes empty; a description of no newer version shows no panel.
    QSettings().setValue(QRVSoftwareUpdateManager::TimeStampDefaultsKey, old);
    // The stamp was set back just before, because the successful check had moved it to now and no
    // further check would be due. The notes are optional: without them the panel still appears.
    m_server.setResponse(QStringLiteral("/ProductNews/Tarnwick-de.rtf"), LoopbackHTTPServer::Response{404, "no", {}});
    manager = makeManager();
    {
        QSignalSpy finished(manager.get(), &QRVSoftwareUpdateManager::automaticCheckFinished);
        ASSERT_TRUE(finished.wait(20000));
    }
    EXPECT_TRUE(manager->updatePanel()->isVisible());
    EXPECT_TRUE(manager->panelInfoText()->toPlainText().isEmpty());
    manager->cancelPanel();

    QSettings().setValue(QRVSoftwareUpdateManager::TimeStampDefaultsKey, old);
    QVariantMap current = validDescription();
    // Equal to the installed version, so the check succeeds without finding an update.
    current["QRVVersionNumber"] = "2.2";
    m_server.setBody(DescriptionPath, plist(current));
    manager = makeManager();
    {
        QSignalSpy finished(manager.get(), &QRVSoftwareUpdateManager::automaticCheckFinished);
        ASSERT_TRUE(finished.wait(20000));
    }
    // A success without an update also moves the stamp. Unlike a check on request, it shows no
    // alert saying that the software is up-to-date.
    EXPECT_EQ(QSettings().value(QRVSoftwareUpdateManager::TimeStampDefaultsKey).toDateTime(), now);
    EXPECT_FALSE(manager->updatePanel()->isVisible());
    EXPECT_TRUE(m_alerts->shown.isEmpty());
}

namespace {

// The start-up's step that makes the update manager, on its own.
class UpdateManagerDelegate : public QRVApplicationDelegate
{
public:
    using QRVApplicationDelegate::setupUpdateManager;
};

} // namespace

TEST_F(SoftwareUpdateTest, TheMenuCommandChecksThroughTheDelegatesManager)
{
    m_server.setBody(DescriptionPath, plist(validDescription()));
    UpdateManagerDelegate delegate;
    // Before setupUpdateManager() the delegate has no manager, and the command has to do nothing
    // quietly.
    delegate.checkForSoftwareUpdate();
    EXPECT_TRUE(m_alerts->shown.isEmpty()) << "no manager, no check";

    // The application's names are given before the manager is set up, and the download URL checked
    // below must carry the matching identifier.
    delegate.setInternationalApplicationName("Tarnwick", 7, 0x220, "Tarnwick", "Tarnwick");
    delegate.setupUpdateManager();
    ASSERT_TRUE(delegate.updateManager());
    EXPECT_EQ(delegate.updateManager()->downloadURL(), m_server.baseURL().resolved(QUrl(DescriptionPath.mid(1))));
    // Needed before the command runs, as the loopback server's certificate wouldn't be accepted
    // otherwise and the alert would report no contact.
    trust(delegate.updateManager());
    m_alerts->answers = {QRVAlert::SecondButtonReturn};
    delegate.checkForSoftwareUpdate();
    // Fatal, because first() follows. The one alert also shows that the earlier call without a
    // manager added none.
    ASSERT_EQ(m_alerts->shown.size(), 1);
    EXPECT_EQ(m_alerts->shown.first().messageText, Available);
}
