/* The device model "MBS" ("Modbus Device", category "device"): a device
 * whose data "type" is "master" is a Modbus unit the controller polls
 * (ModbusMasterDevice.h), "slave" makes the controller a Modbus slave
 * (ModbusSlaveDevice.h). The Modbus service registers it on every start. */
#pragma once

#include <stdint.h>

struct VirtualDevice;
struct VirtualManagerModel;
typedef struct json_t json_t;

constexpr const char *MBS_MODEL_ID = "MBS";

/* Registers the model with its handlers; one already registered (an
 * earlier start) is given the handlers again, and its devices that have
 * no object (the service stopped since) are built again from their data.
 * 0, -1 the registration failed (logged). */
int MBS_Register(void);

/* Create: the handler of data "type": -1 no "type", -2 an unknown one,
 * else the handler's result. Destroy: -1 no such device, else the handler's
 * result (the slave path for data "type" "slave", the master path
 * otherwise). */
int MBS_Create(struct VirtualManagerModel *model, void *context, json_t *data, struct VirtualDevice *device);
int MBS_Destroy(void *context, const char *deviceId);

/* 1 when the device's data "type" is "slave". */
int MBS_IsSlave(struct VirtualDevice *device);
/* 1 when the device belongs to the "MBS" model. */
int MBS_IsModbusDevice(struct VirtualDevice *device);
