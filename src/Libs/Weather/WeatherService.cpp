/* stands in until the weather service is built */
#include "Libs/Weather/WeatherService.h"

#include "Libs/NLog/NLog.h"

static const char *TAG = "WeatherService";

/* Registers nothing: the service is absent rather than half there. */
int WeatherService_Initialize(void)
{
    NLOG_WRN(TAG, "WeatherService_Initialize: not available in this build");
    return -1;
}

void WeatherService_Dispose(void)
{
}
