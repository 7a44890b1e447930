/*
 * Connects the points of a virtual device to the registers of one slave on a shared Modbus link.
 * Creation reads the JSON settings, gets the link from the registry, builds the points and joins
 * the link; destruction unsubscribes, leaves the link and then frees what was built. Values polled
 * by the daemon flow to the output points, while the work step reads the input points and sends
 * their changes to the slave. A bit per point index in pendingWrites remembers a write that has
 * not gone out yet.
 */
#include "Libs/Modbus/ModbusMasterDevice.h"

#include "Libs/JSON/JSON.h"
#include "Libs/Modbus/ModbusMaster.h"
#include "Libs/Modbus/ModbusMasterRegistry.h"
#include "Libs/NLog/NLog.h"
#include "Libs/VirtualDevice/VirtualManager.h"
#include "Libs/WAllocator/WAllocator.h"

#include <jansson.h>
#include <string.h>

static const char *TAG = "ModbusMasterDevice";

/* The link named by the data: TCP when "tcp_host" is set, else the serial
 * line "port"; the first device on a line sets its serial settings. */
static int ModbusMasterDevice_GetMaster(json_t *data, ModbusMaster **out)
{
    // When both names are present the TCP host wins and the serial settings are not read.
    const char *host = JSON_getString(data, "tcp_host", NULL, NULL);
    const char *port = JSON_getString(data, "port", NULL, NULL);
    if (!host && !port)
        return -2;
    ModbusMaster *master;
    if (host) {
        master = ModbusMasterRegistry_GetOrCreateTCP(g_ModbusMasterRegistry, host,
                                                     JSON_getInt(data, "tcp_port", 502, NULL));
    } else {
        // Only the first character is used, so "Even" gives 'E', and an empty text falls back to
        // 'N'. With no settings at all the line runs at 9600 baud, 8 data bits, no parity and 1
        // stop bit.
        const char *parity = JSON_getString(data, "parity", "N", NULL);
        master = ModbusMasterRegistry_GetOrCreate(g_ModbusMasterRegistry, port, JSON_getInt(data, "baud", 9600, NULL),
                                                  parity[0] ? parity[0] : 'N', JSON_getInt(data, "data_bits", 8, NULL),
                                                  JSON_getInt(data, "stop_bits", 1, NULL));
    }
    if (!master) {
        NLOG_ERR(TAG, "Failed to get/create master for %s", host ? host : port);
        return -3;
    }
    *out = master;
    return 0;
}

static int ModbusMasterDevice_IsInput(const ModbusPoint *point)
{
    // Any direction other than output counts as input. A record without a virtual point also
    // yields 0, so a 0 alone does not prove an output; subscribing tests the pointer as well.
    return point->point && point->point->direction != VirtualPointDirection_OUTPUT;
}

/* What the input points hold now is the start, not a change to write. */
static void ModbusMasterDevice_TakeBaseline(ModbusMasterDevice *record)
{
    for (int i = 0; i < record->pointCount; i++) {
        ComValue value;
        // The value is thrown away; the read itself matters, because the work step takes a later 0
        // from VirtualPoint_GetValue as a value to write.
        if (ModbusMasterDevice_IsInput(&record->points[i]))
            VirtualPoint_GetValue(record->points[i].point, &value);
    }
}

static int ModbusMasterDevice_Initialize(ModbusMasterDevice *record, json_t *data)
{
    ModbusMaster *master = NULL;
    int rc = ModbusMasterDevice_GetMaster(data, &master);
    if (rc != 0)
        return rc;
    record->pointCount = ModbusPoint_CreatePoints(record->device, JSON_getArray(data, "points", NULL, NULL),
                                                  record->points, MODBUSMASTERDEVICE_POINTS, TAG, 0);
    ModbusMasterDevice_TakeBaseline(record);
    // The points must be ready before joining, since from then on the link may ask this record to
    // subscribe or hand it values.
    rc = ModbusMaster_AddSlave(master, record);
    if (rc != 0) {
        NLOG_ERR(TAG, "ModbusMasterDevice: ModbusMaster_AddSlave failed: %d", rc);
        // A full link undoes the points here; the record itself is freed by the caller.
        ModbusPoint_DestroyPoints(record->device, record->points, record->pointCount);
        record->pointCount = 0;
        return -4;
    }
    // A link that is already up made its ready callback before this device joined, so the device
    // subscribes now. Otherwise the next ready callback does it. A failed subscribe does not fail
    // the creation.
    if (ModbusMaster_IsReady(master))
        ModbusMasterDevice_Subscribe(record);
    return 0;
}

int ModbusMasterDevice_Create(struct VirtualManagerModel *model, void *context, json_t *data,
                              struct VirtualDevice *device)
{
    (void)model;
    (void)context;
    ModbusMasterDevice *record = (ModbusMasterDevice *)WAllocator_Calloc(sizeof(ModbusMasterDevice));
    if (!record)
        return -1;
    record->device = device;
    record->slaveId = (uint8_t)JSON_getInt(data, "slave_id", 1, NULL);
    int rc = ModbusMasterDevice_Initialize(record, data);
    if (rc != 0) {
        NLOG_ERR(TAG, "ModbusMasterDevice_Create: _Initialize failed: %d", rc);
        WAllocator_Free(record);
        return -2;
    }
    // The owner is set last, so a failed creation does not leave the device pointing to a freed
    // record.
    device->owner = record;
    return 0;
}

int ModbusMasterDevice_Destroy(void *context, const char *deviceId)
{
    (void)context;
    VirtualDevice *device = NULL;
    if (VirtualManager_GetDeviceByID(deviceId, &device) != 0 || !device->owner)
        return -1;
    ModbusMasterDevice *record = (ModbusMasterDevice *)device->owner;
    ModbusMaster *master = record->master;
    if (master) {
        // Unsubscribing needs an open connection; without one there is nothing to send on and the
        // step is skipped.
        if (ModbusMaster_IsReady(master)) {
            for (int i = 0; i < record->pointCount; i++) {
                if (!ModbusMasterDevice_IsInput(&record->points[i]))
                    ModbusPoint_Unsubscribe(&record->points[i], record->slaveId, &master->daemon);
            }
        }
        // Leaving the link before the record is freed keeps later frames and ready callbacks from
        // reaching released memory.
        ModbusMaster_RemoveSlave(master, record);
    }
    ModbusPoint_DestroyPoints(device, record->points, record->pointCount);
    device->owner = NULL;
    WAllocator_Free(record);
    return 0;
}

/* 1 written (or nothing owed), 0 refused: the write stays owed. */
static int ModbusMasterDevice_WritePoint(ModbusMasterDevice *record, int index)
{
    ModbusPoint *point = &record->points[index];
    ComValue value;
    // The bit is set before sending and cleared only after success. For index 3 the mask is 8: if
    // the send fails, 8 stays set and the next pass tries again even without a new value. The
    // shift is done in 64 bits, so an index has to stay below 64.
    if (VirtualPoint_GetValue(point->point, &value) == 0)
        record->pendingWrites |= 1ULL << index;
    if (!(record->pendingWrites & (1ULL << index)))
        return 1;
    uint16_t address = 0;
    int rc = ModbusPoint_Write(point, record->slaveId, &value, &record->master->daemon, &address);
    if (rc != 0) {
        NLOG_ERR(TAG, "Write failed slave_id=%d addr=%d: %d", record->slaveId, address, rc);
        return 0;
    }
    record->pendingWrites &= ~(1ULL << index);
    return 1;
}

int ModbusMasterDevice_Work(ModbusMasterDevice *record)
{
    // Not ready returns 1, just like nothing owed. The inputs are not read in that case, so a
    // change is not taken from the point before it can be sent.
    if (!record || !record->master || !ModbusMaster_IsReady(record->master))
        return 1;
    int done = 1;
    // A refused write does not end the loop; the other inputs still get their turn, and the result
    // is 0 if at least one write stays owed.
    for (int i = 0; i < record->pointCount; i++) {
        if (ModbusMasterDevice_IsInput(&record->points[i]) && !ModbusMasterDevice_WritePoint(record, i))
            done = 0;
    }
    return done;
}

int ModbusMasterDevice_Subscribe(ModbusMasterDevice *record)
{
    // Returning 0 here is no loss, because the link calls again when its daemon becomes ready.
    if (!record->master || !ModbusMaster_IsReady(record->master))
        return 0;
    int result = 0;
    for (int i = 0; i < record->pointCount; i++) {
        ModbusPoint *point = &record->points[i];
        if (ModbusMasterDevice_IsInput(point) || !point->point)
            continue;
        int rc = ModbusPoint_Subscribe(point, ModbusPoint_Name(point), record->slaveId, &record->master->daemon);
        // The first failure is the one reported, while later points are still tried: results of 0,
        // -3 and -1 return -3.
        if (rc != 0 && result == 0)
            result = rc;
    }
    return result;
}

static void ModbusMasterDevice_Deliver(ModbusPoint *point, const ComValue *value, void *context)
{
    (void)context;
    int rc = VirtualPoint_SetValue(point->point, value);
    // Only negative results are logged; a positive one passes silently.
    if (rc < 0)
        NLOG_ERR(TAG, "SetValue failed for '%s': %d", ModbusPoint_Name(point), rc);
}

/* Only output points take polled values: an input is the controller's to
 * write, and reading it back would turn each poll into a write. */
void ModbusMasterDevice_OnValue(ModbusMasterDevice *record, const ModbusRegisterBlock *block)
{
    ModbusPoint_TakeBlock(record->points, record->pointCount, block, ModbusMasterDevice_Deliver, NULL);
}

void ModbusMasterDevice_OnError(ModbusMasterDevice *device, const ModbusErrorFrame *error)
{
    (void)device;
    // An error frame is only logged; it changes no point value and no owed write.
    NLOG_ERR(TAG, "Error slave_id=%d fc=%d addr=%d code=%d", error->slaveId, error->function, error->address,
             (int)error->code);
}

/* A slave's status has no point of its own: the link's restart and the
 * next poll tell the device model what it needs. */
void ModbusMasterDevice_OnStatus(ModbusMasterDevice *device, uint8_t online)
{
    (void)device;
    (void)online;
}
