#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

// The kernel's NFS counter block ("nfsstats"): 76 unsigned 64-bit counters in the kernel's order,
// 608 bytes, handed out by the counters query. The statistics topics address the counters by word
// index; the names are the kernel's field names, which is also how the simulated kernel state
// names them ("rpccnt[3]" for the fourth client procedure).
struct NFSStats
{
    static constexpr int WordCount = 76;
    static constexpr std::size_t Size = WordCount * sizeof(uint64_t);
    // Procedure slots of the two per-procedure arrays: NFS procedure numbers 0 to 22.
    static constexpr int ProcedureCount = 23;

    enum Word : int {
        AttributeCacheHits = 0,
        AttributeCacheMisses,
        LookupCacheHits,
        LookupCacheMisses,
        DirectoryEOFCacheHits,
        DirectoryEOFCacheMisses,
        BufferCacheReads,
        ReadBIOs,
        ReadPhysIOs,
        BufferCacheWrites,
        WriteBIOs,
        WritePhysIOs,
        BufferCacheReadLinks,
        ReadLinkBIOs,
        BufferCacheReadDirs,
        ReadDirBIOs,
        RPCCount = 16, // rpccnt[23]: client calls per procedure
        RPCRetries = 39,
        ServerRPCCount = 40, // srvrpccnt[23]: server calls per procedure
        ServerRPCErrors = 63,
        ServerErrors,
        RPCRequests,
        RPCTimeouts,
        RPCUnexpected,
        RPCInvalid,
        ServerCacheInProgressHits,
        ServerCacheIdempotentDoneHits,
        ServerCacheNonIdempotentDoneHits,
        ServerCacheMisses,
        ServerVOPWrites,
        PageIns,
        PageOuts,
    };

    uint64_t words[WordCount] = {};

    uint64_t clientCalls(int procedure) const { return words[RPCCount + procedure]; }
    uint64_t serverCalls(int procedure) const { return words[ServerRPCCount + procedure]; }

    // The kernel's name of a word ("attrcache_hits", "rpccnt[0]" ...); empty outside the block.
    static QString nameOfWord(int word);
    // The word a kernel name stands for, or -1.
    static int wordForName(const QString &name);
};
