/* The controller as a Modbus slave: one device of model "MBS" with data
 * "type" "slave", served by its own Modbus daemon in slave mode on a serial
 * line or a TCP port. Other masters read the device's input points from
 * the daemon's register tables, which follow the points' values; their
 * writes arrive as values of the output points mapped to the registers. */
#pragma once

#include <stdint.h>

#include "Libs/Modbus/ModbusDaemon.h"
#include "Libs/Modbus/ModbusPoint.h"

struct VirtualDevice;
struct VirtualManagerModel;
typedef struct json_t json_t;

constexpr int MODBUSSLAVEDEVICE_POINTS = 64;

typedef struct ModbusSlaveDevice {
    struct VirtualDevice *device;
    ModbusDaemon daemon;                /* slave RTU or slave TCP; the record must not move */
    uint8_t online;                     /* the daemon's status for slave id 0 */
    ModbusPoint points[MODBUSSLAVEDEVICE_POINTS];
    int32_t pointCount;
} ModbusSlaveDevice;

/* The "MBS" create handler for data "type" "slave": 0; -1 no memory; -2
 * neither "tcp_bind" nor "port" (inner -1), no Modbus master registry (the
 * service is not started, inner -2) or the daemon cannot be set up (inner
 * -3), logged with the inner code. The daemon path is the registry's. */
int ModbusSlaveDevice_Create(struct VirtualManagerModel *model, void *context, json_t *data,
                             struct VirtualDevice *device);
/* 0, -1 no such device or no record: stops the daemon, removes the points
 * it made and frees the record. */
int ModbusSlaveDevice_Destroy(void *context, const char *deviceId);
/* Publishes every input point with a new value; 1 done (or the daemon not
 * ready), 0 a table update failed. */
int ModbusSlaveDevice_Work(ModbusSlaveDevice *device);
