#include "Libs/Daemon/Daemon.h"

#include "Libs/NLog/NLog.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Platform/Platform.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

Daemon g_Daemon;

static const uint64_t DAEMON_DEFAULT_TIMEOUT = 20000;
static const DaemonTiming DAEMON_DEFAULT_TIMING = {1000, 1000, 1000, 5, 1000};

/* The program file's path, read from "/proc/self/exe" once at start. A
 * software update renames the running file aside and writes the new one
 * under the old name; the link would then follow the old file, the path
 * taken at start names the new one. */
static char s_ProgramFile[4096];

const char *Daemon_RememberProgramFile(void)
{
    if (s_ProgramFile[0])
        return s_ProgramFile;
    ssize_t n = readlink("/proc/self/exe", s_ProgramFile, sizeof(s_ProgramFile) - 1);
    if (n <= 0 || (size_t)n >= sizeof(s_ProgramFile) - 1)
        snprintf(s_ProgramFile, sizeof(s_ProgramFile), "%s", "/proc/self/exe");
    else
        s_ProgramFile[n] = 0;
    return s_ProgramFile;
}

void Daemon_SetTiming(const DaemonTiming *timing)
{
    DaemonTiming wanted = timing ? *timing : DAEMON_DEFAULT_TIMING;
    if (wanted.heartbeatInterval == 0)
        wanted.heartbeatInterval = DAEMON_DEFAULT_TIMING.heartbeatInterval;
    if (wanted.turn == 0)
        wanted.turn = DAEMON_DEFAULT_TIMING.turn;
    if (wanted.stopWait == 0)
        wanted.stopWait = DAEMON_DEFAULT_TIMING.stopWait;
    if (wanted.stopWaits == 0)
        wanted.stopWaits = DAEMON_DEFAULT_TIMING.stopWaits;
    if (wanted.restartPause == 0)
        wanted.restartPause = DAEMON_DEFAULT_TIMING.restartPause;
    g_Daemon.timing = wanted;
}

const char *Daemon_Name(void)
{
    return g_Daemon.config.name ? g_Daemon.config.name : "Daemon";
}

void Daemon_Signal(int signal)
{
    if (signal == SIGUSR1)
        g_Daemon.signalKick = 1;
    else if (signal == SIGRTMIN)
        g_Daemon.signalRestart = 1;
    else if (signal == SIGRTMIN + 1 || signal == SIGTERM)
        g_Daemon.signalStop = 1;
    else if (signal == SIGRTMIN + 2)
        g_Daemon.signalWorkerStop = 1;
}

void Daemon_SetProcessName(const char *suffix)
{
    char name[16];
    snprintf(name, sizeof(name), "%s%s", Daemon_Name(), suffix ? suffix : "");
    prctl(PR_SET_NAME, name, 0, 0, 0);
}

int Daemon_InstallHandler(int signal, void (*handler)(int))
{
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(signal, &action, NULL);
}

uint64_t Daemon_MonotonicMS(void)
{
    return SystemMonotonicMS(NULL);
}

void Daemon_Log(const char *format, ...)
{
    if (!g_Daemon.config.logPath || !format)
        return;
    char message[4000];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);

    char stamp[32];
    time_t seconds = (time_t)(SystemTimeMS(NULL) / 1000ULL);
    struct tm utc;
    if (!gmtime_r(&seconds, &utc) || strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &utc) == 0)
        stamp[0] = 0;

    FILE *file = fopen(g_Daemon.config.logPath, "a");
    if (!file)
        return;
    fprintf(file, "%s - %s\r\n", stamp, message);
    fclose(file);
}

/* One sleep of at most a second, so a long period never overflows the
 * sleep's 32-bit microseconds; a signal may end it early. */
static void Daemon_SleepOnce(uint64_t ms)
{
    g_PlatformClock.Sleep((uint32_t)((ms < 1000 ? ms : 1000) * 1000ULL));
}

/* Sleeps the whole period: a signal cuts a single sleep short, and the
 * heartbeats of a worker that is being stopped keep arriving. */
static void Daemon_SleepMS(uint64_t ms)
{
    uint64_t end = Daemon_MonotonicMS() + ms;
    for (uint64_t now = Daemon_MonotonicMS(); now < end; now = Daemon_MonotonicMS())
        Daemon_SleepOnce(end - now);
}

static void Daemon_IgnoreSignals(const int *signals, size_t count)
{
    for (size_t i = 0; i < count; i++)
        Daemon_InstallHandler(signals[i], SIG_IGN);
}

static void Daemon_ClearState(void)
{
    g_Daemon.workerStop = 0;
    g_Daemon.workerRunning = 0;
    g_Daemon.isSupervisor = 0;
    g_Daemon.stopRequested = 0;
    g_Daemon.restartRequested = 0;
    g_Daemon.initRan = 0;
    g_Daemon.deadline = 0;
    g_Daemon.workerPid = 0;
    g_Daemon.supervisorPid = 0;
    g_Daemon.signalKick = 0;
    g_Daemon.signalRestart = 0;
    g_Daemon.signalStop = 0;
    g_Daemon.signalWorkerStop = 0;
}

/* ---- worker ---- */

static void Daemon_WorkerSetup(void)
{
    g_Daemon.isSupervisor = 0;
    g_Daemon.workerPid = 0;
    /* Flags the supervisor had pending belong to the supervisor. */
    g_Daemon.signalKick = 0;
    g_Daemon.signalRestart = 0;
    g_Daemon.signalStop = 0;
    g_Daemon.signalWorkerStop = 0;

    Daemon_SetProcessName("");
    Daemon_Log("%s(%d): Started. ppid %d", Daemon_Name(), (int)getpid(), (int)getppid());
    if (!freopen("/dev/null", "r", stdin) || !freopen("/dev/null", "a", stdout) ||
        !freopen("/dev/null", "a", stderr))
        Daemon_Log("%s(%d): could not reopen the standard streams", Daemon_Name(), (int)getpid());

    /* The worker is stopped only through its supervisor; SIGTERM to the
     * whole group reaches the supervisor, which stops the worker in order. */
    const int ignored[] = {SIGALRM, SIGTSTP, SIGTTOU, SIGTTIN, SIGHUP, SIGTERM,
                           SIGPIPE, SIGUSR1, SIGUSR2, SIGRTMIN, SIGRTMIN + 1};
    Daemon_IgnoreSignals(ignored, sizeof(ignored) / sizeof(ignored[0]));
    Daemon_InstallHandler(SIGRTMIN + 2, Daemon_Signal);
}

[[noreturn]] static void Daemon_WorkerExit(void)
{
    g_Daemon.workerRunning = 0;
    if (g_Daemon.config.onDispose)
        g_Daemon.config.onDispose(g_Daemon.config.context);
    g_Daemon.initRan = 0;
    Daemon_Log("%s(%d): Exiting", Daemon_Name(), (int)getpid());
    exit(0);
}

/* Only while the worker is still the supervisor's child: once that is gone
 * the worker has been handed to init (or a subreaper), and the old number
 * may name another process. SIGUSR1 to init halts a busybox or procd
 * board; a stray SIGUSR1 or SIGRTMIN ends most other programs. */
static void Daemon_SignalSupervisor(int signal)
{
    if (getppid() != g_Daemon.supervisorPid)
        return;
    kill(g_Daemon.supervisorPid, signal);
}

/* supervisor is the pid the supervisor had when it forked this worker:
 * getppid() after a slow onInit would already name init had the supervisor
 * died meanwhile. */
[[noreturn]] static void Daemon_WorkerRun(pid_t supervisor)
{
    Daemon_WorkerSetup();
    void *context = g_Daemon.config.context;

    int result = g_Daemon.config.onInit ? g_Daemon.config.onInit(context) : 0;
    g_Daemon.initRan = 1;
    if (result < 0) {
        Daemon_Log("%s(%d): onInit failed (%d) — aborting daemon startup", Daemon_Name(), (int)getpid(), result);
        g_Daemon.workerStop = 1;
    }
    g_Daemon.workerRunning = 1;
    g_Daemon.supervisorPid = supervisor;

    uint8_t heartbeatSent = 0;
    uint64_t lastHeartbeat = 0;
    for (;;) {
        if (g_Daemon.signalWorkerStop) {
            g_Daemon.signalWorkerStop = 0;
            Daemon_Log("%s(%d): Stop signal received", Daemon_Name(), (int)getpid());
            Daemon_WorkerExit();
        }
        if (g_Daemon.workerStop)
            Daemon_WorkerExit();
        /* A worker nobody watches would run on beside the pair that init
         * starts anew, two controllers on one card: it stops instead. */
        if (getppid() != supervisor) {
            Daemon_Log("%s(%d): Supervisor %d is gone — stopping", Daemon_Name(), (int)getpid(), (int)supervisor);
            Daemon_WorkerExit();
        }

        uint64_t now = Daemon_MonotonicMS();
        if (!heartbeatSent || now - lastHeartbeat >= g_Daemon.timing.heartbeatInterval) {
            Daemon_SignalSupervisor(SIGUSR1);
            lastHeartbeat = now;
            heartbeatSent = 1;
        }

        result = g_Daemon.config.onWork ? g_Daemon.config.onWork(context) : 0;
        if (result == 1) {
            Daemon_Log("%s(%d): Work requested stop", Daemon_Name(), (int)getpid());
            Daemon_SignalSupervisor(SIGRTMIN + 1);
            g_Daemon.workerStop = 1;
        } else if (result == 2) {
            Daemon_Log("%s(%d): Work requested restart", Daemon_Name(), (int)getpid());
            Daemon_SignalSupervisor(SIGRTMIN);
            Daemon_SleepMS(g_Daemon.timing.restartPause);
            g_Daemon.workerStop = 1;
        }
    }
}

/* ---- supervisor ---- */

static void Daemon_StartWorker(uint64_t now)
{
    g_Daemon.deadline = now + g_Daemon.config.timeout;
    pid_t supervisor = getpid();
    fflush(NULL);
    pid_t pid = fork();
    if (pid < 0) {
        Daemon_Log("%sHealth(%d): Failed to fork a new daemon!", Daemon_Name(), (int)supervisor);
        return;
    }
    if (pid == 0)
        Daemon_WorkerRun(supervisor);
    g_Daemon.workerPid = pid;
    g_Daemon.workerRunning = 1;
    g_Daemon.isSupervisor = 1;
    Daemon_Log("%sHealth(%d): Started a new child process %d", Daemon_Name(), (int)getpid(), (int)pid);
}

static void Daemon_WaitWorker(pid_t pid)
{
    while (waitpid(pid, NULL, 0) < 0 && errno == EINTR) {
    }
}

/* 1 when the worker is gone (reaped, or not our child any more). */
static int Daemon_WorkerExited(pid_t pid)
{
    pid_t result;
    do {
        result = waitpid(pid, NULL, WNOHANG);
    } while (result < 0 && errno == EINTR);
    return result == pid || (result < 0 && errno == ECHILD);
}

static void Daemon_KillWorker(void)
{
    Daemon_Log("%sHealth(%d): killing pid %i", Daemon_Name(), (int)getpid(), (int)g_Daemon.workerPid);
    kill(g_Daemon.workerPid, SIGKILL);
    Daemon_WaitWorker(g_Daemon.workerPid);
    g_Daemon.workerPid = 0;
}

static void Daemon_StopWorkerGracefully(void)
{
    pid_t pid = g_Daemon.workerPid;
    Daemon_Log("%sHealth(%d): shutting down pid %i", Daemon_Name(), (int)getpid(), (int)pid);
    kill(pid, SIGRTMIN + 2);
    int exited = 0;
    for (uint32_t i = 0; i < g_Daemon.timing.stopWaits && !exited; i++) {
        Daemon_SleepMS(g_Daemon.timing.stopWait);
        exited = Daemon_WorkerExited(pid);
    }
    if (!exited) {
        Daemon_Log("%sHealth(%d): child %d did not exit gracefully, sending SIGKILL", Daemon_Name(), (int)getpid(),
                   (int)pid);
        kill(pid, SIGKILL);
        Daemon_WaitWorker(pid);
    }
    g_Daemon.workerPid = 0;
    g_Daemon.workerRunning = 0;
}

static void Daemon_TakeSignals(uint64_t now)
{
    if (g_Daemon.signalKick) {
        g_Daemon.signalKick = 0;
        g_Daemon.deadline = now + g_Daemon.config.timeout;
    }
    if (g_Daemon.signalStop) {
        g_Daemon.signalStop = 0;
        g_Daemon.stopRequested = 1;
        Daemon_Log("Stop health requested");
    }
    if (g_Daemon.signalWorkerStop) {
        g_Daemon.signalWorkerStop = 0;
        g_Daemon.workerRunning = 0;
        Daemon_Log("Stop thread requested");
    }
    if (g_Daemon.signalRestart) {
        g_Daemon.signalRestart = 0;
        g_Daemon.restartRequested = 1;
        Daemon_Log("Restart health requested");
    }
}

/* One turn; 1 or 2 when the supervisor is to return that, else 0. */
static int Daemon_SupervisorTurn(uint64_t now)
{
    Daemon_TakeSignals(now);
    int deadlinePassed = now >= g_Daemon.deadline;

    if (g_Daemon.stopRequested || g_Daemon.restartRequested) {
        if (g_Daemon.workerPid > 0) {
            if (deadlinePassed)
                Daemon_Log("%sHealth(%d): Child signal timeout!", Daemon_Name(), (int)getpid());
            Daemon_StopWorkerGracefully();
        }
        if (g_Daemon.restartRequested) {
            g_Daemon.restartRequested = 0;
            Daemon_Log("%sHealth(%d): Restarting health process", Daemon_Name(), (int)getpid());
            return 1;
        }
        Daemon_Log("%sHealth(%d): Kill/shutdown detected! Exiting application", Daemon_Name(), (int)getpid());
        return 2;
    }

    /* No worker (the first turn, or a fork that failed) is started whatever
     * the deadline says: a cleared deadline has always passed. */
    if (g_Daemon.workerPid <= 0) {
        Daemon_StartWorker(now);
    } else if (deadlinePassed) {
        Daemon_Log("%sHealth(%d): Child signal timeout!", Daemon_Name(), (int)getpid());
        Daemon_KillWorker();
        Daemon_StartWorker(now);
    } else if (!g_Daemon.workerRunning) {
        Daemon_KillWorker();
        Daemon_StartWorker(now);
    }
    return 0;
}

/* A signal ends the turn's sleep early: the next turn then takes it at
 * once instead of up to a turn later. */
static void Daemon_SleepTurn(uint64_t ms)
{
    uint64_t end = Daemon_MonotonicMS() + ms;
    for (uint64_t now = Daemon_MonotonicMS(); now < end; now = Daemon_MonotonicMS()) {
        if (g_Daemon.signalKick || g_Daemon.signalRestart || g_Daemon.signalStop || g_Daemon.signalWorkerStop)
            return;
        Daemon_SleepOnce(end - now);
    }
}

static int Daemon_Supervise(void)
{
    for (;;) {
        int result = Daemon_SupervisorTurn(Daemon_MonotonicMS());
        if (result != 0)
            return result;
        Daemon_SleepTurn(g_Daemon.timing.turn);
    }
}

int Daemon_Init(const DaemonConfig *config)
{
    DaemonTiming timing = g_Daemon.timing;
    memset(&g_Daemon.config, 0, sizeof(g_Daemon.config));
    if (config)
        g_Daemon.config = *config;
    if (g_Daemon.config.timeout == 0)
        g_Daemon.config.timeout = DAEMON_DEFAULT_TIMEOUT;
    Daemon_SetTiming(&timing);

    const int ignored[] = {SIGALRM, SIGTSTP, SIGTTOU, SIGTTIN, SIGHUP, SIGTERM, SIGPIPE, SIGUSR1, SIGUSR2};
    Daemon_IgnoreSignals(ignored, sizeof(ignored) / sizeof(ignored[0]));
    const int handled[] = {SIGUSR1, SIGRTMIN, SIGRTMIN + 1, SIGRTMIN + 2, SIGTERM};
    for (size_t i = 0; i < sizeof(handled) / sizeof(handled[0]); i++)
        Daemon_InstallHandler(handled[i], Daemon_Signal);
    Daemon_ClearState();

    Daemon_Log("Starting %s in daemon mode...", Daemon_Name());
    fflush(NULL);
    pid_t pid = fork();
    if (pid < 0) {
        Daemon_Log("%s starter process: Failed to fork!", Daemon_Name());
        return -1;
    }
    if (pid > 0) {
        Daemon_Log("%s starter process: A child pid is forked, shutting down", Daemon_Name());
        exit(0);
    }

    if (setsid() < 0) {
        Daemon_Log("%sHealth(%d): setsid() failed!", Daemon_Name(), (int)getpid());
        return -1;
    }
    if (!freopen("/dev/null", "r", stdin) || !freopen("/dev/null", "a", stdout) ||
        !freopen("/dev/null", "a", stderr))
        Daemon_Log("%sHealth(%d): could not reopen the standard streams", Daemon_Name(), (int)getpid());
    Daemon_SetProcessName("Health");
    Daemon_Log("%sHealth(%d): Started", Daemon_Name(), (int)getpid());
    return Daemon_Supervise();
}

void Daemon_Dispose(void)
{
    if (g_Daemon.isSupervisor)
        return;
    /* Only a process whose onInit ran has anything to dispose. */
    if (g_Daemon.initRan && g_Daemon.config.onDispose) {
        g_Daemon.initRan = 0;
        g_Daemon.config.onDispose(g_Daemon.config.context);
    }
}

void Daemon_Execute(const char *program, char *const argv[])
{
    execv(program, argv);
    int error = errno;
    NLOG_ERR("Daemon", "execv %s failed (errno=%d); exiting", program, error);
    Daemon_Log("%s(%d): execv %s failed (errno=%d)", Daemon_Name(), (int)getpid(), program, error);
    NLog_FlushAll();
    exit(1);
}

void Daemon_Reexecute(char *const argv[])
{
    Daemon_Execute(Daemon_RememberProgramFile(), argv);
}
