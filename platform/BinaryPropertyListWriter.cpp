#include "platform/BinaryPropertyListWriter.h"

#include "platform/PropertyList.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QStringList>
#include <QVarLengthArray>

#include <bit>
#include <cstring>
#include <limits>

namespace {

// The object markers of the format: the type in the high nibble.
enum : quint8 {
    MarkerFalse = 0x08,
    MarkerTrue = 0x09,
    TypeInteger = 0x1,
    MarkerReal = 0x23,
    MarkerDate = 0x33,
    TypeData = 0x4,
    TypeAsciiString = 0x5,
    TypeUnicodeString = 0x6,
    TypeUid = 0x8,
    TypeArray = 0xA,
    TypeDictionary = 0xD,
};

// The fewest of 1, 2, 4 or 8 bytes that hold value.
int widthFor(quint64 value)
{
    if (value <= 0xFF)
        return 1;
    if (value <= 0xFFFF)
        return 2;
    if (value <= 0xFFFFFFFFu)
        return 4;
    return 8;
}

quint64 bitsOf(double value)
{
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Counts the nodes of a tree (every value and every dictionary key), false for a tree the
// writer refuses.
bool countNodes(const QVariant &value, int depth, int depthLimit, quint64 *count)
{
    if (depth > depthLimit)
        return false;
    ++*count;
    const int type = value.typeId();
    switch (type) {
    case QMetaType::QString:
        return !static_cast<const QString *>(value.constData())->contains(QChar(0));
    case QMetaType::QStringList:
        for (const QString &text : *static_cast<const QStringList *>(value.constData())) {
            if (depth + 1 > depthLimit || text.contains(QChar(0)))
                return false;
            ++*count;
        }
        return true;
    case QMetaType::QVariantList:
        for (const QVariant &element : *static_cast<const QVariantList *>(value.constData())) {
            if (!countNodes(element, depth + 1, depthLimit, count))
                return false;
        }
        return true;
    case QMetaType::QVariantMap: {
        const QVariantMap &map = *static_cast<const QVariantMap *>(value.constData());
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (it.key().contains(QChar(0)) || !countNodes(it.value(), depth + 1, depthLimit, count))
                return false;
            ++*count;
        }
        return true;
    }
    case QMetaType::QDateTime:
        return static_cast<const QDateTime *>(value.constData())->isValid();
    case QMetaType::Bool:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::QByteArray:
        return true;
    default:
        // UIDs are 32-bit numbers: readers, libplist's among them, refuse larger ones.
        if (value.metaType() == QMetaType::fromType<PropertyListUid>())
            return static_cast<const PropertyListUid *>(value.constData())->value <= 0xFFFFFFFFu;
        return PropertyList::isInteger(value);
    }
}

} // namespace

bool BinaryPropertyListWriter::canWrite(const QVariant &value, int depthLimit)
{
    quint64 count = 0;
    return value.isValid() && countNodes(value, 0, depthLimit, &count);
}

bool BinaryPropertyListWriter::write(const QVariant &value, int depthLimit)
{
    m_data.clear();
    m_offsets.clear();
    m_probes = 0;
    quint64 nodes = 0;
    if (!value.isValid() || !countNodes(value, 0, depthLimit, &nodes))
        return false;

    // At most half full, so that a lookup looks at few slots whatever the number of values.
    size_t capacity = 16;
    while (capacity < 2 * nodes)
        capacity *= 2;
    m_table.assign(capacity, Slot{});
    m_mask = capacity - 1;
    m_offsets.reserve(size_t(nodes));
    // Uniquing makes fewer objects than nodes; the node count bounds every reference.
    m_referenceWidth = widthFor(nodes - 1);

    m_data.reserve(qsizetype(8 + nodes * 8));
    m_data.append("bplist00", 8);
    const quint64 top = writeValue(value);

    const quint64 tableOffset = quint64(m_data.size());
    const int offsetWidth = widthFor(m_offsets.empty() ? 0 : m_offsets.back());
    for (const quint64 offset : m_offsets)
        writeBigEndian(offset, offsetWidth);
    m_data.append(6, '\0'); // five unused bytes and the sort version
    m_data.append(char(offsetWidth));
    m_data.append(char(m_referenceWidth));
    writeBigEndian(quint64(m_offsets.size()), 8);
    writeBigEndian(top, 8);
    writeBigEndian(tableOffset, 8);
    m_table = {};
    return true;
}

quint64 BinaryPropertyListWriter::writeValue(const QVariant &value)
{
    const int type = value.typeId();
    switch (type) {
    case QMetaType::Bool:
        return writeScalar(Kind::Bool, value.toBool() ? 1 : 0);
    case QMetaType::Double:
    case QMetaType::Float:
        return writeScalar(Kind::Real, bitsOf(value.toDouble()));
    case QMetaType::QString:
        return writeString(*static_cast<const QString *>(value.constData()));
    case QMetaType::QByteArray:
        return writeData(*static_cast<const QByteArray *>(value.constData()));
    case QMetaType::QDateTime:
        return writeScalar(Kind::Date, bitsOf(PropertyList::referenceSecondsFromDate(
                                           *static_cast<const QDateTime *>(value.constData()))));
    case QMetaType::QStringList: {
        const QStringList &list = *static_cast<const QStringList *>(value.constData());
        QVarLengthArray<quint64, 32> elements;
        elements.reserve(list.size());
        for (const QString &text : list)
            elements.append(writeString(text));
        return writeArray(elements.constData(), elements.size());
    }
    case QMetaType::QVariantList: {
        const QVariantList &list = *static_cast<const QVariantList *>(value.constData());
        QVarLengthArray<quint64, 32> elements;
        elements.reserve(list.size());
        for (const QVariant &element : list)
            elements.append(writeValue(element));
        return writeArray(elements.constData(), elements.size());
    }
    case QMetaType::QVariantMap: {
        const QVariantMap &map = *static_cast<const QVariantMap *>(value.constData());
        QVarLengthArray<quint64, 32> keys;
        QVarLengthArray<quint64, 32> values;
        keys.reserve(map.size());
        values.reserve(map.size());
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            keys.append(writeString(it.key()));
            values.append(writeValue(it.value()));
        }
        const quint64 object = beginObject();
        writeMarker(TypeDictionary, quint64(keys.size()));
        for (const quint64 key : keys)
            writeReference(key);
        for (const quint64 element : values)
            writeReference(element);
        return object;
    }
    default:
        break;
    }
    if (value.metaType() == QMetaType::fromType<PropertyListUid>())
        return writeScalar(Kind::Uid, static_cast<const PropertyListUid *>(value.constData())->value);
    // What countNodes let through is an integer.
    if ((type == QMetaType::ULongLong || type == QMetaType::ULong)
        && value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
        return writeScalar(Kind::Unsigned, value.toULongLong());
    return writeScalar(Kind::Integer, quint64(value.toLongLong()));
}

BinaryPropertyListWriter::Slot *BinaryPropertyListWriter::find(Kind kind, size_t hash, quint64 bits, const void *value)
{
    for (size_t index = hash & m_mask;; index = (index + 1) & m_mask) {
        ++m_probes;
        Slot &slot = m_table[index];
        if (slot.object == 0 || (slot.hash == hash && slot.kind == kind && slot.bits == bits)) {
            if (slot.object == 0 || kind < Kind::String)
                return &slot;
            if (kind == Kind::String ? *static_cast<const QString *>(slot.value) == *static_cast<const QString *>(value)
                                     : *static_cast<const QByteArray *>(slot.value)
                                           == *static_cast<const QByteArray *>(value))
                return &slot;
        }
    }
}

quint64 BinaryPropertyListWriter::writeScalar(Kind kind, quint64 bits)
{
    const size_t hash = qHashMulti(0, quint8(kind), bits);
    Slot *slot = find(kind, hash, bits, nullptr);
    if (slot->object)
        return slot->object - 1;
    const quint64 object = beginObject();
    *slot = Slot{hash, object + 1, kind, bits, nullptr};
    switch (kind) {
    case Kind::Bool:
        m_data.append(char(bits ? MarkerTrue : MarkerFalse));
        break;
    case Kind::Integer: {
        // One, two and four bytes are read as unsigned, eight as signed.
        const int width = qint64(bits) < 0 ? 8 : widthFor(bits);
        m_data.append(char(TypeInteger << 4 | std::countr_zero(unsigned(width))));
        writeBigEndian(bits, width);
        break;
    }
    case Kind::Unsigned:
        // Beyond the signed range: sixteen bytes, the upper eight zero.
        m_data.append(char(TypeInteger << 4 | 4));
        m_data.append(8, '\0');
        writeBigEndian(bits, 8);
        break;
    case Kind::Real:
        m_data.append(char(MarkerReal));
        writeBigEndian(bits, 8);
        break;
    case Kind::Date:
        m_data.append(char(MarkerDate));
        writeBigEndian(bits, 8);
        break;
    case Kind::Uid: {
        const int width = widthFor(bits);
        m_data.append(char(TypeUid << 4 | (width - 1)));
        writeBigEndian(bits, width);
        break;
    }
    case Kind::String:
    case Kind::Data:
        break;
    }
    return object;
}

quint64 BinaryPropertyListWriter::writeString(const QString &text)
{
    const size_t hash = qHash(QStringView(text));
    Slot *slot = find(Kind::String, hash, 0, &text);
    if (slot->object)
        return slot->object - 1;
    const quint64 object = beginObject();
    *slot = Slot{hash, object + 1, Kind::String, 0, &text};
    const char16_t *units = QStringView(text).utf16();
    const qsizetype length = text.size();
    bool ascii = true;
    for (qsizetype i = 0; i < length && ascii; ++i)
        ascii = units[i] < 0x80;
    // ASCII text as its bytes, anything else as UTF-16 code units, big-endian.
    writeMarker(ascii ? TypeAsciiString : TypeUnicodeString, quint64(length));
    const qsizetype start = m_data.size();
    m_data.resize(start + (ascii ? length : 2 * length));
    char *out = m_data.data() + start;
    for (qsizetype i = 0; i < length; ++i) {
        if (ascii) {
            out[i] = char(units[i]);
        } else {
            out[2 * i] = char(units[i] >> 8);
            out[2 * i + 1] = char(units[i] & 0xFF);
        }
    }
    return object;
}

quint64 BinaryPropertyListWriter::writeData(const QByteArray &bytes)
{
    const size_t hash = qHash(bytes);
    Slot *slot = find(Kind::Data, hash, 0, &bytes);
    if (slot->object)
        return slot->object - 1;
    const quint64 object = beginObject();
    *slot = Slot{hash, object + 1, Kind::Data, 0, &bytes};
    writeMarker(TypeData, quint64(bytes.size()));
    m_data.append(bytes);
    return object;
}

quint64 BinaryPropertyListWriter::writeArray(const quint64 *elements, qsizetype count)
{
    const quint64 object = beginObject();
    writeMarker(TypeArray, quint64(count));
    for (qsizetype index = 0; index < count; ++index)
        writeReference(elements[index]);
    return object;
}

quint64 BinaryPropertyListWriter::beginObject()
{
    m_offsets.push_back(quint64(m_data.size()));
    return quint64(m_offsets.size() - 1);
}

void BinaryPropertyListWriter::writeMarker(quint8 type, quint64 count)
{
    if (count < 0x0F) {
        m_data.append(char(type << 4 | count));
        return;
    }
    // The count follows as an integer object of its own.
    m_data.append(char(type << 4 | 0x0F));
    const int width = widthFor(count);
    m_data.append(char(TypeInteger << 4 | std::countr_zero(unsigned(width))));
    writeBigEndian(count, width);
}

void BinaryPropertyListWriter::writeReference(quint64 object)
{
    writeBigEndian(object, m_referenceWidth);
}

void BinaryPropertyListWriter::writeBigEndian(quint64 value, int width)
{
    char bytes[8];
    for (int index = 0; index < width; ++index)
        bytes[index] = char(value >> (8 * (width - 1 - index)));
    m_data.append(bytes, width);
}
