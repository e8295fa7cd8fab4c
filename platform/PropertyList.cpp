#include "platform/PropertyList.h"

#include "platform/BinaryPropertyListWriter.h"
#include "platform/PropertyListDocument.h"
#include "platform/Error.h"
#include "platform/PropertyListInputCheck.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QStringList>
#include <QTimeZone>

#include <plist/plist.h>

#include <QtEndian>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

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

// libplist 2.2 keeps a date as the format's real number of seconds but hands it over only as 32-bit
// seconds, which covers 1933 to 2069, and parses and writes XML dates with four-digit years, without
// the fraction, one second late before 2001. So dates go around its date interface: a binary date
// is read from a one-object binary list (our own binary writer writes them), and XML date texts are
// read and written here.

// Days since 1970-01-01 of a proleptic Gregorian date and back, for any year (year 0 is 1 BC, as
// ISO 8601 counts).
qint64 daysFromCivil(qint64 year, int month, int day)
{
    year -= month <= 2;
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const qint64 yearOfEra = year - era * 400;
    const qint64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

void civilFromDays(qint64 days, qint64 *year, int *month, int *day)
{
    days += 719468;
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const qint64 dayOfEra = days - era * 146097;
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 shiftedMonth = (5 * dayOfYear + 2) / 153;
    *day = int(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    *month = int(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    *year = yearOfEra + era * 400 + (*month <= 2);
}

qint64 floorDivide(qint64 value, qint64 divisor)
{
    return value / divisor - (value % divisor < 0 ? 1 : 0);
}

// "2001-01-01T00:00:00Z": a year of four digits or more, with a sign when it is negative; the format
// has no fraction, so the time is that of the whole second the date falls in.
QByteArray xmlDateText(const QDateTime &date)
{
    const qint64 ms = date.toMSecsSinceEpoch();
    const qint64 seconds = floorDivide(ms, 1000);
    const qint64 days = floorDivide(seconds, 86400);
    const qint64 secondOfDay = seconds - days * 86400;
    qint64 year = 0;
    int month = 0;
    int day = 0;
    civilFromDays(days, &year, &month, &day);
    return QByteArray(year < 0 ? "-" : "") + QByteArray::number(year < 0 ? -year : year).rightJustified(4, '0') + '-'
           + QByteArray::number(month).rightJustified(2, '0') + '-' + QByteArray::number(day).rightJustified(2, '0') + 'T'
           + QByteArray::number(secondOfDay / 3600).rightJustified(2, '0') + ':'
           + QByteArray::number(secondOfDay / 60 % 60).rightJustified(2, '0') + ':'
           + QByteArray::number(secondOfDay % 60).rightJustified(2, '0') + 'Z';
}

// The text of an XML date element; a fraction of a second is taken to the millisecond.
QDateTime dateFromXmlText(QByteArray text)
{
    text = text.trimmed();
    qsizetype at = 0;
    const auto number = [&](int minimumDigits, int maximumDigits, qint64 *value) {
        const qsizetype start = at;
        qint64 result = 0;
        while (at < text.size() && at - start < maximumDigits && text.at(at) >= '0' && text.at(at) <= '9')
            result = result * 10 + (text.at(at++) - '0');
        *value = result;
        return at - start >= minimumDigits && (at >= text.size() || text.at(at) < '0' || text.at(at) > '9');
    };
    const auto expect = [&](char c) { return at < text.size() && text.at(at++) == c; };
    const bool negative = at < text.size() && text.at(at) == '-';
    if (negative || (at < text.size() && text.at(at) == '+'))
        ++at;
    qint64 year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!number(4, 9, &year) || !expect('-') || !number(2, 2, &month) || !expect('-') || !number(2, 2, &day)
        || !expect('T') || !number(2, 2, &hour) || !expect(':') || !number(2, 2, &minute) || !expect(':')
        || !number(2, 2, &second))
        return {};
    qint64 ms = 0;
    if (at < text.size() && text.at(at) == '.') {
        ++at;
        qint64 fraction = 0;
        const qsizetype start = at;
        if (!number(1, 9, &fraction))
            return {};
        for (qsizetype digits = at - start; digits < 3; ++digits)
            fraction *= 10;
        for (qsizetype digits = at - start; digits > 3; --digits)
            fraction /= 10;
        ms = fraction;
    }
    if (!expect('Z') || at != text.size())
        return {};
    if (negative)
        year = -year;
    static constexpr int monthLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12 || day < 1 || day > monthLengths[month - 1] + (month == 2 && leap ? 1 : 0) || hour > 23
        || minute > 59 || second > 59)
        return {};
    const qint64 seconds = daysFromCivil(year, int(month), int(day)) * 86400 + hour * 3600 + minute * 60 + second;
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000 + ms, QTimeZone::utc());
}

// Date elements get the index of their text (past this base, in seconds after 2001) in place of
// the text, so that libplist never reads a date itself.
constexpr int32_t XmlDatePlaceholderBase = 1;

// Finds the date elements of an XML list, outside comments, character data and processing
// instructions, reads their texts into dates and puts placeholders in their place. False for a
// date that does not read, or a date element with attributes or without a text.
bool replaceXmlDates(QByteArray *data, QList<QDateTime> *dates)
{
    if (!data->contains("<date"))
        return true;
    QByteArray result;
    result.reserve(data->size());
    const QByteArray &in = *data;
    qsizetype copied = 0;
    qsizetype i = 0;
    const auto skipPast = [&](qsizetype from, const char *end) {
        const qsizetype found = in.indexOf(end, from);
        return found < 0 ? in.size() : found + qsizetype(std::strlen(end));
    };
    const auto at = [&](qsizetype position, const char *text) {
        return QByteArrayView(in).sliced(position).startsWith(QByteArrayView(text));
    };
    while ((i = in.indexOf('<', i)) >= 0) {
        if (at(i, "<!--")) {
            i = skipPast(i + 4, "-->");
        } else if (at(i, "<![CDATA[")) {
            i = skipPast(i + 9, "]]>");
        } else if (at(i, "<?")) {
            i = skipPast(i + 2, "?>");
        } else if (at(i, "<date")) {
            if (!at(i, "<date>"))
                return false;
            const qsizetype start = i + 6;
            const qsizetype end = in.indexOf("</date>", start);
            if (end < 0)
                return false;
            const QDateTime date = dateFromXmlText(in.mid(start, end - start));
            if (!date.isValid() || dates->size() >= std::numeric_limits<int32_t>::max() - XmlDatePlaceholderBase)
                return false;
            result += in.mid(copied, start - copied);
            result += xmlDateText(QDateTime::fromSecsSinceEpoch(
                PropertyList::ReferenceDateOffset + XmlDatePlaceholderBase + dates->size(), QTimeZone::utc()));
            dates->append(date);
            copied = end;
            i = end + 7;
        } else {
            ++i;
        }
    }
    result += in.mid(copied);
    *data = result;
    return true;
}

// The seconds of a binary date as the format stores them. libplist hands them over only as whole
// seconds and microseconds, cut off, but compares two dates by their stored bits: the double made
// the way libplist makes one of seconds and microseconds is tried for the microseconds given and
// the next, which finds the date of any writer that keeps microseconds or less (ours keeps
// milliseconds). Anything finer is read from the date written alone as a binary list:
// "bplist00", the marker 0x33 and the big-endian double.
bool binaryDateSeconds(plist_t node, double *seconds)
{
    int32_t whole = 0;
    int32_t microseconds = 0;
    plist_get_date_val(node, &whole, &microseconds);
    // libplist's cut to 32 bits holds within the range where a microsecond is above the
    // double's resolution.
    if (whole > -(1 << 30) && whole < (1 << 30)) {
        // The fraction has the sign of the date, which the whole seconds tell unless they are 0.
        for (const int32_t candidate : {microseconds, microseconds + 1, -microseconds, -microseconds - 1}) {
            if ((candidate > 0 && whole < 0) || (candidate < 0 && whole > 0))
                continue;
            PlistPtr probe(plist_new_date(whole, candidate));
            if (probe && plist_compare_node_value(node, probe.get())) {
                *seconds = double(whole) + double(candidate) / 1000000;
                return true;
            }
        }
    }
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &bytes, &length);
    const bool ok = bytes && length >= 17 && uchar(bytes[8]) == 0x33;
    if (ok) {
        const quint64 bits = qFromBigEndian<quint64>(bytes + 9);
        std::memcpy(seconds, &bits, sizeof bits);
    }
    plist_to_bin_free(bytes);
    return ok;
}

// Whether a date of so many seconds after the reference date can be held here: beyond this the
// milliseconds since 1970 leave 64 bits; the format has no such dates in use.
bool dateSecondsInRange(double seconds)
{
    constexpr double Limit = 9.0e15;
    return std::isfinite(seconds) && std::fabs(seconds) <= Limit;
}

// Whether libplist keeps an integer in its 16-byte form (as it read one, or parsed a number past
// the signed range): written alone as a binary list, its marker is 0x14.
bool isSixteenByteInteger(plist_t node)
{
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &bytes, &length);
    const bool sixteen = bytes && length >= 9 && uchar(bytes[8]) == 0x14;
    plist_to_bin_free(bytes);
    return sixteen;
}

// The keys this thread read last from small lists, shared with the next lists that hold them:
// the messages of one connection hold the same few keys in the same order frame after frame, so
// each is found at the first look and its text is shared instead of copied twice (out of the
// parser, then into a string). A fixed number of short keys, whatever a peer sends.
struct RecentKeys
{
    static constexpr int Size = 16;
    static constexpr size_t LongestKey = 31;
    struct Entry
    {
        char utf8[LongestKey + 1] = {};
        QString text;
        bool used = false;
    };
    std::array<Entry, Size> entries;
    int next = 0;     // where the next key is looked for first: after the last one found
    int replaced = 0; // the entry a key not found takes

    // The text of a key node of the parser, false for a node that holds none.
    bool text(plist_t keyNode, QString *text)
    {
        for (int tried = 0; tried < Size; ++tried) {
            const int index = (next + tried) % Size;
            Entry &entry = entries[size_t(index)];
            if (entry.used && plist_key_val_compare(keyNode, entry.utf8) == 0) {
                next = (index + 1) % Size;
                *text = entry.text;
                return true;
            }
        }
        char *copy = nullptr;
        plist_get_key_val(keyNode, &copy);
        if (!copy)
            return false;
        const size_t length = std::strlen(copy);
        *text = QString::fromUtf8(copy, qsizetype(length));
        if (length <= LongestKey) {
            Entry &entry = entries[size_t(replaced)];
            std::memcpy(entry.utf8, copy, length + 1);
            entry.text = *text;
            entry.used = true;
            next = replaced = (replaced + 1) % Size;
        }
        std::free(copy);
        return true;
    }
};

// What reading needs besides the tree: the dates of an XML list, read from its own text, and the
// dictionary keys read so far. Keys repeat (every object of a keyed archive has the same few), so
// each distinct key is decoded once and its text shared by every dictionary that holds it.
struct ReadContext
{
    // The first keys are looked up among the thread's recent keys: a small list, a message of the
    // helper's protocol, has no repeats of its own that would pay for the table.
    static constexpr int KeysBeforeTheTable = 32;

    const QList<QDateTime> *xmlDates = nullptr;
    QHash<QByteArray, QString> keys;
    int keysRead = 0;

    // The text of a dictionary's key node; false for a node that holds none.
    bool key(plist_t keyNode, QString *text)
    {
        if (plist_get_node_type(keyNode) != PLIST_KEY)
            return false;
        if (keysRead < KeysBeforeTheTable) {
            ++keysRead;
            thread_local RecentKeys recent;
            return recent.text(keyNode, text);
        }
        char *utf8 = nullptr;
        plist_get_key_val(keyNode, &utf8);
        if (!utf8)
            return false;
        const qsizetype length = qsizetype(std::strlen(utf8));
        const auto found = keys.constFind(QByteArray::fromRawData(utf8, length));
        if (found != keys.cend()) {
            *text = found.value();
        } else {
            *text = QString::fromUtf8(utf8, length);
            keys.insert(QByteArray(utf8, length), *text);
        }
        std::free(utf8);
        return true;
    }
};

// Reads a node into *out, or, with no out, only answers whether it would read: the same walk
// decides both, so that a reader that takes a few values straight from the nodes refuses a list
// exactly when the tree of it would be refused.
bool toVariant(plist_t node, QVariant *out, int depth, ReadContext &context)
{
    if (!node || depth > PropertyList::MaximumDepth)
        return false;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        if (out) {
            uint8_t value = 0;
            plist_get_bool_val(node, &value);
            *out = bool(value);
        }
        return true;
    }
    case PLIST_UINT: {
        // Both formats carry signed 64-bit integers; libplist hands them over as raw bits. Only
        // the 16-byte form holds unsigned values past the signed range: those stay unsigned
        // rather than reading as negative numbers.
        if (out) {
            uint64_t value = 0;
            plist_get_uint_val(node, &value);
            if (qint64(value) < 0 && isSixteenByteInteger(node))
                *out = quint64(value);
            else
                *out = qint64(value);
        }
        return true;
    }
    case PLIST_REAL: {
        if (out) {
            double value = 0;
            plist_get_real_val(node, &value);
            *out = value;
        }
        return true;
    }
    case PLIST_STRING: {
        if (out) {
            uint64_t length = 0;
            const char *text = plist_get_string_ptr(node, &length);
            *out = QString::fromUtf8(text, qsizetype(length));
        }
        return true;
    }
    case PLIST_DATA: {
        if (out) {
            uint64_t length = 0;
            const char *bytes = plist_get_data_ptr(node, &length);
            *out = QByteArray(bytes, qsizetype(length));
        }
        return true;
    }
    case PLIST_DATE: {
        double seconds = 0;
        if (context.xmlDates) {
            // The reader put the index of the element's own text in place of its date.
            int32_t index = 0;
            int32_t microseconds = 0;
            plist_get_date_val(node, &index, &microseconds);
            if (index < XmlDatePlaceholderBase || microseconds != 0
                || index - XmlDatePlaceholderBase >= context.xmlDates->size())
                return false;
            if (out)
                *out = context.xmlDates->at(index - XmlDatePlaceholderBase);
            return true;
        }
        if (!binaryDateSeconds(node, &seconds))
            return false;
        if (!out)
            return dateSecondsInRange(seconds);
        const QDateTime date = PropertyList::dateFromReferenceSeconds(seconds);
        if (!date.isValid())
            return false;
        *out = date;
        return true;
    }
    case PLIST_UID: {
        if (out) {
            uint64_t value = 0;
            plist_get_uid_val(node, &value);
            *out = QVariant::fromValue(PropertyListUid{value});
        }
        return true;
    }
    case PLIST_ARRAY: {
        QVariantList list;
        if (out)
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
            ok = toVariant(item, out ? &element : nullptr, depth + 1, context);
            if (!ok)
                break;
            if (out)
                list.append(std::move(element));
        }
        std::free(iter);
        if (out)
            *out = std::move(list);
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
            // The value alone: asking for the key would copy it.
            plist_t value = nullptr;
            plist_dict_next_item(node, iter, nullptr, &value);
            if (!value)
                break;
            const plist_t keyNode = plist_dict_item_get_key(value);
            QVariant element;
            QString key;
            ok = (out ? context.key(keyNode, &key) : plist_get_node_type(keyNode) == PLIST_KEY)
                 && toVariant(value, out ? &element : nullptr, depth + 1, context);
            // Both formats keep a dictionary's keys in the order they were written, sorted when
            // we wrote them, so the end is where each goes. A binary list may repeat a key: the
            // first entry stays, as the parser's lookup, and so a document's, answers it.
            if (ok && out && (map.isEmpty() || map.lastKey() < key || !map.contains(key)))
                map.insert(map.cend(), std::move(key), std::move(element));
            if (!ok)
                break;
        }
        std::free(iter);
        if (out)
            *out = std::move(map);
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

// What writing XML collects besides the tree: the dates, in the order the writer puts out their
// elements, whose texts are written here. (The binary form has a writer of its own.)
struct WriteContext
{
    QList<QDateTime> *xmlDates = nullptr;
};

plist_t toNode(const QVariant &value, int depth, const WriteContext &context)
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
        const QDateTime date = value.toDateTime();
        if (!date.isValid())
            return nullptr;
        // The XML writer's dates are written here, after it (see toData).
        context.xmlDates->append(date);
        return plist_new_date(0, 0);
    }
    if (value.metaType() == QMetaType::fromType<PropertyListUid>())
        return plist_new_uid(value.value<PropertyListUid>().value);
    if (type == QMetaType::QVariantList || type == QMetaType::QStringList) {
        PlistPtr array(plist_new_array());
        for (const QVariant &element : value.toList()) {
            plist_t node = toNode(element, depth + 1, context);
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
            plist_t node = toNode(it.value(), depth + 1, context);
            if (!node)
                return nullptr;
            plist_dict_set_item(dict.get(), it.key().toUtf8().constData(), node);
        }
        return dict.release();
    }
    return nullptr;
}

} // namespace

PropertyListDocument::PropertyListDocument() = default;

PropertyListDocument::~PropertyListDocument()
{
    if (m_root)
        plist_free(plist_t(m_root));
}

PropertyListDocument::PropertyListDocument(PropertyListDocument &&other) noexcept
    : m_root(std::exchange(other.m_root, nullptr)), m_xmlDates(std::move(other.m_xmlDates)), m_xml(other.m_xml)
{
}

PropertyListDocument &PropertyListDocument::operator=(PropertyListDocument &&other) noexcept
{
    if (this != &other) {
        if (m_root)
            plist_free(plist_t(m_root));
        m_root = std::exchange(other.m_root, nullptr);
        m_xmlDates = std::move(other.m_xmlDates);
        m_xml = other.m_xml;
    }
    return *this;
}

bool PropertyListDocument::parse(const QByteArray &data, const PropertyList::Limits &limits, Error *error)
{
    if (m_root) {
        plist_free(plist_t(m_root));
        m_root = nullptr;
    }
    m_xmlDates.clear();
    if (data.isEmpty() || data.size() > std::numeric_limits<int32_t>::max()) {
        setError(error, corruptError(QStringLiteral("The data is empty or too large.")));
        return false;
    }
    QString reason;
    if (!PropertyListInputCheck::isSafeToParse(data, limits, &reason)) {
        setError(error, corruptError(reason));
        return false;
    }
    m_xml = !plist_is_binary(data.constData(), uint32_t(data.size()));
    plist_t root = nullptr;
    if (!m_xml) {
        plist_from_bin(data.constData(), uint32_t(data.size()), &root);
    } else {
        QByteArray xml = data;
        if (!replaceXmlDates(&xml, &m_xmlDates)) {
            setError(error, corruptError(QStringLiteral("The XML property list holds a malformed date.")));
            return false;
        }
        plist_from_xml(xml.constData(), uint32_t(xml.size()), &root);
    }
    m_root = root;
    if (!root) {
        setError(error, corruptError(m_xml ? QStringLiteral("The XML property list is malformed.")
                                           : QStringLiteral("The binary property list is malformed.")));
        return false;
    }
    return true;
}

PropertyListDocument::Node::Kind PropertyListDocument::Node::kindOf(void *node)
{
    if (!node)
        return Kind::None;
    switch (plist_get_node_type(plist_t(node))) {
    case PLIST_BOOLEAN: return Kind::Bool;
    case PLIST_UINT: return Kind::Integer;
    case PLIST_REAL: return Kind::Real;
    case PLIST_STRING: return Kind::String;
    case PLIST_DATA: return Kind::Data;
    case PLIST_DATE: return Kind::Date;
    case PLIST_UID: return Kind::Uid;
    case PLIST_ARRAY: return Kind::Array;
    case PLIST_DICT: return Kind::Dictionary;
    case PLIST_KEY:
    case PLIST_NONE: break;
    }
    return Kind::None;
}

bool PropertyListDocument::Node::isNumber() const
{
    const Kind k = kind();
    return k == Kind::Bool || k == Kind::Integer || k == Kind::Real;
}

PropertyListDocument::Node PropertyListDocument::Node::value(QStringView key) const
{
    if (kind() != Kind::Dictionary)
        return {};
    // Keys are short and nearly always ASCII: they are handed to the parser's lookup from the
    // stack, without a conversion of their own.
    char buffer[64];
    QByteArray converted;
    const char *utf8 = buffer;
    bool ascii = key.size() < qsizetype(sizeof buffer);
    for (qsizetype i = 0; ascii && i < key.size(); ++i) {
        const char16_t c = key[i].unicode();
        ascii = c != 0 && c < 0x80;
        buffer[i] = char(c);
    }
    if (ascii) {
        buffer[key.size()] = '\0';
    } else {
        // No key of a parsed list holds NUL, and the lookup would stop at one.
        if (key.contains(QChar(0)))
            return {};
        converted = key.toUtf8();
        utf8 = converted.constData();
    }
    plist_t found = plist_dict_get_item(plist_t(m_node), utf8);
    return found ? Node(found, m_document) : Node();
}

PropertyListDocument::Node PropertyListDocument::Node::value(const char *utf8Key) const
{
    if (m_kind != Kind::Dictionary)
        return {};
    plist_t found = plist_dict_get_item(plist_t(m_node), utf8Key);
    return found ? Node(found, m_document) : Node();
}

qsizetype PropertyListDocument::KeyLayout::indexOf(QStringView key) const
{
    for (size_t index = 0; index < m_keys.size(); ++index) {
        if (m_keys[index].size() == key.size() && m_readable[index] && QStringView(m_keys[index]) == key)
            return qsizetype(index);
    }
    return -1;
}

PropertyListDocument::KeyLayout PropertyListDocument::Node::keyLayout() const
{
    KeyLayout layout;
    if (kind() != Kind::Dictionary)
        return layout;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(plist_t(m_node), &iter);
    if (!iter)
        return layout;
    for (;;) {
        char *key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(plist_t(m_node), iter, &key, &value);
        if (!value) {
            std::free(key);
            break;
        }
        const QByteArray text(key ? key : "");
        std::free(key);
        // A key that is no UTF-8 is held for the comparison but found by no text, as the
        // parser's own lookup of a converted text never finds it.
        layout.m_readable.push_back(QByteArrayView(text).isValidUtf8());
        layout.m_keys.push_back(QString::fromUtf8(text));
        layout.m_texts.push_back(text);
    }
    std::free(iter);
    // A binary list may repeat a key, and the parser keeps every entry. Which one the parser's
    // own lookup answers is its choice (here the first; a dictionary it hashes, the last), so a
    // dictionary that repeats a key gets no layout: it is read by that lookup alone, and answers
    // as every other reading of it does.
    std::vector<QByteArrayView> sorted(layout.m_texts.begin(), layout.m_texts.end());
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        return KeyLayout();
    return layout;
}

bool PropertyListDocument::Node::appendValuesInLayout(const KeyLayout &layout, std::vector<Node> *values) const
{
    if (kind() != Kind::Dictionary || qsizetype(plist_dict_get_size(plist_t(m_node))) != layout.size())
        return false;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(plist_t(m_node), &iter);
    if (!iter)
        return false;
    const size_t start = values->size();
    bool same = true;
    for (const QByteArray &text : layout.m_texts) {
        // The values alone: asking for the keys would copy each of them.
        plist_t value = nullptr;
        plist_dict_next_item(plist_t(m_node), iter, nullptr, &value);
        const plist_t key = value ? plist_dict_item_get_key(value) : nullptr;
        if (!key || plist_key_val_compare(key, text.constData()) != 0) {
            same = false;
            break;
        }
        values->push_back(Node(value, m_document));
    }
    std::free(iter);
    if (!same)
        values->resize(start);
    return same;
}

qsizetype PropertyListDocument::Node::size() const
{
    switch (kind()) {
    case Kind::Array: return qsizetype(plist_array_get_size(plist_t(m_node)));
    case Kind::Dictionary: return qsizetype(plist_dict_get_size(plist_t(m_node)));
    default: return 0;
    }
}

std::vector<PropertyListDocument::Node> PropertyListDocument::Node::elements() const
{
    std::vector<Node> result;
    appendElements(&result);
    return result;
}

void PropertyListDocument::Node::appendElements(std::vector<Node> *elements) const
{
    if (kind() != Kind::Array)
        return;
    elements->reserve(elements->size() + size_t(plist_array_get_size(plist_t(m_node))));
    // Walked with an iterator: fetching element i by index walks the list from its start.
    plist_array_iter iter = nullptr;
    plist_array_new_iter(plist_t(m_node), &iter);
    if (!iter)
        return;
    for (;;) {
        plist_t item = nullptr;
        plist_array_next_item(plist_t(m_node), iter, &item);
        if (!item)
            break;
        elements->push_back(Node(item, m_document));
    }
    std::free(iter);
}

QVariant PropertyListDocument::Node::toVariant() const
{
    if (!m_node)
        return {};
    // The value kinds a keyed archive holds most, read as the tree reads them.
    if (m_kind == Kind::String)
        return toString();
    if (m_kind == Kind::Data) {
        uint64_t length = 0;
        const char *bytes = plist_get_data_ptr(plist_t(m_node), &length);
        return QByteArray(bytes, qsizetype(length));
    }
    ReadContext context;
    if (m_document->m_xml)
        context.xmlDates = &m_document->m_xmlDates;
    QVariant value;
    if (!::toVariant(plist_t(m_node), &value, 0, context))
        return {};
    return value;
}

bool PropertyListDocument::Node::isReadable() const
{
    if (!m_node)
        return false;
    if (m_kind == Kind::String || m_kind == Kind::Data)
        return true;
    ReadContext context;
    if (m_document->m_xml)
        context.xmlDates = &m_document->m_xmlDates;
    return ::toVariant(plist_t(m_node), nullptr, 0, context);
}

bool PropertyListDocument::Node::toNumber(Number *number) const
{
    if (!m_node)
        return false;
    switch (plist_get_node_type(plist_t(m_node))) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(plist_t(m_node), &value);
        *number = Number{Number::Type::Integer, value ? 1u : 0u, 0};
        return true;
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(plist_t(m_node), &value);
        const bool isUnsigned = qint64(value) < 0 && isSixteenByteInteger(plist_t(m_node));
        *number = Number{isUnsigned ? Number::Type::Unsigned : Number::Type::Integer, value, 0};
        return true;
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(plist_t(m_node), &value);
        *number = Number{Number::Type::Real, 0, value};
        return true;
    }
    default:
        return false;
    }
}

QString PropertyListDocument::Node::toString() const
{
    if (kind() != Kind::String)
        return {};
    uint64_t length = 0;
    const char *text = plist_get_string_ptr(plist_t(m_node), &length);
    return QString::fromUtf8(text, qsizetype(length));
}

quint64 PropertyListDocument::Node::uid() const
{
    if (kind() != Kind::Uid)
        return 0;
    uint64_t value = 0;
    plist_get_uid_val(plist_t(m_node), &value);
    return value;
}

QVariant PropertyList::fromData(const QByteArray &data, Error *error, Format *format)
{
    return fromData(data, Limits{MaximumDepth}, error, format);
}

QVariant PropertyList::fromData(const QByteArray &data, const Limits &limits, Error *error, Format *format)
{
    PropertyListDocument document;
    if (!document.parse(data, limits, error))
        return {};
    QVariant value = document.root().toVariant();
    if (!value.isValid()) {
        setError(error, corruptError(document.format() == Format::XML
                                         ? QStringLiteral("The XML property list is malformed.")
                                         : QStringLiteral("The binary property list is malformed.")));
        return {};
    }
    if (format)
        *format = document.format();
    return value;
}

QByteArray PropertyList::toData(const QVariant &value, Format format, Error *error)
{
    const auto refused = [error] {
        setError(error, Error(Error::CocoaDomain, Error::FileWriteUnknownError,
                              {{Error::LocalizedDescriptionKey,
                                QStringLiteral("The value cannot be written as a property list.")}}));
        return QByteArray();
    };
    if (format == Format::Binary) {
        // Our own writer: libplist's keeps its uniquing table at a fixed size, so that large
        // archives take quadratic time, and it needs the tree copied into its nodes first.
        BinaryPropertyListWriter writer;
        if (!writer.write(value, MaximumDepth))
            return refused();
        return writer.data();
    }
    QList<QDateTime> xmlDates;
    const WriteContext context{format == Format::XML ? &xmlDates : nullptr};
    PlistPtr root(value.isValid() ? toNode(value, 0, context) : nullptr);
    if (!root)
        return refused();
    char *bytes = nullptr;
    uint32_t length = 0;
    QByteArray result;
    plist_to_xml(root.get(), &bytes, &length);
    const QByteArray written(bytes, qsizetype(length));
    plist_to_xml_free(bytes);
    if (xmlDates.isEmpty())
        return written;
    // The writer puts the date elements out in the order the tree was built, and no other text can
    // hold "<date>" (it would be escaped), so the texts go in one by one.
    result.reserve(written.size() + 16 * xmlDates.size());
    qsizetype copied = 0;
    for (const QDateTime &date : std::as_const(xmlDates)) {
        const qsizetype start = written.indexOf("<date>", copied);
        const qsizetype end = start < 0 ? -1 : written.indexOf("</date>", start);
        if (end < 0)
            return {};
        result += QByteArrayView(written).sliced(copied, start + 6 - copied);
        result += xmlDateText(date);
        copied = end;
    }
    result += QByteArrayView(written).sliced(copied);
    return result;
}

QDateTime PropertyList::dateFromReferenceSeconds(double seconds)
{
    if (!dateSecondsInRange(seconds))
        return {};
    // The whole seconds and the fraction apart, so that large dates keep their milliseconds; the
    // nearest millisecond, as the clock a date is compared with is read (see currentDate()).
    const double whole = std::floor(seconds);
    const qint64 ms = (qint64(whole) + ReferenceDateOffset) * 1000 + std::llround((seconds - whole) * 1000.0);
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
}

double PropertyList::referenceSecondsFromDate(const QDateTime &date)
{
    const qint64 ms = date.toMSecsSinceEpoch() - ReferenceDateOffset * 1000;
    const qint64 seconds = floorDivide(ms, 1000);
    return double(seconds) + double(ms - seconds * 1000) / 1000.0;
}

QDateTime PropertyList::currentDate()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const qint64 us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    return QDateTime::fromMSecsSinceEpoch(floorDivide(us + 500, 1000), QTimeZone::utc());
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
    return BinaryPropertyListWriter::canWrite(value, MaximumDepth);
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
