/*
 * Turns property-list data into the text and bytes of a CSV export. csvTextOfRootObject() drives
 * the work: for each record and column it looks up the value, has it written by csvPlainValue()
 * or, if the column names a formatter, by csvFormattedValue(), and passes the result through
 * csvQuotedField(). Values that fit no rule fall back to a recursive description or an empty
 * field, so one bad value does not stop the export. csvFileData() then encodes the finished text
 * as a separate last step.
 */
#include "documents/CSVFormatting.h"

#include "platform/Log.h"
#include "platform/StringTable.h"

#include <QStringList>

namespace {

// Bool is left out on purpose of the callers: plain columns write it as a word, and formatters
// that accept it as a number test for it themselves.
bool isNumber(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

bool isList(const QVariant &value)
{
    return value.metaType().id() == QMetaType::QVariantList || value.metaType().id() == QMetaType::QStringList;
}

QString integerText(const QVariant &value)
{
    // The cast cuts the fraction off towards zero: 2.9 gives 2 and -2.9 gives -2.
    if (value.metaType().id() == QMetaType::Double)
        return QString::number(qint64(value.toDouble()));
    return QString::number(value.toLongLong());
}

// How a value describes itself where it has no column text of its own.
QString description(const QVariant &value)
{
    // Containers are written recursively: a list of 1 and "x" gives "(1, x)", and a map with a = 1
    // and b = that list gives "{a = 1; b = (1, x);}". QVariantMap iterates in key order, so equal
    // maps give equal text.
    if (isList(value)) {
        QStringList parts;
        for (const QVariant &element : value.toList())
            parts.append(description(element));
        return QStringLiteral("(") + parts.join(QStringLiteral(", ")) + QStringLiteral(")");
    }
    if (value.metaType().id() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        QStringList parts;
        for (auto it = map.begin(); it != map.end(); ++it)
            parts.append(it.key() + QStringLiteral(" = ") + description(it.value()) + QStringLiteral(";"));
        return QStringLiteral("{") + parts.join(QStringLiteral(" ")) + QStringLiteral("}");
    }
    if (value.metaType().id() == QMetaType::QByteArray)
        return QStringLiteral("<") + QString::fromLatin1(value.toByteArray().toHex()) + QStringLiteral(">");
    // isNumber() does not cover Bool, so without this case it would reach toString() and come out
    // as "true" or "false".
    if (value.metaType().id() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    if (isNumber(value))
        return integerText(value);
    return value.toString();
}

// A value of the wrong kind is written as an empty field: the export goes on with the other
// fields, and the log says which value it could not write.
QString wrongKind(const QVariant &value, const QString &formatterName)
{
    Log::defaultLog().error(QStringLiteral("Internal error: cannot export a value of type %1 with formatter '%2'!")
                                .arg(QString::fromLatin1(value.typeName()), formatterName));
    return QString();
}

// The value is an index into the texts: with "auto", "TCP", "UDP", 1 gives "TCP". An index outside
// the list, such as 3 or -1, gives an empty text without a log line, unlike a value of the wrong
// type.
QString modeText(const QVariant &value, const QString &formatterName, const QStringList &texts)
{
    if (!isNumber(value) && value.metaType().id() != QMetaType::Bool)
        return wrongKind(value, formatterName);
    const qint64 mode = value.toLongLong();
    return mode >= 0 && mode < texts.size() ? texts.at(mode) : QString();
}

} // namespace

const QString &csvSpecialCharacters()
{
    static const QString characters = QStringLiteral("; \t\r\n");
    return characters;
}

QString csvQuotedField(const std::optional<QString> &text, const QString &specialCharacters)
{
    if (!text)
        return QString();
    bool special = false;
    for (const QChar character : *text) {
        if (specialCharacters.contains(character)) {
            special = true;
            break;
        }
    }
    if (!special)
        return *text;
    QString quoted = *text;
    // Inner quotes are escaped before the outer ones are added, so that the enclosing pair stays
    // bare: say "hi" holds a space and becomes "say \"hi\"".
    quoted.replace(QStringLiteral("\""), QStringLiteral("\\\""));
    return QStringLiteral("\"") + quoted + QStringLiteral("\"");
}

// The three list formatters work all or nothing: a single element of the wrong type empties the
// whole field, and the log names the type of that element.
QString csvFormattedValue(const QVariant &value, const QString &formatterName)
{
    // The separator holds a space, which is one of the special characters, so a list of two or
    // more elements is quoted when it reaches csvTextOfRootObject().
    const QString separator = QStringLiteral(", ");
    if (formatterName == QLatin1String("StringList")) {
        if (!isList(value))
            return wrongKind(value, formatterName);
        QStringList texts;
        for (const QVariant &element : value.toList()) {
            if (element.metaType().id() != QMetaType::QString)
                return wrongKind(element, formatterName);
            texts.append(element.toString());
        }
        return texts.join(separator);
    }
    // Each element is a dictionary written as name=value: Name "a" with Value "1" gives "a=1".
    if (formatterName == QLatin1String("KeyValueStringList")) {
        if (!isList(value))
            return wrongKind(value, formatterName);
        QStringList texts;
        for (const QVariant &element : value.toList()) {
            if (element.metaType().id() != QMetaType::QVariantMap)
                return wrongKind(element, formatterName);
            const QVariantMap pair = element.toMap();
            // A missing name or value is an empty text.
            texts.append(pair.value(QStringLiteral("Name")).toString() + QStringLiteral("=")
                         + pair.value(QStringLiteral("Value")).toString());
        }
        return texts.join(separator);
    }
    if (formatterName == QLatin1String("NumberList")) {
        if (!isList(value))
            return wrongKind(value, formatterName);
        QStringList texts;
        for (const QVariant &element : value.toList()) {
            // A Bool passes as a number here and is written as 1 or 0, not as the localized word
            // of a plain column.
            if (!isNumber(element) && element.metaType().id() != QMetaType::Bool)
                return wrongKind(element, formatterName);
            texts.append(integerText(element));
        }
        return texts.join(separator);
    }
    if (formatterName == QLatin1String("TransportMode"))
        return modeText(value, formatterName, {QStringLiteral("auto"), QStringLiteral("TCP"), QStringLiteral("UDP")});
    if (formatterName == QLatin1String("ProtocolMode"))
        return modeText(value, formatterName,
                        {QStringLiteral("auto"), QStringLiteral("NFSv2"), QStringLiteral("NFSv3"), QStringLiteral("NFSv4")});
    if (formatterName == QLatin1String("AddressMode"))
        return modeText(value, formatterName, {QStringLiteral("auto"), QStringLiteral("IPv4"), QStringLiteral("IPv6")});
    if (formatterName == QLatin1String("OptimizationMode"))
        return modeText(value, formatterName,
                        {QStringLiteral("auto"), QStringLiteral("desktop"), QStringLiteral("mobile")});
    Log::defaultLog().error(QStringLiteral("Internal error: cannot export values with formatter '%1'!").arg(formatterName));
    return description(value);
}

QString csvPlainValue(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QString();
    // Localized, so the exported word depends on the language in use.
    if (value.metaType().id() == QMetaType::Bool)
        return StringTable::localizedString(value.toBool() ? "yes" : "no");
    if (isNumber(value))
        return integerText(value);
    if (value.metaType().id() == QMetaType::QString)
        return value.toString();
    return description(value);
}

// With headers "Host" and "Port Number" the first line is Host;"Port Number", and a record holding
// "a" and 2049 gives a;2049. Columns keep the order of the description, and headers go through the
// same quoting as values.
QString csvTextOfRootObject(const QVariant &rootObject, const QVariantList &columns)
{
    const QString separator = QStringLiteral(";");
    const QString &special = csvSpecialCharacters();
    QString text;
    QStringList fields;
    for (const QVariant &column : columns)
        fields.append(csvQuotedField(column.toMap().value(QStringLiteral("CSVHeader")).toString(), special));
    text += fields.join(separator) + QLatin1Char('\n');

    // A single record is wrapped into a list of one so that both forms share the loop. An empty
    // list gives just the header line, and an element that is no dictionary gives a line of empty
    // fields.
    const QVariantList records = isList(rootObject) ? rootObject.toList() : QVariantList{rootObject};
    for (const QVariant &recordValue : records) {
        const QVariantMap record = recordValue.toMap();
        fields.clear();
        for (const QVariant &columnValue : columns) {
            const QVariantMap column = columnValue.toMap();
            const QVariant value = record.value(column.value(QStringLiteral("Key")).toString());
            const QString formatter = column.value(QStringLiteral("ValueFormatter")).toString();
            // A record without the value has an empty field, whatever the column's formatter.
            const QString field = !value.isValid() ? QString()
                                  : formatter.isEmpty() ? csvPlainValue(value)
                                                        : csvFormattedValue(value, formatter);
            // Quoting comes after formatting, because a formatter can itself bring in characters
            // that need it.
            fields.append(csvQuotedField(field, special));
        }
        text += fields.join(separator) + QLatin1Char('\n');
    }
    return text;
}

QByteArray csvFileData(const QString &text)
{
    // The string is UTF-16 in memory already, so each unit is simply split into two bytes, low
    // byte first: "A" (U+0041) becomes 41 00. Surrogate pairs need no special case, as they pass
    // through as two units.
    QByteArray data("\xFF\xFE", 2);
    data.reserve(2 + text.size() * 2);
    for (const QChar character : text) {
        const char16_t unit = character.unicode();
        data.append(char(unit & 0xFF));
        data.append(char(unit >> 8));
    }
    return data;
}
