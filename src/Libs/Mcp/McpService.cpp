/* stands in until the MCP service is built */
#include "Libs/Mcp/McpService.h"

#include "Libs/NLog/NLog.h"

static const char *TAG = "McpService";

/* Registers nothing: the service is absent rather than half there. */
int McpService_Initialize(void)
{
    NLOG_WRN(TAG, "McpService_Initialize: not available in this build");
    return -1;
}

void McpService_Dispose(void)
{
}
