#pragma once

#include <QString>
#include <QVariantMap>

// A named notification with the object that posted it and its user information.
struct Notification
{
    QString name;
    const void *object = nullptr;
    QVariantMap userInfo;
};
