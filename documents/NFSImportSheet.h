#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class ConfigurationTopic;
class NFSConfigDocument;
class QButtonGroup;
class QComboBox;
class QPushButton;
class QTableView;
class QWidget;

// The sheet on a file document's window that imports its topics into an open online document:
// a table of the file's topics, each with a check box, the target pop-up with one item per
// directory node of every online document, replace or merge, and Cancel and Import.
//
// Each target item holds the document itself, so that an import goes to the document the user
// picked even where two documents configure the same host, and to none once that document has
// closed.
class NFSImportSheet : public QObject
{
    Q_OBJECT
public:
    static constexpr int CancelTag = 0;
    static constexpr int ImportTag = 1;
    // The replace and merge buttons.
    static constexpr int ReplaceModeTag = 0;
    static constexpr int MergeModeTag = 1;

    // One row of the topic table.
    struct ImportDescription
    {
        bool selected = true;
        QString topicName;
        QPointer<ConfigurationTopic> topic;
    };

    // One item of the target pop-up: a directory node of an online document.
    struct ImportTarget
    {
        QPointer<NFSConfigDocument> document;
        QString hostSpecifier;
        QString nodeName;
    };

    explicit NFSImportSheet(QObject *parent = nullptr);
    ~NFSImportSheet() override;

    // The rows; the table's check boxes change "selected".
    const QList<ImportDescription> &importDescriptions() const { return m_importDescriptions; }
    void setImportDescriptions(const QList<ImportDescription> &descriptions);
    void setSelected(qsizetype row, bool selected);

    // The target pop-up's items; the first one is selected after setting them.
    void setImportTargets(const QList<ImportTarget> &targets);
    QList<ImportTarget> importTargets() const { return m_importTargets; }
    // The selected item; nothing when the pop-up is empty.
    std::optional<ImportTarget> selectedImportTarget() const;
    void selectImportTarget(qsizetype index);

    bool isMergeModeSelectedForImport() const;
    void setMergeModeSelectedForImport(bool merge);

    // Shows the sheet on the window (application-modal without one); the completion gets the tag
    // of the button that ended it, Escape and the close box answering CancelTag.
    void beginSheetModalForWindow(QWidget *window, std::function<void(int)> completion);
    // What the buttons do: ends the sheet with their tag.
    void closeImportSheet(int tag);

    QDialog *importSheet() const { return m_importSheet.data(); }
    QTableView *topicTable() const { return m_topicTable; }
    QComboBox *importTargetPopUp() const { return m_importTargetPopUp; }
    QPushButton *importButton() const { return m_importButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }

private:
    class DescriptionModel;

    void updateImportButton();

    QList<ImportDescription> m_importDescriptions;
    QList<ImportTarget> m_importTargets;
    QPointer<QDialog> m_importSheet;
    DescriptionModel *m_model = nullptr;
    QTableView *m_topicTable = nullptr;
    QComboBox *m_importTargetPopUp = nullptr;
    QButtonGroup *m_importModeButtons = nullptr;
    QPushButton *m_importButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
};
