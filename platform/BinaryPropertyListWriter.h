#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QVariant>

#include <vector>

// Writes a QVariant tree of property-list values (see PropertyList) in the binary form
// "bplist00", straight from the tree. Equal strings, data, numbers, dates and UIDs are written
// once and referenced from every place that holds them; they are found again through a hash
// table that doubles whenever it is half full, so that writing stays linear in the size of the
// tree however many distinct values it holds, and that the table is no larger than the distinct
// values need (a table sized to every node of a large tree no longer fits the caches).
// Containers are written once for each place that holds them.
//
// Objects go out children first, so that a container's references are known when it is written;
// the top object, the last one, is named in the trailer. References are as wide as the tree's
// node count needs (1, 2, 4 or 8 bytes), offsets as wide as the offset table's place needs.
class BinaryPropertyListWriter
{
public:
    // False, and no data, for a value no property list can hold: an invalid value or one of a
    // kind property lists do not have, a string holding NUL (readers cut such strings short), an
    // invalid date, a UID beyond 32 bits (which readers refuse), or a tree nested deeper than
    // depthLimit.
    bool write(const QVariant &value, int depthLimit);

    const QByteArray &data() const { return m_data; }

    // How many slots of the uniquing table were looked at, over the whole write.
    quint64 tableProbes() const { return m_probes; }
    // How many objects were written.
    quint64 objectCount() const { return quint64(m_offsets.size()); }

    // Whether write() would take the value, without writing it.
    static bool canWrite(const QVariant &value, int depthLimit);
    // The same for a value that stands at depth in a list written piece by piece, adding its nodes
    // and containers to *nodes and *containers as begin() counts them.
    static bool measure(const QVariant &value, int depth, int depthLimit, quint64 *nodes, quint64 *containers);

    // Writing without a tree, for a writer that keeps its values in another form (the keyed
    // archiver): begin() with the number of nodes the list has, counted as for a tree (every value
    // and every dictionary key) and of the containers among them, which size the references and
    // the table as write() sizes them; then every object children first, the top one last, and
    // finish() with it, which fails, leaving no data, when a string handed in held NUL. The
    // caller answers for UIDs of 32 bits. Strings and data handed in stay unchanged and alive
    // until finish().
    // bytes: what the texts and data handed in take, as far as known (the room grows as needed).
    void begin(quint64 nodes, quint64 containers, quint64 bytes = 0);
    quint64 addString(const QString &text) { return writeString(text); }
    quint64 addData(const QByteArray &bytes) { return writeData(bytes); }
    quint64 addBool(bool value) { return writeScalar(Kind::Bool, value ? 1 : 0); }
    quint64 addInteger(qint64 value) { return writeScalar(Kind::Integer, quint64(value)); }
    quint64 addUnsigned(quint64 value);
    quint64 addReal(double value);
    // A valid date (the caller answers for it), to the millisecond as write() takes dates.
    quint64 addDate(const QDateTime &date);
    quint64 addUid(quint64 value);
    // A value measure() took, with everything in it, as write() writes it.
    quint64 addValue(const QVariant &value) { return writeValue(value); }
    quint64 addArray(const quint64 *elements, qsizetype count) { return writeArray(elements, count); }
    quint64 addDictionary(const quint64 *keys, const quint64 *values, qsizetype count);
    bool finish(quint64 top);

private:
    enum class Kind : quint8 { Bool, Integer, Unsigned, Real, Date, Uid, String, Data };
    struct Slot
    {
        quint64 bits = 0;             // the value of the number kinds
        const void *value = nullptr;  // the QString or QByteArray of the string kinds
        quint64 object = 0;           // object number + 1; 0 marks a free slot
        quint32 hash = 0;
        Kind kind = Kind::Bool;
    };

    quint64 writeValue(const QVariant &value);
    quint64 writeString(const QString &text);
    quint64 writeScalar(Kind kind, quint64 bits);
    quint64 writeData(const QByteArray &bytes);
    quint64 writeArray(const quint64 *elements, qsizetype count);
    Slot *find(Kind kind, quint32 hash, quint64 bits, const void *value);
    void fill(Slot *slot, const Slot &entry);
    quint64 beginObject();
    void writeMarker(quint8 type, quint64 count);
    void writeReferences(const quint64 *objects, qsizetype count);
    void writeUid(quint64 value);
    void writeBigEndian(quint64 value, int width);
    // Room for count bytes at the end of what is written.
    char *extend(qsizetype count)
    {
        if (m_size + count > m_capacity)
            grow(count);
        char *out = m_buffer + m_size;
        m_size += count;
        return out;
    }
    void grow(qsizetype count);
    void put(char byte) { *extend(1) = byte; }

    QByteArray m_data;
    qsizetype m_size = 0; // what is written of m_data while writing
    char *m_buffer = nullptr; // m_data's bytes while writing, m_capacity of them
    qsizetype m_capacity = 0;
    std::vector<quint64> m_offsets;
    std::vector<Slot> m_table;
    // The objects of the UIDs written through addUid, by number (object + 1; 0 where none).
    std::vector<quint64> m_uidObjects;
    size_t m_mask = 0;
    size_t m_used = 0;
    int m_referenceWidth = 1;
    quint64 m_probes = 0;
    bool m_heldNul = false;
};
