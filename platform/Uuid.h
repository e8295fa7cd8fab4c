#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QMetaType>
#include <QString>

#include <array>

// A universally unique identifier of 16 bytes, as the platform's UUID objects hold them: volume
// UUIDs, membership UUIDs of accounts, the "-fsuuid=" option of a share. A default-constructed
// Uuid holds no value (it stands for nil), which differs from the all-zero UUID.
class Uuid
{
public:
    using Bytes = std::array<quint8, 16>;

    Uuid() = default;
    explicit Uuid(const Bytes &bytes) : m_bytes(bytes), m_valid(true) {}

    // Exactly 16 bytes, else no value.
    static Uuid fromBytes(const QByteArray &bytes);
    // Exactly the 36-character 8-4-4-4-12 hexadecimal form, in either case; no braces, no blanks,
    // no other length. Anything else gives no value.
    static Uuid fromString(QStringView text);
    // A new random (version 4) UUID.
    static Uuid createUuid();

    bool isValid() const { return m_valid; }
    const Bytes &bytes() const { return m_bytes; }
    QByteArray toByteArray() const;
    // The canonical upper-case 8-4-4-4-12 text; empty without a value.
    QString UUIDString() const;
    // The same text appended to out; nothing without a value.
    void appendUUIDString(QString &out) const;
    // The length of that text.
    static constexpr qsizetype UUIDStringLength = 36;
    // The same text written to out, which has room for UUIDStringLength units; the number of
    // units written (0 without a value).
    qsizetype writeUUIDString(char16_t *out) const;

    bool operator==(const Uuid &other) const { return m_valid == other.m_valid && m_bytes == other.m_bytes; }
    bool operator!=(const Uuid &other) const { return !(*this == other); }

private:
    Bytes m_bytes{};
    bool m_valid = false;
};

Q_DECLARE_METATYPE(Uuid)

inline size_t qHash(const Uuid &uuid, size_t seed = 0)
{
    return qHashBits(uuid.bytes().data(), uuid.bytes().size(), seed ^ size_t(uuid.isValid()));
}
