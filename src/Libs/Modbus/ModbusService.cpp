#include "Libs/Modbus/ModbusService.h"

#include "Libs/JSON/JSON.h"
#include "Libs/Modbus/MBS.h"
#include "Libs/Modbus/ModbusMasterDevice.h"
#include "Libs/Modbus/ModbusMasterRegistry.h"
#include "Libs/Modbus/ModbusSlaveDevice.h"
#include "Libs/NLog/NLog.h"
#include "Libs/Services/Services.h"
#include "Libs/VirtualDevice/VirtualManager.h"
#include "Libs/WAllocator/WAllocator.h"

#include <jansson.h>
#include <stdio.h>
#include <string.h>

static const char *TAG = "ModbusService";

const char *const MODBUSSERVICE_UUID = "a3f7c2d1-5e84-4b09-91ac-6d2e8f305c17";

ModbusService *g_ModbusService = NULL;

/* The daemons copy their path when they are set up: a new one reaches the
 * registry (for masters still to come) and every daemon that exists. */
static void ModbusService_ApplyDaemonPath(const char *path)
{
    ModbusMasterRegistry *registry = g_ModbusMasterRegistry;
    if (registry) {
        snprintf(registry->daemonPath, sizeof(registry->daemonPath), "%s", path);
        for (int i = 0; i < MODBUSMASTERREGISTRY_MASTERS; i++) {
            if (registry->masters[i])
                snprintf(registry->masters[i]->daemon.daemonPath, sizeof(registry->masters[i]->daemon.daemonPath),
                         "%s", path);
        }
    }
    if (!g_VirtualManager)
        return;
    for (LinkedListNode *node = g_VirtualManager->devices.head; node; node = node->next) {
        VirtualDevice *device = (VirtualDevice *)node->data;
        if (!MBS_IsModbusDevice(device) || !device->owner || !MBS_IsSlave(device))
            continue;
        ModbusDaemon *daemon = &((ModbusSlaveDevice *)device->owner)->daemon;
        snprintf(daemon->daemonPath, sizeof(daemon->daemonPath), "%s", path);
    }
}

json_t *ModbusService_Configure(void *context, json_t *config)
{
    ModbusService *state = (ModbusService *)context;
    const char *path = JSON_getString(config, "daemon_path", MODBUSSERVICE_DEFAULT_DAEMON, NULL);
    if (path[0] != '/' || strlen(path) > MODBUSDAEMON_PATH_MAX) {
        NLOG_ERR(TAG, "ModbusService: daemon_path must be an absolute path of at most %u characters",
                 MODBUSDAEMON_PATH_MAX);
        return NULL;
    }
    if (strcmp(path, state->daemonPath) != 0) {
        snprintf(state->daemonPath, sizeof(state->daemonPath), "%s", path);
        ModbusService_ApplyDaemonPath(state->daemonPath);
    }
    return json_pack("{s:s}", "daemon_path", state->daemonPath);
}

int ModbusService_Start(void *context)
{
    ModbusService *state = (ModbusService *)context;
    int rc = ModbusMasterRegistry_InitializeGlobal(state->daemonPath);
    if (rc < 0) {
        NLOG_ERR(TAG, "ModbusService: ModbusMasterRegistry_InitializeGlobal failed: %d", rc);
        return -1;
    }
    MBS_Register();
    return 0;
}

int ModbusService_Work(void *context, uint64_t now)
{
    (void)context;
    (void)now;
    if (!g_VirtualManager)
        return 0;
    int done = 1;
    for (LinkedListNode *node = g_VirtualManager->devices.head; node; node = node->next) {
        VirtualDevice *device = (VirtualDevice *)node->data;
        if (!MBS_IsModbusDevice(device) || !device->owner)
            continue;
        int rc = MBS_IsSlave(device) ? ModbusSlaveDevice_Work((ModbusSlaveDevice *)device->owner)
                                     : ModbusMasterDevice_Work((ModbusMasterDevice *)device->owner);
        if (rc != 1)
            done = 0;
    }
    return done;
}

int ModbusService_Stop(void *context)
{
    (void)context;
    if (g_VirtualManager) {
        for (LinkedListNode *node = g_VirtualManager->devices.head; node; node = node->next) {
            VirtualDevice *device = (VirtualDevice *)node->data;
            if (!MBS_IsModbusDevice(device) || !device->owner)
                continue;
            if (MBS_IsSlave(device))
                ModbusSlaveDevice_Destroy(NULL, device->id.text);
            else
                ModbusMasterDevice_Destroy(NULL, device->id.text);
            device->owner = NULL;
        }
    }
    ModbusMasterRegistry_DisposeGlobal();
    return 0;
}

int ModbusService_Initialize(void)
{
    if (g_ModbusService)
        return 1;
    ModbusService *state = (ModbusService *)WAllocator_Calloc(sizeof(ModbusService));
    if (!state)
        return -1;
    snprintf(state->daemonPath, sizeof(state->daemonPath), "%s", MODBUSSERVICE_DEFAULT_DAEMON);
    int rc = Services_Register(MODBUSSERVICE_UUID, "Modbus", "5881095", 1, &state->service);
    if (rc != 0 || !state->service) {
        NLOG_ERR(TAG, "ModbusService: Services_Register failed: %d", rc);
        WAllocator_Free(state);
        return -2;
    }
    state->service->ownerGated = 1;
    state->service->callbacks.ctx = state;
    state->service->callbacks.OnStart = ModbusService_Start;
    state->service->callbacks.OnConfigure = ModbusService_Configure;
    state->service->callbacks.OnWork = ModbusService_Work;
    state->service->callbacks.OnStop = ModbusService_Stop;
    g_ModbusService = state;
    return 0;
}

void ModbusService_Dispose(void)
{
    ModbusService *state = g_ModbusService;
    if (!state)
        return;
    g_ModbusService = NULL;
    /* The record is touched only while the registry still holds it: while
     * the registry is being disposed it may have freed it already (after
     * stopping it), or it frees it later; then it is stopped now, so that
     * no daemon outlives the state and no callback names the state. */
    Service *found = NULL;
    if (Services_Get(MODBUSSERVICE_UUID, &found) == 0 && found == state->service) {
        Service_Stop(found);
        memset(&found->callbacks, 0, sizeof(found->callbacks));
        Services_Unregister(found);
    }
    WAllocator_Free(state);
}
