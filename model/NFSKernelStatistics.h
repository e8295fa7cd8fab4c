#pragma once

#include "platform/KernelNFSSource.h"
#include "platform/NFSStats.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

class QTimer;

// Samples the kernel's NFS statistics for the whole application: the client and server counters
// every second, the per-export and per-client-user statistics of the server every minute. One
// object exists per process (sharedNFSKernelStatistics); the statistics topics read its counters
// and lists and listen to its two notifications. The export and user records come in two
// generations, read by NFSKernelStatisticsOS10 and NFSKernelStatisticsOS11.
//
// Main thread only: the timers fire on the main event loop and the topics read from it.
class NFSKernelStatistics : public QObject
{
    Q_OBJECT

public:
    // An export and the user records that belong to it, latest use first; the views point into
    // the user buffer they were built from.
    struct ExportUsers
    {
        QByteArrayView pathField;
        QList<QByteArrayView> users;
    };

    // The process-wide object, made on the first call for the record layout of the shared kernel
    // source, and never destroyed: its two timers run for as long as the application does.
    static NFSKernelStatistics *sharedNFSKernelStatistics();

    static QString updateNotificationName() { return QStringLiteral("NFSKernelStatisticsDidUpdate"); }
    static QString lowPriorityUpdateNotificationName() { return QStringLiteral("NFSExportStatisticsDidUpdate"); }

    // The object's own counter block, changed in place by every refresh.
    const NFSStats *currentCounters() const { return &m_nfsStats; }
    // Whether the kernel source really keeps that counter; the others stay 0.
    bool isCounterAvailable(int word) const;

    // One dictionary per export: "ExportPath", "Operations", "ReadBytes", "WrittenBytes".
    const QVariantList &exportStatistics() const { return m_exportStatistics; }
    // One dictionary per client user of an export: as above, and "IdleTime", "HostName",
    // "Address", "UserName", "UserID".
    const QVariantList &userStatistics() const { return m_userStatistics; }

    QTimer *updateTimer() const { return m_updateTimer; }
    QTimer *updateTimer2() const { return m_updateTimer2; }

    // Refreshes the counters, then posts "NFSKernelStatisticsDidUpdate".
    void update();
    // Rebuilds the two lists, then posts "NFSExportStatisticsDidUpdate".
    void lowPriorityUpdate();
    void updateNFSStatistics();

    virtual KernelNFSSource::RecordLayout recordLayout() const = 0;

    void updateExportStatistics();
    void updateUserStatistics();
    // The kernel's buffer, sized to the data it returned, with record version 1; false on any
    // failure. An empty buffer is allocated at the kernel's usual size first.
    bool getExportStatistics(QByteArray *buffer);
    bool getUserStatistics(QByteArray *buffer);
    // The export dictionaries of an export buffer: the header's count, but never more records than
    // lie wholly inside the data.
    QVariantList exportListFromBuffer(QByteArrayView buffer) const;
    // The exports of a user buffer (last path record first) with their users; none for a buffer
    // without records or with malformed ones.
    std::optional<QList<ExportUsers>> sortedUserListFromBuffer(QByteArrayView buffer) const;
    // One user's dictionary; now is the current time in seconds since 1970.
    QVariantMap userStatisticsFromRecord(QByteArrayView record, QByteArrayView pathField, qint64 now) const;
    QVariantMap userStatisticsFromRecord(QByteArrayView record, QByteArrayView pathField) const;

protected:
    // source is the kernel source to ask (not owned); null means the shared one.
    explicit NFSKernelStatistics(KernelNFSSource *source);
    virtual QString className() const = 0;

private:
    KernelNFSSource &source() const;
    bool getStatistics(int selector, qsizetype initialSize, qsizetype retryExtra, QByteArray *buffer);

    NFSStats m_nfsStats;
    KernelNFSSource::CounterMask m_availableCounters;
    QVariantList m_exportStatistics;
    QVariantList m_userStatistics;
    QTimer *m_updateTimer;
    QTimer *m_updateTimer2;
    KernelNFSSource *m_source;
};
