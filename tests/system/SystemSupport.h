/* What the tests of the whole program share: the built VexaController
 * started as a user or a service manager would, its output collected, and
 * the processes and files it leaves looked up. */
#pragma once

#include "../app/NetNamespace.h"
#include "Peers.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace systemtest {

/* The program may set the system clock (from the cloud, a time server or
 * the board's RTC); started by a test, it must never move this machine's.
 * Without CAP_SYS_TIME in its bounding set and its own sets it cannot, and
 * no exec gives the right back. 0 when the right is gone. */
inline int DropClockRight()
{
    prctl(PR_CAPBSET_DROP, CAP_SYS_TIME, 0, 0, 0);
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct data[2];
    if (syscall(SYS_capget, &header, data) != 0)
        return -1;
    const uint32_t bit = 1u << (CAP_SYS_TIME % 32);
    struct __user_cap_data_struct &word = data[CAP_SYS_TIME / 32];
    word.effective &= ~bit;
    word.permitted &= ~bit;
    word.inheritable &= ~bit;
    if (syscall(SYS_capset, &header, data) != 0)
        return -1;
    if (syscall(SYS_capget, &header, data) != 0 || (word.effective | word.permitted) & bit)
        return -1;
    return prctl(PR_CAPBSET_READ, CAP_SYS_TIME, 0, 0, 0) == 1 ? -1 : 0;
}

inline const std::string kBinary = VEXA_BINARY_DIR "/src/VexaController";
/* The same program built to trust the tests' master key (made with the
 * build, its private half beside it for the stand-in auth server), so that
 * it can log in at the stand-in cloud. */
inline const std::string kCloudBinary = VEXA_BINARY_DIR "/tests/system/VexaController_testmaster";
inline const std::string kTestMasterKey = VEXA_BINARY_DIR "/tests/system/test-master.pem";
/* The id the tests' master record (and the stand-in auth server) signs as. */
inline const char *const kTestMasterId = "4d415354-4552-4000-8000-00000000a001";

/* A helper tool's output without its last line breaks; a tool that fails
 * fails the test, with what it printed. */
inline std::string RunTool(const std::string &command)
{
    int status = -1;
    std::string out = RunCommand(command + " 2>&1", &status);
    EXPECT_EQ(status, 0) << command << ": " << out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}
inline const char *const kStartLine = "VexaController 132389 starting";
inline const char *const kStopLine = "VexaController stopped";

/* Upper bound for anything the program is waited for; reaching it is a failure. */
inline const int kPatienceMs = 30000;

inline uint64_t NowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

enum class Input { Terminal, DevNull, Pipe };

/* One started program. Its output is collected as it comes. */
struct Controller {
    pid_t pid = -1;
    int output = -1;        /* pty master */
    int input = -1;         /* pty master, or the write end of the input pipe */
    int inputPeek = -1;     /* a copy of the input pipe's read end, to see what is left unread */
    std::string text;

    ~Controller()
    {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (output >= 0)
            close(output);
        if (input >= 0 && input != output)
            close(input);
        if (inputPeek >= 0)
            close(inputPeek);
    }

    /* netns: -1 the host's network, 0 a namespace without eth0, 1 one with
     * eth0 at 02:11:22:33:44:55. */
    void Start(const std::vector<std::string> &args, Input mode, const std::string &workDir, const std::string &root,
               int netns = -1, const std::string &program = kBinary, const std::string &argv0 = "")
    {
        /* The output always goes to a terminal, so that the console's lines
         * come as they are written; only standard input differs. */
        int master = -1, slave = -1, inPipe[2] = {-1, -1};
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        if (mode == Input::Pipe) {
            ASSERT_EQ(pipe(inPipe), 0);
        }
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setsid();
            if (mode == Input::Terminal) {
                ioctl(slave, TIOCSCTTY, 0);
                dup2(slave, 0);
            } else {
                dup2(mode == Input::Pipe ? inPipe[0] : open("/dev/null", O_RDONLY), 0);
            }
            dup2(slave, 1);
            dup2(slave, 2);
            if (netns >= 0 && (NetNamespace_Enter() != 0 || (netns == 1 && NetNamespace_AddEth0("02:11:22:33:44:55") != 0)))
                _exit(NETNS_UNAVAILABLE);
            if (chdir(workDir.c_str()) != 0)
                _exit(126);
            if (DropClockRight() != 0)
                _exit(125);
            if (netns < 0)
                KeepShellyOffTheNetwork(".");
            setenv("VEXA_ROOT", root.c_str(), 1);
            std::vector<char *> argv;
            argv.push_back((char *)(argv0.empty() ? program : argv0).c_str());
            bool router = false;
            for (const std::string &a : args) {
                argv.push_back((char *)a.c_str());
                router = router || a.rfind("rp-router", 0) == 0;
            }
            /* On the host's network the controller dials a loopback port
             * where nothing listens instead of looking up its router. */
            static char loopbackRouter[] = "rp-router=127.0.0.1", loopbackPort[] = "rp-router-port=9";
            if (netns < 0 && !router) {
                argv.push_back(loopbackRouter);
                argv.push_back(loopbackPort);
            }
            argv.push_back(nullptr);
            /* Only the standard streams go along. */
            for (int fd = 3; fd < 1024; fd++)
                close(fd);
            ExecProgram(program.c_str(), argv.data());
            _exit(127);
        }
        close(slave);
        output = master;
        if (mode == Input::Terminal) {
            input = master;
        } else if (mode == Input::Pipe) {
            inputPeek = inPipe[0];
            input = inPipe[1];
        }
        fcntl(output, F_SETFL, fcntl(output, F_GETFL) | O_NONBLOCK);
    }

    /* Collects output for up to ms; true once text holds what. */
    bool WaitFor(const std::string &what, int ms = kPatienceMs)
    {
        uint64_t end = NowMs() + ms;
        while (text.find(what) == std::string::npos) {
            const uint64_t now = NowMs();
            if (now >= end)
                return false;
            /* Never past the time asked: short waits keep loops that
             * collect between requests fast. */
            struct pollfd p = {output, POLLIN, 0};
            if (poll(&p, 1, end - now < 50 ? (int)(end - now) : 50) > 0) {
                char buffer[4096];
                ssize_t got = read(output, buffer, sizeof(buffer));
                if (got > 0)
                    text.append(buffer, got);
                else if (got == 0 || (errno != EAGAIN && errno != EINTR))
                    return text.find(what) != std::string::npos;
            }
        }
        return true;
    }

    void Send(const char *keys) { ASSERT_EQ(write(input, keys, strlen(keys)), (ssize_t)strlen(keys)); }

    /* The exit status as waitpid gives it, or -1 when it is still running
     * after ms. Output keeps being collected meanwhile. */
    int Wait(int ms = kPatienceMs)
    {
        uint64_t end = NowMs() + ms;
        for (;;) {
            int status;
            pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                WaitFor("\x01never", 0);
                pid = -1;
                return status;
            }
            if (NowMs() >= end)
                return -1;
            WaitFor("\x01never", 20);
        }
    }
};

/* A field of /proc/<pid>/status, -1 when absent. */
inline long StatusField(pid_t pid, const std::string &field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return atol(line.c_str() + field.size() + 1);
    return -1;
}

struct ProcessInfo {
    pid_t pid;
    pid_t parent;
    std::string name;
};

inline std::vector<ProcessInfo> Processes()
{
    std::vector<ProcessInfo> list;
    DIR *proc = opendir("/proc");
    if (!proc)
        return list;
    while (struct dirent *entry = readdir(proc)) {
        pid_t pid = atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::string stat = ReadWholeFile("/proc/" + std::string(entry->d_name) + "/stat");
        size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        ProcessInfo info;
        info.pid = pid;
        info.name = stat.substr(open + 1, close - open - 1);
        info.parent = atoi(stat.c_str() + close + 4);   /* ") S ppid" */
        list.push_back(info);
    }
    closedir(proc);
    return list;
}

/* The first process of that parent and name (other than not), polled for
 * up to the patience; -1 when none appears. */
inline pid_t WaitForProcess(pid_t parent, const std::string &name, pid_t not_ = -1)
{
    uint64_t end = NowMs() + kPatienceMs;
    while (NowMs() < end) {
        for (const ProcessInfo &info : Processes())
            if (info.parent == parent && info.name == name && info.pid != not_)
                return info.pid;
        usleep(20000);
    }
    return -1;
}

inline bool WaitForFile(const std::string &path)
{
    uint64_t end = NowMs() + kPatienceMs;
    while (access(path.c_str(), F_OK) != 0) {
        if (NowMs() >= end)
            return false;
        usleep(20000);
    }
    return true;
}

/* Waits for a child of this process (the reparented supervisor) to exit. */
inline int WaitExit(pid_t pid)
{
    uint64_t end = NowMs() + kPatienceMs;
    for (;;) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return status;
        if (NowMs() >= end)
            return -1;
        usleep(20000);
    }
}

inline int Count(const std::string &text, const std::string &what)
{
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        count++;
    return count;
}

inline bool NamespacesAllowed(bool withEth0)
{
    return NetNamespace_Run(withEth0 ? "02:11:22:33:44:55" : nullptr, [] { return 0; }) == 0;
}

class SystemTest : public ::testing::Test {
protected:
    TempDir work;
    TempDir root;
};

}  // namespace systemtest
