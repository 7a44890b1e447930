/* A small program run under the supervisor by the daemon tests. Each worker
 * and the supervisor append one line per event to "<dir>/events":
 *   <monotonic ms> init <pid> <ppid> <comm> <supervisor comm> <argv...>
 *   <monotonic ms> dispose <pid>
 *   <monotonic ms> orphaned <pid> <new ppid>
 *   <monotonic ms> result <Daemon_Init result> <pid>
 * The mode decides how the worker misbehaves; markers in <dir> make a
 * misbehaviour happen in the first worker only. */
#include "Libs/Daemon/Args.h"
#include "Libs/Daemon/Daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <time.h>
#include <unistd.h>

static int s_Argc;
static char **s_Argv;
static std::string s_Dir;
static std::string s_Mode;
static uint64_t s_InitAt;

static uint64_t Now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000ULL + (uint64_t)ts.tv_nsec / 1000000ULL;
}

static void Event(const std::string &line)
{
    std::string text = std::to_string(Now()) + " " + line + "\n";
    int fd = open((s_Dir + "/events").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0)
        return;
    ssize_t written = write(fd, text.data(), text.size());
    (void)written;
    close(fd);
}

static std::string Comm(pid_t pid)
{
    char path[64], name[32] = {0};
    snprintf(path, sizeof(path), "/proc/%d/comm", (int)pid);
    FILE *f = fopen(path, "r");
    if (!f)
        return "?";
    if (!fgets(name, sizeof(name), f))
        name[0] = 0;
    fclose(f);
    name[strcspn(name, "\n")] = 0;
    return name;
}

/* 1 the first time it is asked for this marker, 0 after. */
static int FirstTime(const char *marker)
{
    int fd = open((s_Dir + "/" + marker).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
        return 0;
    close(fd);
    return 1;
}

static int StubInit(void *)
{
    std::string line = "init " + std::to_string(getpid()) + " " + std::to_string(getppid()) + " " +
                       Comm(getpid()) + " " + Comm(getppid());
    for (int i = 0; i < s_Argc; i++)
        line += std::string(" ") + s_Argv[i];
    Event(line);
    s_InitAt = Now();
    if (s_Mode == "ignore-stop")
        signal(SIGRTMIN + 2, SIG_IGN);
    if (s_Mode == "init-fail" && FirstTime("init-failed"))
        return -1;
    /* The supervisor dies while onInit still runs: the worker is handed to
     * the nearest reaper before its loop sends anything. */
    if (s_Mode == "orphan") {
        pid_t supervisor = getppid();
        kill(supervisor, SIGKILL);
        for (int i = 0; i < 500 && getppid() == supervisor; i++)
            usleep(10000);
        Event("orphaned " + std::to_string(getpid()) + " " + std::to_string(getppid()));
    }
    return 0;
}

static int StubWork(void *)
{
    usleep(10000);
    if (Now() - s_InitAt < 300)
        return 0;
    if (s_Mode == "hang" && FirstTime("hung")) {
        for (;;)
            usleep(100000);
    }
    if (s_Mode == "work-stop")
        return 1;
    /* Long enough for several heartbeat intervals, then a stop request. */
    if (s_Mode == "orphan" && Now() - s_InitAt >= 800)
        return 1;
    if (s_Mode == "work-restart" && FirstTime("restarted"))
        return 2;
    return 0;
}

static void StubDispose(void *)
{
    Event("dispose " + std::to_string(getpid()));
}

int main(int argc, char **argv)
{
    s_Argc = argc;
    s_Argv = argv;
    if (Args_Init(argc, argv) != 0)
        return 3;
    s_Dir = Args_Read("dir");
    s_Mode = Args_Read("mode");
    if (s_Dir.empty())
        return 4;
    std::string logPath = s_Dir + "/daemon.log";

    DaemonTiming timing = {100, 100, 200, 5, 100};
    Daemon_SetTiming(&timing);
    DaemonConfig config;
    memset(&config, 0, sizeof(config));
    config.name = Args_Exist("name") ? Args_Read("name") : NULL;
    config.logPath = logPath.c_str();
    config.timeout = strtoull(Args_Read("timeout"), NULL, 10);
    config.onInit = StubInit;
    config.onWork = StubWork;
    config.onDispose = StubDispose;

    int result = Daemon_Init(&config);
    Event("result " + std::to_string(result) + " " + std::to_string(getpid()));
    Daemon_Dispose();
    if (result == 1)
        Daemon_Reexecute(argv);
    Args_Dispose();
    return result < 0 ? 1 : 0;
}
