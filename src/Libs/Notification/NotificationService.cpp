/*
 * Ties the notification engine to the service framework through one global record, which is also
 * the context of the callbacks. Initialize registers the service and hooks up the callbacks; the
 * engine itself is made in Start and disposed in Stop. In between, Work and Received pass their
 * calls on to it, and without an engine they do nothing or refuse.
 */
#include "Libs/Notification/NotificationService.h"

#include "Libs/NLog/NLog.h"
#include "Libs/Services/Services.h"
#include "Libs/WAllocator/WAllocator.h"

static const char *TAG = "NotificationService";

const char *const NOTIFICATIONSERVICE_UUID = "6eb71068-c92a-44ee-84c8-47803afdd9ab";

NotificationService *g_NotificationService = NULL;

int NotificationService_Start(void *context)
{
    NotificationService *record = (NotificationService *)context;
    if (!record)
        return -1;
    // A second start keeps the running engine and its state.
    if (record->engine)
        return 0;
    int result = NotificationEngine_Initialize(&record->engine);
    if (result != 0) {
        NLOG_ERR(TAG, "NotificationService: NotificationEngine_Initialize failed: %i", result);
        // Work, Received and a later Start judge by this pointer, so a failed start must leave it
        // NULL.
        record->engine = NULL;
        return -2;
    }
    return 0;
}

int NotificationService_Stop(void *context)
{
    NotificationService *record = (NotificationService *)context;
    if (!record)
        return -1;
    NotificationEngine_Dispose(&record->engine);
    return 0;
}

int NotificationService_Work(void *context, uint64_t now)
{
    NotificationService *record = (NotificationService *)context;
    if (record && record->engine)
        NotificationEngine_Work(record->engine, now);
    return 0;
}

int NotificationService_Received(void *context, ComMessage *message, json_t *request, json_t **reply, uint64_t now)
{
    (void)now;
    NotificationService *record = (NotificationService *)context;
    if (!record || !record->engine)
        return -1;
    return NotificationEngine_HandleMessage(record->engine, message, request, reply);
}

int NotificationService_Initialize(void)
{
    if (g_NotificationService)
        return 0;
    // Start relies on engine being NULL in a new record, hence the zeroing allocation.
    NotificationService *record = (NotificationService *)WAllocator_Calloc(sizeof(NotificationService));
    if (!record)
        return -1;
    int result = Services_Register(NOTIFICATIONSERVICE_UUID, "Notification", "0000000", 0, &record->service);
    if (result != 0 || !record->service) {
        NLOG_ERR(TAG, "NotificationService: Services_Register failed: %i", result);
        WAllocator_Free(record);
        return -2;
    }
    record->service->callbacks.ctx = record;
    record->service->callbacks.OnStart = NotificationService_Start;
    record->service->callbacks.OnMessage = NotificationService_Received;
    record->service->callbacks.OnWork = NotificationService_Work;
    record->service->callbacks.OnStop = NotificationService_Stop;
    // Set last, so a failed registration leaves it NULL and Initialize can be called again.
    g_NotificationService = record;
    return 0;
}

void NotificationService_Dispose(void)
{
    NotificationService *record = g_NotificationService;
    if (!record)
        return;
    g_NotificationService = NULL;
    /* Unregistering stops a running service; while the registry itself is
     * being disposed it does not, so the engine is stopped here as well. */
    Services_Unregister(record->service);
    NotificationService_Stop(record);
    // Freed last, because callbacks.ctx points to the record and OnStop may still use it during
    // the unregistering.
    WAllocator_Free(record);
}
