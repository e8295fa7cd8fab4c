#pragma once

#include "platform/Error.h"
#include "platform/KeyedUnarchiver.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariantMap>

#include <optional>

// The two file formats of configuration documents, apart from any window: the document
// dictionary as a keyed archive of model objects ("com.quorvel.nfsconfiguration") or as an XML
// property list of their property-list forms ("com.quorvel.nfsconfigurationxml"). Document files
// come from anywhere, so reading never trusts them: the archive may create only the model classes
// a document holds, and anything that does not decode to a dictionary is refused with error 106.
class NFSConfigDocumentData
{
public:
    static inline const QString ArchiveType = QStringLiteral("com.quorvel.nfsconfiguration");
    static inline const QString PropertyListType = QStringLiteral("com.quorvel.nfsconfigurationxml");

    static constexpr qint64 OnlineModeReadErrorCode = 101;
    static constexpr qint64 UnknownTypeErrorCode = 102;
    static constexpr qint64 InvalidFileErrorCode = 106;

    // Whether documents of the type hold property-list values (YES) or model objects (NO); none
    // for an unknown type.
    static std::optional<bool> isPropertyListType(const QString &type);

    // The file contents for the type; empty with error 102 for an unknown type, or with the
    // archiver's or writer's error.
    static QByteArray dataOfType(const QVariantMap &documentDictionary, const QString &type, Error *error);
    // The document dictionary of a file's contents; nothing with error 106 when the contents do not
    // decode to a dictionary.
    static std::optional<QVariantMap> readConfigurationAsPropertyList(bool asPropertyList, const QByteArray &data,
                                                                      Error *error);

    // The classes a document archive may hold: shares with their clients, addresses and
    // identities, automount requests and the settings.
    static QHash<QString, KeyedUnarchiver::Factory> archiveFactories();

    static Error unknownTypeError(const QString &type);
    static Error onlineModeReadError();
    static Error invalidFileError(const Error &readerError);
};
