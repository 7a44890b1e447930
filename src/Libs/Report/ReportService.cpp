/* stands in until the report service is built */
#include "Libs/Report/ReportService.h"

#include "Libs/NLog/NLog.h"

static const char *TAG = "ReportService";

/* Registers nothing: the service is absent rather than half there. */
int ReportService_Initialize(void)
{
    NLOG_WRN(TAG, "ReportService_Initialize: not available in this build");
    return -1;
}

void ReportService_Dispose(void)
{
}
