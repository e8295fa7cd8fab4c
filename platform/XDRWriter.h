#pragma once

#include <QByteArray>

#include <cstdint>

// Builds XDR data (RFC 4506): big-endian 32-bit words, and strings and opaque data as a length
// word followed by the bytes, padded with zeros to a multiple of 4.
class XDRWriter
{
public:
    void word(uint32_t value);
    // A length word, then the bytes padded.
    void string(const QByteArray &bytes);
    // The bytes padded, without a length (fixed-size opaque data).
    void bytes(const QByteArray &bytes);

    const QByteArray &data() const { return m_data; }
    qsizetype size() const { return m_data.size(); }
    // Overwrites the word at offset (a length that is known only once what follows is written).
    void setWord(qsizetype offset, uint32_t value);

private:
    QByteArray m_data;
};
