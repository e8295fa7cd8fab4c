#include "protocol/QRVKeptKeySchedule.h"

#include <cstring>

#include <string.h>

QRVKeptKeySchedule::~QRVKeptKeySchedule()
{
    wipe();
}

QRVKeptKeySchedule &QRVKeptKeySchedule::forThisThread()
{
    thread_local QRVKeptKeySchedule kept;
    return kept;
}

bool QRVKeptKeySchedule::scheduleFor(const QByteArray &key, arcfour_ctx *context)
{
    const std::size_t length = std::size_t(key.size());
    if (length < ARCFOUR_MIN_KEY_SIZE || length > ARCFOUR_MAX_KEY_SIZE)
        return false;
    if (length != m_keyLength || std::memcmp(m_key, key.constData(), length) != 0) {
        // A shorter key would leave the tail of the one before.
        wipe();
        arcfour_set_key(&m_context, length, reinterpret_cast<const uint8_t *>(key.constData()));
        std::memcpy(m_key, key.constData(), length);
        m_keyLength = length;
    }
    *context = m_context;
    return true;
}

void QRVKeptKeySchedule::wipe()
{
    // explicit_bzero, not memset: the stores must stay even where nothing reads the record again.
    explicit_bzero(&m_context, sizeof m_context);
    explicit_bzero(m_key, sizeof m_key);
    m_keyLength = 0;
}
