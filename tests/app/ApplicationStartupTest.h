#pragma once

#include "ScriptedAlertPresenter.h"

#include "app/BundleStringTables.h"
#include "app/QRVApplicationDelegate.h"
#include "app/QRVSimpleCustomerSiteLogger.h"
#include "support/CapturingLogSink.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

// What the application's start-up does, as a test sees it: the alerts it shows, the URLs it
// opens and where it would end the process, in m_events in their order;
// and the report-log lines of its start-up section. The bundle's string tables translate.
class ApplicationStartupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QRVSimpleCustomerSiteLogger::Environment environment;
        environment.desktopFolder = m_desktop.path();
        environment.bundleIdentifier = QStringLiteral("com.quorvel.system.tarnwick");
        environment.userDefaultsActivation =
            QVariantMap{{QRVSimpleCustomerSiteLogger::SubsystemsKey, QVariantList{QStringLiteral("Application")}},
                        {QRVSimpleCustomerSiteLogger::CategoriesKey, QVariantList()},
                        {QRVSimpleCustomerSiteLogger::DisableReportFileKey, true}};
        QRVSimpleCustomerSiteLogger::setSharedLogger(std::make_unique<QRVSimpleCustomerSiteLogger>(environment));
        QRVApplicationDelegate::setProcessExit([this](int status) { m_events.append(QStringLiteral("exit %1").arg(status)); });
        QRVApplicationDelegate::setURLOpener([this](const QUrl &url) {
            m_events.append(QStringLiteral("open ") + url.toString(QUrl::FullyEncoded));
            return true;
        });
        QCoreApplication::installTranslator(&m_tables);
        m_alerts = &ScriptedAlertPresenter::install();
        m_alerts->onShow = [this](const QRVAlert &alert) { m_events.append(QStringLiteral("alert ") + alert.messageText); };
    }

    void TearDown() override
    {
        QCoreApplication::removeTranslator(&m_tables);
        QRVSimpleCustomerSiteLogger::setSharedLogger(nullptr);
        QRVAlertPresenter::setSharedPresenter(nullptr);
        QRVApplicationDelegate::setProcessExit(nullptr);
        QRVApplicationDelegate::setURLOpener(nullptr);
    }

    // The report-log lines of the start-up section, in order.
    QStringList startupLines() const
    {
        QStringList lines;
        for (const LogRecord &record : m_sink.records()) {
            if (record.subsystem == QStringLiteral("Application") && record.category == QStringLiteral("startup"))
                lines.append(record.message);
        }
        return lines;
    }

    BundleStringTables m_tables{{BundleStringTables::EmbeddedFolder}};
    QTemporaryDir m_desktop;
    CapturingLogSink m_sink;
    QStringList m_events;
    ScriptedAlertPresenter::State *m_alerts = nullptr;
};
