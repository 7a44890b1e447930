/* stands in until the progress service is built */
#include "Libs/Progress/ProgressService.h"

#include "Libs/NLog/NLog.h"
#include "Libs/Progress/Progress.h"

static const char *TAG = "ProgressService";

int ProgressService_Start(void)
{
    Progress_InitializeGlobal();
    NLOG_WRN(TAG, "ProgressService_Start: not available in this build");
    return -1;
}

void ProgressService_Dispose(void)
{
}
