#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QTranslator>

// The application's string tables as Qt translations: each table is a property list of
// English text to translated text, named after the table ("Main.plist", "QRVPrivilegedTool.plist"
// ...), and the table name is the translation context StringTable looks texts up in. Texts
// without an entry fall back to their English key, so only texts that must differ from their key
// (the web page behind "URL_WEBSITE") and real translations need entries.
class BundleStringTables : public QTranslator
{
public:
    // The folder of tables compiled into the program.
    static inline const QString EmbeddedFolder = QStringLiteral(":/Tarnwick/Strings");

    // Reads the tables of every folder in turn; an entry of a later folder replaces an earlier one.
    explicit BundleStringTables(const QStringList &folders, QObject *parent = nullptr);

    // The compiled-in tables, the bundle's "Resources/Strings", then the bundle's translations
    // for the user's language ("Resources/<language>.lproj").
    static QStringList foldersOfMainBundle();

    bool isEmpty() const override { return m_tables.isEmpty(); }
    QString translate(const char *context, const char *sourceText, const char *disambiguation = nullptr,
                      int n = -1) const override;

private:
    QHash<QString, QHash<QString, QString>> m_tables;
};
