/*
 * Tests how request tokens are sealed and checked, how request records are written and read back,
 * how keys are made and how a thread's kept key is wiped. Most token tests take goodRecord(),
 * change one entry through with(), seal it with sealed() and hand the result to check(), which
 * supplies the registered key and a clock. A token is a 20-byte SHA-1 digest, then 8 bytes of
 * little-endian process identifier, then the RC4 cipher text of a binary property list; the digest
 * covers everything after itself. Sealing and checking leave the key in a record belonging to the
 * thread, so the wiping tests use storage or a thread of their own.
 */
#include "protocol/QRVRequestToken.h"

#include "foundation/QRVExecutableInspector.h"
#include "platform/PropertyList.h"
#include "protocol/QRVKeptKeySchedule.h"
#include "protocol/QRVPrivilegedToolOperationSetNFS.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtEndian>

#include <nettle/arcfour.h>
#include <nettle/sha1.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include <unistd.h>

namespace {

// 20 bytes of prefix and 4 of salt are the lengths keyForPrefix() accepts in the key test below,
// so key() is 24 bytes long.
const QByteArray Prefix = QByteArray::fromHex("0102030405060708090a0b0c0d0e0f1011121314");
const QByteArray Salt = QByteArray::fromHex("deadbeef");

const QRVPrivilegedToolOperationSet &nfsSet()
{
    return QRVPrivilegedToolOperationSetNFS::privilegedOperationSet();
}

QByteArray key()
{
    return nfsSet().keyForPrefix(Prefix, Salt);
}

// The token as the layout defines it, built from nettle alone.
QByteArray tokenFromNettle(const QByteArray &record, const QByteArray &rc4Key, quint64 pid)
{
    // RC4 keeps the length, so the cipher text is as long as the record. The context is set up
    // afresh on each call because encrypting advances its state.
    arcfour_ctx rc4;
    arcfour_set_key(&rc4, size_t(rc4Key.size()), reinterpret_cast<const uint8_t *>(rc4Key.constData()));
    QByteArray cipher(record.size(), '\0');
    arcfour_crypt(&rc4, size_t(record.size()), reinterpret_cast<uint8_t *>(cipher.data()),
                  reinterpret_cast<const uint8_t *>(record.constData()));
    // The identifier goes in front of the cipher text before hashing, because the digest runs over
    // both as one stretch of bytes.
    QByteArray body(8, '\0');
    qToLittleEndian(pid, body.data());
    body += cipher;
    sha1_ctx sha;
    sha1_init(&sha);
    sha1_update(&sha, size_t(body.size()), reinterpret_cast<const uint8_t *>(body.constData()));
    QByteArray digest(SHA1_DIGEST_SIZE, '\0');
    sha1_digest(&sha, SHA1_DIGEST_SIZE, reinterpret_cast<uint8_t *>(digest.data()));
    return digest + body;
}

// One text, one byte string and one boolean, so that comparing arguments has to handle values of
// different types.
const QVariantList Arguments{QStringLiteral("/etc/exports"), QByteArray("/srv -ro\n"), true};
// A fixed time of whole milliseconds: the age of a record then depends only on the clock given to
// check(), not on how fast the test runs.
const QDateTime WrittenAt = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000, QTimeZone::utc());
const QByteArray UUIDBytes = QByteArray::fromHex("6f1c2a3b4d5e4f60a1b2c3d4e5f60718");

// A record of operation 0 by this process, written at WrittenAt.
QVariantMap goodRecord()
{
    return {
        {"Vrs", "2.0"},
        {"OpCode", 0},
        {"SetID", "qz4"},
        {"Parms", Arguments},
        {"PID", int(getpid())},
        {"Time", WrittenAt},
        {"OUUID", UUIDBytes},
    };
}

// An invalid value, which is what {} gives, removes the key instead of storing an empty entry. The
// cases for missing entries rely on this.
QVariantMap with(QVariantMap record, const QString &keyName, const QVariant &value)
{
    if (value.isValid())
        record.insert(keyName, value);
    else
        record.remove(keyName);
    return record;
}

// The pid given here goes into the token's header only. The record keeps its own "PID" entry, so
// the two can be made to disagree while the digest stays valid.
QByteArray sealed(const QVariantMap &record, qint64 pid = getpid())
{
    return QRVRequestToken::seal(PropertyList::toData(record, PropertyList::Format::Binary), key(), pid);
}

// The clock stands still at the given distance from WrittenAt; a negative distance makes the
// record look as if it came from the future.
QRVRequestToken::Clock at(qint64 millisecondsAfterWriting)
{
    return [millisecondsAfterWriting] { return WrittenAt.addMSecs(millisecondsAfterWriting); };
}

// The defaults describe a request that is accepted, so a caller names only what it changes. Tests
// that pass {} as the clock use records written at the real time, since a record of WrittenAt
// would not fit it.
int check(const QByteArray &token, quint64 code = 0, const std::optional<QVariantList> &arguments = Arguments,
          const QRVRequestToken::Clock &clock = at(1000), QByteArray registered = key(), Uuid *uuid = nullptr)
{
    const qint64 self = getpid();
    // The key lookup answers for this process alone. An empty registered key therefore looks the
    // same as a process that has no key.
    return QRVRequestToken::check(nfsSet(), token, code, arguments, self,
                                  [self, registered](qint64 pid) { return pid == self ? registered : QByteArray(); },
                                  uuid, clock);
}

// The bytes of a thread's kept record, as they lie in memory.
QByteArray bytesOf(const QRVKeptKeySchedule &record)
{
    // Copies the whole object, padding included, so a search finds a key wherever in the record it
    // was left.
    return QByteArray(reinterpret_cast<const char *>(&record), sizeof record);
}

// Exclusive-or with 1 changes the byte whatever it held, so the result always differs from the
// token given.
QByteArray flipped(QByteArray token, qsizetype at)
{
    token[at] = char(token.at(at) ^ 0x01);
    return token;
}

} // namespace

TEST(QRVRequestToken, KnownAnswersOfRC4AndSHA1)
{
    const struct
    {
        const char *key;
        const char *plain;
        const char *cipherHex;
    } rc4[] = {
        {"Key", "Plaintext", "bbf316e8d940af0ad3"},
        {"Wiki", "pedia", "1021bf0420"},
        {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
    };
    for (const auto &v : rc4) {
        EXPECT_EQ(QRVRequestToken::rc4(v.key, v.plain).toHex(), QByteArray(v.cipherHex)) << v.key;
        // RC4 is its own inverse: the same call with the same key turns the cipher text back into
        // the plain text.
        EXPECT_EQ(QRVRequestToken::rc4(v.key, QByteArray::fromHex(v.cipherHex)), QByteArray(v.plain)) << v.key;
    }
    // RC4 takes keys of 1 to 256 bytes. Lengths of 0 and 257 lie just outside and give an empty
    // result.
    EXPECT_TRUE(QRVRequestToken::rc4(QByteArray(), "x").isEmpty());
    EXPECT_TRUE(QRVRequestToken::rc4(QByteArray(257, 'k'), "x").isEmpty());

    // The 56-byte input leaves no room for SHA-1's padding and length in its first block of 64, so
    // it needs a second one; the million bytes run through many blocks.
    const struct
    {
        QByteArray input;
        const char *digestHex;
    } sha1[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {QByteArray(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto &v : sha1)
        EXPECT_EQ(QRVRequestToken::sha1(v.input).toHex(), QByteArray(v.digestHex));
}

TEST(QRVRequestToken, SealsExactlyAsTheLayoutSays)
{
    const QByteArray record = PropertyList::toData(goodRecord(), PropertyList::Format::Binary);
    ASSERT_FALSE(record.isEmpty());
    EXPECT_EQ(key(), Prefix + Salt);
    EXPECT_EQ(QRVRequestToken::seal(record, key(), 4242), tokenFromNettle(record, Prefix + Salt, 4242));
    // 4242 is 0x1092, so the identifier's bytes after the 20 of the digest start with 92 10,
    // lowest byte first.
    EXPECT_EQ(QRVRequestToken::seal(record, key(), 4242).mid(20, 8), QByteArray::fromHex("9210000000000000"));
    EXPECT_TRUE(QRVRequestToken::seal(record, QByteArray(), 4242).isEmpty());
}

TEST(QRVRequestToken, GivesTheCodeOfTheFirstFailingStep)
{
    const QByteArray good = sealed(goodRecord());
    // Builds a token of 28 bytes, the shortest with room for digest and identifier. Both are
    // right, so the check gets past them and fails only because no cipher text follows.
    QByteArray bare(20, '\0');
    bare.append(QByteArray(8, '\0'));
    qToLittleEndian<quint64>(quint64(getpid()), bare.data() + 20);
    const QByteArray headerOnly = QRVRequestToken::sha1(bare.mid(20)) + bare.mid(20);
    // The list keeps its length and types and differs in one letter of one value, so comparing the
    // number of arguments alone would not notice.
    QVariantList otherArguments = Arguments;
    otherArguments[1] = QByteArray("/srv -rw\n");

    // Codes follow the order of the steps: 101 for length or absent arguments, 103 digest, 104
    // process or its key, 105 decryption, then 1 to 7 for the record's version or set, process,
    // operation, arguments, time, age and UUID. Each row is right up to the step it tests, since
    // an earlier failure would hide it. Bytes 3, 20 and 40 lie in the digest, the identifier and
    // the cipher text. Ages from 0 to 30000 ms pass; -1 and 30001 do not.
    const struct
    {
        const char *name;
        QByteArray token;
        int expected;
        // A row that stops early takes these values, which suit the good token. To change a later
        // one it has to repeat those before it.
        quint64 code = 0;
        std::optional<QVariantList> arguments = Arguments;
        QRVRequestToken::Clock clock = at(1000);
        QByteArray registered = key();
    } cases[] = {
        {"valid", good, 0},
        {"27 bytes", good.left(27), 101},
        {"27 zero bytes", QByteArray(27, '\0'), 101},
        {"no arguments", good, 101, 0, std::nullopt},
        {"digest changed", flipped(good, 3), 103},
        {"process identifier changed", flipped(good, 20), 103},
        {"cipher text changed", flipped(good, 40), 103},
        {"last byte changed", flipped(good, good.size() - 1), 103},
        {"sealed for another process", sealed(goodRecord(), getpid() + 1), 104},
        {"no key registered", good, 104, 0, Arguments, at(1000), QByteArray()},
        {"key unusable for RC4", good, 105, 0, Arguments, at(1000), QByteArray(300, 'k')},
        {"nothing to decrypt", headerOnly, 105},
        {"another key", good, 1, 0, Arguments, at(1000), nfsSet().keyForPrefix(Prefix, "salt")},
        {"version 1.0", sealed(with(goodRecord(), "Vrs", "1.0")), 0},
        {"version 3.0", sealed(with(goodRecord(), "Vrs", "3.0")), 1},
        {"no version", sealed(with(goodRecord(), "Vrs", {})), 1},
        {"another set", sealed(with(goodRecord(), "SetID", "ab7")), 1},
        {"record PID differs", sealed(with(goodRecord(), "PID", int(getpid()) + 1)), 2},
        {"record PID is text", sealed(with(goodRecord(), "PID", QString::number(getpid()))), 2},
        {"operation differs", good, 3, 1},
        {"no operation code", sealed(with(goodRecord(), "OpCode", {})), 3},
        {"one argument differs", good, 4, 0, otherArguments},
        {"one argument fewer", good, 4, 0, Arguments.mid(0, 2)},
        {"no argument list", sealed(with(goodRecord(), "Parms", "x")), 4},
        {"no time", sealed(with(goodRecord(), "Time", {})), 5},
        {"time as text", sealed(with(goodRecord(), "Time", "2027-01-15")), 5},
        {"written now", good, 0, 0, Arguments, at(0)},
        {"exactly 30 s old", good, 0, 0, Arguments, at(30000)},
        {"30.001 s old", good, 6, 0, Arguments, at(30001)},
        {"30.5 s old", good, 6, 0, Arguments, at(30500)},
        {"written in the future", good, 6, 0, Arguments, at(-1)},
        {"UUID of 15 bytes", sealed(with(goodRecord(), "OUUID", UUIDBytes.left(15))), 7},
        {"UUID as text", sealed(with(goodRecord(), "OUUID", "6f1c2a3b-4d5e-4f60-a1b2-c3d4e5f60718")), 7},
        {"no UUID", sealed(with(goodRecord(), "OUUID", {})), 7},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(check(c.token, c.code, c.arguments, c.clock, c.registered), c.expected) << c.name;
    }

    // An accepted request also hands out the UUID of its record, which is compared here with the
    // bytes that were sealed.
    Uuid uuid;
    ASSERT_EQ(check(good, 0, Arguments, at(1000), key(), &uuid), 0);
    EXPECT_EQ(uuid.toByteArray(), UUIDBytes);
    // A record with numbers of other widths compares by value, as peers write them.
    EXPECT_EQ(check(sealed(with(goodRecord(), "OpCode", 0.0))), 0);
}

TEST(QRVRequestToken, ApplicationSealsAndHelperAccepts)
{
    const QRVPrivilegedToolOperationSet &set = nfsSet();
    // Here the record gets its time and UUID from the code under test, so the check below runs
    // without a fixed clock.
    const QByteArray token = QRVRequestToken::sealRequest(set, 4, QVariantList{qint64(123), qint64(15)}, key());
    ASSERT_FALSE(token.isEmpty());
    Uuid uuid;
    EXPECT_EQ(check(token, 4, QVariantList{qint64(123), qint64(15)}, {}, key(), &uuid), 0);
    // A random UUID: version 4, and the variant of the UUID standard.
    EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
    // The top two bits of byte 8 must be 10, which the mask 0xC0 leaves as 0x80; the other six
    // bits are random.
    EXPECT_EQ(uuid.bytes()[8] & 0xC0, 0x80);
    // A token sent again 30.5 s later is too old.
    EXPECT_EQ(check(token, 4, QVariantList{qint64(123), qint64(15)},
                    [] { return QDateTime::currentDateTimeUtc().addMSecs(30500); }),
              6);

    // Refusal shows as an empty token, both for operation 7 with no arguments and for an argument
    // list that is absent.
    EXPECT_TRUE(QRVRequestToken::sealRequest(set, 7, QVariantList(), key()).isEmpty());
    EXPECT_TRUE(QRVRequestToken::sealRequest(set, 4, std::nullopt, key()).isEmpty());
}

TEST(QRVRequestRecord, IsWrittenAndReadBack)
{
    const QRVPrivilegedToolOperationSet &set = nfsSet();
    // The lower bound is set a millisecond early, so a record time that comes out slightly below
    // the clock's reading still passes.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    const QByteArray data = set.standaloneDataForConcretePrivilegedOperation(9998, QVariantList());
    ASSERT_TRUE(data.startsWith("bplist00"));
    const std::optional<QVariantMap> record = set.operationDescriptionFromStandaloneData(data);
    ASSERT_TRUE(record);
    // The map gives its keys sorted by character code, with capitals before small letters, so
    // "OUUID" comes before "OpCode".
    EXPECT_EQ(record->keys(), QStringList({"OUUID", "OpCode", "PID", "Parms", "SetID", "Time", "Vrs"}));
    EXPECT_EQ(record->value("Vrs"), QVariant("2.0"));
    EXPECT_EQ(record->value("OpCode").toLongLong(), 9998);
    EXPECT_EQ(record->value("SetID"), QVariant("qz4"));
    EXPECT_EQ(record->value("Parms").toList(), QVariantList());
    EXPECT_EQ(record->value("PID").toLongLong(), getpid());
    EXPECT_GE(record->value("Time").toDateTime(), before);
    EXPECT_LE(record->value("Time").toDateTime(), QDateTime::currentDateTimeUtc());
    EXPECT_EQ(record->value("OUUID").toByteArray().size(), 16);
    // Every record names a request of its own.
    const auto second = set.operationDescriptionFromStandaloneData(
        set.standaloneDataForConcretePrivilegedOperation(9998, QVariantList()));
    EXPECT_NE(second->value("OUUID"), record->value("OUUID"));

    // An absent argument list is not an empty one: operation 9998 is written with an empty list
    // above and refused here without any.
    EXPECT_TRUE(set.standaloneDataForConcretePrivilegedOperation(9998, std::nullopt).isEmpty());
    EXPECT_TRUE(set.standaloneDataForConcretePrivilegedOperation(9999, QVariantList()).isEmpty());
    EXPECT_FALSE(set.operationDescriptionFromStandaloneData(QByteArray()));
    EXPECT_FALSE(set.operationDescriptionFromStandaloneData("not a property list"));
    // The list holds a good record, but the outermost value has to be a dictionary.
    EXPECT_FALSE(set.operationDescriptionFromStandaloneData(
        PropertyList::toData(QVariantList{goodRecord()}, PropertyList::Format::Binary)));
    // Records of every version this set reads, in either property-list format.
    EXPECT_TRUE(set.operationDescriptionFromStandaloneData(
        PropertyList::toData(with(goodRecord(), "Vrs", "1.0"), PropertyList::Format::XML)));
}

TEST(QRVRequestKey, IsThePrefixOfTheExecutableDigestAndTheSalt)
{
    const QRVPrivilegedToolOperationSet &set = nfsSet();
    // The helper digests its own executable, the application the installed copy: one prefix.
    const QString own = QCoreApplication::applicationFilePath();
    QTemporaryDir dir;
    const QString installed = dir.filePath("Helvane");
    // The copy has the same content under another path and name, so equal prefixes show that the
    // prefix comes from the content.
    ASSERT_TRUE(QFile::copy(own, installed));
    const QByteArray prefix = set.keyPrefixBasedOnPath(own);
    EXPECT_EQ(prefix.size(), 20);
    // The inspector gives the digest as hexadecimal text, and the prefix is the raw bytes of its
    // first entry. The size check above keeps two empty results from passing as equal.
    EXPECT_EQ(prefix, QByteArray::fromHex(QRVExecutableInspector::sectionDescriptorsForFileAtPath(own).value(0).toLatin1()));
    EXPECT_EQ(set.keyPrefixBasedOnPath(installed), prefix);

    QFile text(dir.filePath("script"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("#!/bin/sh\n");
    // Closing writes out the buffered text, so the file is complete when its prefix is asked for.
    text.close();
    EXPECT_TRUE(set.keyPrefixBasedOnPath(text.fileName()).isEmpty());
    EXPECT_TRUE(set.keyPrefixBasedOnPath(QString()).isEmpty());
    EXPECT_TRUE(set.keyPrefixBasedOnPath(dir.filePath("missing")).isEmpty());

    // Both lengths must match exactly: one byte more or less in either part gives an empty key,
    // not a shortened or padded one.
    const struct
    {
        QByteArray prefix;
        QByteArray salt;
        bool made;
    } keys[] = {
        {Prefix, Salt, true},
        {Prefix.left(19), Salt, false},
        {Prefix + "x", Salt, false},
        {Prefix, Salt.left(3), false},
        {Prefix, Salt + "x", false},
    };
    for (const auto &k : keys)
        EXPECT_EQ(set.keyForPrefix(k.prefix, k.salt), k.made ? k.prefix + k.salt : QByteArray());
}

// Fresh records written by a client whose clock has sub-millisecond precision are never taken as
// being from the future: the record is read at its own precision and the helper's clock is read as
// dates are.
TEST(QRVRequestToken, FreshRecordsOfSubMillisecondTimesAreAccepted)
{
    // The record's time is patched into its binary form: the writer here writes whole milliseconds.
    const QByteArray plain = PropertyList::toData(goodRecord(), PropertyList::Format::Binary);
    // A date in a binary property list is the byte 0x33 and a big-endian double of seconds.
    // Building those nine bytes for WrittenAt finds where the date lies in the record.
    quint64 placeholderBits = 0;
    const double placeholder = PropertyList::referenceSecondsFromDate(WrittenAt);
    std::memcpy(&placeholderBits, &placeholder, sizeof placeholderBits);
    QByteArray placeholderObject(1, char(0x33));
    placeholderObject += QByteArray(8, Qt::Uninitialized);
    qToBigEndian(placeholderBits, placeholderObject.data() + 1);
    const qsizetype at = plain.indexOf(placeholderObject);
    ASSERT_GE(at, 0);

    int refused = 0;
    // Whether rounding goes wrong depends on the instant. A record of 100.0007 s would be in the
    // future for a clock cut to 100.000 s, but one of exactly 100.000 s would not, so a single
    // attempt could pass by luck.
    for (int attempt = 0; attempt < 2000; ++attempt) {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        // The system clock counts from 1970, property lists from their own reference date;
        // subtracting the offset moves between the two while keeping the microseconds.
        const double seconds =
            double(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) / 1e6 - PropertyList::ReferenceDateOffset;
        quint64 bits = 0;
        std::memcpy(&bits, &seconds, sizeof bits);
        QByteArray record = plain;
        // Skips the marker byte and overwrites only the eight bytes of the double. The length
        // stays the same, so the list's internal offsets remain valid.
        qToBigEndian(bits, record.data() + at + 1);
        const QByteArray token = QRVRequestToken::seal(record, key(), getpid());
        if (check(token, 0, Arguments, {}) != 0)
            ++refused;
    }
    EXPECT_EQ(refused, 0);
}

// The key and the RC4 schedule a thread kept are secrets of the client's session: they are wiped
// when the record ends with its thread, when a shorter key replaces them, when the thread forgets
// them (the helper does so where it handles the client's unregistration) and when it checks a
// request of a process that has no key (another connection of a client that unregistered).
TEST(QRVKeptKeySchedule, LeavesNothingOfAKeyWhenItEnds)
{
    // The record is built inside a plain array so that its bytes can still be looked at after its
    // destructor has run.
    alignas(QRVKeptKeySchedule) unsigned char storage[sizeof(QRVKeptKeySchedule)];
    auto *record = new (storage) QRVKeptKeySchedule;
    arcfour_ctx context;
    ASSERT_TRUE(record->scheduleFor(key(), &context));
    const QByteArray kept = bytesOf(*record);
    // These two checks give the later ones their meaning: the key and its schedule can be found in
    // the bytes while the record lives.
    ASSERT_TRUE(kept.contains(key()));
    ASSERT_TRUE(kept.contains(QByteArray(reinterpret_cast<const char *>(context.S), sizeof context.S)));

    // The longer key has 64 bytes and begins with the 24 of key(). Putting key() back writes only
    // those 24 again, so the 40 letters after them would remain unless they are wiped. It also
    // leaves the context holding the schedule of key(), which is searched for after the end.
    const QByteArray longer = key() + QByteArray(40, 'L');
    ASSERT_TRUE(record->scheduleFor(longer, &context));
    ASSERT_TRUE(record->scheduleFor(key(), &context));
    EXPECT_FALSE(bytesOf(*record).contains(QByteArray(40, 'L'))) << "the tail of the longer key stayed";

    // The destructor is called by hand because the array, not the heap, owns the memory; a delete
    // would be wrong here.
    record->~QRVKeptKeySchedule();
    const QByteArray left(reinterpret_cast<const char *>(storage), sizeof storage);
    EXPECT_FALSE(left.contains(key()));
    EXPECT_FALSE(left.contains(QByteArray(reinterpret_cast<const char *>(context.S), sizeof context.S)));
    // What is not padding: the schedule, the key's room and its length.
    EXPECT_GE(size_t(left.count('\0')), sizeof context + ARCFOUR_MAX_KEY_SIZE + sizeof(std::size_t));
}

TEST(QRVRequestToken, ThreadForgetsTheKeyItKept)
{
    // The kept record belongs to its thread, so a new thread starts without keys from other tests.
    // A failed ASSERT leaves only this function, and the join still follows.
    std::thread([] {
        const QRVKeptKeySchedule &record = QRVKeptKeySchedule::forThisThread();
        // Comparing with zeros over the full size shows that the schedule and the length are gone
        // too, not just the key.
        const QByteArray empty(sizeof record, '\0');

        ASSERT_EQ(check(sealed(goodRecord())), 0);
        ASSERT_TRUE(bytesOf(record).contains(key()));
        QRVRequestToken::forgetKeptKey();
        EXPECT_EQ(bytesOf(record), empty);

        // Sealing keeps it as well; then a request of the same client, whose key is gone.
        ASSERT_FALSE(sealed(goodRecord()).isEmpty());
        // Sealing has to put the key back first, or the record would be empty already and the last
        // check would prove nothing.
        ASSERT_TRUE(bytesOf(record).contains(key()));
        // The token is sealed before check() runs, so the key is in the record once more when the
        // lookup finds none, and the refusal itself has to wipe it.
        EXPECT_EQ(check(sealed(goodRecord()), 0, Arguments, at(1000), QByteArray()), QRVRequestToken::UnknownClient);
        EXPECT_EQ(bytesOf(record), empty);
    }).join();
}
