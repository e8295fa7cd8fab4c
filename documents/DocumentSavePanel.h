#pragma once

#include "documents/DocumentType.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

class QWidget;

// The save and open panels of the document framework. Every panel a document shows goes through
// the process's one panel, so that a test can answer it with a path of its own.
class DocumentSavePanel
{
public:
    struct Request
    {
        QString prompt;
        QString nameFieldLabel;
        QString directory;
        QString suggestedName;
        // The types the user may choose from, in this order; the chosen one decides the extension.
        QList<DocumentType> types;
        QString selectedType;
    };

    struct Result
    {
        QString path;
        QString type;
    };

    virtual ~DocumentSavePanel() = default;

    // The chosen path (with the chosen type's extension) and type; nothing when cancelled.
    virtual std::optional<Result> runSavePanel(const Request &request, QWidget *parent) = 0;
    // A file to open among files of the given types; nothing when cancelled.
    virtual std::optional<QString> runOpenPanel(const QList<DocumentType> &types, QWidget *parent) = 0;

    static DocumentSavePanel &sharedPanel();
    static void setSharedPanel(std::unique_ptr<DocumentSavePanel> panel);
};

// The panels as file dialogs, one name filter per type.
class FileDialogSavePanel : public DocumentSavePanel
{
public:
    std::optional<Result> runSavePanel(const Request &request, QWidget *parent) override;
    std::optional<QString> runOpenPanel(const QList<DocumentType> &types, QWidget *parent) override;

    static QString nameFilterForType(const DocumentType &type);
};
