#include "platform/Uuid.h"

#include <QUuid>

namespace {

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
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
    Bytes result;
    int byte = 0;
    for (int i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text.at(i) != QLatin1Char('-'))
                return {};
            ++i;
            continue;
        }
        const int high = hexDigit(text.at(i));
        const int low = hexDigit(text.at(i + 1));
        if (high < 0 || low < 0)
            return {};
        result[byte++] = quint8(high << 4 | low);
        i += 2;
    }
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
