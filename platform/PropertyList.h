#pragma once

#include "platform/PropertyListInputCheck.h"

#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QVariant>

class Error;

// A UID of a binary property list, the reference type of keyed archives. XML property lists have
// no UID type; there a UID appears as the dictionary {"CF$UID": n}.
struct PropertyListUid
{
    quint64 value = 0;
    bool operator==(const PropertyListUid &other) const { return value == other.value; }
};
Q_DECLARE_METATYPE(PropertyListUid)

// Property lists as QVariant trees: QVariantMap (string keys), QVariantList, QString, QByteArray,
// QDateTime, bool, qint64 and double, plus PropertyListUid. Integers read back as qint64, so
// negative numbers survive both formats; dates use the platform's epoch (2001-01-01 UTC) and take
// the whole range of each format (any 64-bit count of seconds in binary, any year in XML), read to
// the millisecond and never rounded up. A string holding NUL is refused both ways.
class PropertyList
{
public:
    enum class Format { XML, Binary };
    using Limits = PropertyListInputCheck::Limits;

    // Seconds between the Unix epoch and the platform's reference date, 2001-01-01 00:00:00 UTC.
    static constexpr qint64 ReferenceDateOffset = 978307200;

    // Deeper trees than this are refused: no legitimate file of the system nests that far, and a
    // hostile file must not exhaust the stack.
    static constexpr int MaximumDepth = 256;

    // Reads either format. Malformed input gives an invalid QVariant and a Cocoa
    // "corrupt file" error.
    static QVariant fromData(const QByteArray &data, Error *error = nullptr, Format *format = nullptr);
    // The same with the budgets of what the input may expand to, as for bytes from a peer.
    static QVariant fromData(const QByteArray &data, const Limits &limits, Error *error = nullptr,
                             Format *format = nullptr);
    // An invalid QVariant, or a value no property list can hold, gives an empty result and an error.
    static QByteArray toData(const QVariant &value, Format format, Error *error = nullptr);

    // Reads a property-list file; a missing file gives the Cocoa "no such file" error with its path.
    static QVariant readFile(const QString &path, Error *error = nullptr);

    // Dates as the formats store them, seconds since the reference date, and back; an invalid date
    // for seconds beyond what a date here can hold.
    static QDateTime dateFromReferenceSeconds(double seconds);
    static double referenceSecondsFromDate(const QDateTime &date);
    // The current time as dates are read: to the nearest millisecond, so that a date read a moment
    // after it was written is never later than this clock.
    static QDateTime currentDate();

    static bool isPropertyListValue(const QVariant &value);
    // True for bool, integer and real values, as the platform's number objects are all one class.
    static bool isNumber(const QVariant &value);
    static bool isInteger(const QVariant &value);
    // The name of the platform's class for a value ("NSString", "NSNumber", "NSData" ...), as
    // messages about a value of the wrong kind name it.
    static QString className(const QVariant &value);
    // Deep equality that compares numbers by value (1 == 1.0 == true), as the platform does.
    static bool valuesEqual(const QVariant &a, const QVariant &b);
};
