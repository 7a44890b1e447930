/* The service framework: lifecycle, settings documents, the per-service
 * sessions and the registry's session "STRING(Services)". */
#include "Libs/Services/Services.h"

#include "VaruRori.h"
#include "VexaController.h"

#include "Libs/Communication/ComMessage.h"
#include "Libs/Folder/Folder.h"
#include "Libs/JSON/JSON.h"
#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wCom/wComSession.h"

#include <stdio.h>
#include <string.h>

static const char *TAG = "Service";
static const char *SERVICES_TAG = "Services";

static const uint64_t SERVICES_WALK_PERIOD = 1000;
static const uint64_t SERVICE_IDLE_PERIOD = 1000;
static const int32_t SERVICE_DOCUMENT_VERSION = 1;
static const size_t SERVICE_PATH_SIZE = 128;

Services *g_Services;

static void Service_CopyText(char *out, size_t size, const char *text)
{
    snprintf(out, size, "%s", text ? text : "");
}

static void Service_DocumentPath(const Service *service, char *path, size_t size)
{
    snprintf(path, size, "apps/%s/config.json", service->uuid.text);
}

static const char *Service_MethodText(const ComMessage *message)
{
    if (!message || message->method.type != STRING)
        return NULL;
    return (const char *)message->method.value;
}

static void Service_SpawnSession(Service *service)
{
    ComValue channel;
    ComValue_Clear(&channel);
    channel.type = UUID;
    channel.length = UUID_SIZE;
    memcpy(channel.value, service->uuid.data, UUID_SIZE);
    int result = VaruRori_SpawnSession(&channel, SERVICE_SESSION_UTILIZER, &service->session);
    if (result != 0) {
        NLOG_ERR(TAG, "Service_Initialize(%s): Failed to spawn session > Errorcode = %i", service->uuid.text, result);
        service->session = NULL;
        return;
    }
    service->session->handlers.context = service;
    service->session->handlers.JSONMessageReceived = Service_MessageReceived;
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

    char folder[SERVICE_PATH_SIZE];
    snprintf(folder, sizeof(folder), "apps/%s", service->uuid.text);
    int result = Folder_CreateRecursive(folder);
    if (result != 0) {
        NLOG_ERR(TAG, "Service_Initialize(%s): Failed to create folder > Errorcode = %i", service->uuid.text, result);
        return -2;
    }
    if (Service_LoadConfig(service) != 0) {
        result = Service_SaveConfig(service, 1);
        if (result != 0) {
            NLOG_ERR(TAG, "Service_Initialize(%s): Failed to save config.json > Errorcode = %i", service->uuid.text,
                     result);
            json_decref(service->document);
            service->document = NULL;
            return -2;
        }
    }
    Service_SpawnSession(service);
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
    json_t *stored = Service_GetConfig(service);
    Service_SetConfig(service, stored);
    json_decref(stored);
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

/* The task handle is cleared here, so a later start makes a new task
 * instead of keeping a handle the worker has already freed. */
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

/* The wanted state into the document, which is saved. */
static int Service_StoreEnabled(Service *service, uint8_t enabled, const char *operation)
{
    service->enabled = enabled;
    int result = -2;
    if (service->document && json_object_set_new(service->document, "enabled", json_boolean(enabled)) == 0)
        result = Service_SaveConfig(service, 0);
    else
        result = Service_SaveConfig(service, 1);
    if (result != 0) {
        NLOG_ERR(TAG, "%s(%s): Failed to save config.json > Errorcode = %i", operation, service->uuid.text, result);
        return -2;
    }
    return 0;
}

int Service_Enable(Service *service)
{
    if (!service)
        return -1;
    int result = Service_StoreEnabled(service, 1, "Service_Enable");
    Service_Start(service);
    return result;
}

int Service_Disable(Service *service)
{
    if (!service)
        return -1;
    int result = Service_StoreEnabled(service, 0, "Service_Disable");
    Service_Stop(service);
    return result;
}

json_t *Service_GetConfig(Service *service)
{
    if (!service || !service->document)
        return NULL;
    json_t *app = json_object_get(service->document, "app");
    return app ? json_incref(app) : NULL;
}

/* Settings are compared by content, so the same settings in another key
 * order are not written again. */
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
    json_t *current = service->document ? json_object_get(service->document, "app") : NULL;
    if (current && json_equal(current, effective)) {
        json_decref(effective);
        return 1;
    }
    if (!service->document) {
        Service_SaveConfig(service, 1);
        if (!service->document) {
            json_decref(effective);
            NLOG_ERR(TAG, "Failed to save service config! Errorcode: %i", -2);
            return -5;
        }
    }
    json_object_set_new(service->document, "app", effective);
    int result = Service_SaveConfig(service, 0);
    if (result != 0) {
        NLOG_ERR(TAG, "Failed to save service config! Errorcode: %i", result);
        return -5;
    }
    return 0;
}

int Service_UpdateConfig(Service *service, json_t *settings)
{
    if (!service || !settings)
        return -1;
    json_t *current = Service_GetConfig(service);
    json_t *merged = current ? json_deep_copy(current) : json_object();
    json_decref(current);
    if (!merged) {
        NLOG_ERR(TAG, "Service_UpdateConfig: Failed to copy the current config");
        return -2;
    }
    json_t *incoming = json_deep_copy(settings);
    if (!incoming) {
        json_decref(merged);
        NLOG_ERR(TAG, "Service_UpdateConfig: Failed to copy the incoming config");
        return -3;
    }
    jansson_update(incoming, merged);
    json_decref(incoming);
    int result = Service_SetConfig(service, merged);
    json_decref(merged);
    return result;
}

/* A version-1 document whose "enabled" cannot be read keeps the default
 * state and is rewritten with it, its "app" settings kept. */
int Service_LoadConfig(Service *service)
{
    json_decref(service->document);
    service->document = NULL;
    char path[SERVICE_PATH_SIZE];
    Service_DocumentPath(service, path, sizeof(path));
    json_error_t error;
    json_t *document = jansson_load_file(path, 0, &error);
    if (!document || !json_is_object(document)) {
        NLOG_ERR(TAG, "Service_LoadConfig(%s): Failed to load config.json > %s", service->uuid.text,
                 document ? "not an object" : error.text);
        json_decref(document);
        return -1;
    }
    json_t *version = json_object_get(document, "version");
    int32_t number = json_is_integer(version) ? (int32_t)json_integer_value(version) : SERVICE_DOCUMENT_VERSION;
    if (version && number != SERVICE_DOCUMENT_VERSION) {
        NLOG_ERR(TAG, "Service_LoadConfig(%s): Unknown version > %i", service->uuid.text, number);
        json_decref(document);
        return -2;
    }
    service->document = document;
    json_t *enabled = json_object_get(document, "enabled");
    if (json_is_boolean(enabled)) {
        service->enabled = json_is_true(enabled) ? 1 : 0;
        return 0;
    }
    json_object_set_new(document, "enabled", json_boolean(service->enabled));
    Service_SaveConfig(service, 0);
    return 0;
}

/* Written crash-safely, like config.json: a power cut mid-write leaves the
 * old document, never a torn one that would reset the service. */
int Service_SaveConfig(Service *service, uint8_t reset)
{
    if (reset || !service->document) {
        json_t *fresh = json_pack("{s:i, s:b, s:{}}", "version", SERVICE_DOCUMENT_VERSION, "enabled",
                                  (int)service->enabled, "app");
        if (!fresh)
            return -2;
        json_decref(service->document);
        service->document = fresh;
    }
    char path[SERVICE_PATH_SIZE];
    Service_DocumentPath(service, path, sizeof(path));
    int result = jansson_dump_file_atomic(service->document, path, JSON_INDENT(1));
    if (result != 0) {
        NLOG_ERR(TAG, "Service_SaveConfig(%s): Failed to save config.json > Errorcode = %i", service->uuid.text,
                 result);
        return -2;
    }
    return 0;
}

static int Service_IsDecrypted(const ComMessage *message)
{
    return message->cryptography.RSA_Decrypted || message->cryptography.AES_Decrypted;
}

int Service_MessageReceived(void *context, struct ComMessage *message, json_t *request, json_t **reply, uint64_t now)
{
    Service *service = (Service *)context;
    if (!service || !message || !Service_IsDecrypted(message))
        return -1;
    const char *method = Service_MethodText(message);
    int isPublic = method && service->publicMethod && strcmp(method, service->publicMethod) == 0;
    int32_t scope = service->ownerGated ? OWNERTRUST_SCOPE_OWNER : OWNERTRUST_SCOPE_ACCESS;
    if (!isPublic && OwnerTrust_AuthorizeMessage(message, scope) != 1)
        return -403;
    if (method && strcmp(method, "read_config") == 0) {
        *reply = Service_GetConfig(service);
        return 0;
    }
    if (method && strcmp(method, "write_config") == 0) {
        if (Service_UpdateConfig(service, request) < 0)
            return -1;
        *reply = Service_GetConfig(service);
        return 0;
    }
    if (!service->callbacks.OnMessage)
        return 0;
    return service->callbacks.OnMessage(service->callbacks.ctx, message, request, reply, now);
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
    int stopped = Service_Stop(service);
    /* The session goes whatever the stop said: its handlers name this
     * record, which its owner frees next. */
    if (service->session) {
        VaruRori_UnSpawnSession(service->session);
        service->session = NULL;
    }
    if (stopped < 0) {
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

static void Services_SpawnSession(Services *registry)
{
    ComValue channel;
    if (ComValue_Parse(SERVICES_SESSION_CHANNEL, &channel) <= 0)
        return;
    if (VaruRori_SpawnSession(&channel, SERVICES_SESSION_UTILIZER, &registry->session) != 0) {
        registry->session = NULL;
        return;
    }
    registry->session->handlers.context = registry;
    registry->session->handlers.JSONMessageReceived = Services_JSONMessageReceived;
}

int Services_InitializeGlobal(void)
{
    if (g_Services)
        return 1;
    Services *registry = (Services *)WAllocator_Calloc(sizeof(Services));
    if (!registry)
        return -1;
    Folder_Create("apps");
    LinkedList_Initialize(&registry->services);
    registry->task = StateMachineWorker_CreateTask(registry, Services_Work, "Services", NULL);
    if (!registry->task) {
        WAllocator_Free(registry);
        return -2;
    }
    g_Services = registry;
    Services_SpawnSession(registry);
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

/* One folder of "apps": registered when its document marks a dynamic app
 * that is enabled. */
static void Services_LoadDynamic(const FolderItem *item)
{
    uuid id;
    if (!item->isDirectory || !uuid_Validate(item->name) || uuid_Parse(&id, item->name) != 0)
        return;
    char path[FOLDER_PATH_SIZE + sizeof("/config.json")];
    snprintf(path, sizeof(path), "%s/config.json", item->path);
    json_error_t error;
    json_t *document = jansson_load_file(path, 0, &error);
    if (!document)
        return;
    if (json_is_true(json_object_get(document, "dynamic")) && json_is_true(json_object_get(document, "enabled"))) {
        const char *name = JSON_getString(document, "app/name", "No Name", NULL);
        char nameCopy[SERVICE_NAME_MAX + 1];
        Service_CopyText(nameCopy, sizeof(nameCopy), name);
        Services_Register(id.text, nameCopy, "@", 1, NULL);
    }
    json_decref(document);
}

void Services_LoadDynamics(void)
{
    FolderIterator iterator;
    if (Folder_Open(&iterator, "apps/") != 0)
        return;
    while (Folder_HasNext(&iterator)) {
        FolderItem item;
        if (Folder_ReadItem(&iterator, &item) == 0)
            Services_LoadDynamic(&item);
        Folder_Next(&iterator);
    }
    Folder_Close(&iterator);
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

static json_t *Services_List(void)
{
    json_t *list = json_array();
    for (LinkedListNode *node = g_Services ? g_Services->services.head : NULL; node; node = node->next) {
        Service *service = (Service *)node->data;
        json_array_append_new(list, json_pack("{s:s, s:s, s:s, s:b}", "id", service->uuid.text, "name",
                                              service->name, "icon", service->icon, "enabled", (int)service->enabled));
    }
    return list;
}

/* "enable" and "disable": the controller service itself is never switched
 * off from outside, since that would take every client session with it. */
static int Services_Switch(ComMessage *message, json_t *request, json_t **reply, uint8_t enable)
{
    const char *id = json_string_value(json_object_get(request, "id"));
    if (!id)
        return -1;
    Service *service = NULL;
    if (Services_Get(id, &service) != 0)
        return -2;
    if (service->ownerGated && OwnerTrust_AuthorizeMessage(message, OWNERTRUST_SCOPE_OWNER) != 1)
        return -403;
    if (!enable && strcmp(service->uuid.text, VEXACONTROLLER_SERVICE_UUID) == 0) {
        *reply = json_string("The controller service cannot be disabled");
        return -4;
    }
    int result = enable ? Service_Enable(service) : Service_Disable(service);
    if (result != 0) {
        NLOG_ERR(SERVICES_TAG, enable ? "{Services} Failed to enable service %s! Errorcode: %i"
                                      : "{Services} Failed to disable service %s! Errorcode: %i",
                 service->uuid.text, result);
        return -3;
    }
    *reply = json_pack("{s:s, s:b}", "id", service->uuid.text, "enabled", (int)service->enabled);
    return 0;
}

int Services_JSONMessageReceived(void *context, struct ComMessage *message, json_t *request, json_t **reply, uint64_t now)
{
    (void)context;
    (void)now;
    if (OwnerTrust_AuthorizeMessage(message, OWNERTRUST_SCOPE_ACCESS) != 1)
        return -403;
    const char *method = Service_MethodText(message);
    if (!method)
        return 0;
    if (strcmp(method, "Discover") == 0) {
        *reply = json_object();
        return 0;
    }
    if (strcmp(method, "list") == 0) {
        *reply = Services_List();
        return 0;
    }
    if (strcmp(method, "enable") == 0)
        return Services_Switch(message, request, reply, 1);
    if (strcmp(method, "disable") == 0)
        return Services_Switch(message, request, reply, 0);
    return 0;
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
    if (registry->session)
        VaruRori_UnSpawnSession(registry->session);
    g_Services = NULL;
    WAllocator_Free(registry);
}
