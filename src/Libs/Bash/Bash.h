/* The remote shell: the bare session "STRING(BASH)" on which an owner runs
 * a command line on the board and gets its standard output back.
 *
 * A command runs under "/bin/sh -c" in a process group of its own, with
 * standard input from /dev/null and standard error left as the
 * controller's. "run" only starts it: the shell's task reads its output
 * in the worker's steps, without waiting, and the answer goes once the
 * command has ended, so the controller's one thread never waits for it.
 * Every run is bounded twice: the output is kept up to a cap (what comes
 * after is still read, so that a full pipe never stalls the command, and
 * dropped), and when the time limit passes on the worker's clock the
 * whole group is killed. A background child that keeps the output open
 * counts as part of the command; one that lets go of it and outlives the
 * shell is left running, as it would be from a terminal. At most
 * BASH_JOBS commands run at a time.
 *
 * Bash_Run is the same run waited for by its caller on the real clock;
 * nothing in the controller's loop uses it.
 *
 * Nothing of a run (working directory, environment) carries over to the
 * next. Single thread. */
#pragma once

#include "Libs/Communication/ComMessage.h"

#include <stdint.h>
#include <sys/types.h>

typedef struct json_t json_t;
struct wComSession;

constexpr const char *BASH_SESSION_UTILIZER = "63023745-73b3-453b-9553-de0fc3a77901";
constexpr uint32_t BASH_OUTPUT_INITIAL = 1024;      /* the output buffer's first size; it doubles */
constexpr uint32_t BASH_OUTPUT_CAP = 1u << 20;      /* bytes of output kept */
constexpr uint32_t BASH_TIME_LIMIT_MS = 10000;      /* from the start to the kill of the group */
constexpr int BASH_JOBS = 4;                        /* commands running at a time */
constexpr uint64_t BASH_REPLY_TIMEOUT = 2000;       /* of the answer, as the session's own replies */

typedef struct BashLimits {
    uint32_t outputCap;         /* bytes kept; 0 keeps none */
    uint32_t timeLimitMs;
} BashLimits;

/* The limits Bash_Run and the session use; {BASH_OUTPUT_CAP, BASH_TIME_LIMIT_MS}. */
extern BashLimits g_BashLimits;

typedef struct BashRun {
    char *output;               /* NUL-terminated, may hold NULs; the caller frees it with WAllocator_Free */
    uint32_t length;            /* bytes of output, the terminator not counted */
    uint32_t capacity;          /* of the output block */
    uint8_t truncated;          /* more came than the cap and was dropped */
    uint8_t timedOut;           /* the limit passed and the group was killed */
    pid_t pid;                  /* the shell's, also its group's id */
    int waitStatus;             /* of the shell, as waitpid gives it */
} BashRun;

/* A command between its start and its end: the read end of its output
 * (-1 once the output ended or the group was killed), its deadline on
 * the clock of the steps, and for the session the request to answer. */
typedef struct BashJob {
    uint8_t used;
    BashRun run;
    int fd;
    uint32_t cap;
    uint64_t deadline;
    ComMessage request;         /* header copy: the answer is made from it */
} BashJob;

typedef struct Bash {
    struct wComSession *session;    /* the spawned "STRING(BASH)", NULL when none could be */
    struct StateMachineTask *task;  /* steps the running commands; made with the first run */
    BashJob jobs[BASH_JOBS];
} Bash;

/* NULL until Bash_Init. */
extern Bash *g_Bash;

int Bash_Init(void);            /* 0 (also when no session could be spawned), 1 already initialized, -1 no memory */
void Bash_Dispose(void);        /* nothing: the session lives until the process ends */

/* Starts command under the limits at now: 0 with the job running; -1 the
 * command cannot be started; -2 no memory (nothing to free then). */
int Bash_Start(const char *command, const BashLimits *limits, uint64_t now, BashJob *job);
/* One step of a running command, never waiting: 1 it runs on; 0 it ended
 * (job->run complete, its output terminated); -2 no memory for its output
 * (the group is killed, the output freed). */
int Bash_Step(BashJob *job, uint64_t now);

/* Runs command under the limits: 0 with run filled (run->output set);
 * -1 the command cannot be started; -2 no memory. Nothing to free on
 * failure. */
int Bash_RunCommand(const char *command, const BashLimits *limits, BashRun *run);
/* The command's standard output under g_BashLimits as a new text the
 * caller frees with WAllocator_Free; NULL when it cannot be started or
 * memory runs out. */
char *Bash_Run(const char *command);

/* The session's JSON handler: -1 not decrypted or no method text, -403
 * refused at owner level; "run" starts the command and returns 0 without
 * a reply: once it has ended the shell's task answers {"code": 0, "data":
 * {"status": "ok", "output", and "truncated" or "timedOut" true when so}};
 * "run" gives 1 with {"error"} at once when "cmd" is missing or the
 * command cannot start; "status" 1 with {"status": "ok"}; any other
 * method 0 without a reply. */
int Bash_MessageReceived(void *context, ComMessage *message, json_t *request, json_t **reply, uint64_t now);
/* The shell's task: steps every running command and answers those that
 * ended. */
int Bash_Work(struct StateMachineTask *task, uint64_t now);
