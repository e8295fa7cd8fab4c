#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// One document type of the application, as its information dictionary declares it under
// "CFBundleDocumentTypes": the type identifier, the name shown in save panels, the file name
// extensions (the first one is written) and whether the application writes it.
struct DocumentType
{
    QString identifier;
    QString displayName;
    QStringList extensions;
    bool isWritable = false;

    QString preferredExtension() const { return extensions.value(0); }

    // The types of an information dictionary, in declared order; entries without an identifier
    // or without an extension are left out, since no file could be matched to them.
    static QList<DocumentType> typesFromInfoDictionary(const QVariantMap &infoDictionary);
};
