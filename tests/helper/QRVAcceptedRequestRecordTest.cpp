/*
 * Drives one small record through a fixed series of times to check when an identifier is accepted,
 * repeated or turned away.
 */
#include "helper/QRVAcceptedRequestRecord.h"

#include <gtest/gtest.h>

using Outcome = QRVAcceptedRequestRecord::Outcome;

TEST(QRVAcceptedRequestRecord, AcceptsEachIdentifierOnceAndMakesRoomOnlyWithOldOnes)
{
    const auto start = QRVAcceptedRequestRecord::Clock::time_point{} + std::chrono::hours(1);
    const Uuid a = Uuid::createUuid();
    const Uuid b = Uuid::createUuid();
    const Uuid c = Uuid::createUuid();
    QRVAcceptedRequestRecord record(2, std::chrono::seconds(60));

    EXPECT_EQ(record.accept(a, start), Outcome::Accepted);
    // Age alone frees nothing while there is room, and this refused repeat does not renew the time
    // of a.
    EXPECT_EQ(record.accept(a, start + std::chrono::hours(5)), Outcome::AlreadyAccepted);
    EXPECT_EQ(record.accept(b, start + std::chrono::seconds(10)), Outcome::Accepted);
    // Full, and the oldest is younger than the time a token could still pass.
    EXPECT_EQ(record.accept(c, start + std::chrono::seconds(59)), Outcome::Full);
    // At exactly 60 seconds a may go; b is only 50 seconds old.
    EXPECT_EQ(record.accept(c, start + std::chrono::seconds(60)), Outcome::Accepted);
    // Only the oldest made room.
    EXPECT_EQ(record.accept(b, start + std::chrono::seconds(61)), Outcome::AlreadyAccepted);
    // Forgotten, a counts as new, but b is just 51 seconds old.
    EXPECT_EQ(record.accept(a, start + std::chrono::seconds(61)), Outcome::Full);
}
