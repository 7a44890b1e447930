/* The JSON-RPC 2.0 side of the MCP server: the handshake, the tool list a
 * token's scope allows, and five tools over the points flagged "mcp".
 *
 * A device is exposed when at least one of its points is. Agents name a
 * device by its label (its name, with "#" and the first four characters of
 * its uuid when an earlier exposed device has the same name) and a point
 * by "<label>/<point name>", or by its system id "<device uuid>.<name>".
 * Labels and ids over 191 characters make the device or point unusable.
 *
 * Problems with a point or a value are tool results with "isError" true,
 * so the agent reads the message; malformed requests get JSON-RPC errors;
 * only a missing scope leaves this layer (the service refuses the
 * envelope). Values are read and written through the device model's own
 * operations. Single thread. */
#pragma once

#include <jansson.h>
#include <stdint.h>

struct McpGrant;

constexpr uint32_t MCPTOOLS_NAME_MAX = 191;         /* labels and point ids, characters */
constexpr int32_t MCPTOOLS_LIST_POINTS = 128;       /* points one list_points result holds */

/* 0 and the response (NULL when the request needs none), -1 the token's
 * scope does not cover the tool, -4 no memory. */
int McpTools_Dispatch(const struct McpGrant *grant, json_t *request, json_t **response);
/* The tools the grant's scope allows (none without a grant): 0, -4. */
int McpTools_List(const struct McpGrant *grant, json_t **tools);
/* 0 with a result (a tool error included), -1 scope, -2 no such tool,
 * -3 invalid arguments, -4 internal failure. */
int McpTools_Call(const struct McpGrant *grant, const char *name, json_t *arguments, json_t **result);
int32_t McpTools_ExposedPoints(void);               /* over every device */
