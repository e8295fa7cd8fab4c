#pragma once

// The C library's process-descriptor calls (pidfd_open, pidfd_send_signal, ...). Its header
// forgets to declare them as C functions, so it is included here, once, inside a C block.
extern "C" {
#include <sys/pidfd.h>
}
