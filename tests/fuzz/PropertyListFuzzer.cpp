// Property lists arrive from document files, imports and the helper connection: any bytes must
// give a value or an error.
#include "platform/Error.h"
#include "platform/PropertyList.h"
#include "platform/PropertyListDocument.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    Error error;
    const QVariant value = PropertyList::fromData(bytes, &error);
    // Readers that take a few values straight from the parser's nodes refuse a list by the walk
    // that only looks whether its tree would read: it must answer as the tree does.
    PropertyListDocument document;
    if (document.parse(bytes, PropertyList::Limits{PropertyList::MaximumDepth})
        && document.root().isReadable() != value.isValid())
        __builtin_trap();
    if (!value.isValid())
        return 0;
    // Whatever we read, we must be able to save so that it reads back; the binary writer is our
    // own, and what it writes must read back through libplist's reader as the very tree it was
    // given, which then writes the same bytes again (XML keeps dates to the second only).
    for (const auto format : {PropertyList::Format::XML, PropertyList::Format::Binary}) {
        const QByteArray written = PropertyList::toData(value, format, &error);
        if (written.isEmpty())
            continue; // a value no property list can hold, refused with an error
        const QVariant back = PropertyList::fromData(written, &error);
        if (!back.isValid())
            __builtin_trap();
        if (format == PropertyList::Format::Binary && PropertyList::toData(back, format) != written)
            __builtin_trap();
    }
    return 0;
}
