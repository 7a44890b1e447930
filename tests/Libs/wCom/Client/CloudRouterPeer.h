/* The stand-ins of tests/peers (the cloud router, the auth server) as a
 * test drives them: started on loopback, their event lines collected as
 * they come, their commands sent on their control port; and a controller
 * pass that runs the cloud client and the bus on the test clock. */
#pragma once

#include "Libs/Bridge/BridgeHandler.h"
#include "Libs/wCom/Client/CloudClient.h"

#include "Peers.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace cloudtest {

struct StandInPeer {
    PeerProcess process;
    int control = -1;
    std::string pending;
    std::vector<std::string> lines;             /* every event line so far */
    std::map<std::string, std::string> start;   /* the start-up lines, by their first word */

    ~StandInPeer()
    {
        if (control >= 0)
            close(control);
    }

    /* Starts tests/peers/<script> and reads its start-up lines, in the
     * order it prints them ("control" among them). */
    bool Launch(const char *script, const std::vector<std::string> &extra, const std::vector<std::string> &startLines)
    {
        std::vector<std::string> args = {"/usr/bin/python3", std::string(VEXA_SOURCE_DIR "/tests/peers/") + script};
        args.insert(args.end(), extra.begin(), extra.end());
        if (!process.Start(args))
            return false;
        for (const std::string &word : startLines) {
            std::string line = process.WaitForLine(word + " ", 20000);
            if (line.empty())
                return false;
            start[word] = line.substr(word.size() + 1);
        }
        control = Connect((uint16_t)atoi(start["control"].c_str()));
        return control >= 0;
    }

    static int Connect(uint16_t to)
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a;
        memset(&a, 0, sizeof(a));
        a.sin_family = AF_INET;
        a.sin_port = htons(to);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && connect(fd, (struct sockaddr *)&a, sizeof(a)) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    /* Sends a command and waits for its "ok" answer. */
    bool Command(const std::string &command)
    {
        std::string line = command + "\n";
        if (write(control, line.data(), line.size()) != (ssize_t)line.size())
            return false;
        std::string answer;
        char c;
        while (read(control, &c, 1) == 1 && c != '\n')
            answer += c;
        return answer == "ok " + command;
    }

    /* Takes what the router printed so far, waiting up to ms for more. */
    void Collect(int ms = 0)
    {
        struct pollfd p = {process.out, POLLIN, 0};
        while (poll(&p, 1, ms) > 0) {
            char buffer[4096];
            ssize_t n = read(process.out, buffer, sizeof(buffer));
            if (n <= 0)
                break;
            pending.append(buffer, (size_t)n);
            ms = 0;
        }
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            lines.push_back(pending.substr(0, nl));
            pending.erase(0, nl + 1);
        }
    }

    /* Lines starting with prefix. */
    std::vector<std::string> Lines(const std::string &prefix)
    {
        Collect();
        std::vector<std::string> out;
        for (const std::string &l : lines)
            if (l.compare(0, prefix.size(), prefix) == 0)
                out.push_back(l);
        return out;
    }

    /* Waits (real time) for the count-th line starting with prefix. */
    bool WaitFor(const std::string &prefix, size_t count = 1, int ms = 5000)
    {
        uint64_t end = Peers_RealMs() + (uint64_t)ms;
        while (Lines(prefix).size() < count) {
            if (Peers_RealMs() >= end)
                return false;
            Collect(20);
        }
        return true;
    }
};

struct RouterPeer : StandInPeer {
    uint16_t port = 0;

    bool Start(const std::vector<std::string> &extra = {})
    {
        if (!Launch("cloud_router.py", extra, {"port", "control"}))
            return false;
        port = (uint16_t)atoi(start["port"].c_str());
        return true;
    }
};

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
