/*
 * Runs the report engine as a registered service. ReportService_Initialize creates one record and
 * hands it to the service as callback context; Start then makes the engine in it, Work and
 * Received pass calls on to that engine, and Stop disposes it. The engine pointer is the running
 * state the callbacks go by.
 */
#include "Libs/Report/ReportService.h"

#include "Libs/NLog/NLog.h"
#include "Libs/Services/Services.h"
#include "Libs/WAllocator/WAllocator.h"

static const char *TAG = "ReportService";

const char *const REPORTSERVICE_UUID = "ae9796d5-a4dd-40d0-aa40-31c2339b97f4";

ReportService *g_ReportService = NULL;

int ReportService_Start(void *context)
{
    ReportService *record = (ReportService *)context;
    if (!record)
        return -1;
    // A second start keeps the running engine; making another would overwrite the only pointer to
    // the first.
    if (record->engine)
        return 0;
    int result = ReportEngine_Initialize(&record->engine);
    if (result != 0) {
        NLOG_ERR(TAG, "ReportService: ReportEngine_Initialize failed: %i", result);
        // Work and Received test this pointer, so it must be NULL after a failure; the next start
        // can then try again.
        record->engine = NULL;
        return -2;
    }
    return 0;
}

int ReportService_Stop(void *context)
{
    ReportService *record = (ReportService *)context;
    if (!record)
        return -1;
    ReportEngine_Dispose(&record->engine);
    return 0;
}

int ReportService_Work(void *context, uint64_t now)
{
    ReportService *record = (ReportService *)context;
    if (record && record->engine)
        ReportEngine_Work(record->engine, now);
    return 0;
}

int ReportService_Received(void *context, ComMessage *message, json_t *request, json_t **reply, uint64_t now)
{
    (void)now;
    ReportService *record = (ReportService *)context;
    // Before a start or after a stop the request is refused and reply is left untouched.
    if (!record || !record->engine)
        return -1;
    return ReportEngine_HandleMessage(record->engine, message, request, reply);
}

int ReportService_Initialize(void)
{
    if (g_ReportService)
        return 0;
    // Zeroed memory matters: a stray engine value would make the first Start return 0 without
    // creating one.
    ReportService *record = (ReportService *)WAllocator_Calloc(sizeof(ReportService));
    if (!record)
        return -1;
    int result = Services_Register(REPORTSERVICE_UUID, "Report", "0000000", 0, &record->service);
    // A result of 0 without a service counts as failure too, since the callbacks below are written
    // through that pointer.
    if (result != 0 || !record->service) {
        NLOG_ERR(TAG, "ReportService: Services_Register failed: %i", result);
        WAllocator_Free(record);
        return -2;
    }
    record->service->callbacks.ctx = record;
    record->service->callbacks.OnStart = ReportService_Start;
    record->service->callbacks.OnMessage = ReportService_Received;
    record->service->callbacks.OnWork = ReportService_Work;
    record->service->callbacks.OnStop = ReportService_Stop;
    g_ReportService = record;
    return 0;
}

void ReportService_Dispose(void)
{
    ReportService *record = g_ReportService;
    if (!record)
        return;
    // Cleared first, so code that looks at the global during the teardown finds no service; the
    // local pointer carries the rest.
    g_ReportService = NULL;
    /* Unregistering stops a running service; while the registry itself is
     * being disposed it does not, so the engine is stopped here as well. */
    Services_Unregister(record->service);
    ReportService_Stop(record);
    // Freed last, because the stop callback run by unregistering and the direct call after it both
    // still use the record.
    WAllocator_Free(record);
}
