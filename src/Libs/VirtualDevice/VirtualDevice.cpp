/* Virtual devices: definition, points, connections and hashes. The device
 * file, pending data and commit are in VirtualDeviceFile.cpp. */
#include "Libs/VirtualDevice/VirtualDevice.h"

#include "Libs/Checksum/crc32.h"
#include "Libs/JSON/JSON.h"
#include "Libs/NLog/NLog.h"
#include "Libs/VirtualDevice/VirtualManager.h"
#include "Libs/WAllocator/WAllocator.h"

#include <string.h>

static const char *TAG = "VirtualDevice";

int VirtualDevice_Initialize(VirtualDevice *device, VirtualManagerModel *model, json_t *definition)
{
    memset(device, 0, sizeof(*device));
    device->model = model;
    device->definition = json_incref(definition);
    device->hashDirty = 1;
    LinkedList_Initialize(&device->points);
    json_t *bindings = json_object_get(definition, "bindings");
    device->bindings = json_is_object(bindings) ? json_incref(bindings) : nullptr;
    uuid_Clear(&device->id);
    if (uuid_Parse(&device->id, JSON_getString(definition, "id", "", nullptr)) != 0)
        uuid_Clear(&device->id);
    if (VirtualDevice_LoadFile(device) != 0) {
        int saved = VirtualDevice_SaveFile(device, VirtualChangeKind_SETTINGS);
        /* A card that refuses the file (read-only, full) does not refuse
         * the device: it runs from memory, and the device's own save says
         * once that the file cannot be written and writes it once the card
         * takes it. */
        if (saved == -3) {
            device->pendingChangeKind = VirtualChangeKind_SETTINGS;
        } else if (saved != 0) {
            NLOG_ERR(TAG, "VirtualDevice_SaveFile failed with error code: %d", saved);
            return -2;
        }
    }
    if (model && model->create) {
        json_t *data = json_object_get(definition, "data");
        int created = model->create(model, model->context, json_is_object(data) ? data : nullptr, device);
        if (created != 0) {
            NLOG_ERR(TAG, "VirtualDevice_Initialize: create > _Model->create failed: %i", created);
            return -3;
        }
    }
    return 0;
}

int VirtualDevice_InitializePtr(VirtualManagerModel *model, json_t *definition, VirtualDevice **out)
{
    VirtualDevice *device = (VirtualDevice *)WAllocator_Calloc(sizeof(VirtualDevice));
    if (!device)
        return -1;
    int result = VirtualDevice_Initialize(device, model, definition);
    if (result != 0) {
        NLOG_ERR(TAG, "VirtualDevice_InitializePtr failed with error code: %d", result);
        VirtualDevice_DisposePtr(&device);
        return -2;
    }
    *out = device;
    return 0;
}

void VirtualDevice_Dispose(VirtualDevice *device)
{
    if (!device)
        return;
    VirtualPoint *point;
    while ((point = (VirtualPoint *)LinkedList_RemoveFirst(&device->points)) != nullptr)
        VirtualPoint_DisposePtr(&point);
    LinkedList_Dispose(&device->points);
    json_decref(device->bindings);
    device->bindings = nullptr;
    json_decref(device->definition);
    device->definition = nullptr;
}

void VirtualDevice_DisposePtr(VirtualDevice **device)
{
    if (!device || !*device)
        return;
    VirtualDevice_Dispose(*device);
    WAllocator_Free(*device);
    *device = nullptr;
}

const char *VirtualDevice_GetName(VirtualDevice *device)
{
    return device ? JSON_getString(device->definition, "name", "", nullptr) : "";
}

json_t *VirtualDevice_GetBindings(VirtualDevice *device)
{
    return device ? device->bindings : nullptr;
}

int VirtualDevice_SetBindings(VirtualDevice *device, json_t *bindings)
{
    if (!device)
        return -2;
    json_t *old = device->bindings;
    device->bindings = json_is_object(bindings) ? json_incref(bindings) : nullptr;
    json_decref(old);
    return VirtualDevice_SaveFile(device, VirtualChangeKind_SETTINGS);
}

/* The saved start value and settings of a point: an object entry, or the
 * old form, a plain value text, which makes the next work step rewrite the
 * file in the new form. */
static void VirtualDevice_SavedValue(VirtualDevice *device, const char *name, const char **value, json_t **settings)
{
    json_t *entry = json_object_get(json_object_get(device->definition, "values"), name);
    if (!entry)
        return;
    if (json_is_object(entry)) {
        json_t *text = json_object_get(entry, "value");
        json_t *stored = json_object_get(entry, "settings");
        *value = json_is_string(text) ? json_string_value(text) : nullptr;
        *settings = json_is_object(stored) ? stored : nullptr;
    } else if (json_is_string(entry)) {
        *value = json_string_value(entry);
        device->pendingChangeKind = VirtualChangeKind_SETTINGS;
    } else {
        NLOG_WRN(TAG, "VirtualDevice_CreatePoint: Unexpected entry type for point %s", name);
    }
}

int VirtualDevice_CreatePoint(VirtualDevice *device, json_t *definition, VirtualPoint **out)
{
    const char *name = JSON_getString(definition, "name", nullptr, nullptr);
    if (!device || !name)
        return -1;
    const char *value = nullptr;
    json_t *settings = nullptr;
    VirtualDevice_SavedValue(device, name, &value, &settings);
    VirtualPoint *point = nullptr;
    int result = VirtualPoint_InitializePtr(device, definition, value, settings, &point);
    if (result != 0) {
        if (result == -1)
            NLOG_ERR(TAG, "VirtualPoint_InitializePtr failed with error code: %d", result);
        return -2;
    }
    if (LinkedList_AddLast(&device->points, point) != 0) {
        VirtualPoint_DisposePtr(&point);
        return -2;
    }
    VirtualDevice_ConnectPoints(device);
    if (out)
        *out = point;
    return 0;
}

int VirtualDevice_DestroyPoint(VirtualDevice *device, VirtualPoint **point)
{
    if (!device || !point || !*point)
        return -1;
    LinkedList_Remove(&device->points, *point);
    VirtualPoint_DisposePtr(point);
    return 0;
}

int VirtualDevice_GetPoint(VirtualDevice *device, const char *name, VirtualPoint **out)
{
    if (!device || !name)
        return 1;
    const char *arrow = strchr(name, '>');
    size_t length = arrow ? (size_t)(arrow - name) : strlen(name);
    for (LinkedListNode *node = device->points.head; node; node = node->next) {
        VirtualPoint *point = (VirtualPoint *)node->data;
        if (strlen(point->name) == length && strncmp(point->name, name, length) == 0) {
            if (out)
                *out = point;
            return 0;
        }
    }
    return 1;
}

int VirtualDevice_ConnectPoints(VirtualDevice *device)
{
    json_t *connections = json_object_get(device->definition, "connections");
    if (!json_is_array(connections))
        return 0;
    int made = 0;
    size_t index;
    json_t *entry;
    json_array_foreach(connections, index, entry) {
        const char *text = json_string_value(entry);
        const char *arrow = text ? strchr(text, '>') : nullptr;
        VirtualPoint *point;
        if (arrow && VirtualDevice_GetPoint(device, text, &point) == 0 && VirtualPoint_Connect(point, arrow + 1) == 0)
            made++;
    }
    return made;
}

int VirtualDevice_ConnectPoint(VirtualDevice *device, const char *pointName, const char *target)
{
    VirtualPoint *point;
    if (!pointName || strchr(pointName, '>') || VirtualDevice_GetPoint(device, pointName, &point) != 0)
        return -1;
    return VirtualPoint_Connect(point, target);
}

int VirtualDevice_DisconnectPoint(VirtualDevice *device, const char *pointName, const char *target)
{
    VirtualPoint *point;
    if (!pointName || strchr(pointName, '>') || VirtualDevice_GetPoint(device, pointName, &point) != 0)
        return -1;
    return VirtualPoint_Disconnect(point, target);
}

void VirtualDevice_InvalidateHash(VirtualDevice *device)
{
    if (device)
        device->hashDirty = 1;
}

static json_t *VirtualDevice_PointSummary(VirtualPoint *point)
{
    json_t *connections = json_array();
    for (int i = 0; i < VIRTUALPOINT_CONNECTIONS; i++)
        if (point->connections[i])
            json_array_append_new(connections, json_string(point->connections[i]));
    return json_pack("{s:s, s:i, s:i, s:s, s:s, s:b, s:b, s:o, s:o}", "name", point->name, "direction",
                     (int)point->direction, "type", (int)point->currentValue.type, "unit", point->unit,
                     "description", point->description, "mcp", point->mcp ? 1 : 0, "isPulse",
                     VirtualPoint_IsPulse(point), "settings",
                     point->settings ? json_deep_copy(point->settings) : json_object(), "connections", connections);
}

uint32_t VirtualDevice_GetHash(VirtualDevice *device)
{
    if (!device)
        return 0;
    if (!device->hashDirty)
        return device->pointHash;
    json_t *list = json_array();
    for (LinkedListNode *node = device->points.head; node; node = node->next)
        json_array_append_new(list, VirtualDevice_PointSummary((VirtualPoint *)node->data));
    device->pointHash = VirtualManager_HashDocument(list);
    json_decref(list);
    device->hashDirty = 0;
    return device->pointHash;
}

int VirtualDevice_TransmitPoint(VirtualDevice *device, VirtualPoint *point, const char *target, const ComValue *value)
{
    (void)device;
    return VirtualManager_TransmitPoint(point, target, value);
}

int VirtualDevice_PointUpdate(VirtualDevice *device, VirtualPoint *point, const ComValue *value)
{
    (void)device;
    return VirtualManager_PointUpdate(point, value);
}

int VirtualDevice_ReceivePoint(VirtualDevice *device, const char *source, ComValue *out)
{
    (void)device;
    return VirtualManager_ReceivePoint(source, out);
}
