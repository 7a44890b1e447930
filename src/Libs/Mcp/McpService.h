/* The Model Context Protocol service "MCP" (off by default): tools over the
 * points flagged "mcp"; its public method "mcp" authorizes its requests
 * itself. */
#pragma once

/* Registers the service with the service framework and fills its
 * callbacks; 0, or a negative code that it logs itself. */
int McpService_Initialize(void);
void McpService_Dispose(void);   /* stops the component and frees it */
