#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

// Reads XDR data (RFC 4506) from a block that the caller owns, never past its end: every read
// checks what is left first. The error numbers are those of the kernel's own XDR buffers, which
// the mount-information texts report: ENOMEM when a read runs out of data, and XDRReader::
// BadStructure when a skip does.
class XDRReader
{
public:
    // The platform's "bad RPC structure" (EBADRPC) has no Linux number; "bad message" is the
    // nearest this kernel has.
    static constexpr int BadStructure = 74; // EBADMSG

    explicit XDRReader(QByteArrayView block);

    // n bytes, consuming them padded up to a multiple of 4; 0 or ENOMEM.
    int bytes(uint64_t n, QByteArray *destination);
    // One big-endian word; 0 or ENOMEM.
    int word(uint32_t *value);
    // Consumes exactly n bytes, no padding; 0 or BadStructure.
    int skip(uint64_t n);
    // A reader over the next n bytes (or what is left of them); this reader stays where it is.
    XDRReader subReader(uint64_t n) const;

    uint64_t position() const { return m_position; }
    uint64_t remaining() const { return uint64_t(m_block.size()) - m_position; }

private:
    QByteArrayView m_block;
    uint64_t m_position = 0;
};
