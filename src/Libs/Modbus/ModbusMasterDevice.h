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
struct ModbusMaster;
typedef struct json_t json_t;

constexpr int MODBUSMASTERDEVICE_POINTS = 64;

typedef struct ModbusMasterDevice {
    struct VirtualDevice *device;
    uint8_t slaveId;
    struct ModbusMaster *master;
    ModbusPoint points[MODBUSMASTERDEVICE_POINTS];
    int32_t pointCount;
} ModbusMasterDevice;

/* 0; -1 no memory; -2 no link ("tcp_host" or "port" missing, no master,
 * or the master has 32 slaves). */
int ModbusMasterDevice_Create(void *model, void *context, json_t *data, struct VirtualDevice *device);
int ModbusMasterDevice_Destroy(void *context, const char *deviceId);      /* 0, -1 no such device */
int ModbusMasterDevice_Work(ModbusMasterDevice *device);                  /* 1 done, 0 a write failed */

/* Called by the master's link. */
int ModbusMasterDevice_Subscribe(ModbusMasterDevice *device);
void ModbusMasterDevice_OnValue(ModbusMasterDevice *device, const ModbusRegisterBlock *block);
void ModbusMasterDevice_OnError(ModbusMasterDevice *device, const ModbusErrorFrame *error);
void ModbusMasterDevice_OnStatus(ModbusMasterDevice *device, uint8_t online);
