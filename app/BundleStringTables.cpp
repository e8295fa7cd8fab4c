/*
 * Merges folders of property lists into one hash per translation context and answers Qt's lookups
 * from them. The order of the folders decides which entry wins, and foldersOfMainBundle() lists
 * them from general to specific. The tables are filled in the constructor, and translate() only
 * reads them.
 */
#include "app/BundleStringTables.h"

#include "app/ApplicationBundle.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QLocale>

BundleStringTables::BundleStringTables(const QStringList &folders, QObject *parent)
    : QTranslator(parent)
{
    // Registered before the folders are listed, since one of them may be the compiled-in folder.
    Q_INIT_RESOURCE(Tarnwick);
    for (const QString &folder : folders) {
        const QDir dir(folder);
        for (const QString &fileName : dir.entryList({QStringLiteral("*.plist")}, QDir::Files, QDir::Name)) {
            const QVariantMap entries = PropertyList::readFile(dir.filePath(fileName)).toMap();
            // "Main.plist" becomes the table "Main". The subscript returns the table an earlier
            // folder began, or a new one, so folders merge entry by entry instead of replacing
            // whole tables.
            QHash<QString, QString> &table = m_tables[fileName.chopped(int(qstrlen(".plist")))];
            for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
                if (it.value().typeId() == QMetaType::QString)
                    table.insert(it.key(), it.value().toString());
            }
        }
    }
}

QStringList BundleStringTables::foldersOfMainBundle()
{
    QStringList folders{EmbeddedFolder};
    const QString resources = ApplicationBundle::mainBundle().resourcePath();
    if (!resources.isEmpty()) {
        folders.append(resources + QStringLiteral("/Strings"));
        const QStringList languages = QLocale().uiLanguages();
        // Only the first of the user's languages is used, cut to its primary part: "de-AT" adds
        // "de.lproj".
        if (!languages.isEmpty())
            folders.append(QStringLiteral("%1/%2.lproj").arg(resources, languages.first().section('-', 0, 0)));
    }
    return folders;
}

QString BundleStringTables::translate(const char *context, const char *sourceText, const char *, int) const
{
    const auto table = m_tables.constFind(QString::fromUtf8(context));
    if (table == m_tables.cend())
        return QString();
    // An empty result tells Qt to try the next translator and finally the English text.
    return table->value(QString::fromUtf8(sourceText));
}
