/* The client session "STRING(VirtualDevice)": the request gate, the
 * methods, the hashes and the scan. */
#include "Libs/VirtualDevice/VirtualManager.h"

#include "Libs/Checksum/crc32.h"
#include "Libs/Communication/ComMessage.h"
#include "Libs/JSON/JSON.h"
#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/wString/StringHelpers.h"

#include <stdio.h>
#include <string.h>

// Answers a client's JSON requests about virtual devices, their points and the models behind them.
// VirtualManager_JSON_Received checks access, records who was authorized, finds the method in
// METHODS, asks for owner level where needed and passes a Request to the handler. A handler leaves
// its document in *reply and returns a code: 0 or a negative number from most paths, with some
// point calls using 1 for a failed operation. State is shared through g_VirtualManager, whose
// device list also feeds the hashes that let a client notice changes. Device data passes through
// the secret filters both when it is read and when it is written back.
static const char *TAG = "VirtualManager";
static const char *CALLER = "VirtualManager_JSON_Received";

/* ---- hashes ---- */

uint32_t VirtualManager_HashDocument(json_t *document)
{
    // Sorted keys and compact form make the text independent of the order in which members were
    // added, so equal documents give equal hashes. A document that cannot be dumped hashes to 0.
    char *text = json_dumps(document, JSON_COMPACT | JSON_SORT_KEYS);
    if (!text)
        return 0;
    uint32_t hash = (uint32_t)crc32(0, text, (uInt)strlen(text));
    json_malloc_t allocate;
    json_free_t release;
    // The text came from Jansson's allocator, which may have been replaced, so it is released with
    // the matching function instead of a plain free().
    json_get_alloc_funcs(&allocate, &release);
    release(text);
    return hash;
}

static const char *VirtualManager_DeviceType(VirtualDevice *device)
{
    return JSON_getString(device->definition, "type", "device", nullptr);
}

// The hash covers id, type, model and name of the devices in list order, not their points. It is
// rebuilt only while hashDirty is set, so code that changes one of these must mark the hash dirty
// or clients keep seeing the old value. Without a manager it is 0.
uint32_t VirtualManager_GetHash(void)
{
    VirtualManager *manager = g_VirtualManager;
    if (!manager)
        return 0;
    if (!manager->hashDirty)
        return manager->hash;
    json_t *list = json_array();
    for (LinkedListNode *node = manager->devices.head; node; node = node->next) {
        VirtualDevice *device = (VirtualDevice *)node->data;
        // json_array_append_new takes over the reference from json_pack, so the one json_decref of
        // the list below frees the entries too.
        json_array_append_new(list, json_pack("{s:s, s:s, s:s, s:s}", "id", device->id.text, "type",
                                              VirtualManager_DeviceType(device), "model", device->model->modelId,
                                              "name", VirtualDevice_GetName(device)));
    }
    manager->hash = VirtualManager_HashDocument(list);
    json_decref(list);
    manager->hashDirty = 0;
    return manager->hash;
}

// Writes lowercase hex without leading zeros: 255 becomes "ff" and 0 becomes "0". Eight digits and
// the terminator fit in the 12 bytes. Clients' hashes are compared with this exact text.
static void HashText(uint32_t hash, char text[12])
{
    snprintf(text, 12, "%x", (unsigned)hash);
}

// Chains one CRC over the hex texts of the device hashes, so a change in one device or in the
// order of the list changes the input. An empty list gives 0, the same as no manager.
uint32_t VirtualManager_GetCombinedPointsHash(void)
{
    if (!g_VirtualManager)
        return 0;
    uLong crc = 0;
    for (LinkedListNode *node = g_VirtualManager->devices.head; node; node = node->next) {
        char text[12];
        HashText(VirtualDevice_GetHash((VirtualDevice *)node->data), text);
        // The previous crc goes in as the start value. Hashes 0x1f and 0xa give the CRC of "1fa";
        // the texts are joined without a separator.
        crc = crc32(crc, text, (uInt)strlen(text));
    }
    return (uint32_t)crc;
}

// Lets each model with a scan handler append what it found to one shared array. The reply's "done"
// is true only if no model reported itself unfinished; with no manager or no scanning models the
// array is empty and "done" is true.
json_t *VirtualManager_Scan(json_t *request)
{
    json_t *devices = json_array();
    int done = 1;
    for (LinkedListNode *node = g_VirtualManager ? g_VirtualManager->models.head : nullptr; node; node = node->next) {
        VirtualManagerModel *model = (VirtualManagerModel *)node->data;
        if (!model->scan)
            continue;
        // Starts at 1, so a handler that leaves the flag alone counts as finished.
        uint8_t modelDone = 1;
        model->scan(model->context, request, devices, &modelDone);
        if (!modelDone)
            done = 0;
    }
    // The "o" format hands the array's reference to the new object, so devices must not be
    // released here.
    return json_pack("{s:b, s:o}", "done", done, "devices", devices);
}

/* ---- secrets ---- */

/* Member names that hold credentials in a model's data. */
static const char *const SECRET_NAMES[] = {"password", "passwd", "pwd", "passphrase", "secret",
                                           "token", "apikey", "api_key", "credential"};

// Matches by substring after lowering the case, so "WifiPassword" counts because it contains
// "password", and so does "tokenCount" because of "token". Model data should avoid these words in
// names of harmless members, or clients below owner level will not see them.
static int VirtualManager_IsSecretName(const char *name)
{
    char lowered[128];
    strcpy_utf8(lowered, name, sizeof(lowered) - 1);
    strToLower(lowered);
    for (const char *secret : SECRET_NAMES)
        if (strstr(lowered, secret))
            return 1;
    return 0;
}

/* A device password under a short name ("auth_pass") is write-only: no
 * client reads it back, owners included. */
static int VirtualManager_IsWriteOnlyName(const char *name)
{
    size_t length = strlen(name);
    // The length test comes first because it keeps name + length - 5 inside the string.
    // "auth_pass" has 9 characters, so the comparison starts at offset 4, on "_pass". The match is
    // case-sensitive, and a bare "_pass" does not count.
    return strcmp(name, "pass") == 0 || (length > 5 && strcmp(name + length - 5, "_pass") == 0);
}

/* What a client at this level does not see. */
static int VirtualManager_IsHidden(const char *name, int owner)
{
    // Both the strip and the keep step decide by this one test, so what is removed from a reply is
    // also what gets restored when the data returns. Changing the rule in only one of them would
    // lose credentials on a read followed by a write.
    return VirtualManager_IsWriteOnlyName(name) || (!owner && VirtualManager_IsSecretName(name));
}

/* Takes out of a reply every credential the client may not read: the
 * write-only ones always, the others below owner level. */
static void VirtualManager_StripSecrets(json_t *value, int owner)
{
    if (json_is_array(value)) {
        size_t index;
        json_t *item;
        json_array_foreach(value, index, item)
            VirtualManager_StripSecrets(item, owner);
        return;
    }
    const char *name;
    json_t *member;
    void *spare;
    // The safe variant fetches the next member before the body runs, which is needed because the
    // current one may be deleted. A hidden member goes with its whole subtree. For plain values
    // such as strings or numbers the loop has nothing to visit, which ends the recursion.
    json_object_foreach_safe(value, spare, name, member) {
        if (VirtualManager_IsHidden(name, owner))
            json_object_del(value, name);
        else
            VirtualManager_StripSecrets(member, owner);
    }
}

/* The client never saw those credentials, so data it sends back keeps
 * the current ones instead of losing them, inside arrays as well. An array
 * is followed element by element only when it came back with its length:
 * otherwise its elements may have moved, and a credential kept by position
 * could go to another entry. */
static void VirtualManager_KeepSecrets(json_t *current, json_t *incoming, int owner)
{
    if (json_is_array(current) && json_is_array(incoming)) {
        // With two entries before and three now, nothing below this array is restored; with equal
        // sizes, entry 0 is merged with entry 0 and so on.
        if (json_array_size(current) != json_array_size(incoming))
            return;
        size_t index;
        json_t *item;
        json_array_foreach(current, index, item)
            VirtualManager_KeepSecrets(item, json_array_get(incoming, index), owner);
        return;
    }
    if (!json_is_object(current) || !json_is_object(incoming))
        return;
    const char *name;
    json_t *member;
    json_object_foreach(current, name, member) {
        json_t *given = json_object_get(incoming, name);
        // Only hidden members that are absent get filled in. Current {"host":"a","auth_pass":"x"}
        // and incoming {"host":"b"} give {"host":"b","auth_pass":"x"}. A credential the client
        // does send wins, and a JSON null counts as sent, since json_object_get then returns a
        // non-null pointer. Missing members that are not hidden stay missing.
        if (VirtualManager_IsHidden(name, owner) && !given)
            json_object_set(incoming, name, member);
        else if (given)
            VirtualManager_KeepSecrets(member, given, owner);
    }
}

static int VirtualManager_IsOwner(ComMessage *message)
{
    // Only the result 1 counts as owner; other results are treated as no permission.
    return OwnerTrust_AuthorizeMessage(message, OWNERTRUST_SCOPE_OWNER) == 1;
}

/* ---- helpers ---- */

typedef struct Request {
    VirtualManager *manager;
    ComMessage *message;
    json_t *body;
    // Where the handler puts its document. Several error paths return a code without touching it,
    // so a code does not imply a reply.
    json_t **reply;
    uint64_t now;
    // Name from the METHODS table. Handlers that serve two methods, such as Method_Connection and
    // Method_Status, choose their action by it.
    const char *method;
} Request;

static const char *Request_String(Request *request, const char *key)
{
    return JSON_getString(request->body, key, nullptr, nullptr);
}

// Stores the document without adding a reference, so the reference made by the handler passes to
// whoever receives the reply. Do not release data after this call.
static int Request_Answer(Request *request, json_t *data, int code)
{
    *request->reply = data;
    return code;
}

static int Request_Text(Request *request, const char *text, int code)
{
    return Request_Answer(request, json_string(text), code);
}

static json_t *VirtualManager_PointList(VirtualDevice *device)
{
    json_t *points = json_array();
    for (LinkedListNode *node = device->points.head; node; node = node->next)
        json_array_append_new(points, VirtualPoint_GetData((VirtualPoint *)node->data));
    return points;
}

static json_t *VirtualManager_DeviceSummary(VirtualDevice *device)
{
    return json_pack("{s:s, s:s, s:s, s:s, s:o}", "id", device->id.text, "type", VirtualManager_DeviceType(device),
                     "model", JSON_getString(device->definition, "model", "", nullptr), "name",
                     JSON_getString(device->definition, "name", "No name!", nullptr), "points",
                     VirtualManager_PointList(device));
}

/* The device named by "id": 0, or -1 missing / -2 unknown. */
static int Request_Device(Request *request, VirtualDevice **device)
{
    // Unlike an unknown id, a missing one is not logged. The device pointer may be used only after
    // a result of 0.
    const char *id = Request_String(request, "id");
    if (!id)
        return -1;
    if (VirtualManager_GetDeviceByID(id, device) != 0) {
        NLOG_ERR(TAG, "VirtualManager_JSON_Received: %s > device not found: %s", request->method, id);
        return -2;
    }
    return 0;
}

static json_t *PointSettings(VirtualPoint *point)
{
    // The copy gives the reply a document of its own, because json_pack's "o" takes over a
    // reference and the point must keep its settings. A point without settings shows an empty
    // object.
    return point->settings ? json_deep_copy(point->settings) : json_object();
}

/* ---- listing ---- */

static int Method_List(Request *request)
{
    json_t *devices = json_array();
    for (LinkedListNode *node = request->manager->devices.head; node; node = node->next) {
        VirtualDevice *device = (VirtualDevice *)node->data;
        char pointHash[12];
        HashText(VirtualDevice_GetHash(device), pointHash);
        json_array_append_new(devices, json_pack("{s:s, s:s, s:s, s:s, s:s}", "id", device->id.text, "type",
                                                 VirtualManager_DeviceType(device), "model", device->model->modelId,
                                                 "name", JSON_getString(device->definition, "name", "No name!", nullptr),
                                                 "pointHash", pointHash));
    }
    char hash[12], pointsHash[12];
    HashText(VirtualManager_GetHash(), hash);
    HashText(VirtualManager_GetCombinedPointsHash(), pointsHash);
    return Request_Answer(request, json_pack("{s:s, s:s, s:o}", "hash", hash, "pointsHash", pointsHash, "devices",
                                             devices), 0);
}

static int Method_Heartbeat(Request *request)
{
    // Records the time of the request even when the client's hashes do not match.
    request->manager->heartbeatTime = request->now;
    char hash[12], pointsHash[12];
    HashText(VirtualManager_GetHash(), hash);
    HashText(VirtualManager_GetCombinedPointsHash(), pointsHash);
    const char *givenHash = Request_String(request, "hash");
    const char *givenPoints = Request_String(request, "pointsHash");
    // Both hashes must be given and equal as text, so a missing one, or "FF" against "ff", gives
    // no match. The reply carries the current hashes, which lets the client see whether the device
    // list or the points differ.
    int match = givenHash && givenPoints && strcmp(givenHash, hash) == 0 && strcmp(givenPoints, pointsHash) == 0;
    return Request_Answer(request, json_pack("{s:i, s:s, s:s, s:s, s:b}", "version", 1, "status", "alive", "hash",
                                             hash, "pointsHash", pointsHash, "match", match), 0);
}

static int Method_Points(Request *request)
{
    const char *cmd = Request_String(request, "cmd");
    if (!cmd)
        return Request_Answer(request, json_object(), -1);
    json_t *list = json_array();
    // A command other than "get" is answered with an empty list and code 0, not with an error.
    if (strcmp(cmd, "get") == 0) {
        for (LinkedListNode *node = request->manager->devices.head; node; node = node->next) {
            VirtualDevice *device = (VirtualDevice *)node->data;
            for (LinkedListNode *p = device->points.head; p; p = p->next)
                json_array_append_new(list, json_pack("{s:s, s:s}", "id", device->id.text, "name",
                                                      ((VirtualPoint *)p->data)->name));
        }
    }
    return Request_Answer(request, list, 0);
}

/* ---- one point ---- */

static int Point_List(Request *request)
{
    // Does its own lookup instead of using Request_Device, so that the client gets an error text
    // along with the code.
    const char *id = Request_String(request, "id");
    VirtualDevice *device;
    if (!id)
        return Request_Text(request, "Device id missing!", -1);
    if (VirtualManager_GetDeviceByID(id, &device) != 0)
        return Request_Text(request, "Device not found!", -2);
    char hash[12];
    HashText(VirtualDevice_GetHash(device), hash);
    return Request_Answer(request, json_pack("{s:s, s:o}", "hash", hash, "points", VirtualManager_PointList(device)), 0);
}

static int Point_Write(Request *request, VirtualPoint *point)
{
    const char *text = Request_String(request, "value");
    ComValue value;
    if (!text)
        return Request_Text(request, "Value missing!", -1);
    if (ComValue_Parse(text, &value) <= 0)
        return Request_Text(request, "Invalid value!", -1);
    // Text that parses to a value of type NONE is refused here with -2, whereas "set" accepts it
    // and passes on a null value.
    if (value.type == NONE)
        return Request_Text(request, "Invalid value!", -2);
    if (VirtualPoint_WriteValue(point, &value) != 0)
        return Request_Text(request, "Failed to write value!", 1);
    return Request_Answer(request, json_pack("{s:s}", "value", ComValue_ToString(&point->receivedValue)), 0);
}

// Serves "set" and "pulse". The shape of settings and value is checked before anything changes,
// then settings are applied, then the value. A "set" needs a value or settings; a "pulse" needs
// neither.
static int Point_SetOrPulse(Request *request, VirtualPoint *point, int pulse)
{
    json_t *settings = json_object_get(request->body, "settings");
    json_t *valueMember = json_object_get(request->body, "value");
    if (settings && !json_is_object(settings))
        return Request_Text(request, "Settings must be an object!", -7);
    ComValue value;
    // Only a JSON string is parsed: "5" in quotes works, a bare 5 does not and gives -6 for "set".
    // The value variable is filled in only when parsed is true, so it must not be read otherwise.
    int parsed = json_is_string(valueMember) && ComValue_Parse(json_string_value(valueMember), &value) > 0;
    if (valueMember && !parsed && !pulse)
        return Request_Text(request, "Invalid value!", -6);
    if (!valueMember && !pulse && !settings)
        return Request_Text(request, "Value missing!", -5);
    if (settings) {
        if (VirtualPoint_SetSettings(point, settings) != 0)
            return Request_Text(request, "Failed to set settings!", -8);
        // Changed settings make the device's cached hash out of date, so clear it before a later
        // value error can return.
        VirtualDevice_InvalidateHash(point->device);
    }
    int result = 0;
    // Three cases: a parsed value is delivered as it is; a NONE value, or a pulse with no usable
    // value, is delivered as null; a "set" with settings alone delivers nothing and keeps result
    // 0.
    if (parsed && value.type != NONE)
        result = VirtualPoint_ReceivedValue(point, &value);
    else if (valueMember || pulse)
        result = VirtualPoint_ReceivedValue(point, nullptr);
    // Both 0 and 1 from VirtualPoint_ReceivedValue count as success here.
    if (result != 0 && result != 1)
        return Request_Text(request, "Failed to set value!", 1);
    return Request_Answer(request, json_pack("{s:s, s:o}", "value", ComValue_ToString(&point->receivedValue),
                                             "settings", PointSettings(point)), 0);
}

static int Method_Point(Request *request)
{
    const char *cmd = Request_String(request, "cmd");
    if (!cmd)
        return Request_Answer(request, json_object(), -1);
    // "list" must be handled before the id is parsed, because its id names just a device, while
    // the other commands need one that names a device and a point.
    if (strcmp(cmd, "list") == 0)
        return Point_List(request);
    uuid id;
    const char *name;
    if (VirtualManager_ParseDestination(CALLER, Request_String(request, "id"), &id, &name) != 0)
        return Request_Answer(request, json_object(), -1);
    VirtualDevice *device;
    VirtualPoint *point;
    // An unknown device returns 0 and leaves the reply untouched, unlike an unknown point, which
    // gets a text and -2.
    if (VirtualManager_GetDeviceByID(id.text, &device) != 0)
        return 0;
    if (VirtualDevice_GetPoint(device, name, &point) != 0)
        return Request_Text(request, "Point not found!", -2);
    // "get" reports currentValue, while "write", "set" and "pulse" report receivedValue. The
    // command is compared only after the point is found, so an unknown command on an unknown point
    // answers "Point not found!".
    if (strcmp(cmd, "get") == 0)
        return Request_Answer(request, json_pack("{s:s, s:o}", "value", ComValue_ToString(&point->currentValue),
                                                 "settings", PointSettings(point)), 0);
    if (strcmp(cmd, "write") == 0)
        return Point_Write(request, point);
    if (strcmp(cmd, "set") == 0 || strcmp(cmd, "pulse") == 0)
        return Point_SetOrPulse(request, point, strcmp(cmd, "pulse") == 0);
    return Request_Text(request, "Unknown command!", -3);
}

// Serves "connect" and "disconnect". Missing or unusable addresses end with 0 and no reply;
// otherwise the result of the call becomes the code, with an empty object as reply.
static int Method_Connection(Request *request)
{
    const char *src = Request_String(request, "src");
    const char *dst = Request_String(request, "dst");
    if (!src || !dst)
        return 0;
    uuid srcId, dstId;
    if (uuid_tryParse(&srcId, src) != 1 || uuid_tryParse(&dstId, dst) != 1) {
        NLOG_ERR(TAG, "VirtualManager_JSON_Received: %s > uuid_tryParse failed", request->method);
        return 0;
    }
    VirtualDevice *device;
    const char *dot = strchr(src, '.');
    // src has the form "<device id>.<point>": the point name is what follows the first dot and may
    // not be empty. dst is only checked as an id here and then passed on whole.
    if (VirtualManager_GetDeviceByID(srcId.text, &device) != 0 || !dot || !dot[1])
        return 0;
    int result = strcmp(request->method, "connect") == 0 ? VirtualDevice_ConnectPoint(device, dot + 1, dst)
                                                          : VirtualDevice_DisconnectPoint(device, dot + 1, dst);
    if (result == 0)
        VirtualDevice_InvalidateHash(device);
    return Request_Answer(request, json_object(), result);
}

/* ---- models and devices ---- */

static json_t *VirtualManager_ModelSummary(VirtualManagerModel *model)
{
    return json_pack("{s:s, s:s, s:s}", "type", model->category, "model", model->modelId, "name",
                     model->displayName);
}

static int Method_Model(Request *request)
{
    const char *cmd = Request_String(request, "cmd");
    if (!cmd) {
        NLOG_ERR(TAG, "VirtualManager_JSON_Received: model > cmd missing");
        return Request_Answer(request, json_object(), -1);
    }
    if (strcmp(cmd, "list") == 0) {
        json_t *list = json_array();
        for (LinkedListNode *node = request->manager->models.head; node; node = node->next)
            json_array_append_new(list, VirtualManager_ModelSummary((VirtualManagerModel *)node->data));
        return Request_Answer(request, list, 0);
    }
    if (strcmp(cmd, "get") != 0) {
        NLOG_ERR(TAG, "VirtualManager_JSON_Received: model > unknown cmd: %s", cmd);
        // This and the following error returns give a code and no document.
        return -3;
    }
    const char *modelId = Request_String(request, "model");
    if (!modelId)
        return -1;
    VirtualManagerModel *model = VirtualManager_GetModel(modelId);
    if (!model)
        return -2;
    json_t *summary = VirtualManager_ModelSummary(model);
    json_t *data = model->get ? model->get(model->context) : nullptr;
    // "data" is optional: a model without a get handler, or one that returns null, still gets its
    // summary with code 0. json_object_set_new takes over the returned reference.
    if (data)
        json_object_set_new(summary, "data", data);
    return Request_Answer(request, summary, 0);
}

static int Method_Create(Request *request)
{
    const char *modelId = Request_String(request, "model");
    if (!modelId)
        return -1;
    VirtualManagerModel *model = VirtualManager_GetModel(modelId);
    if (!model)
        return -2;
    if (!model->create)
        return -3;
    // Checks that "data" is an object, but the whole body goes to VirtualManager_CreateDevice, not
    // just that member.
    if (!json_is_object(json_object_get(request->body, "data")))
        return -4;
    VirtualDevice *device = nullptr;
    int result = VirtualManager_CreateDevice(modelId, request->body, &device);
    if (result != 0) {
        NLOG_ERR(TAG, "VirtualManager_JSON_Received: create > VirtualManager_CreateDevice failed: %i", result);
        return -5;
    }
    return Request_Answer(request, VirtualManager_DeviceSummary(device), 0);
}

static int Method_Get(Request *request)
{
    VirtualDevice *device;
    int result = Request_Device(request, &device);
    if (result != 0)
        return result;
    // A missing "type" means "data". Just "device" selects the summary; other values return the
    // device's data.
    const char *type = JSON_getString(request->body, "type", "data", nullptr);
    if (strcmp(type, "device") == 0)
        return Request_Answer(request, VirtualManager_DeviceSummary(device), 0);
    json_t *data = VirtualDevice_GetData(device);
    if (!data) {
        NLOG_ERR(TAG, "VirtualManager_JSON_Received: VirtualDevice_GetData failed!");
        return -3;
    }
    // Stripping deletes members in place, so this relies on VirtualDevice_GetData handing out a
    // document that is separate from the device's own state. Method_Set also releases that
    // document as its own.
    VirtualManager_StripSecrets(data, VirtualManager_IsOwner(request->message));
    return Request_Answer(request, data, 0);
}

static int Method_Set(Request *request)
{
    VirtualDevice *device;
    int result = Request_Device(request, &device);
    if (result != 0)
        return result;
    json_t *data = json_object_get(request->body, "data");
    json_t *bindings = json_object_get(request->body, "bindings");
    if (json_is_object(data)) {
        json_t *current = VirtualDevice_GetData(device);
        // Must run before VirtualDevice_SetData: a client that read the data with credentials
        // removed would otherwise send it back without them. It fills the gaps directly in the
        // request body. If current is null, nothing is restored and json_decref accepts the null.
        VirtualManager_KeepSecrets(current, data, VirtualManager_IsOwner(request->message));
        json_decref(current);
        if (VirtualDevice_SetData(device, data) != 0) {
            NLOG_ERR(TAG, "VirtualManager_JSON_Received: set > VirtualDevice_SetData failed");
            return -4;
        }
    }
    // Bindings are applied after the data, so a failure here leaves the new data in place. Both
    // failures return -4 and differ only in the log. A request with neither object succeeds and
    // changes nothing.
    if (json_is_object(bindings) && VirtualDevice_SetBindings(device, bindings) != 0) {
        NLOG_ERR(TAG, "VirtualManager_JSON_Received: set > VirtualDevice_SetBindings failed");
        return -4;
    }
    return Request_Answer(request, json_object(), 0);
}

static int Method_Commit(Request *request)
{
    VirtualDevice *device;
    int result = Request_Device(request, &device);
    if (result != 0)
        return result;
    result = VirtualDevice_CommitData(device);
    if (result != 0) {
        NLOG_ERR(TAG, "VirtualManager_JSON_Received: commit > VirtualDevice_CommitData failed: %i", result);
        return -4;
    }
    // Committed data can affect both the device list and the device's own hash, so both are marked
    // out of date, and only after the commit succeeded.
    VirtualManager_InvalidateHash();
    VirtualDevice_InvalidateHash(device);
    return Request_Answer(request, json_object(), 0);
}

/* The model of the device named by "id" must offer the handler: 0, -1,
 * -2, -5 (logged). */
static int Request_Handler(Request *request, VirtualDevice **device, int present, const char *handler)
{
    int result = Request_Device(request, device);
    if (result != 0)
        return result;
    // The caller works out present before the device has been checked. An unknown device still
    // gets -1 or -2, because Request_Device runs first, so -5 really means that the model lacks
    // the handler.
    if (!present) {
        NLOG_ERR(TAG, "VirtualManager_JSON_Received: %s > model has no %s handler", request->method, handler);
        return -5;
    }
    return 0;
}

// Returns null when the lookup fails and leaves the error code to Request_Handler. Once that
// returns 0 with a test that includes the model, the caller may use the pointer without checking
// it again.
static VirtualManagerModel *Request_Model(Request *request)
{
    VirtualDevice *device;
    return VirtualManager_GetDeviceByID(Request_String(request, "id"), &device) == 0 ? device->model : nullptr;
}

static int Method_Reset(Request *request)
{
    VirtualDevice *device;
    VirtualManagerModel *model = Request_Model(request);
    int result = Request_Handler(request, &device, model && model->reset, "reset");
    if (result != 0)
        return result;
    if (model->reset(model->context, Request_String(request, "id")) != 0)
        return -4;
    return Request_Answer(request, json_object(), 0);
}

static int Method_Status(Request *request)
{
    VirtualDevice *device;
    VirtualManagerModel *model = Request_Model(request);
    int reset = strcmp(request->method, "resetStatus") == 0;
    // The id just selects the model: the handler receives the model's context and is not told
    // which device was named. Both methods share one function type, so one call below serves them.
    VirtualModel_StatusFunc handler = model ? (reset ? model->resetStatus : model->firmwareStatus) : nullptr;
    int result = Request_Handler(request, &device, handler != nullptr, request->method);
    if (result != 0)
        return result;
    json_t *document = handler(model->context);
    return document ? Request_Answer(request, document, 0) : -4;
}

static int Method_FirmwareStart(Request *request)
{
    VirtualDevice *device;
    VirtualManagerModel *model = Request_Model(request);
    int result = Request_Handler(request, &device, model && model->firmwareStart, "firmwareStart");
    if (result != 0)
        return result;
    if (model->firmwareStart(model->context, Request_String(request, "id"), request->body) != 0)
        return -4;
    return Request_Answer(request, json_object(), 0);
}

static int Method_Sensor(Request *request)
{
    VirtualDevice *device;
    int install = strcmp(request->method, "installSensor") == 0;
    int result = Request_Device(request, &device);
    if (result != 0)
        return result;
    const char *name = Request_String(request, "name");
    json_t *curve = json_object_get(request->body, "curve");
    // Both actions need a name, but the curve is required only for installing. This test precedes
    // the handler test, so bad arguments give -3 even on a model without sensor support.
    if (!name || (install && !json_is_object(curve)))
        return -3;
    VirtualManagerModel *model = device->model;
    int present = install ? model->sensorInstall != nullptr : model->sensorDelete != nullptr;
    result = Request_Handler(request, &device, present, install ? "sensorInstall" : "sensorDelete");
    if (result != 0)
        return result;
    result = install ? model->sensorInstall(model->context, name, curve) : model->sensorDelete(model->context, name);
    return result == 0 ? Request_Answer(request, json_object(), 0) : -4;
}

static int Method_Delete(Request *request)
{
    VirtualDevice *device;
    int result = Request_Device(request, &device);
    if (result != 0)
        return result;
    VirtualManagerModel *model = device->model;
    // The model's hook runs first, while the device and its id text still exist. Its outcome is
    // not looked at, and the device is destroyed either way.
    if (model && model->destroy)
        model->destroy(model->context, device->id.text);
    result = VirtualManager_DestroyDevice(&device, 1);
    if (result != 0) {
        NLOG_ERR(TAG, "VirtualManager_JSON_Received: delete > VirtualManager_DestroyDevice failed: %i", result);
        return -3;
    }
    return Request_Answer(request, json_object(), 0);
}

static int Method_Scan(Request *request)
{
    return Request_Answer(request, VirtualManager_Scan(request->body), 0);
}

/* ---- the gate ---- */

typedef struct Method {
    const char *name;
    int (*handle)(Request *request);
    // With 0 the gate asks only for general access, and a handler may still vary its answer by
    // level, as Method_Get does when it strips credentials.
    uint8_t ownerLevel;         /* changes or destroys devices, connections, sensors or firmware */
} Method;

// Names are compared exactly and case-sensitively. A method listed with a shared handler must be
// one that handler tells apart by request->method: Method_Status, for example, treats every name
// but "resetStatus" as a firmware status query.
static const Method METHODS[] = {
    {"list", Method_List, 0},           {"heartbeat", Method_Heartbeat, 0},
    {"points", Method_Points, 0},       {"point", Method_Point, 0},
    {"connect", Method_Connection, 1},  {"disconnect", Method_Connection, 1},
    {"model", Method_Model, 0},         {"create", Method_Create, 1},
    {"get", Method_Get, 0},             {"set", Method_Set, 0},
    {"commit", Method_Commit, 1},       {"reset", Method_Reset, 1},
    {"resetStatus", Method_Status, 0},  {"firmwareStatus", Method_Status, 0},
    {"firmwareStart", Method_FirmwareStart, 1}, {"installSensor", Method_Sensor, 1},
    {"deleteSensor", Method_Sensor, 1}, {"delete", Method_Delete, 1},
    {"scan", Method_Scan, 0},
};

/* The model a "create" or "delete" acts on, when it asks for owner level
 * whatever the method table says. */
static int VirtualManager_ModelNeedsOwner(const char *method, json_t *body)
{
    // This can only raise the demand, as the gate combines it with the table by "or". An unknown
    // model or device gives 0 here, and the handler then reports it with its own code.
    VirtualManagerModel *model = nullptr;
    VirtualDevice *device;
    if (strcmp(method, "create") == 0)
        model = VirtualManager_GetModel(JSON_getString(body, "model", "", nullptr));
    else if (strcmp(method, "delete") == 0 &&
             VirtualManager_GetDeviceByID(JSON_getString(body, "id", "", nullptr), &device) == 0)
        model = device->model;
    return model && model->ownerLevel;
}

static const Method *VirtualManager_FindMethod(const char *name)
{
    for (const Method &method : METHODS)
        if (strcmp(method.name, name) == 0)
            return &method;
    return nullptr;
}

int VirtualManager_JSON_Received(void *context, ComMessage *message, json_t *body, json_t **reply, uint64_t now)
{
    (void)context;
    VirtualManager *manager = g_VirtualManager;
    if (!message || !reply)
        return 0;
    char method[COMVALUE_STRING_MAX + 1] = "";
    int named = message->method.type == STRING;
    if (named)
        strcpy_utf8(method, (const char *)message->method.value, COMVALUE_STRING_MAX);
    // "value" messages return 0 before the access check, so they neither need authorization here
    // nor change the record of the last authorized sender.
    if (named && strcmp(method, "value") == 0)
        return 0;
    if (OwnerTrust_AuthorizeMessage(message, OWNERTRUST_SCOPE_ACCESS) != 1)
        return -403;
    if (!manager)
        return 0;
    // Written only once access was granted, but before the method is looked up, so a request with
    // an unknown method updates the record too.
    manager->authorizedTime = now;
    manager->authorizedSource = message->src;
    manager->authorizedSigned = message->cryptography.RSA_Validated ? 1 : 0;
    // Cleared first, so that an unsigned message does not leave the previous signer's id beside
    // its own source.
    memset(manager->authorizedSigner, 0, sizeof(manager->authorizedSigner));
    if (manager->authorizedSigned)
        memcpy(manager->authorizedSigner, message->signerId, sizeof(manager->authorizedSigner));
    const Method *found = named ? VirtualManager_FindMethod(method) : nullptr;
    if (!found)
        return 0;
    // The method must be known before its level can be checked. A refusal returns -403 with the
    // reply untouched, before the handler has changed anything.
    if ((found->ownerLevel || VirtualManager_ModelNeedsOwner(found->name, body)) && !VirtualManager_IsOwner(message))
        return -403;
    // The values are matched to the fields by position, so they must follow the order in struct
    // Request. The struct lives on the stack and is valid only during the handler's call.
    Request request = {manager, message, body, reply, now, found->name};
    return found->handle(&request);
}
