#include "platform/BinaryPropertyListReader.h"

#include "platform/PropertyList.h"

#include <QDateTime>

#include <cstring>
#include <map>

namespace {

// The texts of the short keys this thread has read. Keys recur: every message of the helper's
// connection holds the same few, every request record the same seven, so a key met again is
// shared instead of decoded and allocated again. A table of fixed size, each key at the place of
// its hash, one taking the place of another it meets there: no input can make it grow.
class KeyTexts
{
public:
    static constexpr qsizetype Longest = 32;

    QString text(const char *bytes, qsizetype length)
    {
        if (length > Longest)
            return QString::fromUtf8(bytes, length);
        // FNV-1a over the key's bytes.
        quint32 hash = 2166136261u;
        for (qsizetype i = 0; i < length; ++i)
            hash = (hash ^ uchar(bytes[i])) * 16777619u;
        Slot &slot = m_slots[hash % Slots];
        if (slot.length != length || std::memcmp(slot.bytes, bytes, size_t(length)) != 0 || slot.text.isNull()) {
            slot.text = QString::fromUtf8(bytes, length);
            std::memcpy(slot.bytes, bytes, size_t(length));
            slot.length = length;
        }
        return slot.text;
    }

private:
    static constexpr int Slots = 64;
    struct Slot
    {
        qsizetype length = -1;
        char bytes[Longest];
        QString text;
    };
    Slot m_slots[Slots];
};

class Reader
{
public:
    explicit Reader(const QByteArray &data)
        : m_data(reinterpret_cast<const uchar *>(data.constData())), m_size(quint64(data.size()))
    {
    }

    bool read(QVariant *out)
    {
        if (m_size < 8 + 32 || std::memcmp(m_data, "bplist00", 8) != 0)
            return false;
        const quint64 trailer = m_size - 32;
        m_offsetWidth = m_data[trailer + 6];
        m_referenceWidth = m_data[trailer + 7];
        if (m_offsetWidth < 1 || m_offsetWidth > 8 || m_referenceWidth < 1 || m_referenceWidth > 8)
            return false;
        m_count = bigEndian(trailer + 8, 8);
        const quint64 top = bigEndian(trailer + 16, 8);
        m_table = bigEndian(trailer + 24, 8);
        if (m_count == 0 || top >= m_count || m_table < 8 || m_table >= trailer || m_count > m_size
            || m_count * m_offsetWidth > trailer - m_table)
            return false;
        return object(top, 0, out);
    }

private:
    // width bytes at position, which the caller has checked to lie within the input.
    quint64 bigEndian(quint64 position, int width) const
    {
        quint64 value = 0;
        for (int i = 0; i < width; ++i)
            value = value << 8 | m_data[position + quint64(i)];
        return value;
    }

    // Whether count bytes from position lie before the offset table, where every object's bytes
    // must lie.
    bool inObjects(quint64 position, quint64 count) const { return position <= m_table && count <= m_table - position; }

    // The count of a string, data or container whose marker stands at offset, and where its
    // contents begin.
    bool lengthAt(quint64 offset, quint64 *length, quint64 *contents) const
    {
        const int info = m_data[offset] & 0x0F;
        if (info != 0x0F) {
            *length = quint64(info);
            *contents = offset + 1;
            return true;
        }
        if (!inObjects(offset + 1, 1) || (m_data[offset + 1] & 0xF0) != 0x10)
            return false;
        const int exponent = m_data[offset + 1] & 0x0F;
        if (exponent > 3)
            return false;
        const int width = 1 << exponent;
        if (!inObjects(offset + 2, quint64(width)))
            return false;
        *length = bigEndian(offset + 2, width);
        *contents = offset + 2 + quint64(width);
        return true;
    }

    // The offset of object index, within the objects.
    bool offsetOf(quint64 index, quint64 *offset) const
    {
        if (index >= m_count)
            return false;
        const quint64 value = bigEndian(m_table + index * m_offsetWidth, m_offsetWidth);
        if (value < 8 || value >= m_table)
            return false;
        *offset = value;
        return true;
    }

    bool references(quint64 contents, quint64 count) const
    {
        return count <= m_table && inObjects(contents, count * quint64(m_referenceWidth));
    }

    quint64 reference(quint64 contents, quint64 index) const
    {
        return bigEndian(contents + index * quint64(m_referenceWidth), m_referenceWidth);
    }

    // An ASCII string's text, or false for any other object (UTF-16 keys are left to libplist).
    bool asciiString(quint64 index, QString *text, bool asKey = false) const
    {
        quint64 offset = 0;
        quint64 length = 0;
        quint64 contents = 0;
        if (!offsetOf(index, &offset) || (m_data[offset] >> 4) != 0x5 || !lengthAt(offset, &length, &contents)
            || !inObjects(contents, length))
            return false;
        const char *bytes = reinterpret_cast<const char *>(m_data + contents);
        // A string holding NUL is cut short there; the input check refuses such lists, and this
        // reader leaves them alone too.
        if (length > 0 && std::memchr(bytes, 0, size_t(length)) != nullptr)
            return false;
        if (asKey) {
            thread_local KeyTexts keys;
            *text = keys.text(bytes, qsizetype(length));
        } else {
            *text = QString::fromUtf8(bytes, qsizetype(length));
        }
        return true;
    }

    bool object(quint64 index, int depth, QVariant *out) const
    {
        quint64 offset = 0;
        if (depth > PropertyList::MaximumDepth || !offsetOf(index, &offset))
            return false;
        const uchar marker = m_data[offset];
        const int info = marker & 0x0F;
        switch (marker >> 4) {
        case 0x0:
            if (info != 0x8 && info != 0x9)
                return false;
            *out = info == 0x9;
            return true;
        case 0x1: {
            // 1, 2, 4 or 8 bytes; 16-byte integers are libplist's to read.
            if (info > 3 || !inObjects(offset + 1, quint64(1) << info))
                return false;
            *out = qint64(bigEndian(offset + 1, 1 << info));
            return true;
        }
        case 0x2: {
            if ((info != 2 && info != 3) || !inObjects(offset + 1, quint64(1) << info))
                return false;
            if (info == 2) {
                const quint32 bits = quint32(bigEndian(offset + 1, 4));
                float value = 0;
                std::memcpy(&value, &bits, sizeof value);
                *out = double(value);
            } else {
                const quint64 bits = bigEndian(offset + 1, 8);
                double value = 0;
                std::memcpy(&value, &bits, sizeof value);
                *out = value;
            }
            return true;
        }
        case 0x3: {
            if (info != 3 || !inObjects(offset + 1, 8))
                return false;
            const quint64 bits = bigEndian(offset + 1, 8);
            double seconds = 0;
            std::memcpy(&seconds, &bits, sizeof seconds);
            const QDateTime date = PropertyList::dateFromReferenceSeconds(seconds);
            if (!date.isValid())
                return false;
            *out = date;
            return true;
        }
        case 0x4: {
            quint64 length = 0;
            quint64 contents = 0;
            if (!lengthAt(offset, &length, &contents) || !inObjects(contents, length))
                return false;
            *out = QByteArray(reinterpret_cast<const char *>(m_data + contents), qsizetype(length));
            return true;
        }
        case 0x5: {
            QString text;
            if (!asciiString(index, &text))
                return false;
            *out = std::move(text);
            return true;
        }
        case 0x8: {
            // One to eight bytes, within 32 bits as every writer keeps them.
            if (info > 7 || !inObjects(offset + 1, quint64(info) + 1))
                return false;
            const quint64 value = bigEndian(offset + 1, info + 1);
            if (value > 0xFFFFFFFFu)
                return false;
            *out = QVariant::fromValue(PropertyListUid{value});
            return true;
        }
        case 0xA: {
            quint64 length = 0;
            quint64 contents = 0;
            if (!lengthAt(offset, &length, &contents) || !references(contents, length))
                return false;
            QVariantList list;
            list.reserve(qsizetype(length));
            for (quint64 i = 0; i < length; ++i) {
                QVariant element;
                if (!object(reference(contents, i), depth + 1, &element))
                    return false;
                list.append(std::move(element));
            }
            *out = std::move(list);
            return true;
        }
        case 0xD: {
            quint64 length = 0;
            quint64 contents = 0;
            if (!lengthAt(offset, &length, &contents) || length > m_table || !references(contents, 2 * length))
                return false;
            // Built as the map a QVariantMap holds, so that keys and values move in.
            std::map<QString, QVariant> map;
            for (quint64 i = 0; i < length; ++i) {
                QString key;
                QVariant element;
                if (!asciiString(reference(contents, i), &key, true)
                    || !object(reference(contents, length + i), depth + 1, &element))
                    return false;
                // As QVariantMap::insert puts them when the long way reads them: at the end,
                // where sorted keys go, the later of a repeated key taking the place.
                map.insert_or_assign(map.end(), std::move(key), std::move(element));
            }
            *out = QVariantMap(std::move(map));
            return true;
        }
        default:
            return false;
        }
    }

    const uchar *m_data;
    quint64 m_size;
    quint64 m_count = 0;
    quint64 m_table = 0;
    int m_offsetWidth = 0;
    int m_referenceWidth = 0;
};

} // namespace

QVariant BinaryPropertyListReader::read(const QByteArray &data)
{
    QVariant value;
    if (!Reader(data).read(&value))
        return {};
    return value;
}
