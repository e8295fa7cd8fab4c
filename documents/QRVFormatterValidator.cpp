/*
 * Puts the proposed text of an edit before the formatter, together with the text and selection
 * remembered from before it. The line edit's own signals refresh that memory once a change has
 * gone through. Text set by the program passes unjudged under a flag, yet becomes the basis for
 * the next edit.
 */
#include "documents/QRVFormatterValidator.h"

#include <QLineEdit>

QRVFormatterValidator *QRVFormatterValidator::attach(QLineEdit *lineEdit,
                                                     std::shared_ptr<const QRVRestrictedCharSetFormatter> formatter)
{
    auto *validator = new QRVFormatterValidator(lineEdit, std::move(formatter));
    lineEdit->setValidator(validator);
    return validator;
}

QRVFormatterValidator::QRVFormatterValidator(QLineEdit *lineEdit, std::shared_ptr<const QRVRestrictedCharSetFormatter> formatter)
    : QValidator(lineEdit)
    , m_lineEdit(lineEdit)
    , m_formatter(std::move(formatter))
    , m_text(lineEdit->text())
{
    rememberSelection();
    // The line edit tells of its new text and cursor only after an edit was validated, so what
    // is remembered here is always the state before the edit being validated.
    connect(lineEdit, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_text = text;
        rememberSelection();
    });
    connect(lineEdit, &QLineEdit::cursorPositionChanged, this, [this] { rememberSelection(); });
    connect(lineEdit, &QLineEdit::selectionChanged, this, [this] { rememberSelection(); });
}

void QRVFormatterValidator::rememberSelection()
{
    if (!m_lineEdit)
        return;
    // With a selection its start counts, not the cursor: for characters 2 to 4 selected and the
    // cursor at 5, the location is 2.
    m_selectionLocation = m_lineEdit->hasSelectedText() ? m_lineEdit->selectionStart() : m_lineEdit->cursorPosition();
}

void QRVFormatterValidator::setText(const QString &text)
{
    if (!m_lineEdit)
        return;
    m_isSettingText = true;
    m_lineEdit->setText(text);
    m_isSettingText = false;
}

QValidator::State QRVFormatterValidator::validate(QString &input, int &pos) const
{
    // QLineEdit consults its validator for setText() as well, so the flag keeps a model's text
    // from being judged as typing.
    if (m_isSettingText)
        return Acceptable;
    return m_formatter->isPartialStringValid(input, pos, m_text, m_selectionLocation) ? Acceptable : Invalid;
}
