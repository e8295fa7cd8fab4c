#include "protocol/QRVSecureRandom.h"

#include "platform/CurrentProcess.h"

#include <cerrno>
#include <cstring>

#include <sys/random.h>

namespace {

// Fills room from the kernel's source; false when it cannot.
bool fillFromKernel(char *room, size_t count)
{
    size_t filled = 0;
    while (filled < count) {
        const ssize_t got = getrandom(room + filled, count - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        filled += size_t(got);
    }
    return true;
}

// Bytes the kernel gave for identifiers and no caller has taken yet, so that a request's
// identifier costs no call into the kernel: one fill serves sixteen of them. Each thread has its
// own (no lock); every byte is taken once, from the end, and wiped as it goes. A child made by
// fork would hand out from its copy of the forking thread's pool the very bytes the parent hands
// out next: a pool is used only in the process that filled it, and a child wipes and fills its
// own. Salts never come from here: they go straight from the kernel to their caller.
struct IdentifierPool
{
    static constexpr size_t Room = 256;
    char bytes[Room];
    size_t left = 0;
    pid_t filledBy = 0;

    ~IdentifierPool() { wipe(); }
    void wipe()
    {
        explicit_bzero(bytes, sizeof bytes);
        left = 0;
    }
};

thread_local IdentifierPool t_identifierPool;

// Takes count bytes for an identifier; false when the kernel cannot supply them.
bool takeIdentifierBytes(char *out, size_t count)
{
    if (count > IdentifierPool::Room)
        return fillFromKernel(out, count);
    IdentifierPool &pool = t_identifierPool;
    const pid_t process = CurrentProcess::identifier();
    if (pool.left < count || pool.filledBy != process) {
        pool.wipe();
        if (!fillFromKernel(pool.bytes, IdentifierPool::Room))
            return false;
        pool.left = IdentifierPool::Room;
        pool.filledBy = process;
    }
    pool.left -= count;
    std::memcpy(out, pool.bytes + pool.left, count);
    explicit_bzero(pool.bytes + pool.left, count);
    return true;
}

} // namespace

QByteArray QRVSecureRandom::bytes(qsizetype count)
{
    QByteArray result(count, '\0');
    if (count > 0 && !fillFromKernel(result.data(), size_t(count)))
        return QByteArray();
    return result;
}

QByteArray QRVSecureRandom::uuidBytes()
{
    QByteArray uuid(16, Qt::Uninitialized);
    if (!takeIdentifierBytes(uuid.data(), size_t(uuid.size())))
        return QByteArray();
    // Version 4 and the RFC 4122 variant, so that the identifier is a well-formed random UUID.
    uuid[6] = char((uchar(uuid.at(6)) & 0x0F) | 0x40);
    uuid[8] = char((uchar(uuid.at(8)) & 0x3F) | 0x80);
    return uuid;
}
