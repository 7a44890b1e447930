/*
 * Shares one master daemon among the slave devices of a link. Frames from the daemon enter through
 * one callback, which picks a handler by type; the handler parses the payload and passes it to the
 * slave with the matching id. A second callback follows the daemon's readiness, so that slaves
 * subscribe when it comes up and are told they are offline when it goes down. Both callbacks
 * receive the master's address as context, so the record must stay in place from initialization to
 * dispose. Requests from slaves go straight on to the daemon.
 */
#include "Libs/Modbus/ModbusMaster.h"

#include "Libs/Modbus/ModbusMasterDevice.h"
#include "Libs/NLog/NLog.h"

#include <stdio.h>
#include <string.h>

static const char *TAG = "ModbusMaster";

static void ModbusMaster_OnDaemonReady(int ready, void *context)
{
    ModbusMaster *master = (ModbusMaster *)context;
    if (ready) {
        // A subscribe attempted while the daemon was down sent nothing, so all slaves are asked
        // again here. Their results are ignored, and one failure does not keep the next slave from
        // trying.
        for (int i = 0; i < master->slaveCount; i++)
            ModbusMasterDevice_Subscribe(master->slaves[i]);
        return;
    }
    NLOG_WRN(TAG, "ModbusMaster(%s): Daemon lost — notifying %d slave(s)", master->key, (int)master->slaveCount);
    for (int i = 0; i < master->slaveCount; i++)
        ModbusMasterDevice_OnStatus(master->slaves[i], 0);
}

static void ModbusMaster_OnValueFrame(ModbusMaster *master, const uint8_t *payload, uint16_t length)
{
    ModbusRegisterBlock block;
    int rc = ModbusFrame_ParseValue(payload, length, &block);
    if (rc != 0) {
        NLOG_ERR(TAG, "ModbusMaster(%s): Malformed value frame (%d)", master->key, rc);
        return;
    }
    ModbusMasterDevice *slave = ModbusMaster_FindSlave(master, block.slaveId);
    if (!slave) {
        NLOG_ERR(TAG, "ModbusMaster(%s): Value for unknown slave_id=%d", master->key, block.slaveId);
        return;
    }
    // The block is a local whose values still lie in the payload, so the device has to finish with
    // it before this call returns.
    ModbusMasterDevice_OnValue(slave, &block);
}

/* Errors and status of ids no slave has, and short frames, are dropped. */
static void ModbusMaster_OnErrorFrame(ModbusMaster *master, const uint8_t *payload, uint16_t length)
{
    ModbusErrorFrame error;
    // Staying NULL when parsing fails lets the single test below cover both a short frame and an
    // unknown id.
    ModbusMasterDevice *slave = NULL;
    if (ModbusFrame_ParseError(payload, length, &error) == 0)
        slave = ModbusMaster_FindSlave(master, error.slaveId);
    if (slave)
        ModbusMasterDevice_OnError(slave, &error);
}

static void ModbusMaster_OnStatusFrame(ModbusMaster *master, const uint8_t *payload, uint16_t length)
{
    uint8_t slaveId, state;
    ModbusMasterDevice *slave = NULL;
    if (ModbusFrame_ParseStatus(payload, length, &slaveId, &state) == 0)
        slave = ModbusMaster_FindSlave(master, slaveId);
    // Only state 1 counts as online; a state of 2, for example, is passed on as 0.
    if (slave)
        ModbusMasterDevice_OnStatus(slave, state == 1);
}

static void ModbusMaster_OnDaemonMessage(const uint8_t *frame, const uint8_t *payload, void *context)
{
    ModbusMaster *master = (ModbusMaster *)context;
    uint16_t length = ModbusFrame_Length(frame);
    uint8_t type = ModbusFrame_Type(frame);
    switch (type) {
    case MODBUSFRAME_VALUE:
        ModbusMaster_OnValueFrame(master, payload, length);
        break;
    case MODBUSFRAME_ERROR:
        ModbusMaster_OnErrorFrame(master, payload, length);
        break;
    case MODBUSFRAME_STATUS:
        ModbusMaster_OnStatusFrame(master, payload, length);
        break;
    default:
        NLOG_ERR(TAG, "ModbusMaster(%s): Unknown message type %d", master->key, type);
        break;
    }
}

// Zero is a valid descriptor, so after the wipe both fd and pid are set to -1, the value for none.
// Nothing is released here, so a running master must be disposed before it is initialized again.
static void ModbusMaster_Clear(ModbusMaster *master)
{
    memset(master, 0, sizeof(*master));
    master->daemon.fd = -1;
    master->daemon.pid = -1;
}

int ModbusMaster_Initialize(ModbusMaster *master, const char *devicePath, int baud, char parity, int dataBits,
                            int stopBits, const char *daemonPath)
{
    ModbusMaster_Clear(master);
    // A path over 63 characters is cut in this copy only; the daemon receives the full path and
    // judges its length itself.
    snprintf(master->key, sizeof(master->key), "%s", devicePath ? devicePath : "");
    master->baud = baud;
    master->parity = parity;
    master->dataBits = dataBits;
    master->stopBits = stopBits;
    return ModbusDaemon_Initialize(&master->daemon, devicePath, baud, parity, dataBits, stopBits, daemonPath,
                                   ModbusMaster_OnDaemonMessage, ModbusMaster_OnDaemonReady, master);
}

int ModbusMaster_InitializeTCP(ModbusMaster *master, const char *host, int port, const char *daemonPath)
{
    ModbusMaster_Clear(master);
    snprintf(master->host, sizeof(master->host), "%s", host ? host : "");
    master->port = port;
    int rc = ModbusDaemon_InitializeTCP(&master->daemon, host, port, daemonPath, ModbusMaster_OnDaemonMessage,
                                        ModbusMaster_OnDaemonReady, master);
    // The link takes the key the daemon holds instead of composing it a second time. The copy is
    // made whatever the result, and relies on both key arrays having the same size.
    memcpy(master->key, master->daemon.key, sizeof(master->key));
    return rc;
}

// Slave ids are not compared. If two devices share an id, both subscribe, but frames go to the one
// added first. A full link returns before the device's master pointer is changed.
int ModbusMaster_AddSlave(ModbusMaster *master, ModbusMasterDevice *device)
{
    if (master->slaveCount >= MODBUSMASTER_SLAVES)
        return -1;
    master->slaves[master->slaveCount++] = device;
    device->master = master;
    return 0;
}

void ModbusMaster_RemoveSlave(ModbusMaster *master, ModbusMasterDevice *device)
{
    for (int i = 0; i < master->slaveCount; i++) {
        if (master->slaves[i] != device)
            continue;
        // Closing the gap keeps the order, on which the first-match search depends. With 4 slaves
        // and a match at index 1, 4 - 1 - 1 = 2 pointers move down.
        memmove(&master->slaves[i], &master->slaves[i + 1], sizeof(master->slaves[0]) * (master->slaveCount - i - 1));
        master->slaves[--master->slaveCount] = NULL;
        return;
    }
}

ModbusMasterDevice *ModbusMaster_FindSlave(ModbusMaster *master, uint8_t slaveId)
{
    for (int i = 0; i < master->slaveCount; i++) {
        if (master->slaves[i]->slaveId == slaveId)
            return master->slaves[i];
    }
    return NULL;
}

int ModbusMaster_Subscribe(ModbusMaster *master, const uint8_t *payload)
{
    return ModbusDaemon_SendSubscribe(&master->daemon, payload);
}

int ModbusMaster_Unsubscribe(ModbusMaster *master, const uint8_t *payload)
{
    return ModbusDaemon_SendUnsubscribe(&master->daemon, payload);
}

int ModbusMaster_Write(ModbusMaster *master, const uint8_t *payload)
{
    // A refused write is not queued here; the device keeps it owed in pendingWrites and tries
    // again.
    return ModbusDaemon_SendWrite(&master->daemon, payload);
}

int ModbusMaster_IsReady(const ModbusMaster *master)
{
    return ModbusDaemon_IsReady(&master->daemon);
}

void ModbusMaster_Dispose(ModbusMaster *master)
{
    // The devices keep their own master pointers, so they must not use the link after this.
    ModbusDaemon_Dispose(&master->daemon);
    memset(master->slaves, 0, sizeof(master->slaves));
    master->slaveCount = 0;
}
