/*
 * Hands out pieces of a block in order, moving its position only when a read succeeds, so a failed
 * read leaves the reader where it was.
 */
#include "platform/XDRReader.h"

#include <QtEndian>

#include <cerrno>

static_assert(XDRReader::BadStructure == EBADMSG);

XDRReader::XDRReader(QByteArrayView block)
    : m_block(block)
{
}

int XDRReader::bytes(uint64_t n, QByteArray *destination)
{
    // Lengths come from the data; padding them in 64 bits cannot wrap for any 32-bit length.
    const uint64_t padded = (n + 3) & ~uint64_t(3);
    // The padding must be present too: asking for 5 bytes with 6 left needs 8 and gives ENOMEM,
    // without touching the destination.
    if (padded > remaining())
        return ENOMEM;
    if (destination)
        *destination = m_block.sliced(qsizetype(m_position), qsizetype(n)).toByteArray();
    m_position += padded;
    return 0;
}

int XDRReader::word(uint32_t *value)
{
    if (remaining() < 4)
        return ENOMEM;
    *value = qFromBigEndian<uint32_t>(m_block.data() + m_position);
    m_position += 4;
    return 0;
}

int XDRReader::skip(uint64_t n)
{
    if (n > remaining())
        return BadStructure;
    m_position += n;
    return 0;
}

XDRReader XDRReader::subReader(uint64_t n) const
{
    return XDRReader(m_block.sliced(qsizetype(m_position), qsizetype(qMin(n, remaining()))));
}
