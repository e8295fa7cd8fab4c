#include "platform/PropertyList.h"

#include "platform/Error.h"
#include "platform/PropertyListInputCheck.h"

#include <QDateTime>
#include <QFile>
#include <QStringList>
#include <QTimeZone>

#include <plist/plist.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

struct PlistDeleter
{
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistDeleter>;

Error corruptError(const QString &reason)
{
    return Error(Error::CocoaDomain, Error::FileReadCorruptFileError,
                 {{Error::LocalizedDescriptionKey,
                   QStringLiteral("The data couldn\u2019t be read because it isn\u2019t in the correct format.")},
                  {Error::LocalizedFailureReasonKey, reason}});
}

bool toVariant(plist_t node, QVariant *out, int depth)
{
    if (!node || depth > PropertyList::MaximumDepth)
        return false;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        *out = bool(value);
        return true;
    }
    case PLIST_UINT: {
        // Both formats carry signed 64-bit integers; libplist hands them over as raw bits.
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        *out = qint64(value);
        return true;
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        *out = value;
        return true;
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char *text = plist_get_string_ptr(node, &length);
        *out = QString::fromUtf8(text, qsizetype(length));
        return true;
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char *bytes = plist_get_data_ptr(node, &length);
        *out = QByteArray(bytes, qsizetype(length));
        return true;
    }
    case PLIST_DATE: {
        int32_t seconds = 0;
        int32_t microseconds = 0;
        plist_get_date_val(node, &seconds, &microseconds);
        // libplist splits the stored real into whole seconds (truncated towards zero) and the
        // magnitude of the fraction in truncated microseconds. So the fraction counts towards
        // zero for dates before 2001, and 123 ms come back as 122999 µs: rounding keeps a date
        // from losing a millisecond on every save. (Within the second before 2001 the sign of
        // the fraction is lost in libplist itself.)
        const qint64 fraction = std::lround(double(microseconds) / 1000.0);
        const qint64 ms = (qint64(seconds) + PropertyList::ReferenceDateOffset) * 1000
            + (seconds < 0 ? -fraction : fraction);
        *out = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
        return true;
    }
    case PLIST_UID: {
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        *out = QVariant::fromValue(PropertyListUid{value});
        return true;
    }
    case PLIST_ARRAY: {
        QVariantList list;
        list.reserve(plist_array_get_size(node));
        // Walked with an iterator: fetching element i by index walks the list from its start.
        plist_array_iter iter = nullptr;
        plist_array_new_iter(node, &iter);
        if (!iter)
            return false;
        bool ok = true;
        for (;;) {
            plist_t item = nullptr;
            plist_array_next_item(node, iter, &item);
            if (!item)
                break;
            QVariant element;
            ok = toVariant(item, &element, depth + 1);
            if (!ok)
                break;
            list.append(element);
        }
        std::free(iter);
        *out = list;
        return ok;
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        if (!iter)
            return false;
        bool ok = true;
        for (;;) {
            char *key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, iter, &key, &value);
            if (!value) {
                std::free(key);
                break;
            }
            QVariant element;
            ok = key && toVariant(value, &element, depth + 1);
            if (ok)
                map.insert(QString::fromUtf8(key), element);
            std::free(key);
            if (!ok)
                break;
        }
        std::free(iter);
        *out = map;
        return ok;
    }
    case PLIST_KEY:
    case PLIST_NONE:
        break;
    }
    return false;
}

plist_t integerNode(const QVariant &value)
{
    if (value.typeId() == QMetaType::ULongLong && value.toULongLong() > quint64(std::numeric_limits<qint64>::max())) {
        // libplist keeps such values in its 128-bit integer form only when it parses them itself.
        const QByteArray xml = "<plist><integer>" + QByteArray::number(value.toULongLong()) + "</integer></plist>";
        plist_t node = nullptr;
        plist_from_xml(xml.constData(), uint32_t(xml.size()), &node);
        return node;
    }
    return plist_new_uint(uint64_t(value.toLongLong()));
}

plist_t toNode(const QVariant &value, int depth)
{
    if (depth > PropertyList::MaximumDepth)
        return nullptr;
    const int type = value.typeId();
    if (type == QMetaType::Bool)
        return plist_new_bool(value.toBool());
    if (PropertyList::isInteger(value))
        return integerNode(value);
    if (type == QMetaType::Double || type == QMetaType::Float)
        return plist_new_real(value.toDouble());
    if (type == QMetaType::QString) {
        // libplist keeps strings NUL-terminated: such a string would be cut short when written.
        const QString text = value.toString();
        if (text.contains(QChar(0)))
            return nullptr;
        return plist_new_string(text.toUtf8().constData());
    }
    if (type == QMetaType::QByteArray) {
        const QByteArray bytes = value.toByteArray();
        return plist_new_data(bytes.constData(), uint64_t(bytes.size()));
    }
    if (type == QMetaType::QDateTime) {
        const qint64 ms = value.toDateTime().toMSecsSinceEpoch() - PropertyList::ReferenceDateOffset * 1000;
        const qint64 seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
        if (seconds < std::numeric_limits<int32_t>::min() || seconds > std::numeric_limits<int32_t>::max())
            return nullptr;
        return plist_new_date(int32_t(seconds), int32_t((ms - seconds * 1000) * 1000));
    }
    if (value.metaType() == QMetaType::fromType<PropertyListUid>())
        return plist_new_uid(value.value<PropertyListUid>().value);
    if (type == QMetaType::QVariantList || type == QMetaType::QStringList) {
        PlistPtr array(plist_new_array());
        for (const QVariant &element : value.toList()) {
            plist_t node = toNode(element, depth + 1);
            if (!node)
                return nullptr;
            plist_array_append_item(array.get(), node);
        }
        return array.release();
    }
    if (type == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        PlistPtr dict(plist_new_dict());
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (it.key().contains(QChar(0)))
                return nullptr;
            plist_t node = toNode(it.value(), depth + 1);
            if (!node)
                return nullptr;
            plist_dict_set_item(dict.get(), it.key().toUtf8().constData(), node);
        }
        return dict.release();
    }
    return nullptr;
}

} // namespace

QVariant PropertyList::fromData(const QByteArray &data, Error *error, Format *format)
{
    if (data.isEmpty() || data.size() > std::numeric_limits<int32_t>::max()) {
        setError(error, corruptError(QStringLiteral("The data is empty or too large.")));
        return {};
    }
    QString reason;
    if (!PropertyListInputCheck::isSafeToParse(data, MaximumDepth, &reason)) {
        setError(error, corruptError(reason));
        return {};
    }
    const bool binary = plist_is_binary(data.constData(), uint32_t(data.size()));
    plist_t root = nullptr;
    if (binary)
        plist_from_bin(data.constData(), uint32_t(data.size()), &root);
    else
        plist_from_xml(data.constData(), uint32_t(data.size()), &root);
    PlistPtr owner(root);
    QVariant value;
    if (!root || !toVariant(root, &value, 0)) {
        setError(error, corruptError(binary ? QStringLiteral("The binary property list is malformed.")
                                            : QStringLiteral("The XML property list is malformed.")));
        return {};
    }
    if (format)
        *format = binary ? Format::Binary : Format::XML;
    return value;
}

QByteArray PropertyList::toData(const QVariant &value, Format format, Error *error)
{
    PlistPtr root(value.isValid() ? toNode(value, 0) : nullptr);
    if (!root) {
        setError(error, Error(Error::CocoaDomain, Error::FileWriteUnknownError,
                              {{Error::LocalizedDescriptionKey,
                                QStringLiteral("The value cannot be written as a property list.")}}));
        return {};
    }
    char *bytes = nullptr;
    uint32_t length = 0;
    QByteArray result;
    if (format == Format::Binary) {
        plist_to_bin(root.get(), &bytes, &length);
        result = QByteArray(bytes, qsizetype(length));
        plist_to_bin_free(bytes);
    } else {
        plist_to_xml(root.get(), &bytes, &length);
        result = QByteArray(bytes, qsizetype(length));
        plist_to_xml_free(bytes);
    }
    return result;
}

QVariant PropertyList::readFile(const QString &path, Error *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        const bool missing = !file.exists();
        setError(error, Error(Error::CocoaDomain, missing ? Error::FileReadNoSuchFileError : Error::FileReadUnknownError,
                              {{Error::LocalizedDescriptionKey,
                                missing ? QStringLiteral("The file doesn\u2019t exist.")
                                        : QStringLiteral("The file couldn\u2019t be opened.")},
                               {Error::FilePathKey, path}}));
        return {};
    }
    QVariant value = fromData(file.readAll(), error);
    if (!value.isValid() && error)
        error->setUserInfoValue(Error::FilePathKey, path);
    return value;
}

bool PropertyList::isPropertyListValue(const QVariant &value)
{
    PlistPtr node(value.isValid() ? toNode(value, 0) : nullptr);
    return node != nullptr;
}

bool PropertyList::isInteger(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

bool PropertyList::isNumber(const QVariant &value)
{
    const int type = value.typeId();
    return type == QMetaType::Bool || type == QMetaType::Double || type == QMetaType::Float || isInteger(value);
}

QString PropertyList::className(const QVariant &value)
{
    if (isNumber(value))
        return QStringLiteral("NSNumber");
    switch (value.typeId()) {
    case QMetaType::QString: return QStringLiteral("NSString");
    case QMetaType::QByteArray: return QStringLiteral("NSData");
    case QMetaType::QDateTime: return QStringLiteral("NSDate");
    case QMetaType::QVariantList: return QStringLiteral("NSArray");
    case QMetaType::QVariantMap: return QStringLiteral("NSDictionary");
    default: break;
    }
    if (value.userType() == qMetaTypeId<PropertyListUid>())
        return QStringLiteral("NSUID");
    return QStringLiteral("NSNull");
}

bool PropertyList::valuesEqual(const QVariant &a, const QVariant &b)
{
    if (isNumber(a) && isNumber(b)) {
        const bool aReal = a.typeId() == QMetaType::Double || a.typeId() == QMetaType::Float;
        const bool bReal = b.typeId() == QMetaType::Double || b.typeId() == QMetaType::Float;
        if (aReal || bReal)
            return a.toDouble() == b.toDouble();
        const bool aUnsigned = a.typeId() == QMetaType::ULongLong || a.typeId() == QMetaType::ULong;
        const bool bUnsigned = b.typeId() == QMetaType::ULongLong || b.typeId() == QMetaType::ULong;
        if (aUnsigned && bUnsigned)
            return a.toULongLong() == b.toULongLong();
        if (aUnsigned)
            return b.toLongLong() >= 0 && a.toULongLong() == quint64(b.toLongLong());
        if (bUnsigned)
            return a.toLongLong() >= 0 && b.toULongLong() == quint64(a.toLongLong());
        return a.toLongLong() == b.toLongLong();
    }
    const int type = a.typeId();
    const bool aList = type == QMetaType::QVariantList || type == QMetaType::QStringList;
    const bool bList = b.typeId() == QMetaType::QVariantList || b.typeId() == QMetaType::QStringList;
    if (aList || bList) {
        if (!aList || !bList)
            return false;
        const QVariantList left = a.toList();
        const QVariantList right = b.toList();
        if (left.size() != right.size())
            return false;
        for (qsizetype i = 0; i < left.size(); ++i) {
            if (!valuesEqual(left.at(i), right.at(i)))
                return false;
        }
        return true;
    }
    if (type == QMetaType::QVariantMap) {
        if (b.typeId() != QMetaType::QVariantMap)
            return false;
        const QVariantMap left = a.toMap();
        const QVariantMap right = b.toMap();
        if (left.size() != right.size())
            return false;
        for (auto it = left.cbegin(); it != left.cend(); ++it) {
            const auto other = right.constFind(it.key());
            if (other == right.cend() || !valuesEqual(it.value(), other.value()))
                return false;
        }
        return true;
    }
    if (a.metaType() != b.metaType())
        return false;
    return a == b;
}
