// Tarnwick's program entry.
#include "app/QRVApplicationMain.h"
#include "documents/ApplicationDelegate.h"

int main(int argc, char **argv)
{
    return QRVApplicationMain(argc, argv, [] {
        auto delegate = std::make_unique<ApplicationDelegate>();
        delegate->setRestoresWindows(true);
        return delegate;
    });
}
