/* Real peers a test starts on loopback and stops again: any program as a
 * child process (openssl s_server, dnsmasq, a Python stand-in), a free port
 * to give it, and dnsmasq set up as a resolver from a list of records,
 * touching no system configuration. Header only. */
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

/* A socket of type (SOCK_STREAM, SOCK_DGRAM) bound to 127.0.0.1 at a port
 * of its own, stored in *port; -1 when none could be had. */
inline int Peers_BindLoopback(int type, uint16_t *port)
{
    int fd = socket(AF_INET, type, 0);
    if (fd < 0)
        return -1;
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (bind(fd, (struct sockaddr *)&a, sizeof(a)) != 0 || getsockname(fd, (struct sockaddr *)&a, &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

/* A port on 127.0.0.1 that was free a moment ago; 0 when none could be
 * had. For programs that cannot be told to bind port 0 and report it. */
inline uint16_t Peers_FreePort(int type)
{
    uint16_t port = 0;
    int fd = Peers_BindLoopback(type, &port);
    if (fd < 0)
        return 0;
    close(fd);
    return port;
}

inline uint64_t Peers_RealMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

/* One child process, stopped (SIGTERM, then SIGKILL) by its end. Its
 * standard output (and error, merged) can be read line by line; started
 * with input, its standard input is a pipe that Send writes to (else it
 * reads /dev/null). */
struct PeerProcess {
    pid_t pid = -1;
    int out = -1;
    int in = -1;
    std::string pending;

    PeerProcess() = default;
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;
    ~PeerProcess() { Stop(); }

    bool Start(const std::vector<std::string> &args, bool withInput = false)
    {
        int pipeFds[2];
        int inFds[2] = {-1, -1};
        if (pipe(pipeFds) != 0)
            return false;
        if (withInput && pipe(inFds) != 0) {
            close(pipeFds[0]);
            close(pipeFds[1]);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (withInput) {
            posix_spawn_file_actions_adddup2(&actions, inFds[0], 0);
            posix_spawn_file_actions_addclose(&actions, inFds[1]);
        } else {
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        }
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        if (withInput)
            close(inFds[0]);
        if (rc != 0) {
            pid = -1;
            close(pipeFds[0]);
            if (withInput)
                close(inFds[1]);
            return false;
        }
        out = pipeFds[0];
        in = inFds[1];
        return true;
    }

    /* Writes the text whole to the child's input; false without one. */
    bool Send(const std::string &text)
    {
        size_t done = 0;
        while (in >= 0 && done < text.size()) {
            ssize_t n = write(in, text.data() + done, text.size() - done);
            if (n <= 0)
                return false;
            done += (size_t)n;
        }
        return in >= 0;
    }

    /* The first output line holding needle, "" when none came within ms. */
    std::string WaitForLine(const std::string &needle, int ms = 5000)
    {
        uint64_t end = Peers_RealMs() + (uint64_t)ms;
        for (;;) {
            size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                if (line.find(needle) != std::string::npos)
                    return line;
            }
            uint64_t now = Peers_RealMs();
            if (out < 0 || now >= end)
                return "";
            struct pollfd p = {out, POLLIN, 0};
            if (poll(&p, 1, (int)(end - now)) <= 0)
                continue;
            char buf[1024];
            ssize_t n = read(out, buf, sizeof(buf));
            if (n <= 0)
                return "";
            pending.append(buf, (size_t)n);
        }
    }

    void Stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; i++)
                usleep(10000);
            if (waitpid(pid, &status, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
            pid = -1;
        }
        if (out >= 0)
            close(out);
        out = -1;
        if (in >= 0)
            close(in);
        in = -1;
    }
};

/* A stand-in on a pty that prints "PTY <path>" and "CONTROL <path>" and is
 * driven over its control socket, one line per command and per answer. */
struct ControlledPeer {
    PeerProcess process;
    int control = -1;
    std::string pty;

    bool Start(const std::string &script, const std::string &controlPath, const std::vector<std::string> &extra = {})
    {
        std::vector<std::string> args = {"/usr/bin/python3", std::string(VEXA_SOURCE_DIR) + "/tests/peers/" + script,
                                         "--control", controlPath};
        args.insert(args.end(), extra.begin(), extra.end());
        if (!process.Start(args))
            return false;
        std::string line = process.WaitForLine("PTY ");
        if (line.empty() || process.WaitForLine("CONTROL ").empty())
            return false;
        pty = line.substr(4);
        control = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof(a.sun_path), "%s", controlPath.c_str());
        return connect(control, (struct sockaddr *)&a, sizeof(a)) == 0;
    }
    std::string Command(const std::string &line)
    {
        std::string out = line + "\n";
        if (control < 0 || write(control, out.data(), out.size()) != (ssize_t)out.size())
            return "";
        std::string reply;
        char c;
        while (read(control, &c, 1) == 1 && c != '\n')
            reply += c;
        return reply;
    }
    ~ControlledPeer()
    {
        if (control >= 0) {
            Command("quit");
            close(control);
        }
        process.Stop();
    }
};

/* dnsmasq as the resolver on 127.0.0.1 at a free port, answering only from
 * its arguments (such as "--host-record=a.test,10.1.2.3" or
 * "--cname=alias.test,a.test"): no upstream, no hosts file, no system
 * configuration. Started() once it answers a query for probeName. */
struct Dnsmasq {
    PeerProcess process;
    uint16_t port = 0;

    bool Start(const std::vector<std::string> &records, const std::string &probeName)
    {
        for (int attempt = 0; attempt < 5; attempt++) {
            port = Peers_FreePort(SOCK_DGRAM);
            std::vector<std::string> args = {"dnsmasq",        "--keep-in-foreground", "--no-resolv",
                                             "--no-hosts",     "--conf-file=/dev/null", "--pid-file=",
                                             "--user=root",    "--bind-interfaces",     "--listen-address=127.0.0.1",
                                             "--port=" + std::to_string(port)};
            args.insert(args.end(), records.begin(), records.end());
            if (!process.Start(args))
                return false;
            if (Probe(probeName))
                return true;
            process.Stop();
        }
        return false;
    }

    /* Any answer to an A query for name within two seconds. */
    bool Probe(const std::string &name)
    {
        std::vector<uint8_t> q = {0x42, 0x42, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
        size_t start = 0;
        while (start <= name.size()) {
            size_t dot = name.find('.', start);
            if (dot == std::string::npos)
                dot = name.size();
            q.push_back((uint8_t)(dot - start));
            q.insert(q.end(), name.begin() + (long)start, name.begin() + (long)dot);
            start = dot + 1;
        }
        q.insert(q.end(), {0, 0, 1, 0, 1});
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in a;
        memset(&a, 0, sizeof(a));
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        bool answered = false;
        for (int i = 0; i < 20 && !answered; i++) {
            sendto(fd, q.data(), q.size(), 0, (struct sockaddr *)&a, sizeof(a));
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                uint8_t buf[512];
                answered = recv(fd, buf, sizeof(buf), 0) > 0;
            }
        }
        close(fd);
        return answered;
    }
};
