/* The stand-in booking server (tests/peers/booking_server.py) on a free
 * loopback port: answers set per calendar uuid, every request it saw, and
 * worker passes in real time until the requests out have ended. */
#pragma once

#include "Peers.h"
#include "WebPeer.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <vector>

namespace blocktest {

struct BookingRequest {
    std::string path;
    std::string body;           /* the bytes as sent */
    std::string uuid;           /* as the server's JSON parser read it; "-" none */
    std::string contentLength;
};

inline std::string FromHexText(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += (char)strtoul(hex.substr(i, 2).c_str(), nullptr, 16);
    return out;
}

struct BookingServer {
    PeerProcess process;
    uint16_t port = 0;
    std::vector<BookingRequest> requests;
    std::vector<std::string> lines;

    bool Start()
    {
        if (!process.Start({"/usr/bin/python3", VEXA_SOURCE_DIR "/tests/peers/booking_server.py"}, true))
            return false;
        std::string line = process.WaitForLine("PORT ", 10000);
        port = line.empty() ? 0 : (uint16_t)atoi(line.c_str() + line.find("PORT ") + 5);
        return port != 0;
    }
    /* Reads what the server printed, waiting at most ms for the first
     * output; keeps every line. */
    void Pump(int ms = 0)
    {
        struct pollfd p = {process.out, POLLIN, 0};
        while (process.out >= 0 && poll(&p, 1, ms) > 0) {
            char buffer[4096];
            ssize_t n = read(process.out, buffer, sizeof(buffer));
            if (n <= 0)
                break;
            process.pending.append(buffer, (size_t)n);
            ms = 0;
        }
        size_t nl;
        while ((nl = process.pending.find('\n')) != std::string::npos) {
            std::string line = process.pending.substr(0, nl);
            process.pending.erase(0, nl + 1);
            lines.push_back(line);
            if (line.rfind("REQUEST ", 0) != 0)
                continue;
            char path[1024], body[8192], uuid[1024], length[32];
            if (sscanf(line.c_str(), "REQUEST %1023s %8191s %1023s %31s", path, body, uuid, length) == 4)
                requests.push_back({path, FromHexText(body), strcmp(uuid, "-") ? FromHexText(uuid) : "-", length});
        }
    }
    bool WaitFor(const std::string &line, int ms = 5000)
    {
        uint64_t end = Peers_RealMs() + (uint64_t)ms;
        for (;;) {
            for (const std::string &seen : lines)
                if (seen == line)
                    return true;
            if (Peers_RealMs() >= end)
                return false;
            Pump(20);
        }
    }
    void Answer(const std::string &uuid, const std::string &body, int status = 200, int delayMs = 0)
    {
        lines.clear();
        process.Send("answer " + uuid + " " + std::to_string(status) + " " + std::to_string(delayMs) + " " + body +
                     "\n");
        ASSERT_TRUE(WaitFor("SET " + uuid)) << uuid;
    }
    void Hang(const std::string &uuid)
    {
        lines.clear();
        process.Send("hang " + uuid + "\n");
        ASSERT_TRUE(WaitFor("SET " + uuid)) << uuid;
    }
    /* Waits until the server has printed count requests in all. */
    bool WaitForRequests(size_t count, int ms = 5000)
    {
        uint64_t end = Peers_RealMs() + (uint64_t)ms;
        while (requests.size() < count && Peers_RealMs() < end)
            Pump(20);
        return requests.size() >= count;
    }
    /* Requests seen for one calendar. */
    int Count(const std::string &uuid)
    {
        Pump(50);
        int n = 0;
        for (const BookingRequest &r : requests)
            n += r.uuid == uuid;
        return n;
    }
};

/* Worker passes at the monotonic time *mono, in real time, until no HTTP
 * request is left (the test clocks stand still meanwhile). */
inline bool Booking_EndRequests(const uint64_t *mono, int ms = 10000)
{
    return WebPeer_RunUntil(mono, [] { return !WebPeer_RequestsRunning(); }, ms);
}

} // namespace blocktest
