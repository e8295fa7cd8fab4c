// Answers by its exit status whether the stand-ins would take the network it runs in for a
// private one they may serve and mount in: 0 yes, 1 no.

#include "platform/LoopbackNetwork.h"

int main()
{
    return LoopbackNetwork::isCurrent() ? 0 : 1;
}
