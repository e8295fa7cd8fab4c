#pragma once

#include "platform/KernelNFSSource.h"

#include <QString>
#include <QVariantMap>

// The simulated kernel's NFS state under the system root, kept by the stand-in programs, since this
// kernel has no NFS client. Two files hold it:
//
// "/var/db/simulated-kernel/mounts.plist" (SimulatedMountTable): each simulated NFS mount may carry
// its mount information under the key "NFSMountInformation" (data: the XDR block exactly as the
// kernel's query hands it out, see NFSMountInformation::encoded). A mount is found by the file
// system identifier of the request, the one its listing reports.
//
// "/var/db/simulated-kernel/nfs.plist", an XML property list holding one dictionary, every key
// optional:
//   "RecordLayout"  integer 10 or 11: the generation of the statistics records handed out
//                   (default 11)
//   "Counters"      dictionary: kernel counter name ("attrcache_hits", "rpccnt[3]", "pageouts",
//                   see NFSStats) to a non-negative integer; the names present are the counters
//                   available
//   "Exports"       array of dictionaries {"ExportPath" string, "Operations", "ReadBytes",
//                   "WrittenBytes" integers}: the export statistics
//   "Users"         array of dictionaries {"ExportPath" string, "UserID" integer, "Address"
//                   numeric IPv4 or IPv6 text, "Operations", "ReadBytes", "WrittenBytes",
//                   "StartTime", "LastUseTime" integers (seconds since 1970)}: the user
//                   statistics, grouped by export in the order the exports first appear
//
// Once the state file exists, its record layout is the one this source supplies.
// What the state does not hold is asked of the fallback source (the Linux one in a running
// system), so real counters show wherever nothing simulates them.
class SimulatedKernelNFSSource : public KernelNFSSource
{
public:
    static inline const QString Path = QStringLiteral("/var/db/simulated-kernel/nfs.plist");
    static inline const QString MountInformationKey = QStringLiteral("NFSMountInformation");

    // fallback is not owned and may be null.
    explicit SimulatedKernelNFSSource(KernelNFSSource *fallback = nullptr);

    int fileSystemTypeNumber(int *typeNumber) override;
    int query(int typeNumber, int selector, void *buffer, std::size_t *length) override;
    RecordLayout recordLayout() const override;
    CounterMask availableCounters() const override { return m_available; }

private:
    QVariantMap state() const;
    int fallbackQuery(int typeNumber, int selector, void *buffer, std::size_t *length);

    KernelNFSSource *m_fallback;
    CounterMask m_available;
    bool m_countersFromFallback = false;
};
