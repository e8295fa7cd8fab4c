// Tarnwick's program entry.
#include "app/QRVApplicationMain.h"
#include "documents/ApplicationDelegate.h"

int main(int argc, char **argv)
{
    return QRVApplicationMain(argc, argv, [] { return std::make_unique<ApplicationDelegate>(); });
}
