/* stands in until the front-panel service is built */
#include "Libs/Quintara/Oled/OledService.h"

#include "Libs/NLog/NLog.h"

static const char *TAG = "OledService";

/* Registers nothing: the service is absent rather than half there. */
int OledService_Initialize(void)
{
    NLOG_WRN(TAG, "OledService_Initialize: not available in this build");
    return -1;
}

void OledService_Dispose(void)
{
}
