#include "Libs/Modbus/MBS.h"

#include "Libs/JSON/JSON.h"
#include "Libs/Modbus/ModbusMasterDevice.h"
#include "Libs/Modbus/ModbusSlaveDevice.h"
#include "Libs/NLog/NLog.h"
#include "Libs/VirtualDevice/VirtualManager.h"

#include <jansson.h>
#include <string.h>

static const char *TAG = "MBS";

int MBS_Create(struct VirtualManagerModel *model, void *context, json_t *data, struct VirtualDevice *device)
{
    const char *type = JSON_getString(data, "type", NULL, NULL);
    if (!type) {
        NLOG_ERR(TAG, "MBS_Create: missing required 'type' field in data (expected 'master' or 'slave')");
        return -1;
    }
    if (strcmp(type, "master") == 0)
        return ModbusMasterDevice_Create(model, context, data, device);
    if (strcmp(type, "slave") == 0)
        return ModbusSlaveDevice_Create(model, context, data, device);
    NLOG_ERR(TAG, "MBS_Create: unknown type '%s' (expected 'master' or 'slave')", type);
    return -2;
}

int MBS_IsSlave(struct VirtualDevice *device)
{
    const char *type = JSON_getString(json_object_get(device->definition, "data"), "type", NULL, NULL);
    return type && strcmp(type, "slave") == 0;
}

int MBS_IsModbusDevice(struct VirtualDevice *device)
{
    return device->model && device->model->modelId && strcmp(device->model->modelId, MBS_MODEL_ID) == 0;
}

int MBS_Destroy(void *context, const char *deviceId)
{
    VirtualDevice *device = NULL;
    if (VirtualManager_GetDeviceByID(deviceId, &device) != 0)
        return -1;
    if (MBS_IsSlave(device))
        return ModbusSlaveDevice_Destroy(context, deviceId);
    return ModbusMasterDevice_Destroy(context, deviceId);
}

/* Devices the manager kept while the service was stopped are not loaded
 * again (their ids exist): their objects are built here instead. */
static void MBS_RebuildDevices(VirtualManagerModel *model)
{
    for (LinkedListNode *node = g_VirtualManager->devices.head; node; node = node->next) {
        VirtualDevice *device = (VirtualDevice *)node->data;
        json_t *data = json_object_get(device->definition, "data");
        if (device->model != model || device->owner || !json_is_object(data))
            continue;
        int rc = MBS_Create(model, model->context, data, device);
        if (rc != 0)
            NLOG_ERR(TAG, "MBS_Register: device %s not rebuilt: %d", device->id.text, rc);
    }
}

int MBS_Register(void)
{
    VirtualManagerModel *model = VirtualManager_GetModel(MBS_MODEL_ID);
    int existing = model != NULL;
    if (!model)
        model = VirtualManager_RegisterModel(NULL, "device", MBS_MODEL_ID, "Modbus Device");
    if (!model) {
        NLOG_ERR(TAG, "MBS_Register: VirtualManager_RegisterModel failed");
        return -1;
    }
    model->create = MBS_Create;
    model->destroy = MBS_Destroy;
    if (existing)
        MBS_RebuildDevices(model);
    return 0;
}
