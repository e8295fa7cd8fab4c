#pragma once

#include "platform/ArchivableObject.h"
#include "platform/Error.h"
#include "platform/PropertyList.h"

#include <QHash>
#include <QList>
#include <QVarLengthArray>
#include <QVariantMap>

#include <initializer_list>
#include <utility>
#include <vector>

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
// The archiver keeps each object as a flat list of its fields and writes the binary form from them
// straight, without a property-list tree of the whole archive; the tree is made only when asked
// for (archiveDictionary, the XML form).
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
    // A value of an object's key, as the binary writer takes it: a number, a reference, a list
    // of references (in m_references) or data (in m_dataValues).
    enum class FieldKind : quint8 { Bool, Integer, Real, Uid, UidList, Data };
    struct Field
    {
        QString key;
        FieldKind kind = FieldKind::Uid;
        quint64 bits = 0;    // the number, a double's bits, the reference, the data's index
        qsizetype first = 0; // a list's first reference in m_references
        qsizetype count = 0;
    };
    // One element of "$objects". A coded object's fields are m_fields[first, first + count),
    // sorted by key; a class record names its list of class names in m_classLists by bits.
    enum class ObjectKind : quint8 { Null, String, Bool, Integer, Unsigned, Real, Data, Coded, ClassRecord };
    struct Object
    {
        ObjectKind kind = ObjectKind::Null;
        quint64 bits = 0;
        QString text;
        qsizetype first = 0;
        qsizetype count = 0;
    };

    quint64 encodeValue(const QVariant &value);
    quint64 encodeString(const QString &text);
    quint64 appendObject(Object object);
    quint64 classRecord(const QStringList &classNames);
    using References = QVarLengthArray<quint64, 32>;
    template<class Iterator>
    bool encodeTexts(Iterator begin, Iterator end, References *ids);
    template<class Iterator>
    bool encodeElements(Iterator begin, Iterator end, References *ids);
    // Keeps a list's references in m_references; gives where it begins.
    qsizetype keepReferences(const References &ids);
    quint64 encodeCollection(const QStringList &classNames, const QVariantList *elements, const QStringList *texts);
    quint64 encodeDictionary(const QVariantMap &map);
    void setField(Field field);
    // Moves the fields of the innermost object into m_fields, sorted, the last of equal keys
    // kept, with the class reference added; gives their place.
    std::pair<qsizetype, qsizetype> takeFields(quint64 classId);
    // Fills the slot of a value the archiver codes itself (date, UUID, collection).
    void placeBuiltIn(quint64 id, const QStringList &classNames, std::initializer_list<Field> fields);
    std::vector<const Field *> topFields() const;
    QVariant fieldValue(const Field &field) const;
    QVariant objectValue(const Object &object) const;
    bool writeBinary(QByteArray *data) const;

    std::vector<Object> m_objects;
    std::vector<Field> m_fields;
    std::vector<quint64> m_references;
    QList<QByteArray> m_dataValues;
    QList<QStringList> m_classLists;
    // The fields of the objects being encoded, innermost last; the first are the top-level keys.
    // The lists are kept for reuse, m_level says which is the innermost.
    std::vector<std::vector<Field>> m_fieldStack;
    size_t m_level = 0;
    // By class record: the keys its last object encoded, in that order, and which of them were
    // kept in which order.
    struct FieldOrder
    {
        std::vector<QString> keys;
        std::vector<size_t> kept;
    };
    QHash<quint64, FieldOrder> m_fieldOrders;
    QHash<QString, quint64> m_strings;
    QHash<QString, quint64> m_classes;
    // The records of the built-in class lists, by the list's place.
    std::pair<const QStringList *, quint64> m_builtInRecords[8] = {};
    QHash<const void *, quint64> m_objectIds;
    // Every object written is kept until the archive is gone: objects are known by their
    // address, and a temporary one made for a single value (an address, an identity) must not
    // leave its address to a later temporary, which would then be written as the first one.
    QList<ArchivableObjectPtr> m_writtenObjects;
    // The objects being encoded, innermost last (as deep as MaximumDepth at most).
    std::vector<const void *> m_inProgress;
    int m_depth = 0;
    Error m_error;
};
