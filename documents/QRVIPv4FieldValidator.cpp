#include "documents/QRVIPv4FieldValidator.h"

#include <QLineEdit>

QRVIPv4FieldValidator::QRVIPv4FieldValidator(const QRVIPv4Formatter &formatter, QLineEdit *field)
    : QValidator(field)
    , m_formatter(formatter)
{
}

QValidator::State QRVIPv4FieldValidator::validate(QString &input, int &) const
{
    // The edit as the formatter sees it: what was inserted where, found between the parts
    // that the accepted text and the new one have in common at either end.
    const QString &original = m_acceptedText;
    qsizetype prefix = 0;
    while (prefix < original.size() && prefix < input.size() && original.at(prefix) == input.at(prefix))
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < original.size() - prefix && suffix < input.size() - prefix
           && original.at(original.size() - 1 - suffix) == input.at(input.size() - 1 - suffix))
        ++suffix;
    const qsizetype inserted = input.size() - prefix - suffix;
    QString reason;
    if (!m_formatter.isPartialStringValid(input, prefix + inserted, original, prefix, &reason))
        return Invalid;
    m_acceptedText = input;
    // Whether the whole text is an address is decided when editing ends; the field has to let
    // Return end the editing of any text it holds.
    return Acceptable;
}
