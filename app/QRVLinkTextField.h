#pragma once

#include <QLabel>
#include <QUrl>

// A one-line text that shows its text as a link when it has a linked URL: underlined, clickable
// (the URL opens in the default browser) and selectable; without one it is plain text that cannot
// be selected. It is never editable.
class QRVLinkTextField : public QLabel
{
    Q_OBJECT

public:
    explicit QRVLinkTextField(QWidget *parent = nullptr);

    QString stringValue() const { return m_stringValue; }
    void setStringValue(const QString &text);
    QUrl linkedURL() const { return m_linkedURL; }
    // Stores the URL and shows the current text again.
    void setLinkedURL(const QUrl &url);

    // Requests to make the field editable are ignored.
    void setEditable(bool) {}
    bool isEditable() const { return false; }
    bool isSelectable() const;
    // Needed for the link to take clicks.
    bool allowsEditingTextAttributes() const { return m_linkedURL.isValid() && !m_linkedURL.isEmpty(); }

private:
    void updateFieldShowingString(const QString &text);

    QString m_stringValue;
    QUrl m_linkedURL;
};
