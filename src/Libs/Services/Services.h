/* The service framework: every application component of the controller is
 * a Service with a settings document "apps/%s/config.json" (the service
 * uuid), a session of its own, an enabled flag that clients switch, and
 * callbacks for start, configuration, messages, periodic work and stop.
 *
 * The registry's task "Services" walks the services once a second in
 * registration order, starting the enabled ones and stopping the disabled
 * ones; services registered during the walk (by an OnStart) are reached in
 * the same walk. A running service has a task "Service/<name>" that calls
 * its OnWork. Disposing the registry stops and frees every service, the
 * last registered first.
 *
 * Documents "apps/%s/config.json" ({"version": 1, "enabled", "app"}) are
 * replaced crash-safely (".tmp", sync, rename). Settings change only
 * through Service_SetConfig, which passes them through OnConfigure and
 * writes them only when their content changed.
 *
 * Requests: a service's session takes only decrypted requests, authorized
 * at owner level for an owner-gated service, else at ordinary access
 * ("read_config", "write_config", then OnMessage); the registry's session
 * answers "Discover", "list", "enable" and "disable" ({"id"}).
 *
 * Single thread: every callback runs inside a task turn or a session
 * handler of the main loop. */
#pragma once

#include <jansson.h>
#include <stdint.h>

#include "Libs/LinkedList/LinkedList.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/uuid/uuid.h"

struct ComMessage;
struct wComSession;

constexpr uint32_t SERVICE_NAME_MAX = 64;     /* characters */
constexpr uint32_t SERVICE_ICON_MAX = 16;     /* characters */

/* Each service's session is a child of the core session with the service
 * uuid as its channel; the registry's has the channel "STRING(Services)". */
constexpr const char *SERVICE_SESSION_UTILIZER = "2e52ee94-b3e4-409e-9985-c25f4537de63";
constexpr const char *SERVICES_SESSION_CHANNEL = "STRING(Services)";
constexpr const char *SERVICES_SESSION_UTILIZER = "ad12608c-d1be-4e02-bdfc-3ba71151f3c6";

/* The slots a service's owner fills after Services_Register; each may be
 * empty. ctx is the first argument of every callback. */
typedef struct ServiceCallbacks {
    void *ctx;
    int (*OnStart)(void *ctx);                                  /* 0 started, else failed */
    json_t *(*OnConfigure)(void *ctx, json_t *proposed);        /* the effective settings (new value), NULL failed */
    int (*OnMessage)(void *ctx, struct ComMessage *message, json_t *request, json_t **reply, uint64_t now);
    int (*OnWork)(void *ctx, uint64_t now);                     /* 1: nothing more to do for 1000 ms */
    int (*OnStop)(void *ctx);                                   /* 0 stopped, else failed (stays running) */
} ServiceCallbacks;

typedef struct Service {
    struct uuid uuid;                       /* identity; its text names the folder and document */
    char name[SERVICE_NAME_MAX + 1];
    char icon[SERVICE_ICON_MAX + 1];
    json_t *document;                       /* {"version": 1, "enabled", "app"}, or NULL */
    struct wComSession *session;            /* spawned from the core session, or NULL */
    uint8_t enabled;                        /* wanted state, persisted as "enabled" */
    uint8_t running;                        /* between a successful start and stop */
    uint8_t ownerGated;                     /* requests and enable/disable need owner level */
    const char *publicMethod;               /* one method passed on without authorization, or NULL */
    ServiceCallbacks callbacks;
    StateMachineTask *task;                 /* while running */
} Service;

typedef struct Services {
    StateMachineTask *task;                 /* "Services" */
    struct wComSession *session;            /* "STRING(Services)" */
    LinkedList services;                    /* Service, registration order */
    uint8_t disposing;
} Services;

/* NULL before Services_InitializeGlobal and after Services_DisposeGlobal. */
extern Services *g_Services;

/* Registry */
int Services_InitializeGlobal(void);        /* 0, 1 exists already, -1 no memory, -2 no task */
/* 0 (and *out set when given), -1 the service could not be made (logged) */
int Services_Register(const char *uuidText, const char *name, const char *icon, uint8_t defaultEnabled, Service **out);
int Services_Unregister(Service *service);  /* 0; ignored while the registry is being disposed */
int Services_Get(const char *uuidText, Service **out);      /* 0 found, 1 not found (exact text) */
LinkedList *Services_GetList(void);         /* NULL without a registry */
void Services_LoadDynamics(void);
int Services_Work(StateMachineTask *task, uint64_t now);    /* the registry task's callback */
/* -403 refused; "enable"/"disable": -1 no "id", -2 no such service, -403
 * owner-gated and not owner level, -3 not saved, -4 the controller service
 * cannot be disabled; 0 otherwise. */
int Services_JSONMessageReceived(void *context, struct ComMessage *message, json_t *request, json_t **reply, uint64_t now);
void Services_DisposeGlobal(void);

/* One service */
int Service_Initialize(Service *service, const char *uuidText, const char *name, const char *icon, uint8_t defaultEnabled);
                                            /* 0, -1 the uuid does not parse, -2 folder or document not made */
int Service_InitializePtr(const char *uuidText, const char *name, const char *icon, uint8_t defaultEnabled, Service **out);
                                            /* 0, -1 no memory, -2 set-up failed (logged, record freed) */
int Service_Start(Service *service);        /* 0, 1 already running, -1 OnStart failed, -2 no task */
int Service_Stop(Service *service);         /* 0, 1 not running, -1 OnStop failed */
void Service_Work(Service *service);        /* enabled and stopped: start; disabled and running: stop */
int Service_Enable(Service *service);       /* 0, -1 no service, -2 not saved (the flag is changed) */
int Service_Disable(Service *service);
json_t *Service_GetConfig(Service *service);                /* new reference to "app", or NULL */
/* 0 stored, 1 unchanged (same content), -1 no OnConfigure, -3 OnConfigure
 * gave none, -5 not saved. */
int Service_SetConfig(Service *service, json_t *proposed);
int Service_UpdateConfig(Service *service, json_t *settings); /* Service_SetConfig's result, -1 no settings, -2/-3 copy failed */
int Service_LoadConfig(Service *service);   /* 0, -1 unreadable, -2 unknown version */
/* With reset (or without a document) the document becomes the defaults
 * {"version": 1, "enabled", "app": {}} first. 0, -2 not saved. */
int Service_SaveConfig(Service *service, uint8_t reset);
/* -1 not decrypted, -403 refused, -1 "write_config" failed, else 0 or OnMessage's code. */
int Service_MessageReceived(void *context, struct ComMessage *message, json_t *request, json_t **reply, uint64_t now);
int Service_TaskFunc(StateMachineTask *task, uint64_t now);
void Service_Dispose(Service *service);
void Service_DisposePtr(Service **service);
