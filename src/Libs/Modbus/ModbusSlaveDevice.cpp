#include "Libs/Modbus/ModbusSlaveDevice.h"

#include "Libs/JSON/JSON.h"
#include "Libs/Modbus/ModbusMasterRegistry.h"
#include "Libs/NLog/NLog.h"
#include "Libs/VirtualDevice/VirtualManager.h"
#include "Libs/WAllocator/WAllocator.h"

#include <jansson.h>
#include <stdio.h>
#include <string.h>

static const char *TAG = "ModbusSlaveDevice";

static int ModbusSlaveDevice_IsInput(const ModbusPoint *point)
{
    return point->point && point->point->direction != VirtualPointDirection_OUTPUT;
}

/* 0 published, else the refused frame's code (logged). */
static int ModbusSlaveDevice_Publish(ModbusSlaveDevice *record, ModbusPoint *point, const ComValue *value)
{
    uint16_t address = 0;
    int rc = ModbusPoint_Publish(point, value, &record->daemon, &address);
    if (rc != 0)
        NLOG_ERR(TAG, "ModbusSlaveDevice: SendSetRegister failed for '%s' addr=%d: %d", ModbusPoint_Name(point),
                 address, rc);
    return rc;
}

/* A (re)started daemon has empty tables: every input goes in again. */
static void ModbusSlaveDevice_OnDaemonReady(int ready, void *context)
{
    ModbusSlaveDevice *record = (ModbusSlaveDevice *)context;
    if (!ready) {
        record->online = 0;
        return;
    }
    for (int i = 0; i < record->pointCount; i++) {
        ModbusPoint *point = &record->points[i];
        if (!ModbusSlaveDevice_IsInput(point))
            continue;
        ComValue value;
        VirtualPoint_GetValue(point->point, &value);
        ModbusSlaveDevice_Publish(record, point, &value);
    }
}

static void ModbusSlaveDevice_Deliver(ModbusPoint *point, const ComValue *value, void *context)
{
    (void)context;
    int rc = VirtualPoint_ReceivedValue(point->point, value);
    if (rc < 0)
        NLOG_ERR(TAG, "ReceivedValue failed for '%s': %d", ModbusPoint_Name(point), rc);
}

/* A remote master's write reaches the first output point mapping each
 * register. */
static void ModbusSlaveDevice_OnRegistersWritten(ModbusSlaveDevice *record, const uint8_t *payload, uint16_t length)
{
    ModbusRegisterBlock block;
    if (ModbusFrame_ParseRegistersWritten(payload, length, &block) != 0) {
        NLOG_ERR(TAG, "(%s): Malformed registers-written frame", record->daemon.key);
        return;
    }
    ModbusPoint_TakeBlock(record->points, record->pointCount, &block, ModbusSlaveDevice_Deliver, NULL);
}

static void ModbusSlaveDevice_OnDaemonMessage(const uint8_t *frame, const uint8_t *payload, void *context)
{
    ModbusSlaveDevice *record = (ModbusSlaveDevice *)context;
    uint8_t type = ModbusFrame_Type(frame);
    uint16_t length = ModbusFrame_Length(frame);
    printf("ModbusSlaveDevice: Received message type %d\n", type);
    uint8_t slaveId, state;
    switch (type) {
    case MODBUSFRAME_STATUS:
        if (ModbusFrame_ParseStatus(payload, length, &slaveId, &state) == 0 && slaveId == 0)
            record->online = state == 1;
        break;
    case MODBUSFRAME_REGISTERS_WRITTEN:
        ModbusSlaveDevice_OnRegistersWritten(record, payload, length);
        break;
    default:
        NLOG_WRN(TAG, "(%s): Unexpected message type %d", record->daemon.key, type);
        break;
    }
}

static int ModbusSlaveDevice_StartDaemon(ModbusSlaveDevice *record, json_t *data)
{
    const char *bind = JSON_getString(data, "tcp_bind", NULL, NULL);
    const char *port = JSON_getString(data, "port", NULL, NULL);
    int nbBits = JSON_getInt(data, "nb_bits", 0, NULL);
    int nbInputBits = JSON_getInt(data, "nb_input_bits", 0, NULL);
    int nbRegisters = JSON_getInt(data, "nb_registers", 100, NULL);
    int nbInputRegisters = JSON_getInt(data, "nb_input_registers", 0, NULL);
    const char *daemonPath = g_ModbusMasterRegistry->daemonPath;
    if (bind)
        return ModbusDaemon_InitializeSlaveTCP(&record->daemon, bind, JSON_getInt(data, "tcp_port", 502, NULL), nbBits,
                                               nbInputBits, nbRegisters, nbInputRegisters, daemonPath,
                                               ModbusSlaveDevice_OnDaemonMessage, ModbusSlaveDevice_OnDaemonReady,
                                               record);
    const char *parity = JSON_getString(data, "parity", "N", NULL);
    return ModbusDaemon_InitializeSlaveRTU(&record->daemon, port, JSON_getInt(data, "baud", 9600, NULL),
                                           parity[0] ? parity[0] : 'N', JSON_getInt(data, "data_bits", 8, NULL),
                                           JSON_getInt(data, "stop_bits", 1, NULL), nbBits, nbInputBits, nbRegisters,
                                           nbInputRegisters, daemonPath, ModbusSlaveDevice_OnDaemonMessage,
                                           ModbusSlaveDevice_OnDaemonReady, record);
}

static int ModbusSlaveDevice_Initialize(ModbusSlaveDevice *record, json_t *data)
{
    if (!JSON_getString(data, "tcp_bind", NULL, NULL) && !JSON_getString(data, "port", NULL, NULL))
        return -1;
    if (!g_ModbusMasterRegistry)
        return -2;
    int rc = ModbusSlaveDevice_StartDaemon(record, data);
    if (rc != 0) {
        NLOG_ERR(TAG, "ModbusSlaveDevice: Failed to initialize daemon: %d", rc);
        return -3;
    }
    record->pointCount = ModbusPoint_CreatePoints(record->device, JSON_getArray(data, "points", NULL, NULL),
                                                  record->points, MODBUSSLAVEDEVICE_POINTS, TAG, 1);
    return 0;
}

int ModbusSlaveDevice_Create(struct VirtualManagerModel *model, void *context, json_t *data,
                             struct VirtualDevice *device)
{
    (void)model;
    (void)context;
    ModbusSlaveDevice *record = (ModbusSlaveDevice *)WAllocator_Calloc(sizeof(ModbusSlaveDevice));
    if (!record)
        return -1;
    record->device = device;
    record->daemon.fd = -1;
    record->daemon.pid = -1;
    int rc = ModbusSlaveDevice_Initialize(record, data);
    if (rc != 0) {
        NLOG_ERR(TAG, "ModbusSlaveDevice_Create: _Initialize failed: %d", rc);
        WAllocator_Free(record);
        return -2;
    }
    device->owner = record;
    return 0;
}

int ModbusSlaveDevice_Destroy(void *context, const char *deviceId)
{
    (void)context;
    VirtualDevice *device = NULL;
    if (VirtualManager_GetDeviceByID(deviceId, &device) != 0 || !device->owner)
        return -1;
    ModbusSlaveDevice *record = (ModbusSlaveDevice *)device->owner;
    ModbusDaemon_Dispose(&record->daemon);
    ModbusPoint_DestroyPoints(device, record->points, record->pointCount);
    device->owner = NULL;
    WAllocator_Free(record);
    return 0;
}

int ModbusSlaveDevice_Work(ModbusSlaveDevice *record)
{
    if (!record || !ModbusDaemon_IsReady(&record->daemon))
        return 1;
    int done = 1;
    for (int i = 0; i < record->pointCount; i++) {
        ModbusPoint *point = &record->points[i];
        ComValue value;
        if (!ModbusSlaveDevice_IsInput(point) || VirtualPoint_GetValue(point->point, &value) != 0)
            continue;
        if (ModbusSlaveDevice_Publish(record, point, &value) != 0)
            done = 0;
        VirtualPoint_SetValue(point->point, &value);
    }
    return done;
}
