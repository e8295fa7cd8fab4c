#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QWidget;

// The folder and file chooser of the topics: what to choose (folders, one or several, whether
// new folders may be made), where to start, the prompt of its confirm button, and a delegate
// that says which choices may be confirmed. Paths are system paths: the chooser shows the
// folders under the system root, and nothing outside it can be chosen.
//
// The chooser is made for one use and shown as a sheet of a window; the completion gets 1 (the
// confirm button) or 0 (Cancel, Escape, the close box), and paths() then holds the choice.
// Every chooser goes through the process's one presenter, so that a test can answer it.
class QRVOpenPanel
{
public:
    static constexpr int OKButton = 1;
    static constexpr int CancelButton = 0;

    using Presenter = std::function<void(QRVOpenPanel &panel, QWidget *window, std::function<void(int)> completion)>;

    QString prompt;
    bool canChooseDirectories = true;
    bool canChooseFiles = false;
    bool canCreateDirectories = false;
    bool allowsMultipleSelection = false;
    // The system path the chooser starts at.
    QString directory = QStringLiteral("/");
    // The delegate's answer for a system path the user wants to choose; none takes every path.
    std::function<bool(const QString &path)> isValidFilename;

    const QStringList &paths() const { return m_paths; }
    void setPaths(const QStringList &paths) { m_paths = paths; }

    // Whether the delegate lets the path be chosen.
    bool acceptsPath(const QString &path) const { return !isValidFilename || isValidFilename(path); }

    // Shows the chooser as a sheet of window (application-modal without one). The panel must
    // live until the completion ran.
    void beginSheetModalForWindow(QWidget *window, std::function<void(int)> completion);

    // Replaces the presenter; an empty one restores the file dialog.
    static void setPresenter(Presenter presenter);

private:
    QStringList m_paths;
};
