/* stands in until software update is built */
#include "Libs/ota/OTA.h"

#include "Libs/NLog/NLog.h"

static const char *TAG = "OTA";

/* No record is made, so the controller reports no software update and no
 * image can be fetched or installed. */
OTAHooks *g_OTA;

int OTA_Initialize(void)
{
    NLOG_WRN(TAG, "OTA_Initialize: software update is not available in this build");
    return -1;
}
