#pragma once

// The network of a private namespace, as the tests and the sample system run the real servers
// in, holds nothing but the loopback interface; the machine's own network has its real
// interfaces beside it. The stand-ins that would reach or serve real NFS do so only there, so
// that nothing they do registers with, or reaches out of, the machine's own network.
class LoopbackNetwork
{
public:
    // True when the calling thread's network namespace has the loopback interface alone.
    static bool isCurrent();
};
