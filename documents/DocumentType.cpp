#include "documents/DocumentType.h"

#include <QVariantList>

QList<DocumentType> DocumentType::typesFromInfoDictionary(const QVariantMap &infoDictionary)
{
    QList<DocumentType> types;
    const QVariantList entries = infoDictionary.value(QStringLiteral("CFBundleDocumentTypes")).toList();
    for (const QVariant &entry : entries) {
        const QVariantMap declaration = entry.toMap();
        DocumentType type;
        const QVariantList identifiers = declaration.value(QStringLiteral("LSItemContentTypes")).toList();
        if (!identifiers.isEmpty())
            type.identifier = identifiers.first().toString();
        type.displayName = declaration.value(QStringLiteral("CFBundleTypeName")).toString();
        for (const QVariant &extension : declaration.value(QStringLiteral("CFBundleTypeExtensions")).toList()) {
            const QString text = extension.toString();
            if (!text.isEmpty())
                type.extensions.append(text);
        }
        type.isWritable = declaration.value(QStringLiteral("CFBundleTypeRole")).toString() == QLatin1String("Editor");
        if (type.identifier.isEmpty() || type.extensions.isEmpty())
            continue;
        if (type.displayName.isEmpty())
            type.displayName = type.identifier;
        types.append(type);
    }
    return types;
}
