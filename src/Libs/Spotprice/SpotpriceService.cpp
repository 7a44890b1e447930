/* stands in until the spot-price service is built */
#include "Libs/Spotprice/SpotpriceService.h"

#include "Libs/NLog/NLog.h"

static const char *TAG = "SpotpriceService";

/* Registers nothing: the service is absent rather than half there. */
int SpotpriceService_Initialize(void)
{
    NLOG_WRN(TAG, "SpotpriceService_Initialize: not available in this build");
    return -1;
}

void SpotpriceService_Dispose(void)
{
}
