#include "documents/QRVOpenPanel.h"

#include "platform/SystemLayout.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QUrl>

#include <utility>

namespace {

// The file dialog with the chooser's rules: only paths under the system root that the
// delegate accepts can be confirmed.
class OpenPanelDialog : public QFileDialog
{
public:
    OpenPanelDialog(QRVOpenPanel &panel, QWidget *parent)
        : QFileDialog(parent)
        , m_panel(panel)
    {
        setOption(QFileDialog::DontUseNativeDialog);
        setAcceptMode(QFileDialog::AcceptOpen);
        setFileMode(panel.canChooseFiles ? (panel.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile)
                                         : QFileDialog::Directory);
        if (!panel.canChooseFiles)
            setOption(QFileDialog::ShowDirsOnly);
        setOption(QFileDialog::ReadOnly, !panel.canCreateDirectories);
        if (!panel.prompt.isEmpty())
            setLabelText(QFileDialog::Accept, panel.prompt);
        setDirectory(SystemLayout::path(panel.directory.isEmpty() ? QStringLiteral("/") : panel.directory));
        // The system root is the top of what can be chosen: it is the one place of the side
        // bar, and a folder above it leads back to it.
        const QString root = SystemLayout::root();
        setSidebarUrls({QUrl::fromLocalFile(root)});
        connect(this, &QFileDialog::directoryEntered, this, [this, root](const QString &location) {
            if (SystemLayout::systemPath(location).isEmpty())
                setDirectory(root);
        });
        // The dialog's folder mode takes one folder; its views take several where allowed.
        if (panel.allowsMultipleSelection && !panel.canChooseFiles) {
            for (QAbstractItemView *view : findChildren<QAbstractItemView *>(QStringLiteral("listView")))
                view->setSelectionMode(QAbstractItemView::ExtendedSelection);
            for (QAbstractItemView *view : findChildren<QAbstractItemView *>(QStringLiteral("treeView")))
                view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        }
    }

    // What was confirmed; the dialog's own selection changes once it closes.
    const QStringList &confirmedPaths() const { return m_confirmed; }

    void accept() override
    {
        QStringList paths;
        for (const QString &location : selectedFiles()) {
            const QString path = SystemLayout::systemPath(location);
            if (path.isEmpty() || !m_panel.acceptsPath(path)) {
                QApplication::beep();
                return;
            }
            paths.append(path);
        }
        m_confirmed = paths;
        QFileDialog::accept();
    }

private:
    QRVOpenPanel &m_panel;
    QStringList m_confirmed;
};

void presentFileDialog(QRVOpenPanel &panel, QWidget *window, std::function<void(int)> completion)
{
    auto *dialog = new OpenPanelDialog(panel, window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, &panel, completion = std::move(completion)](int result) {
        const int code = result == QDialog::Accepted ? QRVOpenPanel::OKButton : QRVOpenPanel::CancelButton;
        panel.setPaths(code == QRVOpenPanel::OKButton ? dialog->confirmedPaths() : QStringList());
        if (completion)
            completion(code);
    });
    dialog->open();
}

QRVOpenPanel::Presenter &presenter()
{
    static QRVOpenPanel::Presenter shared = presentFileDialog;
    return shared;
}

} // namespace

void QRVOpenPanel::beginSheetModalForWindow(QWidget *window, std::function<void(int)> completion)
{
    m_paths.clear();
    presenter()(*this, window, std::move(completion));
}

void QRVOpenPanel::setPresenter(Presenter replacement)
{
    presenter() = replacement ? std::move(replacement) : Presenter(presentFileDialog);
}
