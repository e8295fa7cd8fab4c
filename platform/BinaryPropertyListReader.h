#pragma once

#include <QByteArray>
#include <QVariant>

// Reads a binary property list ("bplist00") straight from its bytes into a QVariant tree, with
// no tree of libplist's nodes between: the messages of the helper's connection and the request
// records are small lists read many times a second, and building, converting and freeing
// libplist's nodes cost more than the reading itself.
//
// It reads the kinds those lists are made of, as the writers of the system write them: booleans,
// integers of 1, 2, 4 and 8 bytes, reals of 4 and 8, dates, data, ASCII strings, UIDs, arrays and
// dictionaries with ASCII keys. A list holding anything else (UTF-16 text, 16-byte integers, sets,
// null or fill objects), or anything out of place, is left to libplist's reader: read() then
// gives an invalid value and the caller reads the list the long way, which decides what such a
// list is. What read() does give is the very tree PropertyListDocument gives for the same bytes
// (same kinds, same values, same key order), so the two readers cannot tell a list apart
// differently; tests and the property-list fuzz target compare them.
//
// Only for bytes PropertyListInputCheck has passed: the check bounds what shared objects expand
// to and refuses cycles, which this reader does not look for (it bounds the depth alone).
class BinaryPropertyListReader
{
public:
    static QVariant read(const QByteArray &data);
};
