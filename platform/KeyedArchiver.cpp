/*
 * Archives a graph of QVariant values and ArchivableObjects by flattening it into tables of
 * objects, fields and references, then writing those tables out as a binary property list or as a
 * property-list tree. An encode call adds a field to the list of the object being written. For an
 * object value it first runs encodeValue, which appends to m_objects and returns the index that
 * serves as the UID. Model objects call back into the same encode methods one level deeper, and
 * takeFields moves their finished list into m_fields. The first error sticks: the rest of the
 * encoding unwinds, and the output methods then return nothing but that error. Output reads the
 * tables without changing them, so it belongs after the last encode call and can be repeated.
 */
#include "platform/KeyedArchiver.h"

#include "platform/ArchivableObject.h"
#include "platform/ArchivedSet.h"
#include "platform/BinaryPropertyListWriter.h"
#include "platform/Uuid.h"

#include <QDateTime>
#include <QVarLengthArray>

#include <algorithm>
#include <cstring>

#include <cmath>

namespace {

const QString ClassKey = QStringLiteral("$class");
// The archive's own keys, written both by the tree and by the binary writer fed field by field.
const QString ArchiverKey = QStringLiteral("$archiver");
const QString ArchiverName = QStringLiteral("NSKeyedArchiver");
const QString ArchiveObjectsKey = QStringLiteral("$objects");
const QString TopKey = QStringLiteral("$top");
const QString VersionKey = QStringLiteral("$version");
constexpr qint64 ArchiveVersion = 100000;
const QString ClassesKey = QStringLiteral("$classes");
const QString ClassNameKey = QStringLiteral("$classname");
const QString ObjectsKey = QStringLiteral("NS.objects");

// The classes of the values the archiver writes itself, with their class names made once rather
// than for every value.
enum class BuiltInClass { Date, Uuid, Array, Set, Dictionary };

// The enumerator is the row index, so the rows must stay in the order of BuiltInClass. The lists
// are static because placeBuiltIn recognises a list by its address; a copy of one would not be
// recognised. In a row the class itself comes first, then its ancestors.
const QStringList &builtInClassNames(BuiltInClass kind)
{
    static const QStringList names[] = {
        {QStringLiteral("NSDate"), QStringLiteral("NSObject")},
        {QStringLiteral("NSUUID"), QStringLiteral("NSObject")},
        {QStringLiteral("NSMutableArray"), QStringLiteral("NSArray"), QStringLiteral("NSObject")},
        {QStringLiteral("NSMutableSet"), QStringLiteral("NSSet"), QStringLiteral("NSObject")},
        {QStringLiteral("NSMutableDictionary"), QStringLiteral("NSDictionary"), QStringLiteral("NSObject")},
    };
    return names[int(kind)];
}

// Copies the representation instead of converting the number, so fractions, negative zero and NaN
// survive in an integer slot: 1.0 becomes 0x3FF0000000000000, where a cast would give 1. realOf is
// the exact reverse.
quint64 bitsOf(double value)
{
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

double realOf(quint64 bits)
{
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Wrapped in a type of its own, so that in the tree a reference to object 5 stays distinct from
// the integer 5.
QVariant uid(quint64 value)
{
    return QVariant::fromValue(PropertyListUid{value});
}

Error invalidValueError(const QString &reason)
{
    return Error(Error::CocoaDomain, Error::CoderInvalidValueError,
                 {{Error::LocalizedDescriptionKey,
                   QStringLiteral("The data couldn\u2019t be written because it isn\u2019t in the correct format.")},
                  {Error::LocalizedFailureReasonKey, reason}});
}

} // namespace

// Index 0 is taken by "$null" before anything else, so id 0 can stand for nil and no real object
// or class record ever has it. The entry is not put in m_strings: an archived text that happens to
// read "$null" gets an object of its own. The first field list, level 0, collects the top-level
// keys.
KeyedArchiver::KeyedArchiver()
{
    m_objects.push_back(Object{ObjectKind::String, 0, QStringLiteral("$null")});
    m_fieldStack.emplace_back();
}

// Looks the list up by level on each call, since m_fieldStack may have been reallocated by a
// nested object. Repeated keys are accepted here and settled later, by takeFields or topFields.
void KeyedArchiver::setField(Field field)
{
    m_fieldStack[m_level].push_back(std::move(field));
}

void KeyedArchiver::encodeBool(bool value, const QString &key)
{
    setField(Field{key, FieldKind::Bool, value ? 1u : 0u});
}

void KeyedArchiver::encodeInt32(qint32 value, const QString &key)
{
    // Widened with its sign: -1 is stored as 0xFFFFFFFFFFFFFFFF, which the readers cast back to
    // qint64 and get -1 again. Numbers and booleans encoded this way sit in the field itself and
    // take no place in "$objects".
    setField(Field{key, FieldKind::Integer, quint64(qint64(value))});
}

void KeyedArchiver::encodeInt64(qint64 value, const QString &key)
{
    setField(Field{key, FieldKind::Integer, quint64(value)});
}

void KeyedArchiver::encodeDouble(double value, const QString &key)
{
    setField(Field{key, FieldKind::Real, bitsOf(value)});
}

// The value is encoded before its field is added, because encoding may open and close deeper
// levels; by the time setField runs, m_level is back at the object that owns the key. A nil value
// still writes its key, with a reference to object 0.
void KeyedArchiver::encodeObject(const QVariant &object, const QString &key)
{
    if (hasFailed())
        return;
    const quint64 id = encodeValue(object);
    setField(Field{key, FieldKind::Uid, id});
}

// Keeps the first error, which names the cause; callers that notice the failure while unwinding
// cannot replace it.
void KeyedArchiver::failWithError(const Error &error)
{
    if (!hasFailed())
        m_error = error;
}

// The index is the object's UID for good, so entries must never be removed or reordered. Appending
// may move the vector: hold an id across this call, not a reference to an Object.
quint64 KeyedArchiver::appendObject(Object object)
{
    m_objects.push_back(std::move(object));
    return quint64(m_objects.size() - 1);
}

// Records are found by the first class name alone, so the list given with the first object of a
// class is the one written for all later ones. The list must not be empty; encodeValue checks that
// for model objects. The result is never 0, which placeBuiltIn relies on.
quint64 KeyedArchiver::classRecord(const QStringList &classNames)
{
    const auto found = m_classes.constFind(classNames.first());
    if (found != m_classes.cend())
        return found.value();
    m_classLists.append(classNames);
    const quint64 id = appendObject(Object{ObjectKind::ClassRecord, quint64(m_classLists.size() - 1), classNames.first()});
    m_classes.insert(classNames.first(), id);
    return id;
}

// Works on indices into the list, so that the order found can be kept and applied to the next
// object. With keys b, a, b encoded and "$class" added as index 3, the stable sort gives 3, 1, 0,
// 2; index 0 is dropped because an equal key follows it, and 3, 1, 2 are kept.
std::pair<qsizetype, qsizetype> KeyedArchiver::takeFields(quint64 classId)
{
    std::vector<Field> &fields = m_fieldStack[m_level];
    // Added last, the class reference replaces any field of its key, as it did in a dictionary.
    fields.push_back(Field{ClassKey, FieldKind::Uid, classId});
    // Sorted as a dictionary keeps its keys, so that the archive is written in one order
    // whatever order the object encoded its keys in; of equal keys the last one written counts.
    // The objects of a class mostly encode the same keys in the same order: the order found for
    // the last one is used again when its keys are those of this one.
    FieldOrder &order = m_fieldOrders[classId];
    // Compares the whole sequence, repeats included, because the kept indices hold just for an
    // identical one. Keys sharing the same text storage match without their characters being read;
    // others are compared by text. A class seen for the first time has no stored keys while fields
    // holds at least "$class", so it is always sorted.
    const auto sameKeys = [&] {
        if (order.keys.size() != fields.size())
            return false;
        for (size_t index = 0; index < fields.size(); ++index) {
            const QString &known = order.keys[index];
            const QString &key = fields[index].key;
            if (!(known.constData() == key.constData() && known.size() == key.size()) && known != key)
                return false;
        }
        return true;
    };
    if (!sameKeys()) {
        std::vector<size_t> sorted(fields.size());
        for (size_t index = 0; index < sorted.size(); ++index)
            sorted[index] = index;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [&](size_t a, size_t b) { return fields[a].key < fields[b].key; });
        order.kept.clear();
        for (size_t index = 0; index < sorted.size(); ++index) {
            if (index + 1 < sorted.size() && fields[sorted[index + 1]].key == fields[sorted[index]].key)
                continue;
            order.kept.push_back(sorted[index]);
        }
        // Copied before the loop below moves the keys out of the fields. A copied QString shares
        // its storage, which lets the address comparison above succeed when the next object uses
        // the same literals.
        order.keys.clear();
        for (const Field &field : fields)
            order.keys.push_back(field.key);
    }
    const qsizetype first = qsizetype(m_fields.size());
    for (const size_t index : order.kept)
        m_fields.push_back(std::move(fields[index]));
    // Also discards the overwritten duplicates. The list must be empty when the next object at
    // this level starts, and its capacity is kept for that object.
    fields.clear();
    return {first, qsizetype(m_fields.size()) - first};
}

// Expects the slot id to exist already, appended empty by the caller. The fields are stored as
// given, without the sorting and duplicate check of takeFields, so the caller must pass distinct
// keys in ascending order.
void KeyedArchiver::placeBuiltIn(quint64 id, const QStringList &classNames, std::initializer_list<Field> fields)
{
    // Their keys come after "$class" in a dictionary's order, in the order given. Their class
    // lists are the built-in ones, each made once in one place: a record is found again by
    // that place, without hashing the class name.
    quint64 classId = 0;
    // Slots fill from the front, so the first empty one means the list is new: it is entered there
    // and matched at once by the test below.
    for (auto &[names, record] : m_builtInRecords) {
        if (!names) {
            names = &classNames;
            record = classRecord(classNames);
        }
        if (names == &classNames) {
            classId = record;
            break;
        }
    }
    // Still 0 when all slots hold other lists; the record is then looked up by name.
    if (!classId)
        classId = classRecord(classNames);
    const qsizetype first = qsizetype(m_fields.size());
    m_fields.push_back(Field{ClassKey, FieldKind::Uid, classId});
    m_fields.insert(m_fields.end(), fields.begin(), fields.end());
    // Taken after classRecord, which may append to m_objects and so move its elements.
    Object &object = m_objects[size_t(id)];
    object.kind = ObjectKind::Coded;
    object.first = first;
    object.count = qsizetype(m_fields.size()) - first;
}

// Equal texts share one object wherever they occur, as dictionary keys, elements or field values.
quint64 KeyedArchiver::encodeString(const QString &text)
{
    const auto found = m_strings.constFind(text);
    if (found != m_strings.cend())
        return found.value();
    const quint64 id = appendObject(Object{ObjectKind::String, 0, text});
    m_strings.insert(text, id);
    return id;
}

// Elements are values one level down: texts as well, which do not go through encodeValue.
template<class Iterator>
bool KeyedArchiver::encodeTexts(Iterator begin, Iterator end, References *ids)
{
    // encodeValue has already counted the collection itself in m_depth. At the deepest level, 128,
    // an empty collection is therefore accepted, while one holding a text is refused just as one
    // holding any other value would be.
    if (begin != end && m_depth >= MaximumDepth) {
        failWithError(invalidValueError(QStringLiteral("The value is nested too deeply.")));
        return false;
    }
    for (Iterator it = begin; it != end; ++it)
        ids->append(encodeString(*it));
    return true;
}

template<class Iterator>
bool KeyedArchiver::encodeElements(Iterator begin, Iterator end, References *ids)
{
    for (Iterator it = begin; it != end; ++it) {
        if (!it->isValid()) {
            failWithError(invalidValueError(QStringLiteral("A collection cannot hold nil.")));
            return false;
        }
        ids->append(encodeValue(*it));
        // The id cannot tell a failure from nil, since both give 0, so the error is asked for. The
        // ids gathered so far are dropped by the caller.
        if (hasFailed())
            return false;
    }
    return true;
}

// Called once a list is complete, because nested collections store theirs in the meantime and
// would otherwise split it. For the list [["a"], "b"] the inner list is stored first, at 0 with
// count 1, and the outer one after it, at 1 with count 2.
qsizetype KeyedArchiver::keepReferences(const References &ids)
{
    const qsizetype first = qsizetype(m_references.size());
    m_references.insert(m_references.end(), ids.cbegin(), ids.cend());
    return first;
}

// The elements of an array or set: the slot is taken before the elements, as the platform's
// archiver orders its objects.
quint64 KeyedArchiver::encodeCollection(const QStringList &classNames, const QVariantList *elements,
                                        const QStringList *texts)
{
    // Archiving ["a"] as the root puts "$null" at 0, the array at 1, "a" at 2 and the class record
    // at 3, as the record is made after the elements. If an element fails, this slot stays of kind
    // Null; the recorded error keeps it from being written.
    const quint64 id = appendObject(Object{});
    References ids;
    // Exactly one of texts and elements is given; the other is null and must not be touched.
    if (texts ? !encodeTexts(texts->cbegin(), texts->cend(), &ids)
              : !encodeElements(elements->cbegin(), elements->cend(), &ids))
        return 0;
    placeBuiltIn(id, classNames, {Field{ObjectsKey, FieldKind::UidList, 0, keepReferences(ids), ids.size()}});
    return id;
}

quint64 KeyedArchiver::encodeDictionary(const QVariantMap &map)
{
    const quint64 id = appendObject(Object{});
    References ids;
    ids.reserve(2 * map.size());
    // All keys first, then all values.
    if (!encodeTexts(map.keyBegin(), map.keyEnd(), &ids) || !encodeElements(map.cbegin(), map.cend(), &ids))
        return 0;
    // Both halves are one run, split by position: for two entries stored at 10, the keys are at 10
    // and 11 and their values at 12 and 13. The n-th key belongs to the n-th value because both
    // iterations follow the map's order.
    const qsizetype first = keepReferences(ids);
    placeBuiltIn(id, builtInClassNames(BuiltInClass::Dictionary),
                 {Field{QStringLiteral("NS.keys"), FieldKind::UidList, 0, first, map.size()},
                  Field{ObjectsKey, FieldKind::UidList, 0, first + map.size(), map.size()}});
    return id;
}

// Returns the value's index in m_objects, or 0 for nil and for failure alike; callers that care
// ask hasFailed. Strings and model objects are shared, whereas each number, boolean, data, date,
// UUID or collection gets a new object even if an equal one exists.
quint64 KeyedArchiver::encodeValue(const QVariant &value)
{
    if (hasFailed() || !value.isValid())
        return 0;
    if (m_depth >= MaximumDepth) {
        failWithError(invalidValueError(QStringLiteral("The value is nested too deeply.")));
        return 0;
    }
    // Undoes the count on each of the many returns below. m_depth is the number of values open on
    // the current path, so the root runs at 1 and siblings do not add up.
    struct DepthGuard
    {
        int &depth;
        explicit DepthGuard(int &d) : depth(d) { ++depth; }
        ~DepthGuard() { --depth; }
    } guard(m_depth);

    // Types with a fixed id are handled in the switch, and those known to Qt just by registration
    // are compared afterwards. The casts of constData avoid a copy and are valid because the id
    // has been matched exactly.
    const QMetaType type = value.metaType();
    switch (type.id()) {
    case QMetaType::QString:
        return encodeString(*static_cast<const QString *>(value.constData()));
    case QMetaType::Bool:
        return appendObject(Object{ObjectKind::Bool, value.toBool() ? 1u : 0u, {}});
    case QMetaType::Double:
    case QMetaType::Float:
        return appendObject(Object{ObjectKind::Real, bitsOf(value.toDouble()), {}});
    case QMetaType::QByteArray:
        // The bytes go to a side table and the object carries their index, which keeps Object
        // small for the other kinds.
        m_dataValues.append(value.toByteArray());
        return appendObject(Object{ObjectKind::Data, quint64(m_dataValues.size() - 1), {}});
    case QMetaType::QDateTime: {
        const QDateTime &date = *static_cast<const QDateTime *>(value.constData());
        if (!date.isValid()) {
            failWithError(invalidValueError(QStringLiteral("An invalid date cannot be archived.")));
            return 0;
        }
        // Seconds from the platform's reference date, negative before it. The subtraction is done
        // in whole milliseconds and the division last: a date 1500 ms after the reference gives
        // 1.5.
        const double seconds = double(date.toMSecsSinceEpoch() - PropertyList::ReferenceDateOffset * 1000) / 1000.0;
        const quint64 id = appendObject(Object{});
        placeBuiltIn(id, builtInClassNames(BuiltInClass::Date),
                     {Field{QStringLiteral("NS.time"), FieldKind::Real, bitsOf(seconds)}});
        return id;
    }
    case QMetaType::QStringList:
        return encodeCollection(builtInClassNames(BuiltInClass::Array), nullptr,
                                static_cast<const QStringList *>(value.constData()));
    case QMetaType::QVariantList:
        return encodeCollection(builtInClassNames(BuiltInClass::Array),
                                static_cast<const QVariantList *>(value.constData()), nullptr);
    case QMetaType::QVariantMap:
        return encodeDictionary(*static_cast<const QVariantMap *>(value.constData()));
    default:
        break;
    }
    // The unsigned 64-bit case keeps its own kind because the upper half of its range does not fit
    // qint64: 18446744073709551615 would be written as -1. Other integers go through qint64.
    if (PropertyList::isInteger(value)) {
        if (type.id() == QMetaType::ULongLong || type.id() == QMetaType::ULong)
            return appendObject(Object{ObjectKind::Unsigned, value.toULongLong(), {}});
        return appendObject(Object{ObjectKind::Integer, quint64(value.toLongLong()), {}});
    }
    if (type == QMetaType::fromType<Uuid>()) {
        const Uuid uuid = value.value<Uuid>();
        // An invalid UUID is written as nil, unlike an invalid date, which fails the archive.
        if (!uuid.isValid())
            return 0;
        m_dataValues.append(uuid.toByteArray());
        const quint64 id = appendObject(Object{});
        placeBuiltIn(id, builtInClassNames(BuiltInClass::Uuid),
                     {Field{QStringLiteral("NS.uuidbytes"), FieldKind::Data, quint64(m_dataValues.size() - 1)}});
        return id;
    }
    if (type == QMetaType::fromType<ArchivedSet>())
        return encodeCollection(builtInClassNames(BuiltInClass::Set),
                                &static_cast<const ArchivedSet *>(value.constData())->elements, nullptr);
    if (type == QMetaType::fromType<ArchivableObjectPtr>()) {
        const ArchivableObjectPtr object = value.value<ArchivableObjectPtr>();
        if (!object)
            return 0;
        // Identity is the address, not equality: two equal but separate objects are written twice,
        // one object held in two places once.
        const void *identity = object.get();
        const auto found = m_objectIds.constFind(identity);
        if (found != m_objectIds.cend())
            return found.value();
        // An object gets its entry in m_objectIds when it is finished, so meeting it again while
        // it is still open lands here. If A holds B and B holds A, the second A is found in
        // m_inProgress. B held twice by A is no cycle: the second time it is already finished.
        if (std::find(m_inProgress.cbegin(), m_inProgress.cend(), identity) != m_inProgress.cend()) {
            failWithError(invalidValueError(QStringLiteral("An object graph with a cycle cannot be archived.")));
            return 0;
        }
        const QStringList classNames = object->archiveClassNames();
        if (classNames.isEmpty() || classNames.first().isEmpty()) {
            failWithError(invalidValueError(QStringLiteral("An object without a class name cannot be archived.")));
            return 0;
        }
        // The slot comes before the contents, so an object's index is lower than those of the new
        // objects it holds.
        const quint64 id = appendObject(Object{});
        m_inProgress.push_back(identity);
        // A list is added only when this nesting is deeper than any before. The first root object
        // raises the level to 1 while one list exists, so a second is made; a later object at that
        // depth reuses it.
        if (++m_level == m_fieldStack.size())
            m_fieldStack.emplace_back();
        // The object's encode calls now append to the new level, and its object values come back
        // into encodeValue from here.
        object->encodeWithCoder(*this);
        m_inProgress.pop_back();
        // The level is closed on failure too, with its fields thrown away, so that the enclosing
        // objects unwind with m_level matching their own lists.
        if (hasFailed()) {
            m_fieldStack[m_level--].clear();
            return 0;
        }
        const auto [first, count] = takeFields(classRecord(classNames));
        --m_level;
        // Looked up afresh by id: the nested objects and the class record have been appended since
        // the slot was taken.
        Object &written = m_objects[size_t(id)];
        written.kind = ObjectKind::Coded;
        written.first = first;
        written.count = count;
        m_objectIds.insert(identity, id);
        m_writtenObjects.append(object);
        return id;
    }
    // A type without a name would give a null pointer here, hence the fallback text.
    failWithError(invalidValueError(QStringLiteral("A value of type %1 cannot be archived.")
                                        .arg(QString::fromLatin1(type.name() ? type.name() : "unknown"))));
    return 0;
}

// The top-level keys as a dictionary keeps them: sorted, the last of equal keys.
std::vector<const KeyedArchiver::Field *> KeyedArchiver::topFields() const
{
    // Unlike takeFields, this leaves the list in place and returns pointers into it, so output can
    // be produced more than once. The pointers hold until the next top-level encode call.
    const std::vector<Field> &fields = m_fieldStack.front();
    std::vector<const Field *> sorted;
    sorted.reserve(fields.size());
    for (const Field &field : fields)
        sorted.push_back(&field);
    std::stable_sort(sorted.begin(), sorted.end(), [](const Field *a, const Field *b) { return a->key < b->key; });
    std::vector<const Field *> kept;
    for (size_t index = 0; index < sorted.size(); ++index) {
        if (index + 1 == sorted.size() || sorted[index + 1]->key != sorted[index]->key)
            kept.push_back(sorted[index]);
    }
    return kept;
}

// The field as a node of the tree, undoing the packing into bits. References stay UIDs and are not
// followed, so shared objects are not expanded.
QVariant KeyedArchiver::fieldValue(const Field &field) const
{
    switch (field.kind) {
    case FieldKind::Bool:
        return bool(field.bits);
    case FieldKind::Integer:
        return qint64(field.bits);
    case FieldKind::Real:
        return realOf(field.bits);
    case FieldKind::Uid:
        return uid(field.bits);
    case FieldKind::Data:
        return m_dataValues.at(qsizetype(field.bits));
    case FieldKind::UidList: {
        QVariantList ids;
        ids.reserve(field.count);
        for (qsizetype index = 0; index < field.count; ++index)
            ids.append(uid(m_references[size_t(field.first + index)]));
        return ids;
    }
    }
    return {};
}

QVariant KeyedArchiver::objectValue(const Object &object) const
{
    switch (object.kind) {
    case ObjectKind::Null:
        break;
    case ObjectKind::String:
        return object.text;
    case ObjectKind::Bool:
        return bool(object.bits);
    case ObjectKind::Integer:
        return qint64(object.bits);
    case ObjectKind::Unsigned:
        return QVariant::fromValue(object.bits);
    case ObjectKind::Real:
        return realOf(object.bits);
    case ObjectKind::Data:
        return m_dataValues.at(qsizetype(object.bits));
    case ObjectKind::Coded: {
        // The stored run already has distinct keys, so no insert overwrites another.
        QVariantMap fields;
        for (qsizetype index = 0; index < object.count; ++index) {
            const Field &field = m_fields[size_t(object.first + index)];
            fields.insert(field.key, fieldValue(field));
        }
        return fields;
    }
    case ObjectKind::ClassRecord:
        return QVariantMap{{ClassNameKey, object.text}, {ClassesKey, m_classLists.at(qsizetype(object.bits))}};
    }
    return {};
}

QVariantMap KeyedArchiver::archiveDictionary(Error *error) const
{
    if (hasFailed()) {
        setError(error, m_error);
        return {};
    }
    QVariantMap top;
    for (const Field *field : topFields())
        top.insert(field->key, fieldValue(*field));
    // Filled in index order without gaps, since a UID is a position in this list.
    QVariantList objects;
    objects.reserve(qsizetype(m_objects.size()));
    for (const Object &object : m_objects)
        objects.append(objectValue(object));
    return {{ArchiverKey, ArchiverName}, {VersionKey, ArchiveVersion}, {TopKey, top}, {ArchiveObjectsKey, objects}};
}

// Returns false, without an error, when the archive cannot be written this way, and sets data on
// success alone. It does not ask hasFailed; encodedData does so first.
bool KeyedArchiver::writeBinary(QByteArray *data) const
{
    const std::vector<const Field *> top = topFields();
    // The nodes and containers the archive would have as a tree; the writer checks the texts.
    if (m_objects.size() > 0xFFFFFFFFu)
        return false; // references beyond 32 bits
    // The fixed part: the root dictionary, its four keys, the archiver name, the "$objects" array,
    // the "$top" dictionary and the version, 9 nodes. The three containers are the root,
    // "$objects" and "$top". A root text "a" adds 2 for the "root" key and its reference and 2 for
    // "$null" and "a", giving 13 nodes. These counts must follow any change to what is written
    // below.
    quint64 nodes = 1 + 4 + 1 + 1 + 1 + 1;
    quint64 containers = 3;
    const auto countField = [&](const Field &field) {
        // A key and its value; a list adds its references, so a field with three elements counts 5
        // nodes and one container.
        nodes += 2;
        if (field.kind == FieldKind::UidList) {
            nodes += quint64(field.count);
            ++containers;
        }
    };
    for (const Field *field : top)
        countField(*field);
    for (const Object &object : m_objects) {
        ++nodes;
        switch (object.kind) {
        // A slot that was never filled has nothing to write.
        case ObjectKind::Null:
            return false;
        case ObjectKind::Coded:
            ++containers;
            for (qsizetype index = 0; index < object.count; ++index)
                countField(m_fields[size_t(object.first + index)]);
            break;
        case ObjectKind::ClassRecord:
            // Besides the record itself: two keys, the array of names, the class name, and the
            // names in the array. A record with two names makes 7 nodes in all.
            nodes += 4 + quint64(m_classLists.at(qsizetype(object.bits)).size());
            containers += 2;
            break;
        default:
            break;
        }
    }

    BinaryPropertyListWriter writer;
    writer.begin(nodes, containers);
    // Children first, in the order a tree of the archive would be written in: a dictionary's
    // entries by key, each key before its value.
    QVarLengthArray<quint64, 32> keys;
    QVarLengthArray<quint64, 32> values;
    // Separate from values, because a reference list is gathered here while values is still being
    // filled for the dictionary around it. Fields hold references, not nested dictionaries, so one
    // set of buffers is enough.
    QVarLengthArray<quint64, 32> elements;
    // Returns the writer's number for the value, which is not a UID: UIDs count positions in
    // "$objects", the writer's numbers count what it has been given.
    const auto writeField = [&](const Field &field) -> quint64 {
        switch (field.kind) {
        case FieldKind::Bool:
            return writer.addBool(field.bits != 0);
        case FieldKind::Integer:
            return writer.addInteger(qint64(field.bits));
        case FieldKind::Real:
            return writer.addReal(realOf(field.bits));
        case FieldKind::Uid:
            return writer.addUid(field.bits);
        case FieldKind::Data:
            return writer.addData(m_dataValues.at(qsizetype(field.bits)));
        case FieldKind::UidList:
            elements.clear();
            for (qsizetype index = 0; index < field.count; ++index)
                elements.append(writer.addUid(m_references[size_t(field.first + index)]));
            return writer.addArray(elements.constData(), elements.size());
        }
        return 0;
    };
    // Keys are mostly the same few literals, whose text lies in one place: a key is found again
    // by that place and its length, without hashing its text. Every key stays as it is until
    // the writing ends, so one place and length is one text.
    struct WrittenKey
    {
        const QChar *text = nullptr;
        // No key has this length, so an unused slot never matches.
        qsizetype size = -1;
        quint64 object = 0;
    };
    std::vector<WrittenKey> writtenKeys(256);
    const auto writeKey = [&](const QString &key) {
        // Each address has one possible slot: 0x1230 shifted by 4 is 0x123, and its low eight bits
        // give slot 0x23. Two keys falling on the same slot replace each other, and the one
        // replaced goes through addString again at its next use.
        WrittenKey &written = writtenKeys[(quintptr(key.constData()) >> 4) & 255];
        if (written.text != key.constData() || written.size != key.size())
            written = WrittenKey{key.constData(), key.size(), writer.addString(key)};
        return written.object;
    };
    // Takes an accessor because coded objects have their fields stored in m_fields, while the
    // top-level ones are reached through pointers.
    const auto writeFields = [&](const auto &fieldAt, qsizetype count) {
        keys.clear();
        values.clear();
        for (qsizetype index = 0; index < count; ++index) {
            const Field &field = fieldAt(index);
            keys.append(writeKey(field.key));
            values.append(writeField(field));
        }
        return writer.addDictionary(keys.constData(), values.constData(), count);
    };

    // Filled in key order, "$archiver", "$objects", "$top", "$version", to match the sorted tree.
    quint64 rootKeys[4];
    quint64 rootValues[4];
    rootKeys[0] = writer.addString(ArchiverKey);
    rootValues[0] = writer.addString(ArchiverName);
    rootKeys[1] = writer.addString(ArchiveObjectsKey);
    // Must gain one entry for each object, in order, so that the position in the array equals the
    // UID. The Null case adds none, but the counting pass has already returned for it.
    std::vector<quint64> objectIds;
    objectIds.reserve(m_objects.size());
    for (const Object &object : m_objects) {
        switch (object.kind) {
        case ObjectKind::Null:
            break;
        case ObjectKind::String:
            objectIds.push_back(writer.addString(object.text));
            break;
        case ObjectKind::Bool:
            objectIds.push_back(writer.addBool(object.bits != 0));
            break;
        case ObjectKind::Integer:
            objectIds.push_back(writer.addInteger(qint64(object.bits)));
            break;
        case ObjectKind::Unsigned:
            objectIds.push_back(writer.addUnsigned(object.bits));
            break;
        case ObjectKind::Real:
            objectIds.push_back(writer.addReal(realOf(object.bits)));
            break;
        case ObjectKind::Data:
            objectIds.push_back(writer.addData(m_dataValues.at(qsizetype(object.bits))));
            break;
        case ObjectKind::Coded:
            objectIds.push_back(writeFields(
                [&](qsizetype index) -> const Field & { return m_fields[size_t(object.first + index)]; }, object.count));
            break;
        case ObjectKind::ClassRecord: {
            const QStringList &names = m_classLists.at(qsizetype(object.bits));
            quint64 recordKeys[2];
            quint64 recordValues[2];
            // "$classes" sorts before "$classname", as e comes before n.
            recordKeys[0] = writer.addString(ClassesKey);
            elements.clear();
            for (const QString &name : names)
                elements.append(writer.addString(name));
            recordValues[0] = writer.addArray(elements.constData(), elements.size());
            recordKeys[1] = writer.addString(ClassNameKey);
            recordValues[1] = writer.addString(object.text);
            objectIds.push_back(writer.addDictionary(recordKeys, recordValues, 2));
            break;
        }
        }
    }
    // The array can be added only now that the writer's numbers of all its elements are known.
    rootValues[1] = writer.addArray(objectIds.data(), qsizetype(objectIds.size()));
    rootKeys[2] = writer.addString(TopKey);
    rootValues[2] = writeFields([&](qsizetype index) -> const Field & { return *top[size_t(index)]; },
                                qsizetype(top.size()));
    rootKeys[3] = writer.addString(VersionKey);
    rootValues[3] = writer.addInteger(ArchiveVersion);
    if (!writer.finish(writer.addDictionary(rootKeys, rootValues, 4)))
        return false;
    *data = writer.data();
    return true;
}

QByteArray KeyedArchiver::encodedData(Error *error, PropertyList::Format format) const
{
    if (hasFailed()) {
        setError(error, m_error);
        return {};
    }
    QByteArray data;
    // A refused binary attempt leaves data unset, and the archive is then built again from the
    // same tables.
    if (format == PropertyList::Format::Binary && writeBinary(&data))
        return data;
    // The other formats, and archives the binary writer refuses (the tree's writer says why),
    // go through the tree.
    return PropertyList::toData(archiveDictionary(error), format, error);
}

// Failures need no check in between, as encodedData reports them. A nil root is no failure: it
// gives "root" a reference to object 0, with "$null" as the one object.
QByteArray KeyedArchiver::archivedDataWithRootObject(const QVariant &rootObject, Error *error,
                                                     PropertyList::Format format)
{
    KeyedArchiver archiver;
    archiver.encodeObject(rootObject, QStringLiteral("root"));
    return archiver.encodedData(error, format);
}
