#include "platform/Uuid.h"

#include <QUuid>

#include <array>

namespace {

// The value of each ASCII unit as a hexadecimal digit, -1 for the others: a share line may carry
// a UUID, and a long exports file has many.
constexpr std::array<qint8, 128> HexDigits = [] {
    std::array<qint8, 128> digits{};
    for (int unit = 0; unit < 128; ++unit) {
        if (unit >= '0' && unit <= '9')
            digits[unit] = qint8(unit - '0');
        else if (unit >= 'a' && unit <= 'f')
            digits[unit] = qint8(unit - 'a' + 10);
        else if (unit >= 'A' && unit <= 'F')
            digits[unit] = qint8(unit - 'A' + 10);
        else
            digits[unit] = -1;
    }
    return digits;
}();

int hexDigit(char16_t unit)
{
    return unit < HexDigits.size() ? HexDigits[unit] : -1;
}

} // namespace

Uuid Uuid::fromBytes(const QByteArray &bytes)
{
    if (bytes.size() != 16)
        return {};
    Bytes result;
    std::copy(bytes.cbegin(), bytes.cend(), result.begin());
    return Uuid(result);
}

Uuid Uuid::fromString(QStringView text)
{
    // QUuid also takes braces and other forms; the system accepts only the bare 36 characters.
    if (text.size() != 36)
        return {};
    const char16_t *units = reinterpret_cast<const char16_t *>(text.data());
    if (units[8] != u'-' || units[13] != u'-' || units[18] != u'-' || units[23] != u'-')
        return {};
    // Where each byte's two digits begin.
    static constexpr std::array<quint8, 16> Starts = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
    Bytes result;
    // Any unit that is no digit gives -1, which sets bits a byte's value never has.
    int invalid = 0;
    for (int byte = 0; byte < 16; ++byte) {
        const int high = hexDigit(units[Starts[byte]]);
        const int low = hexDigit(units[Starts[byte] + 1]);
        invalid |= high | low;
        result[byte] = quint8(high << 4 | low);
    }
    if (invalid < 0)
        return {};
    return Uuid(result);
}

Uuid Uuid::createUuid()
{
    return fromBytes(QUuid::createUuid().toRfc4122());
}

QByteArray Uuid::toByteArray() const
{
    if (!m_valid)
        return {};
    return QByteArray(reinterpret_cast<const char *>(m_bytes.data()), qsizetype(m_bytes.size()));
}

QString Uuid::UUIDString() const
{
    QString text;
    appendUUIDString(text);
    return text;
}

void Uuid::appendUUIDString(QString &out) const
{
    char16_t text[UUIDStringLength];
    out.append(QStringView(text, writeUUIDString(text)));
}

qsizetype Uuid::writeUUIDString(char16_t *out) const
{
    if (!m_valid)
        return 0;
    // Written straight into the caller's text: a long exports file writes a UUID for many of its
    // shares.
    static constexpr char16_t Digits[] = u"0123456789ABCDEF";
    qsizetype length = 0;
    for (size_t index = 0; index < m_bytes.size(); ++index) {
        if (index == 4 || index == 6 || index == 8 || index == 10)
            out[length++] = u'-';
        const auto byte = uchar(m_bytes[index]);
        out[length++] = Digits[byte >> 4];
        out[length++] = Digits[byte & 0xF];
    }
    return length;
}
