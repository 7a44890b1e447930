/* stands in until the metrics service is built */
#include "Libs/Metrics/MetricsService.h"

#include "Libs/NLog/NLog.h"

static const char *TAG = "MetricsService";

/* Registers nothing: the service is absent rather than half there. */
int MetricsService_Initialize(void)
{
    NLOG_WRN(TAG, "MetricsService_Initialize: not available in this build");
    return -1;
}

void MetricsService_Dispose(void)
{
}
