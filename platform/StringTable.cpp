/*
 * Hands the lookup to the translators installed in Qt's application object.
 */
#include "platform/StringTable.h"

#include <QCoreApplication>

QString StringTable::localizedString(const char *english, const char *table)
{
    return QCoreApplication::translate(table, english);
}
