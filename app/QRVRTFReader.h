#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class QTextDocument;

// A reader of the part of RTF that the application's own rich texts use, the credits in the
// bundle and the release notes of the update server: groups, paragraphs and line breaks, tabs,
// bold, italic and underline, font sizes, escaped characters in the document's code page
// (\'hh), Unicode characters (\uN with their \ucN replacements), and the destinations that carry
// no text (font, colour and style tables, document information, pictures, and every group marked
// \* as skippable). Everything else is read past. Input is never trusted: an unbalanced or cut-off
// text ends the reading with what was read, and no input makes the reader recurse.
class QRVRTFReader
{
public:
    // One stretch of text with the same character format.
    struct Run
    {
        QString text;
        bool bold = false;
        bool italic = false;
        bool underline = false;
        // In points; 0 means the document's default size.
        double pointSize = 0.0;
    };
    // One paragraph: its runs; line breaks inside a paragraph are U+2028.
    using Paragraph = QList<Run>;

    // Reads data; false (and nothing read) when it does not begin like an RTF document.
    bool read(const QByteArray &data);

    const QList<Paragraph> &paragraphs() const { return m_paragraphs; }
    // The distance of the document's tab stops, in points (\deftab; half an inch unless set).
    double defaultTabStopPoints() const { return m_defaultTabTwips / 20.0; }
    // The text alone: paragraphs end in a line feed (the last one only when the document ended it
    // with a paragraph mark), line breaks are line feeds too.
    QString plainText() const;
    // Fills document with the paragraphs and their character formats.
    void fillDocument(QTextDocument *document) const;

    // The text of an RTF document; empty when data is none.
    static QString plainTextOfData(const QByteArray &data, bool *ok = nullptr);

private:
    QList<Paragraph> m_paragraphs;
    bool m_endsWithParagraphMark = false;
    int m_defaultTabTwips = 720;
};
