/*
 * Drives a software update check from the stored setting to the window the user sees.
 * initWithProductIdentifier derives both URLs and the application's version first, then may queue
 * an automatic check. runCheck is the step that fills the shared result: two flags and the
 * downloaded description, which the alerts, the panel and the accessors then read, so it has to
 * run before them. The description and the release notes both come through download, which waits
 * in a nested event loop; queued calls and timers can therefore run in the middle of a check.
 */
#include "app/QRVSoftwareUpdateManager.h"

#include "app/ApplicationBundle.h"
#include "app/QRVAlertPresenter.h"
#include "app/QRVApplicationDelegate.h"
#include "app/QRVRTFReader.h"
#include "app/QRVWindowPlacement.h"
#include "foundation/NSProcessInfoQRVAdditions.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/StringTable.h"
#include "ui_QRVSoftwareUpdatePanel.h"

#include <QEventLoop>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSettings>
#include <QTextBrowser>
#include <QTimer>
#include <QWidget>

#include <cmath>

namespace {

const QString ClassName = QStringLiteral("QRVSoftwareUpdateManager");
const char *const SupportTable = "QRVApplicationSupport";
// The languages the release notes are written in.
const QStringList NotesLanguages{QStringLiteral("en"), QStringLiteral("de")};

// The getter and the setter share this one value through the reference. It lives for the process
// and is not written to the settings, so each launch begins again with the default of 86400
// seconds.
double &minimumPeriod()
{
    static double period = QRVSoftwareUpdateManager::DefaultMinimumPeriod;
    return period;
}

QString supportText(const char *english)
{
    return StringTable::localizedString(english, SupportTable);
}

void logError(const QString &text)
{
    Log::defaultLog().error(QStringLiteral("%1: %2").arg(ClassName, text));
}

// The type is tested before the text because QVariant would turn a number into a string: a version
// stored as the number 4.2 fails here. A missing key gives an invalid variant and fails too.
bool isNonEmptyString(const QVariant &value)
{
    return value.typeId() == QMetaType::QString && !value.toString().isEmpty();
}

// Percent-encoded for one component of a URL path; a slash, too, stays inside its component.
QString pathComponent(const QString &name)
{
    // The second argument lists the characters left as they are. A space becomes %20, "a/b"
    // becomes "a%2Fb", and a percent sign is encoded as well, so the result can be parsed in
    // strict mode.
    return QString::fromLatin1(QUrl::toPercentEncoding(name, "!$&'()*+,;=:@"));
}

std::optional<qint64> hexadecimalValue(const QString &text)
{
    // Fifteen hexadecimal digits are 60 bits, so the conversion cannot overflow a signed 64-bit
    // number. "1A0" gives 416; an empty text, a sign or a "0x" prefix gives no value instead of 0,
    // which lets validation tell an error from a real zero.
    static const QRegularExpression hexDigits(QStringLiteral("^[0-9A-Fa-f]{1,15}$"));
    if (!hexDigits.match(text).hasMatch())
        return std::nullopt;
    return text.toLongLong(nullptr, 16);
}

} // namespace

// The panel is built once, hidden, and reused for later notifications. Its child widgets belong to
// the panel, while m_ui merely points at them.
QRVSoftwareUpdateManager::QRVSoftwareUpdateManager()
    : m_network(std::make_unique<QNetworkAccessManager>())
    , m_updatePanel(std::make_unique<QWidget>(nullptr, Qt::Dialog))
    , m_ui(std::make_unique<Ui::QRVSoftwareUpdatePanel>())
{
    m_ui->setupUi(m_updatePanel.get());
    m_ui->panelHeaderLabel->setText(supportText("Update available"));
    m_ui->panelVersionLabel->clear();
    m_ui->panelWebButton->setText(supportText("Open web page"));
    m_ui->panelCancelButton->setText(supportText("Cancel"));
    connect(m_ui->panelWebButton, &QPushButton::clicked, this, &QRVSoftwareUpdateManager::openWebPage);
    connect(m_ui->panelCancelButton, &QPushButton::clicked, this, &QRVSoftwareUpdateManager::cancelPanel);
}

// Defined here, where the network, widget and form types are complete; the header only declares
// them, and unique_ptr needs the full type to delete its object.
QRVSoftwareUpdateManager::~QRVSoftwareUpdateManager() = default;

// The order matters: a queued check uses both URLs and the version, so they are set before it is
// requested. On an early return the half-built manager is destroyed by its unique_ptr.
std::unique_ptr<QRVSoftwareUpdateManager> QRVSoftwareUpdateManager::initWithProductIdentifier(const QString &identifier)
{
    // The constructor is private, so make_unique could not call it.
    std::unique_ptr<QRVSoftwareUpdateManager> manager(new QRVSoftwareUpdateManager);
    manager->m_downloadURL = sourceURLOfUpdateInfoForProductIdentifier(identifier);
    if (manager->m_downloadURL.isEmpty()) {
        logError(QStringLiteral("could not generate repository URL for identifier '%1'").arg(identifier));
        return nullptr;
    }
    manager->m_updateNotesURL = updateNotesURLForProductWithIdentifier(identifier);
    if (manager->m_updateNotesURL.isEmpty()) {
        logError(QStringLiteral("could not generate info notes URL for identifier '%1'").arg(identifier));
        return nullptr;
    }
    const QVariant shortVersion =
        ApplicationBundle::mainBundle().infoDictionary().value(QStringLiteral("CFBundleShortVersionString"));
    if (!isNonEmptyString(shortVersion)) {
        logError(QStringLiteral("could not determine short version number of the current application."));
        return nullptr;
    }
    manager->m_appVersion = doubleValueOfString(shortVersion.toString());
    // This only queues the check. The caller gets the manager before the check runs and can still
    // set the TLS configuration, the time limit or the system version code.
    if (userPrefersAutomaticUpdateCheck())
        manager->runAutomaticUpdateCheckIfNecessary();
    return manager;
}

// The setting is read anew on each call, but a manager keeps the URLs it was made with, so a
// changed server takes effect with the next manager.
QUrl QRVSoftwareUpdateManager::updateServerURL()
{
    const QVariant setting = QSettings().value(UpdateServerDefaultsKey);
    if (setting.isValid()) {
        QUrl url(setting.toString(), QUrl::StrictMode);
        // Only a server that proves who it is may tell this computer what to install.
        if (url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() && url.query().isEmpty()) {
            // Resolving a relative URL replaces whatever follows the last slash of the base. With
            // the path "/updates" that folder would be lost; "/updates/" gives
            // "/updates/ProductNews/...".
            if (!url.path().endsWith(QLatin1Char('/')))
                url.setPath(url.path() + QLatin1Char('/'));
            return url;
        }
        logError(QStringLiteral("ignoring update server '%1', which is no https URL").arg(setting.toString()));
    }
    return QUrl(DefaultUpdateServerURL);
}

QUrl QRVSoftwareUpdateManager::sourceURLOfUpdateInfoForProductIdentifier(const QString &identifier)
{
    // The empty URL is the failure signal that initWithProductIdentifier tests for.
    if (identifier.isEmpty())
        return QUrl();
    return updateServerURL().resolved(
        QUrl(QStringLiteral("ProductRepository/%1.plist").arg(pathComponent(identifier)), QUrl::StrictMode));
}

QUrl QRVSoftwareUpdateManager::updateNotesURLForProductWithIdentifier(const QString &identifier)
{
    if (identifier.isEmpty())
        return QUrl();
    QString language = QLocale::languageToCode(QLocale().language());
    if (QLocale().language() == QLocale::C || QLocale().language() == QLocale::AnyLanguage)
        language = QStringLiteral("en");
    language = bestSupportedLanguageCodeForLanguageCode(language);
    // The two-argument arg() fills both places in one pass, so an identifier that itself contains
    // "%2" is not filled in again. Identifier "app" with a German locale gives
    // "ProductNews/app-de.rtf"; with a French one it gives "ProductNews/app-en.rtf".
    return updateServerURL().resolved(QUrl(
        QStringLiteral("ProductNews/%1.rtf").arg(pathComponent(QStringLiteral("%1-%2").arg(identifier, language))),
        QUrl::StrictMode));
}

// "de-AT" is not in the list, so the function calls itself with "de" and returns that; "fr-CA"
// becomes "fr" and ends as "en". The part before the first hyphen has no hyphen itself, so the
// recursion goes one level deep at most.
QString QRVSoftwareUpdateManager::bestSupportedLanguageCodeForLanguageCode(const QString &code)
{
    if (code.isEmpty())
        return QStringLiteral("en");
    if (NotesLanguages.contains(code))
        return code;
    // A regional code ("de-AT") stands for its language, which must be one of the notes' too.
    if (code.contains(QLatin1Char('-')))
        return bestSupportedLanguageCodeForLanguageCode(code.section(QLatin1Char('-'), 0, 0));
    return QStringLiteral("en");
}

bool QRVSoftwareUpdateManager::userPrefersAutomaticUpdateCheck()
{
    // Without a stored choice the automatic check is off.
    return QSettings().value(AutomaticCheckDefaultsKey, false).toBool();
}

void QRVSoftwareUpdateManager::setUserPrefersAutomaticUpdateCheck(bool prefers)
{
    QSettings().setValue(AutomaticCheckDefaultsKey, prefers);
}

double QRVSoftwareUpdateManager::minimumPeriodForAutomaticUpdateCheck()
{
    return minimumPeriod();
}

void QRVSoftwareUpdateManager::setMinimumPeriodForAutomaticUpdateCheck(double seconds)
{
    // NaN needs its own test, since comparing it with 1.0 is false and would let it through.
    if (std::isnan(seconds) || seconds < 1.0)
        return;
    minimumPeriod() = seconds;
}

// The accessors and isRelevantUpdate convert values without reporting errors, so runCheck stores a
// description only after it has passed here.
QString QRVSoftwareUpdateManager::validationFailureOfUpdateInfo(const QVariantMap &info)
{
    const QString prefix = QStringLiteral("%1: received invalid update info: ").arg(ClassName);
    if (!isNonEmptyString(info.value(BuildNumberKey)))
        return prefix + QStringLiteral("build number error");
    const QVariant minimumOS = info.value(MinimumOSVersionKey);
    if (!isNonEmptyString(minimumOS) || !hexadecimalValue(minimumOS.toString()))
        return prefix + QStringLiteral("OS version error");
    if (!PropertyList::isNumber(info.value(ProductCodeKey)))
        return prefix + QStringLiteral("product SKU error");
    if (!isNonEmptyString(info.value(ProductNameKey)))
        return prefix + QStringLiteral("product name error");
    const QVariant urls = info.value(ProductURLsKey);
    // An empty dictionary passes; localizedProductURL then returns an empty URL, which
    // openProductPage refuses to open.
    if (urls.typeId() != QMetaType::QVariantMap)
        return prefix + QStringLiteral("product URL error");
    const QVariantMap urlMap = urls.toMap();
    // The map is sorted by key, so with several faulty entries the first one in key order is
    // reported.
    for (auto it = urlMap.cbegin(); it != urlMap.cend(); ++it) {
        if (it.key().isEmpty())
            return prefix + QStringLiteral("localization key error");
        if (!isNonEmptyString(it.value()))
            return prefix + QStringLiteral("error in URL for language '%1'").arg(it.key());
    }
    const QVariant date = info.value(ReleaseDateKey);
    if (date.typeId() != QMetaType::QDateTime || !date.toDateTime().isValid())
        return prefix + QStringLiteral("release date error");
    if (!isNonEmptyString(info.value(VersionNumberKey)))
        return prefix + QStringLiteral("version specificier error");
    return QString();
}

// Meeting the minimum system exactly is enough, but the version must be strictly greater. With a
// minimum of "1A0" (416), system code 415 is turned away and 416 is accepted; version "4.2" is no
// update for an application at 4.2.
bool QRVSoftwareUpdateManager::isRelevantUpdate(const QVariantMap &info, double appVersion, qint64 osVersionCode)
{
    const qint64 minimumOS = hexadecimalValue(info.value(MinimumOSVersionKey).toString()).value_or(0);
    if (osVersionCode < minimumOS)
        return false;
    return doubleValueOfString(info.value(VersionNumberKey).toString()) > appVersion;
}

double QRVSoftwareUpdateManager::doubleValueOfString(const QString &text)
{
    static const QRegularExpression leadingNumber(
        QStringLiteral("^\\s*[+-]?(\\d+(\\.\\d*)?|\\.\\d+)([eE][+-]?\\d+)?"));
    const QRegularExpressionMatch match = leadingNumber.match(text);
    if (!match.hasMatch())
        return 0.0;
    bool ok = false;
    const double value = QLocale::c().toDouble(match.captured(0).trimmed(), &ok);
    // A number too large for a double, such as "1e999", becomes 0, as infinity would count as
    // newer than any real version.
    return ok && std::isfinite(value) ? value : 0.0;
}

// Makes an asynchronous request look synchronous. The transfer ends by finishing, by failing, or
// through refuse when a limit is passed; in each case finished is emitted and ends the loop. The
// body is returned only if no reason for failure was recorded.
std::optional<QByteArray> QRVSoftwareUpdateManager::download(const QUrl &url, qint64 sizeLimit, QString *failure)
{
    QNetworkRequest request(url);
    request.setSslConfiguration(m_sslConfiguration);
    // Redirects are followed only where they keep the transport at least as safe.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(m_transferTimeLimitMs);
    QNetworkReply *reply = m_network->get(request);
    QByteArray body;
    QString reason;
    // abort() makes the reply finish with an error of its own. Recording the reason first, and
    // only once, keeps that general message from replacing the real cause.
    const auto refuse = [&](const QString &why) {
        if (reason.isEmpty())
            reason = why;
        reply->abort();
    };
    // A declared length over the limit ends the transfer early. The header may be missing or
    // untrue, so the bytes are counted as well when they arrive.
    connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > sizeLimit)
            refuse(QStringLiteral("the answer is larger than %1 bytes").arg(sizeLimit));
    });
    connect(reply, &QNetworkReply::readyRead, reply, [&] {
        // Reading one byte past the limit is what reveals an answer that is too long: with a limit
        // of 1048576, body grows to 1048577 bytes at most. A body of exactly the limit is
        // accepted.
        body += reply->read(sizeLimit + 1 - body.size());
        if (body.size() > sizeLimit)
            refuse(QStringLiteral("the answer is larger than %1 bytes").arg(sizeLimit));
    });
    // The whole transfer has a limit, not only the pauses within it: a server that sends a byte
    // now and then must not hold the application either.
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, reply, [&] { refuse(QStringLiteral("the transfer took too long")); });
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    deadline.start(m_transferTimeLimitMs);
    // The loop is entered only for an unfinished reply, since a finished signal that had already
    // been sent could not end it. User input is held back during the wait, so a click cannot start
    // another action in the middle of this one.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    deadline.stop();
    if (reason.isEmpty() && reply->error() == QNetworkReply::NoError) {
        // Bytes may still be in the reply's buffer when it finishes; they are fetched under the
        // same limit.
        body += reply->read(sizeLimit + 1 - body.size());
        if (body.size() > sizeLimit)
            reason = QStringLiteral("the answer is larger than %1 bytes").arg(sizeLimit);
    }
    if (reason.isEmpty() && reply->error() != QNetworkReply::NoError)
        reason = reply->errorString();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A reply without an HTTP status gives 0 and is refused too.
    if (reason.isEmpty() && (status < 200 || status > 299))
        reason = QStringLiteral("the server answered with status %1").arg(status);
    // The reply outlives this function until deleteLater takes effect, and its handlers hold
    // references to local variables, so they have to be cut off before returning.
    reply->disconnect();
    reply->deleteLater();
    if (!reason.isEmpty()) {
        if (failure)
            *failure = reason;
        return std::nullopt;
    }
    return body;
}

void QRVSoftwareUpdateManager::runCheck()
{
    // The old result is cleared first, so a failed check cannot show the outcome of an earlier
    // one. m_hasPerformedCheck thus means that a valid description was received, not merely that a
    // check was tried.
    m_hasPerformedCheck = false;
    m_isRelevantUpdateAvailable = false;
    m_updateInfo.clear();
    QString failure;
    const std::optional<QByteArray> data = download(m_downloadURL, MaximumUpdateInfoSize, &failure);
    if (!data) {
        logError(QStringLiteral("problem during download of software update information: %1").arg(failure));
        return;
    }
    const QVariant description = PropertyList::fromData(*data);
    if (description.typeId() != QMetaType::QVariantMap)
        return;
    const QVariantMap info = description.toMap();
    const QString invalid = validationFailureOfUpdateInfo(info);
    if (!invalid.isEmpty()) {
        // The text already begins with the class name, which logError would add a second time.
        Log::defaultLog().error(invalid);
        return;
    }
    m_hasPerformedCheck = true;
    m_updateInfo = info;
    const qint64 osVersionCode = m_operatingSystemVersionCode ? *m_operatingSystemVersionCode
                                                              : NSProcessInfoQRVAdditions::operatingSystemVersionCode();
    m_isRelevantUpdateAvailable = isRelevantUpdate(info, m_appVersion, osVersionCode);
}

// Presents the state that runCheck left and starts no check itself. Without a valid result,
// whether from a network failure or an invalid description, the user gets the warning.
void QRVSoftwareUpdateManager::runAlertWithResults()
{
    if (m_hasPerformedCheck && m_isRelevantUpdateAvailable) {
        if (const std::optional<QRVAlert> alert = alertForAvailableUpdate()) {
            if (QRVAlertPresenter::sharedPresenter().runModal(*alert) == QRVAlert::FirstButtonReturn)
                openProductPage();
        }
        return;
    }
    QRVAlert alert;
    alert.buttons = {supportText("OK")};
    // This branch also covers a newer release that needs a later system, which is why the text
    // speaks of the latest version for this operating system.
    if (m_hasPerformedCheck) {
        alert.style = QRVAlert::Style::Informational;
        alert.messageText = supportText("This software product is up-to-date");
        alert.informativeText = supportText("You are already using the latest version of this software package that "
                                            "is available for this operating system.");
    } else {
        alert.style = QRVAlert::Style::Warning;
        alert.messageText = supportText("Could not contact update site");
        alert.informativeText = supportText("It was not possible to contact the update server via Internet. Please "
                                            "check your Internet connection or retry at a later time.");
    }
    QRVAlertPresenter::sharedPresenter().runModal(alert);
}

// Tests only that a description is present, not that it is newer; runAlertWithResults checks the
// relevance before calling.
std::optional<QRVAlert> QRVSoftwareUpdateManager::alertForAvailableUpdate() const
{
    if (!m_hasPerformedCheck)
        return std::nullopt;
    QRVAlert alert;
    alert.style = QRVAlert::Style::Informational;
    alert.messageText = supportText("A new version is available");
    alert.informativeText =
        supportText("The software package %1, version %2 (Build %3), is available since %4.\nClick on the Connect "
                    "button below to open the download web site and get detailed information.")
            .arg(productName(), versionNumber(), buildNumber(), localizedReleaseDateString());
    // The order carries meaning: the first button is the one runAlertWithResults takes as consent
    // to open the page, and cancelButtonIndex below counts from 0 in this list.
    alert.buttons = {supportText("Connect"), supportText("Cancel")};
    alert.cancelButtonIndex = 1;
    return alert;
}

void QRVSoftwareUpdateManager::showUserNotificationWithResultsIfNecessary()
{
    if (!m_hasPerformedCheck || !m_isRelevantUpdateAvailable)
        return;
    m_updatePanel->setWindowTitle(productName());
    m_ui->panelVersionLabel->setText(supportText("Version %1").arg(versionNumber()));
    QTextDocument *notes = m_ui->panelInfoText->document();
    notes->clear();
    QString failure;
    // Notes that cannot be downloaded or read leave the text empty, and the panel still appears,
    // since the version and the web page button do not depend on them.
    if (const std::optional<QByteArray> data = download(m_updateNotesURL, MaximumUpdateNotesSize, &failure)) {
        QRVRTFReader reader;
        if (reader.read(*data))
            reader.fillDocument(notes);
    }
    QRVWindowPlacement::centerWindow(m_updatePanel.get());
    m_updatePanel->show();
    m_updatePanel->raise();
}

// A missing or unusable time stamp makes the check due. With a period of 86400 seconds, a stamp
// from 10:00 yesterday blocks a check at 9:00 today but not at 10:00 sharp. When the check is not
// due, automaticCheckFinished is not emitted.
void QRVSoftwareUpdateManager::runAutomaticUpdateCheckIfNecessary()
{
    const QVariant stamp = QSettings().value(TimeStampDefaultsKey);
    if (stamp.typeId() == QMetaType::QDateTime && stamp.toDateTime().isValid() &&
        stamp.toDateTime().addMSecs(qint64(minimumPeriod() * 1000.0)) > QRVApplicationDelegate::now())
        return;
    Log::defaultLog().notice(QStringLiteral("Performing automatic software update check."));
    // Queued on the main event loop, after the start-up has finished.
    QTimer::singleShot(0, this, [this] {
        runCheck();
        if (m_hasPerformedCheck) {
            // A failed check leaves the time stamp alone, so that the next launch tries again.
            QSettings().setValue(TimeStampDefaultsKey, QRVApplicationDelegate::now());
            // The panel gets its own turn of the event loop because it downloads the notes and
            // blocks again. The signal comes after it, so listeners find the panel already filled.
            // With this as context, neither queued step runs once the manager is destroyed.
            QTimer::singleShot(0, this, [this] {
                showUserNotificationWithResultsIfNecessary();
                emit automaticCheckFinished();
            });
        } else {
            emit automaticCheckFinished();
        }
    });
}

void QRVSoftwareUpdateManager::openWebPage()
{
    openProductPage();
}

void QRVSoftwareUpdateManager::cancelPanel()
{
    m_updatePanel->close();
}

void QRVSoftwareUpdateManager::openProductPage()
{
    // The address comes out of downloaded data, so it is checked before it reaches the system. The
    // empty URL of a description without pages is refused here as well.
    const QUrl url = localizedProductURL();
    if (!isOpenableWebPage(url)) {
        logError(QStringLiteral("refusing to open product page '%1', which is no web page")
                     .arg(url.toString(QUrl::FullyEncoded)));
        return;
    }
    QRVApplicationDelegate::openURL(url);
}

bool QRVSoftwareUpdateManager::isOpenableWebPage(const QUrl &url)
{
    // QUrl stores the scheme in lower case, so "HTTPS" matches too.
    return url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) &&
           !url.host().isEmpty();
}

// Before a successful check the description is empty, and this and the following accessors return
// empty texts, an invalid date or 0.
QString QRVSoftwareUpdateManager::buildNumber() const
{
    return m_updateInfo.value(BuildNumberKey).toString();
}

QString QRVSoftwareUpdateManager::productName() const
{
    return m_updateInfo.value(ProductNameKey).toString();
}

QString QRVSoftwareUpdateManager::versionNumber() const
{
    return m_updateInfo.value(VersionNumberKey).toString();
}

QDateTime QRVSoftwareUpdateManager::releaseDate() const
{
    return m_updateInfo.value(ReleaseDateKey).toDateTime();
}

qint64 QRVSoftwareUpdateManager::productCode() const
{
    return m_updateInfo.value(ProductCodeKey).toLongLong();
}

qint64 QRVSoftwareUpdateManager::minimumOSVersionCode() const
{
    return hexadecimalValue(m_updateInfo.value(MinimumOSVersionKey).toString()).value_or(0);
}

QString QRVSoftwareUpdateManager::localizedReleaseDateString() const
{
    const QDateTime date = releaseDate();
    if (!date.isValid())
        return QString();
    // The day is taken after conversion to local time: 23:30 UTC is already the next day for a
    // user one hour ahead.
    return QLocale().toString(date.toLocalTime().date(), QLocale::ShortFormat);
}

// Tries the user's languages in order, each in full and then by its base, next the development
// language, and finally whatever entry sorts first. For a user with only "de-AT" and pages for
// "en" and "fr", "de-AT" and "de" miss and a development language of "en" decides.
QUrl QRVSoftwareUpdateManager::localizedProductURL() const
{
    const QVariantMap urls = m_updateInfo.value(ProductURLsKey).toMap();
    if (urls.isEmpty())
        return QUrl();
    QStringList preferred;
    for (const QString &language : QLocale().uiLanguages()) {
        preferred << language << language.section(QLatin1Char('-'), 0, 0);
    }
    // The development language of the application comes after the user's own.
    const QVariant development =
        ApplicationBundle::mainBundle().infoDictionary().value(QStringLiteral("CFBundleDevelopmentRegion"));
    preferred << (development.typeId() == QMetaType::QString ? development.toString() : QStringLiteral("en"));
    for (const QString &language : preferred) {
        if (urls.contains(language))
            return QUrl(urls.value(language).toString());
    }
    // The map is known not to be empty at this point, so the first entry exists.
    return QUrl(urls.cbegin().value().toString());
}

QTextBrowser *QRVSoftwareUpdateManager::panelInfoText() const
{
    return m_ui->panelInfoText;
}

QString QRVSoftwareUpdateManager::panelVersionLabelText() const
{
    return m_ui->panelVersionLabel->text();
}
