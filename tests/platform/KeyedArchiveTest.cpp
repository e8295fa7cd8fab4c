/*
 * Sends values and a small class hierarchy through KeyedArchiver and KeyedUnarchiver and checks
 * the layout, the sharing of objects, the limits and the errors. Encoding starts at a root value
 * and calls encodeWithCoder() on the objects it meets; decoding follows references from "$top"
 * into "$objects" and finds a factory by class name. Archives come from the archiver itself, from
 * property-list trees built by archiveWith() and its helpers, from XML text, or from
 * BinaryPropertyListWriter. A factory has to ask for a key with the kind of value that was
 * written, as a mismatch fails the read.
 */
#include "platform/ArchivableObject.h"
#include "platform/ArchivedSet.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/PropertyList.h"
#include "platform/PropertyListDocument.h"
#include "platform/BinaryPropertyListWriter.h"
#include "platform/Uuid.h"

#include <QDateTime>
#include <QSize>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

// A small class hierarchy standing in for the model: a request, a network request derived from
// it holding peers, and the peers themselves.
class Peer : public ArchivableObject
{
public:
    explicit Peer(const QString &name = {}) : name(name) {}
    QString name;

    QStringList archiveClassNames() const override
    {
        // The most derived name comes first and the root class last. The archive's "$classes" list
        // keeps this order, and the first name is the one a factory is registered under.
        return QStringList{QStringLiteral("TestPeer")} + ArchivableObject::archiveClassNames();
    }
    // A string goes in as an object: the peer's record holds a reference, and the text is an entry
    // of its own in "$objects".
    void encodeWithCoder(KeyedArchiver &coder) const override { coder.encodeObject(name, QStringLiteral("Name")); }
    // A peer named "ghost" cannot be recreated, as an account missing on this computer.
    static std::shared_ptr<Peer> initWithCoder(KeyedUnarchiver &coder)
    {
        const QString name = coder.decodeString(QStringLiteral("Name"));
        // Null is a failure, not an empty place: a list that holds such a peer cannot be read at
        // all, even if its other peers are good.
        if (name == QLatin1String("ghost"))
            return nullptr;
        return std::make_shared<Peer>(name);
    }
};

// The middle class of the hierarchy. It has no factory and is not in testClasses(); its name
// appears only further down a class list, and archives that name it there still decode.
class Request : public ArchivableObject
{
public:
    QString specifier;
    bool readOnly = false;

    QStringList archiveClassNames() const override
    {
        return QStringList{QStringLiteral("TestRequest")} + ArchivableObject::archiveClassNames();
    }
    void encodeWithCoder(KeyedArchiver &coder) const override
    {
        coder.encodeObject(specifier, QStringLiteral("Specifier"));
        coder.encodeBool(readOnly, QStringLiteral("ReadOnly"));
    }

protected:
    // Reads what encodeWithCoder() above wrote, from the same coder as the derived class. The
    // levels of a hierarchy share one flat set of keys, so a derived class must not reuse
    // "Specifier" or "ReadOnly" for something else.
    void readBase(KeyedUnarchiver &coder)
    {
        specifier = coder.decodeString(QStringLiteral("Specifier"));
        readOnly = coder.decodeBool(QStringLiteral("ReadOnly"));
    }
};

class NetworkRequest : public Request
{
public:
    qint32 port = 0;
    qint64 size = 0;
    double ratio = 0;
    Uuid disk;
    QList<std::shared_ptr<Peer>> peers;
    QVariant extra;
    // Never archived: it carries the reason why the peers could not be read, so that a test can
    // look at it after decoding.
    QString recoveredProblem;

    QStringList archiveClassNames() const override
    {
        return QStringList{QStringLiteral("TestNetworkRequest")} + Request::archiveClassNames();
    }
    void encodeWithCoder(KeyedArchiver &coder) const override
    {
        // The base class writes into the same object. Without this call the specifier and the
        // read-only flag would be missing, and would come back as null and false without any
        // error.
        Request::encodeWithCoder(coder);
        coder.encodeInt32(port, QStringLiteral("Port"));
        coder.encodeInt64(size, QStringLiteral("Size"));
        coder.encodeDouble(ratio, QStringLiteral("Ratio"));
        // An invalid identifier is passed on as an empty variant, the archiver's nil, so that no
        // identifier is written for a disk that has none.
        coder.encodeObject(disk.isValid() ? QVariant::fromValue(disk) : QVariant(), QStringLiteral("Disk"));
        coder.encodeObject(ArchivableObject::toVariantList(peers), QStringLiteral("Peers"));
        coder.encodeObject(extra, QStringLiteral("Extra"));
    }
    // Builds the object first and then fills it key by key. A read that is given no Error makes
    // the whole archive fail when its value is of the wrong kind; the malformed cases below depend
    // on this for the port, the size and the disk.
    static std::shared_ptr<NetworkRequest> initWithCoder(KeyedUnarchiver &coder)
    {
        auto request = std::make_shared<NetworkRequest>();
        request->readBase(coder);
        request->port = coder.decodeInt32(QStringLiteral("Port"));
        request->size = coder.decodeInt64(QStringLiteral("Size"));
        request->ratio = coder.decodeDouble(QStringLiteral("Ratio"));
        request->disk = coder.decodeValueOfType<Uuid>(QStringLiteral("Disk"));
        // As the share model reads its identities: a list that cannot be read is dropped.
        Error problem;
        // Handing over an Error keeps a failure at this key: the list comes back empty, "Extra" is
        // still read afterwards, and the request itself survives.
        const QVariant peers = coder.decodeObject(QStringLiteral("Peers"), &problem);
        if (!problem.isNull())
            request->recoveredProblem = problem.localizedFailureReason();
        for (const QVariant &peer : peers.toList())
            request->peers.append(ArchivableObject::cast<Peer>(peer));
        request->extra = coder.decodeObject(QStringLiteral("Extra"));
        return request;
    }
};

// The allow list most tests use, from archived class name to factory. The table is built once and
// handed out by reference, so tests that need another set of classes change a copy.
const QHash<QString, KeyedUnarchiver::Factory> &testClasses()
{
    static const QHash<QString, KeyedUnarchiver::Factory> classes{
        {QStringLiteral("TestPeer"), [](KeyedUnarchiver &c) -> ArchivableObjectPtr { return Peer::initWithCoder(c); }},
        {QStringLiteral("TestNetworkRequest"),
         [](KeyedUnarchiver &c) -> ArchivableObjectPtr { return NetworkRequest::initWithCoder(c); }},
    };
    return classes;
}

// Takes either form of archive, as the tests pass it binary data and XML alike. An invalid result
// means failure or an archived nil; the error tells which.
QVariant decode(const QByteArray &data, Error *error)
{
    return KeyedUnarchiver::unarchivedObject(data, testClasses(), error);
}

// Leaves "extra" unset for the tests to fill. The objects are new on every call, so a test may
// change its request without touching another's.
std::shared_ptr<NetworkRequest> sampleRequest()
{
    auto request = std::make_shared<NetworkRequest>();
    request->specifier = QStringLiteral("server:/share");
    request->readOnly = true;
    // A negative value shows that the sign survives, which a port in its usual range would not.
    request->port = -2049;
    // The lowest value takes all 64 bits, so a path that narrows the number or drops its sign
    // shows up.
    request->size = std::numeric_limits<qint64>::min();
    // A quarter is exact in binary, so the comparison after the round trip can be for equality.
    request->ratio = 0.25;
    request->disk = Uuid::fromString(QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"));
    request->peers = {std::make_shared<Peer>(QStringLiteral("alpha")), std::make_shared<Peer>(QStringLiteral("beta"))};
    return request;
}

// Every value kind the archiver writes.
QVariantMap everyValueKind()
{
    // The byte array is given its length because it starts with NUL and would otherwise end there.
    // The time's 250 milliseconds are an exact quarter second, so a floating-point count of
    // seconds loses nothing. Archived dates count from the start of 2001, so the one in 1970 is
    // stored as a negative number, -978307200. Empty text, an empty list and an empty map are
    // there because they are easily confused with nil.
    return {
        {QStringLiteral("text"), QStringLiteral("Gr\u00fc\u00dfe")},
        {QStringLiteral("empty"), QString()},
        {QStringLiteral("yes"), true},
        {QStringLiteral("negative"), qint64(-7)},
        {QStringLiteral("big"), std::numeric_limits<qint64>::max()},
        {QStringLiteral("real"), -1.5},
        {QStringLiteral("data"), QByteArray("\x00\xff", 2)},
        {QStringLiteral("date"), QDateTime(QDate(2019, 10, 7), QTime(8, 15, 30, 250), QTimeZone::utc())},
        {QStringLiteral("early date"), QDateTime(QDate(1970, 1, 1), QTime(0, 0), QTimeZone::utc())},
        {QStringLiteral("uuid"), QVariant::fromValue(Uuid::fromString(QStringLiteral("00112233-4455-6677-8899-AABBCCDDEEFF")))},
        {QStringLiteral("list"), QVariantList{QStringLiteral("sys"), QStringLiteral("krb5"), QVariantList{}}},
        {QStringLiteral("set"), QVariant::fromValue(ArchivedSet{{QStringLiteral("krb5i")}})},
        {QStringLiteral("nested"), QVariantMap{{QStringLiteral("inner"), QVariantMap{}}}},
    };
}

// Leaves out "extra", which the caller compares value by value because its kinds need different
// comparisons.
void expectSameRequest(const NetworkRequest &back, const NetworkRequest &original)
{
    EXPECT_EQ(back.specifier, original.specifier);
    EXPECT_EQ(back.readOnly, original.readOnly);
    EXPECT_EQ(back.port, original.port);
    EXPECT_EQ(back.size, original.size);
    EXPECT_EQ(back.ratio, original.ratio);
    EXPECT_EQ(back.disk, original.disk);
    // The loop below indexes both lists with one counter, so a difference in length has to stop
    // the helper here.
    ASSERT_EQ(back.peers.size(), original.peers.size());
    for (qsizetype i = 0; i < back.peers.size(); ++i)
        EXPECT_EQ(back.peers.at(i)->name, original.peers.at(i)->name);
}

} // namespace

TEST(KeyedArchive, EveryValueKindAndAClassHierarchyRoundTripInBothFormats)
{
    const auto request = sampleRequest();
    request->extra = everyValueKind();
    // The same kinds are archived twice, once behind a key of an object and once directly in the
    // root list, so both ways into the archiver are covered.
    const QVariantList root{ArchivableObject::toVariant(request), everyValueKind()};
    for (const auto format : {PropertyList::Format::Binary, PropertyList::Format::XML}) {
        Error error;
        const QByteArray data = KeyedArchiver::archivedDataWithRootObject(root, &error, format);
        ASSERT_FALSE(data.isEmpty()) << error.localizedFailureReason().toStdString();
        const QVariant back = decode(data, &error);
        ASSERT_TRUE(back.isValid()) << error.localizedFailureReason().toStdString();
        const QVariantList list = back.toList();
        ASSERT_EQ(list.size(), 2);
        const auto decoded = ArchivableObject::cast<NetworkRequest>(list.at(0));
        ASSERT_TRUE(decoded);
        expectSameRequest(*decoded, *request);
        const QVariantMap expected = everyValueKind();
        // The first map comes from the object's key, the second from the list; both must equal the
        // same expectation.
        for (const QVariant &kinds : {decoded->extra, list.at(1)}) {
            const QVariantMap map = kinds.toMap();
            // A lost key would otherwise show only as an invalid value, and an added one not at
            // all. QVariantMap sorts its keys, so the order in the archive does not matter.
            EXPECT_EQ(map.keys(), expected.keys());
            for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
                const QVariant value = map.value(it.key());
                // The expected value picks the comparison, not the decoded one, so a value that
                // came back as another type cannot choose a comparison that suits it.
                if (PropertyList::isPropertyListValue(it.value())) {
                    EXPECT_TRUE(PropertyList::valuesEqual(value, it.value())) << it.key().toStdString();
                } else {
                    EXPECT_EQ(value, it.value()) << it.key().toStdString();
                }
            }
        }
    }
}

TEST(KeyedArchive, WritesThePlatformsArchiveLayout)
{
    const auto request = sampleRequest();
    KeyedArchiver archiver;
    // Both elements hold the same shared object, not two equal ones; sharing in the archive goes
    // by identity.
    archiver.encodeObject(QVariantList{ArchivableObject::toVariant(request), ArchivableObject::toVariant(request)},
                          QStringLiteral("root"));
    const QVariantMap archive = archiver.archiveDictionary();
    EXPECT_EQ(archive.value(QStringLiteral("$archiver")).toString(), QStringLiteral("NSKeyedArchiver"));
    EXPECT_EQ(archive.value(QStringLiteral("$version")).toLongLong(), 100000);
    const QVariantList objects = archive.value(QStringLiteral("$objects")).toList();
    // Place 0 is taken by the null marker, so a reference to 0 means nil and real objects start at
    // 1.
    EXPECT_EQ(objects.value(0).toString(), QStringLiteral("$null"));
    const auto rootRef = archive.value(QStringLiteral("$top")).toMap().value(QStringLiteral("root"));
    // Without this check a wrong type would convert to a default reference below, and the test
    // would go on with some other object.
    ASSERT_EQ(rootRef.metaType(), QMetaType::fromType<PropertyListUid>());

    // The same object twice is one object, referenced twice; every class has one record.
    const QVariantMap array = objects.value(qsizetype(rootRef.value<PropertyListUid>().value)).toMap();
    const QVariantList elements = array.value(QStringLiteral("NS.objects")).toList();
    ASSERT_EQ(elements.size(), 2);
    EXPECT_EQ(elements.at(0).value<PropertyListUid>(), elements.at(1).value<PropertyListUid>());
    // Class records are the entries with a "$classname". The root list and the request's peers are
    // both arrays and there are two peers, so a record written per object would turn up here as a
    // second one of the same name.
    QMap<QString, QStringList> records;
    for (const QVariant &object : objects) {
        const QVariantMap map = object.toMap();
        if (map.contains(QStringLiteral("$classname"))) {
            const QString name = map.value(QStringLiteral("$classname")).toString();
            EXPECT_FALSE(records.contains(name)) << name.toStdString();
            records.insert(name, map.value(QStringLiteral("$classes")).toStringList());
        }
    }
    EXPECT_EQ(records.value(QStringLiteral("TestNetworkRequest")),
              QStringList({QStringLiteral("TestNetworkRequest"), QStringLiteral("TestRequest"), QStringLiteral("NSObject")}));
    EXPECT_EQ(records.value(QStringLiteral("NSMutableArray")),
              QStringList({QStringLiteral("NSMutableArray"), QStringLiteral("NSArray"), QStringLiteral("NSObject")}));
    EXPECT_EQ(records.value(QStringLiteral("NSUUID")), QStringList({QStringLiteral("NSUUID"), QStringLiteral("NSObject")}));

    // Decoding keeps the sharing: both elements are one object.
    Error error;
    const QVariantList back = decode(archiver.encodedData(), &error).toList();
    ASSERT_EQ(back.size(), 2) << error.localizedFailureReason().toStdString();
    EXPECT_EQ(ArchivableObject::cast<NetworkRequest>(back.at(0)), ArchivableObject::cast<NetworkRequest>(back.at(1)));
}

// Entries count from 0, the "$null". Entry 1 is the request, whose class is 12. Its specifier is
// 2, a string object of class 3; its disk is 4, of class 5; its peers are 6, an array of class 13
// that holds peer 7, of class 14, named by string 8. Its extra value is 9, a set of class 10 that
// holds strings 11 and 8. An entry put in between moves the numbers after it, and the references
// have to follow.
TEST(KeyedArchive, AHandWrittenArchiveDecodesToTheExpectedObjects)
{
    // An archive as the platform writes it, in its XML form: references are {"CF$UID": n}, the
    // security list is an old-style set, the path a class-coded mutable string.
    const QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
 <key>$archiver</key><string>NSKeyedArchiver</string>
 <key>$version</key><integer>100000</integer>
 <key>$top</key><dict><key>root</key><dict><key>CF$UID</key><integer>1</integer></dict></dict>
 <key>$objects</key><array>
  <string>$null</string>
  <dict>
   <key>$class</key><dict><key>CF$UID</key><integer>12</integer></dict>
   <key>Specifier</key><dict><key>CF$UID</key><integer>2</integer></dict>
   <key>ReadOnly</key><true/>
   <key>Port</key><integer>2049</integer>
   <key>Size</key><integer>-1</integer>
   <key>Disk</key><dict><key>CF$UID</key><integer>4</integer></dict>
   <key>Peers</key><dict><key>CF$UID</key><integer>6</integer></dict>
   <key>Extra</key><dict><key>CF$UID</key><integer>9</integer></dict>
  </dict>
  <dict><key>$class</key><dict><key>CF$UID</key><integer>3</integer></dict>
   <key>NS.string</key><string>fileserver:/Volumes/Data</string></dict>
  <dict><key>$classname</key><string>NSMutableString</string>
   <key>$classes</key><array><string>NSMutableString</string><string>NSString</string><string>NSObject</string></array></dict>
  <dict><key>$class</key><dict><key>CF$UID</key><integer>5</integer></dict>
   <key>NS.uuidbytes</key><data>ChssPU5fYHGCk6S1xtfo+Q==</data></dict>
  <dict><key>$classname</key><string>NSUUID</string>
   <key>$classes</key><array><string>NSUUID</string><string>NSObject</string></array></dict>
  <dict><key>$class</key><dict><key>CF$UID</key><integer>13</integer></dict>
   <key>NS.objects</key><array><dict><key>CF$UID</key><integer>7</integer></dict></array></dict>
  <dict><key>$class</key><dict><key>CF$UID</key><integer>14</integer></dict>
   <key>Name</key><dict><key>CF$UID</key><integer>8</integer></dict></dict>
  <string>alpha</string>
  <dict><key>$class</key><dict><key>CF$UID</key><integer>10</integer></dict>
   <key>NS.objects</key><array><dict><key>CF$UID</key><integer>11</integer></dict>
    <dict><key>CF$UID</key><integer>8</integer></dict></array></dict>
  <dict><key>$classname</key><string>NSSet</string>
   <key>$classes</key><array><string>NSSet</string><string>NSObject</string></array></dict>
  <string>krb5</string>
  <dict><key>$classname</key><string>TestNetworkRequest</string>
   <key>$classes</key><array><string>TestNetworkRequest</string><string>TestRequest</string><string>NSObject</string></array></dict>
  <dict><key>$classname</key><string>NSArray</string>
   <key>$classes</key><array><string>NSArray</string><string>NSObject</string></array></dict>
  <dict><key>$classname</key><string>TestPeer</string>
   <key>$classes</key><array><string>TestPeer</string><string>NSObject</string></array></dict>
 </array>
</dict></plist>)";
    Error error;
    const auto request = ArchivableObject::cast<NetworkRequest>(decode(xml, &error));
    ASSERT_TRUE(request) << error.localizedFailureReason().toStdString();
    // A string with a class record reads like a plain one, although its text sits one level
    // deeper, under "NS.string".
    EXPECT_EQ(request->specifier, QStringLiteral("fileserver:/Volumes/Data"));
    EXPECT_TRUE(request->readOnly);
    EXPECT_EQ(request->port, 2049);
    EXPECT_EQ(request->size, -1);
    EXPECT_EQ(request->ratio, 0.0); // absent
    EXPECT_EQ(request->disk.UUIDString(), QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"));
    ASSERT_EQ(request->peers.size(), 1);
    EXPECT_EQ(request->peers.at(0)->name, QStringLiteral("alpha"));
    // The set keeps the order in which its elements are stored. Its second one is entry 8, the
    // same string that names the peer, so one entry may serve two owners.
    EXPECT_EQ(request->extra.value<ArchivedSet>().elements, QVariantList({QStringLiteral("krb5"), QStringLiteral("alpha")}));
}

namespace {

// Builds an archive as a property-list tree so that tests can damage it precisely.
QVariant ref(quint64 id)
{
    // A reference has a type of its own. A plain integer of the same value is not one, which the
    // case "array elements not references" relies on.
    return QVariant::fromValue(PropertyListUid{id});
}

// Makes a class that descends directly from the root class. It goes into "$objects" like any other
// entry and is referred to by its place there.
QVariantMap classRecord(const QString &name)
{
    return {{QStringLiteral("$classname"), name}, {QStringLiteral("$classes"), QStringList{name, QStringLiteral("NSObject")}}};
}

// Puts "$null" in front of the given entries, so the first of them is entry 1, which is also the
// default root. A class placed second is therefore reached with ref(2).
QVariantMap archiveWith(const QVariantList &objects, quint64 root = 1)
{
    return {{QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
            {QStringLiteral("$version"), 100000},
            {QStringLiteral("$top"), QVariantMap{{QStringLiteral("root"), ref(root)}}},
            {QStringLiteral("$objects"), QVariantList{QStringLiteral("$null")} + objects}};
}

// The elements are used just as given, so a test can pass plain numbers, or references that lead
// nowhere.
QVariantMap arrayOf(const QVariantList &references, quint64 classId)
{
    return {{QStringLiteral("$class"), ref(classId)}, {QStringLiteral("NS.objects"), references}};
}

// Makes an object with a single key. It serves for any class, not just requests: the cases below
// build peers, identifiers and dates with it.
QVariantMap requestWith(const QString &key, const QVariant &value, quint64 classId)
{
    return {{QStringLiteral("$class"), ref(classId)}, {key, value}};
}

// For a depth of 3, entry 2 holds a reference to 3, entry 3 one to 4, and entry 4 is empty. The
// class takes place 1, so the root to ask for is 2, and the depth is the number of arrays from
// there to the innermost.
QVariantList deepArrays(int depth)
{
    // Object 1 is the array class; objects 2... each hold the next.
    QVariantList objects{classRecord(QStringLiteral("NSArray"))};
    for (int i = 0; i < depth; ++i)
        objects.append(arrayOf(i + 1 < depth ? QVariantList{ref(quint64(i) + 3)} : QVariantList{}, 1));
    return objects;
}

} // namespace

TEST(KeyedArchive, MalformedAndHostileArchivesAreRefusedWithAnError)
{
    const QString network = QStringLiteral("TestNetworkRequest");
    // The name is printed with a failed check, as the cases share one loop.
    struct Case
    {
        const char *name;
        QVariant archive;
    };
    QVariantMap wrongArchiver = archiveWith({QStringLiteral("x")});
    wrongArchiver.insert(QStringLiteral("$archiver"), QStringLiteral("NSArchiver"));
    QVariantMap noNull = archiveWith({});
    // The list is replaced as a whole because archiveWith() would put the null marker in front
    // again.
    noNull.insert(QStringLiteral("$objects"), QVariantList{QStringLiteral("x")});
    // The root is 2, the outermost array; entry 1 is the array class.
    QVariantMap deep = archiveWith(deepArrays(KeyedUnarchiver::MaximumDepth + 5), 2);
    // Each archive breaks one rule. With an array at 1 and its class at 2, ref(99) leads past the
    // end, and ref(1) leads the array back to itself. The class reference 7 points at nothing,
    // while 0 points at the null marker. For numbers, 1 << 32 is 4294967296, beyond 32 bits, and
    // the largest unsigned 64-bit value is about twice what the signed type holds. The "ghost"
    // peer is well formed, but its factory returns null.
    const Case cases[] = {
        {"not a dictionary", QVariantList{}},
        {"wrong archiver", wrongArchiver},
        {"no $null first", noNull},
        {"root UID out of bounds", archiveWith({QStringLiteral("x")}, 2)},
        {"element UID out of bounds", archiveWith({arrayOf({ref(99)}, 2), classRecord(QStringLiteral("NSArray"))})},
        {"class UID out of bounds", archiveWith({arrayOf({}, 7)})},
        {"class UID is $null", archiveWith({arrayOf({}, 0)})},
        {"array containing itself", archiveWith({arrayOf({ref(1)}, 2), classRecord(QStringLiteral("NSArray"))})},
        {"two arrays containing each other",
         archiveWith({arrayOf({ref(3)}, 2), classRecord(QStringLiteral("NSArray")), arrayOf({ref(1)}, 2)})},
        {"unknown class", archiveWith({arrayOf({}, 2), classRecord(QStringLiteral("NSTask"))})},
        {"class record without $classes",
         archiveWith({arrayOf({}, 2), QVariantMap{{QStringLiteral("$classname"), QStringLiteral("NSArray")}}})},
        {"class record that is a string", archiveWith({arrayOf({}, 2), QStringLiteral("NSArray")})},
        {"array elements not references", archiveWith({arrayOf({1, 2}, 2), classRecord(QStringLiteral("NSArray"))})},
        {"array element is $null", archiveWith({arrayOf({ref(0)}, 2), classRecord(QStringLiteral("NSArray"))})},
        {"array element decodes to nothing",
         archiveWith({arrayOf({ref(3)}, 2), classRecord(QStringLiteral("NSArray")),
                      requestWith(QStringLiteral("Name"), ref(4), 5), QStringLiteral("ghost"),
                      classRecord(QStringLiteral("TestPeer"))})},
        {"object without class", archiveWith({QVariantMap{{QStringLiteral("NS.objects"), QVariantList{}}}})},
        {"inline array as object", archiveWith(QVariantList{QVariant(QVariantList{})})},
        {"dictionary key not a string",
         archiveWith({QVariantMap{{QStringLiteral("$class"), ref(2)},
                                  {QStringLiteral("NS.keys"), QVariantList{ref(3)}},
                                  {QStringLiteral("NS.objects"), QVariantList{ref(3)}}},
                      classRecord(QStringLiteral("NSDictionary")), 5})},
        {"dictionary with more keys than values",
         archiveWith({QVariantMap{{QStringLiteral("$class"), ref(2)},
                                  {QStringLiteral("NS.keys"), QVariantList{ref(3)}},
                                  {QStringLiteral("NS.objects"), QVariantList{}}},
                      classRecord(QStringLiteral("NSDictionary")), QStringLiteral("k")})},
        {"UUID of 15 bytes",
         archiveWith({requestWith(QStringLiteral("NS.uuidbytes"), QByteArray(15, 'x'), 2), classRecord(QStringLiteral("NSUUID"))})},
        {"date that is text",
         archiveWith({requestWith(QStringLiteral("NS.time"), QStringLiteral("now"), 2), classRecord(QStringLiteral("NSDate"))})},
        {"date out of range",
         archiveWith({requestWith(QStringLiteral("NS.time"), 1e300, 2), classRecord(QStringLiteral("NSDate"))})},
        {"bool that is text", archiveWith({requestWith(QStringLiteral("ReadOnly"), QStringLiteral("yes"), 2), classRecord(network)})},
        {"int32 that does not fit", archiveWith({requestWith(QStringLiteral("Port"), qint64(1) << 32, 2), classRecord(network)})},
        {"int64 that does not fit",
         archiveWith({requestWith(QStringLiteral("Size"), std::numeric_limits<quint64>::max(), 2), classRecord(network)})},
        {"string that is a number", archiveWith({requestWith(QStringLiteral("Specifier"), ref(3), 2), classRecord(network), 5})},
        {"UUID that is a string", archiveWith({requestWith(QStringLiteral("Disk"), ref(3), 2), classRecord(network), QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9")})},
        {"object key holding an inline value",
         archiveWith({requestWith(QStringLiteral("Specifier"), QStringLiteral("inline"), 2), classRecord(network)})},
        {"nesting too deep", deep},
    };
    for (const Case &c : cases) {
        // Each case gets a new unarchiver, so a failure cannot carry over to the next. It is given
        // the tree and not bytes, so no writer has to accept the damaged archive first.
        KeyedUnarchiver unarchiver(c.archive);
        // The model's classes are allowed in every case, so the archive's damage is what gets it
        // refused and not a missing factory.
        for (auto it = testClasses().cbegin(); it != testClasses().cend(); ++it)
            unarchiver.allowClass(it.key(), it.value());
        Error error;
        QVariant root;
        // The damage may lie deep inside an object's key. It must still fail the whole call, with
        // one domain and code for all cases, and leave the result invalid.
        EXPECT_FALSE(unarchiver.decodeTopLevelObject(QStringLiteral("root"), &root, &error)) << c.name;
        EXPECT_EQ(error.domain(), Error::CocoaDomain) << c.name;
        EXPECT_EQ(error.code(), Error::CoderReadCorruptError) << c.name;
        EXPECT_FALSE(root.isValid()) << c.name;
    }
    // Just inside the depth limit decodes.
    KeyedUnarchiver unarchiver(QVariant(archiveWith(deepArrays(KeyedUnarchiver::MaximumDepth - 1), 2)));
    Error error;
    // A null result pointer is accepted when only success matters. No class was allowed here, so
    // arrays decode without a factory.
    EXPECT_TRUE(unarchiver.decodeTopLevelObject(QStringLiteral("root"), nullptr, &error))
        << error.localizedFailureReason().toStdString();
}

TEST(KeyedArchive, ClassesOffTheAllowListAreRefused)
{
    const QByteArray data = KeyedArchiver::archivedDataWithRootObject(ArchivableObject::toVariant(sampleRequest()));
    Error error;
    // Even with an empty table the error names the class, so that whoever reads it can tell what
    // was refused.
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObject(data, {}, &error).isValid());
    EXPECT_TRUE(error.localizedFailureReason().contains(QStringLiteral("TestNetworkRequest")));
    // The request is allowed but its peers are not.
    QHash<QString, KeyedUnarchiver::Factory> requestOnly = testClasses();
    // This works on a copy, as testClasses() hands out the one table that other tests use.
    requestOnly.remove(QStringLiteral("TestPeer"));
    const auto request = ArchivableObject::cast<NetworkRequest>(KeyedUnarchiver::unarchivedObject(data, requestOnly, &error));
    ASSERT_TRUE(request);
    // The refusal happens while the peers are read, where the request's factory catches it. The
    // request itself is therefore returned, without peers and with the reason kept.
    EXPECT_TRUE(request->peers.isEmpty());
    EXPECT_TRUE(request->recoveredProblem.contains(QStringLiteral("TestPeer")));
}

TEST(KeyedArchive, TruncatedArchivesFailCleanly)
{
    const QByteArray data = KeyedArchiver::archivedDataWithRootObject(ArchivableObject::toVariant(sampleRequest()));
    // Tries every length from nothing up to one byte short of the whole. A binary property list is
    // read from the trailer in its last 32 bytes, so any cut makes other bytes stand in its place.
    for (qsizetype length = 0; length < data.size(); ++length) {
        Error error;
        const QVariant back = decode(data.left(length), &error);
        // A cut archive must never pass for a good one. Where nothing is returned, the check that
        // follows also asks for the usual error code.
        EXPECT_FALSE(back.isValid() && error.isNull()) << length;
        if (!back.isValid()) {
            EXPECT_EQ(error.code(), Error::CoderReadCorruptError) << length;
        }
    }
}

TEST(KeyedArchive, ACaughtFailureLeavesTheRestOfTheArchiveReadable)
{
    auto request = sampleRequest();
    // The bad peer comes last, after two that decode well, so the empty list below shows that the
    // good ones are dropped along with it.
    request->peers.append(std::make_shared<Peer>(QStringLiteral("ghost")));
    // This is written and read after the peers, so it comes back only if decoding can go on once
    // the failure was caught.
    request->extra = QStringLiteral("after the peers");
    Error error;
    const auto back = ArchivableObject::cast<NetworkRequest>(
        decode(KeyedArchiver::archivedDataWithRootObject(ArchivableObject::toVariant(request)), &error));
    ASSERT_TRUE(back) << error.localizedFailureReason().toStdString();
    EXPECT_TRUE(back->peers.isEmpty());
    EXPECT_FALSE(back->recoveredProblem.isEmpty());
    EXPECT_EQ(back->extra.toString(), QStringLiteral("after the peers"));
    EXPECT_EQ(back->specifier, request->specifier);
}

TEST(KeyedArchive, MissingKeysDecodeAsZeroNoAndNil)
{
    QVariant root;
    // Entry 1 is an object with nothing but its class, which is entry 2.
    KeyedUnarchiver unarchiver(QVariant(archiveWith({QVariantMap{{QStringLiteral("$class"), ref(2)}}, classRecord(QStringLiteral("Empty"))})));
    // Starts as true, so finding it false later shows both that the factory ran and what it was
    // told.
    bool containsSomething = true;
    // The checks run inside the factory, while the object is being decoded, since its keys can be
    // asked for only then. None of these reads may count as a failure, or the call below would
    // return false.
    unarchiver.allowClass(QStringLiteral("Empty"), [&](KeyedUnarchiver &coder) -> ArchivableObjectPtr {
        containsSomething = coder.containsValueForKey(QStringLiteral("Port"));
        EXPECT_FALSE(coder.decodeBool(QStringLiteral("ReadOnly")));
        EXPECT_EQ(coder.decodeInt32(QStringLiteral("Port")), 0);
        EXPECT_EQ(coder.decodeInt64(QStringLiteral("Size")), 0);
        EXPECT_EQ(coder.decodeDouble(QStringLiteral("Ratio")), 0.0);
        EXPECT_FALSE(coder.decodeObject(QStringLiteral("Peers")).isValid());
        EXPECT_TRUE(coder.decodeArrayOfObjectsOfClass<Peer>(QStringLiteral("Peers")).isEmpty());
        // Null and not merely empty, so a missing string can be told from an empty one that was
        // archived.
        EXPECT_TRUE(coder.decodeString(QStringLiteral("Specifier")).isNull());
        return std::make_shared<Peer>();
    });
    Error error;
    ASSERT_TRUE(unarchiver.decodeTopLevelObject(QStringLiteral("root"), &root, &error))
        << error.localizedFailureReason().toStdString();
    EXPECT_FALSE(containsSomething);
    EXPECT_TRUE(ArchivableObject::cast<Peer>(root));
}

// Entry 1 is the array and 2 its class. Entry 3 is the peer, named by string 4 and of class 5, and
// entry 6 is the string that does not belong.
TEST(KeyedArchive, TypedArrayDecodingRefusesForeignElements)
{
    // An array of peers with one string among them.
    const QVariantList objects{arrayOf({ref(3), ref(6)}, 2), classRecord(QStringLiteral("NSArray")),
                               requestWith(QStringLiteral("Name"), ref(4), 5), QStringLiteral("alpha"),
                               classRecord(QStringLiteral("TestPeer")), QStringLiteral("intruder")};
    for (const bool withIntruder : {false, true}) {
        QVariantList list = objects;
        // Index 0 of this list is entry 1 of the archive, the array, which then holds only the
        // peer. The stray string stays in the archive, but nothing refers to it.
        if (!withIntruder)
            list[0] = arrayOf({ref(3)}, 2);
        KeyedUnarchiver unarchiver(QVariant(archiveWith(list)));
        unarchiver.allowClass<Peer>(QStringLiteral("TestPeer"));
        KeyedUnarchiver *coder = &unarchiver;
        // Read at the top level, as a document reads its list of shares.
        Error caught;
        // The read with an Error has to come first. The one without it leaves the unarchiver
        // failed when the string is there, and hasFailed() could then no longer show that the
        // first read kept its failure to itself.
        const auto caughtPeers = coder->decodeArrayOfObjectsOfClass<Peer>(QStringLiteral("root"), &caught);
        EXPECT_FALSE(unarchiver.hasFailed());
        EXPECT_EQ(caught.isNull(), !withIntruder);
        // One wrong element empties the list; the good peer is not returned next to an error.
        EXPECT_EQ(caughtPeers.size(), withIntruder ? 0 : 1);
        const auto peers = coder->decodeArrayOfObjectsOfClass<Peer>(QStringLiteral("root"));
        EXPECT_EQ(unarchiver.hasFailed(), withIntruder);
        EXPECT_EQ(peers.size(), withIntruder ? 0 : 1);
    }
}

TEST(KeyedArchive, ValuesThatCannotBeArchivedFailTheArchive)
{
    struct Loop : ArchivableObject
    {
        std::shared_ptr<Loop> next;
        // Encodes its neighbour, which here is the object itself. An archiver that did not notice
        // the object is still being written would come back here without end.
        void encodeWithCoder(KeyedArchiver &coder) const override
        {
            coder.encodeObject(ArchivableObject::toVariant(next), QStringLiteral("Next"));
        }
        QStringList archiveClassNames() const override { return {QStringLiteral("Loop"), QStringLiteral("NSObject")}; }
    };
    auto loop = std::make_shared<Loop>();
    loop->next = loop;
    // A type with no archived form, an empty value inside a list, one inside a map, and an object
    // that holds itself. An empty value alone as the root is not refused: the case "nil" further
    // down archives one.
    const QVariant cases[] = {
        QVariant::fromValue(QSize(1, 2)),
        QVariantList{QVariant()},
        QVariantMap{{QStringLiteral("k"), QVariant()}},
        ArchivableObject::toVariant(loop),
    };
    for (const QVariant &value : cases) {
        Error error;
        EXPECT_TRUE(KeyedArchiver::archivedDataWithRootObject(value, &error).isEmpty()) << value.typeName();
        EXPECT_EQ(error.domain(), Error::CocoaDomain);
    }
    // The object owns itself through this pointer, so it would never be freed unless the ring is
    // cut.
    loop->next.reset();
}

TEST(KeyedArchive, ObjectsMadeForOneValueEachAreWrittenAsThemselves)
{
    // Each peer is made for its key alone and released right after it is written, as model
    // classes do for value types; a later one must not be taken for an earlier one at the same
    // address.
    struct Holder : ArchivableObject
    {
        void encodeWithCoder(KeyedArchiver &coder) const override
        {
            // The keys run from "Peer0" to "Peer7", and each peer lives only until its statement
            // ends, so the allocator is free to give the next one the same address.
            for (int index = 0; index < 8; ++index)
                coder.encodeObject(ArchivableObject::toVariant(std::make_shared<Peer>(QString::number(index))),
                                   QStringLiteral("Peer%1").arg(index));
        }
        QStringList archiveClassNames() const override { return {QStringLiteral("Holder"), QStringLiteral("NSObject")}; }
    };
    Error error;
    const QByteArray data =
        KeyedArchiver::archivedDataWithRootObject(ArchivableObject::toVariant(std::make_shared<Holder>()), &error);
    ASSERT_TRUE(error.isNull());
    QStringList names;
    QHash<QString, KeyedUnarchiver::Factory> classes = testClasses();
    // The factory notes the names in key order and returns an empty holder, as only the peers
    // matter here.
    classes.insert(QStringLiteral("Holder"), [&names](KeyedUnarchiver &coder) -> ArchivableObjectPtr {
        for (int index = 0; index < 8; ++index)
            names.append(coder.decodeObjectOfClass<Peer>(QStringLiteral("Peer%1").arg(index))->name);
        return std::make_shared<Holder>();
    });
    EXPECT_TRUE(KeyedUnarchiver::unarchivedObject(data, classes, &error).isValid());
    // A peer mistaken for an earlier one would show as a repeated number, such as "0" where "1"
    // belongs.
    EXPECT_EQ(names, (QStringList{"0", "1", "2", "3", "4", "5", "6", "7"}));
}

// The archiver writes the binary form from its field lists straight; it must be, byte for byte,
// what writing the archive's tree gives, for every value kind and for archives large enough to
// need wider references.
TEST(KeyedArchive, ObjectsOfOneClassWithManyKeysEachReadTheirOwnValues)
{
    // Eight nested objects of one class with many keys, written in five key orders and with keys
    // of their own, so that objects of a class differ in their keys, their order and the order
    // they are asked in, more orders than the unarchiver keeps for a class, each object asked
    // for keys before and after its child is decoded.
    constexpr int Levels = 8;
    // The numbered keys start at level % 5 and wrap around: level 1 has k1 to k7 and then k0,
    // followed by "only1" and "Child". Levels 5, 6 and 7 repeat the order of 0, 1 and 2, and level
    // 7 has no child.
    const auto keysOf = [](int level) {
        QStringList keys{QStringLiteral("$class")};
        for (int i = 0; i < 8; ++i)
            keys.append(QStringLiteral("k%1").arg((i + level % 5) % 8));
        keys.append(QStringLiteral("only%1").arg(level % 5));
        if (level + 1 < Levels)
            keys.append(QStringLiteral("Child"));
        return keys;
    };
    QByteArray objects = "<string>$null</string>";
    // The object of a level is entry level + 1 and its child entry level + 2; their common class
    // comes after all of them, as entry 9. A value is level * 10 plus the key's digit, so k5 of
    // level 3 is 35, and a value taken from the wrong object or the wrong key gives itself away.
    for (int level = 0; level < Levels; ++level) {
        objects += "<dict>";
        for (const QString &key : keysOf(level)) {
            objects += "<key>" + key.toUtf8() + "</key>";
            if (key == QLatin1String("$class"))
                objects += "<dict><key>CF$UID</key><integer>" + QByteArray::number(Levels + 1) + "</integer></dict>";
            else if (key == QLatin1String("Child"))
                objects += "<dict><key>CF$UID</key><integer>" + QByteArray::number(level + 2) + "</integer></dict>";
            else if (key.startsWith(u'k'))
                objects += "<integer>" + QByteArray::number(level * 10 + key.mid(1).toInt()) + "</integer>";
            else
                objects += "<true/>";
        }
        objects += "</dict>";
    }
    // This has to directly follow the objects, as their class references count on its place.
    objects += "<dict><key>$classname</key><string>Wide</string>"
               "<key>$classes</key><array><string>Wide</string><string>NSObject</string></array></dict>";
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                           "<key>$archiver</key><string>NSKeyedArchiver</string>"
                           "<key>$version</key><integer>100000</integer>"
                           "<key>$top</key><dict><key>root</key><dict><key>CF$UID</key><integer>1</integer></dict></dict>"
                           "<key>$objects</key><array>"
                           + objects + "</array></dict></plist>";

    QStringList read;
    QHash<QString, KeyedUnarchiver::Factory> classes;
    classes.insert(QStringLiteral("Wide"), [&](KeyedUnarchiver &coder) -> ArchivableObjectPtr {
        // Asked in another order at every other level.
        const bool backwards = read.size() % 2 == 0;
        QStringList values;
        const auto readKey = [&](int i) { values.append(QString::number(coder.decodeInt32(QStringLiteral("k%1").arg(i)))); };
        // The place is taken before the child is decoded, because the child's factory runs inside
        // that call and appends its own entry. Parents therefore come before children, and the
        // index equals the level. An index is kept and not a reference, as appending may move the
        // list's contents.
        const int slot = int(read.size());
        read.append(QString());
        // Four keys are read before the child and four after it. At level 0 these are k7 to k4,
        // and then k3 to k0.
        for (int i = 0; i < 4; ++i)
            readKey(backwards ? 7 - i : i);
        // The same coder works on the child during this call. When it returns, the coder has to be
        // back at this object, or the next four reads would give the child's values.
        const QVariant child = coder.decodeObject(QStringLiteral("Child"));
        for (int i = 4; i < 8; ++i)
            readKey(backwards ? 7 - i : i);
        // Keys that belong to other levels, a missing one, and "k", which is merely the start of
        // real ones, must all be denied. Only the level's own "only" key may remain.
        QStringList present;
        for (const QString &key : {QStringLiteral("only0"), QStringLiteral("only1"), QStringLiteral("only2"),
                                   QStringLiteral("only3"), QStringLiteral("only4"), QStringLiteral("Missing"),
                                   QStringLiteral("k")}) {
            if (coder.containsValueForKey(key))
                present.append(key);
        }
        // Level 0 gives "7 6 5 4 3 2 1 0|only0|child" and level 1 gives "10 11 12 13 14 15 16
        // 17|only1|child".
        read[slot] = values.join(u' ') + u'|' + present.join(u' ') + (child.isValid() ? "|child" : "");
        return std::make_shared<Peer>();
    });
    Error error;
    ASSERT_TRUE(KeyedUnarchiver::unarchivedObject(xml, classes, &error).isValid())
        << error.localizedFailureReason().toStdString();
    ASSERT_EQ(read.size(), Levels);
    for (int level = 0; level < Levels; ++level) {
        SCOPED_TRACE(level);
        QStringList values;
        // Even levels ask backwards: level 2 must give 27 down to 20, and level 3 must give 30 up
        // to 37.
        for (int i = 0; i < 8; ++i)
            values.append(QString::number(level * 10 + (level % 2 == 0 ? 7 - i : i)));
        EXPECT_EQ(read.at(level), values.join(u' ') + QStringLiteral("|only%1").arg(level % 5)
                                      + (level + 1 < Levels ? "|child" : ""));
    }
}

namespace {

// The calls of BinaryPropertyListWriter's piece-by-piece writing, counted only: what begin() is to
// be told before the same calls are made for real.
struct CountingWriter
{
    // This doubles as the next number to hand out, so the calls return running numbers from 0.
    quint64 nodes = 0;
    quint64 containers = 0;
    quint64 addString(const QString &) { return nodes++; }
    quint64 addInteger(qint64) { return nodes++; }
    quint64 addUid(quint64) { return nodes++; }
    // A container counts in both totals. The comma runs the first increment for its effect and
    // returns the node's number.
    quint64 addArray(const quint64 *, qsizetype) { return ++containers, nodes++; }
    quint64 addDictionary(const quint64 *, const quint64 *, qsizetype) { return ++containers, nodes++; }
};

// A binary keyed archive whose root object, of class "Twice", has the key "Value" twice (1, then
// 2) among many keys, and whose child "Child" of the same class has it twice among few; the
// archiver never writes such a thing, another writer may.
template <typename Writer>
quint64 writeArchiveWithARepeatedKey(Writer &writer)
{
    // Takes values that are already written and adds the keys now, then the dictionary itself. A
    // container is written after its contents because it refers to them by the numbers their calls
    // returned.
    const auto dictionary = [&writer](const std::vector<std::pair<QString, quint64>> &entries) {
        std::vector<quint64> keys;
        std::vector<quint64> values;
        for (const auto &[key, value] : entries) {
            keys.push_back(writer.addString(key));
            values.push_back(value);
        }
        return writer.addDictionary(keys.data(), values.data(), qsizetype(keys.size()));
    };
    // With the class, the eight numbered keys, the value written twice and the child, this object
    // has 12 entries. References to 3 and 2 mean places in the list of objects below, not the
    // writer's node numbers.
    std::vector<std::pair<QString, quint64>> many{{QStringLiteral("$class"), writer.addUid(3)},
                                                  {QStringLiteral("Value"), writer.addInteger(1)}};
    for (int i = 0; i < 8; ++i)
        many.push_back({QStringLiteral("k%1").arg(i), writer.addInteger(i)});
    many.push_back({QStringLiteral("Value"), writer.addInteger(2)});
    many.push_back({QStringLiteral("Child"), writer.addUid(2)});
    // The places are 0 for the null marker, 1 for the root object, 2 for its child and 3 for their
    // class. Braced lists are evaluated from left to right, so the counting run and the real run
    // make the same calls in the same order.
    const quint64 objects[] = {
        writer.addString(QStringLiteral("$null")),
        dictionary(many),
        dictionary({{QStringLiteral("$class"), writer.addUid(3)},
                    {QStringLiteral("Value"), writer.addInteger(1)},
                    {QStringLiteral("Value"), writer.addInteger(2)}}),
        [&] {
            const quint64 names[] = {writer.addString(QStringLiteral("Twice")), writer.addString(QStringLiteral("NSObject"))};
            return dictionary({{QStringLiteral("$classname"), writer.addString(QStringLiteral("Twice"))},
                               {QStringLiteral("$classes"), writer.addArray(names, 2)}});
        }(),
    };
    // The outermost dictionary comes last, and its number is what finish() is given as the root.
    return dictionary({{QStringLiteral("$archiver"), writer.addString(QStringLiteral("NSKeyedArchiver"))},
                       {QStringLiteral("$version"), writer.addInteger(100000)},
                       {QStringLiteral("$top"), dictionary({{QStringLiteral("root"), writer.addUid(1)}})},
                       {QStringLiteral("$objects"), writer.addArray(objects, 4)}});
}

} // namespace

// A key written twice in one object is read as the same entry whether the object has few keys
// (looked up as it stands) or many (read through a layout of its class's keys), and as the
// parser's own lookup answers it.
TEST(KeyedArchive, AKeyWrittenTwiceIsReadAlikeInObjectsWithFewKeysAndWithMany)
{
    CountingWriter counting;
    // A first run only counts, because begin() needs both totals before anything is written. The
    // second run uses the same template, so the totals fit.
    writeArchiveWithARepeatedKey(counting);
    BinaryPropertyListWriter writer;
    writer.begin(counting.nodes, counting.containers);
    ASSERT_TRUE(writer.finish(writeArchiveWithARepeatedKey(writer)));
    const QByteArray archive = writer.data();

    PropertyListDocument document;
    ASSERT_TRUE(document.parse(archive, PropertyList::Limits{}));
    const PropertyListDocument::Node objects = document.root().value(u"$objects");
    const std::vector<PropertyListDocument::Node> elements = objects.elements();
    ASSERT_EQ(elements.size(), 4u);
    // Both entries are kept; a layout of them would have to choose one itself.
    EXPECT_EQ(elements[1].size(), 12);
    // An empty layout is the parser's way of saying that it has none for this object, so the
    // unarchiver has to look its keys up in another way.
    EXPECT_EQ(elements[1].keyLayout().size(), 0);
    // The test does not say whether 1 or 2 is right. It takes the parser's answer as the measure
    // and asks the unarchiver for the same one.
    const qint64 parsersAnswer = elements[1].value(u"Value").toVariant().toLongLong();
    EXPECT_EQ(elements[2].value(u"Value").toVariant().toLongLong(), parsersAnswer);

    QList<qint32> read;
    QHash<QString, KeyedUnarchiver::Factory> classes;
    // The child is decoded in the middle, so its two reads fall between those of the root. The
    // child has no "Child" of its own, and the recursion ends there.
    classes.insert(QStringLiteral("Twice"), [&](KeyedUnarchiver &coder) -> ArchivableObjectPtr {
        read.append(coder.decodeInt32(QStringLiteral("Value")));
        coder.decodeObject(QStringLiteral("Child"));
        read.append(coder.decodeInt32(QStringLiteral("k7")));
        return std::make_shared<Peer>();
    });
    Error error;
    ASSERT_TRUE(KeyedUnarchiver::unarchivedObject(archive, classes, &error).isValid())
        << error.localizedFailureReason().toStdString();
    // In order: the root's value, the child's value, the child's missing "k7", which reads as 0,
    // and the root's "k7", which is 7.
    EXPECT_EQ(read, (QList<qint32>{qint32(parsersAnswer), qint32(parsersAnswer), 0, 7}));
}

TEST(KeyedArchive, TheBinaryFormIsTheArchiveTreeWritten)
{
    // Keys out of order and written twice: the last one counts, and "$class" stays the archiver's.
    // Objects of one class may write different keys.
    struct Repeater : ArchivableObject
    {
        explicit Repeater(bool extra = false) : extra(extra) {}
        bool extra;
        void encodeWithCoder(KeyedArchiver &coder) const override
        {
            // Written first when it is there, so objects of this class differ in their number of
            // keys and in where the shared ones stand.
            if (extra)
                coder.encodeInt32(7, QStringLiteral("Extra"));
            // Written again below as a double, so the later call has to replace the type as well
            // as the number.
            coder.encodeInt32(1, QStringLiteral("Zeta"));
            coder.encodeObject(QStringLiteral("first"), QStringLiteral("Alpha"));
            // This key belongs to the archive's own bookkeeping. If the value got through, the
            // object would lose its class and could not be decoded.
            coder.encodeInt64(-5, QStringLiteral("$class"));
            coder.encodeObject(QStringLiteral("second"), QStringLiteral("Alpha"));
            coder.encodeDouble(2.5, QStringLiteral("Zeta"));
            // Too large for the signed type, so it tests that unsigned numbers keep their own form
            // and do not come back negative.
            coder.encodeObject(QVariant::fromValue(std::numeric_limits<quint64>::max()), QStringLiteral("Unsigned"));
        }
        QStringList archiveClassNames() const override { return {QStringLiteral("Repeater"), QStringLiteral("NSObject")}; }
    };
    const auto request = sampleRequest();
    request->extra = everyValueKind();
    QVariantList many;
    for (int index = 0; index < 12000; ++index)
        many.append(ArchivableObject::toVariant(std::make_shared<Peer>(QStringLiteral("peer %1").arg(index))));
    struct Case
    {
        const char *name;
        QVariant root;
    };
    // The repeated keys come without the extra key, with it, and without it again, so a key list
    // kept from one object must not be used blindly for the next. In the longer lists, 200 peers
    // with a name each already make 400 objects, more than a one-byte reference can tell apart.
    const Case cases[] = {
        {"every value kind", QVariantList{ArchivableObject::toVariant(request), everyValueKind()}},
        {"repeated keys", QVariantList{ArchivableObject::toVariant(std::make_shared<Repeater>()),
                                       ArchivableObject::toVariant(std::make_shared<Repeater>(true)),
                                       ArchivableObject::toVariant(std::make_shared<Repeater>())}},
        {"empty list", QVariantList{}},
        {"a string", QStringLiteral("alone")},
        {"nil", QVariant()},
        {"more than 256 objects", many.mid(0, 200)},
        {"more than 65536 nodes", many},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KeyedArchiver archiver;
        // Three keys at the top, not in alphabetical order and one of them a plain bool, so "$top"
        // is tested beyond its usual single root.
        archiver.encodeObject(c.root, QStringLiteral("root"));
        archiver.encodeBool(true, QStringLiteral("flag"));
        archiver.encodeObject(QStringLiteral("top"), QStringLiteral("another"));
        // The bytes are made before the tree is asked for, so encoding must leave the archiver's
        // contents in place.
        const QByteArray written = archiver.encodedData();
        ASSERT_FALSE(written.isEmpty());
        EXPECT_EQ(written, PropertyList::toData(archiver.archiveDictionary(), PropertyList::Format::Binary));
    }

    QHash<QString, KeyedUnarchiver::Factory> classes;
    QStringList read;
    classes.insert(QStringLiteral("Repeater"), [&](KeyedUnarchiver &coder) -> ArchivableObjectPtr {
        // An absent "Extra" is noted as -1, because reading it would give 0 and hide that the key
        // was not there. "Alpha" and "Zeta" show which of their two values was kept.
        read.append(QStringLiteral("%1 %2 %3 %4")
                        .arg(coder.decodeString(QStringLiteral("Alpha")))
                        .arg(coder.decodeDouble(QStringLiteral("Zeta")))
                        .arg(coder.decodeObject(QStringLiteral("Unsigned")).toULongLong())
                        .arg(coder.containsValueForKey(QStringLiteral("Extra")) ? coder.decodeInt32(QStringLiteral("Extra")) : -1));
        return std::make_shared<Repeater>();
    });
    Error error;
    // Index 1 is the case with repeated keys, so the order of the cases above matters here.
    EXPECT_EQ(
        KeyedUnarchiver::unarchivedObject(KeyedArchiver::archivedDataWithRootObject(cases[1].root, &error), classes, &error)
            .toList()
            .size(),
        3)
        << error.localizedFailureReason().toStdString();
    // The 7 may appear only in the middle. Anywhere else it would mean that an object was read
    // with the keys of its neighbour.
    EXPECT_EQ(read, (QStringList{"second 2.5 18446744073709551615 -1", "second 2.5 18446744073709551615 7",
                                 "second 2.5 18446744073709551615 -1"}));

    // Text holding NUL is refused with the property-list writer's error, in either form.
    for (const auto format : {PropertyList::Format::Binary, PropertyList::Format::XML}) {
        // The NUL is tried once in a value, as "a" and NUL under "root", and once inside a key
        // whose value is a plain 1.
        for (const QString &key : {QStringLiteral("root"), QStringLiteral("ro") + QChar(0) + QStringLiteral("ot")}) {
            KeyedArchiver archiver;
            archiver.encodeObject(key == QLatin1String("root") ? QVariant(QStringLiteral("a") + QChar(0)) : QVariant(1),
                                  key);
            Error refused;
            // The refusal is reported when the data is asked for, and no partial data comes with
            // it.
            EXPECT_TRUE(archiver.encodedData(&refused, format).isEmpty());
            // This differs from the code for unreadable archives, so a caller can tell a failed
            // write from a damaged file.
            EXPECT_EQ(refused.code(), Error::FileWriteUnknownError);
        }
    }
}
