/*
 * Mirrors the latest spot-price figures into the points of one virtual device, driven by the
 * callbacks of a registered service. Initialization allocates one record and hangs it on the
 * service as context; starting subscribes to the price source and finds or creates the model, the
 * device and its points. The periodic work call then checks that the device still exists, refills
 * lost handles and copies figures from g_Spotprice into the points. Device and points are borrowed
 * pointers, so stopping merely forgets them, and disposal must detach the record from service and
 * model before freeing it.
 */
#include "Libs/Spotprice/SpotpriceService.h"

#include "Libs/Communication/ComValue.h"
#include "Libs/NLog/NLog.h"
#include "Libs/Services/Services.h"
#include "Libs/Spotprice/Spotprice.h"
#include "Libs/VirtualDevice/VirtualManager.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/uuid/uuid.h"

#include <math.h>

static const char *TAG = "SpotpriceService";

const char *const SPOTPRICESERVICE_UUID = "562a23a1-c255-4bc3-9736-7579831030db";

SpotpriceService *g_SpotpriceService = NULL;

typedef struct SpotpricePointInfo {
    const char *name;
    uint8_t type;
    const char *unit;
    // Initial value as text with the type written around it, handed over unchanged as the "value"
    // of a new point.
    const char *start;
} SpotpricePointInfo;

// Indexed by SpotpricePoint, so the rows must keep the order of that enum. The names are the
// lookup keys on an existing device: after a rename SpotpriceService_EnsurePoints would no longer
// find the old point and would create another.
static const SpotpricePointInfo s_Points[SpotpricePoint_Count] = {
    {"now", FLOAT, "öre/kWh", "FLOAT(0.00)"},
    {"today_min", FLOAT, "öre/kWh", "FLOAT(0.00)"},
    {"today_max", FLOAT, "öre/kWh", "FLOAT(0.00)"},
    {"today_avg", FLOAT, "öre/kWh", "FLOAT(0.00)"},
    {"forward_min", FLOAT, "öre/kWh", "FLOAT(0.00)"},
    {"forward_max", FLOAT, "öre/kWh", "FLOAT(0.00)"},
    {"forward_avg", FLOAT, "öre/kWh", "FLOAT(0.00)"},
    {"month_min", FLOAT, "öre/kWh", "FLOAT(0.00)"},
    {"month_max", FLOAT, "öre/kWh", "FLOAT(0.00)"},
    {"month_avg", FLOAT, "öre/kWh", "FLOAT(0.00)"},
    {"area", UI8, "", "UI8(0)"},
};

// The id is computed from a fixed seed instead of being stored, so a lookup after a restart asks
// for the same device. On a hash failure out is left unwritten, so callers must test the result
// first.
int SpotpriceService_DeviceId(char out[UUID_STRING_SIZE])
{
    uuid id;
    if (uuid_GenerateHash(&id, SPOTPRICESERVICE_DEVICE_SEED) != 0)
        return -1;
    uuid_ToString(uuid_GetData(&id), out);
    return 0;
}

// Drops the borrowed pointers and frees nothing. Device and handles go together, because a handle
// kept after its device is gone would dangle.
static void SpotpriceService_ForgetDevice(SpotpriceService *record)
{
    record->device = NULL;
    for (int i = 0; i < SpotpricePoint_Count; i++)
        record->points[i] = NULL;
}

/* Makes the points the device lacks and takes a handle on every one. */
static void SpotpriceService_EnsurePoints(SpotpriceService *record)
{
    VirtualDevice *device = record->device;
    for (int i = 0; i < SpotpricePoint_Count; i++) {
        const SpotpricePointInfo *info = &s_Points[i];
        record->points[i] = NULL;
        // An existing point is reused, which lets this run again on a complete device without
        // creating anything.
        if (VirtualDevice_GetPoint(device, info->name, &record->points[i]) == 0)
            continue;
        record->points[i] = NULL;
        json_t *definition = json_pack("{s:s, s:i, s:i, s:s, s:s}", "name", info->name, "direction", 1, "type",
                                       (int)info->type, "value", info->start, "unit", info->unit);
        // A failure costs this one point: its handle stays NULL, the publishing code skips it, and
        // the loop goes on with the next.
        if (!definition) {
            NLOG_ERR(TAG, "SpotpriceService: jansson_pack failed for point '%s'", info->name);
            continue;
        }
        int result = VirtualDevice_CreatePoint(device, definition, &record->points[i]);
        if (result != 0) {
            NLOG_ERR(TAG, "SpotpriceService: Failed to create point '%s' (%i)", info->name, result);
            json_decref(definition);
            record->points[i] = NULL;
        }
    }
}

int SpotpriceService_DeviceCreate(VirtualManagerModel *model, void *context, json_t *data, VirtualDevice *device)
{
    (void)data;
    SpotpriceService *record = (SpotpriceService *)context;
    if (!model || !record || !device)
        return -1;
    record->device = device;
    SpotpriceService_EnsurePoints(record);
    return 0;
}

json_t *SpotpriceService_DeviceGet(void *context)
{
    (void)context;
    return json_pack("{s:s}", "description", "Spot price (öre/kWh)");
}

// The id is ignored because the record tracks a single device. A NULL context, which
// SpotpriceService_Dispose leaves in the model, still reports success.
int SpotpriceService_DeviceDestroy(void *context, const char *deviceId)
{
    (void)deviceId;
    SpotpriceService *record = (SpotpriceService *)context;
    if (record)
        SpotpriceService_ForgetDevice(record);
    return 0;
}

static int SpotpriceService_SetUpModel(SpotpriceService *record)
{
    VirtualManagerModel *model = VirtualManager_GetModel(SPOTPRICESERVICE_MODEL);
    if (!model)
        model = VirtualManager_RegisterModel(record, "device", SPOTPRICESERVICE_MODEL, "Spotprice");
    if (!model) {
        NLOG_ERR(TAG, "SpotpriceService: VirtualManager_RegisterModel failed");
        return -1;
    }
    // Written for a found model as well as a new one: a model left over from an earlier record has
    // a NULL context and must be pointed at this record.
    model->context = record;
    model->create = SpotpriceService_DeviceCreate;
    model->get = SpotpriceService_DeviceGet;
    model->destroy = SpotpriceService_DeviceDestroy;
    record->model = model;
    return 0;
}

static int SpotpriceService_SetUpDevice(SpotpriceService *record)
{
    char id[UUID_STRING_SIZE];
    if (SpotpriceService_DeviceId(id) != 0)
        return -1;
    VirtualDevice *device = NULL;
    if (VirtualManager_GetDeviceByID(id, &device) == 0) {
        record->device = device;
        return 0;
    }
    // The last two arguments are keys, not values: each {} in the format packs an empty object,
    // here under "data" and "values".
    json_t *definition = json_pack("{s:s, s:s, s:s, s:{}, s:{}}", "id", id, "name", "Spotprice", "model",
                                   SPOTPRICESERVICE_MODEL, "data", "values");
    if (!definition) {
        NLOG_ERR(TAG, "SpotpriceService: Failed to build device JSON");
        return -1;
    }
    int result = VirtualManager_CreateDevice(SPOTPRICESERVICE_MODEL, definition, &device);
    json_decref(definition);
    // Both 0 and 1 count as success; other codes end the setup.
    if (result != 0 && result != 1) {
        NLOG_ERR(TAG, "SpotpriceService: VirtualManager_CreateDevice failed (%i)", result);
        return -1;
    }
    record->device = device;
    return 0;
}

int SpotpriceService_Start(void *context)
{
    SpotpriceService *record = (SpotpriceService *)context;
    if (!record)
        return -1;
    if (!record->subscribed) {
        int result = Spotprice_InitializeGlobal(record);
        if (result != 0) {
            NLOG_ERR(TAG, "SpotpriceService: Spotprice_InitializeGlobal failed: %i", result);
            return -2;
        }
        record->subscribed = 1;
    }
    // Zero makes the next work call publish at once instead of waiting out an interval left from
    // before a stop.
    record->nextPublish = 0;
    // The order matters: the model must be registered before a device is created under its name,
    // and a failed step skips the later ones.
    int ready = g_VirtualManager && SpotpriceService_SetUpModel(record) == 0 &&
                SpotpriceService_SetUpDevice(record) == 0;
    if (!ready) {
        NLOG_ERR(TAG, "SpotpriceService: Failed to set up VirtualDevice");
        // Still a successful start: the subscription holds, and SpotpriceService_Work keeps
        // looking for the device by id, so one that appears later is picked up.
        return 0;
    }
    SpotpriceService_EnsurePoints(record);
    return 0;
}

/* The device the handles point into must still be the one of that id: the
 * device model can drop a device without asking its model. */
static void SpotpriceService_CheckDevice(SpotpriceService *record)
{
    char id[UUID_STRING_SIZE];
    VirtualDevice *device = NULL;
    // A missing manager, a failed hash and an unknown id all end as NULL, so the comparison below
    // also catches a device that has vanished.
    if (!g_VirtualManager || SpotpriceService_DeviceId(id) != 0 || VirtualManager_GetDeviceByID(id, &device) != 0)
        device = NULL;
    if (device == record->device)
        return;
    // The old handles belong to the old device. Clearing them also tells SpotpriceService_Work to
    // fetch new ones.
    SpotpriceService_ForgetDevice(record);
    record->device = device;
}

// Both limits are inclusive: 9000000 passes and 9000001 does not. NaN and infinities are refused
// as well.
static int SpotpriceService_Publishable(double value)
{
    return isfinite(value) && value >= -SPOTPRICESERVICE_PUBLISH_LIMIT && value <= SPOTPRICESERVICE_PUBLISH_LIMIT;
}

static void SpotpriceService_SetFloat(SpotpriceService *record, SpotpricePoint which, float price, int known)
{
    VirtualPoint *point = record->points[which];
    if (!point || !known || !SpotpriceService_Publishable(price))
        return;
    ComValue value;
    ComValue_Clear(&value);
    ComValue_SetFloat(&value, price, 1);
    VirtualPoint_SetValue(point, &value);
}

// The argument first must be the minimum of a window, since maximum and average are reached by
// counting on: from SpotpricePoint_TodayMin (1) come 2 for the maximum and 3 for the average.
static void SpotpriceService_SetWindow(SpotpriceService *record, SpotpricePoint first, const SpotpriceSpanStats *stats)
{
    int known = stats->count > 0;
    SpotpriceService_SetFloat(record, first, stats->minimum.price, known);
    SpotpriceService_SetFloat(record, (SpotpricePoint)(first + 1), stats->maximum.price, known);
    SpotpriceService_SetFloat(record, (SpotpricePoint)(first + 2), stats->mean, known);
}

static void SpotpriceService_Publish(SpotpriceService *record, const Spotprice *source)
{
    SpotpriceService_SetFloat(record, SpotpricePoint_Now, source->current, source->currentValid);
    SpotpriceService_SetWindow(record, SpotpricePoint_TodayMin, &source->today);
    SpotpriceService_SetWindow(record, SpotpricePoint_ForwardMin, &source->forward);
    SpotpriceService_SetWindow(record, SpotpricePoint_MonthMin, &source->month);
    VirtualPoint *area = record->points[SpotpricePoint_Area];
    // The range is tested before the cast, because 256 would wrap to 0 in a uint8_t and pass for a
    // real area.
    if (area && source->area >= 0 && source->area < 256) {
        ComValue value;
        ComValue_SetUInt8(&value, (uint8_t)source->area);
        VirtualPoint_SetValue(area, &value);
    }
}

int SpotpriceService_Work(void *context, uint64_t now)
{
    SpotpriceService *record = (SpotpriceService *)context;
    if (!record || now < record->nextPublish)
        return 0;
    // Set before the device check, so a missing device is also looked for just once per interval.
    // With now at 100000 the next pass comes at 130000, and a call at 129999 returns early.
    record->nextPublish = now + SPOTPRICESERVICE_PUBLISH_MS;
    SpotpriceService_CheckDevice(record);
    if (!record->device)
        return 0;
    // This handle is NULL after a device change or a stop, which is the cue to take the handles
    // again.
    if (!record->points[SpotpricePoint_Now])
        SpotpriceService_EnsurePoints(record);
    if (g_Spotprice)
        SpotpriceService_Publish(record, g_Spotprice);
    return 0;
}

int SpotpriceService_Stop(void *context)
{
    SpotpriceService *record = (SpotpriceService *)context;
    if (!record)
        return -1;
    if (record->subscribed)
        Spotprice_DisposeGlobal(record);
    // Cleared so that a repeated stop does not dispose the subscription twice and a later start
    // subscribes anew.
    record->subscribed = 0;
    SpotpriceService_ForgetDevice(record);
    return 0;
}

int SpotpriceService_Initialize(void)
{
    if (g_SpotpriceService)
        return 0;
    SpotpriceService *record = (SpotpriceService *)WAllocator_Calloc(sizeof(SpotpriceService));
    if (!record)
        return -1;
    int result = Services_Register(SPOTPRICESERVICE_UUID, "Spotprice", "0000000", 0, &record->service);
    if (result != 0 || !record->service) {
        NLOG_ERR(TAG, "SpotpriceService: Services_Register failed: %i", result);
        WAllocator_Free(record);
        return -2;
    }
    record->service->callbacks.ctx = record;
    record->service->callbacks.OnStart = SpotpriceService_Start;
    record->service->callbacks.OnWork = SpotpriceService_Work;
    record->service->callbacks.OnStop = SpotpriceService_Stop;
    // Published last, so a failed initialization leaves the global NULL and can be tried again.
    g_SpotpriceService = record;
    return 0;
}

void SpotpriceService_Dispose(void)
{
    SpotpriceService *record = g_SpotpriceService;
    if (!record)
        return;
    g_SpotpriceService = NULL;
    Services_Unregister(record->service);
    /* While the registry is being disposed it stops the service itself;
     * the subscription must not outlive the record either way. */
    SpotpriceService_Stop(record);
    /* The model stays with the device model; it must not call back into a
     * freed record. */
    VirtualManagerModel *model = g_VirtualManager ? VirtualManager_GetModel(SPOTPRICESERVICE_MODEL) : NULL;
    // The context is cleared only if it is still this record, so another owner's context is left
    // alone.
    if (model && model->context == record)
        model->context = NULL;
    WAllocator_Free(record);
}
