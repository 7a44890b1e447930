/* The I/O board in the device model: the self-managed model "IO" with one
 * device, "I/O Controller", whose "data" member is the device data
 * document. Only the document's handler is offered here; the model's
 * other handlers belong to the hardware service. */
#include "Libs/Hardware/Hardware.h"
#include "Libs/Hardware/SensorCurve.h"
#include "Libs/NLog/NLog.h"
#include "Libs/VirtualDevice/VirtualManager.h"
#include "VaruRori.h"

static const char *TAG = "Hardware";

json_t *Hardware_GetHandle(void *context)
{
    Hardware *hardware = (Hardware *)context;
    if (!hardware)
        return json_object();
    const QuintaraBootloader_HWInfo *info = &hardware->mcuInfo;
    json_t *peripherals = json_array();
    for (LinkedListNode *node = LinkedList_GetFirstNode(&hardware->peripherals); node; node = node->next)
        json_array_append_new(peripherals, Peripheral_ToJSON((Peripheral *)node->data));
    json_t *sensors = SensorCurve_ListJSON();
    json_t *board = json_pack("{s:i, s:s, s:s, s:i, s:i, s:s, s:i, s:i, s:b, s:I, s:I}", "fwTarget",
                              (int)hardware->record.fwTarget, "fwRelease", hardware->record.fwRelease, "deviceType",
                              HARDWARE_DEVICE_TYPE, "revision", (int)HARDWARE_REVISION, "mode", (int)info->mode,
                              "modelName", info->modelName, "modelID", (int)info->modelID, "hwVersion",
                              (int)info->hwVersion, "hwBeta", (int)(info->beta == 1), "fwVersion",
                              (json_int_t)info->fwVersion, "fwLatest", (json_int_t)info->latest);
    return json_pack("{s:i, s:o, s:o, s:o}", "version", 2, "hardware", board ? board : json_object(), "peripherals",
                     peripherals ? peripherals : json_array(), "sensors", sensors ? sensors : json_array());
}

void Hardware_RefreshVirtualData(Hardware *hardware)
{
    if (!hardware || !hardware->ioDevice || !hardware->ioDevice->definition)
        return;
    json_t *data = Hardware_GetHandle(hardware);
    if (data)
        json_object_set_new(hardware->ioDevice->definition, "data", data);
    VirtualManager_InvalidateHash();
}

int Hardware_RegisterModel(Hardware *hardware)
{
    hardware->model = VirtualManager_RegisterModel(hardware, "device", HARDWARE_MODEL_ID, HARDWARE_MODEL_NAME);
    if (!hardware->model) {
        NLOG_ERR(TAG, "VirtualManager_RegisterModel failed");
        return -1;
    }
    hardware->model->selfManaged = 1;
    hardware->model->get = Hardware_GetHandle;
    json_t *definition = json_pack("{s:s, s:s}", "id", ComID_ToString(&g_VaruRori.deviceId), "name",
                                   HARDWARE_MODEL_NAME);
    VirtualDevice *device = NULL;
    int result = definition ? VirtualManager_CreateDevice(HARDWARE_MODEL_ID, definition, &device) : -3;
    json_decref(definition);
    if (result < 0 || !device) {
        NLOG_ERR(TAG, "VirtualManager_CreateDevice failed: %i", result);
        return -2;
    }
    hardware->ioDevice = device;
    Hardware_RefreshVirtualData(hardware);
    return 0;
}

void Hardware_ForgetLostDevice(Hardware *hardware)
{
    if (!hardware->ioDevice)
        return;
    if (g_VirtualManager && LinkedList_IndexOf(&g_VirtualManager->devices, hardware->ioDevice) >= 0)
        return;
    hardware->ioDevice = NULL;
    hardware->model = NULL;
    for (LinkedListNode *node = LinkedList_GetFirstNode(&hardware->peripherals); node; node = node->next)
        ((Peripheral *)node->data)->point = NULL;
}

void Hardware_UnregisterModel(Hardware *hardware)
{
    Hardware_ForgetLostDevice(hardware);
    if (hardware->model && g_VirtualManager && LinkedList_IndexOf(&g_VirtualManager->models, hardware->model) >= 0)
        VirtualManager_UnregisterModel(hardware->model);
    hardware->model = NULL;
    hardware->ioDevice = NULL;
}
