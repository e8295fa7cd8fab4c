#pragma once

#include "foundation/QRVTaskExecutorDelegate.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <utility>

// Fetches the export list of a remote NFS server: rpcinfo finds the server's mount daemon through
// its port mapper, showmount asks that daemon for its exports, and the text showmount prints is
// parsed into one dictionary per exported path. Each host's result is kept for 5 seconds, so
// that the topics asking in quick succession run the utilities once.
//
// Used on the main thread; the utilities run synchronously and block it for their duration.
class QRVRPCExportFetcher : public QRVTaskExecutorDelegate
{
public:
    static inline const QString ExportedPathKey = QStringLiteral("ExportedPath");
    static inline const QString ClientListKey = QStringLiteral("ClientList");
    static inline const QString RPCInfoPath = QStringLiteral("/usr/sbin/rpcinfo");
    static inline const QString ShowMountPath = QStringLiteral("/usr/bin/showmount");
    static constexpr qint64 CacheLifetimeMs = 5000;

    // Milliseconds of a monotonic clock, so that a change of the wall clock never keeps a result
    // for longer than its lifetime.
    using Clock = std::function<qint64()>;

    QRVRPCExportFetcher();

    // The process's fetcher, created on first use.
    static QRVRPCExportFetcher &sharedFetcher();

    // One dictionary per export ("ExportedPath": text, "ClientList": list of texts), in the order
    // the server gives them; empty for an empty host and on every failure.
    QList<QVariantMap> liveExportDescriptionsForHostWithString(const QString &host);
    // The text showmount printed for host, or an empty text on failure.
    QString liveExportDescriptionStringForHostWithString(const QString &host);

    // The universal address after "is available at " in rpcinfo's output.
    static bool getFromRPCInfoResponse(const QByteArray &response, QString *universalAddress);
    // The host address of a universal address ("192.168.1.20.3.235" gives "192.168.1.20"); empty
    // unless the result is a valid IPv4 or IPv6 address.
    static QString transferAddressForUniversalAddress(const QString &universalAddress);
    // One line of showmount's list: the path ends at column 35 (or at the first space after it
    // for a longer path), the clients follow, separated by single spaces.
    static bool getFromShowMountLine(const QString &line, QString *exportPath, QStringList *clients);
    // The export dictionaries of a whole showmount text; empty unless it has the heading.
    static QList<QVariantMap> exportDescriptionsFromShowMountText(const QString &text);

    void receiveTaskOutput(const QByteArray &data, bool isError) override;

    // For tests: the clock the cache's ages are taken from.
    void setClock(Clock clock) { m_clock = std::move(clock); }

private:
    // Runs one utility with fresh output buffers; its exit status.
    int runUtility(const QString &systemPath, const QStringList &arguments);
    void clearBuffers();

    QHash<QString, std::pair<qint64, QList<QVariantMap>>> m_timeStampResultPairsByHostSpecifier;
    QByteArray m_incomingData;
    QByteArray m_incomingErrorData;
    Clock m_clock;
};
