/* One Modbus link in master mode: a serial line or a TCP endpoint shared
 * by every device (slave id) on it, with its own master daemon. The link
 * routes the daemon's frames to its slave devices by slave id and lets
 * them subscribe again each time the daemon becomes ready. */
#pragma once

#include <stdint.h>

#include "Libs/Modbus/ModbusDaemon.h"

struct ModbusMasterDevice;

constexpr int MODBUSMASTER_SLAVES = 32;

typedef struct ModbusMaster {
    char key[MODBUSDAEMON_TEXT_MAX + 1];            /* device path or "host:port" */
    int32_t baud;
    char parity;
    int32_t dataBits;
    int32_t stopBits;
    char host[MODBUSDAEMON_TEXT_MAX + 1];
    int32_t port;
    ModbusDaemon daemon;
    struct ModbusMasterDevice *slaves[MODBUSMASTER_SLAVES];
    int32_t slaveCount;
} ModbusMaster;

/* The daemon's initialization result (0 or -1). */
int ModbusMaster_Initialize(ModbusMaster *master, const char *devicePath, int baud, char parity, int dataBits,
                            int stopBits, const char *daemonPath);
int ModbusMaster_InitializeTCP(ModbusMaster *master, const char *host, int port, const char *daemonPath);

int ModbusMaster_AddSlave(ModbusMaster *master, struct ModbusMasterDevice *device);   /* 0, -1 full */
void ModbusMaster_RemoveSlave(ModbusMaster *master, struct ModbusMasterDevice *device);
struct ModbusMasterDevice *ModbusMaster_FindSlave(ModbusMaster *master, uint8_t slaveId);  /* first, or NULL */

/* The daemon's send codes (ModbusDaemon_Send). */
int ModbusMaster_Subscribe(ModbusMaster *master, const uint8_t *payload);
int ModbusMaster_Unsubscribe(ModbusMaster *master, const uint8_t *payload);
int ModbusMaster_Write(ModbusMaster *master, const uint8_t *payload);
int ModbusMaster_IsReady(const ModbusMaster *master);

/* Stops the daemon and forgets the slaves (which it does not own). */
void ModbusMaster_Dispose(ModbusMaster *master);
