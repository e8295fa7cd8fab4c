/*
 * Builds the about window and drives its scrolling credits. The constructor sets up the form, lays
 * a background view behind it, watches the window through an event filter and fills the fields
 * from the main bundle. After that the window's events lead: activation creates the timer,
 * deactivation or hiding destroys it, and each tick moves the scroll bar of the credits. The
 * timer's existence is the running state, so starting twice or stopping twice does no harm.
 */
#include "app/QRVAboutPanel.h"

#include "app/ApplicationBundle.h"
#include "app/QRVApplicationDelegate.h"
#include "app/QRVLinkTextField.h"
#include "app/QRVRTFReader.h"
#include "app/QRVSimpleColorView.h"
#include "app/QRVWindowPlacement.h"
#include "platform/Error.h"
#include "platform/StringTable.h"
#include "ui_QRVAboutPanel.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QIcon>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <cmath>

namespace {

const char *const SupportTable = "QRVApplicationSupport";

QString supportText(const char *english)
{
    return StringTable::localizedString(english, SupportTable);
}

} // namespace

namespace {

// Null until standardAboutPanel() runs, which is how existingAboutPanel() can answer without
// making a panel. A panel constructed directly is not recorded here.
QRVAboutPanel *sharedAboutPanel = nullptr;

} // namespace

QRVAboutPanel *QRVAboutPanel::standardAboutPanel()
{
    // Made on first use on the main thread and kept for the life of the process.
    if (!sharedAboutPanel)
        sharedAboutPanel = new QRVAboutPanel;
    return sharedAboutPanel;
}

QRVAboutPanel *QRVAboutPanel::existingAboutPanel()
{
    return sharedAboutPanel;
}

// The window has no parent, so m_aboutPanel is its owner; the background view is a child of the
// window and is deleted with it.
QRVAboutPanel::QRVAboutPanel()
    : m_aboutPanel(std::make_unique<QWidget>(nullptr, Qt::Dialog))
    , m_ui(std::make_unique<Ui::QRVAboutPanel>())
{
    m_ui->setupUi(m_aboutPanel.get());
    m_aboutPanel->setObjectName(PanelIdentifier);
    // Behind everything else, in the colour of a text's background.
    m_backgroundView = new QRVSimpleColorView(m_aboutPanel.get());
    m_backgroundView->setObjectName(QStringLiteral("backgroundView"));
    m_backgroundView->setColor(m_aboutPanel->palette().color(QPalette::Base));
    m_backgroundView->setGeometry(m_aboutPanel->rect());
    // A new child is stacked above its siblings, so without this the background would cover the
    // form's widgets.
    m_backgroundView->lower();
    // Installed only once m_backgroundView is set, because the filter uses that pointer on resize
    // and palette changes.
    m_aboutPanel->installEventFilter(this);
    updateContent();
}

QRVAboutPanel::~QRVAboutPanel()
{
    stopAnimation();
}

void QRVAboutPanel::restoreWindowWithIdentifier(const QString &identifier,
                                                const std::function<void(QWidget *, const Error &)> &completionHandler)
{
    // The handler runs before this call returns. The panel may be made here, but it is not shown;
    // that is left to the handler.
    if (identifier == PanelIdentifier)
        completionHandler(standardAboutPanel()->aboutPanel(), Error());
    else
        completionHandler(nullptr, QRVApplicationDelegate::errorForWindowResumeFailure());
}

void QRVAboutPanel::openAboutPanel()
{
    QRVWindowPlacement::centerWindow(m_aboutPanel.get());
    // The activation that follows calls startAnimation() again, which then finds the timer and
    // does nothing.
    startAnimation();
    m_aboutPanel->show();
    m_aboutPanel->raise();
    m_aboutPanel->activateWindow();
}

// Closing hides the window, and the hide event reaches eventFilter(), which stops the credits.
void QRVAboutPanel::closeAboutPanel()
{
    m_aboutPanel->close();
}

void QRVAboutPanel::windowDidBecomeKey()
{
    startAnimation();
}

void QRVAboutPanel::windowDidResignKey()
{
    stopAnimation();
}

void QRVAboutPanel::startAnimation()
{
    if (m_animationTimer)
        return;
    m_animationTimer = std::make_unique<QTimer>();
    m_animationTimer->setInterval(AnimationIntervalMs);
    connect(m_animationTimer.get(), &QTimer::timeout, this, &QRVAboutPanel::stepAnimation);
    m_animationTimer->start();
}

void QRVAboutPanel::stopAnimation()
{
    // The scroll position and m_lastOffset are kept, so the credits go on from where they stood
    // when the panel becomes active again.
    m_animationTimer.reset();
}

// The position is read back from the scroll bar, so scrolling by the user is carried on from, not
// undone. With a maximum of 100, the step at 99 moves to 100; the next one asks for 101 and is
// held at 100; the one after finds 100 unchanged, starts from 0 and moves to 1.
void QRVAboutPanel::stepAnimation()
{
    double offset = m_ui->creditsText->verticalScrollBar()->value();
    // Once the previous step moved nothing any more, the end is reached: start from the top.
    if (std::fabs(offset - m_lastOffset) < 1e-8)
        offset = 0.0;
    m_lastOffset = offset;
    setCreditsScrollOffset(offset + 1.0);
}

void QRVAboutPanel::setCreditsString(const QString &credits)
{
    m_ui->creditsText->setPlainText(credits);
}

void QRVAboutPanel::setCreditsScrollOffset(double offset)
{
    // The scroll bar holds whole numbers and clamps to its range; stepAnimation() depends on that
    // clamping to notice the end.
    m_ui->creditsText->verticalScrollBar()->setValue(static_cast<int>(std::lround(offset)));
    // The curtains above the credits are drawn again with them.
    QWidget *credits = m_ui->creditsText;
    // The rectangle is mapped to the panel's coordinates because update() is called on the panel,
    // not on the credits view.
    m_aboutPanel->update(QRect(credits->mapTo(m_aboutPanel.get(), QPoint(0, 0)), credits->size()));
}

// A field is replaced only when its value is present and of the expected type; otherwise it keeps
// what the form gave it.
void QRVAboutPanel::updateContent()
{
    const ApplicationBundle &bundle = ApplicationBundle::mainBundle();
    const QVariant name = bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleName"));
    if (name.typeId() == QMetaType::QString)
        m_ui->applicationNameField->setText(name.toString());
    const QString version = QRVApplicationDelegate::presentedVersion();
    if (!version.isEmpty())
        m_ui->versionField->setText(version);
    const QVariant copyright = bundle.objectForInfoDictionaryKey(QStringLiteral("NSHumanReadableCopyright"));
    if (copyright.typeId() == QMetaType::QString)
        m_ui->copyrightField->setText(copyright.toString());

    // This runs in the constructor, before the window has been shown, so the sizes come from the
    // minimum sizes and not from the current geometry.
    const QSize iconSize = m_ui->applicationIconView->minimumSize();
    const QImage icon = applicationIconImage(iconSize);
    if (!icon.isNull()) {
        m_ui->applicationIconView->setPixmap(QPixmap::fromImage(icon));
        const QImage reflection = reflectionImage(icon, m_ui->applicationIconEffectView->minimumSize(),
                                                  m_aboutPanel->palette().color(QPalette::Base));
        m_ui->applicationIconEffectView->setPixmap(QPixmap::fromImage(reflection));
    }
    const QString logoPath = bundle.pathForResource(QStringLiteral("Images/QRVLogo"), QStringLiteral("png"));
    const QImage logo(logoPath);
    if (!logoPath.isEmpty() && !logo.isNull())
        m_ui->logoView->setPixmap(QPixmap::fromImage(logo));

    const QString creditsPath = bundle.pathForResource(QStringLiteral("Credits"), QStringLiteral("rtf"));
    QFile creditsFile(creditsPath);
    if (!creditsPath.isEmpty() && creditsFile.open(QIODevice::ReadOnly)) {
        bool isRTF = false;
        const QString credits = QRVRTFReader::plainTextOfData(creditsFile.readAll(), &isRTF);
        // Only the text is kept, in the text colour of the panel, so that it follows a light or
        // dark appearance; the file's fonts and styles are not.
        if (isRTF) {
            const QString padding(CreditsPaddingLines, QLatin1Char('\n'));
            setCreditsString(padding + credits + padding);
        }
    }

    m_ui->sloganLinkField->setStringValue(sloganText());
    m_ui->sloganLinkField->setLinkedURL(QUrl(supportText("URL_FULLSOFTWARE")));
}

// Draws the flipped icon first and then covers it with lines of the background colour, so the icon
// seems to fade although its own pixels stay opaque.
QImage QRVAboutPanel::reflectionImage(const QImage &icon, const QSize &size, const QColor &background)
{
    if (icon.isNull() || size.isEmpty())
        return QImage();
    const double w = size.width();
    const double h = size.height();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, which would show through wherever the icon is
    // transparent.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The icon upside down, so that its lower edge meets the icon above.
    painter.save();
    // Together the two transforms map y to h - y: in a view 40 high, the icon's top edge lands at
    // 40 and its lower edge at 0. The restore below puts the lines back into normal coordinates.
    painter.translate(0.0, h);
    painter.scale(1.0, -1.0);
    painter.drawImage(QRectF(0.0, 0.0, w, h), icon);
    painter.restore();
    // Lines of the background colour, ever less transparent from the top edge down.
    QColor line = background.toRgb();
    double alpha = 0.2;
    // Alpha grows by 1 / (1.2 h) every half pixel. With h = 40 that is 1/48, so the 0.8 missing at
    // the start is used up after 39 steps, at y = 19.5, and the lower half is plain background.
    // The pen is wider than the step, so neighbouring lines overlap and the fade is steeper than
    // alpha alone suggests.
    for (double y = 0.0; y < h; y += 0.5) {
        // The last increment can carry alpha past 1, which setAlphaF() does not accept.
        line.setAlphaF(std::min(alpha, 1.0));
        painter.setPen(QPen(line, 2.0));
        painter.drawLine(QPointF(0.0, y), QPointF(w, y));
        if (alpha < 1.0)
            alpha += 1.0 / h / 1.2;
    }
    return image;
}

QImage QRVAboutPanel::applicationIconImage(const QSize &size)
{
    // The window icon set for the application wins; the bundle's image is only used when there is
    // none.
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull()) {
        const QString path = ApplicationBundle::mainBundle().pathForResource(QStringLiteral("Images/Tarnwick"),
                                                                             QStringLiteral("png"));
        if (!path.isEmpty())
            icon = QIcon(path);
    }
    if (icon.isNull())
        return QImage();
    // QIcon may deliver a pixmap smaller than asked for, or larger on a high-density display, so
    // the result is scaled to fit. The aspect ratio is kept, so an icon that is not square fills
    // size in one direction only.
    return icon.pixmap(size).toImage().scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QString QRVAboutPanel::sloganText()
{
    // The quotes are filled in after the lookup, so a translation can place them where its
    // language needs them.
    return supportText("%1Network file sharing, made simple.%2").arg(QChar(0x201C), QChar(0x201D));
}

// The filter only watches: the base implementation returns false, so the window still handles
// every event itself.
bool QRVAboutPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_aboutPanel.get()) {
        switch (event->type()) {
        case QEvent::WindowActivate:
            windowDidBecomeKey();
            break;
        case QEvent::WindowDeactivate:
        case QEvent::Hide:
            // A closed panel is no longer the active window either.
            windowDidResignKey();
            break;
        case QEvent::Resize:
            m_backgroundView->setGeometry(m_aboutPanel->rect());
            break;
        case QEvent::PaletteChange:
            m_backgroundView->setColor(m_aboutPanel->palette().color(QPalette::Base));
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

// This and the following accessors return widgets that belong to the panel's window, so the
// pointers are valid only as long as the panel.
QTextEdit *QRVAboutPanel::creditsText() const
{
    return m_ui->creditsText;
}

QLabel *QRVAboutPanel::versionField() const
{
    return m_ui->versionField;
}

QLabel *QRVAboutPanel::applicationNameField() const
{
    return m_ui->applicationNameField;
}

QLabel *QRVAboutPanel::copyrightField() const
{
    return m_ui->copyrightField;
}

QLabel *QRVAboutPanel::applicationIconEffectView() const
{
    return m_ui->applicationIconEffectView;
}

QLabel *QRVAboutPanel::logoView() const
{
    return m_ui->logoView;
}

QRVLinkTextField *QRVAboutPanel::sloganLinkField() const
{
    return m_ui->sloganLinkField;
}
