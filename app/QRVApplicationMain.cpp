/*
 * Brings the application up in a fixed order: identity and translator first, so that the delegate
 * is already made with both in place, then the launch steps and the event loop.
 */
#include "app/QRVApplicationMain.h"

#include "app/ApplicationBundle.h"
#include "app/BundleStringTables.h"
#include "app/QRVApplicationDelegate.h"

#include <QApplication>
#include <QTimer>

int QRVApplicationMain(int argc, char **argv, const std::function<std::unique_ptr<QRVApplicationDelegate>()> &makeDelegate)
{
    QApplication application(argc, argv);
    const ApplicationBundle &bundle = ApplicationBundle::mainBundle();
    // The user defaults are kept under the bundle identifier, as the platform keeps them.
    QCoreApplication::setOrganizationName(bundle.bundleIdentifier());
    QCoreApplication::setApplicationName(bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).toString());
    QCoreApplication::setApplicationVersion(
        bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleShortVersionString")).toString());
    BundleStringTables tables(BundleStringTables::foldersOfMainBundle());
    // Qt does not take ownership. As a local declared before the delegate, the tables outlive it.
    QCoreApplication::installTranslator(&tables);

    const std::unique_ptr<QRVApplicationDelegate> delegate = makeDelegate();
    QApplication::setQuitOnLastWindowClosed(false);
    delegate->applicationWillFinishLaunching();
    // The first launch step may already have terminated the delegate. A quit requested before
    // exec() has no effect, so the loop must not be entered then.
    if (!delegate->hasTerminated()) {
        // The zero timer fires only once exec() is running.
        QTimer::singleShot(0, delegate.get(), [&delegate] { delegate->applicationDidFinishLaunching(); });
        QApplication::exec();
    }
    delegate->terminate();
    return 0;
}
