#include "platform/CurrentProcess.h"

#include <atomic>

#include <pthread.h>
#include <unistd.h>

namespace {

// 0 until the first call, and again in a child made by fork.
std::atomic<pid_t> knownIdentifier{0};

void forgetIdentifierInChild()
{
    knownIdentifier.store(0, std::memory_order_relaxed);
}

} // namespace

pid_t CurrentProcess::identifier()
{
    const pid_t known = knownIdentifier.load(std::memory_order_relaxed);
    if (known != 0)
        return known;
    // Kept only once a child is sure to forget it.
    static const bool forgottenInChildren = ::pthread_atfork(nullptr, nullptr, forgetIdentifierInChild) == 0;
    const pid_t identifier = ::getpid();
    if (forgottenInChildren)
        knownIdentifier.store(identifier, std::memory_order_relaxed);
    return identifier;
}
