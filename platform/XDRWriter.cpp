/*
 * Appends big-endian words and padded bytes to one growing buffer, in which a word already written
 * can be replaced later.
 */
#include "platform/XDRWriter.h"

#include <QtEndian>

void XDRWriter::word(uint32_t value)
{
    const uint32_t bigEndian = qToBigEndian(value);
    m_data.append(reinterpret_cast<const char *>(&bigEndian), sizeof bigEndian);
}

void XDRWriter::string(const QByteArray &bytes)
{
    word(uint32_t(bytes.size()));
    this->bytes(bytes);
}

void XDRWriter::bytes(const QByteArray &bytes)
{
    m_data.append(bytes);
    // The outer remainder turns 4 into 0: 5 bytes get 3 zeros, 8 get none.
    m_data.append(QByteArray((4 - bytes.size() % 4) % 4, '\0'));
}

void XDRWriter::setWord(qsizetype offset, uint32_t value)
{
    if (offset < 0 || offset + 4 > m_data.size())
        return;
    qToBigEndian(value, m_data.data() + offset);
}
