/*
 * The stored text and URL are the source of what is shown: each setter saves its value and then
 * rebuilds the label, as a link or as plain text.
 */
#include "app/QRVLinkTextField.h"

#include "app/QRVApplicationDelegate.h"

QRVLinkTextField::QRVLinkTextField(QWidget *parent)
    : QLabel(parent)
{
    // If QLabel opened links itself, it would not emit linkActivated and the handler below would
    // not run.
    setOpenExternalLinks(false);
    connect(this, &QLabel::linkActivated, this, [this] { QRVApplicationDelegate::openURL(m_linkedURL); });
    updateFieldShowingString(QString());
}

void QRVLinkTextField::setStringValue(const QString &text)
{
    m_stringValue = text;
    updateFieldShowingString(text);
}

void QRVLinkTextField::setLinkedURL(const QUrl &url)
{
    m_linkedURL = url;
    updateFieldShowingString(m_stringValue);
}

bool QRVLinkTextField::isSelectable() const
{
    return textInteractionFlags().testFlag(Qt::TextSelectableByMouse);
}

void QRVLinkTextField::updateFieldShowingString(const QString &text)
{
    if (allowsEditingTextAttributes()) {
        setTextFormat(Qt::RichText);
        setTextInteractionFlags(Qt::TextBrowserInteraction);
        // Both parts are escaped, so that "<" or a quote in them cannot alter the markup.
        setText(QStringLiteral("<a href=\"%1\"><span style=\"text-decoration: underline;\">%2</span></a>")
                    .arg(m_linkedURL.toString(QUrl::FullyEncoded).toHtmlEscaped(), text.toHtmlEscaped()));
    } else {
        setTextFormat(Qt::PlainText);
        setTextInteractionFlags(Qt::NoTextInteraction);
        setText(text);
    }
}
