/*
 * Accepts an identifier only if it is not already remembered, using a set for the lookup and a
 * queue in acceptance order for eviction.
 */
#include "helper/QRVAcceptedRequestRecord.h"

QRVAcceptedRequestRecord::QRVAcceptedRequestRecord(qsizetype capacity, Clock::duration keepAtLeast)
    : m_capacity(capacity)
    , m_keepAtLeast(keepAtLeast)
{
}

QRVAcceptedRequestRecord::Outcome QRVAcceptedRequestRecord::accept(const Uuid &uuid, Clock::time_point now)
{
    if (m_uuids.contains(uuid))
        return Outcome::AlreadyAccepted;
    if (m_uuids.size() >= m_capacity) {
        // With rising times the front is the oldest entry; an empty queue here means a capacity of
        // zero or less.
        if (m_order.empty() || now - m_order.front().first < m_keepAtLeast)
            return Outcome::Full;
        m_uuids.remove(m_order.front().second);
        m_order.pop_front();
    }
    m_uuids.insert(uuid);
    m_order.emplace_back(now, uuid);
    return Outcome::Accepted;
}
