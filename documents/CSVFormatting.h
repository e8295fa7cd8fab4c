#pragma once

#include <QString>
#include <QVariant>

#include <optional>

// The fields of the CSV export. The output format is our own and stays as users' scripts know it:
// a field that holds none of the given characters is written as it is (double quotes included);
// otherwise it is enclosed in double quotes, with each double quote inside written as \". A
// missing text is an empty field.
QString csvQuotedField(const std::optional<QString> &text, const QString &specialCharacters);

// The characters that make a field quoted: the separator ";", space, tab, CR and LF.
const QString &csvSpecialCharacters();

// The text of a value for a column with that formatter: "StringList", "KeyValueStringList",
// "NumberList", "TransportMode", "ProtocolMode", "AddressMode", "OptimizationMode". A value of
// the wrong kind for its formatter gives an empty text and a log line; an unknown formatter
// gives the value's description and a log line.
QString csvFormattedValue(const QVariant &value, const QString &formatterName);

// The text of a value for a column without formatter: empty for a missing value, the localized
// "yes" or "no" for a Boolean, the integer value of another number, a string itself, else the
// value's description.
QString csvPlainValue(const QVariant &value);

// The whole CSV text of a topic's data in property-list form (a list of records, or one record)
// under the columns of its column description (dictionaries with "CSVHeader", "Key" and an
// optional "ValueFormatter"): the header line, then one line per record, fields separated by
// ";", every line ended by a line feed.
QString csvTextOfRootObject(const QVariant &rootObject, const QVariantList &columns);

// The CSV text encoded as the file holds it: UTF-16 little-endian after its byte-order mark.
QByteArray csvFileData(const QString &text);
