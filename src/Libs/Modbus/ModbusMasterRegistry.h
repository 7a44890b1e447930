/* The Modbus links of the controller: at most 8 masters, one per serial
 * line or TCP endpoint, created by the first device that needs one and
 * kept until the registry is disposed (the Modbus service stops). The
 * first device's serial settings rule a shared line. */
#pragma once

#include <stdint.h>

#include "Libs/Modbus/ModbusMaster.h"

constexpr int MODBUSMASTERREGISTRY_MASTERS = 8;

typedef struct ModbusMasterRegistry {
    ModbusMaster *masters[MODBUSMASTERREGISTRY_MASTERS];
    int32_t masterCount;
    char daemonPath[MODBUSDAEMON_PATH_MAX + 1];
} ModbusMasterRegistry;

extern ModbusMasterRegistry *g_ModbusMasterRegistry;

int ModbusMasterRegistry_InitializeGlobal(const char *daemonPath);   /* 0, 1 exists already, -1 no memory */
void ModbusMasterRegistry_DisposeGlobal(void);                        /* every daemon stops */

/* The master with that key, or a new one; NULL when 8 exist or it cannot
 * be made (logged). */
ModbusMaster *ModbusMasterRegistry_GetOrCreate(ModbusMasterRegistry *registry, const char *devicePath, int baud,
                                               char parity, int dataBits, int stopBits);
ModbusMaster *ModbusMasterRegistry_GetOrCreateTCP(ModbusMasterRegistry *registry, const char *host, int port);
ModbusMaster *ModbusMasterRegistry_Find(ModbusMasterRegistry *registry, const char *key);
