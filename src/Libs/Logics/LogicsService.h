/* The logic engine's service "Logics": one container of running programs
 * (Logics.h), built at the controller's start, and the install and
 * removal of programs as "LOGIC" devices for the bundle installer.
 *
 * OnStart only confirms the wrapper; OnStop disposes the container with
 * every program, its session and its task, and nothing builds a new one
 * until the controller restarts. Single thread. */
#pragma once

#include <jansson.h>

struct Service;
struct Logics;

constexpr const char *LOGICSSERVICE_UUID = "b999e320-d113-4907-9ba5-3da944334b15";
constexpr const char *LOGICSSERVICE_NAME = "Logics";
constexpr const char *LOGICSSERVICE_ICON = "3132438";

typedef struct LogicsService {
    struct Service *service;
    struct Logics *logics;              /* NULL after a stop */
} LogicsService;

extern LogicsService *g_LogicsService;

/* 0; -1 no memory; -2 the service was not registered (nothing is left);
 * -3 the container failed (the service stays, without programs). Each
 * failure is logged. */
int LogicsService_Initialize(void);
int LogicsService_Start(void *context);     /* 0 while the wrapper exists, else -1 */
int LogicsService_Stop(void *context);      /* 0, -1 no wrapper */
void LogicsService_Dispose(void);           /* stops, unregisters and frees the wrapper */

/* Installs a program as the "LOGIC" device {"id", "name", "data":
 * document}; the caller keeps its reference. 0; -1 an argument missing;
 * -2/-3 the definition cannot be made; -4 the device was not created
 * (also when one of that id or name exists; logged). */
int LogicsService_RegisterLogic(const char *id, const char *name, json_t *document);
/* Removes the device of that id and disposes its program. 0; -1 no id;
 * -2 no such device; -3 the device could not be destroyed (logged). */
int LogicsService_UnregisterLogic(const char *id);
