/* The Model Context Protocol service "MCP" (off by default). AI agents
 * reach it through the cloud in the service's session and send each
 * JSON-RPC 2.0 request in an "mcp" envelope:
 *   {"v": 2, "token": <64 Base64 characters>, "manifestVersion": <the
 *    version the agent holds>, "rpc": <request>, "manifest": <optional>}
 * "mcp" is the service's public method: the framework passes it on
 * without authorizing the sender, and the token and its owner-signed
 * manifest (McpManifest.h) decide instead. Every envelope refusal is the
 * result -403 with {"reason", "manifestId", "have"}.
 *
 * Owners see the manifests met with "status" (ordinary access) and block
 * or unblock one with "block" and "unblock" (owner level). The manifest
 * table lives in "apps/<service uuid>/tokens.json", replaced crash-safely;
 * the cached manifests are never stored, so after a restart or a stop of
 * the service agents attach their manifests again. Single thread. */
#pragma once

#include <jansson.h>
#include <stdint.h>

struct ComMessage;
struct Service;

constexpr const char *MCPSERVICE_UUID = "8200f645-7da6-4d0b-a9e0-135bcc22aaeb";
constexpr const char *MCPSERVICE_STATE_FILE = "tokens.json";

typedef struct McpService {
    struct Service *service;        /* the registered service record */
    uint8_t stateLoaded;            /* a load of the manifest table was attempted */
} McpService;

/* NULL before McpService_Initialize and after McpService_Dispose. */
extern McpService *g_McpService;

/* 0; 1 already initialized; -1 no memory; -2 registration failed (logged,
 * nothing kept). Loads the manifest table. */
int McpService_Initialize(void);
void McpService_Dispose(void);      /* forgets the cached manifests, frees the singleton */

/* The service callbacks. Start: 0 (the table is loaded again), -1 no
 * singleton. Stop: 0 (cached manifests forgotten, the table kept), -1.
 * Work: 1. Configure: the configuration unchanged. */
int McpService_Start(void *context);
int McpService_Stop(void *context);
int McpService_Work(void *context, uint64_t now);
json_t *McpService_Configure(void *context, json_t *configuration);

/* The manifest table's file. Save: 0, -1 no service, -2 not exported,
 * -3 not written (each logged). */
void McpService_LoadState(void);
int McpService_SaveState(void);

/* OnMessage: -1 no singleton, message or reply slot, or "mcp" while the
 * service is not running; -403 refused (with a refusal document for
 * "mcp"); "block"/"unblock": -2 no "manifestId", -3 not a uuid, -4 table
 * full, -5 another refusal; 0 otherwise (no reply for unknown methods). */
int McpService_Received(void *context, struct ComMessage *message, json_t *request, json_t **reply, uint64_t now);
