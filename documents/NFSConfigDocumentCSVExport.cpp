// The CSV export of the selected topic's table.

#include "documents/CSVFormatting.h"
#include "documents/ConfigurationTopic.h"
#include "documents/NFSConfigDocument.h"
#include "documents/NFSConfigWindowController.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"

#include <QFile>
#include <QSaveFile>

namespace {

// The column descriptions are compiled into the application with its other resources.
QVariantList csvColumnDescription(const QString &tableName)
{
    // A topic without a table name gets the same empty list as one whose resource cannot be
    // opened, so the caller needs one test for both.
    if (tableName.isEmpty())
        return {};
    QFile file(QStringLiteral(":/Tarnwick/Resources/") + tableName + QStringLiteral(".plist"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // toList gives an empty list when the decoded root is not a list, so such a resource also ends
    // at the caller's empty check.
    return PropertyList::fromData(file.readAll()).toList();
}

} // namespace

bool NFSConfigDocument::exportSelectedTopicAsCSVUsingURL(const QString &path, Error *error)
{
    ConfigurationTopic *topic = m_mainWindowController ? m_mainWindowController->selectedTopic() : nullptr;
    // A missing window or selection leaves root invalid, so passing the next check also proves
    // that topic is not null where it is used below.
    const QVariant root = topic ? topic->rootObjectForDocumentAsPropertyList(true) : QVariant();
    if (!root.isValid() || root.isNull()) {
        Log::defaultLog().error(QStringLiteral("Internal error: got no property list for selected topic to export!"));
        setError(error, Error(Error::CocoaDomain, Error::FileWriteUnknownError));
        return false;
    }
    const QVariantList columns = csvColumnDescription(topic->nameOfCSVColumnDescriptionTable());
    if (columns.isEmpty()) {
        Log::defaultLog().error(
            QStringLiteral("Internal error: found no table description for CSV columns of selected topic to export!"));
        setError(error, Error(Error::CocoaDomain, Error::FileWriteUnknownError));
        return false;
    }
    const QByteArray data = csvFileData(csvTextOfRootObject(root, columns));
    QSaveFile file(path);
    // The whole text is already in memory, and the conditions run left to right: a short write
    // stops before commit, which alone puts the new contents at path.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        // Read before cancelWriting, which sets an error of its own and would hide the cause.
        const QString reason = file.errorString();
        file.cancelWriting();
        setError(error, Error(Error::CocoaDomain, Error::FileWriteUnknownError,
                              {{Error::FilePathKey, path}, {Error::LocalizedDescriptionKey, reason}}));
        return false;
    }
    return true;
}
