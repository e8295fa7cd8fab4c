#pragma once

#include <QString>

// The application's string tables. The English text is the key and the fallback, and the table
// name is the translation context, so an untranslated text still reads correctly.
class StringTable
{
public:
    // The table that texts without a table of their own are looked up in.
    static inline const char *MainTable = "Main";

    static QString localizedString(const char *english, const char *table = MainTable);
};
