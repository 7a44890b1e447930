/* The Modbus service "Modbus": Modbus RTU and TCP devices through the Modbus
 * daemon, as virtual devices of model "MBS". Starting it creates the master
 * registry with the daemon path and registers the model; every step lets
 * each "MBS" device write its changed inputs; stopping destroys the
 * devices' objects and the registry, which stops every daemon (the devices
 * stay in the device model and are built again at the next start).
 *
 * The service is owner-gated: its settings ("daemon_path", the program
 * every Modbus daemon runs) change only at owner level. */
#pragma once

#include <stdint.h>

#include "Libs/Modbus/ModbusDaemon.h"

struct Service;
typedef struct json_t json_t;

extern const char *const MODBUSSERVICE_UUID;          /* "a3f7c2d1-5e84-4b09-91ac-6d2e8f305c17" */
constexpr const char *MODBUSSERVICE_DEFAULT_DAEMON = "/usr/bin/ModbusDaemon";

typedef struct ModbusService {
    struct Service *service;
    char daemonPath[MODBUSDAEMON_PATH_MAX + 1];
} ModbusService;

/* NULL before ModbusService_Initialize and after ModbusService_Dispose. */
extern ModbusService *g_ModbusService;

/* Registers the service (enabled by default) and fills its callbacks: 0;
 * 1 it exists; -1 no memory; -2 the registration failed (logged). */
int ModbusService_Initialize(void);
/* Unregisters the service (stopping it) and frees the state. */
void ModbusService_Dispose(void);

/* The service's callbacks (context: the state). Configure: {"daemon_path":
 * the path in use}, NULL (nothing changed) for a path that is not absolute
 * or longer than 255 characters; a new path is used by every later start of
 * a daemon, also of those running now. Start: 0, -1 the registry could not
 * be made. Work: 1 every "MBS" device is done, 0 otherwise (also without
 * the device manager). Stop: 0. */
json_t *ModbusService_Configure(void *context, json_t *config);
int ModbusService_Start(void *context);
int ModbusService_Work(void *context, uint64_t now);
int ModbusService_Stop(void *context);
