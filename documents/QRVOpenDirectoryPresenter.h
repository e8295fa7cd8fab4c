#pragma once

#include "platform/Error.h"

#include <QString>

#include <functional>

class QWidget;

// Turns directory-service errors into the errors the user sees, shows them as alerts, and names
// record and attribute types for display.
class QRVOpenDirectoryPresenter
{
public:
    static inline const char *StringTableName = "QRVOpenDirectory";
    // A text of the directory string table.
    static QString localizedString(const char *english);

    // An error of the directory domain becomes one with the same domain and code whose description
    // is its failure reason (or its description when it has none) and whose recovery suggestion
    // asks to try again; an error of another domain is logged and passed on unchanged.
    static Error localizedErrorForOpenDirectoryError(const Error &error);
    // Shows the localized error as a sheet of the window and hands the answer to the handler
    // (when given) once the user gives it.
    static void beginLocalizedAlertSheetForOpenDirectoryError(const Error &error, QWidget *window,
                                                              const std::function<void(int)> &completionHandler = {});

    // The display names of the presentation resources; for an undocumented type its own name
    // marked as undocumented, node-specific or unknown. Nothing for an empty type.
    static QString localizedDescriptionForRecordType(const QString &recordType);
    static QString localizedDescriptionForAttributeType(const QString &attributeType);
    static QString localizedDescriptionForUndocumentedType(const QString &type, const QString &standardPrefix,
                                                           const QString &nativePrefix);
};
