#include "Libs/Bash/Bash.h"

#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wString/StringHelpers.h"
#include "Libs/wCom/wComSession.h"
#include "VaruRori.h"

#include <errno.h>
#include <fcntl.h>
#include <jansson.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static const char *TAG = "Bash";

static const char *BASH_SHELL = "/bin/sh";
static const uint32_t BASH_DROP_READ = 4096;        /* bytes read at a time once the cap is reached */
static const long BASH_REAP_POLL_NS = 2000000;      /* between looks at a shell that closed its output */
static const int BASH_STEP_READS = 16;              /* reads of a command's output in one step */
static const uint64_t BASH_IDLE_MS = 1000;          /* the task's sleep while nothing runs */

BashLimits g_BashLimits = {BASH_OUTPUT_CAP, BASH_TIME_LIMIT_MS};
Bash *g_Bash;

int Bash_Init(void)
{
    if (g_Bash)
        return 1;
    g_Bash = (Bash *)WAllocator_Calloc(sizeof(Bash));
    if (!g_Bash)
        return -1;
    ComValue channel;
    ComValue_Clear(&channel);
    ComValue_SetString(&channel, "BASH", 0);
    wComSession *session = NULL;
    int result = VaruRori_SpawnSession(&channel, BASH_SESSION_UTILIZER, &session);
    if (result != 0 || !session) {
        NLOG_WRN(TAG, "Bash_Init: VaruRori_SpawnSession failed: %i — no remote shell", result);
        return 0;
    }
    session->handlers.context = g_Bash;
    session->handlers.NextMessage = NULL;
    session->handlers.MessageReceived = NULL;
    session->handlers.JSONMessageReceived = Bash_MessageReceived;
    g_Bash->session = session;
    return 0;
}

void Bash_Dispose(void)
{
}

/* Bash_Run waits for a real child process on its caller's behalf, on
 * the operating system's clock. */
static uint64_t Bash_RealMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

/* The shell in a group of its own, so that the limit can kill everything
 * it started; signals the controller ignores or blocks are not the
 * command's business. */
static int Bash_Spawn(const char *command, int output, pid_t *pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    sigset_t defaults, mask;
    sigemptyset(&defaults);
    static const int reset[] = {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGCHLD, SIGUSR1, SIGUSR2};
    for (int signal : reset)
        sigaddset(&defaults, signal);
    sigemptyset(&mask);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &mask);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    char *const argv[] = {(char *)"sh", (char *)"-c", (char *)command, NULL};
    int result = posix_spawn(pid, BASH_SHELL, &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

/* Room for at least one more byte and the terminator, doubling up to the
 * cap; 0, -2 no memory. */
static int Bash_Grow(BashRun *run, uint32_t cap)
{
    if (run->length + 1 < run->capacity)
        return 0;
    uint32_t wanted = run->capacity * 2;
    if (wanted > cap + 1)
        wanted = cap + 1;
    /* The C library's realloc moves a large block's pages instead of
     * copying them, so the old and the new block never both take room. */
    char *block = (char *)wRealloc(run->output, wanted);
    if (!block)
        return -2;
    run->output = block;
    run->capacity = wanted;
    return 0;
}

/* One read of what is waiting: kept up to the cap, dropped after it.
 * 1 read some, 2 nothing waits now, 0 the end of the output, -2 no
 * memory. */
static int Bash_ReadOnce(int fd, BashRun *run, uint32_t cap)
{
    char drop[BASH_DROP_READ];
    char *into = drop;
    size_t room = sizeof(drop);
    if (run->length < cap) {
        if (Bash_Grow(run, cap) != 0)
            return -2;
        into = run->output + run->length;
        room = run->capacity - 1 - run->length;
    }
    ssize_t n = read(fd, into, room);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN ? 2 : 0;
    if (n == 0)
        return 0;
    if (into == drop)
        run->truncated = 1;
    else
        run->length += (uint32_t)n;
    return 1;
}

static void Bash_CloseOutput(BashJob *job)
{
    if (job->fd >= 0)
        close(job->fd);
    job->fd = -1;
}

static void Bash_KillGroup(BashJob *job)
{
    kill(-job->run.pid, SIGKILL);
    job->run.timedOut = 1;
    Bash_CloseOutput(job);
}

int Bash_Start(const char *command, const BashLimits *limits, uint64_t now, BashJob *job)
{
    memset(job, 0, sizeof(*job));
    job->fd = -1;
    if (!command || !limits)
        return -1;
    BashRun *run = &job->run;
    job->cap = limits->outputCap;
    run->capacity = job->cap + 1 < BASH_OUTPUT_INITIAL ? job->cap + 1 : BASH_OUTPUT_INITIAL;
    run->output = (char *)WAllocator_Alloc(run->capacity);
    if (!run->output)
        return -2;
    int fds[2];
    /* Only our end waits for nothing: the command writes as to any pipe. */
    if (pipe2(fds, O_CLOEXEC) != 0 || fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0) {
        WAllocator_Free(run->output);
        run->output = NULL;
        return -1;
    }
    int spawned = Bash_Spawn(command, fds[1], &run->pid);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        WAllocator_Free(run->output);
        run->output = NULL;
        return -1;
    }
    job->fd = fds[0];
    job->deadline = now + limits->timeLimitMs;
    job->used = 1;
    return 0;
}

/* What waits on the output, a bounded amount a step so that a chatty
 * command cannot hold the step: 0, -2 no memory. */
static int Bash_ReadStep(BashJob *job)
{
    for (int i = 0; i < BASH_STEP_READS; i++) {
        int more = Bash_ReadOnce(job->fd, &job->run, job->cap);
        if (more == -2)
            return -2;
        if (more == 0)
            Bash_CloseOutput(job);
        if (more != 1)
            return 0;
    }
    return 0;
}

int Bash_Step(BashJob *job, uint64_t now)
{
    if (job->fd >= 0 && now >= job->deadline)
        Bash_KillGroup(job);
    if (job->fd >= 0 && Bash_ReadStep(job) != 0) {
        kill(-job->run.pid, SIGKILL);
        Bash_CloseOutput(job);
        while (waitpid(job->run.pid, &job->run.waitStatus, 0) < 0 && errno == EINTR) {
        }
        WAllocator_Free(job->run.output);
        job->run.output = NULL;
        return -2;
    }
    if (job->fd >= 0)
        return 1;
    /* A shell may close its output and go on; it still has until the
     * deadline. */
    pid_t done = waitpid(job->run.pid, &job->run.waitStatus, WNOHANG);
    if (done == job->run.pid || (done < 0 && errno != EINTR)) {
        job->run.output[job->run.length] = 0;
        return 0;
    }
    if (now >= job->deadline && !job->run.timedOut)
        Bash_KillGroup(job);
    return 1;
}

/* Until there is something to do for the job, at most until its deadline. */
static void Bash_Wait(const BashJob *job, uint64_t now)
{
    if (job->fd < 0) {
        struct timespec pause = {0, BASH_REAP_POLL_NS};
        nanosleep(&pause, NULL);
        return;
    }
    uint64_t left = job->deadline > now ? job->deadline - now : 0;
    struct pollfd p = {job->fd, POLLIN, 0};
    poll(&p, 1, (int)left);
}

int Bash_RunCommand(const char *command, const BashLimits *limits, BashRun *run)
{
    BashJob job;
    int result = Bash_Start(command, limits, Bash_RealMs(), &job);
    if (result != 0) {
        memset(run, 0, sizeof(*run));
        return result;
    }
    while ((result = Bash_Step(&job, Bash_RealMs())) == 1)
        Bash_Wait(&job, Bash_RealMs());
    *run = job.run;
    return result;
}

char *Bash_Run(const char *command)
{
    BashRun run;
    if (Bash_RunCommand(command, &g_BashLimits, &run) != 0)
        return NULL;
    return run.output;
}

/* The output as a JSON string; bytes that are not UTF-8 (a binary file,
 * a character cut at the cap) become U+FFFD rather than losing the reply. */
static json_t *Bash_OutputString(const char *output, uint32_t length)
{
    json_t *text = json_stringn(output, length);
    if (text)
        return text;
    char *clean = (char *)WAllocator_Alloc((size_t)length * 3 + 1);
    if (!clean)
        return NULL;
    const uint8_t *in = (const uint8_t *)output;
    size_t out = 0;
    for (uint32_t at = 0; at < length;) {
        uint32_t n = utf8_SequenceLength(in + at, length - at);
        if (n == 0) {
            memcpy(clean + out, "\xEF\xBF\xBD", 3);
            out += 3;
            at++;
            continue;
        }
        memcpy(clean + out, in + at, n);
        out += n;
        at += n;
    }
    text = json_stringn(clean, out);
    WAllocator_Free(clean);
    return text;
}

/* "cmd" must be a text the shell gets whole: one with a NUL inside would
 * run only its first part. */
static const char *Bash_Command(json_t *request)
{
    json_t *cmd = json_object_get(request, "cmd");
    if (!json_is_string(cmd) || strlen(json_string_value(cmd)) != json_string_length(cmd))
        return NULL;
    return json_string_value(cmd);
}

/* The answer to a command that ended (result 0) or ran out of memory:
 * its code, the data in *data. */
static int Bash_Result(BashRun *run, int result, json_t **data)
{
    json_t *output = result == 0 ? Bash_OutputString(run->output, run->length) : NULL;
    *data = output ? json_pack("{s:s, s:o}", "status", "ok", "output", output) : NULL;
    if (!*data) {
        *data = json_pack("{s:s}", "error", "Failed to run command");
        return 1;
    }
    if (run->truncated)
        json_object_set_new(*data, "truncated", json_true());
    if (run->timedOut)
        json_object_set_new(*data, "timedOut", json_true());
    return 0;
}

/* Sent as the session sends its own replies: the request's answer session
 * (when it came through one) encrypts it. */
static void Bash_SendAnswer(Bash *bash, ComMessage *request, int code, json_t *data)
{
    json_t *document = json_pack("{s:i, s:o}", "code", code, "data", data);
    if (request->type != ComMessage_Type_Request) {
        json_decref(document);      /* only a request is answered */
        return;
    }
    ComMessage *response = NULL;
    if (!bash->session || !document ||
        wComSession_CreateReponseJSONMessage(bash->session, document, request, &response) != 0) {
        NLOG_ERR(TAG, "Bash: the answer to a run could not be made");
        json_decref(document);
        return;
    }
    json_decref(document);
    if (wComSession_SendMessage(bash->session, response, BASH_REPLY_TIMEOUT, 1, NULL, NULL) != 0) {
        NLOG_ERR(TAG, "Bash: the answer to a run could not be sent");
        wComSession_DestroyMessage(bash->session, response);
    }
}

static void Bash_Finish(Bash *bash, BashJob *job, int result)
{
    json_t *data = NULL;
    int code = Bash_Result(&job->run, result, &data);
    WAllocator_Free(job->run.output);
    job->run.output = NULL;
    Bash_SendAnswer(bash, &job->request, code, data);
    job->used = 0;
}

int Bash_Work(StateMachineTask *task, uint64_t now)
{
    Bash *bash = (Bash *)task->ctx;
    int running = 0;
    for (BashJob &job : bash->jobs) {
        if (!job.used)
            continue;
        int result = Bash_Step(&job, now);
        if (result == 1)
            running = 1;
        else
            Bash_Finish(bash, &job, result);
    }
    if (!running)
        StateMachineWorker_SuspendTask(task, BASH_IDLE_MS);
    return 0;
}

static BashJob *Bash_FreeJob(Bash *bash)
{
    for (BashJob &job : bash->jobs)
        if (!job.used)
            return &job;
    return NULL;
}

/* "run": the command starts and the task answers once it has ended. */
static int Bash_StartRun(Bash *bash, ComMessage *message, json_t *request, json_t **reply, uint64_t now)
{
    const char *command = Bash_Command(request);
    if (!command) {
        *reply = json_pack("{s:s}", "error", "Missing 'cmd' parameter");
        return 1;
    }
    BashJob *job = bash ? Bash_FreeJob(bash) : NULL;
    if (job && !bash->task)
        bash->task = StateMachineWorker_CreateTask(bash, Bash_Work, "Bash", "run");
    if (!job || !bash->task || Bash_Start(command, &g_BashLimits, now, job) != 0) {
        if (bash && !job)
            NLOG_WRN(TAG, "Bash: %d commands are running already", BASH_JOBS);
        *reply = json_pack("{s:s}", "error", "Failed to run command");
        return 1;
    }
    ComMessage_Set(&job->request, message);
    StateMachineWorker_ResumeTask(bash->task);
    return 0;
}

int Bash_MessageReceived(void *context, ComMessage *message, json_t *request, json_t **reply, uint64_t now)
{
    *reply = NULL;
    if (!message->cryptography.RSA_Decrypted && !message->cryptography.AES_Decrypted) {
        ComMessage_Print("Bash: Received message not decrypted!", message);
        return -1;
    }
    if (message->method.type != STRING)
        return -1;
    if (OwnerTrust_AuthorizeMessage(message, OWNERTRUST_SCOPE_OWNER) != 1)
        return -403;
    const char *method = (const char *)message->method.value;
    if (strcmp(method, "run") == 0)
        return Bash_StartRun((Bash *)context, message, request, reply, now);
    if (strcmp(method, "status") == 0) {
        *reply = json_pack("{s:s}", "status", "ok");
        return 1;
    }
    return 0;
}
