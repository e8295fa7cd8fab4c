#pragma once

#include <QByteArray>

#include <nettle/arcfour.h>

#include <cstddef>

// RC4's key schedule for the last key one thread used, with that key. A client seals every request
// under the one key it registered, and the helper's threads check a client's requests under it,
// so that the schedule, dearer than enciphering a record, is made once a key rather than once a
// request.
//
// The key and the schedule (from which the key can be worked back) are secrets of a client's
// session: both are held in the record itself, no heap copy, and wiped when the record ends (with
// its thread), when another key replaces them, and on wipe(): the helper wipes a thread's record
// when that thread handles a client's unregistration, or checks a request of a process that has
// no key (such as the other connections of a client that unregistered). No lock: each thread has
// its own record.
class QRVKeptKeySchedule
{
public:
    QRVKeptKeySchedule() = default;
    ~QRVKeptKeySchedule();
    QRVKeptKeySchedule(const QRVKeptKeySchedule &) = delete;
    QRVKeptKeySchedule &operator=(const QRVKeptKeySchedule &) = delete;

    // The record of the calling thread.
    static QRVKeptKeySchedule &forThisThread();

    // Copies the schedule of the key into context, made anew when the key is not the one kept
    // (RC4's state moves as it enciphers, so the kept one is never used itself). False when the
    // key has no RC4 length (1 to 256 bytes).
    bool scheduleFor(const QByteArray &key, arcfour_ctx *context);
    void wipe();

private:
    arcfour_ctx m_context{};
    unsigned char m_key[ARCFOUR_MAX_KEY_SIZE]{};
    std::size_t m_keyLength = 0;
};
