/* stands in until the device model exists: devices are refused, and the link's frames are kept in the registers of whatever points a record holds */
#include "Libs/Modbus/ModbusMasterDevice.h"

#include "Libs/NLog/NLog.h"

static const char *TAG = "ModbusMasterDevice";

int ModbusMasterDevice_Create(void *model, void *context, json_t *data, struct VirtualDevice *device)
{
    (void)model;
    (void)context;
    (void)data;
    (void)device;
    NLOG_ERR(TAG, "ModbusMasterDevice_Create: no device model in this build");
    return -1;
}

int ModbusMasterDevice_Destroy(void *context, const char *deviceId)
{
    (void)context;
    (void)deviceId;
    return -1;
}

int ModbusMasterDevice_Work(ModbusMasterDevice *device)
{
    (void)device;
    return 1;
}

/* Which points are outputs is the device model's to say; without it
 * nothing is subscribed. */
int ModbusMasterDevice_Subscribe(ModbusMasterDevice *device)
{
    (void)device;
    return 0;
}

void ModbusMasterDevice_OnValue(ModbusMasterDevice *device, const ModbusRegisterBlock *block)
{
    ModbusPoint_StoreBlock(device->points, device->pointCount, ~0ULL, block);
}

void ModbusMasterDevice_OnError(ModbusMasterDevice *device, const ModbusErrorFrame *error)
{
    (void)device;
    NLOG_ERR(TAG, "Error slave_id=%d fc=%d addr=%d code=%d", error->slaveId, error->function, error->address,
             (int)error->code);
}

void ModbusMasterDevice_OnStatus(ModbusMasterDevice *device, uint8_t online)
{
    (void)device;
    (void)online;
}
