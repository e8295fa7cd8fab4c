#pragma once

#include "platform/ArchivableObject.h"
#include "platform/Error.h"
#include "platform/PropertyList.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QVariantMap>

// Writes the platform's keyed-archive format: a property list {"$archiver": "NSKeyedArchiver",
// "$version": 100000, "$top": {...}, "$objects": ["$null", ...]} in which every object is one
// element of "$objects", referenced by UID, and every class-coded object names a shared class
// record {"$classname", "$classes"}. Document files of the archive type are this.
//
// Values written with encodeObject are QVariant trees of:
//   invalid QVariant (nil), QString, bool, integers, double, QByteArray, QDateTime,
//   QVariantList / QStringList (written as NSMutableArray), QVariantMap (NSMutableDictionary),
//   ArchivedSet (NSMutableSet), Uuid (NSUUID), ArchivableObjectPtr (the object's own coding).
// Equal strings and the same object (by pointer) are written once and referenced from every
// place that holds them.
//
// Model classes implement ArchivableObject::encodeWithCoder with the encode calls below; keys are
// those of the object being written. A value that cannot be archived makes the whole archive fail
// with an error instead of writing a file that cannot be read back.
class KeyedArchiver
{
public:
    KeyedArchiver();

    void encodeBool(bool value, const QString &key);
    void encodeInt32(qint32 value, const QString &key);
    void encodeInt64(qint64 value, const QString &key);
    void encodeDouble(double value, const QString &key);
    void encodeObject(const QVariant &object, const QString &key);

    bool hasFailed() const { return !m_error.isNull(); }
    const Error &error() const { return m_error; }
    void failWithError(const Error &error);

    // The archive as a property-list tree, and as bytes (binary, as the platform writes it, unless
    // told otherwise). Both fail after any encoding failure.
    QVariantMap archiveDictionary(Error *error = nullptr) const;
    QByteArray encodedData(Error *error = nullptr, PropertyList::Format format = PropertyList::Format::Binary) const;

    // The document form: the root object under the top-level key "root".
    static QByteArray archivedDataWithRootObject(const QVariant &rootObject, Error *error = nullptr,
                                                 PropertyList::Format format = PropertyList::Format::Binary);

    // Nested deeper than this, a value is refused; the unarchiver would refuse to read it.
    static constexpr int MaximumDepth = 128;

private:
    quint64 encodeValue(const QVariant &value);
    quint64 appendObject(const QVariant &object);
    quint64 classRecord(const QStringList &classNames);
    quint64 encodeClassCoded(const QStringList &classNames, const QVariantMap &fields);
    QVariantMap &current() { return m_contexts.last(); }

    QVariantList m_objects;
    QList<QVariantMap> m_contexts;
    QHash<QString, quint64> m_strings;
    QHash<QString, quint64> m_classes;
    QHash<const void *, quint64> m_objectIds;
    // Every object written is kept until the archive is gone: objects are known by their
    // address, and a temporary one made for a single value (an address, an identity) must not
    // leave its address to a later temporary, which would then be written as the first one.
    QList<ArchivableObjectPtr> m_writtenObjects;
    QSet<const void *> m_inProgress;
    int m_depth = 0;
    Error m_error;
};
