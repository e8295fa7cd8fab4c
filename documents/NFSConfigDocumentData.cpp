/*
 * Turns a document dictionary into file bytes and back, as an XML property list or a keyed
 * archive, and builds the errors for what fails. Writing resolves the type string itself, while
 * reading takes the format as a flag, so its caller must have resolved the type first. Writing
 * passes the caller's error pointer straight to the writer or archiver; reading wraps the
 * decoder's error in the invalid-file error. No state is kept between calls.
 */
#include "documents/NFSConfigDocumentData.h"

#include "model/NFSAutoMountRequest.h"
#include "model/NFSExport.h"
#include "model/NFSSystemConfiguration.h"
#include "model/QRVTarnwickError.h"
#include "platform/KeyedArchiver.h"
#include "platform/PropertyList.h"
#include "platform/StringTable.h"

std::optional<bool> NFSConfigDocumentData::isPropertyListType(const QString &type)
{
    if (type == ArchiveType)
        return false;
    if (type == PropertyListType)
        return true;
    return std::nullopt;
}

QByteArray NFSConfigDocumentData::dataOfType(const QVariantMap &documentDictionary, const QString &type, Error *error)
{
    // Three outcomes: the test below is true only for an unknown type, not for the archive type,
    // whose value is a contained false. The format itself is read by dereferencing.
    const std::optional<bool> asPropertyList = isPropertyListType(type);
    if (!asPropertyList) {
        setError(error, unknownTypeError(type));
        return {};
    }
    if (*asPropertyList)
        return PropertyList::toData(documentDictionary, PropertyList::Format::XML, error);
    return KeyedArchiver::archivedDataWithRootObject(documentDictionary, error);
}

std::optional<QVariantMap> NFSConfigDocumentData::readConfigurationAsPropertyList(bool asPropertyList,
                                                                                  const QByteArray &data, Error *error)
{
    // Kept local so that the caller receives only the wrapped error, with the decoder's message
    // inside it.
    Error readerError;
    QVariant root;
    if (asPropertyList) {
        root = PropertyList::fromData(data, &readerError);
    } else {
        root = KeyedUnarchiver::unarchivedObject(data, archiveFactories(), &readerError);
    }
    // An empty dictionary passes. A property list whose root is an array may decode without an
    // error; readerError is then still null and gets the generic text, so the message built below
    // has a detail to show.
    if (root.typeId() != QMetaType::QVariantMap) {
        // A file that decodes, but not to the document dictionary, is as unusable as one that
        // does not decode at all.
        if (readerError.isNull())
            readerError = Error(Error::CocoaDomain, Error::CoderReadCorruptError,
                                {{Error::LocalizedDescriptionKey,
                                  StringTable::localizedString("The data couldn’t be read because it isn’t in the correct format.")}});
        setError(error, invalidFileError(readerError));
        return std::nullopt;
    }
    return root.toMap();
}

// The keys are the class names the unarchiver is given to create objects from. The share classes
// come from NFSExport, and the two inserts would replace an entry of the same name.
QHash<QString, KeyedUnarchiver::Factory> NFSConfigDocumentData::archiveFactories()
{
    QHash<QString, KeyedUnarchiver::Factory> factories = NFSExport::archiveFactories();
    factories.insert(QStringLiteral("NFSAutoMountRequest"), [](KeyedUnarchiver &coder) -> ArchivableObjectPtr {
        return NFSAutoMountRequest::initWithCoder(coder);
    });
    factories.insert(QStringLiteral("NFSSystemConfiguration"), [](KeyedUnarchiver &coder) -> ArchivableObjectPtr {
        return NFSSystemConfiguration::initWithCoder(coder);
    });
    return factories;
}

Error NFSConfigDocumentData::unknownTypeError(const QString &type)
{
    Error error = QRVTarnwickError::make(
        UnknownTypeErrorCode, "A document of the specified type cannot be created.",
        "The specified document type name is unknown.",
        "The document type named '%1' is unknown. It is not possible to create a file for that type.");
    // The type name goes in after make, so the text handed to make stays constant and keeps its
    // %1.
    error.setUserInfoValue(Error::LocalizedRecoverySuggestionKey, error.localizedRecoverySuggestion().arg(type));
    return error;
}

Error NFSConfigDocumentData::onlineModeReadError()
{
    return Error(QRVTarnwickError::Domain, OnlineModeReadErrorCode,
                 {{Error::LocalizedDescriptionKey,
                   StringTable::localizedString("Internal error: The document is displaying an online connection to a "
                                                "directory service node and cannot load additional data.")},
                  {Error::LocalizedFailureReasonKey,
                   StringTable::localizedString("The internal operation mode of this document does not allow read operations.")}});
}

Error NFSConfigDocumentData::invalidFileError(const Error &readerError)
{
    Error error = QRVTarnwickError::make(
        InvalidFileErrorCode, "The specified file is invalid.", "The specified file is invalid.",
        "The contents of the specified file could not be decoded correctly. The detailed error message is: %1");
    // Only the description of readerError is carried over; its domain and code are not.
    error.setUserInfoValue(Error::LocalizedRecoverySuggestionKey,
                           error.localizedRecoverySuggestion().arg(readerError.localizedDescription()));
    return error;
}
