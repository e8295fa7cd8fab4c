#include "platform/KeyedArchiver.h"

#include "platform/ArchivableObject.h"
#include "platform/ArchivedSet.h"
#include "platform/Uuid.h"

#include <QDateTime>

#include <cmath>

namespace {

const QString ClassKey = QStringLiteral("$class");

// The classes of the values the archiver writes itself, with their class names made once rather
// than for every value.
enum class BuiltInClass { Date, Uuid, Array, Set, Dictionary };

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

KeyedArchiver::KeyedArchiver()
{
    m_objects.append(QStringLiteral("$null"));
    m_contexts.append(QVariantMap());
}

void KeyedArchiver::encodeBool(bool value, const QString &key)
{
    current().insert(key, value);
}

void KeyedArchiver::encodeInt32(qint32 value, const QString &key)
{
    current().insert(key, qint64(value));
}

void KeyedArchiver::encodeInt64(qint64 value, const QString &key)
{
    current().insert(key, value);
}

void KeyedArchiver::encodeDouble(double value, const QString &key)
{
    current().insert(key, value);
}

void KeyedArchiver::encodeObject(const QVariant &object, const QString &key)
{
    if (hasFailed())
        return;
    const quint64 id = encodeValue(object);
    current().insert(key, uid(id));
}

void KeyedArchiver::failWithError(const Error &error)
{
    if (!hasFailed())
        m_error = error;
}

quint64 KeyedArchiver::appendObject(const QVariant &object)
{
    m_objects.append(object);
    return quint64(m_objects.size() - 1);
}

quint64 KeyedArchiver::classRecord(const QStringList &classNames)
{
    const auto found = m_classes.constFind(classNames.first());
    if (found != m_classes.cend())
        return found.value();
    const quint64 id = appendObject(QVariantMap{{QStringLiteral("$classname"), classNames.first()},
                                                {QStringLiteral("$classes"), classNames}});
    m_classes.insert(classNames.first(), id);
    return id;
}

quint64 KeyedArchiver::encodeClassCoded(const QStringList &classNames, const QVariantMap &fields)
{
    const quint64 id = appendObject(QVariant());
    QVariantMap object = fields;
    object.insert(ClassKey, uid(classRecord(classNames)));
    m_objects[qsizetype(id)] = std::move(object);
    return id;
}

quint64 KeyedArchiver::encodeValue(const QVariant &value)
{
    if (hasFailed() || !value.isValid())
        return 0;
    if (m_depth >= MaximumDepth) {
        failWithError(invalidValueError(QStringLiteral("The value is nested too deeply.")));
        return 0;
    }
    struct DepthGuard
    {
        int &depth;
        explicit DepthGuard(int &d) : depth(d) { ++depth; }
        ~DepthGuard() { --depth; }
    } guard(m_depth);

    const QMetaType type = value.metaType();
    if (type.id() == QMetaType::QString) {
        const QString text = value.toString();
        const auto found = m_strings.constFind(text);
        if (found != m_strings.cend())
            return found.value();
        const quint64 id = appendObject(text);
        m_strings.insert(text, id);
        return id;
    }
    if (type.id() == QMetaType::Bool)
        return appendObject(value.toBool());
    if (PropertyList::isInteger(value)) {
        if (type.id() == QMetaType::ULongLong || type.id() == QMetaType::ULong)
            return appendObject(QVariant::fromValue(value.toULongLong()));
        return appendObject(value.toLongLong());
    }
    if (type.id() == QMetaType::Double || type.id() == QMetaType::Float)
        return appendObject(value.toDouble());
    if (type.id() == QMetaType::QByteArray)
        return appendObject(value.toByteArray());
    if (type.id() == QMetaType::QDateTime) {
        const QDateTime date = value.toDateTime();
        if (!date.isValid()) {
            failWithError(invalidValueError(QStringLiteral("An invalid date cannot be archived.")));
            return 0;
        }
        const double seconds = double(date.toMSecsSinceEpoch() - PropertyList::ReferenceDateOffset * 1000) / 1000.0;
        return encodeClassCoded(builtInClassNames(BuiltInClass::Date), {{QStringLiteral("NS.time"), seconds}});
    }
    if (type == QMetaType::fromType<Uuid>()) {
        const Uuid uuid = value.value<Uuid>();
        if (!uuid.isValid())
            return 0;
        return encodeClassCoded(builtInClassNames(BuiltInClass::Uuid),
                                {{QStringLiteral("NS.uuidbytes"), uuid.toByteArray()}});
    }
    const auto encodeElements = [this](const QVariantList &elements, QVariantList *ids) {
        ids->reserve(elements.size());
        for (const QVariant &element : elements) {
            if (!element.isValid()) {
                failWithError(invalidValueError(QStringLiteral("A collection cannot hold nil.")));
                return false;
            }
            ids->append(uid(encodeValue(element)));
            if (hasFailed())
                return false;
        }
        return true;
    };
    // The slot is taken before the elements, as the platform's archiver orders its objects.
    const auto encodeCollection = [&](const QVariantList &elements, const QStringList &classNames) -> quint64 {
        const quint64 id = appendObject(QVariant());
        QVariantList ids;
        if (!encodeElements(elements, &ids))
            return 0;
        m_objects[qsizetype(id)]
            = QVariantMap{{QStringLiteral("NS.objects"), std::move(ids)}, {ClassKey, uid(classRecord(classNames))}};
        return id;
    };
    if (type.id() == QMetaType::QVariantList || type.id() == QMetaType::QStringList)
        return encodeCollection(value.toList(), builtInClassNames(BuiltInClass::Array));
    if (type == QMetaType::fromType<ArchivedSet>())
        return encodeCollection(static_cast<const ArchivedSet *>(value.constData())->elements,
                                builtInClassNames(BuiltInClass::Set));
    if (type.id() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        const quint64 id = appendObject(QVariant());
        QVariantList keys;
        if (!encodeElements(QVariantList(map.keyBegin(), map.keyEnd()), &keys))
            return 0;
        QVariantList values;
        if (!encodeElements(map.values(), &values))
            return 0;
        m_objects[qsizetype(id)] = QVariantMap{
            {QStringLiteral("NS.keys"), keys},
            {QStringLiteral("NS.objects"), values},
            {ClassKey, uid(classRecord(builtInClassNames(BuiltInClass::Dictionary)))}};
        return id;
    }
    if (type == QMetaType::fromType<ArchivableObjectPtr>()) {
        const ArchivableObjectPtr object = value.value<ArchivableObjectPtr>();
        if (!object)
            return 0;
        const void *identity = object.get();
        const auto found = m_objectIds.constFind(identity);
        if (found != m_objectIds.cend())
            return found.value();
        if (m_inProgress.contains(identity)) {
            failWithError(invalidValueError(QStringLiteral("An object graph with a cycle cannot be archived.")));
            return 0;
        }
        const QStringList classNames = object->archiveClassNames();
        if (classNames.isEmpty() || classNames.first().isEmpty()) {
            failWithError(invalidValueError(QStringLiteral("An object without a class name cannot be archived.")));
            return 0;
        }
        const quint64 id = appendObject(QVariant());
        m_inProgress.insert(identity);
        m_contexts.append(QVariantMap());
        object->encodeWithCoder(*this);
        QVariantMap fields = m_contexts.takeLast();
        m_inProgress.remove(identity);
        if (hasFailed())
            return 0;
        fields.insert(ClassKey, uid(classRecord(classNames)));
        m_objects[qsizetype(id)] = std::move(fields);
        m_objectIds.insert(identity, id);
        m_writtenObjects.append(object);
        return id;
    }
    failWithError(invalidValueError(QStringLiteral("A value of type %1 cannot be archived.")
                                        .arg(QString::fromLatin1(type.name() ? type.name() : "unknown"))));
    return 0;
}

QVariantMap KeyedArchiver::archiveDictionary(Error *error) const
{
    if (hasFailed()) {
        setError(error, m_error);
        return {};
    }
    return {{QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
            {QStringLiteral("$version"), qint64(100000)},
            {QStringLiteral("$top"), m_contexts.first()},
            {QStringLiteral("$objects"), m_objects}};
}

QByteArray KeyedArchiver::encodedData(Error *error, PropertyList::Format format) const
{
    const QVariantMap archive = archiveDictionary(error);
    if (archive.isEmpty())
        return {};
    return PropertyList::toData(archive, format, error);
}

QByteArray KeyedArchiver::archivedDataWithRootObject(const QVariant &rootObject, Error *error,
                                                     PropertyList::Format format)
{
    KeyedArchiver archiver;
    archiver.encodeObject(rootObject, QStringLiteral("root"));
    return archiver.encodedData(error, format);
}
