#include "Libs/Modbus/ModbusMasterRegistry.h"

#include "Libs/NLog/NLog.h"
#include "Libs/WAllocator/WAllocator.h"

#include <stdio.h>
#include <string.h>

static const char *TAG = "ModbusMasterRegistry";

ModbusMasterRegistry *g_ModbusMasterRegistry = NULL;

int ModbusMasterRegistry_InitializeGlobal(const char *daemonPath)
{
    if (g_ModbusMasterRegistry)
        return 1;
    ModbusMasterRegistry *registry = (ModbusMasterRegistry *)WAllocator_Alloc(sizeof(ModbusMasterRegistry));
    if (!registry)
        return -1;
    memset(registry, 0, sizeof(*registry));
    snprintf(registry->daemonPath, sizeof(registry->daemonPath), "%s", daemonPath ? daemonPath : "");
    g_ModbusMasterRegistry = registry;
    return 0;
}

void ModbusMasterRegistry_DisposeGlobal(void)
{
    ModbusMasterRegistry *registry = g_ModbusMasterRegistry;
    if (!registry)
        return;
    for (int i = 0; i < MODBUSMASTERREGISTRY_MASTERS; i++) {
        if (!registry->masters[i])
            continue;
        ModbusMaster_Dispose(registry->masters[i]);
        WAllocator_Free(registry->masters[i]);
    }
    WAllocator_Free(registry);
    g_ModbusMasterRegistry = NULL;
}

ModbusMaster *ModbusMasterRegistry_Find(ModbusMasterRegistry *registry, const char *key)
{
    if (!registry || !key)
        return NULL;
    for (int i = 0; i < MODBUSMASTERREGISTRY_MASTERS; i++) {
        if (registry->masters[i] && strcmp(registry->masters[i]->key, key) == 0)
            return registry->masters[i];
    }
    return NULL;
}

static int ModbusMasterRegistry_FreeSlot(ModbusMasterRegistry *registry)
{
    for (int i = 0; i < MODBUSMASTERREGISTRY_MASTERS; i++) {
        if (!registry->masters[i])
            return i;
    }
    return -1;
}

/* A master's record holds its daemon, whose address the daemon's task
 * keeps: each lives in its own allocation so it never moves. */
static ModbusMaster *ModbusMasterRegistry_Take(ModbusMasterRegistry *registry, ModbusMaster *master, int slot,
                                               int rc, const char *format, const char *key)
{
    if (rc != 0) {
        ModbusMaster_Dispose(master);
        WAllocator_Free(master);
        NLOG_ERR(TAG, format, key);
        return NULL;
    }
    registry->masters[slot] = master;
    registry->masterCount++;
    return master;
}

ModbusMaster *ModbusMasterRegistry_GetOrCreate(ModbusMasterRegistry *registry, const char *devicePath, int baud,
                                               char parity, int dataBits, int stopBits)
{
    if (!registry)
        return NULL;
    ModbusMaster *found = ModbusMasterRegistry_Find(registry, devicePath);
    if (found)
        return found;
    int slot = ModbusMasterRegistry_FreeSlot(registry);
    ModbusMaster *master = slot < 0 ? NULL : (ModbusMaster *)WAllocator_Alloc(sizeof(ModbusMaster));
    if (!master) {
        NLOG_ERR(TAG, "ModbusMasterRegistry: Failed to initialize master for %s", devicePath ? devicePath : "");
        return NULL;
    }
    int rc = ModbusMaster_Initialize(master, devicePath, baud, parity, dataBits, stopBits, registry->daemonPath);
    return ModbusMasterRegistry_Take(registry, master, slot, rc,
                                     "ModbusMasterRegistry: Failed to initialize master for %s", devicePath ? devicePath : "");
}

ModbusMaster *ModbusMasterRegistry_GetOrCreateTCP(ModbusMasterRegistry *registry, const char *host, int port)
{
    if (!registry)
        return NULL;
    char key[MODBUSDAEMON_TEXT_MAX + 16];
    snprintf(key, sizeof(key), "%s:%d", host ? host : "", port);
    ModbusMaster *found = ModbusMasterRegistry_Find(registry, key);
    if (found)
        return found;
    int slot = ModbusMasterRegistry_FreeSlot(registry);
    ModbusMaster *master = slot < 0 ? NULL : (ModbusMaster *)WAllocator_Alloc(sizeof(ModbusMaster));
    if (!master) {
        NLOG_ERR(TAG, "ModbusMasterRegistry: Failed to initialize TCP master for %s", key);
        return NULL;
    }
    int rc = ModbusMaster_InitializeTCP(master, host, port, registry->daemonPath);
    return ModbusMasterRegistry_Take(registry, master, slot, rc,
                                     "ModbusMasterRegistry: Failed to initialize TCP master for %s", key);
}
