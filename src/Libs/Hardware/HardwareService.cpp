/* stands in until the hardware service is built */
#include "Libs/Hardware/HardwareService.h"
#include "Libs/Hardware/Hardware.h"

#include "Libs/NLog/NLog.h"

static const char *TAG = "HardwareService";

int HardwareService_Initialize(void)
{
    NLOG_WRN(TAG, "HardwareService_Initialize: not available in this build");
    return -1;
}
