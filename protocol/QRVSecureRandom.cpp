#include "protocol/QRVSecureRandom.h"

#include <cerrno>

#include <sys/random.h>

QByteArray QRVSecureRandom::bytes(qsizetype count)
{
    QByteArray result(count, '\0');
    qsizetype filled = 0;
    while (filled < count) {
        const ssize_t got = getrandom(result.data() + filled, size_t(count - filled), 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return QByteArray();
        }
        filled += got;
    }
    return result;
}

QByteArray QRVSecureRandom::uuidBytes()
{
    QByteArray uuid = bytes(16);
    if (uuid.size() != 16)
        return QByteArray();
    // Version 4 and the RFC 4122 variant, so that the identifier is a well-formed random UUID.
    uuid[6] = char((uchar(uuid.at(6)) & 0x0F) | 0x40);
    uuid[8] = char((uchar(uuid.at(8)) & 0x3F) | 0x80);
    return uuid;
}
