// Tarnwick's program entry.
#include "app/QRVApplicationMain.h"
#include "documents/ApplicationDelegate.h"

#include <sys/prctl.h>

int main(int argc, char **argv)
{
    // Before anything else, and before any thread exists: a process that is not dumpable can be
    // traced, and its memory read or written, only by root, not by other programs of the user
    // who runs it. The helper relies on that to serve this process's requests without reading
    // the tracer of every one of its threads each time. The price: no core dumps, and debugging
    // it takes root.
    ::prctl(PR_SET_DUMPABLE, 0);
    return QRVApplicationMain(argc, argv, [] {
        auto delegate = std::make_unique<ApplicationDelegate>();
        delegate->setRestoresWindows(true);
        return delegate;
    });
}
