/* stands in until the Shelly service is built */
#include "Libs/Shelly/ShellyService.h"

#include "Libs/NLog/NLog.h"

static const char *TAG = "ShellyService";

/* Registers nothing: the service is absent rather than half there. */
int ShellyService_Initialize(void)
{
    NLOG_WRN(TAG, "ShellyService_Initialize: not available in this build");
    return -1;
}

void ShellyService_Dispose(void)
{
}
