#include "Libs/Modbus/ModbusDaemon.h"

#include "Libs/NLog/NLog.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Platform/Platform.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

static const char *TAG = "ModbusDaemon";

/* The longest command line: program, 11 arguments, socket path. */
constexpr int MODBUSDAEMON_ARGS = 14;
constexpr int MODBUSDAEMON_NUMBER = 12;

/* ---- checks on what reaches the command line ---------------------------- */

static int ModbusDaemon_CopyText(char *out, size_t size, const char *text)
{
    if (!text || strlen(text) >= size)
        return -1;
    memcpy(out, text, strlen(text) + 1);
    return 0;
}

/* A host or bind address goes to the daemon as an argument and into the
 * socket's file name: letters, digits, ".", ":" and "-" only, never first
 * "-", so it can neither be taken for an option nor name another folder. */
static int ModbusDaemon_IsHostText(const char *host)
{
    if (!host || !host[0] || host[0] == '-' || strlen(host) > MODBUSDAEMON_TEXT_MAX)
        return 0;
    for (const char *c = host; *c; c++) {
        int ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                 *c == '.' || *c == ':' || *c == '-';
        if (!ok)
            return 0;
    }
    return 1;
}

/* A serial device path: its last part names the socket, so it must have one. */
static int ModbusDaemon_IsDevicePath(const char *path)
{
    if (!path || !path[0] || path[0] == '-' || strlen(path) > MODBUSDAEMON_TEXT_MAX)
        return 0;
    const char *slash = strrchr(path, '/');
    return (slash ? slash[1] : path[0]) != 0;
}

static const char *ModbusDaemon_DeviceName(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

/* ---- record set-up ------------------------------------------------------- */

static void ModbusDaemon_Clear(ModbusDaemon *daemon)
{
    memset(daemon, 0, sizeof(*daemon));
    daemon->state = MODBUSDAEMON_START;
    daemon->pid = -1;
    daemon->fd = -1;
    daemon->restartDelay = MODBUSDAEMON_FIRST_DELAY;
}

/* The socket path as the platform places it; a path that does not fit is
 * refused rather than cut, since the supervisor removes that file. */
static int ModbusDaemon_SetSocketPath(ModbusDaemon *daemon, const char *logical)
{
    if (strlen(logical) > MODBUSDAEMON_TEXT_MAX ||
        Platform_PathBuffer(logical, daemon->socketPath, sizeof(daemon->socketPath)) != 0) {
        NLOG_ERR(TAG, "ModbusDaemon(%s): socket path too long: %s", daemon->key, logical);
        return -1;
    }
    return 0;
}

static int ModbusDaemon_Finish(ModbusDaemon *daemon, const char *daemonPath, ModbusDaemonMessageFunc onMessage,
                               ModbusDaemonReadyFunc onReady, void *context)
{
    if (!daemonPath || daemonPath[0] != '/' ||
        ModbusDaemon_CopyText(daemon->daemonPath, sizeof(daemon->daemonPath), daemonPath) != 0) {
        NLOG_ERR(TAG, "ModbusDaemon(%s): daemon path must be an absolute path of at most %u characters",
                 daemon->key, (unsigned)MODBUSDAEMON_PATH_MAX);
        return -1;
    }
    daemon->OnMessage = onMessage;
    daemon->OnReady = onReady;
    daemon->context = context;
    int slave = daemon->mode >= MODBUSDAEMON_SLAVE_RTU;
    daemon->task = StateMachineWorker_CreateTask(daemon, ModbusDaemon_Work,
                                                 slave ? "ModbusDaemon[slave]" : "ModbusDaemon", daemon->key);
    if (!daemon->task) {
        NLOG_ERR(TAG, "ModbusDaemon(%s): Failed to create StateMachineWorker task", daemon->key);
        return -1;
    }
    return 0;
}

static int ModbusDaemon_SetSerial(ModbusDaemon *daemon, int mode, const char *devicePath, int baud, char parity,
                                  int dataBits, int stopBits)
{
    ModbusDaemon_Clear(daemon);
    daemon->mode = mode;
    if (!ModbusDaemon_IsDevicePath(devicePath)) {
        NLOG_ERR(TAG, "ModbusDaemon: refusing serial device path '%s'", devicePath ? devicePath : "");
        return -1;
    }
    ModbusDaemon_CopyText(daemon->key, sizeof(daemon->key), devicePath);
    daemon->baud = baud;
    daemon->parity = parity;
    daemon->dataBits = dataBits;
    daemon->stopBits = stopBits;
    char logical[128];
    snprintf(logical, sizeof(logical), mode == MODBUSDAEMON_MASTER_RTU ? "/tmp/modbus_master_%s.sock"
                                                                       : "/tmp/modbus_slave_%s.sock",
             ModbusDaemon_DeviceName(devicePath));
    return ModbusDaemon_SetSocketPath(daemon, logical);
}

static int ModbusDaemon_SetTCP(ModbusDaemon *daemon, int mode, const char *host, int port)
{
    ModbusDaemon_Clear(daemon);
    daemon->mode = mode;
    if (!ModbusDaemon_IsHostText(host) || port <= 0 || port > 65535) {
        NLOG_ERR(TAG, "ModbusDaemon: refusing TCP address '%s' port %d", host ? host : "", port);
        return -1;
    }
    ModbusDaemon_CopyText(daemon->host, sizeof(daemon->host), host);
    daemon->port = port;
    char key[128];
    snprintf(key, sizeof(key), mode == MODBUSDAEMON_MASTER_TCP ? "%s:%d" : "slave:%s:%d", host, port);
    if (ModbusDaemon_CopyText(daemon->key, sizeof(daemon->key), key) != 0) {
        NLOG_ERR(TAG, "ModbusDaemon: key too long: %s", key);
        return -1;
    }
    char logical[128];
    snprintf(logical, sizeof(logical), mode == MODBUSDAEMON_MASTER_TCP ? "/tmp/modbus_master_%s_%d.sock"
                                                                       : "/tmp/modbus_slave_%s_%d.sock",
             host, port);
    return ModbusDaemon_SetSocketPath(daemon, logical);
}

static void ModbusDaemon_SetTables(ModbusDaemon *daemon, int nbBits, int nbInputBits, int nbRegisters,
                                   int nbInputRegisters)
{
    daemon->nbBits = nbBits;
    daemon->nbInputBits = nbInputBits;
    daemon->nbRegisters = nbRegisters;
    daemon->nbInputRegisters = nbInputRegisters;
}

static int ModbusDaemon_TablesValid(int nbBits, int nbInputBits, int nbRegisters, int nbInputRegisters)
{
    /* A negative size would reach the command line as "-n", an option. */
    if (nbBits < 0 || nbInputBits < 0 || nbRegisters < 0 || nbInputRegisters < 0) {
        NLOG_ERR(TAG, "ModbusDaemon: refusing negative table sizes");
        return 0;
    }
    return 1;
}

int ModbusDaemon_Initialize(ModbusDaemon *daemon, const char *devicePath, int baud, char parity, int dataBits,
                            int stopBits, const char *daemonPath, ModbusDaemonMessageFunc onMessage,
                            ModbusDaemonReadyFunc onReady, void *context)
{
    if (ModbusDaemon_SetSerial(daemon, MODBUSDAEMON_MASTER_RTU, devicePath, baud, parity, dataBits, stopBits))
        return -1;
    return ModbusDaemon_Finish(daemon, daemonPath, onMessage, onReady, context);
}

int ModbusDaemon_InitializeTCP(ModbusDaemon *daemon, const char *host, int port, const char *daemonPath,
                               ModbusDaemonMessageFunc onMessage, ModbusDaemonReadyFunc onReady, void *context)
{
    if (ModbusDaemon_SetTCP(daemon, MODBUSDAEMON_MASTER_TCP, host, port))
        return -1;
    return ModbusDaemon_Finish(daemon, daemonPath, onMessage, onReady, context);
}

int ModbusDaemon_InitializeSlaveRTU(ModbusDaemon *daemon, const char *devicePath, int baud, char parity,
                                    int dataBits, int stopBits, int nbBits, int nbInputBits, int nbRegisters,
                                    int nbInputRegisters, const char *daemonPath,
                                    ModbusDaemonMessageFunc onMessage, ModbusDaemonReadyFunc onReady,
                                    void *context)
{
    if (ModbusDaemon_SetSerial(daemon, MODBUSDAEMON_SLAVE_RTU, devicePath, baud, parity, dataBits, stopBits) ||
        !ModbusDaemon_TablesValid(nbBits, nbInputBits, nbRegisters, nbInputRegisters))
        return -1;
    ModbusDaemon_SetTables(daemon, nbBits, nbInputBits, nbRegisters, nbInputRegisters);
    return ModbusDaemon_Finish(daemon, daemonPath, onMessage, onReady, context);
}

int ModbusDaemon_InitializeSlaveTCP(ModbusDaemon *daemon, const char *bindAddress, int port, int nbBits,
                                    int nbInputBits, int nbRegisters, int nbInputRegisters,
                                    const char *daemonPath, ModbusDaemonMessageFunc onMessage,
                                    ModbusDaemonReadyFunc onReady, void *context)
{
    if (ModbusDaemon_SetTCP(daemon, MODBUSDAEMON_SLAVE_TCP, bindAddress, port) ||
        !ModbusDaemon_TablesValid(nbBits, nbInputBits, nbRegisters, nbInputRegisters))
        return -1;
    ModbusDaemon_SetTables(daemon, nbBits, nbInputBits, nbRegisters, nbInputRegisters);
    return ModbusDaemon_Finish(daemon, daemonPath, onMessage, onReady, context);
}

/* ---- the child ----------------------------------------------------------- */

typedef struct ModbusDaemonCommand {
    char numbers[9][MODBUSDAEMON_NUMBER];
    char parity[2];
    char *argv[MODBUSDAEMON_ARGS + 1];
    int argc;
} ModbusDaemonCommand;

static void ModbusDaemonCommand_Add(ModbusDaemonCommand *command, const char *argument)
{
    command->argv[command->argc++] = (char *)argument;
    command->argv[command->argc] = NULL;
}

static void ModbusDaemonCommand_AddNumber(ModbusDaemonCommand *command, int slot, int number)
{
    snprintf(command->numbers[slot], sizeof(command->numbers[slot]), "%d", number);
    ModbusDaemonCommand_Add(command, command->numbers[slot]);
}

static void ModbusDaemonCommand_AddSerial(ModbusDaemonCommand *command, const ModbusDaemon *daemon)
{
    ModbusDaemonCommand_Add(command, daemon->key);
    ModbusDaemonCommand_AddNumber(command, 0, daemon->baud);
    command->parity[0] = daemon->parity;
    command->parity[1] = 0;
    ModbusDaemonCommand_Add(command, command->parity);
    ModbusDaemonCommand_AddNumber(command, 1, daemon->dataBits);
    ModbusDaemonCommand_AddNumber(command, 2, daemon->stopBits);
}

static void ModbusDaemonCommand_AddTables(ModbusDaemonCommand *command, const ModbusDaemon *daemon)
{
    ModbusDaemonCommand_AddNumber(command, 4, daemon->nbBits);
    ModbusDaemonCommand_AddNumber(command, 5, daemon->nbInputBits);
    ModbusDaemonCommand_AddNumber(command, 6, daemon->nbRegisters);
    ModbusDaemonCommand_AddNumber(command, 7, daemon->nbInputRegisters);
}

/* Built before fork: the child only execs. */
static void ModbusDaemonCommand_Build(ModbusDaemonCommand *command, const ModbusDaemon *daemon)
{
    command->argc = 0;
    ModbusDaemonCommand_Add(command, daemon->daemonPath);
    int slave = daemon->mode >= MODBUSDAEMON_SLAVE_RTU;
    int tcp = daemon->mode == MODBUSDAEMON_MASTER_TCP || daemon->mode == MODBUSDAEMON_SLAVE_TCP;
    ModbusDaemonCommand_Add(command, slave ? "--slave" : "--master");
    if (tcp) {
        ModbusDaemonCommand_Add(command, "--tcp");
        ModbusDaemonCommand_Add(command, daemon->host);
        ModbusDaemonCommand_AddNumber(command, 3, daemon->port);
    } else {
        ModbusDaemonCommand_AddSerial(command, daemon);
    }
    if (slave)
        ModbusDaemonCommand_AddTables(command, daemon);
    ModbusDaemonCommand_Add(command, daemon->socketPath);
}

/* In the child between fork and exec only async-signal-safe calls are
 * made: the descriptors of the controller (sockets, files, serial lines)
 * are closed, the command executed, and a failure reported with write. */
static void ModbusDaemon_RunChild(const ModbusDaemonCommand *command, const char *failure, long openMax)
{
    if (close_range(3u, ~0u, 0) != 0) {
        for (long fd = 3; fd < openMax; fd++)
            close((int)fd);
    }
    execv(command->argv[0], command->argv);
    const char *reason = strerrordesc_np(errno);
    ssize_t ignored = write(2, failure, strlen(failure));
    ignored = write(2, reason ? reason : "unknown error", strlen(reason ? reason : "unknown error"));
    ignored = write(2, "\n", 1);
    (void)ignored;
    _exit(1);
}

static long ModbusDaemon_OpenMax(void)
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 65536)
        return 65536;
    return (long)limit.rlim_cur;
}

static int ModbusDaemon_IsExecutable(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

/* ---- process and socket -------------------------------------------------- */

static void ModbusDaemon_StopChild(ModbusDaemon *daemon)
{
    if (daemon->pid > 0) {
        kill(daemon->pid, SIGTERM);
        g_PlatformClock.Sleep(50000);
        kill(daemon->pid, SIGKILL);
        /* After SIGKILL the child ends at once; waiting here is what keeps
         * every restart from leaving a zombie behind. */
        while (waitpid(daemon->pid, NULL, 0) < 0 && errno == EINTR) {
        }
        daemon->pid = -1;
    }
    unlink(daemon->socketPath);
}

static int ModbusDaemon_ChildAlive(ModbusDaemon *daemon)
{
    if (daemon->pid <= 0)
        return 0;
    pid_t r = waitpid(daemon->pid, NULL, WNOHANG);
    if (r == 0)
        return 1;
    if (r < 0 && errno == EINTR)
        return 1;
    daemon->pid = -1;
    return 0;
}

static void ModbusDaemon_CloseSocket(ModbusDaemon *daemon)
{
    if (daemon->fd >= 0)
        close(daemon->fd);
    daemon->fd = -1;
    daemon->count = 0;
}

static void ModbusDaemon_EnterDead(ModbusDaemon *daemon)
{
    int wasReady = daemon->state == MODBUSDAEMON_READY;
    ModbusDaemon_CloseSocket(daemon);
    ModbusDaemon_StopChild(daemon);
    daemon->state = MODBUSDAEMON_DEAD;
    StateMachineWorker_SuspendTask(daemon->task, daemon->restartDelay);
    NLOG_WRN(TAG, "ModbusDaemon(%s): Dead. Restarting in %llums (attempt %d)", daemon->key,
             (unsigned long long)daemon->restartDelay, daemon->restartAttempts + 1);
    daemon->restartDelay *= 2;
    if (daemon->restartDelay > MODBUSDAEMON_MAX_DELAY)
        daemon->restartDelay = MODBUSDAEMON_MAX_DELAY;
    daemon->restartAttempts++;
    if (wasReady && daemon->OnReady)
        daemon->OnReady(0, daemon->context);
}

static void ModbusDaemon_Start(ModbusDaemon *daemon)
{
    unlink(daemon->socketPath);
    if (!ModbusDaemon_IsExecutable(daemon->daemonPath)) {
        NLOG_ERR(TAG, "ModbusDaemon(%s): %s is not an executable file", daemon->key, daemon->daemonPath);
        ModbusDaemon_EnterDead(daemon);
        return;
    }
    ModbusDaemonCommand command;
    ModbusDaemonCommand_Build(&command, daemon);
    char failure[MODBUSDAEMON_PATH_MAX + 64];
    snprintf(failure, sizeof(failure), "ModbusDaemon: execl(%s) failed: ", daemon->daemonPath);
    long openMax = ModbusDaemon_OpenMax();
    pid_t pid = fork();
    if (pid < 0) {
        NLOG_ERR(TAG, "ModbusDaemon(%s): fork() failed: %s", daemon->key, strerror(errno));
        ModbusDaemon_EnterDead(daemon);
        return;
    }
    if (pid == 0)
        ModbusDaemon_RunChild(&command, failure, openMax);
    daemon->pid = pid;
    daemon->state = MODBUSDAEMON_FORKED;
    StateMachineWorker_SuspendTask(daemon->task, MODBUSDAEMON_RETRY_MS);
}

static void ModbusDaemon_Connect(ModbusDaemon *daemon)
{
    if (!ModbusDaemon_ChildAlive(daemon)) {
        ModbusDaemon_EnterDead(daemon);
        return;
    }
    struct sockaddr_un address;
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, daemon->socketPath, strlen(daemon->socketPath) + 1);
    /* Non-blocking from the start: a daemon whose listen queue is full
     * makes connect fail with EAGAIN instead of stopping the controller. */
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || connect(fd, (struct sockaddr *)&address, sizeof(address)) != 0) {
        if (fd >= 0)
            close(fd);
        StateMachineWorker_SuspendTask(daemon->task, MODBUSDAEMON_RETRY_MS);
        return;
    }
    daemon->fd = fd;
    daemon->count = 0;
    daemon->state = MODBUSDAEMON_READY;
    daemon->restartDelay = MODBUSDAEMON_FIRST_DELAY;
    daemon->restartAttempts = 0;
    if (daemon->OnReady)
        daemon->OnReady(1, daemon->context);
}

/* Hands every complete frame to the owner. 0 go on, -1 the daemon went
 * dead (a frame larger than the buffer, or the owner's send failed). */
static int ModbusDaemon_Deliver(ModbusDaemon *daemon)
{
    uint32_t used = 0;
    while (daemon->count - used >= MODBUSFRAME_HEADER_SIZE) {
        const uint8_t *frame = daemon->buffer + used;
        uint32_t size = MODBUSFRAME_HEADER_SIZE + ModbusFrame_Length(frame);
        if (size > MODBUSDAEMON_BUFFER_SIZE) {
            /* It can never be whole here; dropping bytes would make the
             * rest of the stream parse as garbage frames. */
            NLOG_ERR(TAG, "ModbusDaemon(%s): frame of %u bytes exceeds the buffer", daemon->key, (unsigned)size);
            ModbusDaemon_EnterDead(daemon);
            return -1;
        }
        if (daemon->count - used < size)
            break;
        if (daemon->OnMessage)
            daemon->OnMessage(frame, frame + MODBUSFRAME_HEADER_SIZE, daemon->context);
        if (daemon->state != MODBUSDAEMON_READY)
            return -1;
        used += size;
    }
    memmove(daemon->buffer, daemon->buffer + used, daemon->count - used);
    daemon->count -= used;
    return 0;
}

static void ModbusDaemon_Receive(ModbusDaemon *daemon)
{
    if (!ModbusDaemon_ChildAlive(daemon) || daemon->fd < 0) {
        ModbusDaemon_EnterDead(daemon);
        return;
    }
    for (;;) {
        ssize_t n = recv(daemon->fd, daemon->buffer + daemon->count, MODBUSDAEMON_BUFFER_SIZE - daemon->count, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0)
                NLOG_ERR(TAG, "ModbusDaemon(%s): recv() error: %s", daemon->key, strerror(errno));
            ModbusDaemon_EnterDead(daemon);
            return;
        }
        daemon->count += (uint32_t)n;
        if (ModbusDaemon_Deliver(daemon) != 0)
            return;
    }
}

int ModbusDaemon_Work(struct StateMachineTask *task, uint64_t now)
{
    (void)now;
    ModbusDaemon *daemon = (ModbusDaemon *)task->ctx;
    switch (daemon->state) {
    case MODBUSDAEMON_START:
        ModbusDaemon_Start(daemon);
        break;
    case MODBUSDAEMON_FORKED:
        if (ModbusDaemon_ChildAlive(daemon))
            daemon->state = MODBUSDAEMON_CONNECTING;
        else
            ModbusDaemon_EnterDead(daemon);
        break;
    case MODBUSDAEMON_CONNECTING:
        ModbusDaemon_Connect(daemon);
        break;
    case MODBUSDAEMON_READY:
        ModbusDaemon_Receive(daemon);
        break;
    default:
        daemon->state = MODBUSDAEMON_START;
        break;
    }
    return 0;
}

int ModbusDaemon_IsReady(const ModbusDaemon *daemon)
{
    return daemon && daemon->state == MODBUSDAEMON_READY && daemon->fd >= 0;
}

static int ModbusDaemon_SendAll(ModbusDaemon *daemon, const uint8_t *bytes, size_t size, const char *what)
{
    ssize_t n = send(daemon->fd, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n == (ssize_t)size)
        return 0;
    NLOG_ERR(TAG, "ModbusDaemon(%s): send %s failed: %s", daemon->key, what,
             n < 0 ? strerror(errno) : "short write");
    ModbusDaemon_EnterDead(daemon);
    return -1;
}

int ModbusDaemon_Send(ModbusDaemon *daemon, const uint8_t header[MODBUSFRAME_HEADER_SIZE], const uint8_t *payload)
{
    if (!ModbusDaemon_IsReady(daemon))
        return -1;
    if (ModbusDaemon_SendAll(daemon, header, MODBUSFRAME_HEADER_SIZE, "header") != 0)
        return -2;
    uint16_t length = ModbusFrame_Length(header);
    if (length && payload && ModbusDaemon_SendAll(daemon, payload, length, "payload") != 0)
        return -3;
    return 0;
}

static int ModbusDaemon_SendFrame(ModbusDaemon *daemon, uint8_t type, const uint8_t *payload, uint32_t length)
{
    uint8_t header[MODBUSFRAME_HEADER_SIZE];
    ModbusFrame_SetHeader(header, type, (uint16_t)length);
    return ModbusDaemon_Send(daemon, header, payload);
}

/* The count field sits after `head` bytes; the frame is head + 2 + 2n long. */
static uint32_t ModbusDaemon_RegistersLength(const uint8_t *payload, uint32_t head)
{
    uint32_t count = ((uint32_t)payload[head] << 8) | payload[head + 1];
    return head + 2 + 2 * count;
}

int ModbusDaemon_SendSubscribe(ModbusDaemon *daemon, const uint8_t *payload)
{
    return ModbusDaemon_SendFrame(daemon, MODBUSFRAME_SUBSCRIBE, payload, MODBUSFRAME_SUBSCRIBE_SIZE);
}

int ModbusDaemon_SendUnsubscribe(ModbusDaemon *daemon, const uint8_t *payload)
{
    return ModbusDaemon_SendFrame(daemon, MODBUSFRAME_UNSUBSCRIBE, payload, MODBUSFRAME_UNSUBSCRIBE_SIZE);
}

int ModbusDaemon_SendWrite(ModbusDaemon *daemon, const uint8_t *payload)
{
    uint32_t length = ModbusDaemon_RegistersLength(payload, 4);
    if (length > 0xFFFF)
        return -1;
    return ModbusDaemon_SendFrame(daemon, MODBUSFRAME_WRITE, payload, length);
}

int ModbusDaemon_SendSetRegister(ModbusDaemon *daemon, const uint8_t *payload)
{
    uint32_t length = ModbusDaemon_RegistersLength(payload, 3);
    if (length > 0xFFFF)
        return -1;
    return ModbusDaemon_SendFrame(daemon, MODBUSFRAME_SET_REGISTER, payload, length);
}

void ModbusDaemon_Dispose(ModbusDaemon *daemon)
{
    if (!daemon)
        return;
    ModbusDaemon_CloseSocket(daemon);
    ModbusDaemon_StopChild(daemon);
    if (daemon->task)
        StateMachineWorker_DeleteTask(daemon->task);
    daemon->task = NULL;
    daemon->state = MODBUSDAEMON_START;
}
