/* The device file, its save timing, the pending data and the commit. */
#include "Libs/VirtualDevice/VirtualDevice.h"

#include "Libs/File/File.h"
#include "Libs/Folder/Folder.h"
#include "Libs/JSON/JSON.h"
#include "Libs/NLog/NLog.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/VirtualDevice/VirtualManager.h"
#include "Libs/WAllocator/WAllocator.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

static const char *TAG = "VirtualDevice";
static const size_t VIRTUALDEVICE_PATH_SIZE = 512;

static const char *VirtualDevice_Folder(void)
{
    return g_VirtualManager && g_VirtualManager->folder ? g_VirtualManager->folder : VIRTUALMANAGER_FOLDER;
}

static void VirtualDevice_FilePath(VirtualDevice *device, char *path)
{
    const char *model = device->model && device->model->modelId ? device->model->modelId : "";
    snprintf(path, VIRTUALDEVICE_PATH_SIZE, "%s/%s.%s", VirtualDevice_Folder(), device->id.text, model);
}

static void VirtualDevice_SavePath(VirtualDevice *device, char *path)
{
    snprintf(path, VIRTUALDEVICE_PATH_SIZE, "%s/%s.save", VirtualDevice_Folder(), device->id.text);
}

static int VirtualDevice_FileExists(const char *path)
{
    struct stat status;
    return stat(Folder_GetFullPath(path), &status) == 0;
}

int VirtualDevice_LoadFile(VirtualDevice *device)
{
    char path[VIRTUALDEVICE_PATH_SIZE];
    VirtualDevice_FilePath(device, path);
    int fromCopy;
    json_t *file = jansson_load_store(path, JSON_OBJECT, "device file", &fromCopy);
    if (!file)
        return 1;
    json_t *connections = json_object_get(file, "connections");
    json_t *values = json_object_get(file, "values");
    json_t *bindings = json_object_get(file, "bindings");
    if (json_is_array(connections))
        json_object_set(device->definition, "connections", connections);
    if (json_is_object(values))
        json_object_set(device->definition, "values", values);
    if (json_is_object(bindings)) {
        json_object_set(device->definition, "bindings", bindings);
        json_decref(device->bindings);
        device->bindings = json_incref(bindings);
    }
    json_decref(file);
    return 0;
}

static void VirtualDevice_RebuildConnections(VirtualDevice *device)
{
    json_t *connections = json_object_get(device->definition, "connections");
    if (!json_is_array(connections)) {
        connections = json_array();
        json_object_set_new(device->definition, "connections", connections);
    }
    json_array_clear(connections);
    for (LinkedListNode *node = device->points.head; node; node = node->next) {
        VirtualPoint *point = (VirtualPoint *)node->data;
        for (int i = 0; i < VIRTUALPOINT_CONNECTIONS; i++) {
            if (!point->connections[i])
                continue;
            size_t size = strlen(point->name) + strlen(point->connections[i]) + 2;
            char *joined = (char *)WAllocator_Alloc(size);
            if (!joined)
                continue;
            snprintf(joined, size, "%s>%s", point->name, point->connections[i]);
            json_array_append_new(connections, json_string(joined));
            WAllocator_Free(joined);
        }
    }
}

static void VirtualDevice_RebuildValues(VirtualDevice *device)
{
    json_t *values = json_object();
    for (LinkedListNode *node = device->points.head; node; node = node->next) {
        VirtualPoint *point = (VirtualPoint *)node->data;
        ComValue *value = point->direction == VirtualPointDirection_OUTPUT ? &point->currentValue
                                                                          : &point->receivedValue;
        json_t *settings = point->settings ? json_deep_copy(point->settings) : json_object();
        json_object_set_new(values, point->name,
                            json_pack("{s:s, s:o}", "value", ComValue_ToString(value), "settings", settings));
    }
    json_object_set_new(device->definition, "values", values);
}

static int VirtualDevice_WriteDefinition(VirtualDevice *device)
{
    char path[VIRTUALDEVICE_PATH_SIZE];
    VirtualDevice_FilePath(device, path);
    json_t *data = nullptr;
    if (device->model && device->model->selfManaged) {
        data = json_incref(json_object_get(device->definition, "data"));
        json_object_del(device->definition, "data");
    }
    int result = jansson_dump_file_atomic(device->definition, path, JSON_INDENT(1));
    if (data)
        json_object_set_new(device->definition, "data", data);
    return result;
}

/* A save that took, from any caller, ends a failing spell (logged once). */
static void VirtualDevice_SavedAgain(VirtualDevice *device, uint64_t now)
{
    if (device->saveRetry.failing) {
        char path[VIRTUALDEVICE_PATH_SIZE];
        VirtualDevice_FilePath(device, path);
        FileRetry_Report(&device->saveRetry, path, 0, 0, now);
    }
}

static int VirtualDevice_SaveFileAt(VirtualDevice *device, uint32_t kind, uint64_t now)
{
    if (kind < VirtualChangeKind_OWNER_VALUE || kind > VirtualChangeKind_SETTINGS)
        return -1;
    if (!device || !device->definition)
        return -2;
    VirtualDevice_RebuildConnections(device);
    VirtualDevice_RebuildValues(device);
    if (device->bindings)
        json_object_set(device->definition, "bindings", device->bindings);
    else
        json_object_del(device->definition, "bindings");
    if (VirtualDevice_WriteDefinition(device) != 0)
        return -3;
    VirtualDevice_SavedAgain(device, now);
    for (LinkedListNode *node = device->points.head; node; node = node->next)
        ((VirtualPoint *)node->data)->changeKind = VirtualChangeKind_NONE;
    device->pendingChangeKind = VirtualChangeKind_NONE;
    device->lastSaveTime = now;
    return 0;
}

int VirtualDevice_SaveFile(VirtualDevice *device, uint32_t kind)
{
    return VirtualDevice_SaveFileAt(device, kind, SystemMonotonicMS(nullptr));
}

/* A card that refuses writes is neither hammered on every pass nor
 * reported on every try: the file says once that it cannot be written and
 * is tried again after a back-off. */
static void VirtualDevice_SaveDue(VirtualDevice *device, uint32_t kind, uint64_t now)
{
    if (kind <= VirtualChangeKind_RECEIVED_VALUE && now < device->lastSaveTime + VIRTUALDEVICE_VALUE_SAVE_DELAY)
        return;
    if (!FileRetry_Due(&device->saveRetry, now))
        return;
    char path[VIRTUALDEVICE_PATH_SIZE];
    VirtualDevice_FilePath(device, path);
    int result = VirtualDevice_SaveFileAt(device, kind, now);
    FileRetry_Report(&device->saveRetry, path, result, errno, now);
}

int VirtualDevice_Work(VirtualDevice *device, uint64_t now)
{
    if (device->lastSaveTime == 0)
        device->lastSaveTime = now;
    uint32_t kind = device->pendingChangeKind;
    for (LinkedListNode *node = device->points.head; node; node = node->next) {
        VirtualPoint *point = (VirtualPoint *)node->data;
        VirtualPoint_Work(point, now);
        if (point->changeKind > kind)
            kind = point->changeKind;
    }
    if (kind != VirtualChangeKind_NONE)
        VirtualDevice_SaveDue(device, kind, now);
    return 0;
}

/* A file already gone counts as removed, or a device whose file vanished
 * could never be deleted. */
int VirtualDevice_Delete(VirtualDevice *device)
{
    char path[VIRTUALDEVICE_PATH_SIZE];
    VirtualDevice_FilePath(device, path);
    if (!VirtualDevice_FileExists(path))
        return 0;
    int result = File_Remove(path);
    if (result != 0) {
        NLOG_ERR(TAG, "VirtualDevice_Delete: Failed to remove file %s with error code: %d", path, result);
        return -1;
    }
    return 0;
}

json_t *VirtualDevice_GetData(VirtualDevice *device)
{
    if (!device)
        return nullptr;
    char path[VIRTUALDEVICE_PATH_SIZE];
    VirtualDevice_SavePath(device, path);
    int fromCopy;
    json_t *pending = jansson_load_store(path, JSON_OBJECT, "pending data", &fromCopy);
    if (pending) {
        json_object_set_new(pending, "commited", json_false());
        return pending;
    }
    json_t *data = json_object_get(device->definition, "data");
    if (!json_is_object(data))
        return nullptr;
    json_t *copy = json_deep_copy(data);
    if (!copy) {
        NLOG_ERR(TAG, "VirtualDevice_GetData: Failed to copy data for device %s", device->id.text);
        return nullptr;
    }
    json_object_set_new(copy, "commited", json_true());
    return copy;
}

int VirtualDevice_SetData(VirtualDevice *device, json_t *data)
{
    if (!device || !json_is_object(data))
        return -1;
    char path[VIRTUALDEVICE_PATH_SIZE];
    VirtualDevice_SavePath(device, path);
    return jansson_dump_file_atomic(data, path, JSON_INDENT(1)) == 0 ? 0 : -1;
}

/* The old data back after the new definition could not be saved. */
static void VirtualDevice_RollBack(VirtualDevice *device, json_t *old)
{
    VirtualManagerModel *model = device->model;
    if (old)
        json_object_set(device->definition, "data", old);
    else
        json_object_del(device->definition, "data");
    if (model->destroy) {
        int result = model->destroy(model->context, device->id.text);
        if (result != 0)
            NLOG_ERR(TAG, "VirtualDevice_CommitData: Rollback destroy failed for device %s with error code: %d",
                     device->id.text, result);
    }
    json_t *data = json_object_get(device->definition, "data");
    if (data && model->create) {
        int result = model->create(model, model->context, data, device);
        if (result != 0)
            NLOG_ERR(TAG, "VirtualDevice_CommitData: Rollback create failed for device %s with error code: %d",
                     device->id.text, result);
    }
}

/* Re-creates the device through its model with the new data: 0, -3, -4. */
static int VirtualDevice_Recreate(VirtualDevice *device, json_t *data)
{
    VirtualManagerModel *model = device->model;
    if (model->destroy) {
        int result = model->destroy(model->context, device->id.text);
        if (result != 0) {
            NLOG_ERR(TAG, "VirtualDevice_CommitData: Model destroy function failed for device %s with error code: %d",
                     device->id.text, result);
            return -3;
        }
    }
    if (!model->create)
        return 0;
    int result = model->create(model, model->context, data, device);
    if (result == 0)
        return 0;
    NLOG_ERR(TAG, "VirtualDevice_CommitData: Model create failed for device %s with error code: %d", device->id.text,
             result);
    json_t *old = json_object_get(device->definition, "data");
    if (old) {
        int restored = model->create(model, model->context, old, device);
        if (restored != 0)
            NLOG_ERR(TAG, "VirtualDevice_CommitData: Restore create also failed for device %s with error code: %d",
                     device->id.text, restored);
    }
    return -4;
}

int VirtualDevice_CommitData(VirtualDevice *device)
{
    if (!device || !device->model)
        return -1;
    char path[VIRTUALDEVICE_PATH_SIZE];
    VirtualDevice_SavePath(device, path);
    char copy[VIRTUALDEVICE_PATH_SIZE + 8];
    snprintf(copy, sizeof(copy), "%s.tmp", path);
    if (!VirtualDevice_FileExists(path))
        return -1;
    int fromCopy;
    json_t *data = jansson_load_store(path, JSON_OBJECT, "pending data", &fromCopy);
    if (!data)
        return -2;
    int result = VirtualDevice_Recreate(device, data);
    if (result != 0) {
        json_decref(data);
        return result;
    }
    json_t *old = json_incref(json_object_get(device->definition, "data"));
    json_object_set(device->definition, "data", data);
    result = VirtualDevice_SaveFile(device, VirtualChangeKind_SETTINGS);
    if (result != 0) {
        NLOG_ERR(TAG, "VirtualDevice_CommitData: VirtualDevice_SaveFile failed with error code: %d", result);
        VirtualDevice_RollBack(device, old);
        json_decref(old);
        json_decref(data);
        return -5;
    }
    json_decref(old);
    json_decref(data);
    /* A copy left by a cut "set" must not come back as pending after this. */
    File_Remove(path);
    File_Remove(copy);
    return 0;
}
