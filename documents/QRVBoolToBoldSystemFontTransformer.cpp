/*
 * Derives a font from the application's font by a Boolean, or reports a value that cannot be read
 * as one.
 */
#include "documents/QRVBoolToBoldSystemFontTransformer.h"

#include <QApplication>
#include <QFont>

QVariant QRVBoolToBoldSystemFontTransformer::transform(const QVariant &value, QString *failureReason) const
{
    const std::optional<bool> flag = boolValueOf(value);
    if (!flag) {
        *failureReason = reason("%1: value of class %2 cannot hold a boolean value.", value);
        return {};
    }
    // This is a copy, so setBold() leaves the application's own font unchanged.
    QFont font = QApplication::font();
    font.setBold(*flag);
    return QVariant::fromValue(font);
}
