/*
 * Serves a record's values from the type, name and attribute map given at construction.
 */
#include "foundation/QRVMemoryDirectoryRecord.h"

#include "platform/Error.h"

#include <cerrno>

QRVMemoryDirectoryRecord::QRVMemoryDirectoryRecord(const QString &recordType, const QString &recordName,
                                                   const QMap<QString, QVariantList> &attributes)
    : m_recordType(recordType)
    , m_recordName(recordName)
    , m_attributes(attributes)
{
}

QVariantList QRVMemoryDirectoryRecord::valuesForAttribute(const QString &attribute, Error *error) const
{
    // The name comes from its own field, even if the map has an entry under this key.
    if (attribute == kODAttributeTypeRecordName)
        return {m_recordName};
    const auto found = m_attributes.constFind(attribute);
    if (found == m_attributes.constEnd()) {
        // Only an absent attribute is an error; one stored with an empty list returns that list
        // without one.
        setError(error, Error::posix(ENODATA));
        return {};
    }
    return *found;
}
