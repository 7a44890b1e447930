/* The I/O board in the device model: the self-managed model "IO" with one
 * device, "I/O Controller", whose "data" member is the device data
 * document, and the model's handlers: the settings document, the EEPROM
 * reset, the sensor curves and the firmware. */
#include "Libs/Hardware/Hardware.h"
#include "Libs/Hardware/SensorCurve.h"
#include "Libs/NLog/NLog.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/VirtualDevice/VirtualDevice.h"
#include "Libs/VirtualDevice/VirtualManager.h"
#include "Libs/wString/StringHelpers.h"
#include "VaruRori.h"

#include <string.h>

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
    hardware->model->create = Hardware_CreateHandle;
    hardware->model->get = Hardware_GetHandle;
    hardware->model->destroy = Hardware_DestroyHandle;
    hardware->model->reset = Hardware_ResetHandle;
    hardware->model->resetStatus = Hardware_ResetStatus;
    hardware->model->sensorInstall = Hardware_SensorInstall;
    hardware->model->sensorDelete = Hardware_SensorDelete;
    hardware->model->firmwareStatus = Hardware_FirmwareStatus;
    hardware->model->firmwareStart = Hardware_FirmwareStart;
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

/* ---- The settings document */

/* "hardware": fwTarget and fwRelease; 1 when either changed. */
static int Hardware_ApplyBoard(Hardware *hardware, json_t *board)
{
    int changed = 0;
    json_t *target = json_object_get(board, "fwTarget");
    if (json_is_integer(target) && (int32_t)json_integer_value(target) != hardware->record.fwTarget) {
        hardware->record.fwTarget = (int32_t)json_integer_value(target);
        changed = 1;
    }
    json_t *release = json_object_get(board, "fwRelease");
    if (json_is_string(release)) {
        /* cut at a whole character: half of one is text no JSON document takes */
        char wanted[sizeof(hardware->record.fwRelease)];
        strcpy_utf8(wanted, json_string_value(release), HARDWARE_RELEASE_MAX);
        if (strcmp(wanted, hardware->record.fwRelease) != 0) {
            memcpy(hardware->record.fwRelease, wanted, sizeof(wanted));
            changed = 1;
        }
    }
    return changed;
}

static void Hardware_ApplySettingsBlock(Peripheral *peripheral, json_t *settings)
{
    Peripheral_FromJSONFunc fromJSON =
        peripheral->type < Peripheral_Type_COUNT ? Peripheral_Functions_FromJSON[peripheral->type] : NULL;
    if (!fromJSON)
        return;
    Buffer block;
    if (Buffer_Allocate(&block, 64, 1) != 0)
        return;
    if (fromJSON(settings, &block) == 0)
        Peripheral_SetupType(peripheral, peripheral->type, &block);
    else
        NLOG_WRN(TAG, "Hardware_CreateHandle: the settings of channel %u do not make a block", peripheral->index);
    Buffer_Free(&block);
}

static void Hardware_ApplyChannel(Hardware *hardware, Peripheral *peripheral, json_t *entry)
{
    json_t *name = json_object_get(entry, "name");
    if (json_is_string(name))
        strcpy_utf8(peripheral->name, json_string_value(name), PERIPHERAL_NAME_MAX);
    json_t *direction = json_object_get(entry, "direction");
    if (json_is_string(direction))
        peripheral->direction = Peripheral_Direction_FromName(json_string_value(direction));
    json_t *enabled = json_object_get(entry, "enabled");
    if (enabled)
        peripheral->enabled = json_is_true(enabled) || (json_is_integer(enabled) && json_integer_value(enabled) != 0);
    json_t *interval = json_object_get(entry, "logInterval");
    if (json_is_integer(interval) && (uint32_t)json_integer_value(interval) != peripheral->logInterval) {
        peripheral->logInterval = (uint32_t)json_integer_value(interval);
        /* made again with the new interval by the sync below */
        if (peripheral->point && hardware->ioDevice)
            VirtualDevice_DestroyPoint(hardware->ioDevice, &peripheral->point);
        peripheral->point = NULL;
    }
    json_t *settings = json_object_get(entry, "settings");
    if (json_is_object(settings))
        Hardware_ApplySettingsBlock(peripheral, settings);
    Peripheral_SyncVirtualPoint(peripheral);
    peripheral->saveTime = SystemTimeMS(NULL);
    peripheral->syncState = 0;
    Peripheral_Save(peripheral);
}

int Hardware_CreateHandle(VirtualManagerModel *model, void *context, json_t *data, VirtualDevice *device)
{
    (void)model;
    (void)device;
    Hardware *hardware = (Hardware *)context;
    if (!hardware || !json_is_object(data))
        return 0;
    json_t *board = json_object_get(data, "hardware");
    if (json_is_object(board) && Hardware_ApplyBoard(hardware, board)) {
        Hardware_MirrorFirmware(hardware);
        Hardware_Save(hardware, "Hardware_CreateHandle(hardware)", 1);
        hardware->synced = 0;
    }
    json_t *channels = json_object_get(data, "peripherals");
    if (!json_is_array(channels))
        return 0;
    size_t i;
    json_t *entry;
    json_array_foreach(channels, i, entry) {
        json_t *index = json_object_get(entry, "index");
        if (!json_is_integer(index) || json_integer_value(index) < 0 || json_integer_value(index) > UINT16_MAX)
            continue;
        Peripheral *peripheral = Hardware_GetPeripheral(hardware, (uint16_t)json_integer_value(index));
        if (peripheral)
            Hardware_ApplyChannel(hardware, peripheral, entry);
    }
    Hardware_Save(hardware, "Hardware_CreateHandle", 1);
    Hardware_RefreshVirtualData(hardware);
    return 0;
}

int Hardware_DestroyHandle(void *hardware, const char *deviceId)
{
    (void)hardware;
    (void)deviceId;
    return 0;
}

/* ---- Reset, sensors, firmware */

int Hardware_ResetHandle(void *hardware, const char *deviceId)
{
    (void)deviceId;
    return hardware ? Hardware_Reset((Hardware *)hardware) : -2;
}

json_t *Hardware_ResetStatus(void *context)
{
    Hardware *hardware = (Hardware *)context;
    uint32_t state = hardware && hardware->eraseState <= Hardware_Erase_Failed ? hardware->eraseState : 0;
    uint32_t error = hardware && hardware->eraseError <= Hardware_EraseError_NoResync ? hardware->eraseError : 0;
    return json_pack("{s:i, s:s, s:i, s:s, s:b}", "state", (int)state, "stateStr", Hardware_EraseState_Str(state),
                     "error", (int)error, "errorStr", Hardware_EraseError_Str(error), "peerOnline",
                     hardware ? (int)(hardware->peerOnline == 1) : 0);
}

int Hardware_SensorInstall(void *hardware, const char *name, json_t *curve)
{
    int result = SensorCurve_Install(name, curve);
    if (result == 0 && hardware)
        Hardware_RefreshVirtualData((Hardware *)hardware);
    return result;
}

int Hardware_SensorDelete(void *hardware, const char *name)
{
    int result = SensorCurve_Delete(name);
    if (result == 0 && hardware)
        Hardware_RefreshVirtualData((Hardware *)hardware);
    return result;
}

json_t *Hardware_FirmwareStatus(void *context)
{
    Hardware *hardware = (Hardware *)context;
    if (!hardware)
        return json_object();
    const QuintaraBootloader_HWInfo *info = &hardware->mcuInfo;
    const QuintaraBootloaderClient *client = hardware->bootloader;
    int32_t state = client && client->state >= 0 && client->state < QuintaraBootloaderClient_State_COUNT
                        ? client->state
                        : 0;
    return json_pack("{s:s, s:i, s:i, s:s, s:i, s:i, s:b, s:i, s:s, s:f, s:I, s:I, s:I, s:i}", "deviceType",
                     HARDWARE_DEVICE_TYPE, "revision", (int)HARDWARE_REVISION, "mode", (int)info->mode, "modelName",
                     info->modelName, "modelID", (int)info->modelID, "hwVersion", (int)info->hwVersion, "hwBeta",
                     (int)(info->beta == 1), "state", (int)state, "stateStr",
                     QuintaraBootloaderClient_State_Str(state), "progress", client ? (double)client->progress : 0.0,
                     "current", (json_int_t)info->fwVersion, "target", (json_int_t)(client ? client->target : 0),
                     "latest", (json_int_t)info->latest, "error", client ? (int)client->error : 0);
}

int Hardware_FirmwareStart(void *context, const char *deviceId, json_t *request)
{
    (void)deviceId;
    Hardware *hardware = (Hardware *)context;
    if (!hardware)
        return 0;
    json_t *version = json_object_get(request, "version");
    uint32_t wanted = json_is_integer(version) ? (uint32_t)json_integer_value(version) : 0;
    NLOG_WRN(TAG, "Hardware_FirmwareStart: immediate firmware update requested (version=%u)", wanted);
    hardware->record.fwTarget = (int32_t)wanted;
    Hardware_MirrorFirmware(hardware);
    Hardware_Save(hardware, "Hardware_FirmwareStart", 1);
    hardware->synced = 0;
    if (hardware->bootloader)
        QuintaraBootloaderClient_StartUpdate(hardware->bootloader, wanted);
    return 0;
}
