/*
 * Translates between word indexes of the counter block and the kernel's field names. The reverse
 * direction searches the output of the forward one, so the two cannot disagree.
 */
#include "platform/NFSStats.h"

namespace {

// Every word in block order; the two procedure arrays are expanded by nameOfWord.
constexpr const char *ScalarNames[] = {
    "attrcache_hits", "attrcache_misses", "lookupcache_hits", "lookupcache_misses", "direofcache_hits",
    "direofcache_misses", "biocache_reads", "read_bios", "read_physios", "biocache_writes", "write_bios",
    "write_physios", "biocache_readlinks", "readlink_bios", "biocache_readdirs", "readdir_bios",
};
constexpr const char *ServerNames[] = {
    "srvrpc_errs", "srv_errs", "rpcrequests", "rpctimeouts", "rpcunexpected", "rpcinvalid",
    "srvcache_inproghits", "srvcache_idemdonehits", "srvcache_nonidemdonehits", "srvcache_misses",
    "srvvop_writes", "pageins", "pageouts",
};
// These stop the build when a name is added or dropped without its word: 16 scalars end where
// RPCCount begins, and 63 + 13 server names make 76. They do not check the order.
static_assert(std::size(ScalarNames) == NFSStats::RPCCount);
static_assert(NFSStats::ServerRPCErrors + int(std::size(ServerNames)) == NFSStats::WordCount);

} // namespace

QString NFSStats::nameOfWord(int word)
{
    if (word < 0 || word >= WordCount)
        return {};
    if (word < RPCCount)
        return QString::fromLatin1(ScalarNames[word]);
    // The ranges are tested in ascending order, so an upper bound is enough: word 19 gives
    // rpccnt[3], word 43 gives srvrpccnt[3].
    if (word < RPCRetries)
        return QStringLiteral("rpccnt[%1]").arg(word - RPCCount);
    if (word == RPCRetries)
        return QStringLiteral("rpcretries");
    if (word < ServerRPCErrors)
        return QStringLiteral("srvrpccnt[%1]").arg(word - ServerRPCCount);
    return QString::fromLatin1(ServerNames[word - ServerRPCErrors]);
}

int NFSStats::wordForName(const QString &name)
{
    for (int word = 0; word < WordCount; ++word) {
        if (nameOfWord(word) == name)
            return word;
    }
    return -1;
}
