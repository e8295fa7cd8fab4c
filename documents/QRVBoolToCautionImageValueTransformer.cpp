/*
 * Maps a Boolean to the current style's warning icon or to nothing.
 */
#include "documents/QRVBoolToCautionImageValueTransformer.h"

#include <QApplication>
#include <QIcon>
#include <QStyle>

QVariant QRVBoolToCautionImageValueTransformer::transform(const QVariant &value, QString *failureReason) const
{
    const std::optional<bool> flag = boolValueOf(value);
    if (!flag) {
        *failureReason = reason("%1: value of class %2 cannot hold a boolean value.", value);
        return {};
    }
    // NO returns an invalid variant as a failure does, but leaves failureReason untouched.
    if (!*flag)
        return {};
    return QVariant::fromValue(QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning));
}
