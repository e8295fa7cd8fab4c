#pragma once

// The network of a private namespace, as the tests and the sample system run the real servers
// in, holds nothing but the loopback interface; the machine's own network has its real
// interfaces beside it. The stand-ins that would reach or serve real NFS do so only there, so
// that nothing they do registers with, or reaches out of, the machine's own network.
//
// A machine may have no network but loopback (a build container, say), so the interfaces alone
// do not tell the two apart: whoever makes such a namespace also mounts a /run of its own and
// leaves MarkerPath in it. Only root can write /run, and the machine's /run never holds it.
class LoopbackNetwork
{
public:
    static constexpr const char *MarkerPath = "/run/tarnwick-private-network";

    // True when the calling thread's network namespace has the loopback interface alone and was
    // marked as private by its maker.
    static bool isCurrent();
};
