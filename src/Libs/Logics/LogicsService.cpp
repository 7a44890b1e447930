/*
 * Keeps the one global record that ties the registered service to the program container, and
 * installs or removes programs through the device model. Set-up registers the service, fills its
 * callbacks and then builds the container. Stopping disposes only the container, while disposal
 * also unregisters the service and frees the record. Installing wraps a document in a device
 * definition and hands it to the device model.
 */
#include "Libs/Logics/LogicsService.h"

#include "Libs/Logics/Logic.h"
#include "Libs/Logics/Logics.h"
#include "Libs/NLog/NLog.h"
#include "Libs/Services/Services.h"
#include "Libs/VirtualDevice/VirtualManager.h"
#include "Libs/WAllocator/WAllocator.h"

LogicsService *g_LogicsService = nullptr;

int LogicsService_Initialize(void)
{
    // A repeated call changes nothing, and does not rebuild a container that failed or was
    // stopped.
    if (g_LogicsService)
        return 0;
    LogicsService *record = (LogicsService *)WAllocator_Calloc(sizeof(LogicsService));
    if (!record)
        return -1;
    int result = Services_Register(LOGICSSERVICE_UUID, LOGICSSERVICE_NAME, LOGICSSERVICE_ICON, 1, &record->service);
    if (result != 0 || !record->service) {
        NLOG_ERR(LOGIC_TAG, "Services_Register: Failed to initialize Service for %s. Errorocode: %i",
                 LOGICSSERVICE_NAME, result);
        WAllocator_Free(record);
        return -2;
    }
    record->service->callbacks.ctx = record;
    record->service->callbacks.OnStart = LogicsService_Start;
    record->service->callbacks.OnStop = LogicsService_Stop;
    // Set before the container is built, so that after -3 LogicsService_Dispose still finds the
    // record to release.
    g_LogicsService = record;
    result = Logics_Initialize(&record->logics);
    if (result != 0) {
        record->logics = nullptr;
        NLOG_ERR(LOGIC_TAG, "Failed to initialize Logics! Errorcode: %i", result);
        return -3;
    }
    return 0;
}

int LogicsService_Start(void *context)
{
    (void)context;
    return g_LogicsService ? 0 : -1;
}

int LogicsService_Stop(void *context)
{
    (void)context;
    if (!g_LogicsService)
        return -1;
    Logics_Dispose(g_LogicsService->logics);
    // Cleared so that a second stop passes null, which Logics_Dispose accepts.
    g_LogicsService->logics = nullptr;
    return 0;
}

void LogicsService_Dispose(void)
{
    LogicsService *record = g_LogicsService;
    if (!record)
        return;
    LogicsService_Stop(record);
    /* The registry would otherwise call back into the freed wrapper when
     * it stops its services; its own stop finds nothing left to do. */
    Services_Unregister(record->service);
    g_LogicsService = nullptr;
    WAllocator_Free(record);
}

int LogicsService_RegisterLogic(const char *id, const char *name, json_t *document)
{
    if (!id || !name || !document)
        return -1;
    json_t *definition = json_object();
    if (!definition)
        return -2;
    // json_object_set_new takes over the new strings, while json_object_set adds its own reference
    // to the document. Releasing the definition therefore leaves the caller's reference intact.
    if (json_object_set_new(definition, "id", json_string(id)) != 0 ||
        json_object_set_new(definition, "name", json_string(name)) != 0 ||
        json_object_set(definition, "data", document) != 0) {
        json_decref(definition);
        return -3;
    }
    VirtualDevice *device = nullptr;
    int result = VirtualManager_CreateDevice(LOGICS_MODEL_ID, definition, &device);
    json_decref(definition);
    if (result == 0)
        return 0;
    NLOG_ERR(LOGIC_TAG, "VirtualManager_CreateDevice(%s/%s): %i", LOGICS_MODEL_ID, id, result);
    return -4;
}

int LogicsService_UnregisterLogic(const char *id)
{
    if (!id)
        return -1;
    VirtualDevice *device = nullptr;
    if (VirtualManager_GetDeviceByID(id, &device) != 0)
        return -2;
    VirtualManagerModel *model = device->model;
    // The program goes before its device, while the id text used to find it still exists. When -3
    // is returned below, it is already gone.
    if (model && model->destroy)
        model->destroy(model->context, device->id.text);
    int result = VirtualManager_DestroyDevice(&device, 0);
    if (result == 0)
        return 0;
    NLOG_ERR(LOGIC_TAG, "VirtualManager_DestroyDevice(%s): %i", id, result);
    return -3;
}
