/* stands in until the Modbus service is built */
#include "Libs/Modbus/ModbusService.h"

#include "Libs/NLog/NLog.h"

static const char *TAG = "ModbusService";

/* Registers nothing: the service is absent rather than half there. */
int ModbusService_Initialize(void)
{
    NLOG_WRN(TAG, "ModbusService_Initialize: not available in this build");
    return -1;
}
