/*
 * Recognises a private network namespace by its marker file and by an interface list holding only
 * "lo"; a failed listing counts as not private.
 */
#include "platform/LoopbackNetwork.h"

#include <cstring>

#include <net/if.h>
#include <unistd.h>

bool LoopbackNetwork::isCurrent()
{
    if (::access(MarkerPath, F_OK) != 0)
        return false;
    struct if_nameindex *interfaces = ::if_nameindex();
    if (!interfaces)
        return false;
    bool onlyLoopback = true;
    for (const struct if_nameindex *entry = interfaces; entry->if_index != 0; ++entry)
        onlyLoopback = onlyLoopback && std::strcmp(entry->if_name, "lo") == 0;
    ::if_freenameindex(interfaces);
    return onlyLoopback;
}
