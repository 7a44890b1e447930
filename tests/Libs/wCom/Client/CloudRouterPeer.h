/* The stand-in cloud router and auth server (CloudPeers.h) beside a
 * controller pass that runs the cloud client and the bus on the test
 * clock. */
#pragma once

#include "Libs/Bridge/BridgeHandler.h"
#include "Libs/wCom/Client/CloudClient.h"

#include "CloudPeers.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace cloudtest {

/* The controller side: one pass is the cloud client's step, the bus task
 * and the link check, all at the test clock's now. */
struct ControllerPasses {
    TestClock &clock;
    int authUp = 0;
    uint64_t stepMs = 50;
    std::function<void(uint64_t)> also;     /* more of the pass: other clients' steps */
    std::function<bool()> awaiting;         /* a peer's answer is due: the clock waits for it */

    explicit ControllerPasses(TestClock &c) : clock(c) {}

    void Pass()
    {
        uint64_t now = clock.mono;
        CloudClient_Step(g_CloudClient, now);
        BridgeHandler_Work(now);
        if (also)
            also(now);
        CloudClient_CheckLink(g_CloudClient, authUp, now);
    }

    int Fd() const
    {
        TCPClient *tcp = &g_CloudClient->tcp;
        return tcp->socket ? tcp->socket->fd : -1;
    }

    /* A pass with the clock held, after waiting up to ms real for the
     * router's bytes. */
    void Settle(int ms)
    {
        int fd = Fd();
        if (fd >= 0) {
            struct pollfd p = {fd, POLLIN, 0};
            poll(&p, 1, ms);
        }
        Pass();
    }

    /* Passes with the clock held until done() or ms of real time. */
    template <typename Done> bool HoldUntil(Done done, int ms = 3000)
    {
        uint64_t end = Peers_RealMs() + (uint64_t)ms;
        while (!done()) {
            if (Peers_RealMs() >= end)
                return false;
            Settle(5);
        }
        return true;
    }

    /* Runs the clock on to mono time `until`, one step at a time. Each step
     * gives the router at least a millisecond of real time, so a link that
     * stays alive in test time does so in real time too; after every
     * heartbeat the clock waits for its answer while answering is on. */
    template <typename Each> void RunUntil(uint64_t until, bool answering, Each each)
    {
        while (clock.mono < until) {
            Settle(1);
            if (answering)
                HoldUntil([&] { return !HeartbeatOutstanding() && !(awaiting && awaiting()); });
            each();
            clock.Advance(stepMs);
        }
    }
    void RunUntil(uint64_t until, bool answering)
    {
        RunUntil(until, answering, [] {});
    }

    /* A heartbeat was created after the last answer and the link is up. */
    bool HeartbeatOutstanding() const
    {
        CloudClient *c = g_CloudClient;
        if (c->linkUpSince == 0 || c->nextHeartbeatAt < CloudClient_HEARTBEAT_PERIOD)
            return false;
        uint64_t sentAt = c->nextHeartbeatAt - CloudClient_HEARTBEAT_PERIOD;
        return sentAt >= c->linkUpSince && sentAt > c->lastReplyAt && clock.mono >= sentAt;
    }
};

} // namespace cloudtest
