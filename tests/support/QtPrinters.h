/*
 * Overloads PrintTo in the global namespace, beside the Qt types, where GoogleTest finds it by
 * argument-dependent lookup.
 */
#pragma once

// Readable failure messages for Qt values in GoogleTest assertions. Included into every test file
// by the build.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <ostream>

inline void PrintTo(const QString &value, std::ostream *out)
{
    *out << '"' << value.toStdString() << '"';
}

inline void PrintTo(const QByteArray &value, std::ostream *out)
{
    *out << "QByteArray(\"" << value.toStdString() << "\")";
}

inline void PrintTo(const QUrl &value, std::ostream *out)
{
    *out << "QUrl(\"" << value.toString().toStdString() << "\")";
}

inline void PrintTo(const QStringList &value, std::ostream *out)
{
    *out << '[';
    // The separator comes before every element but the first: a and b print as ["a", "b"], an
    // empty list as [].
    for (qsizetype i = 0; i < value.size(); ++i)
        *out << (i ? ", \"" : "\"") << value.at(i).toStdString() << '"';
    *out << ']';
}

// The type name tells apart values with the same text, such as the number 1 and the string 1.
// Types without a string conversion show empty text.
inline void PrintTo(const QVariant &value, std::ostream *out)
{
    *out << "QVariant(" << value.typeName() << ", " << value.toString().toStdString() << ')';
}
