/* stands in until the bundle service is built */
#include "Libs/Bundles/Bundles.h"

#include "Libs/NLog/NLog.h"

static const char *TAG = "Bundles";

/* Installs nothing: an unchecked bundle must never reach the card. */
int Bundles_Initialize(void)
{
    NLOG_WRN(TAG, "Bundles_Initialize: not available in this build");
    return -1;
}
