/* A network namespace of the test process's own for broadcast, multicast
 * and mDNS: only loopback, up and multicast-capable, with routes for the
 * IPv4 multicast range, the limited broadcast address and IPv6 multicast,
 * so that nothing a test sends can reach the machine's real network.
 * ctest runs every test case as its own process, so the namespace lives
 * exactly as long as the case. */
#pragma once

#include <sched.h>
#include <stdlib.h>

#define TEST_NETWORK_SKIP_MESSAGE "cannot make a network namespace here (unshare -n with lo up and multicast routes)"

/* Moves the calling process into a fresh namespace: 0, or -1 when that is
 * not allowed or its loopback cannot be set up. */
inline int TestNetwork_EnterNamespace(void)
{
    if (unshare(CLONE_NEWNET) != 0)
        return -1;
    if (system("ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo && "
               "ip route add 255.255.255.255/32 dev lo") != 0)
        return -1;
    /* Not every kernel wants these; IPv6 may be off altogether. */
    if (system("ip route add broadcast 255.255.255.255 dev lo table local 2>/dev/null; "
               "ip -6 route add multicast ff00::/8 dev lo table local 2>/dev/null; true") != 0)
        return -1;
    return 0;
}
