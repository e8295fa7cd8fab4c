#include "platform/BinaryPropertyListWriter.h"

#include "platform/PropertyList.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QStringList>
#include <QVarLengthArray>
#include <QtEndian>

#include <algorithm>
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

// What the written list may keep unused at its end before it is given back.
constexpr qsizetype SpareRoomKept = 4096;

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
// writer refuses. Containers are counted in *containers as well, and, when asked for, the bytes
// its texts and data take at the least in *bytes.
bool countNodes(const QVariant &value, int depth, int depthLimit, quint64 *count, quint64 *containers,
                quint64 *bytes = nullptr)
{
    if (depth > depthLimit)
        return false;
    ++*count;
    const int type = value.typeId();
    if (type == QMetaType::QStringList || type == QMetaType::QVariantList || type == QMetaType::QVariantMap)
        ++*containers;
    // A text's or data's marker and count take up to 10 bytes; ASCII text a byte a unit.
    const auto countBytes = [bytes](qsizetype size) {
        if (bytes)
            *bytes += quint64(size) + 10;
    };
    switch (type) {
    case QMetaType::QString: {
        const QString &text = *static_cast<const QString *>(value.constData());
        countBytes(text.size());
        return !text.contains(QChar(0));
    }
    case QMetaType::QStringList:
        for (const QString &text : *static_cast<const QStringList *>(value.constData())) {
            if (depth + 1 > depthLimit || text.contains(QChar(0)))
                return false;
            countBytes(text.size());
            ++*count;
        }
        return true;
    case QMetaType::QVariantList:
        for (const QVariant &element : *static_cast<const QVariantList *>(value.constData())) {
            if (!countNodes(element, depth + 1, depthLimit, count, containers, bytes))
                return false;
        }
        return true;
    case QMetaType::QVariantMap: {
        const QVariantMap &map = *static_cast<const QVariantMap *>(value.constData());
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (it.key().contains(QChar(0)) || !countNodes(it.value(), depth + 1, depthLimit, count, containers, bytes))
                return false;
            countBytes(it.key().size());
            ++*count;
        }
        return true;
    }
    case QMetaType::QDateTime:
        return static_cast<const QDateTime *>(value.constData())->isValid();
    case QMetaType::QByteArray:
        countBytes(static_cast<const QByteArray *>(value.constData())->size());
        return true;
    case QMetaType::Bool:
    case QMetaType::Double:
    case QMetaType::Float:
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
    quint64 containers = 0;
    return value.isValid() && countNodes(value, 0, depthLimit, &count, &containers);
}

bool BinaryPropertyListWriter::measure(const QVariant &value, int depth, int depthLimit, quint64 *nodes,
                                       quint64 *containers)
{
    return value.isValid() && countNodes(value, depth, depthLimit, nodes, containers);
}

bool BinaryPropertyListWriter::write(const QVariant &value, int depthLimit)
{
    m_data.clear();
    m_size = 0;
    m_offsets.clear();
    m_probes = 0;
    quint64 nodes = 0;
    quint64 containers = 0;
    quint64 bytes = 0;
    if (!value.isValid() || !countNodes(value, 0, depthLimit, &nodes, &containers, &bytes))
        return false;
    begin(nodes, containers, bytes);
    return finish(writeValue(value));
}

void BinaryPropertyListWriter::begin(quint64 nodes, quint64 containers, quint64 bytes)
{
    m_data.clear();
    m_size = 0;
    m_offsets.clear();
    m_probes = 0;
    m_heldNul = false;
    m_uidObjects.clear();
    // The table is kept at most half full, so that a lookup looks at few slots whatever the number
    // of values; it starts small, as most of a tree's values repeat.
    m_table.assign(std::min<size_t>(1024, std::bit_ceil(size_t(2 * (nodes - containers) + 16))), Slot{});
    m_mask = m_table.size() - 1;
    m_used = 0;
    m_offsets.reserve(size_t(nodes));
    // Uniquing makes fewer objects than nodes; the node count bounds every reference.
    m_referenceWidth = widthFor(nodes > 0 ? nodes - 1 : 0);

    // Every byte is written before it is kept (finish() cuts the rest), so none is cleared first.
    m_data = QByteArray(qsizetype(64 + nodes * 8 + bytes), Qt::Uninitialized);
    m_buffer = m_data.data();
    m_capacity = m_data.size();
    std::memcpy(extend(8), "bplist00", 8);
}

bool BinaryPropertyListWriter::finish(quint64 top)
{
    if (m_heldNul) {
        m_data.clear();
        m_buffer = nullptr;
        m_capacity = 0;
        m_table = {};
        m_uidObjects = {};
        return false;
    }
    const quint64 tableOffset = quint64(m_size);
    const int offsetWidth = widthFor(m_offsets.empty() ? 0 : m_offsets.back());
    for (const quint64 offset : m_offsets)
        writeBigEndian(offset, offsetWidth);
    std::memset(extend(6), 0, 6); // five unused bytes and the sort version
    put(char(offsetWidth));
    put(char(m_referenceWidth));
    writeBigEndian(quint64(m_offsets.size()), 8);
    writeBigEndian(top, 8);
    writeBigEndian(tableOffset, 8);
    m_data.resize(m_size);
    m_buffer = nullptr;
    m_capacity = 0;
    // A large list gives back the room it did not use; a small one, a message a moment from
    // being sent, keeps its few spare bytes rather than being copied once more.
    if (m_data.capacity() > m_size + m_size / 2 && m_data.capacity() - m_size > SpareRoomKept)
        m_data.squeeze();
    m_table = {};
    m_uidObjects = {};
    return true;
}

quint64 BinaryPropertyListWriter::addUnsigned(quint64 value)
{
    return value > quint64(std::numeric_limits<qint64>::max()) ? writeScalar(Kind::Unsigned, value)
                                                               : writeScalar(Kind::Integer, value);
}

quint64 BinaryPropertyListWriter::addUid(quint64 value)
{
    // A keyed archive's references: small numbers, each written many times. They are found again
    // by number, beside the table, without hashing, and never enter the table: the table holds
    // only larger ones, so that each number is still written once.
    if (value >= (quint64(1) << 24))
        return writeScalar(Kind::Uid, value);
    if (value < m_uidObjects.size() && m_uidObjects[size_t(value)])
        return m_uidObjects[size_t(value)] - 1;
    const quint64 object = beginObject();
    writeUid(value);
    if (value >= m_uidObjects.size())
        m_uidObjects.resize(std::max<size_t>(size_t(value) + 1, 2 * m_uidObjects.size()));
    m_uidObjects[size_t(value)] = object + 1;
    return object;
}

void BinaryPropertyListWriter::writeUid(quint64 value)
{
    const int width = widthFor(value);
    put(char(TypeUid << 4 | (width - 1)));
    writeBigEndian(value, width);
}

quint64 BinaryPropertyListWriter::addReal(double value)
{
    return writeScalar(Kind::Real, bitsOf(value));
}

quint64 BinaryPropertyListWriter::addDate(const QDateTime &date)
{
    return writeScalar(Kind::Date, bitsOf(PropertyList::referenceSecondsFromDate(date)));
}

quint64 BinaryPropertyListWriter::addDictionary(const quint64 *keys, const quint64 *values, qsizetype count)
{
    const quint64 object = beginObject();
    writeMarker(TypeDictionary, quint64(count));
    writeReferences(keys, count);
    writeReferences(values, count);
    return object;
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
        return addDate(*static_cast<const QDateTime *>(value.constData()));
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
        return addDictionary(keys.constData(), values.constData(), keys.size());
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

void BinaryPropertyListWriter::fill(Slot *slot, const Slot &entry)
{
    *slot = entry;
    if (2 * ++m_used <= m_table.size())
        return;
    // Twice the size, every entry placed again by its hash: each entry moves once per doubling,
    // so the moves add up to less than twice the entries.
    std::vector<Slot> old(m_table.size() * 2);
    old.swap(m_table);
    m_mask = m_table.size() - 1;
    for (const Slot &moved : old) {
        if (!moved.object)
            continue;
        size_t index = moved.hash & m_mask;
        for (++m_probes; m_table[index].object; index = (index + 1) & m_mask)
            ++m_probes;
        m_table[index] = moved;
    }
}

BinaryPropertyListWriter::Slot *BinaryPropertyListWriter::find(Kind kind, quint32 hash, quint64 bits, const void *value)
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
    const quint32 hash = quint32(qHashMulti(0, quint8(kind), bits));
    Slot *slot = find(kind, hash, bits, nullptr);
    if (slot->object)
        return slot->object - 1;
    const quint64 object = beginObject();
    fill(slot, Slot{bits, nullptr, object + 1, hash, kind});
    switch (kind) {
    case Kind::Bool:
        put(char(bits ? MarkerTrue : MarkerFalse));
        break;
    case Kind::Integer: {
        // One, two and four bytes are read as unsigned, eight as signed.
        const int width = qint64(bits) < 0 ? 8 : widthFor(bits);
        put(char(TypeInteger << 4 | std::countr_zero(unsigned(width))));
        writeBigEndian(bits, width);
        break;
    }
    case Kind::Unsigned:
        // Beyond the signed range: sixteen bytes, the upper eight zero.
        put(char(TypeInteger << 4 | 4));
        std::memset(extend(8), 0, 8);
        writeBigEndian(bits, 8);
        break;
    case Kind::Real:
        put(char(MarkerReal));
        writeBigEndian(bits, 8);
        break;
    case Kind::Date:
        put(char(MarkerDate));
        writeBigEndian(bits, 8);
        break;
    case Kind::Uid:
        writeUid(bits);
        break;
    case Kind::String:
    case Kind::Data:
        break;
    }
    return object;
}

quint64 BinaryPropertyListWriter::writeString(const QString &text)
{
    const quint32 hash = quint32(qHash(QStringView(text)));
    Slot *slot = find(Kind::String, hash, 0, &text);
    if (slot->object)
        return slot->object - 1;
    const quint64 object = beginObject();
    fill(slot, Slot{0, &text, object + 1, hash, Kind::String});
    const char16_t *units = QStringView(text).utf16();
    const qsizetype length = text.size();
    bool ascii = true;
    bool holdsNul = false;
    for (qsizetype i = 0; i < length; ++i) {
        ascii = ascii && units[i] < 0x80;
        holdsNul = holdsNul || units[i] == 0;
    }
    // Readers would cut the text short; only text handed to add* can hold it (write() checks).
    m_heldNul = m_heldNul || holdsNul;
    // ASCII text as its bytes, anything else as UTF-16 code units, big-endian.
    writeMarker(ascii ? TypeAsciiString : TypeUnicodeString, quint64(length));
    char *out = extend(ascii ? length : 2 * length);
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
    const quint32 hash = quint32(qHash(bytes));
    Slot *slot = find(Kind::Data, hash, 0, &bytes);
    if (slot->object)
        return slot->object - 1;
    const quint64 object = beginObject();
    fill(slot, Slot{0, &bytes, object + 1, hash, Kind::Data});
    writeMarker(TypeData, quint64(bytes.size()));
    if (!bytes.isEmpty())
        std::memcpy(extend(bytes.size()), bytes.constData(), size_t(bytes.size()));
    return object;
}

quint64 BinaryPropertyListWriter::writeArray(const quint64 *elements, qsizetype count)
{
    const quint64 object = beginObject();
    writeMarker(TypeArray, quint64(count));
    writeReferences(elements, count);
    return object;
}

quint64 BinaryPropertyListWriter::beginObject()
{
    m_offsets.push_back(quint64(m_size));
    return quint64(m_offsets.size() - 1);
}

void BinaryPropertyListWriter::writeMarker(quint8 type, quint64 count)
{
    if (count < 0x0F) {
        put(char(type << 4 | count));
        return;
    }
    // The count follows as an integer object of its own.
    put(char(type << 4 | 0x0F));
    const int width = widthFor(count);
    put(char(TypeInteger << 4 | std::countr_zero(unsigned(width))));
    writeBigEndian(count, width);
}

void BinaryPropertyListWriter::writeReferences(const quint64 *objects, qsizetype count)
{
    // A container's references at once, in the one width of the whole list.
    char *out = extend(count * m_referenceWidth);
    switch (m_referenceWidth) {
    case 1:
        for (qsizetype index = 0; index < count; ++index)
            out[index] = char(objects[index]);
        return;
    case 2:
        for (qsizetype index = 0; index < count; ++index)
            qToBigEndian(quint16(objects[index]), out + 2 * index);
        return;
    case 4:
        for (qsizetype index = 0; index < count; ++index)
            qToBigEndian(quint32(objects[index]), out + 4 * index);
        return;
    default:
        for (qsizetype index = 0; index < count; ++index)
            qToBigEndian(objects[index], out + 8 * index);
        return;
    }
}

void BinaryPropertyListWriter::writeBigEndian(quint64 value, int width)
{
    char *out = extend(width);
    switch (width) {
    case 1:
        out[0] = char(value);
        return;
    case 2:
        qToBigEndian(quint16(value), out);
        return;
    case 4:
        qToBigEndian(quint32(value), out);
        return;
    case 8:
        qToBigEndian(value, out);
        return;
    default:
        for (int index = 0; index < width; ++index)
            out[index] = char(value >> (8 * (width - 1 - index)));
    }
}

void BinaryPropertyListWriter::grow(qsizetype count)
{
    // The output grows by doubling and is cut to its length at the end: appending to the byte
    // array a few bytes at a time costs more than writing them.
    m_data.resize(qMax(2 * m_data.size(), m_size + count));
    m_buffer = m_data.data();
    m_capacity = m_data.size();
}
