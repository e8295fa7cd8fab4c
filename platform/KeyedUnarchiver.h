#pragma once

#include "platform/ArchivableObject.h"
#include "platform/Error.h"
#include "platform/PropertyListDocument.h"

#include <QHash>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

// Reads the platform's keyed-archive format (see KeyedArchiver) back into QVariant trees of the
// same value kinds, with model objects as ArchivableObjectPtr.
//
// Archives come from files anyone can hand us, so decoding is strict and never trusts the file:
// - only the platform's value classes (strings, numbers, data, dates, arrays, dictionaries, sets,
//   UUIDs) and the classes allowed with allowClass are created; any other class name fails;
// - every UID is bounds-checked, every record and value type-checked;
// - a reference back to an object still being decoded (a cycle), nesting deeper than
//   MaximumDepth and archives larger than MaximumDataSize or MaximumObjectCount fail;
// - an array, set or dictionary with an element that decodes to nothing fails as a whole.
// Failures are errors (Cocoa domain, code 4864), never crashes. After the first failure every
// further decode call returns its default at once, and the whole unarchiving fails, unless the
// failure happened inside the catching form decodeObject(key, &error), which hands it to the
// caller instead (the share model recovers from unknown accounts in its identities that way).
//
// A model class reads itself in its factory with the decode calls below; they read the keys of
// the object being decoded. Missing keys give 0, NO and nil, as the platform's coder does.
class KeyedUnarchiver
{
public:
    using Factory = std::function<ArchivableObjectPtr(KeyedUnarchiver &coder)>;

    static constexpr int MaximumDepth = 128;
    static constexpr qsizetype MaximumDataSize = 64 * 1024 * 1024;
    static constexpr qsizetype MaximumObjectCount = 1024 * 1024;

    // Parses the archive; a malformed one leaves the unarchiver failed (see error()).
    explicit KeyedUnarchiver(const QByteArray &data);
    // The same for an archive held as a QVariant tree; it is read as the bytes it would be
    // written as, so that both forms take the same checks.
    explicit KeyedUnarchiver(const QVariant &archive);
    // Its nodes point into the parsed document it holds, so it stays where it was made.
    KeyedUnarchiver(const KeyedUnarchiver &) = delete;
    KeyedUnarchiver &operator=(const KeyedUnarchiver &) = delete;

    // Puts the class on the allow-list; factory creates its objects.
    void allowClass(const QString &className, Factory factory);
    // The class's static initWithCoder(KeyedUnarchiver &) as the factory.
    template<class T>
    void allowClass(const QString &className)
    {
        allowClass(className, [](KeyedUnarchiver &coder) -> ArchivableObjectPtr { return T::initWithCoder(coder); });
    }

    // Decodes the object stored under the top-level key; false with an error when any part of it
    // fails. A nil object is a success with an invalid *object.
    bool decodeTopLevelObject(const QString &key, QVariant *object, Error *error = nullptr);

    // Reads a document archive (root object under "root") with the given classes allowed.
    static QVariant unarchivedObject(const QByteArray &data, const QHash<QString, Factory> &classes,
                                     Error *error = nullptr);

    // The coder calls of model classes, for the object being decoded.
    bool containsValueForKey(const QString &key) const;
    bool decodeBool(const QString &key);
    qint32 decodeInt32(const QString &key);
    qint64 decodeInt64(const QString &key);
    double decodeDouble(const QString &key);
    QVariant decodeObject(const QString &key);
    // The catching form: a failure while decoding this key is returned in *error (and the result
    // is nil) instead of failing the whole archive.
    QVariant decodeObject(const QString &key, Error *error);

    // Type-checked forms: nil gives the empty value; a value of another kind fails the archive.
    QString decodeString(const QString &key);
    QStringList decodeArrayOfStrings(const QString &key);

    // For the value kinds of their own type: Uuid, QByteArray, QDateTime, QVariantMap, ArchivedSet.
    template<class T>
    T decodeValueOfType(const QString &key)
    {
        const QVariant value = decodeObject(key);
        if (!value.isValid())
            return T();
        if (value.metaType() != QMetaType::fromType<T>()) {
            failForUnexpectedValue(key);
            return T();
        }
        return value.value<T>();
    }

    template<class T>
    std::shared_ptr<T> decodeObjectOfClass(const QString &key)
    {
        const QVariant value = decodeObject(key);
        if (!value.isValid())
            return nullptr;
        auto object = ArchivableObject::cast<T>(value);
        if (!object)
            failForUnexpectedValue(key);
        return object;
    }

    // An array whose every element is an object of class T (nil gives an empty list). An element
    // of another kind fails the archive, as does an element that decodes to nothing.
    template<class T>
    QList<std::shared_ptr<T>> decodeArrayOfObjectsOfClass(const QString &key)
    {
        const QVariant value = decodeObject(key);
        QList<std::shared_ptr<T>> objects;
        if (!value.isValid())
            return objects;
        if (value.typeId() != QMetaType::QVariantList) {
            failForUnexpectedValue(key);
            return {};
        }
        const QVariantList elements = value.toList();
        objects.reserve(elements.size());
        for (const QVariant &element : elements) {
            auto object = ArchivableObject::cast<T>(element);
            if (!object) {
                failForUnexpectedValue(key);
                return {};
            }
            objects.append(std::move(object));
        }
        return objects;
    }

    // The catching form, for lists a model class can do without (identities of accounts that
    // no longer exist): a failure anywhere in the list is returned in *error, the list is empty.
    template<class T>
    QList<std::shared_ptr<T>> decodeArrayOfObjectsOfClass(const QString &key, Error *error)
    {
        if (m_failed)
            return {};
        auto objects = decodeArrayOfObjectsOfClass<T>(key);
        if (m_failed) {
            catchFailure(error);
            return {};
        }
        return objects;
    }

    // One T for the whole decoding, made at the first call and gone once the top-level object is
    // decoded (or with the unarchiver): what the objects of one archive share while they are read
    // (a pass that keeps the lookups their factories make, instead of asking the system again for
    // every object).
    template<class T>
    T &sharedForDecoding()
    {
        static const char type = 0;
        for (const auto &[key, shared] : m_sharedForDecoding) {
            if (key == &type)
                return *static_cast<T *>(shared.get());
        }
        auto made = std::make_shared<T>();
        T &object = *made;
        m_sharedForDecoding.emplace_back(&type, std::move(made));
        return object;
    }

    bool hasFailed() const { return m_failed; }
    const Error &error() const { return m_error; }
    // For factories that find a value they cannot accept.
    void failWithError(const Error &error);
    void failForUnexpectedValue(const QString &key);

    // The error every decoding failure reports; reason says what was wrong.
    static Error corruptArchiveError(const QString &reason);

private:
    enum class State : quint8 { Pending, InProgress, Done, Failed };
    // The classes the unarchiver decodes itself.
    enum class BuiltIn : quint8 { None, Array, Set, Dictionary, Date, Uuid, String, Data };
    // A class record of the archive, checked: its class, and how its objects are decoded.
    struct ClassRecord
    {
        QString name;
        BuiltIn kind = BuiltIn::None;
        const Factory *factory = nullptr;
    };

    using Node = PropertyListDocument::Node;
    using KeyLayout = PropertyListDocument::KeyLayout;
    // The keys of objects of one class, and where the keys a factory asked for stood, in the
    // order it asked: the next object of the class is mostly asked the same.
    struct ClassLayout
    {
        KeyLayout keys;
        mutable std::vector<qsizetype> lookups;
    };
    // An object being decoded. The values of a class-coded object with many keys were read once
    // in its key order (m_contextValues from firstValue), so that its keys are found in its
    // layout; a small one is searched.
    struct Context
    {
        Node object;
        std::shared_ptr<const ClassLayout> layout;
        size_t firstValue = 0;
        mutable size_t lookupCount = 0;
    };

    void load();
    void catchFailure(Error *error);
    void fail(const QString &reason);
    // The value of a key of the object being decoded.
    Node valueForKey(QStringView key) const;
    // Makes the object the one being decoded, its values read through a layout of its class.
    void enterObject(quint64 classId, const Node &object);
    static constexpr qsizetype KeysForALayout = 8;
    static constexpr size_t LayoutsForAClass = 4;
    static constexpr size_t LookupsRemembered = 256;
    void leaveObject();
    static bool referenceAt(const Node &value, quint64 *uid);
    QVariant decodeReference(quint64 uid);
    QVariant decodeClassCoded(quint64 uid, const Node &object);
    const ClassRecord *classRecord(quint64 classId);
    static BuiltIn builtInKind(const QString &className);
    QVariant decodeBuiltIn(BuiltIn kind);
    bool decodeReferenceList(const QString &key, QVariantList *values);
    bool numberForKey(const QString &key, PropertyListDocument::Node::Number *number);

    // The archive as parsed, read in place: values are made only for what is decoded.
    PropertyListDocument m_document;
    std::vector<Node> m_objects;
    Node m_top;
    std::vector<State> m_states;
    std::vector<QVariant> m_values;
    // The failures of objects decoded inside a caught failure, by object number.
    QHash<size_t, Error> m_failures;
    QHash<quint64, ClassRecord> m_classRecords;
    std::vector<Context> m_contexts;
    std::vector<Node> m_contextValues;
    // The elements of the lists being decoded, innermost last.
    std::vector<Node> m_listElements;
    // By class record: the key layouts its objects were found to have, a few at most.
    QHash<quint64, std::vector<std::shared_ptr<const ClassLayout>>> m_layouts;
    QHash<QString, Factory> m_factories;
    std::vector<std::pair<const void *, std::shared_ptr<void>>> m_sharedForDecoding;
    bool m_failed = false;
    Error m_error;
};
