/* The stand-in of a public web service for tests: tests/peers/
 * web_fixture_server.py over TLS on a free loopback port, under a test CA
 * made for the run (tests/peers/tls_certs.py) that the controller trusts
 * through its CA bundle under the sandbox root. Files placed in Folder()
 * are served at their paths; SetMode switches the next answers to "fail",
 * "hang" or "junk". Header only. */
#pragma once

#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Peers.h"
#include "TestSupport.h"

#include <string.h>

#include <string>
#include <vector>

struct WebPeer {
    TempDir dir;
    PeerProcess process;
    uint16_t port = 0;
    std::vector<std::string> requests;    /* "<path?query>" of each GET, in arrival order */

    std::string Folder() const { return dir.File("www"); }
    std::string Host() const { return "localhost:" + std::to_string(port); }

    /* Makes the certificates, copies the CA to where the HTTP client looks
     * for it under root (a SandboxRoot's folder) and starts the server. */
    bool Start(const std::string &rootFolder)
    {
        int status = -1;
        RunCommand("mkdir -p '" + Folder() + "' && /usr/bin/python3 " VEXA_SOURCE_DIR "/tests/peers/tls_certs.py '" +
                       dir.path + "' 2>&1",
                   &status);
        if (status != 0)
            return false;
        RunCommand("mkdir -p '" + rootFolder + "/etc/ssl/certs' && cp '" + dir.File("ca.pem") + "' '" + rootFolder +
                   "/etc/ssl/certs/ca-certificates.crt'");
        if (!process.Start({"/usr/bin/python3", VEXA_SOURCE_DIR "/tests/peers/web_fixture_server.py",
                            dir.File("good.pem"), dir.File("good.key"), Folder()}))
            return false;
        std::string line = process.WaitForLine("PORT ", 10000);
        if (line.empty())
            return false;
        port = (uint16_t)atoi(line.c_str() + line.find("PORT ") + 5);
        return port != 0;
    }

    void SetMode(const std::string &mode) { WriteWholeFile(Folder() + "/_mode", mode + "\n"); }

    /* Collects the request lines printed so far, waiting at most ms for
     * output when there is none yet, and returns all of them. */
    const std::vector<std::string> &Requests(int ms = 0)
    {
        struct pollfd p = {process.out, POLLIN, 0};
        while (process.out >= 0 && poll(&p, 1, ms) > 0) {
            char buf[4096];
            ssize_t n = read(process.out, buf, sizeof(buf));
            if (n <= 0)
                break;
            process.pending.append(buf, (size_t)n);
            ms = 0;
        }
        size_t nl;
        while ((nl = process.pending.find('\n')) != std::string::npos) {
            std::string line = process.pending.substr(0, nl);
            process.pending.erase(0, nl + 1);
            if (line.rfind("GET ", 0) == 0)
                requests.push_back(line.substr(4));
        }
        return requests;
    }
};

/* 1 while an HTTP request still has its task. */
inline bool WebPeer_RequestsRunning()
{
    for (LinkedListNode *n = g_StateMachineWorker.tasks.head; n; n = n->next) {
        StateMachineTask *task = (StateMachineTask *)n->data;
        if (!task->deleted && task->name.text && strncmp(task->name.text, "SimpleHTTPClient", 16) == 0)
            return true;
    }
    return false;
}

/* Lets the requests still running end (time-outs included) before the
 * worker goes, which would free their tasks without ending them. */
inline void WebPeer_EndRequests(uint64_t *mono)
{
    struct timespec pause = {0, 1000000};
    for (int i = 0; i < 400 && WebPeer_RequestsRunning(); i++) {
        *mono += 500;
        uint64_t now = *mono;
        StateMachineWorker_Work(&now);
        nanosleep(&pause, nullptr);
    }
    uint64_t now = *mono;
    StateMachineWorker_Work(&now);
}

/* Worker turns at the monotonic time *mono (the test clocks stand still)
 * in real time until done() or ms have passed: what a request to a peer
 * needs to go and come back. */
template <typename F> bool WebPeer_RunUntil(const uint64_t *mono, F done, int ms = 60000)
{
    uint64_t end = Peers_RealMs() + (uint64_t)ms;
    struct timespec pause = {0, 200000};
    while (!done() && Peers_RealMs() < end) {
        uint64_t now = *mono;
        StateMachineWorker_Work(&now);
        nanosleep(&pause, nullptr);
    }
    return done();
}
