/* The device manager: life cycle, models, device files, devices, point ids
 * and the routing of values between points. */
#include "Libs/VirtualDevice/VirtualManager.h"

#include "Libs/Folder/Folder.h"
#include "Libs/JSON/JSON.h"
#include "Libs/NLog/NLog.h"
#include "Libs/Scheduler/Scheduler.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/VirtualDevice/RemotePoints.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wCom/wComDevice.h"
#include "Libs/wCom/wComSession.h"
#include "Libs/wString/StringHelpers.h"
#include "VaruRori.h"

#include <stdio.h>
#include <string.h>

static const char *TAG = "VirtualManager";

VirtualManager *g_VirtualManager = nullptr;

/* ---- models ---- */

static int VirtualManager_LoadDevicesSchduler(void *context, uint64_t now, uint64_t wall, uint64_t next)
{
    (void)now;
    (void)wall;
    (void)next;
    if (context)
        VirtualManager_LoadDevices((VirtualManagerModel *)context);
    return 0;
}

static void VirtualManager_FreeModel(VirtualManagerModel *model)
{
    Scheduler_Remove(model);
    WAllocator_Free(model->category);
    WAllocator_Free(model->modelId);
    WAllocator_Free(model->displayName);
    WAllocator_Free(model);
}

static VirtualManagerModel *VirtualManager_AddModel(VirtualManager *manager, void *context, const char *category,
                                                    const char *modelId, const char *displayName)
{
    if (!manager || !category || !modelId || !displayName)
        return nullptr;
    VirtualManagerModel *model = (VirtualManagerModel *)WAllocator_Calloc(sizeof(VirtualManagerModel));
    if (!model)
        return nullptr;
    model->context = context;
    model->category = strdup_(category);
    model->modelId = strdup_(modelId);
    model->displayName = strdup_(displayName);
    if (!model->category || !model->modelId || !model->displayName ||
        LinkedList_AddLast(&manager->models, model) != 0) {
        VirtualManager_FreeModel(model);
        return nullptr;
    }
    /* The component fills its handlers right after registering; the files
     * are read once it has. */
    Scheduler_New(model, VirtualManager_LoadDevicesSchduler, VIRTUALMANAGER_LOAD_DELAY, 0);
    return model;
}

VirtualManagerModel *VirtualManager_RegisterModel(void *context, const char *category, const char *modelId,
                                                  const char *displayName)
{
    return VirtualManager_AddModel(g_VirtualManager, context, category, modelId, displayName);
}

VirtualManagerModel *VirtualManager_GetModel(const char *modelId)
{
    if (!g_VirtualManager || !modelId)
        return nullptr;
    for (LinkedListNode *node = g_VirtualManager->models.head; node; node = node->next) {
        VirtualManagerModel *model = (VirtualManagerModel *)node->data;
        if (strcmp(model->modelId, modelId) == 0)
            return model;
    }
    return nullptr;
}

static int VirtualManager_ModelInUse(VirtualManager *manager, VirtualManagerModel *model)
{
    for (LinkedListNode *node = manager->devices.head; node; node = node->next)
        if (((VirtualDevice *)node->data)->model == model)
            return 1;
    return 0;
}

/* A device outlives its model's registration; it must never reach a freed
 * record, nor a component's handler or context that may be gone. */
void VirtualManager_UnregisterModel(VirtualManagerModel *model)
{
    VirtualManager *manager = g_VirtualManager;
    if (!model)
        return;
    if (manager)
        LinkedList_Remove(&manager->models, model);
    if (!manager || !VirtualManager_ModelInUse(manager, model) ||
        LinkedList_AddLast(&manager->retiredModels, model) != 0) {
        VirtualManager_FreeModel(model);
        return;
    }
    Scheduler_Remove(model);
    VirtualManagerModel kept = *model;
    memset(model, 0, sizeof(*model));
    model->category = kept.category;
    model->modelId = kept.modelId;
    model->displayName = kept.displayName;
    model->selfManaged = kept.selfManaged;
    model->ownerLevel = kept.ownerLevel;
}

/* ---- life cycle ---- */

static void VirtualManager_Free(VirtualManager *manager)
{
    if (manager->exchangeSession) {
        RemotePoints_Dispose();
        wComSession_Dispose(manager->exchangeSession);
    }
    if (manager->clientSession)
        VaruRori_UnSpawnSession(manager->clientSession);
    WAllocator_Free(manager->folder);
    VirtualDevice *device;
    while ((device = (VirtualDevice *)LinkedList_RemoveFirst(&manager->devices)) != nullptr)
        VirtualDevice_DisposePtr(&device);
    LinkedList_Dispose(&manager->devices);
    VirtualManagerModel *model;
    while ((model = (VirtualManagerModel *)LinkedList_RemoveFirst(&manager->models)) != nullptr)
        VirtualManager_FreeModel(model);
    LinkedList_Dispose(&manager->models);
    while ((model = (VirtualManagerModel *)LinkedList_RemoveFirst(&manager->retiredModels)) != nullptr)
        VirtualManager_FreeModel(model);
    LinkedList_Dispose(&manager->retiredModels);
    if (manager->task)
        StateMachineWorker_DeleteTask(manager->task);
    WAllocator_Free(manager);
}

/* Without a cloud network device (a controller not provisioned into a
 * network) the local device model still runs; only the exchange with
 * other controllers is missing. */
static int VirtualManager_OpenExchange(VirtualManager *manager)
{
    wComDevice *cloud = VaruRori_GetCloudDevice();
    if (!cloud) {
        NLOG_WRN(TAG, "VirtualManager_Initialize: no cloud network device, running without the point exchange");
        return 0;
    }
    ComValue function, channel;
    if (ComValue_Parse(VIRTUALMANAGER_EXCHANGE_FUNCTION, &function) <= 0 ||
        ComValue_Parse(VIRTUALMANAGER_EXCHANGE_CHANNEL, &channel) <= 0)
        return -1;
    if (wComDevice_CreateSession(cloud, VIRTUALMANAGER_EXCHANGE_UTILIZER, &function, &channel, nullptr,
                                 &manager->exchangeSession) != 0) {
        manager->exchangeSession = nullptr;
        return -1;
    }
    return RemotePoints_Initialize(manager->exchangeSession) == 0 ? 0 : -1;
}

static int VirtualManager_OpenClientSession(VirtualManager *manager)
{
    ComValue channel;
    if (ComValue_Parse(VIRTUALMANAGER_CLIENT_CHANNEL, &channel) <= 0)
        return -2;
    int result = VaruRori_SpawnSession(&channel, VIRTUALMANAGER_CLIENT_UTILIZER, &manager->clientSession);
    if (result != 0) {
        NLOG_ERR(TAG, "VirtualManager_Initialize: VaruRori_SpawnSession failed: %i", result);
        manager->clientSession = nullptr;
        return -2;
    }
    manager->clientSession->handlers = {manager, nullptr, nullptr, VirtualManager_JSON_Received};
    return 0;
}

static int VirtualManager_Setup(VirtualManager *manager)
{
    if (VirtualManager_OpenExchange(manager) != 0)
        return -1;
    int result = VirtualManager_OpenClientSession(manager);
    if (result != 0)
        return result;
    manager->folder = strdup_(VIRTUALMANAGER_FOLDER);
    if (!manager->folder)
        return -3;
    if (Folder_Create(manager->folder) < 0) {
        NLOG_ERR(TAG, "Failed to create folder: %s", manager->folder);
        return -4;
    }
    manager->hashDirty = 1;
    if (!VirtualManager_AddModel(manager, manager, "process", "process", "Process controller"))
        return -1;
    manager->task = StateMachineWorker_CreateTask(manager, VirtualManager_TaskWork, VIRTUALMANAGER_TASK_NAME, nullptr);
    return manager->task ? 0 : -1;
}

/* The manager is published only once it is whole: a caller never finds a
 * half-made one. */
int VirtualManager_Initialize(void)
{
    if (g_VirtualManager)
        return 1;
    VirtualManager *manager = (VirtualManager *)WAllocator_Calloc(sizeof(VirtualManager));
    if (!manager)
        return -1;
    LinkedList_Initialize(&manager->models);
    LinkedList_Initialize(&manager->devices);
    LinkedList_Initialize(&manager->retiredModels);
    int result = VirtualManager_Setup(manager);
    if (result != 0) {
        VirtualManager_Free(manager);
        return result;
    }
    g_VirtualManager = manager;
    return 0;
}

/* The sessions go with the manager: a request arriving later must not
 * reach a freed record. */
void VirtualManager_Dispose(void)
{
    VirtualManager *manager = g_VirtualManager;
    if (!manager)
        return;
    g_VirtualManager = nullptr;
    VirtualManager_Free(manager);
}

int VirtualManager_TaskWork(StateMachineTask *task, uint64_t now)
{
    (void)task;
    return VirtualManager_Work(now);
}

int VirtualManager_Work(uint64_t now)
{
    VirtualManager *manager = g_VirtualManager;
    if (!manager)
        return 0;
    if (manager->heartbeatTime && now > manager->heartbeatTime + VIRTUALMANAGER_HEARTBEAT_TIMEOUT) {
        NLOG_WRN(TAG, "VirtualManager_Work: Heartbeat timeout");
        manager->heartbeatTime = 0;
    }
    for (LinkedListNode *node = manager->devices.head; node; node = node->next)
        VirtualDevice_Work((VirtualDevice *)node->data, now);
    VirtualManager_PumpUpdates();
    RemotePoints_Work(now);
    return 0;
}

/* ---- device files ---- */

static int VirtualManager_CreateOn(VirtualManagerModel *model, json_t *definition, VirtualDevice **out);

int VirtualManager_LoadDevice(VirtualManagerModel *model, const char *deviceId)
{
    if (!g_VirtualManager || !model || !deviceId)
        return -1;
    char path[512];
    snprintf(path, sizeof(path), "%s/%s.%s", g_VirtualManager->folder, deviceId, model->modelId);
    int fromCopy;
    json_t *document = jansson_load_store(path, JSON_OBJECT, "device file", &fromCopy);
    if (!document) {
        NLOG_ERR(TAG, "Failed to load virtual device data from file: %s", path);
        return -1;
    }
    int result = 0;
    if (!model->create) {
        result = -4;
    } else if (!json_is_object(json_object_get(document, "data"))) {
        NLOG_ERR(TAG, "Data object missing in device file: %s", path);
        result = -5;
    } else {
        /* The file's name names the device: an "id" missing from the file,
         * or one that differs, would otherwise make a new file at every
         * start. */
        json_object_set_new(document, "id", json_string(deviceId));
        int created = VirtualManager_CreateOn(model, document, nullptr);
        if (created != 0) {
            NLOG_ERR(TAG, "VirtualManager_LoadDevice: VirtualManager_CreateDevice(%s) failed with error code: %d",
                     deviceId, created);
            result = -2;
        }
    }
    json_decref(document);
    return result;
}

static int VirtualManager_IsDeviceFile(VirtualManagerModel *model, FolderItem *item, uuid *id)
{
    return !item->isDirectory && strlen(item->name) >= 8 && strcmp(item->extension, model->modelId) == 0 &&
           uuid_tryParse(id, item->name) == 1;
}

int VirtualManager_LoadDevices(VirtualManagerModel *model)
{
    if (!g_VirtualManager || !model || model->selfManaged || !model->create)
        return 0;
    FolderIterator iterator;
    if (strlen(Folder_GetFullPath(g_VirtualManager->folder)) >= FOLDER_PATH_SIZE ||
        Folder_Open(&iterator, g_VirtualManager->folder) != 0)
        return 0;
    for (; Folder_HasNext(&iterator); Folder_Next(&iterator)) {
        FolderItem item;
        uuid id;
        if (Folder_ReadItem(&iterator, &item) != 0 || !VirtualManager_IsDeviceFile(model, &item, &id))
            continue;
        int result = VirtualManager_LoadDevice(model, id.text);
        if (result != 0)
            NLOG_ERR(TAG, "VirtualManager_LoadDevices(%s): %i", item.path, result);
    }
    Folder_Close(&iterator);
    return 0;
}

/* ---- devices ---- */

/* The first device for which matches holds: 0 (and out), or 1. */
static int VirtualManager_FindDevice(int (*matches)(VirtualDevice *, const char *), const char *text,
                                     VirtualDevice **out)
{
    if (!g_VirtualManager || !text)
        return 1;
    for (LinkedListNode *node = g_VirtualManager->devices.head; node; node = node->next) {
        VirtualDevice *device = (VirtualDevice *)node->data;
        if (matches(device, text)) {
            if (out)
                *out = device;
            return 0;
        }
    }
    return 1;
}

static int VirtualManager_HasId(VirtualDevice *device, const char *id)
{
    return strcmp(device->id.text, id) == 0;
}

static int VirtualManager_HasName(VirtualDevice *device, const char *name)
{
    return strcmp(VirtualDevice_GetName(device), name) == 0;
}

int VirtualManager_GetDeviceByID(const char *deviceId, VirtualDevice **out)
{
    return VirtualManager_FindDevice(VirtualManager_HasId, deviceId, out);
}

int VirtualManager_GetDeviceByName(const char *name, VirtualDevice **out)
{
    return VirtualManager_FindDevice(VirtualManager_HasName, name, out);
}

/* 0 new, 1 an existing device through found, -2 no usable id or name. */
static int VirtualManager_FindExisting(json_t *definition, VirtualDevice **found)
{
    uuid id;
    if (uuid_tryParse(&id, JSON_getString(definition, "id", "", nullptr)) == 1)
        return VirtualManager_GetDeviceByID(id.text, found) == 0 ? 1 : 0;
    uuid_Generate(&id);
    json_object_set_new(definition, "id", json_string(id.text));
    const char *name = JSON_getString(definition, "name", "", nullptr);
    if (!name[0])
        return -2;
    return VirtualManager_GetDeviceByName(name, found) == 0 ? 1 : 0;
}

static int VirtualManager_CreateOn(VirtualManagerModel *model, json_t *definition, VirtualDevice **out)
{
    if (!json_is_object(definition))
        return -2;
    json_object_set_new(definition, "type", json_string(model->category));
    VirtualDevice *device = nullptr;
    int existing = VirtualManager_FindExisting(definition, &device);
    if (existing != 0) {
        if (existing == 1 && out)
            *out = device;
        return existing;
    }
    if (VirtualDevice_InitializePtr(model, definition, &device) != 0)
        return -3;
    if (LinkedList_AddLast(&g_VirtualManager->devices, device) != 0) {
        VirtualDevice_DisposePtr(&device);
        return -3;
    }
    VirtualManager_InvalidateHash();
    if (out)
        *out = device;
    return 0;
}

int VirtualManager_CreateDevice(const char *modelId, json_t *definition, VirtualDevice **out)
{
    VirtualManagerModel *model = VirtualManager_GetModel(modelId);
    if (!model)
        return -1;
    return VirtualManager_CreateOn(model, definition, out);
}

int VirtualManager_DestroyDevice(VirtualDevice **device, int deleteFile)
{
    if (!device || !*device)
        return -1;
    if (deleteFile) {
        int result = VirtualDevice_Delete(*device);
        if (result != 0) {
            NLOG_ERR(TAG, "VirtualManager_DestroyDevice: VirtualDevice_Delete failed with error code: %d", result);
            return -2;
        }
    }
    if (g_VirtualManager)
        LinkedList_Remove(&g_VirtualManager->devices, *device);
    VirtualDevice_DisposePtr(device);
    VirtualManager_InvalidateHash();
    return 0;
}

void VirtualManager_InvalidateHash(void)
{
    if (!g_VirtualManager)
        return;
    g_VirtualManager->hashDirty = 1;
    RemotePoints_NotifyLocalChange();
}

/* ---- points ---- */

int VirtualManager_ParseDestination(const char *caller, const char *pointId, uuid *deviceId, const char **pointName)
{
    if (!pointId)
        return -1;
    const char *dot = strchr(pointId, '.');
    if (!dot) {
        NLOG_ERR(TAG, "%s: VirtualManager_ParseDestination: Failed to parse destination, missing point name: \"%s\"",
                 caller ? caller : "", pointId);
        return -4;
    }
    uuid parsed;
    if (uuid_tryParse(&parsed, pointId) != 1) {
        NLOG_ERR(TAG, "%s: VirtualManager_ParseDestination: Failed to parse device ID from destination: \"%s\"",
                 caller ? caller : "", pointId);
        return -5;
    }
    if (deviceId)
        uuid_Copy(deviceId, &parsed);
    if (pointName)
        *pointName = dot + 1;
    return 0;
}

int VirtualManager_GetPoint(const char *pointId, VirtualPoint **out)
{
    uuid id;
    const char *name;
    int result = VirtualManager_ParseDestination("VirtualManager_GetPoint", pointId, &id, &name);
    if (result != 0) {
        NLOG_ERR(TAG, "VirtualManager_GetPoint: VirtualManager_ParseDestination failed with error code: %d", result);
        return -1;
    }
    VirtualDevice *device;
    if (VirtualManager_GetDeviceByID(id.text, &device) != 0)
        return -3;
    result = VirtualDevice_GetPoint(device, name, out);
    if (result != 0) {
        NLOG_ERR(TAG, "VirtualManager_GetPoint(%s): VirtualDevice_GetPoint failed with error code %i", name, result);
        return -2;
    }
    return 0;
}

int VirtualManager_TransmitPoint(VirtualPoint *point, const char *target, const ComValue *value)
{
    (void)point;
    if (!target)
        return 0;
    uuid id;
    const char *name;
    int result = VirtualManager_ParseDestination("VirtualManager_TransmitPoint", target, &id, &name);
    if (result != 0) {
        NLOG_ERR(TAG, "VirtualManager_TransmitPoint: VirtualManager_ParseDestination failed with error code: %d",
                 result);
        return -2;
    }
    VirtualDevice *device;
    if (VirtualManager_GetDeviceByID(id.text, &device) != 0)
        return RemotePoints_Send(target, value) == 0 ? 0 : -5;
    VirtualPoint *receiver;
    result = VirtualDevice_GetPoint(device, name, &receiver);
    if (result != 0) {
        NLOG_ERR(TAG, "VirtualManager_GetPoint(%s): VirtualDevice_GetPoint failed with error code %i", name, result);
        return -4;
    }
    result = VirtualPoint_ReceivedValue(receiver, value);
    if (result < 0) {
        NLOG_ERR(TAG, "VirtualManager_TransmitPoint: VirtualPoint_ReceivedValue failed with error code: %i", result);
        return -3;
    }
    return 0;
}

int VirtualManager_ReceivePoint(const char *source, ComValue *out)
{
    if (!out)
        return -1;
    uuid id;
    const char *name;
    int result = VirtualManager_ParseDestination("VirtualManager_ReceivePoint", source, &id, &name);
    if (result != 0) {
        NLOG_ERR(TAG, "VirtualManager_ReceivePoint: VirtualManager_ParseDestination failed with error code: %d",
                 result);
        return -2;
    }
    VirtualDevice *device;
    if (VirtualManager_GetDeviceByID(id.text, &device) != 0)
        return RemotePoints_GetCached(source, out);
    VirtualPoint *sender;
    if (VirtualDevice_GetPoint(device, name, &sender) != 0) {
        NLOG_ERR(TAG, "VirtualManager_ReceivePoint: VirtualDevice_GetPoint failed");
        return -2;
    }
    *out = sender->currentValue;
    return 0;
}
