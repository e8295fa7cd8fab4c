// Tarnwick's program entry.
#include "app/QRVApplicationDelegate.h"
#include "app/QRVApplicationMain.h"

int main(int argc, char **argv)
{
    return QRVApplicationMain(argc, argv, [] { return std::make_unique<QRVApplicationDelegate>(); });
}
