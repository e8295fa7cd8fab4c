#pragma once

#include "app/QRVAlert.h"

#include <QDateTime>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QTextBrowser;
class QWidget;

namespace Ui {
class QRVSoftwareUpdatePanel;
}

// Finds out whether a newer version of the application is published. It downloads the small
// property list that describes the product's latest release from the update server, validates
// it, and compares its version with the running application's and its minimum system version
// with the running system's. A check on request ends in an alert; the automatic check, at most once
// per period and only when the user enabled it, shows a panel with the release notes when there is
// something new.
//
// Downloads go over HTTPS through Qt Network and never wait for ever: every transfer has a time
// limit and a size limit, certificate errors are never ignored and no redirect leads from https to
// http. A check blocks the caller (the main thread) while it runs, without taking user input.
class QRVSoftwareUpdateManager : public QObject
{
    Q_OBJECT

public:
    static inline const QString AutomaticCheckDefaultsKey = QStringLiteral("AutoUpdateNotification");
    static inline const QString TimeStampDefaultsKey = QStringLiteral("AutoUpdateCheckTimeStamp");
    // The update server, a setting of the application: an https URL, to which the paths of the
    // description and the notes are added.
    static inline const QString UpdateServerDefaultsKey = QStringLiteral("SoftwareUpdateServerURL");
    static inline const QString DefaultUpdateServerURL = QStringLiteral("https://updates.quorvel.com/");
    static constexpr double DefaultMinimumPeriod = 86400.0;
    static constexpr int TransferTimeLimitMs = 30000;
    static constexpr qint64 MaximumUpdateInfoSize = 1024 * 1024;
    static constexpr qint64 MaximumUpdateNotesSize = 4 * 1024 * 1024;

    // The keys of the update description.
    static inline const QString BuildNumberKey = QStringLiteral("QRVBuildNumber");
    static inline const QString MinimumOSVersionKey = QStringLiteral("QRVMinimumOSVersion");
    static inline const QString ProductCodeKey = QStringLiteral("QRVProductCode");
    static inline const QString ProductNameKey = QStringLiteral("QRVProductName");
    static inline const QString ProductURLsKey = QStringLiteral("QRVProductURLs");
    static inline const QString ReleaseDateKey = QStringLiteral("QRVReleaseDate");
    static inline const QString VersionNumberKey = QStringLiteral("QRVVersionNumber");

    ~QRVSoftwareUpdateManager() override;

    // A manager for the product's identifier in the update repository; null, with the reason in
    // the log, when its URLs or the application's version cannot be made. Runs the automatic
    // check when the user wants it.
    static std::unique_ptr<QRVSoftwareUpdateManager> initWithProductIdentifier(const QString &identifier);

    // The update server of the settings, or the default when the setting is missing or no https
    // URL.
    static QUrl updateServerURL();
    static QUrl sourceURLOfUpdateInfoForProductIdentifier(const QString &identifier);
    static QUrl updateNotesURLForProductWithIdentifier(const QString &identifier);
    static QString bestSupportedLanguageCodeForLanguageCode(const QString &code);
    static bool userPrefersAutomaticUpdateCheck();
    static void setUserPrefersAutomaticUpdateCheck(bool prefers);
    static double minimumPeriodForAutomaticUpdateCheck();
    // Values below one second (and values that are no numbers) are ignored.
    static void setMinimumPeriodForAutomaticUpdateCheck(double seconds);

    // The first failing check of an update description in the order of its keys, as the line the
    // log gets; empty when the description is valid.
    static QString validationFailureOfUpdateInfo(const QVariantMap &info);
    // Whether a valid description offers a newer version than appVersion for the system of
    // osVersionCode.
    static bool isRelevantUpdate(const QVariantMap &info, double appVersion, qint64 osVersionCode);
    // The leading decimal number of a text, 0 when it begins with none ("4.10" is 4.1).
    static double doubleValueOfString(const QString &text);

    // Downloads and judges the update description; blocks until done.
    void runCheck();
    // The alert after a check on request.
    void runAlertWithResults();
    // The update panel, after an automatic check that found a relevant update.
    void showUserNotificationWithResultsIfNecessary();
    // The automatic check, unless the last successful one is more recent than the period.
    void runAutomaticUpdateCheckIfNecessary();
    std::optional<QRVAlert> alertForAvailableUpdate() const;
    // The panel's buttons.
    void openWebPage();
    void cancelPanel();

    bool hasPerformedCheck() const { return m_hasPerformedCheck; }
    bool isRelevantUpdateAvailable() const { return m_isRelevantUpdateAvailable; }
    double appVersion() const { return m_appVersion; }
    const QUrl &downloadURL() const { return m_downloadURL; }
    const QUrl &updateNotesURL() const { return m_updateNotesURL; }
    const QVariantMap &updateInfo() const { return m_updateInfo; }

    QString buildNumber() const;
    QString productName() const;
    QString versionNumber() const;
    QDateTime releaseDate() const;
    qint64 productCode() const;
    qint64 minimumOSVersionCode() const;
    QString localizedReleaseDateString() const;
    // The product page in the first of the description's languages that the user prefers.
    QUrl localizedProductURL() const;
    // Whether a URL out of a downloaded description may be opened: a web page with a host.
    static bool isOpenableWebPage(const QUrl &url);

    QWidget *updatePanel() const { return m_updatePanel.get(); }
    QTextBrowser *panelInfoText() const;
    QString panelVersionLabelText() const;

    // The TLS settings of the downloads (the trusted certificate authorities); the system's
    // unless set.
    void setSslConfiguration(const QSslConfiguration &configuration) { m_sslConfiguration = configuration; }
    void setTransferTimeLimitMs(int milliseconds) { m_transferTimeLimitMs = milliseconds; }
    // The running system's version code; the system root's unless set.
    void setOperatingSystemVersionCode(qint64 code) { m_operatingSystemVersionCode = code; }

signals:
    // An automatic check has ended, successful or not, and its results are handed on.
    void automaticCheckFinished();

private:
    QRVSoftwareUpdateManager();
    // The body of a successful download, or no value with the reason in failure.
    std::optional<QByteArray> download(const QUrl &url, qint64 sizeLimit, QString *failure);
    void openProductPage();

    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<QWidget> m_updatePanel;
    std::unique_ptr<Ui::QRVSoftwareUpdatePanel> m_ui;
    QSslConfiguration m_sslConfiguration = QSslConfiguration::defaultConfiguration();
    int m_transferTimeLimitMs = TransferTimeLimitMs;
    std::optional<qint64> m_operatingSystemVersionCode;
    bool m_hasPerformedCheck = false;
    bool m_isRelevantUpdateAvailable = false;
    double m_appVersion = 0.0;
    QUrl m_downloadURL;
    QUrl m_updateNotesURL;
    QVariantMap m_updateInfo;
};
