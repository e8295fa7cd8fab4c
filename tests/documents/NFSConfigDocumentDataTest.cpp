/*
 * Writes a document dictionary to bytes and reads it back, once as an XML property list and once
 * as a keyed archive, then feeds the writer and the reader input they must refuse. The same
 * shares, automounts and server settings go into both forms, so the two round trips differ only in
 * how the values are represented. The property-list result can be compared as a whole, while the
 * archive result is compared object by object. Refusals are checked by error domain, code and
 * text: 102 when writing an unknown type, 106 when reading a file that cannot be decoded.
 */
#include "documents/NFSConfigDocumentData.h"
#include "model/NFSAutoMountRequest.h"
#include "model/NFSExport.h"
#include "model/NFSSystemConfiguration.h"
#include "model/QRVTarnwickError.h"
#include "platform/KeyedArchiver.h"
#include "platform/PropertyList.h"

#include <gtest/gtest.h>

namespace {

std::shared_ptr<NFSExport> share(const QString &path, bool readOnly)
{
    auto exported = std::make_shared<NFSExport>();
    exported->setExportPath(path);
    exported->setIsReadOnly(readOnly);
    return exported;
}

std::shared_ptr<NFSAutoMountRequest> automount(const QString &specifier, const QString &mountPoint)
{
    auto request = std::make_shared<NFSAutoMountRequest>();
    request->setMountSpecifier(specifier);
    request->setMountPoint(mountPoint);
    return request;
}

// A document dictionary of every key, in the archive form (model objects) or the property-list form.
QVariantMap documentDictionary(bool asPropertyList)
{
    // The two shares carry opposite read-only flags, so a round trip that dropped the flag or
    // fixed it to one value would fail on one of them.
    const QList<std::shared_ptr<NFSExport>> shares = {share(QStringLiteral("/Users"), true),
                                                      share(QStringLiteral("/Volumes/Data"), false)};
    const QList<std::shared_ptr<NFSAutoMountRequest>> automounts = {
        automount(QStringLiteral("server:/exports/home"), QStringLiteral("/Network/home"))};
    auto settings = std::make_shared<NFSSystemConfiguration>();
    settings->setServerProtocolMode(2);
    QVariantMap dictionary;
    // The property-list form needs plain values, so each model object is converted first. The
    // archive form keeps the objects themselves, wrapped in variants, and leaves their encoding to
    // the archiver.
    if (asPropertyList) {
        QVariantList sharesList, automountsList;
        for (const auto &exported : shares)
            sharesList.append(exported->propertyList());
        for (const auto &request : automounts)
            automountsList.append(request->propertyList());
        dictionary.insert(QStringLiteral("Exports"), sharesList);
        // Automounts sit one level deeper than the shares, in a map under "file". The archive test
        // has to unwrap the same two levels to reach the list.
        dictionary.insert(QStringLiteral("AutoMountEntries"), QVariantMap{{QStringLiteral("file"), automountsList}});
        dictionary.insert(QStringLiteral("ServerConfiguration"), settings->propertyListForArea(2));
    } else {
        dictionary.insert(QStringLiteral("Exports"), ArchivableObject::toVariantList(shares));
        dictionary.insert(QStringLiteral("AutoMountEntries"),
                          QVariantMap{{QStringLiteral("file"), ArchivableObject::toVariantList(automounts)}});
        dictionary.insert(QStringLiteral("ServerConfiguration"), ArchivableObject::toVariant(settings));
    }
    return dictionary;
}

TEST(NFSConfigDocumentDataTest, PropertyListDocumentsReadBackEqual)
{
    const QVariantMap written = documentDictionary(true);
    Error error;
    const QByteArray data = NFSConfigDocumentData::dataOfType(written, NFSConfigDocumentData::PropertyListType, &error);
    // Empty data is how the writer reports failure, so the test stops here instead of passing
    // nothing on to the reader.
    ASSERT_FALSE(data.isEmpty()) << error.localizedDescription().toStdString();
    EXPECT_TRUE(data.startsWith("<?xml")) << "the XML type is written as an XML property list";
    // The first argument picks the decoder and has to agree with the type used for writing: true
    // for the property list, false for the archive.
    const auto read = NFSConfigDocumentData::readConfigurationAsPropertyList(true, data, &error);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(PropertyList::valuesEqual(*read, written));
}

TEST(NFSConfigDocumentDataTest, ArchiveDocumentsReadBackEqual)
{
    const QVariantMap written = documentDictionary(false);
    Error error;
    const QByteArray data = NFSConfigDocumentData::dataOfType(written, NFSConfigDocumentData::ArchiveType, &error);
    ASSERT_FALSE(data.isEmpty()) << error.localizedDescription().toStdString();
    const auto read = NFSConfigDocumentData::readConfigurationAsPropertyList(false, data, &error);
    ASSERT_TRUE(read.has_value()) << error.localizedRecoverySuggestion().toStdString();
    // A QVariantMap keeps its keys sorted, so this compares which keys exist, whatever order they
    // were inserted in.
    ASSERT_EQ(read->keys(), written.keys());

    const QVariantList shares = read->value(QStringLiteral("Exports")).toList();
    const QVariantList original = written.value(QStringLiteral("Exports")).toList();
    ASSERT_EQ(shares.size(), original.size());
    for (qsizetype index = 0; index < shares.size(); ++index) {
        // Decoding creates new objects, so shares are compared through isEqual and not by pointer.
        // The sizes were asserted equal above, which keeps the index valid in both lists.
        auto readShare = ArchivableObject::cast<NFSExport>(shares.at(index));
        ASSERT_TRUE(readShare);
        EXPECT_TRUE(readShare->isEqual(ArchivableObject::cast<NFSExport>(original.at(index)).get()));
    }
    const QVariantList automounts =
        read->value(QStringLiteral("AutoMountEntries")).toMap().value(QStringLiteral("file")).toList();
    ASSERT_EQ(automounts.size(), 1);
    auto readAutomount = ArchivableObject::cast<NFSAutoMountRequest>(automounts.first());
    ASSERT_TRUE(readAutomount);
    // The expected request is built afresh from the strings documentDictionary uses, so a change
    // to the automount there has to be repeated here.
    EXPECT_EQ(readAutomount->propertyList(), automount(QStringLiteral("server:/exports/home"), QStringLiteral("/Network/home"))->propertyList());
    auto settings = ArchivableObject::cast<NFSSystemConfiguration>(read->value(QStringLiteral("ServerConfiguration")));
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->propertyList(),
              ArchivableObject::cast<NFSSystemConfiguration>(written.value(QStringLiteral("ServerConfiguration")))->propertyList());
}

TEST(NFSConfigDocumentDataTest, UnknownTypesAreRefusedWith102)
{
    Error error;
    // The dictionary is empty, so only the type can cause the refusal. The same type name must
    // then appear word for word in the recovery suggestion.
    EXPECT_TRUE(NFSConfigDocumentData::dataOfType({}, QStringLiteral("public.plain-text"), &error).isEmpty());
    EXPECT_EQ(error.domain(), QRVTarnwickError::Domain);
    EXPECT_EQ(error.code(), 102);
    EXPECT_EQ(error.localizedRecoverySuggestion(),
              QStringLiteral("The document type named 'public.plain-text' is unknown. It is not possible to create a file for that type."));
}

// An archive whose root is an object of a class a document never holds.
QByteArray archiveOfForeignClass()
{
    // Starting from the dictionary of an unused archiver supplies the surrounding archive entries.
    // Only the root reference and the object table are replaced, so the class is what the reader
    // should object to.
    QVariantMap archive = KeyedArchiver().archiveDictionary();
    archive[QStringLiteral("$top")] = QVariantMap{{QStringLiteral("root"), QVariant::fromValue(PropertyListUid{1})}};
    // A uid is an index into this list. The root's uid 1 leads to the second entry, whose $class
    // uid 2 leads to the third, the class description. Adding or moving an entry means renumbering
    // both uids.
    archive[QStringLiteral("$objects")] = QVariantList{
        QStringLiteral("$null"),
        QVariantMap{{QStringLiteral("$class"), QVariant::fromValue(PropertyListUid{2})}},
        QVariantMap{{QStringLiteral("$classname"), QStringLiteral("NSURLSession")},
                    {QStringLiteral("$classes"), QStringList{QStringLiteral("NSURLSession"), QStringLiteral("NSObject")}}}};
    return PropertyList::toData(archive, PropertyList::Format::Binary);
}

TEST(NFSConfigDocumentDataTest, MalformedFilesAreRefusedWith106)
{
    const QByteArray goodArchive = NFSConfigDocumentData::dataOfType(documentDictionary(false), NFSConfigDocumentData::ArchiveType, nullptr);
    // Without this check an empty archive would turn the cut-in-half case into a second test of
    // empty input.
    ASSERT_FALSE(goodArchive.isEmpty());
    struct Case
    {
        const char *name;
        bool asPropertyList;
        QByteArray data;
    };
    // Three cases go through the property-list decoder and four through the archive decoder. Some
    // are broken bytes, others are well-formed data with the wrong root or in the other format.
    const QList<Case> cases = {
        {"empty XML file", true, QByteArray()},
        {"text that is no property list", true, QByteArrayLiteral("Exports = /Users")},
        {"a property list whose root is an array", true,
         PropertyList::toData(QVariantList{QStringLiteral("Exports")}, PropertyList::Format::XML)},
        {"an XML property list given as an archive", false,
         PropertyList::toData(documentDictionary(true), PropertyList::Format::XML)},
        {"an archive of a class documents never hold", false, archiveOfForeignClass()},
        {"an archive cut in half", false, goodArchive.left(goodArchive.size() / 2)},
        {"an archive whose root is a string", false, KeyedArchiver::archivedDataWithRootObject(QStringLiteral("Exports"))},
    };
    for (const Case &testCase : cases) {
        // A fresh error for each case keeps the domain and code of the previous one from
        // satisfying the checks.
        Error error;
        const auto read = NFSConfigDocumentData::readConfigurationAsPropertyList(testCase.asPropertyList, testCase.data, &error);
        EXPECT_FALSE(read.has_value()) << testCase.name;
        EXPECT_EQ(error.domain(), QRVTarnwickError::Domain) << testCase.name;
        EXPECT_EQ(error.code(), 106) << testCase.name;
        EXPECT_EQ(error.localizedDescription(), QStringLiteral("The specified file is invalid.")) << testCase.name;
        EXPECT_TRUE(error.localizedRecoverySuggestion().startsWith(
            QStringLiteral("The contents of the specified file could not be decoded correctly. The detailed error message is: ")))
            << testCase.name;
        // The fixed prefix checked above is 98 characters long, its final space included, so a
        // size over 98 means that at least one character of detail follows it.
        EXPECT_GT(error.localizedRecoverySuggestion().size(), 98) << testCase.name << ": the reader's reason is missing";
    }
}

} // namespace
