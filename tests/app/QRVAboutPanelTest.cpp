/*
 * Tests the about panel together with the small views it is built from. The fixture installs the
 * string tables, records URLs instead of opening them and puts the main bundle back afterwards, so
 * a test may swap the bundle before it makes a panel. Scrolling tests either step the animation by
 * hand, for exact positions, or let the timer run in the event loop. The views are tested without
 * the fixture, by grabbing them into images and comparing pixels, or by reading their properties.
 */
#include "app/QRVAboutPanel.h"

#include "app/ApplicationBundle.h"
#include "app/BundleStringTables.h"
#include "app/QRVAlphaCurtainView.h"
#include "app/QRVApplicationDelegate.h"
#include "app/QRVLinkTextField.h"
#include "app/QRVSimpleColorView.h"
#include "platform/Error.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace {

// Keeps the process's bundle, string tables and URL opener as they were.
class AboutPanelTest : public testing::Test
{
protected:
    void SetUp() override
    {
        QCoreApplication::installTranslator(&m_tables);
        QRVApplicationDelegate::setURLOpener([this](const QUrl &url) {
            m_opened.append(url);
            return true;
        });
    }
    void TearDown() override
    {
        QCoreApplication::removeTranslator(&m_tables);
        ApplicationBundle::setMainBundle(m_previousBundle);
        // The recording opener captured this fixture, which is about to be destroyed, so it must
        // not stay behind. Its replacement opens nothing and reports false.
        QRVApplicationDelegate::setURLOpener([](const QUrl &) { return false; });
    }

    static void useBundle(const QVariantMap &info)
    {
        // The empty path leaves a bundle that has only its info dictionary. TearDown() puts the
        // earlier bundle back, so callers need no clean-up.
        ApplicationBundle::setMainBundle(ApplicationBundle(QString(), info));
    }

    // Initialised while the fixture is constructed, before useBundle() can run, so it holds the
    // bundle that was current before the test.
    ApplicationBundle m_previousBundle = ApplicationBundle::mainBundle();
    BundleStringTables m_tables{{BundleStringTables::EmbeddedFolder}};
    QList<QUrl> m_opened;
};

QColor pixel(const QImage &image, int x, int y)
{
    return image.pixelColor(x, y);
}

} // namespace

TEST_F(AboutPanelTest, ShowsTheApplicationsIdentityCreditsAndSlogan)
{
    QRVAboutPanel panel;
    EXPECT_EQ(panel.applicationNameField()->text(), QStringLiteral("Tarnwick"));
    EXPECT_EQ(panel.versionField()->text(), QStringLiteral("Version 2.2 (Build 200821)"));
    EXPECT_EQ(panel.copyrightField()->text(), QString::fromUtf8("Copyright © 2020 Quorvel. All rights reserved."));
    EXPECT_FALSE(panel.logoView()->pixmap().isNull());
    EXPECT_FALSE(panel.applicationIconEffectView()->pixmap().isNull());
    EXPECT_EQ(panel.applicationIconEffectView()->pixmap().size(), panel.applicationIconEffectView()->minimumSize());

    // The credits' text alone, between eight blank lines at either end.
    const QString credits = panel.creditsText()->toPlainText();
    // Eight newlines at the start are eight empty lines before the heading. At the end the last
    // sentence has its own newline in the expected text, so nine newlines follow its full stop.
    const QString padding(8, QLatin1Char('\n'));
    EXPECT_TRUE(credits.startsWith(padding + QStringLiteral("Design and engineering\nThe Quorvel team\n")))
        << credits.left(60).toStdString();
    EXPECT_TRUE(credits.endsWith(QString::fromUtf8("\u2013 and to all administrators who keep their exports tidy.\n") + padding));
    EXPECT_FALSE(credits.contains(QLatin1String("Helvetica"))) << "the font table is no text";

    QRVLinkTextField *slogan = panel.sloganLinkField();
    EXPECT_EQ(slogan->stringValue(), QString::fromUtf8("“Network file sharing, made simple.”"));
    EXPECT_EQ(slogan->linkedURL(), QUrl(QStringLiteral("https://www.quorvel.com/software/")));
    // Emitting the signal takes the path of a click without needing mouse positions; the fixture's
    // opener then records the URL in m_opened.
    emit slogan->linkActivated(slogan->linkedURL().toString());
    EXPECT_EQ(m_opened, QList<QUrl>{QUrl(QStringLiteral("https://www.quorvel.com/software/"))});

    EXPECT_EQ(panel.aboutPanel()->objectName(), QRVAboutPanel::PanelIdentifier);
    // The background lies behind everything and covers the whole panel.
    EXPECT_EQ(panel.aboutPanel()->children().first(), panel.backgroundView()) << "lowest in the stack";
    // The panel is never shown in this test, so the background must have its full size as soon as
    // the panel is made.
    EXPECT_EQ(panel.backgroundView()->geometry(), panel.aboutPanel()->rect());
    EXPECT_EQ(panel.backgroundView()->color(), panel.aboutPanel()->palette().color(QPalette::Base));
}

TEST_F(AboutPanelTest, TheVersionLineTable)
{
    struct Case
    {
        const char *name;
        QVariantMap info;
        QString version;
    };
    // QVariant could turn the numbers 310042 and 3.1 into text, so the rows with numeric values
    // show that only real strings are accepted and others count as absent.
    const Case cases[] = {
        {"short version and build", {{"CFBundleShortVersionString", "3.1"}, {"CFBundleVersion", "310042"}},
         "Version 3.1 (Build 310042)"},
        {"a build number that is no text", {{"CFBundleShortVersionString", "3.1"}, {"CFBundleVersion", 310042}},
         "Version 3.1"},
        {"no build number", {{"CFBundleShortVersionString", "3.1"}}, "Version 3.1"},
        // Without a short version the layout's text stays.
        {"no short version", {{"CFBundleVersion", "310042"}}, "Version"},
        {"a short version that is no text", {{"CFBundleShortVersionString", 3.1}}, "Version"},
    };
    for (const Case &c : cases) {
        useBundle(c.info);
        QRVAboutPanel panel;
        EXPECT_EQ(panel.versionField()->text(), c.version) << c.name;
        // Neither a name nor a copyright line: the layout's texts stay.
        EXPECT_EQ(panel.applicationNameField()->text(), QStringLiteral("Application")) << c.name;
        EXPECT_TRUE(panel.copyrightField()->text().isEmpty()) << c.name;
    }
}

TEST_F(AboutPanelTest, CreditsMoveOnePointPerStepAndStartAgainAtTheEnd)
{
    QRVAboutPanel panel;
    panel.aboutPanel()->show();
    QScrollBar *bar = panel.creditsText()->verticalScrollBar();
    // With a range over ten, three steps of one point cannot reach the end, so the values 1 and 3
    // come from stepping and not from the bar's limit.
    ASSERT_GT(bar->maximum(), 10);
    panel.stepAnimation();
    EXPECT_EQ(bar->value(), 1);
    panel.stepAnimation();
    panel.stepAnimation();
    EXPECT_EQ(bar->value(), 3);
    // lastOffset() trails by one: it is the position before the latest step, here 2 when the bar
    // stands at 3.
    EXPECT_EQ(panel.lastOffset(), 2.0);

    // At the end the credits no longer move; the step after that starts from the top.
    panel.setCreditsScrollOffset(bar->maximum());
    panel.stepAnimation();
    EXPECT_EQ(bar->value(), bar->maximum());
    // With a maximum of 40, the first step finds 40, cannot go further and leaves both values at
    // 40. The next step restarts, moving from 0 to 1, which is why lastOffset() is then 0.
    EXPECT_EQ(panel.lastOffset(), bar->maximum());
    panel.stepAnimation();
    EXPECT_EQ(bar->value(), 1);
    EXPECT_EQ(panel.lastOffset(), 0.0);
    panel.aboutPanel()->hide();
}

TEST_F(AboutPanelTest, CreditsScrollOnlyWhileThePanelIsActive)
{
    QRVAboutPanel panel;
    EXPECT_FALSE(panel.isAnimating());
    panel.openAboutPanel();
    ASSERT_TRUE(panel.isAnimating());
    ASSERT_TRUE(panel.aboutPanel()->isVisible());
    QScrollBar *bar = panel.creditsText()->verticalScrollBar();
    QTRY_VERIFY_WITH_TIMEOUT(bar->value() >= 3, 5000);

    QEvent deactivate(QEvent::WindowDeactivate);
    // sendEvent() delivers before it returns, so the state can be checked on the next line, and
    // the test does not depend on a window manager changing the active window.
    QApplication::sendEvent(panel.aboutPanel(), &deactivate);
    EXPECT_FALSE(panel.isAnimating());
    const int stoppedAt = bar->value();
    // Three intervals are enough for a running timer to move the bar, so an unchanged value shows
    // that it really stopped.
    QTest::qWait(3 * QRVAboutPanel::AnimationIntervalMs);
    EXPECT_EQ(bar->value(), stoppedAt);

    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(panel.aboutPanel(), &activate);
    EXPECT_TRUE(panel.isAnimating());
    // A second start keeps the one timer.
    panel.startAnimation();
    QTRY_VERIFY_WITH_TIMEOUT(bar->value() > stoppedAt, 5000);

    panel.closeAboutPanel();
    EXPECT_FALSE(panel.aboutPanel()->isVisible());
    EXPECT_FALSE(panel.isAnimating());
}

TEST_F(AboutPanelTest, RestoresOnlyItsOwnWindow)
{
    QWidget *restored = nullptr;
    Error error(QStringLiteral("unset"), 1);
    QRVAboutPanel::restoreWindowWithIdentifier(QStringLiteral("AboutPanel"), [&](QWidget *window, const Error &e) {
        restored = window;
        error = e;
    });
    EXPECT_EQ(restored, QRVAboutPanel::standardAboutPanel()->aboutPanel());
    EXPECT_TRUE(error.isNull());
    EXPECT_EQ(QRVAboutPanel::standardAboutPanel(), QRVAboutPanel::standardAboutPanel());

    QRVAboutPanel::restoreWindowWithIdentifier(QStringLiteral("NFSConfigWindow"), [&](QWidget *window, const Error &e) {
        restored = window;
        error = e;
    });
    // restored still held the panel's window from the first call, so null proves that the second
    // callback ran.
    EXPECT_EQ(restored, nullptr);
    EXPECT_EQ(error.domain(), QStringLiteral("com.quorvel.library"));
    EXPECT_EQ(error.code(), 9200);
}

TEST(QRVAlphaCurtainView, StripsStayTenPointsHighAndFadeInwards)
{
    // At height 20 the strips just meet, rows 0 to 9 and 10 to 19; at 400 they are still ten high,
    // so they do not scale with the view.
    for (int height : {20, 60, 400}) {
        const QRect bounds(0, 0, 120, height);
        EXPECT_EQ(QRVAlphaCurtainView::topStrip(bounds), QRect(0, 0, 120, 10)) << height;
        EXPECT_EQ(QRVAlphaCurtainView::bottomStrip(bounds), QRect(0, height - 10, 120, 10)) << height;
    }
    // Drawn over red: the edges are the text background, the middle shows the red through.
    QWidget under;
    under.resize(120, 60);
    under.setAutoFillBackground(true);
    QPalette palette = under.palette();
    palette.setColor(QPalette::Window, Qt::red);
    palette.setColor(QPalette::Base, Qt::white);
    under.setPalette(palette);
    // As a child the curtain inherits the palette, so its Base is white and lies over the red
    // Window colour of its parent.
    QRVAlphaCurtainView curtain(&under);
    curtain.setGeometry(under.rect());
    const QImage image = under.grab().toImage();
    // Red has no green and white has 255, so green measures how much of the curtain covers a
    // pixel. Row 30 lies outside both strips, rows 0 to 9 and 50 to 59, and stays pure red.
    EXPECT_GT(pixel(image, 60, 0).green(), 230);
    EXPECT_GT(pixel(image, 60, 59).green(), 230);
    EXPECT_EQ(pixel(image, 60, 30), QColor(Qt::red));
    EXPECT_LT(pixel(image, 60, 9).green(), pixel(image, 60, 1).green()) << "fading towards the middle";
    EXPECT_LT(pixel(image, 60, 50).green(), pixel(image, 60, 58).green());
    EXPECT_TRUE(curtain.testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(QRVAboutPanelReflection, TheIconMirroredAndFadingDownwards)
{
    EXPECT_TRUE(QRVAboutPanel::reflectionImage(QImage(), QSize(64, 24), Qt::white).isNull());

    // Red above, blue below: the reflection begins with the icon's lower part.
    QImage icon(64, 64, QImage::Format_ARGB32);
    icon.fill(Qt::red);
    for (int y = 32; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            icon.setPixelColor(x, y, Qt::blue);
    const QImage reflection = QRVAboutPanel::reflectionImage(icon, QSize(64, 24), Qt::white);
    ASSERT_EQ(reflection.size(), QSize(64, 24));
    const QColor top = pixel(reflection, 32, 1);
    EXPECT_GT(top.blue(), top.red()) << "the icon's lower half comes first";
    EXPECT_GT(top.blue(), 100) << "the top of the reflection still shows the icon";
    // The lower edge is the background.
    const QColor bottom = pixel(reflection, 32, 23);
    EXPECT_GT(bottom.red(), 245);
    EXPECT_GT(bottom.green(), 245);
    // Both icon colours have no green and the white background has 255, so a growing green value
    // means more background. The start of -1 lets the first sample, row 1, pass; equal neighbours
    // are allowed.
    int previousGreen = -1;
    for (int y = 1; y < 24; y += 4) {
        EXPECT_GE(pixel(reflection, 32, y).green(), previousGreen) << "ever more background at " << y;
        previousGreen = pixel(reflection, 32, y).green();
    }
}

TEST(QRVLinkTextField, PlainTextUntilItHasALink)
{
    QRVLinkTextField field;
    field.setStringValue(QStringLiteral("Visit <us> & see"));
    EXPECT_EQ(field.textFormat(), Qt::PlainText);
    EXPECT_EQ(field.text(), QStringLiteral("Visit <us> & see"));
    EXPECT_FALSE(field.isSelectable());
    EXPECT_FALSE(field.allowsEditingTextAttributes());

    field.setLinkedURL(QUrl(QStringLiteral("https://www.quorvel.com/a?b=c&d")));
    EXPECT_EQ(field.textFormat(), Qt::RichText);
    EXPECT_TRUE(field.isSelectable());
    EXPECT_TRUE(field.allowsEditingTextAttributes());
    // Text and address are both escaped for rich text, so the ampersand in the query is written as
    // an entity, while stringValue() still returns the text as it was set.
    EXPECT_EQ(field.text(), QStringLiteral("<a href=\"https://www.quorvel.com/a?b=c&amp;d\"><span style=\"text-decoration: "
                                           "underline;\">Visit &lt;us&gt; &amp; see</span></a>"));
    EXPECT_TRUE(field.textInteractionFlags().testFlag(Qt::LinksAccessibleByMouse));
    EXPECT_EQ(field.stringValue(), QStringLiteral("Visit <us> & see"));

    field.setEditable(true);
    EXPECT_FALSE(field.isEditable());

    field.setLinkedURL(QUrl());
    EXPECT_EQ(field.textFormat(), Qt::PlainText);
    EXPECT_FALSE(field.isSelectable());
}

TEST(QRVSimpleColorView, FillsItselfWithItsColour)
{
    QRVSimpleColorView view;
    view.resize(20, 10);
    view.setColor(QColor(10, 200, 30));
    const QImage image = view.grab().toImage();
    EXPECT_EQ(image.pixelColor(0, 0), QColor(10, 200, 30));
    EXPECT_EQ(image.pixelColor(19, 9), QColor(10, 200, 30));
}

// Not a check: a picture of the panel as a user sees it a few seconds after opening it, with the
// credits under way, written to the build folder as QRVAboutPanel.png.
TEST_F(AboutPanelTest, Picture)
{
    QRVAboutPanel panel;
    panel.openAboutPanel();
    // Stopped before the offset is set, since a timer step during processEvents() would move the
    // credits and change the picture.
    panel.stopAnimation();
    panel.setCreditsScrollOffset(150.0);
    QApplication::processEvents();
    const QString path = QDir(QStringLiteral(TARNWICK_BINARY_DIR)).filePath(QStringLiteral("QRVAboutPanel.png"));
    EXPECT_TRUE(panel.aboutPanel()->grab().save(path));
    panel.closeAboutPanel();
}
