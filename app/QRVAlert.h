#pragma once

#include <QString>
#include <QStringList>

class Error;

// One modal alert as the shell shows it: a message, an informative text, its buttons from left
// to right in the order the user reads them (the first is the default), and a style.
struct QRVAlert
{
    enum class Style { Warning, Informational, Critical };

    // The answers of a modal alert: the first button gives FirstButtonReturn, the next one more.
    static constexpr int FirstButtonReturn = 1000;
    static constexpr int SecondButtonReturn = 1001;
    static constexpr int ThirdButtonReturn = 1002;

    QString messageText;
    QString informativeText;
    QStringList buttons;
    Style style = Style::Warning;
    // The button that Escape and the window's close box stand for; without one they answer as
    // the first button does, which is only safe when that button does nothing harmful.
    int cancelButtonIndex = -1;

    // The alert that presents an error: its description as the message, its recovery suggestion
    // (else its failure reason) as the informative text, and one "OK" button.
    static QRVAlert alertWithError(const Error &error);
};
