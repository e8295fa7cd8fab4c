#pragma once

#include "platform/Uuid.h"

#include <QSet>

#include <chrono>
#include <deque>

// The identifiers of the requests the helper accepted for execution, so that no token runs twice.
// They are kept for the helper's life, up to a bound; past it, only identifiers accepted longer
// ago than twice a token's lifetime (on the monotonic clock) make room, since their tokens can no
// longer pass the age check. When none is that old, new requests are refused rather than letting
// a still valid token run again. Not thread-safe: the caller holds its lock.
class QRVAcceptedRequestRecord
{
public:
    using Clock = std::chrono::steady_clock;

    enum class Outcome { Accepted, AlreadyAccepted, Full };

    static constexpr qsizetype DefaultCapacity = 1 << 20;

    explicit QRVAcceptedRequestRecord(qsizetype capacity = DefaultCapacity,
                                      Clock::duration keepAtLeast = std::chrono::seconds(60));

    // Checks and records in one step.
    Outcome accept(const Uuid &uuid, Clock::time_point now = Clock::now());

private:
    qsizetype m_capacity;
    Clock::duration m_keepAtLeast;
    QSet<Uuid> m_uuids;
    std::deque<std::pair<Clock::time_point, Uuid>> m_order;
};
