/*
 * Turns a keyed archive, a flat table of objects that refer to each other by number, back into a
 * tree of QVariant values. The constructor parses the data and load() checks the frame around the
 * table; decoding then starts from a key of the top-level dictionary and follows references
 * recursively. An object that has a class is opened on a stack of contexts while it is decoded,
 * and the decode calls read their keys from the innermost one. Results are kept by object number,
 * so a second reference gets the stored value. The first failure sticks and makes later decode
 * calls return defaults until a catching call clears it. Classes have to be allowed before the
 * objects that need them are decoded.
 */
#include "platform/KeyedUnarchiver.h"

#include "platform/ArchivedSet.h"
#include "platform/PropertyList.h"
#include "platform/Uuid.h"

#include <QDateTime>
#include <QTimeZone>

#include <cmath>
#include <limits>

namespace {

bool isString(const QVariant &value)
{
    return value.typeId() == QMetaType::QString;
}

// An array's value may come as a string list.
bool isList(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
}

} // namespace

KeyedUnarchiver::KeyedUnarchiver(const QByteArray &data)
{
    // Checked before parsing, so that an oversized archive costs no work beyond this comparison.
    if (data.size() > MaximumDataSize) {
        fail(QStringLiteral("The archive is too large."));
        return;
    }
    Error readError;
    // This depth bounds the nesting of the property list itself. Nesting through references is
    // counted separately, by the number of open contexts in decodeReference.
    if (!m_document.parse(data, PropertyList::Limits{PropertyList::MaximumDepth}, &readError)) {
        // The parser's reason is carried over, but the error is still the common corrupt-archive
        // one, so callers see the same domain and code whichever stage refused the data.
        fail(readError.localizedFailureReason());
        return;
    }
    load();
}

KeyedUnarchiver::KeyedUnarchiver(const QVariant &archive)
    : KeyedUnarchiver(PropertyList::toData(archive, PropertyList::Format::Binary))
{
}

void KeyedUnarchiver::load()
{
    // The first context is pushed at the very end, after every check. A load that fails therefore
    // leaves m_contexts empty, which is why the decode calls test for that before valueForKey
    // takes its back().
    const Node root = m_document.root();
    if (!root.isDictionary()) {
        fail(QStringLiteral("The archive is not a dictionary."));
        return;
    }
    const Node archiver = root.value(u"$archiver");
    const Node version = root.value(u"$version");
    const Node top = root.value(u"$top");
    const Node objects = root.value(u"$objects");
    // Any integer is accepted as the version; its value is not compared with anything.
    if (!archiver.isString() || archiver.toString() != QLatin1String("NSKeyedArchiver")
        || version.kind() != Node::Kind::Integer || !top.isDictionary() || !objects.isArray()) {
        fail(QStringLiteral("The archive lacks the keyed archiver's top-level entries."));
        return;
    }
    // Tested before the elements are copied out and the tables for states and values are sized to
    // match them.
    if (objects.size() > MaximumObjectCount) {
        fail(QStringLiteral("The archive holds too many objects."));
        return;
    }
    m_objects = objects.elements();
    // Object 0 has to be the "$null" placeholder, because decodeReference takes the number 0 to
    // mean nil without looking at the object.
    if (m_objects.empty() || !m_objects.front().isString() || m_objects.front().toString() != QLatin1String("$null")) {
        fail(QStringLiteral("The archive's object list does not begin with \"$null\"."));
        return;
    }
    m_top = top;
    // m_objects, m_states and m_values run in parallel, indexed by object number, and keep this
    // size from here on.
    m_states.assign(m_objects.size(), State::Pending);
    m_values.resize(m_objects.size());
    m_contexts.push_back(Context{m_top, nullptr, 0});
}

KeyedUnarchiver::Node KeyedUnarchiver::valueForKey(QStringView key) const
{
    // Needs at least one context. The node is returned by value, so a caller may keep it while
    // nested decoding grows or shrinks m_contextValues.
    const Context &context = m_contexts.back();
    if (!context.layout)
        return context.object.value(key);
    const KeyLayout &keys = context.layout->keys;
    std::vector<qsizetype> &lookups = context.layout->lookups;
    // Where the object before it of its class had the key asked for at this point, if it is
    // there; else it is searched for, and that is where the next object will look first.
    const size_t lookup = context.lookupCount++;
    // The remembered place is a guess. If the third key asked of the previous object stood at
    // index 5, the third key asked of this one is tried at 5 first, and isAt confirms it. A
    // factory that asks in another order still gets the right value, at the cost of a search.
    qsizetype index = lookup < lookups.size() ? lookups[lookup] : -1;
    if (index < 0 || !keys.isAt(index, key)) {
        // An absent key gives -1, which is remembered too but leads to a new search next time,
        // since the next object may have the key.
        index = keys.indexOf(key);
        if (lookup < lookups.size())
            lookups[lookup] = index;
        else if (lookup == lookups.size() && lookup < LookupsRemembered)
            lookups.push_back(index);
    }
    return index < 0 ? Node() : m_contextValues[context.firstValue + size_t(index)];
}

void KeyedUnarchiver::enterObject(quint64 classId, const Node &object)
{
    // The start of this object's values is noted before any are appended; leaveObject cuts the
    // shared stack back to it.
    Context context{object, nullptr, m_contextValues.size()};
    // An object with a few keys is searched as it stands. The objects of a class mostly hold
    // the same keys in the same order: the values of one with many are read in one walk that
    // compares its keys with a layout found before, and a key is then found in the layout
    // instead of by a walk of the object comparing texts for every lookup.
    if (object.size() >= KeysForALayout) {
        std::vector<std::shared_ptr<const ClassLayout>> &layouts = m_layouts[classId];
        for (const auto &layout : layouts) {
            if (object.appendValuesInLayout(layout->keys, &m_contextValues)) {
                context.layout = layout;
                break;
            }
        }
        // When even the object's own layout cannot be used to read it, context.layout stays null
        // and valueForKey searches the object directly, as it does for a small one.
        if (!context.layout) {
            auto layout = std::make_shared<const ClassLayout>(ClassLayout{object.keyLayout(), {}});
            // Once a class has its four layouts, a new one replaces the slot given by the number
            // of open contexts: with 6 open, 6 % 4 replaces slot 2.
            if (object.appendValuesInLayout(layout->keys, &m_contextValues)) {
                context.layout = layout;
                // A layout in use stays alive with its object when another takes its place.
                if (layouts.size() < LayoutsForAClass)
                    layouts.push_back(std::move(layout));
                else
                    layouts[m_contexts.size() % LayoutsForAClass] = std::move(layout);
            }
        }
    }
    m_contexts.push_back(std::move(context));
}

void KeyedUnarchiver::leaveObject()
{
    // The values go first, because their start is read from the context that is popped next.
    m_contextValues.resize(m_contexts.back().firstValue);
    m_contexts.pop_back();
}

void KeyedUnarchiver::allowClass(const QString &className, Factory factory)
{
    // Inserting may move the stored factories, and the class records hold pointers to them.
    // Dropping the records also lets a class that was unknown when its record was cached be found
    // now. Objects that have already failed stay failed.
    m_factories.insert(className, std::move(factory));
    // The records name their factories.
    m_classRecords.clear();
}

Error KeyedUnarchiver::corruptArchiveError(const QString &reason)
{
    return Error(Error::CocoaDomain, Error::CoderReadCorruptError,
                 {{Error::LocalizedDescriptionKey,
                   QStringLiteral("The data couldn\u2019t be read because it isn\u2019t in the correct format.")},
                  {Error::LocalizedFailureReasonKey, reason}});
}

void KeyedUnarchiver::fail(const QString &reason)
{
    failWithError(corruptArchiveError(reason));
}

void KeyedUnarchiver::failWithError(const Error &error)
{
    // The first failure is the cause; those reported while the calls unwind are its consequences
    // and must not replace it.
    if (m_failed)
        return;
    m_failed = true;
    m_error = error;
}

void KeyedUnarchiver::failForUnexpectedValue(const QString &key)
{
    fail(QStringLiteral("The value for the key \u201c%1\u201d is of an unexpected kind.").arg(key));
}

bool KeyedUnarchiver::decodeTopLevelObject(const QString &key, QVariant *object, Error *error)
{
    QVariant value;
    // Keys are read from the innermost context, so this is the top-level dictionary only while no
    // object is open.
    if (!m_failed && m_contexts.size() == 1)
        value = decodeObject(key);
    // What the objects of this decoding shared ends with it, on the thread that decoded them,
    // even when the unarchiver is kept longer or let go elsewhere.
    m_sharedForDecoding.clear();
    if (m_failed) {
        // On failure *object is left untouched. The failure is not cleared, so a later call for
        // another key reports the same error.
        setError(error, m_error);
        return false;
    }
    if (object)
        *object = value;
    return true;
}

QVariant KeyedUnarchiver::unarchivedObject(const QByteArray &data, const QHash<QString, Factory> &classes,
                                           Error *error)
{
    // Data that failed to parse needs no test here: allowing classes does no harm then, and
    // decodeTopLevelObject reports the error.
    KeyedUnarchiver unarchiver(data);
    for (auto it = classes.cbegin(); it != classes.cend(); ++it)
        unarchiver.allowClass(it.key(), it.value());
    QVariant root;
    if (!unarchiver.decodeTopLevelObject(QStringLiteral("root"), &root, error))
        return {};
    return root;
}

bool KeyedUnarchiver::containsValueForKey(const QString &key) const
{
    return !m_failed && !m_contexts.empty() && valueForKey(key).isValid();
}

bool KeyedUnarchiver::numberForKey(const QString &key, Node::Number *number)
{
    if (m_failed || m_contexts.empty())
        return false;
    // A missing key and a failure both give false, so the callers return their default for either;
    // m_failed tells them apart.
    const Node found = valueForKey(key);
    if (!found.isValid())
        return false;
    if (!found.toNumber(number)) {
        failForUnexpectedValue(key);
        return false;
    }
    return true;
}

bool KeyedUnarchiver::decodeBool(const QString &key)
{
    Node::Number number;
    if (!numberForKey(key, &number))
        return false;
    // A real counts as true for anything but zero, so 0.5 is true although it would be cut to 0 as
    // an integer.
    return number.type == Node::Number::Type::Real ? number.real != 0.0 : number.bits != 0;
}

qint64 KeyedUnarchiver::decodeInt64(const QString &key)
{
    Node::Number number;
    if (!numberForKey(key, &number))
        return 0;
    switch (number.type) {
    case Node::Number::Type::Real: {
        // The platform's coder converts a real as C does, which is undefined outside the range.
        const double real = number.real;
        // The bounds are -2^63, which fits, and 2^63, which does not, hence the differing
        // comparisons. Within them the fraction is dropped: 2.9 gives 2 and -2.9 gives -2.
        if (!std::isfinite(real) || real < -9.2233720368547758e18 || real >= 9.2233720368547758e18) {
            failForUnexpectedValue(key);
            return 0;
        }
        return qint64(real);
    }
    case Node::Number::Type::Unsigned:
        // An unsigned number is refused instead of being reinterpreted, which could turn it
        // negative.
        failForUnexpectedValue(key);
        return 0;
    case Node::Number::Type::Integer:
        break;
    }
    return qint64(number.bits);
}

qint32 KeyedUnarchiver::decodeInt32(const QString &key)
{
    // If decodeInt64 failed it returned 0, which passes the range test, so the failure already
    // recorded stands.
    const qint64 value = decodeInt64(key);
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max()) {
        // The platform's coder refuses a value that does not fit rather than cutting it.
        failForUnexpectedValue(key);
        return 0;
    }
    return qint32(value);
}

double KeyedUnarchiver::decodeDouble(const QString &key)
{
    Node::Number number;
    if (!numberForKey(key, &number))
        return 0.0;
    switch (number.type) {
    case Node::Number::Type::Real:
        return number.real;
    case Node::Number::Type::Unsigned:
        return double(number.bits);
    case Node::Number::Type::Integer:
        break;
    }
    // The bits are read as signed here and as unsigned above: all 64 bits set is -1.0 for this
    // type but about 1.8e19 for Unsigned. Integers beyond 2^53 may be rounded.
    return double(qint64(number.bits));
}

bool KeyedUnarchiver::referenceAt(const Node &value, quint64 *uid)
{
    if (value.kind() == Node::Kind::Uid) {
        *uid = value.uid();
        return true;
    }
    // XML property lists have no UID type; there a reference is the dictionary {"CF$UID": n}.
    if (value.isDictionary() && value.size() == 1) {
        // Exactly one entry is required, so a class-coded object that happens to have this key
        // among others is not taken for a reference. {"CF$UID": 5} gives 5.
        const Node number = value.value(u"CF$UID");
        if (number.kind() == Node::Kind::Integer) {
            const QVariant n = number.toVariant();
            // A negative number would wrap to a huge object number, so it does not count as a
            // reference. On false *uid keeps its old value.
            if (n.typeId() == QMetaType::LongLong && n.toLongLong() >= 0) {
                *uid = quint64(n.toLongLong());
                return true;
            }
        }
    }
    return false;
}

QVariant KeyedUnarchiver::decodeObject(const QString &key)
{
    if (m_failed || m_contexts.empty())
        return {};
    // Objects are stored under their keys as references, unlike the numbers that numberForKey
    // reads in place. A missing key is nil, but a value stored here directly fails.
    const Node found = valueForKey(key);
    if (!found.isValid())
        return {};
    quint64 uid = 0;
    if (!referenceAt(found, &uid)) {
        failForUnexpectedValue(key);
        return {};
    }
    return decodeReference(uid);
}

QVariant KeyedUnarchiver::decodeObject(const QString &key, Error *error)
{
    // A failure from before this call belongs to the whole archive and must not be caught here, so
    // it stays set and *error is not written.
    if (m_failed)
        return {};
    const QVariant value = decodeObject(key);
    if (!m_failed)
        return value;
    catchFailure(error);
    return {};
}

void KeyedUnarchiver::catchFailure(Error *error)
{
    // Needs m_failed to be set. Decoding can go on in the same object because its context is still
    // the innermost: every object opened below it was closed on the way out. What failed stays
    // marked in m_states.
    setError(error, m_error);
    m_failed = false;
    m_error = Error();
}

QString KeyedUnarchiver::decodeString(const QString &key)
{
    // An invalid value means nil or a failure already recorded; neither needs another report.
    const QVariant value = decodeObject(key);
    if (!value.isValid())
        return {};
    if (!isString(value)) {
        failForUnexpectedValue(key);
        return {};
    }
    return value.toString();
}

QStringList KeyedUnarchiver::decodeArrayOfStrings(const QString &key)
{
    const QVariant value = decodeObject(key);
    if (!value.isValid())
        return {};
    if (!isList(value)) {
        failForUnexpectedValue(key);
        return {};
    }
    QStringList strings;
    // One element that is not a string fails the whole list. An archived empty array and nil both
    // come out as an empty list.
    for (const QVariant &element : value.toList()) {
        if (!isString(element)) {
            failForUnexpectedValue(key);
            return {};
        }
        strings.append(element.toString());
    }
    return strings;
}

QVariant KeyedUnarchiver::decodeReference(quint64 uid)
{
    if (m_failed)
        return {};
    // Valid numbers run from 0 to one less than the object count: with 10 objects, 10 is refused.
    if (uid >= quint64(m_objects.size())) {
        fail(QStringLiteral("The archive refers to object %1, which does not exist.").arg(uid));
        return {};
    }
    if (uid == 0)
        return {};
    const size_t index = size_t(uid);
    // Strings, data and numbers stand for themselves: made once, shared by every reference.
    const Node &object = m_objects[index];
    const Node::Kind kind = object.kind();
    if (kind == Node::Kind::String || kind == Node::Kind::Data || kind == Node::Kind::Bool
        || kind == Node::Kind::Integer || kind == Node::Kind::Real) {
        // These values hold no references and so cannot form a cycle; they go straight from
        // Pending to Done.
        if (m_states[index] == State::Done)
            return m_values[index];
        if (m_contexts.size() > size_t(MaximumDepth)) {
            fail(QStringLiteral("The archive is nested too deeply."));
            return {};
        }
        m_states[index] = State::Done;
        m_values[index] = object.toVariant();
        return m_values[index];
    }
    switch (m_states[index]) {
    case State::Done:
        return m_values[index];
    case State::InProgress:
        // For example, an array stored as object 3 with a reference to 3 among its elements;
        // following it would recurse without end.
        fail(QStringLiteral("Object %1 of the archive contains itself.").arg(uid));
        return {};
    case State::Failed:
        // Decoded before inside a caught failure: fail the same way again.
        failWithError(m_failures.value(index));
        return {};
    case State::Pending:
        break;
    }
    // Each level of objects is a level of recursion, so this bounds the call stack. The top-level
    // context counts as one: an object may be opened while 127 others are open, and with 128 open
    // the next is refused.
    if (m_contexts.size() > size_t(MaximumDepth)) {
        fail(QStringLiteral("The archive is nested too deeply."));
        return {};
    }

    QVariant value;
    // An object must be a dictionary with a class; one that is itself a reference in dictionary
    // form is refused. The test may overwrite uid, so from here on the object is known by index.
    if (kind == Node::Kind::Dictionary && !referenceAt(object, &uid)) {
        // Set before decoding starts, so that a reference back to this object from anywhere inside
        // it is recognised as a cycle.
        m_states[index] = State::InProgress;
        value = decodeClassCoded(quint64(index), object);
    } else {
        fail(QStringLiteral("Object %1 of the archive is of an unexpected kind.").arg(index));
    }
    if (m_failed) {
        // Each object between the failure and the call that catches it passes here and is marked.
        // A later reference to any of them then reports the stored error without decoding again.
        m_states[index] = State::Failed;
        m_failures.insert(index, m_error);
        return {};
    }
    // A nil result is kept as well, so a factory that returned nothing is not called again for
    // this object.
    m_states[index] = State::Done;
    m_values[index] = value;
    return value;
}

const KeyedUnarchiver::ClassRecord *KeyedUnarchiver::classRecord(quint64 classId)
{
    // Every object of a class names the same record: it is checked, and its kind and factory
    // found, once.
    const auto known = m_classRecords.constFind(classId);
    if (known != m_classRecords.cend())
        return &known.value();
    // The caller has checked that classId is within the object table. The pointer returned points
    // into m_classRecords and holds only until that table changes.
    const Node &record = m_objects[size_t(classId)];
    bool valid = record.isDictionary();
    QString name;
    if (valid) {
        const Node className = record.value(u"$classname");
        const Node classes = record.value(u"$classes");
        name = className.toString();
        valid = className.isString() && !name.isEmpty() && classes.isArray();
        if (valid) {
            // The list of class names must be well formed but decides nothing: the kind and
            // factory come from $classname alone, so a subclass of a built-in class needs to be
            // allowed under its own name.
            for (const Node &entry : classes.elements())
                valid = valid && entry.isString();
        }
    }
    if (!valid) {
        fail(QStringLiteral("The class record %1 of the archive is malformed.").arg(classId));
        return nullptr;
    }
    ClassRecord entry{name, builtInKind(name), nullptr};
    // Built-in names are settled first, so a factory registered under one of them is not used.
    if (entry.kind == BuiltIn::None) {
        const auto factory = m_factories.constFind(name);
        if (factory != m_factories.cend())
            entry.factory = &factory.value();
    }
    return &m_classRecords.insert(classId, std::move(entry)).value();
}

QVariant KeyedUnarchiver::decodeClassCoded(quint64 uid, const Node &object)
{
    quint64 classId = 0;
    // Read from the object itself, since valueForKey would still look in the enclosing object.
    // Class number 0 is refused because it is the "$null" placeholder.
    const Node classKey = object.value("$class");
    if (!classKey.isValid() || !referenceAt(classKey, &classId) || classId == 0
        || classId >= quint64(m_objects.size())) {
        fail(QStringLiteral("Object %1 of the archive has no valid class reference.").arg(uid));
        return {};
    }
    const ClassRecord *record = classRecord(classId);
    if (!record)
        return {};

    // From here to leaveObject the decode calls read this object's keys. There must be no return
    // in between, or the enclosing object would go on reading from the wrong context.
    enterObject(classId, object);
    QVariant value;
    if (record->kind != BuiltIn::None) {
        value = decodeBuiltIn(record->kind);
    } else if (!record->factory) {
        fail(QStringLiteral("The archive contains an object of class %1, which may not be decoded here.")
                 .arg(record->name));
    } else {
        // The factory may allow further classes, which drops the records: nothing of record is
        // used after this call.
        const Factory &factory = *record->factory;
        const ArchivableObjectPtr decoded = factory(*this);
        if (decoded)
            value = QVariant::fromValue(decoded);
    }
    leaveObject();
    // A factory may return a half-read object after one of its decode calls failed; that object is
    // dropped here.
    return m_failed ? QVariant() : value;
}

bool KeyedUnarchiver::decodeReferenceList(const QString &key, QVariantList *values)
{
    const Node found = valueForKey(key);
    // Unlike the keys a factory asks for, the list must be there: a collection without it fails
    // instead of coming out empty.
    if (!found.isArray()) {
        failForUnexpectedValue(key);
        return false;
    }
    // The elements are kept on a stack shared by the lists being decoded, since decoding one
    // may decode another.
    const size_t first = m_listElements.size();
    found.appendElements(&m_listElements);
    const size_t end = m_listElements.size();
    values->reserve(qsizetype(end - first));
    bool ok = true;
    // Elements are reached by index, because nested lists append to the same vector and may move
    // its storage. They cut it back to its former size when done, so the range from first to end
    // stays intact.
    for (size_t index = first; ok && index < end; ++index) {
        quint64 uid = 0;
        if (!referenceAt(m_listElements[index], &uid)) {
            failForUnexpectedValue(key);
            ok = false;
            break;
        }
        QVariant value = decodeReference(uid);
        if (m_failed) {
            ok = false;
        } else if (!value.isValid()) {
            // A collection cannot hold nil: the platform's collections raise here, and callers
            // rely on the whole collection failing rather than on a silently shorter one.
            fail(QStringLiteral("An element of a collection in the archive decodes to nothing."));
            ok = false;
        } else {
            values->append(std::move(value));
        }
    }
    // Reached on failure too, so that a caught failure leaves the enclosing lists' elements in
    // place.
    m_listElements.resize(first);
    return ok;
}

KeyedUnarchiver::BuiltIn KeyedUnarchiver::builtInKind(const QString &className)
{
    static const QHash<QString, BuiltIn> kinds = {
        {QStringLiteral("NSArray"), BuiltIn::Array},
        {QStringLiteral("NSMutableArray"), BuiltIn::Array},
        {QStringLiteral("NSSet"), BuiltIn::Set},
        {QStringLiteral("NSMutableSet"), BuiltIn::Set},
        {QStringLiteral("NSDictionary"), BuiltIn::Dictionary},
        {QStringLiteral("NSMutableDictionary"), BuiltIn::Dictionary},
        {QStringLiteral("NSDate"), BuiltIn::Date},
        {QStringLiteral("NSUUID"), BuiltIn::Uuid},
        // Mutable strings and data may be class-coded instead of stored directly.
        {QStringLiteral("NSString"), BuiltIn::String},
        {QStringLiteral("NSMutableString"), BuiltIn::String},
        {QStringLiteral("NSData"), BuiltIn::Data},
        {QStringLiteral("NSMutableData"), BuiltIn::Data},
    };
    // Names are matched exactly. Mutable and immutable forms share a kind, so the decoded value
    // does not tell which one was archived.
    return kinds.value(className, BuiltIn::None);
}

QVariant KeyedUnarchiver::decodeBuiltIn(BuiltIn kind)
{
    const QString objectsKey = QStringLiteral("NS.objects");
    switch (kind) {
    case BuiltIn::Array: {
        QVariantList elements;
        // An empty list still makes a valid QVariant, so an empty array stays distinct from nil.
        return decodeReferenceList(objectsKey, &elements) ? QVariant(std::move(elements)) : QVariant();
    }
    case BuiltIn::Set: {
        ArchivedSet set;
        // The elements keep their archived order, and repeated ones are not removed here.
        return decodeReferenceList(objectsKey, &set.elements) ? QVariant::fromValue(std::move(set)) : QVariant();
    }
    case BuiltIn::Dictionary: {
        QVariantList keys;
        QVariantList values;
        if (!decodeReferenceList(QStringLiteral("NS.keys"), &keys) || !decodeReferenceList(objectsKey, &values))
            return {};
        // Keys and values are paired by position, so the lists must match in length before either
        // is indexed.
        if (keys.size() != values.size()) {
            fail(QStringLiteral("A dictionary in the archive has unequal numbers of keys and values."));
            return {};
        }
        QVariantMap map;
        for (qsizetype i = 0; i < keys.size(); ++i) {
            if (!isString(keys.at(i))) {
                fail(QStringLiteral("A dictionary in the archive has a key that is not a string."));
                return {};
            }
            // When a key occurs twice the later value wins. The map is sorted by key, so the
            // archived order is not kept.
            map.insert(keys.at(i).toString(), values.at(i));
        }
        return map;
    }
    case BuiltIn::Date: {
        // The payload of this and the following kinds is stored in the object itself, not as a
        // reference, so it is read without decodeReference.
        const QVariant time = valueForKey(u"NS.time").toVariant();
        // The conversion also accepts numeric text and gives 0 for what it cannot convert, so the
        // kind of the value is tested separately below.
        const double seconds = time.toDouble();
        // Beyond a few hundred thousand years QDateTime cannot hold the date.
        if (!PropertyList::isNumber(time) || !std::isfinite(seconds) || std::fabs(seconds) > 1e13) {
            failForUnexpectedValue(QStringLiteral("NS.time"));
            return {};
        }
        // Archived times count seconds from the reference date, QDateTime counts milliseconds from
        // 1970; 0.25 becomes 250 ms after the reference date. The limit of 1e13 seconds keeps the
        // product near 1e16, well within qint64.
        const qint64 ms = qint64(std::llround((seconds + double(PropertyList::ReferenceDateOffset)) * 1000.0));
        return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
    }
    case BuiltIn::Uuid: {
        const QVariant bytes = valueForKey(u"NS.uuidbytes").toVariant();
        const Uuid uuid = Uuid::fromBytes(bytes.toByteArray());
        // toByteArray would convert text as well, so the type is checked in addition to the
        // validity of the result.
        if (bytes.typeId() != QMetaType::QByteArray || !uuid.isValid()) {
            failForUnexpectedValue(QStringLiteral("NS.uuidbytes"));
            return {};
        }
        return QVariant::fromValue(uuid);
    }
    case BuiltIn::String: {
        const QVariant text = valueForKey(u"NS.string").toVariant();
        if (!isString(text)) {
            failForUnexpectedValue(QStringLiteral("NS.string"));
            return {};
        }
        return text;
    }
    case BuiltIn::Data: {
        const QVariant bytes = valueForKey(u"NS.data").toVariant();
        if (bytes.typeId() != QMetaType::QByteArray) {
            failForUnexpectedValue(QStringLiteral("NS.data"));
            return {};
        }
        return bytes;
    }
    case BuiltIn::None:
        break;
    }
    return {};
}
