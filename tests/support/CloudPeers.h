/* The stand-ins of tests/peers (the cloud router, the auth server) as a
 * test drives them: started on loopback, their event lines collected as
 * they come, their commands sent on their control port. */
#pragma once

#include "Peers.h"

#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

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

} // namespace cloudtest
