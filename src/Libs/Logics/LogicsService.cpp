/* stands in until the logic engine is built */
#include "Libs/Logics/LogicsService.h"

#include "Libs/NLog/NLog.h"

static const char *TAG = "LogicsService";

/* Registers nothing: the service is absent rather than half there. */
int LogicsService_Initialize(void)
{
    NLOG_WRN(TAG, "LogicsService_Initialize: not available in this build");
    return -1;
}

void LogicsService_Dispose(void)
{
}
