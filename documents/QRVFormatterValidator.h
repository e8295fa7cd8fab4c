#pragma once

#include "documents/QRVRestrictedCharSetFormatter.h"

#include <QPointer>
#include <QValidator>

#include <memory>

class QLineEdit;

// Puts a restricted formatter on a line edit: every edit is offered to the formatter with the
// text and the selection from before it, and one it refuses is undone, so the field keeps its
// previous content. The validator follows the field's text and selection itself, since the line
// edit only hands it the proposed text.
class QRVFormatterValidator : public QValidator
{
    Q_OBJECT

public:
    // Installs itself as the line edit's validator; the line edit owns it.
    static QRVFormatterValidator *attach(QLineEdit *lineEdit, std::shared_ptr<const QRVRestrictedCharSetFormatter> formatter);

    State validate(QString &input, int &pos) const override;
    // Shows a text that comes from the model rather than from the keyboard: it is taken as it is,
    // and the next edit is judged against it.
    void setText(const QString &text);

    const QRVRestrictedCharSetFormatter &formatter() const { return *m_formatter; }

private:
    QRVFormatterValidator(QLineEdit *lineEdit, std::shared_ptr<const QRVRestrictedCharSetFormatter> formatter);
    void rememberSelection();

    QPointer<QLineEdit> m_lineEdit;
    std::shared_ptr<const QRVRestrictedCharSetFormatter> m_formatter;
    QString m_text;
    int m_selectionLocation = 0;
    bool m_isSettingText = false;
};
