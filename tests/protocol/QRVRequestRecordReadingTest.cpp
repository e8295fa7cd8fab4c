// The request record is written value by value and read from the parser's nodes without its
// tree. Both must stay what the tree gave: the same bytes written, and the same answers read.
#include "platform/PropertyList.h"
#include "platform/PropertyListDocument.h"
#include "protocol/QRVPrivilegedToolOperationSetNFS.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <algorithm>
#include <cstring>
#include <map>

#include <unistd.h>

namespace {

using Set = QRVPrivilegedToolOperationSet;

const Set &nfsSet()
{
    return QRVPrivilegedToolOperationSetNFS::privilegedOperationSet();
}

const QDateTime WrittenAt = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000, QTimeZone::utc());
const QByteArray UUIDBytes = QByteArray::fromHex("6f1c2a3b4d5e4f60a1b2c3d4e5f60718");
const QVariantList Arguments{QStringLiteral("/etc/exports"), QByteArray("/srv -ro\n"), true};

QVariantMap goodRecord(const QVariant &processIdentifier = int(getpid()))
{
    return {{"Vrs", "2.0"},         {"OpCode", 0},       {"SetID", "qz4"},     {"Parms", Arguments},
            {"PID", processIdentifier}, {"Time", WrittenAt}, {"OUUID", UUIDBytes}};
}

QByteArray binary(const QVariantMap &record)
{
    return PropertyList::toData(record, PropertyList::Format::Binary);
}

QVariantMap with(QVariantMap record, const QString &key, const QVariant &value)
{
    record.insert(key, value);
    return record;
}

QByteArray bigEndianDate(double seconds)
{
    quint64 bits = 0;
    std::memcpy(&bits, &seconds, sizeof bits);
    QByteArray bytes(1, char(0x33));
    for (int i = 0; i < 8; ++i)
        bytes += char(bits >> (8 * (7 - i)));
    return bytes;
}

// The list with the date written for `date` set to any double (the writer takes only dates it
// can hold).
QByteArray withDateSeconds(QByteArray data, const QDateTime &date, double seconds)
{
    const QByteArray written = bigEndianDate(PropertyList::referenceSecondsFromDate(date));
    if (data.count(written) != 1)
        return {};
    return data.replace(written, bigEndianDate(seconds));
}

struct Answer
{
    int code = -1;
    Uuid uuid;
    bool operator==(const Answer &other) const { return code == other.code && uuid == other.uuid; }
};

// The record read as a tree, as the token check read it before.
Answer readAsTree(const QByteArray &data, qint64 pid, quint64 code, const QVariantList &parameters,
                  const QDateTime &now)
{
    Answer answer;
    answer.code = nfsSet().checkPresentRequestFromPID(pid, code, parameters,
                                                      nfsSet().operationDescriptionFromStandaloneData(data),
                                                      &answer.uuid, now);
    return answer;
}

Answer readFromNodes(const QByteArray &data, qint64 pid, quint64 code, const QVariantList &parameters,
                     const QDateTime &now)
{
    Answer answer;
    answer.code = nfsSet().checkRequestRecordFromPID(pid, code, parameters, data, &answer.uuid, now);
    return answer;
}

bool repeatsATopKey(const QByteArray &data)
{
    PropertyListDocument document;
    if (!document.parse(data, PropertyList::Limits{PropertyList::MaximumDepth}) || !document.root().isDictionary())
        return false;
    return document.root().size() > 0 && document.root().keyLayout().size() == 0;
}

// A record to read, with the request it is read for.
struct Case
{
    std::string name;
    QByteArray data;
    quint64 code = 0;
    QVariantList parameters = Arguments;
    QDateTime now = WrittenAt.addMSecs(1000);
};

std::vector<Case> records()
{
    const Set &set = nfsSet();
    const QDateTime now = PropertyList::currentDate().addMSecs(500);
    const QVariantMap good = goodRecord();
    std::vector<Case> cases{
        {"written by the set", set.standaloneDataForConcretePrivilegedOperation(9998, QVariantList()), 9998, {}, now},
        {"written by the set with arguments",
         set.standaloneDataForConcretePrivilegedOperation(4, QVariantList{qint64(123), qint64(15)}), 4,
         {qint64(123), qint64(15)}, now},
        {"good", binary(good)},
        {"version 1.0", binary(with(good, "Vrs", "1.0"))},
        {"version 3.0", binary(with(good, "Vrs", "3.0"))},
        {"another set", binary(with(good, "SetID", "qz5"))},
        {"as XML", PropertyList::toData(good, PropertyList::Format::XML)},
        {"wrong arguments", binary(good), 0, {QStringLiteral("/etc/exports")}},
        {"too old", binary(good), 0, Arguments, WrittenAt.addSecs(31)},
        {"a real process identifier", binary(goodRecord(double(getpid())))},
        {"a date that is not a number", withDateSeconds(binary(good), WrittenAt, std::nan(""))},
        {"a date beyond what a date holds", withDateSeconds(binary(good), WrittenAt, 1e16)},
        {"an infinite date",
         withDateSeconds(binary(good), WrittenAt, std::numeric_limits<double>::infinity())},
        // Another key whose value does not read makes the whole record unreadable, as its tree.
        {"another key with a date that does not read",
         withDateSeconds(binary(with(good, "Xtra", WrittenAt.addSecs(1))), WrittenAt.addSecs(1), std::nan(""))},
        // "PIX" sorts after "PID", "PIA" before: written as "PID" too, each makes the key repeat,
        // with the process's own identifier first or last.
        {"a repeated key, the good value first", binary(with(good, "PIX", 1)).replace("PIX", "PID")},
        {"a repeated key, the good value last", binary(with(good, "PIA", 1)).replace("PIA", "PID")},
    };
    for (const QString &key : good.keys()) {
        QVariantMap without = good;
        without.remove(key);
        cases.push_back({"without " + key.toStdString(), binary(without)});
        cases.push_back({"a list for " + key.toStdString(), binary(with(good, key, QVariantList{good.value(key)}))});
    }
    const QDir corpus(QStringLiteral(TARNWICK_SOURCE_DIR "/tests/fuzz/corpus/helperframe"));
    for (const QString &name : corpus.entryList(QDir::Files)) {
        QFile file(corpus.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            cases.push_back({"frame " + name.toStdString(), file.readAll()});
    }
    return cases;
}

const Case &named(const std::vector<Case> &cases, const std::string &name)
{
    return *std::find_if(cases.begin(), cases.end(), [&](const Case &c) { return c.name == name; });
}

} // namespace

// The record written value by value is the very list its dictionary written as a tree gives,
// whatever its arguments share with its own keys and values.
TEST(QRVRequestRecordWriting, GivesTheBytesOfItsDictionaryWrittenAsATree)
{
    const Set &set = nfsSet();
    const QVariantList argumentLists[] = {
        {},
        {qint64(123), qint64(15)},
        {QStringLiteral("2.0"), QStringLiteral("PID"), QStringLiteral("qz4"), qint64(getpid()), qint64(4)},
        {QVariantList{QVariantMap{{"Parms", QStringLiteral("\u00e9t\u00e9")}}}, QByteArray(16, '\0'), 1.5,
         QDateTime::currentDateTimeUtc(), false},
        {QVariant::fromValue<quint64>(std::numeric_limits<quint64>::max()), qint64(-1)},
    };
    for (const QVariantList &arguments : argumentLists) {
        const QByteArray written = set.standaloneDataForConcretePrivilegedOperation(4, arguments);
        ASSERT_TRUE(written.startsWith("bplist00"));
        const QVariant tree = PropertyList::fromData(written);
        ASSERT_EQ(tree.typeId(), QMetaType::QVariantMap);
        EXPECT_EQ(PropertyList::toData(tree, PropertyList::Format::Binary), written) << arguments.size();
        EXPECT_TRUE(PropertyList::valuesEqual(tree.toMap().value("Parms"), arguments));
        EXPECT_EQ(tree.toMap().value("PID"), QVariant(qint64(getpid())));
    }
    // What no property list can hold gives no record.
    EXPECT_TRUE(set.standaloneDataForConcretePrivilegedOperation(4, QVariantList{QString(QChar(0))}).isEmpty());
    EXPECT_TRUE(set.standaloneDataForConcretePrivilegedOperation(4, QVariantList{QVariant()}).isEmpty());
    EXPECT_TRUE(set.standaloneDataForConcretePrivilegedOperation(4, QVariantList{QDateTime()}).isEmpty());
}

// Read from the parser's nodes, a record gives what its tree gives, the same answer and the same
// UUID, over hand-made records and every variant of them with one byte changed or removed; a
// record that repeats a key answers with its first entry, as the parser's own lookup finds it.
TEST(QRVRequestRecordReading, AnswersAsTheRecordsTreeDid)
{
    const qint64 pid = getpid();
    std::map<int, int> answers;
    int repeated = 0;
    int compared = 0;
    const auto compare = [&](const Case &c, const QByteArray &data, const std::string &variant) {
        const Answer fromNodes = readFromNodes(data, pid, c.code, c.parameters, c.now);
        const bool repeats = repeatsATopKey(data);
        const Answer expected = readAsTree(data, pid, c.code, c.parameters, c.now);
        EXPECT_EQ(fromNodes.code, expected.code) << c.name << variant;
        EXPECT_EQ(fromNodes.uuid, expected.uuid) << c.name << variant;
        ++answers[fromNodes.code];
        repeated += repeats;
        ++compared;
    };
    const std::vector<Case> cases = records();
    for (const Case &c : cases) {
        ASSERT_FALSE(c.data.isEmpty()) << c.name;
        compare(c, c.data, "");
        for (qsizetype at = 0; at < c.data.size(); ++at) {
            const uchar original = uchar(c.data.at(at));
            for (const uchar value : {uchar(0x00), uchar(0xFF), uchar(original ^ 0x01), uchar(original + 1), uchar(0x10),
                                      uchar(0x33), uchar(0x5F), uchar(0xD7)}) {
                if (value == original)
                    continue;
                QByteArray changed = c.data;
                changed[at] = char(value);
                compare(c, changed, " with byte " + std::to_string(at) + " set to " + std::to_string(value));
            }
            compare(c, QByteArray(c.data).remove(at, 1), " without byte " + std::to_string(at));
        }
    }
    // The hand-made records reach every answer of the checks, and a repeated key both ways.
    const Case &first = named(cases, "a repeated key, the good value first");
    const Case &last = named(cases, "a repeated key, the good value last");
    EXPECT_EQ(readFromNodes(first.data, pid, 0, Arguments, first.now).code, Set::RequestAccepted);
    EXPECT_EQ(readFromNodes(last.data, pid, 0, Arguments, last.now).code, Set::RequestProcessMismatch);
    // The tree keeps the first entry of the key as well.
    EXPECT_EQ(readAsTree(first.data, pid, 0, Arguments, first.now).code, Set::RequestAccepted);
    EXPECT_EQ(readAsTree(last.data, pid, 0, Arguments, last.now).code, Set::RequestProcessMismatch);
    for (const int code : {0, 1, 2, 3, 4, 5, 6, 7})
        EXPECT_GT(answers[code], 0) << code;
    EXPECT_GT(repeated, 2);
    EXPECT_GT(compared, 20000);
}
