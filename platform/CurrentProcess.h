#pragma once

#include <sys/types.h>

// Facts about the calling process that stay as they are for its whole life.
class CurrentProcess
{
public:
    // The process's identifier, asked of the kernel once, not for each call: a request to the
    // helper carries it each time. A child made by fork asks anew, so that it never tells its
    // parent's; a child made by a bare clone call, which runs no fork handlers, would have to
    // exec before it asks (as every child this system makes does).
    static pid_t identifier();
};
