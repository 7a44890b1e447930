#include "Libs/Metrics/MetricsService.h"

#include "Libs/NLog/NLog.h"
#include "Libs/Services/Services.h"
#include "Libs/WAllocator/WAllocator.h"

static const char *TAG = "MetricsService";

const char *const METRICSSERVICE_UUID = "d6e86843-9806-4f5d-8dca-a9db067be64d";

MetricsService *g_MetricsService = NULL;

int MetricsService_Start(void *context)
{
    MetricsService *record = (MetricsService *)context;
    if (!record)
        return -1;
    if (record->engine)
        return 0;
    int result = MetricsEngine_Initialize(&record->engine);
    if (result != 0) {
        NLOG_ERR(TAG, "MetricsService: MetricsEngine_Initialize failed: %i", result);
        record->engine = NULL;
        return -2;
    }
    return 0;
}

int MetricsService_Stop(void *context)
{
    MetricsService *record = (MetricsService *)context;
    if (!record)
        return -1;
    MetricsEngine_SyncAll(record->engine);
    MetricsEngine_Dispose(&record->engine);
    return 0;
}

int MetricsService_Work(void *context, uint64_t now)
{
    MetricsService *record = (MetricsService *)context;
    if (record && record->engine)
        MetricsEngine_Work(record->engine, now);
    return 0;
}

int MetricsService_Received(void *context, ComMessage *message, json_t *request, json_t **reply, uint64_t now)
{
    (void)now;
    MetricsService *record = (MetricsService *)context;
    if (!record || !record->engine)
        return -1;
    return MetricsEngine_HandleMessage(record->engine, message, request, reply);
}

int MetricsService_Initialize(void)
{
    if (g_MetricsService)
        return 0;
    MetricsService *record = (MetricsService *)WAllocator_Calloc(sizeof(MetricsService));
    if (!record)
        return -1;
    int result = Services_Register(METRICSSERVICE_UUID, "Metrics", "0000000", 0, &record->service);
    if (result != 0 || !record->service) {
        NLOG_ERR(TAG, "MetricsService: Services_Register failed: %i", result);
        WAllocator_Free(record);
        return -2;
    }
    record->service->callbacks.ctx = record;
    record->service->callbacks.OnStart = MetricsService_Start;
    record->service->callbacks.OnMessage = MetricsService_Received;
    record->service->callbacks.OnWork = MetricsService_Work;
    record->service->callbacks.OnStop = MetricsService_Stop;
    g_MetricsService = record;
    return 0;
}

void MetricsService_Dispose(void)
{
    MetricsService *record = g_MetricsService;
    if (!record)
        return;
    g_MetricsService = NULL;
    /* Unregistering stops a running service; while the registry itself is
     * being disposed it does not, so the engine is stopped here as well. */
    Services_Unregister(record->service);
    MetricsService_Stop(record);
    WAllocator_Free(record);
}
