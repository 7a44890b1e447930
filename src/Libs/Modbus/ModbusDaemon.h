/* The supervisor of one Modbus daemon process.
 *
 * Modbus RTU and TCP traffic is done by an outside program, started once
 * per serial line or TCP endpoint in master mode and once per slave
 * device in slave mode. The supervisor starts it with its command line,
 * connects to the AF_UNIX stream socket the daemon opens under "/tmp",
 * hands every complete frame (ModbusFrame.h) to its owner and, when the
 * daemon dies, restarts it after 2, 4, 8, 16, 32 and then 60 s; a
 * connection resets the delay.
 *
 * The record lives inside its owner (a master or a slave device) and must
 * not move while initialized. Its task runs ModbusDaemon_Work. Callbacks
 * may send, but must not dispose the daemon that calls them.
 *
 * What reaches a command line is checked, never cut: the daemon path must
 * be an absolute path to a regular executable file, started by execv
 * without a shell; hosts and bind addresses hold only [A-Za-z0-9.:-] and no
 * argument starts with "-"; a key or socket path that does not fit is
 * refused, so client data never names another file to remove. */
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include "Libs/Modbus/ModbusFrame.h"

struct StateMachineTask;

constexpr uint32_t MODBUSDAEMON_TEXT_MAX = 63;          /* key, host, socket path */
constexpr uint32_t MODBUSDAEMON_PATH_MAX = 255;         /* daemon path */
constexpr uint32_t MODBUSDAEMON_BUFFER_SIZE = 4096;
constexpr uint64_t MODBUSDAEMON_FIRST_DELAY = 2000;
constexpr uint64_t MODBUSDAEMON_MAX_DELAY = 60000;
constexpr uint64_t MODBUSDAEMON_RETRY_MS = 500;

enum ModbusDaemon_Mode {
    MODBUSDAEMON_MASTER_RTU = 0,
    MODBUSDAEMON_MASTER_TCP = 1,
    MODBUSDAEMON_SLAVE_RTU = 2,
    MODBUSDAEMON_SLAVE_TCP = 3
};

enum ModbusDaemon_State {
    MODBUSDAEMON_START = 0,
    MODBUSDAEMON_FORKED = 1,
    MODBUSDAEMON_CONNECTING = 2,
    MODBUSDAEMON_READY = 3,
    MODBUSDAEMON_DEAD = 4
};

/* frame: the 3-byte header, payload: ModbusFrame_Length(frame) bytes. */
typedef void (*ModbusDaemonMessageFunc)(const uint8_t *frame, const uint8_t *payload, void *context);
typedef void (*ModbusDaemonReadyFunc)(int ready, void *context);

typedef struct ModbusDaemon {
    int32_t mode;                                   /* ModbusDaemon_Mode */
    char key[MODBUSDAEMON_TEXT_MAX + 1];            /* device path, "host:port" or "slave:bind:port" */
    int32_t baud;
    char parity;
    int32_t dataBits;
    int32_t stopBits;
    char host[MODBUSDAEMON_TEXT_MAX + 1];           /* host (mode 1) or bind address (mode 3) */
    int32_t port;
    int32_t nbBits;
    int32_t nbInputBits;
    int32_t nbRegisters;
    int32_t nbInputRegisters;
    char daemonPath[MODBUSDAEMON_PATH_MAX + 1];
    char socketPath[MODBUSDAEMON_TEXT_MAX + 1];     /* as opened, after Platform_Path */
    int32_t state;                                  /* ModbusDaemon_State */
    pid_t pid;                                      /* -1 none */
    uint64_t restartDelay;
    int32_t restartAttempts;
    int fd;                                         /* -1 none */
    uint8_t buffer[MODBUSDAEMON_BUFFER_SIZE];
    uint32_t count;
    struct StateMachineTask *task;
    ModbusDaemonMessageFunc OnMessage;
    ModbusDaemonReadyFunc OnReady;
    void *context;
} ModbusDaemon;

/* Each clears and fills the record (state start, delay 2000 ms) and
 * creates its task: 0, or -1 with a logged reason (bad argument, a key or
 * socket path too long, no task). */
int ModbusDaemon_Initialize(ModbusDaemon *daemon, const char *devicePath, int baud, char parity, int dataBits,
                            int stopBits, const char *daemonPath, ModbusDaemonMessageFunc onMessage,
                            ModbusDaemonReadyFunc onReady, void *context);
int ModbusDaemon_InitializeTCP(ModbusDaemon *daemon, const char *host, int port, const char *daemonPath,
                               ModbusDaemonMessageFunc onMessage, ModbusDaemonReadyFunc onReady, void *context);
int ModbusDaemon_InitializeSlaveRTU(ModbusDaemon *daemon, const char *devicePath, int baud, char parity,
                                    int dataBits, int stopBits, int nbBits, int nbInputBits, int nbRegisters,
                                    int nbInputRegisters, const char *daemonPath,
                                    ModbusDaemonMessageFunc onMessage, ModbusDaemonReadyFunc onReady,
                                    void *context);
int ModbusDaemon_InitializeSlaveTCP(ModbusDaemon *daemon, const char *bindAddress, int port, int nbBits,
                                    int nbInputBits, int nbRegisters, int nbInputRegisters,
                                    const char *daemonPath, ModbusDaemonMessageFunc onMessage,
                                    ModbusDaemonReadyFunc onReady, void *context);

/* The task step; ctx is the daemon. */
int ModbusDaemon_Work(struct StateMachineTask *task, uint64_t now);

int ModbusDaemon_IsReady(const ModbusDaemon *daemon);           /* 1 ready with an open socket */

/* 0; -1 not ready (nothing sent); -2 header not sent whole; -3 payload not
 * sent whole. -2 and -3 are logged and make the daemon dead. */
int ModbusDaemon_Send(ModbusDaemon *daemon, const uint8_t header[MODBUSFRAME_HEADER_SIZE], const uint8_t *payload);
int ModbusDaemon_SendSubscribe(ModbusDaemon *daemon, const uint8_t *payload);    /* 10 bytes */
int ModbusDaemon_SendUnsubscribe(ModbusDaemon *daemon, const uint8_t *payload);  /* 6 bytes */
int ModbusDaemon_SendWrite(ModbusDaemon *daemon, const uint8_t *payload);        /* 6 + 2n, n from its count */
int ModbusDaemon_SendSetRegister(ModbusDaemon *daemon, const uint8_t *payload);  /* 5 + 2n */

/* Closes the socket, stops the child, deletes the task; state start. */
void ModbusDaemon_Dispose(ModbusDaemon *daemon);
