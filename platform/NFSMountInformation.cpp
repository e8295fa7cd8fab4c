/*
 * Writes the information as one block whose optional parts follow in the order of their attribute
 * bits, each only when it is set.
 */
#include "platform/NFSMountInformation.h"

#include "platform/XDRWriter.h"

QByteArray NFSMountInformation::encoded() const
{
    XDRWriter writer;
    writer.word(version);
    writer.word(0); // the total length, known at the end
    // Presence decides, not value: status flags of 0 still set bit 0. Status flags and a location
    // alone give 0x1 | 0x8 = 0x9.
    const uint32_t attributes = (statusFlags ? 0x1u : 0u) | (originalArguments ? 0x2u : 0u)
        | (currentArguments ? 0x4u : 0u) | (currentLocation ? 0x8u : 0u);
    writer.word(1);
    writer.word(attributes);
    if (statusFlags) {
        writer.word(1);
        writer.word(*statusFlags);
    }
    for (const auto *arguments : {&originalArguments, &currentArguments}) {
        if (*arguments) {
            const QByteArray record = (*arguments)->encoded();
            writer.word(uint32_t(record.size()));
            writer.bytes(record);
        }
    }
    if (currentLocation) {
        writer.word(currentLocation->flags);
        writer.word(currentLocation->location);
        writer.word(currentLocation->server);
        writer.word(currentLocation->address);
    }
    // Fills the placeholder, the second word, once all parts are in; the length includes both
    // leading words.
    writer.setWord(4, uint32_t(writer.size()));
    return writer.data();
}
