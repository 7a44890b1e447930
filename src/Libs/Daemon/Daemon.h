/* Daemon mode: a supervisor process that detaches from the terminal and
 * watches a worker process for heartbeats.
 *
 * The worker runs the caller's init, work and dispose callbacks and sends
 * SIGUSR1 to the supervisor every heartbeat interval. The supervisor kills
 * and replaces a worker that stays silent for the time-out, and on request
 * stops it gracefully and returns to the caller, which then restarts or
 * ends the program. Signals to the supervisor:
 *   SIGUSR1      heartbeat (from the worker)
 *   SIGRTMIN     restart the program        -> Daemon_Init returns 1
 *   SIGRTMIN+1   stop the program           -> Daemon_Init returns 2
 *   SIGTERM      stop the program, as SIGRTMIN+1 (what service managers send)
 *   SIGRTMIN+2   replace the worker (to the worker itself: stop)
 *
 * Signal handlers only set flags; every action happens in the loops. */
#pragma once

#include <signal.h>
#include <stdint.h>
#include <sys/types.h>

typedef int (*DaemonInitCallback)(void *context);      /* negative: abort this worker's start */
typedef int (*DaemonWorkCallback)(void *context);      /* 0 go on, 1 stop, 2 restart the program */
typedef void (*DaemonDisposeCallback)(void *context);

/* Daemon_Init copies the record; the name and log path texts are not
 * copied and must live as long as the program. */
typedef struct DaemonConfig {
    const char *name;               /* log lines and process names; NULL: "Daemon" */
    void *context;                  /* passed to the three callbacks */
    const char *logPath;            /* own log lines appended here; NULL: none */
    uint32_t reserved;              /* not read */
    uint64_t timeout;               /* heartbeat time-out in ms; 0: 20000 */
    DaemonInitCallback onInit;      /* once in each new worker */
    DaemonWorkCallback onWork;      /* repeatedly in the worker */
    DaemonDisposeCallback onDispose; /* in the worker before it exits */
} DaemonConfig;

/* The supervision periods besides the time-out. A field left 0 takes its
 * default; tests shorten them to see a restart within a second or two. */
typedef struct DaemonTiming {
    uint64_t heartbeatInterval;     /* worker: ms between heartbeats (1000) */
    uint64_t turn;                  /* supervisor: ms slept after each turn (1000) */
    uint64_t stopWait;              /* ms of each wait for a worker asked to stop (1000) */
    uint32_t stopWaits;             /* waits before the worker is killed (5) */
    uint64_t restartPause;          /* worker: ms slept after asking for a restart (1000) */
} DaemonTiming;

typedef struct Daemon {
    DaemonConfig config;            /* copy of the caller's */
    DaemonTiming timing;            /* kept by Daemon_Init */
    uint8_t workerStop;             /* worker: leave the loop */
    uint8_t workerRunning;
    uint8_t isSupervisor;           /* supervisor that has forked a worker */
    uint8_t stopRequested;
    uint8_t restartRequested;
    uint8_t initRan;                /* onInit ran in this process, onDispose not yet */
    uint64_t deadline;              /* monotonic ms by which the next heartbeat is due */
    pid_t workerPid;                /* supervisor: 0 when no worker exists */
    pid_t supervisorPid;            /* worker: where heartbeats go */

    /* Set only by Daemon_Signal, cleared by the loop that consumes them. */
    volatile sig_atomic_t signalKick;
    volatile sig_atomic_t signalRestart;
    volatile sig_atomic_t signalStop;
    volatile sig_atomic_t signalWorkerStop;
} Daemon;

extern Daemon g_Daemon;

void Daemon_SetTiming(const DaemonTiming *timing);  /* NULL: all defaults */

/* Returns only in the supervisor: -1 the first fork or setsid failed, 1 the
 * program is to be restarted, 2 the program is to end. The starting process
 * exits with status 0 once it has forked; the worker exits with status 0. */
int Daemon_Init(const DaemonConfig *config);
/* Nothing in the supervisor; elsewhere runs onDispose if onInit ran here. */
void Daemon_Dispose(void);

const char *Daemon_Name(void);                      /* configured name or "Daemon" */
void Daemon_Signal(int signal);                     /* handler; only sets the matching flag */
void Daemon_SetProcessName(const char *suffix);     /* name + suffix, cut to 15 characters */
/* SIG_IGN or a handler, empty mask, SA_RESTART; 0, or -1 from sigaction. */
int Daemon_InstallHandler(int signal, void (*handler)(int));
uint64_t Daemon_MonotonicMS(void);
/* One line "%s - %s\r\n" (UTC time, message of at most 3999 characters)
 * appended to the log path, when one is configured. */
void Daemon_Log(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* The path of the program file as it was at start (from "/proc/self/exe",
 * so a relative or moved argv[0] cannot pick another file); main takes it
 * first thing, before anything can rename the running file. */
const char *Daemon_RememberProgramFile(void);
/* Restart: replaces the process by that program file with the given
 * arguments. Returns never: when the exec fails it logs and exits with
 * status 1. */
[[noreturn]] void Daemon_Reexecute(char *const argv[]);
/* The same with a chosen program file. */
[[noreturn]] void Daemon_Execute(const char *program, char *const argv[]);
