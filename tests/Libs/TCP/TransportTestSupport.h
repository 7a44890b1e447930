/* What the socket, TCP and TLS tests share: a TCP listener on loopback
 * that the test accepts from, a loop that polls a client against a real
 * peer for a bounded real time, and openssl s_server with certificates
 * made for the test. */
#pragma once

#include "Peers.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

/* A listening TCP socket on 127.0.0.1 at a port of its own. */
struct Listener {
    int fd = -1;
    uint16_t port = 0;

    Listener()
    {
        fd = Peers_BindLoopback(SOCK_STREAM, &port);
        listen(fd, 4);
    }
    ~Listener() { close(fd); }

    /* The next connection, -1 when none came within ms. */
    int Accept(int ms = 2000)
    {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return -1;
        return accept(fd, nullptr, nullptr);
    }
};

/* Calls step until it returns true, for at most ms of real time. */
inline bool PollUntil(const std::function<bool()> &step, int ms = 3000)
{
    uint64_t end = Peers_RealMs() + (uint64_t)ms;
    while (Peers_RealMs() < end) {
        if (step())
            return true;
        usleep(1000);
    }
    return false;
}

/* The test's certificates (tests/peers/tls_certs.py): ca.pem, and good,
 * wronghost, expired and unknownca with their keys. */
struct TestCertificates {
    TempDir dir;
    bool made = false;

    TestCertificates()
    {
        int status = -1;
        RunCommand("/usr/bin/python3 " VEXA_SOURCE_DIR "/tests/peers/tls_certs.py " + dir.path + " 2>&1", &status);
        made = status == 0;
    }
    std::string File(const std::string &name) const { return dir.File(name); }
};

/* openssl s_server on 127.0.0.1 at a port it picks and reports. */
struct SServer {
    PeerProcess process;
    uint16_t port = 0;

    bool Start(const TestCertificates &certs, const std::string &stem, const std::vector<std::string> &options)
    {
        std::vector<std::string> args = {"openssl", "s_server", "-accept", "127.0.0.1:0",
                                         "-cert", certs.File(stem + ".pem"), "-key", certs.File(stem + ".key")};
        args.insert(args.end(), options.begin(), options.end());
        if (!process.Start(args))
            return false;
        std::string line = process.WaitForLine("ACCEPT");
        size_t colon = line.rfind(':');
        if (colon == std::string::npos)
            return false;
        port = (uint16_t)atoi(line.c_str() + colon + 1);
        return port != 0;
    }
};
