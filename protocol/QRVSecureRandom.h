#pragma once

#include <QByteArray>

// Bytes from the kernel's random source, for salts and request identifiers: both must be
// unpredictable to anyone who watches the helper or the application.
class QRVSecureRandom
{
public:
    // count random bytes; empty when the kernel cannot supply them (never a weaker substitute).
    static QByteArray bytes(qsizetype count);
    // The 16 bytes of a new random (version 4) UUID; empty on failure. Taken from bytes the
    // kernel gave the calling thread for several identifiers at once (a request makes one); a
    // child made by fork never repeats its parent's.
    static QByteArray uuidBytes();
};
