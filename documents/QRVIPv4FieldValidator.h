#pragma once

#include "foundation/QRVIPv4Formatter.h"

#include <QValidator>

class QLineEdit;

// The IPv4 formatter on a text field: typing may only insert what the formatter lets through
// (digits and dots); the text becomes an address when editing ends (QRVIPv4Formatter::
// getObjectValue, which the field's binding calls).
class QRVIPv4FieldValidator : public QValidator
{
    Q_OBJECT

public:
    QRVIPv4FieldValidator(const QRVIPv4Formatter &formatter, QLineEdit *field);

    const QRVIPv4Formatter &formatter() const { return m_formatter; }
    State validate(QString &input, int &position) const override;

private:
    QRVIPv4Formatter m_formatter;
    // The text as last accepted: the field holds the edited text already when it asks.
    mutable QString m_acceptedText;
};
