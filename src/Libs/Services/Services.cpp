/* stands in until the service framework is built */
/* The lifecycle alone: the registry keeps the services, its task starts
 * the enabled ones once a second, each running service's task calls its
 * OnWork, and disposing stops them last registered first. There are no
 * documents and no sessions yet: nothing is stored, and every request is
 * refused. */
#include "Libs/Services/Services.h"

#include "Libs/NLog/NLog.h"
#include "Libs/WAllocator/WAllocator.h"

#include <string.h>

static const char *TAG = "Service";
static const char *SERVICES_TAG = "Services";

static const uint64_t SERVICES_WALK_PERIOD = 1000;
static const uint64_t SERVICE_IDLE_PERIOD = 1000;

Services *g_Services;

static void Service_CopyText(char *out, size_t size, const char *text)
{
    snprintf(out, size, "%s", text ? text : "");
}

int Service_Initialize(Service *service, const char *uuidText, const char *name, const char *icon, uint8_t defaultEnabled)
{
    if (!service)
        return -1;
    memset(service, 0, sizeof(*service));
    if (!uuidText || uuid_Parse(&service->uuid, uuidText) != 0)
        return -1;
    Service_CopyText(service->name, sizeof(service->name), name);
    Service_CopyText(service->icon, sizeof(service->icon), icon);
    service->enabled = defaultEnabled ? 1 : 0;
    return 0;
}

int Service_InitializePtr(const char *uuidText, const char *name, const char *icon, uint8_t defaultEnabled, Service **out)
{
    Service *service = (Service *)WAllocator_Calloc(sizeof(Service));
    if (!service)
        return -1;
    int result = Service_Initialize(service, uuidText, name, icon, defaultEnabled);
    if (result != 0) {
        NLOG_ERR(TAG, "Service_InitializePtr: Failed to initialize Service. Errorocode: %i", result);
        WAllocator_Free(service);
        return -2;
    }
    if (out)
        *out = service;
    return 0;
}

int Service_Start(Service *service)
{
    if (service->running)
        return 1;
    Service_SetConfig(service, NULL);
    if (service->callbacks.OnStart) {
        int result = service->callbacks.OnStart(service->callbacks.ctx);
        if (result != 0) {
            NLOG_ERR(TAG, "Service_Work(%s): Failed to start > Errorcode = %i", service->uuid.text, result);
            return -1;
        }
    }
    if (!service->task)
        service->task = StateMachineWorker_CreateTask(service, Service_TaskFunc, "Service", service->name);
    if (!service->task) {
        NLOG_ERR(TAG, "Service_Work(%s): Failed to create task!", service->uuid.text);
        /* Started but without its task: its OnStop undoes the start. */
        service->running = 1;
        Service_Stop(service);
        return -2;
    }
    service->running = 1;
    return 0;
}

int Service_Stop(Service *service)
{
    if (service->task) {
        StateMachineWorker_DeleteTask(service->task);
        service->task = NULL;
    }
    if (!service->running)
        return 1;
    if (service->callbacks.OnStop) {
        int result = service->callbacks.OnStop(service->callbacks.ctx);
        if (result != 0) {
            NLOG_ERR(TAG, "Service_Work(%s): Failed to stop > Errorcode = %i", service->uuid.text, result);
            return -1;
        }
    }
    service->running = 0;
    return 0;
}

void Service_Work(Service *service)
{
    if (service->enabled && !service->running)
        Service_Start(service);
    else if (!service->enabled && service->running)
        Service_Stop(service);
}

int Service_Enable(Service *service)
{
    if (!service)
        return -1;
    service->enabled = 1;
    Service_Start(service);
    return 0;
}

int Service_Disable(Service *service)
{
    if (!service)
        return -1;
    service->enabled = 0;
    Service_Stop(service);
    return 0;
}

json_t *Service_GetConfig(Service *service)
{
    (void)service;
    return NULL;
}

/* The service sees its settings proposed (an empty object: none are
 * stored); what it answers is not kept. */
int Service_SetConfig(Service *service, json_t *proposed)
{
    if (!service->callbacks.OnConfigure)
        return -1;
    json_t *offered = proposed ? json_incref(proposed) : json_object();
    json_t *effective = service->callbacks.OnConfigure(service->callbacks.ctx, offered);
    json_decref(offered);
    if (!effective) {
        NLOG_ERR(TAG, "Failed to configure service %s!", service->uuid.text);
        return -3;
    }
    json_decref(effective);
    return 1;
}

int Service_UpdateConfig(Service *service, json_t *settings)
{
    if (!settings)
        return -1;
    return Service_SetConfig(service, settings);
}

int Service_LoadConfig(Service *service)
{
    (void)service;
    return -1;
}

int Service_SaveConfig(Service *service, uint8_t reset)
{
    (void)service;
    (void)reset;
    return -2;
}

int Service_MessageReceived(void *context, struct ComMessage *message, json_t *request, json_t **reply, uint64_t now)
{
    (void)context;
    (void)message;
    (void)request;
    (void)reply;
    (void)now;
    return -403;
}

int Service_TaskFunc(StateMachineTask *task, uint64_t now)
{
    Service *service = (Service *)task->ctx;
    if (service->callbacks.OnWork && service->callbacks.OnWork(service->callbacks.ctx, now) == 1)
        StateMachineWorker_SuspendTask(task, SERVICE_IDLE_PERIOD);
    return 0;
}

void Service_Dispose(Service *service)
{
    if (!service)
        return;
    if (Service_Stop(service) < 0) {
        NLOG_ERR(TAG, "Service_Dispose(%s): Failed to stop service!", service->uuid.text);
        return;
    }
    json_decref(service->document);
    service->document = NULL;
}

void Service_DisposePtr(Service **service)
{
    if (!service || !*service)
        return;
    Service_Dispose(*service);
    WAllocator_Free(*service);
    *service = NULL;
}

int Services_InitializeGlobal(void)
{
    if (g_Services)
        return 1;
    Services *registry = (Services *)WAllocator_Calloc(sizeof(Services));
    if (!registry)
        return -1;
    LinkedList_Initialize(&registry->services);
    registry->task = StateMachineWorker_CreateTask(registry, Services_Work, "Services", NULL);
    if (!registry->task) {
        WAllocator_Free(registry);
        return -2;
    }
    g_Services = registry;
    Services_LoadDynamics();
    return 0;
}

int Services_Register(const char *uuidText, const char *name, const char *icon, uint8_t defaultEnabled, Service **out)
{
    Service *service = NULL;
    int result = g_Services ? Service_InitializePtr(uuidText, name, icon, defaultEnabled, &service) : -3;
    if (result == 0 && LinkedList_AddLast(&g_Services->services, service) != 0) {
        Service_DisposePtr(&service);
        result = -1;
    }
    if (result != 0) {
        NLOG_ERR(SERVICES_TAG, "{Services} Services_Register: Failed to initialize Service. Errorocode: %i", result);
        return -1;
    }
    if (out)
        *out = service;
    return 0;
}

int Services_Unregister(Service *service)
{
    if (!g_Services || g_Services->disposing || !service)
        return 0;
    if (LinkedList_Remove(&g_Services->services, service))
        Service_DisposePtr(&service);
    return 0;
}

int Services_Get(const char *uuidText, Service **out)
{
    if (!g_Services || !uuidText)
        return 1;
    for (LinkedListNode *node = g_Services->services.head; node; node = node->next) {
        Service *service = (Service *)node->data;
        if (strcmp(service->uuid.text, uuidText) == 0) {
            if (out)
                *out = service;
            return 0;
        }
    }
    return 1;
}

LinkedList *Services_GetList(void)
{
    return g_Services ? &g_Services->services : NULL;
}

/* Dynamic apps live in their documents, which are not read yet. */
void Services_LoadDynamics(void)
{
}

/* Reads next only after the call, so services that an OnStart appends are
 * reached in the same walk. */
int Services_Work(StateMachineTask *task, uint64_t now)
{
    (void)now;
    Services *registry = (Services *)task->ctx;
    for (LinkedListNode *node = registry->services.head; node; node = node->next)
        Service_Work((Service *)node->data);
    StateMachineWorker_SuspendTask(task, SERVICES_WALK_PERIOD);
    return 0;
}

int Services_JSONMessageReceived(void *context, struct ComMessage *message, json_t *request, json_t **reply, uint64_t now)
{
    (void)context;
    (void)message;
    (void)request;
    (void)reply;
    (void)now;
    return -403;
}

void Services_DisposeGlobal(void)
{
    Services *registry = g_Services;
    if (!registry)
        return;
    registry->disposing = 1;
    while (registry->services.count > 0) {
        Service *service = (Service *)LinkedList_RemoveLast(&registry->services);
        Service_DisposePtr(&service);
    }
    LinkedList_Dispose(&registry->services);
    if (registry->task)
        StateMachineWorker_DeleteTask(registry->task);
    g_Services = NULL;
    WAllocator_Free(registry);
}
