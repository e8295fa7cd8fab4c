#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>

class Error;
class QLabel;
class QRVLinkTextField;
class QRVSimpleColorView;
class QTextEdit;
class QTimer;
class QWidget;

namespace Ui {
class QRVAboutPanel;
}

// The application's about window, one for the whole process: name, version with build number,
// copyright line, the icon with a mirrored reflection fading below it, the maker's logo, credits
// that scroll slowly while the panel is the active window, and a slogan that links to the maker's
// product page.
//
// Main thread only; the credits timer runs on the main event loop.
class QRVAboutPanel : public QObject
{
    Q_OBJECT

public:
    // The panel's window identifier, under which it is restored with the application's windows.
    static inline const QString PanelIdentifier = QStringLiteral("AboutPanel");
    // The credits move one point every step.
    static constexpr int AnimationIntervalMs = 30;
    // Blank lines before and after the credits, so that they enter and leave the view smoothly.
    static constexpr int CreditsPaddingLines = 8;

    // The shared panel, made on first use.
    static QRVAboutPanel *standardAboutPanel();
    // The shared panel when it has been made, without making it.
    static QRVAboutPanel *existingAboutPanel();

    QRVAboutPanel();
    ~QRVAboutPanel() override;

    // Restores the panel for its identifier; any other identifier is answered with no window and
    // the shell's window-resume error.
    static void restoreWindowWithIdentifier(const QString &identifier,
                                            const std::function<void(QWidget *window, const Error &error)> &completionHandler);

    // Centres the panel, starts the credits and brings the panel to the front as the active window.
    void openAboutPanel();
    // Closes the panel as its close button does.
    void closeAboutPanel();

    // The panel's activation starts the credits, its deactivation stops them.
    void windowDidBecomeKey();
    void windowDidResignKey();
    void startAnimation();
    void stopAnimation();
    // One step of the credits: one point further, or back to the top once they no longer move.
    void stepAnimation();

    void setCreditsString(const QString &credits);
    void setCreditsScrollOffset(double offset);
    // Fills the panel from the bundle; run once when the panel is made.
    void updateContent();

    // The reflection of icon for a view of size: the icon mirrored upside down, fading into
    // background towards its lower edge. A null image without an icon.
    static QImage reflectionImage(const QImage &icon, const QSize &size, const QColor &background);
    // The image the application shows as its icon.
    static QImage applicationIconImage(const QSize &size);
    // The slogan line, with typographic quotes.
    static QString sloganText();

    QWidget *aboutPanel() const { return m_aboutPanel.get(); }
    bool isAnimating() const { return m_animationTimer != nullptr; }
    double lastOffset() const { return m_lastOffset; }
    QTextEdit *creditsText() const;
    QLabel *versionField() const;
    QLabel *applicationNameField() const;
    QLabel *copyrightField() const;
    QLabel *applicationIconEffectView() const;
    QLabel *logoView() const;
    QRVLinkTextField *sloganLinkField() const;
    QRVSimpleColorView *backgroundView() const { return m_backgroundView; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::unique_ptr<QWidget> m_aboutPanel;
    std::unique_ptr<Ui::QRVAboutPanel> m_ui;
    std::unique_ptr<QTimer> m_animationTimer;
    QRVSimpleColorView *m_backgroundView = nullptr;
    double m_lastOffset = 0.0;
};
