/*
 * Checks the text report made from an NFS mount's information block, and the way that block is
 * fetched. A block travels in XDR form, as 4-byte big-endian words; it can hold original
 * arguments, current arguments and a current location, each with its own section in the report.
 * Some tests encode arguments, damage single words and compare the whole report or the error code,
 * while others decode one record directly. The later tests go through a shared kernel source or a
 * simulated mount table, from mount path to block to report. The last one installs a translator to
 * see which translated formats are accepted.
 */
#include "model/NFSMountInfo.h"
#include "platform/KernelNFSSource.h"
#include "platform/NFSMountInformation.h"
#include "platform/SimulatedKernelNFSSource.h"
#include "platform/SimulatedMountTable.h"
#include "platform/StringTable.h"
#include "platform/XDRReader.h"
#include "support/BlobKernelNFSSource.h"
#include "support/CapturingLogSink.h"
#include "support/KernelBlobFixtures.h"
#include "support/TemporarySystemRoot.h"

#include <QCoreApplication>
#include <QTranslator>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

namespace {

using Arguments = NFSMountArguments;

// A block with only current arguments: its record starts at byte 20, after the version, the
// length, the one-word attribute bitmap and the record's length word.
constexpr qsizetype RecordStart = 20;

// The smallest record the cases start from: version 3 and a mounted-from text. An attribute is
// marked with set() apart from storing its value, so a case that adds a field has to do both. The
// text is four bytes long and needs no XDR padding.
Arguments simpleArguments()
{
    Arguments arguments;
    arguments.set(Arguments::NFSVersionAttribute);
    arguments.nfsVersion = 3;
    arguments.set(Arguments::MountedFromAttribute);
    arguments.mountedFrom = "s:/e";
    return arguments;
}

// The original arguments and the current location stay unset, which is what puts the record at
// RecordStart.
QByteArray currentOnly(const Arguments &arguments)
{
    NFSMountInformation information;
    information.currentArguments = arguments;
    return information.encoded();
}

// Overwrites one big-endian word. The data are taken by value, so the caller's block stays as it
// was and can serve several cases. The offset counts from the start of the block, not of the
// record, and four bytes must exist there.
QByteArray withWord(QByteArray data, qsizetype offset, uint32_t value)
{
    qToBigEndian(value, data.data() + offset);
    return data;
}

// The heading line is already written when the arguments turn out to be unreadable, so the
// expected text holds both that line and the error line with its number.
QString parsingError(int error)
{
    return QStringLiteral("/Volumes/share from server:/export\n/Volumes/share error parsing mount info (%1)\n").arg(error);
}

// Both texts go in through a single arg() call, since chained calls would also search the text
// inserted first for place markers. The second text brings its own line ends; when it is left out,
// only the closing empty line follows the parameters.
QString effective(const QString &parameters, const QString &more = QString())
{
    return QStringLiteral("/Volumes/share from server:/export\n**** Effective mount options:\n"
                          "\tGeneral mount flags: 0x0\n\tNFS parameters:%1\n%2\n")
        .arg(parameters, more);
}

} // namespace

TEST(NFSMountInfo, ReportOfAFullMountInformationBlock)
{
    EXPECT_EQ(NFSMountInfo::descriptionForMountListEntry(KernelBlobFixtures::mountListEntry(), KernelBlobFixtures::fullMountInformation().encoded()), KernelBlobFixtures::FullMountReport);
}

TEST(NFSMountInfo, MalformedAndUnusualBlocks)
{
    struct Case
    {
        const char *name;
        std::function<QByteArray()> block;
        QString expected; // null: no report at all
    };
    // Returns a function that builds the block later, when the loop runs the case. The change is
    // captured by value because the parameter is gone by then. The encoder fills in the lengths,
    // so these blocks are well formed and only the changed field can be refused.
    auto modified = [](std::function<void(Arguments &)> change) {
        return [change] {
            Arguments arguments = simpleArguments();
            change(arguments);
            return currentOnly(arguments);
        };
    };
    // Offsets used below: byte 0 is the block's version, 4 its length, 8 the number of bitmap
    // words, 12 the bitmap and 16 the record's length. Inside the record, +0 is the arguments
    // version, +4 the length again, +8 the XDR arguments version, +12 and +16 the attribute
    // bitmap, and +20 the length of the attributes.
    const QByteArray simple = currentOnly(simpleArguments());
    // The cases follow the order of decoding. If the block ends before its bitmap is complete,
    // there is no report. A wrong version or length gives one line, and a bad record gives the
    // heading and an error number. In "record cut off" the block's length word is lowered by 4
    // together with the data, so the block itself is consistent and only the record's own length
    // runs past the end, which gives ENOMEM.
    const Case cases[] = {
        {"empty block", [] { return QByteArray(); }, QString()},
        {"version only", [] { return QByteArray(4, '\0'); }, QString()},
        {"bitmap cut off", [&] { return withWord(simple.left(12), 4, 12); }, QString()},
        {"unknown version", [&] { return withWord(simple, 0, 1); },
         QStringLiteral("/Volumes/share unknown mount info version 1\n\n")},
        {"length beyond the block",
         [&] { return withWord(simple + QByteArray(4096 - simple.size(), '\0'), 4, 5000); },
         QStringLiteral("/Volumes/share bogus mount info length: 5000 > 4096\n\n")},
        {"record cut off", [&] { return withWord(simple.left(simple.size() - 4), 4, uint32_t(simple.size() - 4)); },
         parsingError(ENOMEM)},
        {"record length word differs from its given length",
         [&] { return withWord(simple, RecordStart + 4, uint32_t(simple.size() - RecordStart + 4)); },
         parsingError(XDRReader::BadStructure)},
        {"record of 8 bytes", [&] { return withWord(simple, RecordStart - 4, 8); }, parsingError(XDRReader::BadStructure)},
        {"XDR arguments version 1", [&] { return withWord(simple, RecordStart + 8, 1); }, parsingError(EINVAL)},
        {"arguments version 89", modified([](Arguments &a) { a.version = 89; }), parsingError(XDRReader::BadStructure)},
        {"attributes longer than the record", [&] { return withWord(simple, RecordStart + 20, 0x7FFFFFF0); },
         parsingError(EINVAL)},
        {"six security flavours",
         modified([](Arguments &a) {
             a.set(Arguments::SecurityAttribute);
             // Each flavour is an ordinary one, so it is the number of six that is refused. The
             // list is not cut to the flavours that would fit.
             a.securityFlavors = {1, 1, 1, 1, 1, 1};
         }),
         parsingError(EINVAL)},
        {"four encryption types",
         modified([](Arguments &a) {
             a.set(Arguments::KerberosEncryptionTypesAttribute);
             // Type 17 is a known type, so again only the number of entries can be the cause.
             a.encryptionTypes = {17, 17, 17, 17};
         }),
         parsingError(EINVAL)},
        {"file handle of 129 bytes",
         modified([](Arguments &a) {
             a.set(Arguments::FileHandleAttribute);
             // One byte more than the 128 that NFS version 4 allows for a file handle. This limit
             // reports BadStructure, while the list limits above report EINVAL.
             a.fileHandle = QByteArray(129, 'h');
         }),
         parsingError(XDRReader::BadStructure)},
        {"socket type of 6 bytes",
         modified([](Arguments &a) {
             a.set(Arguments::SocketTypeAttribute);
             // The text begins with a usable type name, but six bytes are too many. It must be
             // refused and not shortened to "tcp6".
             a.socketType = "tcp6xx";
         }),
         parsingError(XDRReader::BadStructure)},
        {"empty mounted-from text", modified([](Arguments &a) { a.mountedFrom.clear(); }), parsingError(EINVAL)},
        {"mounted-from text of 1025 bytes", modified([](Arguments &a) { a.mountedFrom = QByteArray(1025, 'm'); }),
         parsingError(EINVAL)},
        {"256 servers",
         modified([](Arguments &a) {
             a.set(Arguments::FileSystemLocationsAttribute);
             // One location with 256 equal servers that have no addresses and no path, so nothing
             // but the number of servers is out of range.
             a.locations = {{QList<Arguments::Server>(256, {"s", {}}), {}}};
         }),
         parsingError(EINVAL)},
        {"address of 256 bytes",
         modified([](Arguments &a) {
             a.set(Arguments::FileSystemLocationsAttribute);
             // A single server with a single address, so only the length of the address text can
             // be refused.
             a.locations = {{{{"s", {QByteArray(256, '1')}}}, {}}};
         }),
         parsingError(EINVAL)},
        // Counts of zero name nothing: no "sec=" or "etype=" word.
        {"empty flavour and type lists",
         modified([](Arguments &a) {
             a.set(Arguments::SecurityAttribute);
             a.set(Arguments::KerberosEncryptionTypesAttribute);
         }),
         effective(QStringLiteral(" vers=3"))},
        // Without original arguments the record's own version decides the location form.
        {"current record without original arguments",
         modified([](Arguments &a) {
             a.set(Arguments::FileSystemLocationsAttribute);
             a.locations = {{{{"s", {"192.0.2.9", "192.0.2.10"}}}, {"e"}}};
         }),
         effective(QStringLiteral(" vers=3"), QStringLiteral("\tFile system locations:\n\t /e @ s (192.0.2.9,192.0.2.10)\n"))},
        {"older original record",
         [] {
             NFSMountInformation information;
             Arguments arguments = simpleArguments();
             arguments.version = 87;
             arguments.set(Arguments::FileSystemLocationsAttribute);
             arguments.locations = {{{{"s", {"192.0.2.9", "192.0.2.10"}}}, {"e"}}};
             // Only the original arguments are set, so the report has the section of original
             // options and none of effective ones.
             information.originalArguments = arguments;
             return information.encoded();
         },
         QStringLiteral("/Volumes/share from server:/export\n**** Original mount options:\n"
                        "\tGeneral mount flags: 0x0\n\tNFS parameters: vers=3\n"
                        "\tFile system locations:\n\t s:/e (192.0.2.9)\n\n")},
        {"one location, server and address: no current location",
         [] {
             NFSMountInformation information;
             Arguments arguments = simpleArguments();
             arguments.set(Arguments::FileSystemLocationsAttribute);
             // With one location, one server and one address there is only one possible current
             // location. The report leaves that line out although the block contains it. The
             // location has no path components, which prints as "/".
             arguments.locations = {{{{"s", {"192.0.2.9"}}}, {}}};
             information.currentArguments = arguments;
             information.currentLocation = NFSMountInformation::CurrentLocation{};
             return information.encoded();
         },
         effective(QStringLiteral(" vers=3"), QStringLiteral("\tFile system locations:\n\t / @ s (192.0.2.9)\n"))},
        {"current location outside the lists",
         [] {
             NFSMountInformation information;
             Arguments arguments = simpleArguments();
             arguments.set(Arguments::FileSystemLocationsAttribute);
             arguments.locations = {{{{"s", {"192.0.2.9"}}, {"t", {}}}, {}}};
             information.currentArguments = arguments;
             // The four numbers are flags, location, server and address, as the expected text
             // shows. Location 0 exists and server 1 is "t", but "t" has no addresses, so address
             // 0 is already outside its list. The report prints the numbers and <invalid> instead
             // of reading past the end.
             information.currentLocation = NFSMountInformation::CurrentLocation{0, 0, 1, 0};
             return information.encoded();
         },
         effective(QStringLiteral(" vers=3"),
                   QStringLiteral("\tFile system locations:\n\t / @ s (192.0.2.9) t ()\n\tCurrent location: 0x0 0 1 0: <invalid>\n"))},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        const QString text = NFSMountInfo::descriptionForMountListEntry(KernelBlobFixtures::mountListEntry(), test.block());
        // QString treats a null and an empty string as equal, so the difference between no report
        // and an empty one needs a check of its own.
        EXPECT_EQ(text.isNull(), test.expected.isNull());
        EXPECT_EQ(text, test.expected);
    }
}

TEST(NFSMountInfo, OptionsOfOneRecord)
{
    struct Case
    {
        const char *name;
        std::function<void(Arguments &)> change;
        QString parameters;
    };
    // Each case starts from empty arguments, so its words are the only ones in the output. The
    // expected order is the order of printing, which differs from the order in which the fields
    // are set here.
    const Case cases[] = {
        {"version with minor", [](Arguments &a) {
             a.set(Arguments::NFSVersionAttribute);
             a.nfsVersion = 4;
             a.set(Arguments::NFSMinorVersionAttribute);
             a.nfsMinorVersion = 1;
         }, QStringLiteral(" vers=4.1")},
        {"every flag set", [](Arguments &a) {
             // The bound is inclusive, since MountUDPFlag itself must be set as well. Its word
             // "mntudp" is printed first although it comes last in this loop.
             for (uint32_t flag = 0; flag <= Arguments::MountUDPFlag; ++flag)
                 a.setFlag(Arguments::MountFlag(flag), true);
         }, QStringLiteral(" mntudp,soft,intr,resvport,noconn,nocallback,nonegnamecache,namedattr,noacl,aclonly,callumnt,"
                           "noquota,rdirplus,dumbtimr,mutejukebox,ephemeral,nfc")},
        {"every flag clear", [](Arguments &a) {
             // A flag that is set to false is not the same as one never mentioned: it prints its
             // opposite, such as "hard" for "soft" or "conn" for "noconn". In the cases that never
             // touch the flags, none of these words appear.
             for (uint32_t flag = 0; flag <= Arguments::MountUDPFlag; ++flag)
                 a.setFlag(Arguments::MountFlag(flag), false);
         }, QStringLiteral(" nomntudp,hard,nointr,noresvport,conn,callback,negnamecache,nonamedattr,acl,noaclonly,nocallumnt,"
                           "quota,nordirplus,nodumbtimr,nomutejukebox,noephemeral,nonfc")},
        {"numbers and times", [](Arguments &a) {
             for (auto attribute : {Arguments::ReadAheadAttribute, Arguments::ReadDirSizeAttribute, Arguments::MountPortAttribute,
                                    Arguments::SoftRetryCountAttribute, Arguments::MaxGroupListAttribute,
                                    Arguments::AttributeCacheRegularMinimum, Arguments::AttributeCacheDirectoryMaximum,
                                    Arguments::DeadTimeoutAttribute, Arguments::RequestTimeoutAttribute,
                                    Arguments::LockModeAttribute})
                 a.set(attribute);
             a.readAhead = 16;
             a.readDirSize = 8192;
             a.mountPort = 635;
             a.softRetryCount = 3;
             a.maxGroupList = 16;
             // Times are seconds and nanoseconds. The fraction is dropped, not rounded, so this
             // prints as 5 and not as 6.
             a.attributeCacheRegularMinimum = {5, 999999999};
             a.attributeCacheDirectoryMaximum = {60, 0};
             // Printed in whole seconds, unlike the request timeout below, which is given in
             // tenths.
             a.deadTimeout = {45, 0};
             // 400 million seconds in tenths do not fit 32 bits.
             a.requestTimeout = {400000000, 0};
             a.lockMode = 3; // no such mode: no word
         }, QStringLiteral(" mountport=635,readahead=16,dsize=8192,timeo=4000000000,retrans=3,maxgroups=16,acregmin=5,"
                           "acdirmax=60,deadtimeout=45")},
        {"socket types and principals", [](Arguments &a) {
             a.set(Arguments::SocketTypeAttribute);
             // The trailing digit is not part of the option, so this prints as "proto=udp".
             a.socketType = "udp4";
             a.set(Arguments::KerberosPrincipalAttribute);
             a.principal = "user@EXAMPLE.COM";
             a.set(Arguments::KerberosServicePrincipalAttribute);
             a.servicePrincipal = "nfs/server";
         }, QStringLiteral(" proto=udp,principal=user@EXAMPLE.COM,sprincipal=nfs/server")},
        {"unknown flavour and encryption type, first type selected", [](Arguments &a) {
             a.set(Arguments::SecurityAttribute);
             // 0 is a known flavour and prints as "none"; 7 has no name and becomes "?". The
             // unknown entry keeps its place in the list.
             a.securityFlavors = {0, 7};
             a.set(Arguments::KerberosEncryptionTypesAttribute);
             // The star marks the selected type. No selection is made here, so it falls on the
             // first entry, and the unknown type 99 prints as "?" without hiding its neighbour.
             a.encryptionTypes = {16, 99};
         }, QStringLiteral(" sec=none:?,etype=*des3-cbc-sha1-kd:?")},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        Arguments arguments;
        test.change(arguments);
        // Through the wire form, so that the decoding order is what is tested too.
        const QByteArray record = arguments.encoded();
        XDRReader reader(record);
        Arguments decoded;
        ASSERT_EQ(NFSMountInfo::decodeMountArguments(reader, uint64_t(record.size()), &decoded), 0);
        // Success alone would not show that a field was skipped or left over, so the reader must
        // also stand exactly at the end of the record.
        EXPECT_EQ(reader.remaining(), 0u);
        // The version is passed separately from the arguments because in a full report it can come
        // from another record: it chooses the form of the file system locations.
        EXPECT_EQ(NFSMountInfo::descriptionOfMountArguments(decoded, decoded.version),
                  QStringLiteral("\tGeneral mount flags: 0x0\n\tNFS parameters:%1\n").arg(test.parameters));
    }
}

TEST(NFSMountInfo, RecordsAreReadInTheKernelsAttributeOrder)
{
    // Written word by word, not by the encoder: bit 27 comes right after bit 2, bit 28 after bit 12.
    QList<uint32_t> words{88, 0, 0, 1, (1u << 1) | (1u << 2) | (1u << 27) | (1u << 3) | (1u << 12) | (1u << 28) | (1u << 13),
                          0, 4, 1, 0x40000, 0x40001, 65536, 1, 390005, 2, 1, 17, 18, 32};
    // The lengths can be filled in only when the list is complete. It has 18 words, so the record
    // is 18 * 4 = 72 bytes long.
    words[1] = uint32_t(words.size() * 4);
    // The attributes begin after the first six words: (18 - 6) * 4 = 48 bytes.
    words[5] = uint32_t((words.size() - 6) * 4);
    QByteArray record;
    for (uint32_t word : words) {
        const uint32_t bigEndian = qToBigEndian(word);
        record.append(reinterpret_cast<const char *>(&bigEndian), 4);
    }
    XDRReader reader(record);
    Arguments decoded;
    ASSERT_EQ(NFSMountInfo::decodeMountArguments(reader, uint64_t(record.size()), &decoded), 0);
    // In reading order the values are version 4, minor version 1, two words for bit 27, read size
    // 65536, one flavour (390005), two encryption types and 32 groups. The words for bit 27 are
    // read but not printed; were they skipped, 0x40000 would be taken for the read size. The word
    // after the type count is the selection: index 1 puts the star on the second type, 18.
    EXPECT_EQ(NFSMountInfo::descriptionOfMountArguments(decoded, 88),
              QStringLiteral("\tGeneral mount flags: 0x0\n\tNFS parameters: vers=4.1,rsize=65536,maxgroups=32,sec=krb5p,"
                             "etype=aes128-cts-hmac-sha1-96:*aes256-cts-hmac-sha1-96\n"));
}

TEST(NFSMountInfo, RequestRetriesWithTheReportedLength)
{
    CapturingLogSink log;
    BlobKernelNFSSource source;
    KernelNFSSource::setShared(&source);
    const int32_t id[2] = {int32_t(0x7E000001), 0x6969};
    // The zero bytes push the block past the first buffer of 4096 bytes and so force a second
    // call. The fetched block must include them, as it is returned at its full length.
    const QByteArray information = KernelBlobFixtures::fullMountInformation().encoded() + QByteArray(5000, '\0');
    source.setBlob(KernelNFSSource::MountInformationSelector, information);
    QByteArray block;
    EXPECT_EQ(NFSMountInfo::fetchNFSMountInfo(id, &block), 0);
    EXPECT_EQ(block, information);
    // The second buffer has exactly the reported length, with no room for growth. A block that
    // grows between the two calls therefore ends in ENOMEM, as one of the cases below shows.
    EXPECT_EQ(source.bufferSizes(KernelNFSSource::MountInformationSelector),
              (QList<std::size_t>{4096, std::size_t(information.size())}));
    // Both words of the file system id are sent in big-endian order, most significant byte first,
    // whatever the byte order of the machine.
    EXPECT_EQ(source.lastRequest(), QByteArray::fromHex("7e00000100006969"));
    EXPECT_TRUE(log.messages().isEmpty());

    struct Case
    {
        const char *name;
        std::function<void(BlobKernelNFSSource &)> setUp;
        int error;
        QString logLine;
    };
    // Each failure has to give its own return value and exactly one error line. An answer of no
    // bytes is treated like a wrong version, because there is no version word to accept. The case
    // "grew again" returns twice the data on the second call and must not lead to a third.
    const Case cases[] = {
        {"no NFS", [](BlobKernelNFSSource &s) { s.setWithoutNFS(true); }, ENOTSUP,
         QStringLiteral("getvfsbyname() has no support for NFS in this operating system!")},
        {"query fails", [](BlobKernelNFSSource &s) { s.setError(KernelNFSSource::MountInformationSelector, EIO); }, EIO,
         QStringLiteral("Mount info sysctl failed for NFS.")},
        {"grew again", [&](BlobKernelNFSSource &s) {
             s.setBlob(KernelNFSSource::MountInformationSelector, information);
             s.setLaterBlob(KernelNFSSource::MountInformationSelector, information + information);
         }, ENOMEM, QStringLiteral("Mount info sysctl failed for NFS.")},
        {"other version", [](BlobKernelNFSSource &s) {
             s.setBlob(KernelNFSSource::MountInformationSelector, QByteArray::fromHex("0000000100000008"));
         }, XDRReader::BadStructure, QStringLiteral("Mount info version mismatch for NFS.")},
        {"nothing returned", [](BlobKernelNFSSource &s) { s.setBlob(KernelNFSSource::MountInformationSelector, {}); },
         XDRReader::BadStructure, QStringLiteral("Mount info version mismatch for NFS.")},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // One sink serves the whole test, so the line of the previous case has to be removed
        // before the next exact comparison.
        log.clear();
        BlobKernelNFSSource failing;
        test.setUp(failing);
        // The fetch takes no source argument and asks the shared one, so each case has to install
        // its own source first.
        KernelNFSSource::setShared(&failing);
        QByteArray failedBlock;
        EXPECT_EQ(NFSMountInfo::fetchNFSMountInfo(id, &failedBlock), test.error);
        EXPECT_EQ(log.messages(LogLevel::Error), QStringList{test.logLine});
    }
    // The sources installed above are local, so the shared pointer must not keep the address of
    // one beyond this test.
    KernelNFSSource::setShared(nullptr);
}

TEST(NFSMountInfo, ReportForAMountPointOfTheSimulatedKernel)
{
    TemporarySystemRoot root;
    auto mount = [](const QString &mountPoint, const QString &type, quint32 id, const QByteArray &information) {
        SimulatedMountTable::Mount result;
        result.mountPoint = mountPoint;
        result.source = QStringLiteral("server:/export");
        result.type = type;
        result.fileSystemID = id;
        // A null array leaves the property out altogether, which stands for a mount whose
        // information the kernel does not supply.
        if (!information.isNull())
            result.otherProperties.insert(SimulatedKernelNFSSource::MountInformationKey, information);
        return result;
    };
    // The automounter's trigger sits on the same path as the NFS mount it made.
    ASSERT_TRUE(SimulatedMountTable::write({
        mount(QStringLiteral("/Volumes/share"), QStringLiteral("autofs"), 1, currentOnly(simpleArguments())),
        mount(QStringLiteral("/Volumes/share"), QStringLiteral("nfs"), 2, KernelBlobFixtures::fullMountInformation().encoded()),
        mount(QStringLiteral("/Volumes/other"), QStringLiteral("nfs"), 3, QByteArray()),
    }));
    CapturingLogSink log;
    // The doubled slash at the end must not prevent the match. Two mounts share this path, and the
    // autofs one carries readable information of its own, so choosing the wrong one would produce
    // a different report and not an error.
    const auto info = NFSMountInfo::initForMountPath(QStringLiteral("/Volumes/share//"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->localizedDescription(), KernelBlobFixtures::FullMountReport);
    // Has to come before the next lookup, which logs an error into the same sink.
    EXPECT_TRUE(log.messages().isEmpty());

    const auto other = NFSMountInfo::initForMountPath(QStringLiteral("/Volumes/other"));
    ASSERT_TRUE(other);
    // The mount is found but has no information block. The object is still created; the failure
    // shows as a null description and a log line that names the path.
    EXPECT_TRUE(other->localizedDescription().isNull());
    EXPECT_TRUE(log.contains(LogLevel::Error, QStringLiteral("Could not decode mount info for '/Volumes/other'.")));

    // A path where nothing is mounted also gives an object without a description. Only the null
    // path at the end gives no object at all.
    const auto missing = NFSMountInfo::initForMountPath(QStringLiteral("/Volumes/none"));
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->localizedDescription().isNull());
    EXPECT_FALSE(NFSMountInfo::initForMountPath(QString()));
}

namespace {

// Supplies German texts for four formats of the report. Two keep the conversions of the English
// format and must be used; two change them and must be rejected, after which the English text
// appears.
class FormatTranslator : public QTranslator
{
public:
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        // Only strings of the report's own table are translated. Lookups from other contexts get a
        // null string and stay as they are.
        if (qstrcmp(context, StringTable::MainTable) != 0)
            return QString();
        if (qstrcmp(sourceText, "%s from %s\n") == 0)
            return QStringLiteral("%s von %s\n");
        // Conversions that differ from the English ones would read arguments that are not there.
        if (qstrcmp(sourceText, "\tStatus flags: 0x%x") == 0)
            return QStringLiteral("\tStatus: %s");
        // The English heading has no conversion, so even one added to the translation makes it
        // unusable: formatting would look for an argument that was never passed.
        if (qstrcmp(sourceText, "**** Effective mount options:\n") == 0)
            return QStringLiteral("**** Wirksame Optionen %n:\n");
        if (qstrcmp(sourceText, "**** Original mount options:\n") == 0)
            return QStringLiteral("**** Ursprüngliche Optionen:\n");
        // A null string means that there is no translation, so the source text is used.
        return QString();
    }

    // No translation file is loaded, so the base class would call this translator empty, and
    // installTranslator() would then return false. The texts come from translate() alone.
    bool isEmpty() const override { return false; }
};

} // namespace

TEST(NFSMountInfo, LocalizedFormatsOnlyWithTheEnglishConversions)
{
    FormatTranslator translator;
    QCoreApplication::installTranslator(&translator);
    const QString text = NFSMountInfo::descriptionForMountListEntry(KernelBlobFixtures::mountListEntry(), KernelBlobFixtures::fullMountInformation().encoded());
    // The report is complete by now. Removing the translator before the checks keeps it from
    // affecting later tests, even when a check fails.
    QCoreApplication::removeTranslator(&translator);
    // The first line and the original heading keep the English conversions and appear in German.
    // The checks after this one want English text, because the translated effective heading adds a
    // conversion and the translated status line turns a number into a string.
    EXPECT_TRUE(text.startsWith(QStringLiteral("/Volumes/share von server:/export\n**** Ursprüngliche Optionen:\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\n**** Effective mount options:\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\tStatus flags: 0x3,dead")));
}
