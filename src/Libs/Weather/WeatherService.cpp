#include "Libs/Weather/WeatherService.h"

#include "Libs/NLog/NLog.h"
#include "Libs/Services/Services.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/Weather/Weather.h"

static const char *TAG = "WeatherService";

const char *const WEATHERSERVICE_UUID = "db065994-2082-4904-9381-ffdc428d8324";

WeatherService *g_WeatherService = NULL;

int WeatherService_Start(void *context)
{
    WeatherService *record = (WeatherService *)context;
    if (!record)
        return -1;
    int result = Weather_InitializeGlobal(record);
    if (result != 0) {
        NLOG_ERR(TAG, "WeatherService: Weather_InitializeGlobal failed: %i", result);
        return -2;
    }
    return 0;
}

int WeatherService_Work(void *context, uint64_t now)
{
    (void)context;
    (void)now;
    return 1;
}

int WeatherService_Stop(void *context)
{
    WeatherService *record = (WeatherService *)context;
    if (!record)
        return -1;
    Weather_DisposeGlobal(record);
    return 0;
}

int WeatherService_Initialize(void)
{
    if (g_WeatherService)
        return 0;
    WeatherService *record = (WeatherService *)WAllocator_Calloc(sizeof(WeatherService));
    if (!record)
        return -1;
    int result = Services_Register(WEATHERSERVICE_UUID, "Weather", "0000000", 0, &record->service);
    if (result != 0 || !record->service) {
        NLOG_ERR(TAG, "WeatherService: Services_Register failed: %i", result);
        WAllocator_Free(record);
        return -2;
    }
    record->service->callbacks.ctx = record;
    record->service->callbacks.OnStart = WeatherService_Start;
    record->service->callbacks.OnWork = WeatherService_Work;
    record->service->callbacks.OnStop = WeatherService_Stop;
    g_WeatherService = record;
    return 0;
}

void WeatherService_Dispose(void)
{
    WeatherService *record = g_WeatherService;
    if (!record)
        return;
    g_WeatherService = NULL;
    Services_Unregister(record->service);
    /* While the registry itself is being disposed it stops the service;
     * a user left behind would keep the poller alive. */
    Weather_DisposeGlobal(record);
    WAllocator_Free(record);
}
