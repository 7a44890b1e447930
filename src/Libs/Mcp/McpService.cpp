/*
 * Answers the MCP agents' envelopes and the owners' requests about the manifests behind them.
 * McpService_Received is the entry: for "mcp" the envelope is checked, an attached manifest
 * installed, the token authorized into a grant, and the grant handed with the rpc to
 * McpTools_Dispatch. "status", "block" and "unblock" ask OwnerTrust about the sender instead. The
 * singleton serves as the context of the callbacks, while the manifest table itself is kept by
 * McpManifest and only carried to and from disk here.
 */
#include "Libs/Mcp/McpService.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "Libs/Communication/ComMessage.h"
#include "Libs/JSON/JSON.h"
#include "Libs/Mcp/McpManifest.h"
#include "Libs/Mcp/McpTools.h"
#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/Services/Services.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/WAllocator/WAllocator.h"

static const char *TAG = "McpService";

McpService *g_McpService = NULL;

// The text sits in one static buffer that callers use at once and never free. With the
// 36-character uuid the path takes 5 + 36 + 1 + 11 = 53 characters of the 128.
static const char *McpService_StatePath(void)
{
    static char path[128];
    snprintf(path, sizeof(path), "apps/%s/%s", MCPSERVICE_UUID, MCPSERVICE_STATE_FILE);
    return path;
}

// A missing or unusable file leaves the table as it is, because the import is then not reached.
void McpService_LoadState(void)
{
    if (!g_McpService)
        return;
    // Set before the file is opened, so that a failed attempt counts too and McpService_Received
    // does not try again with every message.
    g_McpService->stateLoaded = 1;
    FILE *file = fopen(McpService_StatePath(), "rb");
    if (!file)
        return;
    json_error_t error;
    json_t *document = json_loadf(file, 0, &error);
    fclose(file);
    if (!json_is_object(document)) {
        NLOG_WRN(TAG, "tokens.json is not usable (%s): starting from a fresh manifest state",
                 document ? "not an object" : error.text);
        json_decref(document);
        return;
    }
    McpManifest_ImportState(document);
    json_decref(document);
}

// Writes the whole table each time. The file is replaced atomically, so a failed write leaves the
// previous table for the next load.
int McpService_SaveState(void)
{
    if (!g_McpService || !g_McpService->service)
        return -1;
    json_t *document = NULL;
    if (McpManifest_ExportState(&document) != 0) {
        NLOG_ERR(TAG, "Could not export the manifest state");
        return -2;
    }
    int result = jansson_dump_file_atomic(document, McpService_StatePath(), JSON_INDENT(1));
    json_decref(document);
    if (result != 0) {
        NLOG_ERR(TAG, "Could not persist the manifest state: %i", result);
        return -3;
    }
    return 0;
}

// Whole seconds, cut from milliseconds: 1999 ms gives 1. Zero stands for a clock that is not set.
static uint64_t McpService_NowSeconds(void)
{
    return g_SystemTimeMS_IsSet ? SystemTimeMS(NULL) / 1000 : 0;
}

/* ---- The refusal document ---- */

static int McpService_Reject(int32_t code, const uuid *manifestId, int withHave, uint32_t have, json_t **reply)
{
    // Gives -403 in every case, so callers can return the call directly. If memory runs out *reply
    // is NULL, but the refusal stands.
    json_t *document = json_pack("{s:s}", "reason", McpManifest_ReasonString(code));
    if (document && manifestId && !uuid_IsEmpty(manifestId->data))
        json_object_set_new(document, "manifestId", json_string(manifestId->text));
    // The separate flag tells a "have" of 0, nothing cached, from refusals that carry no such
    // figure.
    if (document && withHave)
        json_object_set_new(document, "have", json_integer((json_int_t)have));
    *reply = document;
    return -403;
}

/* ---- The "mcp" envelope ---- */

/* "v" as an integer: a JSON integer, a real cut to its integer part, or a
 * numeric text; 0 otherwise. */
static int32_t McpService_EnvelopeVersion(json_t *envelope)
{
    json_t *v = json_object_get(envelope, "v");
    if (json_is_integer(v) || json_is_real(v) || json_is_string(v))
        return JSON_getInt(envelope, "v", 0, NULL);
    return 0;
}

/* -1 badFormat or -2 badEncoding when the envelope is malformed, else 0. */
static int McpService_CheckEnvelope(json_t *envelope)
{
    // The order of the checks decides the code: a wrong "v" together with a missing token gives
    // -1, not -2. The rpc only has to be an object here; its content is judged by
    // McpTools_Dispatch.
    int32_t v = McpService_EnvelopeVersion(envelope);
    if (v != 2) {
        NLOG_WRN(TAG, "mcp: unsupported envelope version %i", (int)v);
        return -1;
    }
    if (!json_is_string(json_object_get(envelope, "token")))
        return -2;
    if (!json_is_integer(json_object_get(envelope, "manifestVersion"))) {
        NLOG_WRN(TAG, "mcp: manifestVersion is missing or not an integer");
        return -1;
    }
    if (!json_is_object(json_object_get(envelope, "rpc"))) {
        NLOG_WRN(TAG, "mcp: no rpc object in the request");
        return -1;
    }
    return 0;
}

/* An attached manifest: 0 installed (or none attached), else the refusal
 * already in *reply. */
static int McpService_InstallAttached(json_t *envelope, json_t **reply)
{
    // Anything but an object, null included, counts as no manifest attached.
    json_t *attached = json_object_get(envelope, "manifest");
    if (!json_is_object(attached))
        return 0;
    // Taken from the heap because the record is large: its 32 tokens alone need more than 3 KB.
    McpManifestData *record = (McpManifestData *)WAllocator_Alloc(sizeof(McpManifestData));
    if (!record)
        return McpService_Reject(-17, NULL, 0, 0, reply);
    int result = McpManifest_Parse(record, attached);
    if (result != 0) {
        NLOG_WRN(TAG, "mcp: the attached manifest does not parse");
        WAllocator_Free(record);
        return McpService_Reject(result, NULL, 0, 0, reply);
    }
    int changed = 0;
    result = McpManifest_Install(record, &changed);
    // Copied out because a refusal names the id after the record is freed.
    uuid manifestId = record->manifestId;
    WAllocator_Free(record);
    if (result != 0)
        return McpService_Reject(result, &manifestId, 0, 0, reply);
    if (changed)
        McpService_SaveState();
    return 0;
}

// Result -1 means the grant lacks the tool's scope and becomes a refusal of the whole envelope;
// other failures give -1 without a document. JSON-RPC errors are no failures here: they come as a
// response with result 0. A notification leaves no response and is answered with an empty object.
static int McpService_Serve(const McpGrant *grant, json_t *rpc, json_t **reply)
{
    json_t *response = NULL;
    int result = McpTools_Dispatch(grant, rpc, &response);
    if (result == -1) {
        json_decref(response);
        return McpService_Reject(-15, &grant->manifestId, 0, 0, reply);
    }
    if (result != 0) {
        json_decref(response);
        NLOG_ERR(TAG, "mcp: dispatch failed: %i", result);
        return -1;
    }
    *reply = response ? json_pack("{s:o}", "rpc", response) : json_object();
    return 0;
}

// The attached manifest is installed before the token is authorized, so one message can bring both
// and succeed at once. If the install is refused, the token is not looked at.
static int McpService_HandleMcp(json_t *envelope, json_t **reply)
{
    int result = McpService_CheckEnvelope(envelope);
    if (result != 0)
        return McpService_Reject(result, NULL, 0, 0, reply);
    if (McpService_InstallAttached(envelope, reply) != 0)
        return -403;
    McpGrant grant;
    uint32_t held = 0;
    json_int_t asked = json_integer_value(json_object_get(envelope, "manifestVersion"));
    result = McpManifest_Authorize(json_string_value(json_object_get(envelope, "token")), (uint32_t)asked, &grant,
                                   &held);
    if (result == -3)
        return McpService_Reject(-3, &grant.manifestId, 1, held, reply);
    if (result != 0)
        return McpService_Reject(result, &grant.manifestId, 0, 0, reply);
    // Looked up before the use is noted, to know afterwards whether the table already had this
    // manifest. For a known one nothing is written here, so its use figures reach the disk with a
    // later save.
    int known = McpManifest_FindSeen(&grant.manifestId) >= 0;
    McpManifest_NoteUse(&grant, McpService_NowSeconds());
    result = McpService_Serve(&grant, json_object_get(envelope, "rpc"), reply);
    if (!known)
        McpService_SaveState();
    return result;
}

/* ---- The owner methods ---- */

static json_t *McpService_StatusRow(const McpSeenRow *row)
{
    // Both counts are set only for a cached manifest; otherwise null is sent, which differs from a
    // count of 0.
    int32_t sites, tokens;
    int cached = McpManifest_CachedCounts(&row->manifestId, &sites, &tokens) == 0;
    return json_pack("{s:s, s:I, s:s, s:o, s:o, s:b, s:I, s:I, s:I}", "manifestId", row->manifestId.text,
                     "version", (json_int_t)row->version, "signerId", uuid_IsEmpty(row->signer.data) ? "" : row->signer.text, "sites",
                     cached ? json_integer(sites) : json_null(), "tokens", cached ? json_integer(tokens) : json_null(),
                     "blocked", row->blocked ? 1 : 0, "firstSeen", (json_int_t)row->firstSeen, "lastUse",
                     (json_int_t)row->lastUse, "calls", (json_int_t)row->calls);
}

// The loop ends when McpManifest_GetSeen runs past the last row. The "tools" figure is the number
// of exposed points.
static int McpService_Status(json_t **reply)
{
    json_t *manifests = json_array();
    McpSeenRow row;
    for (int32_t i = 0; manifests && McpManifest_GetSeen(i, &row) == 0; i++)
        json_array_append_new(manifests, McpService_StatusRow(&row));
    *reply = json_pack("{s:b, s:i, s:o}", "enabled", g_McpService->service->enabled ? 1 : 0, "tools",
                       (int)McpTools_ExposedPoints(), "manifests", manifests);
    return 0;
}

// A "manifestId" that is present but no string, such as 7, yields a NULL text and so -3, while an
// absent one gives -2.
static int McpService_Block(json_t *request, int block, json_t **reply)
{
    const char *text = json_string_value(json_object_get(request, "manifestId"));
    if (!json_object_get(request, "manifestId")) {
        *reply = json_pack("{s:s}", "error", "manifestId required");
        return -2;
    }
    uuid manifestId;
    if (!text || !uuid_Validate(text) || uuid_Parse(&manifestId, text) != 0 || uuid_IsEmpty(manifestId.data)) {
        *reply = json_pack("{s:s}", "error", "manifestId is not a uuid");
        return -3;
    }
    int result = block ? McpManifest_Block(&manifestId) : McpManifest_Unblock(&manifestId);
    if (result == -16) {
        *reply = json_pack("{s:s, s:i}", "reason", "manifestsFull", "manifests", (int)McpManifest_SeenCount());
        return -4;
    }
    if (result != 0) {
        *reply = json_pack("{s:s}", "reason", McpManifest_ReasonString(result));
        return -5;
    }
    // The owner gets a confirmation only once the table is on disk. After a failed save the change
    // still holds in memory.
    if (McpService_SaveState() != 0)
        return -1;
    *reply = json_pack("{s:s, s:b}", "manifestId", manifestId.text, "blocked", block);
    return 0;
}

// The message's own method field wins over "method" in the JSON. Its last byte is zeroed so that
// it can be read as a C string; the pointer belongs to the message or the request.
static const char *McpService_Method(ComMessage *message, json_t *request)
{
    if (message->method.type == STRING && message->method.value[0]) {
        message->method.value[COMMESSAGE_METHOD_MAX] = 0;
        return (const char *)message->method.value;
    }
    return json_string_value(json_object_get(request, "method"));
}

int McpService_Received(void *context, ComMessage *message, json_t *request, json_t **reply, uint64_t now)
{
    (void)now;
    McpService *record = (McpService *)context;
    if (!record || !record->service || !message || !reply)
        return -1;
    const char *method = McpService_Method(message, request);
    if (!method || !method[0])
        return 0;
    if (!record->stateLoaded)
        McpService_LoadState();
    if (strcmp(method, "mcp") == 0) {
        // Only "mcp" depends on the running service: owners can still read the status or block a
        // manifest while it is disabled.
        if (!record->service->running) {
            NLOG_WRN(TAG, "mcp: the service is not enabled");
            return -1;
        }
        return McpService_HandleMcp(request, reply);
    }
    if (strcmp(method, "status") == 0) {
        if (OwnerTrust_AuthorizeMessage(message, OWNERTRUST_SCOPE_ACCESS) != 1)
            return -403;
        return McpService_Status(reply);
    }
    int block = strcmp(method, "block") == 0;
    if (block || strcmp(method, "unblock") == 0) {
        if (OwnerTrust_AuthorizeMessage(message, OWNERTRUST_SCOPE_OWNER) != 1)
            return -403;
        return McpService_Block(request, block, reply);
    }
    return 0;
}

/* ---- Life cycle ---- */

int McpService_Start(void *context)
{
    if (!context)
        return -1;
    McpService_LoadState();
    return 0;
}

int McpService_Stop(void *context)
{
    if (!context)
        return -1;
    McpManifest_ClearCache();
    return 0;
}

int McpService_Work(void *context, uint64_t now)
{
    (void)context;
    (void)now;
    return 1;
}

json_t *McpService_Configure(void *context, json_t *configuration)
{
    (void)context;
    // Takes a further reference, so the caller releases the result separately from the
    // configuration it passed in.
    return json_incref(configuration);
}

int McpService_Initialize(void)
{
    if (g_McpService)
        return 1;
    McpService *record = (McpService *)WAllocator_Calloc(sizeof(McpService));
    if (!record)
        return -1;
    int result = Services_Register(MCPSERVICE_UUID, "MCP", "0000000", 0, &record->service);
    if (result != 0 || !record->service) {
        NLOG_ERR(TAG, "McpService: Services_Register failed: %i", result);
        WAllocator_Free(record);
        return -2;
    }
    ServiceCallbacks *callbacks = &record->service->callbacks;
    callbacks->ctx = record;
    callbacks->OnStart = McpService_Start;
    callbacks->OnConfigure = McpService_Configure;
    callbacks->OnMessage = McpService_Received;
    callbacks->OnWork = McpService_Work;
    callbacks->OnStop = McpService_Stop;
    record->service->publicMethod = "mcp";
    // Published before the load, which returns at once while the pointer is NULL.
    g_McpService = record;
    McpService_LoadState();
    return 0;
}

void McpService_Dispose(void)
{
    McpService *record = g_McpService;
    if (!record)
        return;
    McpManifest_ClearCache();
    // Cleared before unregistering, so a save or load from then on finds no service. The record is
    // freed last because the registered callbacks hold it as their context.
    g_McpService = NULL;
    Services_Unregister(record->service);
    WAllocator_Free(record);
}
