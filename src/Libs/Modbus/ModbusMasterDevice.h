/* A Modbus slave unit that the controller polls and writes as master: one
 * device of model "MBS" with data "type" "master", mapped to registers of
 * one slave id on a shared ModbusMaster link. Output points are polled
 * through the daemon's subscriptions; input points are written when their
 * value changes. */
#pragma once

#include <stdint.h>

#include "Libs/Modbus/ModbusFrame.h"
#include "Libs/Modbus/ModbusPoint.h"

struct VirtualDevice;
struct VirtualManagerModel;
struct ModbusMaster;
typedef struct json_t json_t;

constexpr int MODBUSMASTERDEVICE_POINTS = 64;

typedef struct ModbusMasterDevice {
    struct VirtualDevice *device;
    uint8_t slaveId;
    struct ModbusMaster *master;
    ModbusPoint points[MODBUSMASTERDEVICE_POINTS];
    int32_t pointCount;
    /* Bit i: input point i changed and its write is still owed (a refused
     * write is tried again at the next step). */
    uint64_t pendingWrites;
} ModbusMasterDevice;

/* The "MBS" create handler for data "type" "master": 0; -1 no memory; -2
 * no link ("tcp_host" or "port" missing, no master, or the master has 32
 * slaves), logged with the inner code. The record becomes the device's
 * owner object; the input points' values at creation are the baseline
 * later changes are written against. */
int ModbusMasterDevice_Create(struct VirtualManagerModel *model, void *context, json_t *data,
                              struct VirtualDevice *device);
/* 0, -1 no such device or no record: unsubscribes the output points,
 * leaves the master (which stays), removes the points it made and frees
 * the record, so that creating it again from new data starts clean. */
int ModbusMasterDevice_Destroy(void *context, const char *deviceId);
/* Writes every changed input point; 1 done (or the master not ready), 0 a
 * write failed (tried again next step). */
int ModbusMasterDevice_Work(ModbusMasterDevice *device);

/* Called by the master's link. */
int ModbusMasterDevice_Subscribe(ModbusMasterDevice *device);
void ModbusMasterDevice_OnValue(ModbusMasterDevice *device, const ModbusRegisterBlock *block);
void ModbusMasterDevice_OnError(ModbusMasterDevice *device, const ModbusErrorFrame *error);
void ModbusMasterDevice_OnStatus(ModbusMasterDevice *device, uint8_t online);
