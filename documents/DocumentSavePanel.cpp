#include "documents/DocumentSavePanel.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace {

std::unique_ptr<DocumentSavePanel> &sharedInstance()
{
    static std::unique_ptr<DocumentSavePanel> panel;
    return panel;
}

} // namespace

DocumentSavePanel &DocumentSavePanel::sharedPanel()
{
    if (!sharedInstance())
        sharedInstance() = std::make_unique<FileDialogSavePanel>();
    return *sharedInstance();
}

void DocumentSavePanel::setSharedPanel(std::unique_ptr<DocumentSavePanel> panel)
{
    sharedInstance() = std::move(panel);
}

QString FileDialogSavePanel::nameFilterForType(const DocumentType &type)
{
    QStringList patterns;
    for (const QString &extension : type.extensions)
        patterns.append(QStringLiteral("*.") + extension);
    return QStringLiteral("%1 (%2)").arg(type.displayName, patterns.join(QLatin1Char(' ')));
}

std::optional<DocumentSavePanel::Result> FileDialogSavePanel::runSavePanel(const Request &request, QWidget *parent)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!request.prompt.isEmpty())
        dialog.setLabelText(QFileDialog::Accept, request.prompt);
    if (!request.nameFieldLabel.isEmpty())
        dialog.setLabelText(QFileDialog::FileName, request.nameFieldLabel);
    QStringList filters;
    QString selectedFilter;
    for (const DocumentType &type : request.types) {
        filters.append(nameFilterForType(type));
        if (type.identifier == request.selectedType)
            selectedFilter = filters.last();
    }
    dialog.setNameFilters(filters);
    if (!selectedFilter.isEmpty())
        dialog.selectNameFilter(selectedFilter);
    dialog.setDirectory(request.directory.isEmpty() ? QDir::homePath() : request.directory);
    dialog.selectFile(request.suggestedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    const qsizetype index = filters.indexOf(dialog.selectedNameFilter());
    if (index < 0)
        return std::nullopt;
    const DocumentType &type = request.types.at(index);
    QString path = dialog.selectedFiles().first();
    if (!type.extensions.contains(QFileInfo(path).suffix()))
        path += QLatin1Char('.') + type.preferredExtension();
    return Result{path, type.identifier};
}

std::optional<QString> FileDialogSavePanel::runOpenPanel(const QList<DocumentType> &types, QWidget *parent)
{
    QStringList patterns;
    for (const DocumentType &type : types) {
        for (const QString &extension : type.extensions)
            patterns.append(QStringLiteral("*.") + extension);
    }
    const QString path = QFileDialog::getOpenFileName(parent, QString(), QDir::homePath(),
                                                      QStringLiteral("(%1)").arg(patterns.join(QLatin1Char(' '))));
    if (path.isEmpty())
        return std::nullopt;
    return path;
}
