#pragma once

// Header only: the fuzz targets use it too, without the test support library.
#include "platform/PropertyList.h"

#include <QDateTime>
#include <QVariant>

#include <cstring>
#include <string>

// A tree as text that tells apart everything a reader could get wrong: the kind of every value
// (qint64 from quint64, a real from an integer), reals and dates by their exact bits and
// milliseconds, and a dictionary's keys in the order they are held.
inline std::string describedPropertyList(const QVariant &value)
{
    const int type = value.typeId();
    if (!value.isValid())
        return "invalid";
    if (value.metaType() == QMetaType::fromType<PropertyListUid>())
        return "uid:" + std::to_string(value.value<PropertyListUid>().value);
    switch (type) {
    case QMetaType::Bool:
        return value.toBool() ? "true" : "false";
    case QMetaType::LongLong:
        return "int:" + std::to_string(value.toLongLong());
    case QMetaType::ULongLong:
        return "uint:" + std::to_string(value.toULongLong());
    case QMetaType::Double: {
        const double real = value.toDouble();
        quint64 bits = 0;
        std::memcpy(&bits, &real, sizeof bits);
        return "real:" + std::to_string(bits);
    }
    case QMetaType::QString:
        return "string:" + value.toString().toUtf8().toHex().toStdString();
    case QMetaType::QByteArray:
        return "data:" + value.toByteArray().toHex().toStdString();
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        return "date:" + std::to_string(date.toMSecsSinceEpoch()) + (date.timeSpec() == Qt::UTC ? "Z" : "local");
    }
    case QMetaType::QVariantList: {
        std::string text = "[";
        for (const QVariant &element : value.toList())
            text += describedPropertyList(element) + ",";
        return text + "]";
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        std::string text = "{";
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            text += it.key().toUtf8().toHex().toStdString() + "=" + describedPropertyList(it.value()) + ";";
        return text + "}";
    }
    default:
        return "type " + std::to_string(type);
    }
}
