/*
 * Keeps all definitions of one kind in three places that must agree: a JSON document per
 * definition in a folder, an object in a linked list, and points on a virtual device. What differs
 * between kinds comes from the DefinitionEngineKind table of callbacks and names.
 * DefinitionEngine_Initialize loads the folder first and then takes the model and the device, so
 * the loaded definitions get their points at once. DefinitionEngine_Work runs the definitions and
 * makes missing points again, while DefinitionEngine_HandleMessage changes them on request. The
 * device can come and go through the model's handlers, so engine->device may be null at any time
 * and a definition's point slots may be empty.
 */
#include "Libs/DefinitionEngine/DefinitionEngine.h"

#include "Libs/Communication/ComMessage.h"
#include "Libs/Communication/ComValue.h"
#include "Libs/DateTimeMS/DateTimeMS.h"
#include "Libs/File/File.h"
#include "Libs/Folder/Folder.h"
#include "Libs/JSON/JSON.h"
#include "Libs/NLog/NLog.h"
#include "Libs/VirtualDevice/VirtualManager.h"
#include "Libs/WAllocator/WAllocator.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

// Folder, id, ".json" and ".bak" together have to fit into this size, terminator included.
constexpr size_t DEFINITIONENGINE_PATH_SIZE = 128;
constexpr size_t DEFINITIONENGINE_DOCUMENT_MAX = 1024 * 1024;

static json_t *DefinitionEngine_MakeOK(const char *message)
{
    // json_pack copies the strings, so callers may pass a buffer from their own stack. The caller
    // owns the returned reference.
    return json_pack("{s:b, s:s}", "ok", 1, "message", message);
}

static json_t *DefinitionEngine_MakeError(const char *error)
{
    return json_pack("{s:b, s:s}", "ok", 0, "error", error);
}

/* "Metric not found", "A metric with this id already exists": the kind's
 * noun in one of the shared texts. */
static json_t *DefinitionEngine_MakeNounError(const char *format, const char *noun)
{
    // The format must contain exactly one %s, which takes the noun.
    char text[96];
    snprintf(text, sizeof(text), format, noun);
    return DefinitionEngine_MakeError(text);
}

static void DefinitionEngine_DocumentPath(const char *folder, const uuid *id, const char *suffix, char *out,
                                          size_t size)
{
    // An empty suffix names the document itself and ".bak" its backup, so the two always lie side
    // by side in the same folder.
    snprintf(out, size, "%s/%s.json%s", folder, id->text, suffix);
}

/* The bytes of a stored document when they load as a JSON object, else
 * NULL: only a whole document may become or replace a copy. */
static void *DefinitionEngine_ReadWhole(const char *path, size_t *size)
{
    // On success the caller owns the buffer and has to release it with WAllocator_Free.
    void *bytes = File_ReadAllToHeap(path, DEFINITIONENGINE_DOCUMENT_MAX, size);
    if (!bytes)
        return NULL;
    json_error_t error;
    // The parse is only a test: jansson refuses a text that is cut short or followed by other
    // content. The tree is dropped again and the original bytes are returned, so a copy matches
    // its source byte for byte.
    json_t *document = json_loadb((const char *)bytes, *size, 0, &error);
    int whole = json_is_object(document);
    json_decref(document);
    if (whole)
        return bytes;
    WAllocator_Free(bytes);
    return NULL;
}

/* The document about to be replaced is kept as ".bak", itself written
 * crash-safely: a copy rather than a link, since the card's file system
 * need not have links. A document that no longer loads is not copied: the
 * ".bak" may then be the only whole one left. */
static void DefinitionEngine_KeepBackup(const char *path, const char *backup)
{
    size_t size = 0;
    void *bytes = DefinitionEngine_ReadWhole(path, &size);
    // This is also the way out on the first save, when there is no document to keep yet.
    if (!bytes)
        return;
    File_WriteAtomic(backup, bytes, size, 0644, 0);
    WAllocator_Free(bytes);
}

int DefinitionEngine_SaveDocument(const char *folder, const uuid *id, json_t *document)
{
    if (!folder || !id || !document)
        return -1;
    char path[DEFINITIONENGINE_PATH_SIZE];
    char backup[DEFINITIONENGINE_PATH_SIZE];
    DefinitionEngine_DocumentPath(folder, id, "", path, sizeof(path));
    DefinitionEngine_DocumentPath(folder, id, ".bak", backup, sizeof(backup));
    // The backup has to be taken before the dump, which replaces the document at this path.
    // Afterwards ".bak" holds the previous version and the document the new one.
    DefinitionEngine_KeepBackup(path, backup);
    return jansson_dump_file_atomic(document, path, JSON_INDENT(2)) == 0 ? 0 : -2;
}

int DefinitionEngine_RemoveDocument(const char *folder, const uuid *id)
{
    if (!folder || !id)
        return -1;
    char path[DEFINITIONENGINE_PATH_SIZE];
    // The backup goes first: an interruption in between leaves a document that is still listed and
    // can be deleted again, whereas the other order would leave a backup that no listing shows.
    // Its result is ignored because a definition saved only once has no backup.
    DefinitionEngine_DocumentPath(folder, id, ".bak", path, sizeof(path));
    File_Remove(path);
    DefinitionEngine_DocumentPath(folder, id, "", path, sizeof(path));
    return File_Remove(path) == 0 ? 0 : -1;
}

/* What the definitions share */

int DefinitionEngine_ParseId(uuid *out, const char *text)
{
    return out && text && uuid_Validate(text) && uuid_Parse(out, text) == 0 ? 0 : -1;
}

// Reads both forms DefinitionEngine_WriteTime produces: a string is a local time, a positive
// integer is epoch milliseconds. A missing key, another type, a negative number or a text that
// does not parse gives 0.
uint64_t DefinitionEngine_ReadTime(json_t *document, const char *key)
{
    json_t *value = json_object_get(document, key);
    uint64_t t = 0;
    if (json_is_string(value)) {
        if (DateTimeMS_ParseLocalToEpoch(json_string_value(value), &t) != 0)
            t = 0;
    } else if (json_is_integer(value) && json_integer_value(value) > 0) {
        t = (uint64_t)json_integer_value(value);
    }
    return t;
}

void DefinitionEngine_WriteTime(json_t *document, const char *key, uint64_t t)
{
    if (!document || !key)
        return;
    // Formatting is refused until the time zone is applied; the epoch is then stored as a number,
    // so the value is not lost. The text holds whole seconds, so 1500 ms comes back from it as
    // 1000.
    char text[32];
    if (DateTimeMS_FormatLocalDateOrDateTime(t, text, sizeof(text)) == 0 && text[0])
        json_object_set_new(document, key, json_string(text));
    else
        json_object_set_new(document, key, json_integer((json_int_t)t));
}

char *DefinitionEngine_PointName(const char *name, const uuid *id, const char *format, int max, char *buffer,
                                 int size)
{
    if (!buffer || size <= 0)
        return buffer;
    buffer[0] = 0;
    if (!id || !format)
        return buffer;
    // A missing or empty name falls back to the id, so the point still gets a name that tells it
    // from the others.
    const char *shown = name && name[0] ? name : id->text;
    // The smaller of the buffer size and max characters plus the terminator: size 64 with max 20
    // gives 21, so at most 20 characters are written and the rest is cut.
    int room = size < max + 1 ? size : max + 1;
    snprintf(buffer, (size_t)room, format, shown);
    return buffer;
}

int DefinitionEngine_TriggerFired(VirtualPoint *point, uint8_t *last, uint8_t *seen, uint64_t *lastTime, uint64_t gap,
                                  uint64_t wallNow)
{
    if (!point || !last || !seen || !lastTime)
        return 0;
    // Fires on the change from released to pressed, and also on the first call if the point is
    // already pressed, since *seen is still 0 then.
    uint8_t pressed = ComValue_ToBool(&point->receivedValue);
    int edge = pressed && (!*seen || !*last);
    uint64_t previous = *lastTime;
    // A previous time of 0 means it has not fired yet. A clock set back also allows firing,
    // otherwise the trigger would stay blocked until the old time came round again. With a gap of
    // 5000 and a last firing at 10000, 12000 is refused and 15000 fires.
    int allowed = previous == 0 || wallNow < previous || wallNow - previous >= gap;
    *last = pressed;
    *seen = 1;
    // The pressed state has been recorded by now, so a press that falls within the gap is used up:
    // the point must be released and pressed again to fire later.
    if (!edge || !allowed)
        return 0;
    *lastTime = wallNow;
    // The command is consumed by clearing the received value, which then gets its BOOL type and
    // size back. *last stays set until a later call reads the point as released.
    ComValue_Clear(&point->receivedValue);
    point->receivedValue.type = BOOL;
    ComValue_GetSize(&point->receivedValue);
    return 1;
}

/* Loading */

/* The ".bak" put back in the document's place, so that the next start
 * lists the definition again: the document, NULL when it does not load. */
static json_t *DefinitionEngine_Restore(const DefinitionEngineKind *kind, const char *path)
{
    char backup[FOLDER_PATH_SIZE + 8];
    // The extra 8 bytes in the buffer leave room for ".bak" behind a path of full length.
    snprintf(backup, sizeof(backup), "%s.bak", path);
    size_t size = 0;
    void *bytes = DefinitionEngine_ReadWhole(backup, &size);
    if (!bytes)
        return NULL;
    // Parsed a second time because DefinitionEngine_ReadWhole hands out bytes, not the tree it
    // tested them with.
    json_t *document = json_loadb((const char *)bytes, size, 0, NULL);
    NLOG_WRN(kind->tag, "%s: Loaded %s instead", kind->tag, backup);
    struct stat status;
    // Written back only when nothing exists at the path, so a file still in place is left alone. A
    // failed write is just logged, as the loaded document can be used all the same.
    if (stat(Folder_GetFullPath(path), &status) != 0 && File_WriteAtomic(path, bytes, size, 0644, 0) != 0)
        NLOG_ERR(kind->tag, "%s: Failed to put %s back as %s", kind->tag, backup, path);
    WAllocator_Free(bytes);
    return document;
}

/* The newest whole copy of one document: the file itself; when it no
 * longer reads as JSON it is set aside (never written over, so a save
 * cannot copy it over the ".bak") and the copy a save left whole beside
 * it, else the ".bak", takes its place. NULL: none loads (logged). */
static json_t *DefinitionEngine_LoadDocument(const DefinitionEngineKind *kind, const char *path)
{
    json_error_t error;
    // The copies are tried only after the document itself has failed to load, first the one
    // jansson_load_store finds and then the ".bak".
    json_t *document = jansson_load_file(path, 0, &error);
    if (document)
        return document;
    NLOG_ERR(kind->tag, "%s: Failed to load %s \xE2\x80\x94 %s", kind->tag, path, error.text);
    int fromCopy = 0;
    document = jansson_load_store(path, JSON_OBJECT, kind->noun, &fromCopy);
    return document ? document : DefinitionEngine_Restore(kind, path);
}

static int DefinitionEngine_LoadFile(DefinitionEngine *engine, const char *path)
{
    const DefinitionEngineKind *kind = engine->kind;
    json_t *document = DefinitionEngine_LoadDocument(kind, path);
    if (!document)
        return 0;
    void *definition = nullptr;
    int result = kind->Create(document, &definition);
    // The document is released whether or not Create succeeded, so a kind that wants to keep it
    // must hold its own reference or copy.
    json_decref(document);
    if (result != 0) {
        NLOG_ERR(kind->tag, "%s: Failed to parse %s (err=%i)", kind->tag, path, result);
        return 0;
    }
    // From here the list owns the definition; if it cannot be added, it has to be disposed of on
    // the spot. The return value is the number of definitions gained, 0 or 1, which
    // DefinitionEngine_LoadAll sums up.
    if (LinkedList_AddLast(&engine->definitions, definition) != 0) {
        kind->Dispose(&definition);
        return 0;
    }
    return 1;
}

int DefinitionEngine_LoadAll(DefinitionEngine *engine)
{
    if (!engine)
        return 0;
    const char *folder = engine->kind->folder;
    FolderIterator iterator;
    if (Folder_Open(&iterator, folder) != 0) {
        NLOG_ERR(engine->kind->tag, "%s: Failed to open folder '%s'", engine->kind->tag, folder);
        return 0;
    }
    int loaded = 0;
    FolderItem item;
    while (Folder_HasNext(&iterator)) {
        // One entry that cannot be read or parsed is passed over and does not keep the others from
        // loading.
        if (Folder_ReadItem(&iterator, &item) == 0 && !item.isDirectory && strcmp(item.extension, "json") == 0) {
            char path[FOLDER_PATH_SIZE];
            snprintf(path, sizeof(path), "%s/%s", folder, item.name);
            loaded += DefinitionEngine_LoadFile(engine, path);
        }
        // Stands outside the condition so that skipped entries advance the iterator as well;
        // otherwise the loop would stay on the first of them.
        Folder_Next(&iterator);
    }
    Folder_Close(&iterator);
    return loaded;
}

/* Points */

void DefinitionEngine_ForgetPoints(DefinitionEngine *engine, void *definition)
{
    if (!engine || !definition)
        return;
    // Only the pointers are cleared and the device is not touched. This suits points whose device
    // is gone or has been replaced; DefinitionEngine_RemovePoint is the one that also destroys
    // them.
    for (int32_t i = 0; i < engine->kind->pointCount; i++)
        *engine->kind->Point(definition, i) = nullptr;
}

/* The index-th point found on the device by name or made there. */
static void DefinitionEngine_EnsureOnePoint(DefinitionEngine *engine, void *definition, int32_t index,
                                            const char *name)
{
    const DefinitionEngineKind *kind = engine->kind;
    // The slot is the address of the pointer inside the definition, so filling it here is what
    // connects the definition to its point.
    VirtualPoint **slot = kind->Point(definition, index);
    // A filled slot is kept as it is, so repeated calls cost little. Looking up by name before
    // creating picks up points that are already on the device, such as those an updated definition
    // takes over from its predecessor.
    if (*slot || VirtualDevice_GetPoint(engine->device, name, slot) == 0)
        return;
    const DefinitionPointSpec *spec = &kind->points[index];
    const char *unit = kind->PointUnit ? kind->PointUnit(definition, index) : nullptr;
    json_t *point = json_pack("{s:s, s:i, s:i, s:s, s:s}", "name", name, "direction", (int)spec->direction,
                              "type", (int)spec->type, "value", spec->value, "unit", unit ? unit : "");
    int result = point ? VirtualDevice_CreatePoint(engine->device, point, slot) : -1;
    // The JSON is released here only on failure; after a success it is left to
    // VirtualDevice_CreatePoint. The emptied slot makes DefinitionEngine_Work try again on a later
    // pass.
    if (result != 0) {
        NLOG_ERR(kind->tag, "Failed to create point '%s' (%i)", name, result);
        json_decref(point);
        *slot = nullptr;
    }
}

int DefinitionEngine_EnsurePoint(DefinitionEngine *engine, void *definition)
{
    if (!engine || !definition)
        return -1;
    if (!engine->device)
        return -2;
    const DefinitionEngineKind *kind = engine->kind;
    // All names are worked out before the first point is touched, so an empty name ends the call
    // with nothing half made. The kind's pointCount must not exceed DEFINITIONENGINE_MAX_POINTS.
    char names[DEFINITIONENGINE_MAX_POINTS][DEFINITIONENGINE_POINT_NAME_SIZE];
    for (int32_t i = 0; i < kind->pointCount; i++) {
        kind->PointName(definition, i, names[i], (int)sizeof(names[i]));
        if (!names[i][0])
            return -3;
    }
    // The code names the last point that is missing: if points 0 and 2 fail, the result is -4 - 2
    // = -6. A failure does not stop the remaining points, and Publish runs in either case.
    int result = 0;
    for (int32_t i = 0; i < kind->pointCount; i++) {
        DefinitionEngine_EnsureOnePoint(engine, definition, i, names[i]);
        if (!*kind->Point(definition, i))
            result = -4 - i;
    }
    kind->Publish(definition);
    return result;
}

void DefinitionEngine_RemovePoint(DefinitionEngine *engine, void *definition)
{
    if (!engine || !definition)
        return;
    for (int32_t i = 0; i < engine->kind->pointCount; i++) {
        VirtualPoint **slot = engine->kind->Point(definition, i);
        // Without a device there is nothing to destroy, but the slot is emptied all the same so
        // that no stale pointer remains.
        if (engine->device && *slot)
            VirtualDevice_DestroyPoint(engine->device, slot);
        *slot = nullptr;
    }
}

static int DefinitionEngine_LacksPoint(DefinitionEngine *engine, void *definition)
{
    for (int32_t i = 0; i < engine->kind->pointCount; i++)
        if (!*engine->kind->Point(definition, i))
            return 1;
    return 0;
}

/* Model and device */

static int DefinitionEngine_IsOwnDevice(const DefinitionEngine *engine, const char *deviceId)
{
    uuid own;
    // DefinitionEngine_TakeDevice derives its id from the same seed, so the two agree without the
    // id being stored anywhere.
    uuid_GenerateHash(&own, engine->kind->deviceSeed);
    return deviceId && strcmp(deviceId, own.text) == 0;
}

int DefinitionEngine_DeviceCreate(VirtualManagerModel *model, void *context, json_t *data, VirtualDevice *device)
{
    (void)model;
    (void)data;
    DefinitionEngine *engine = (DefinitionEngine *)context;
    if (!engine || !device)
        return -1;
    /* Only the engine's own device carries points; any other device a
     * client makes of the model stays an empty shell. */
    if (!DefinitionEngine_IsOwnDevice(engine, device->id.text))
        return 0;
    engine->device = device;
    for (LinkedListNode *node = engine->definitions.head; node; node = node->next) {
        // The slots may still point into an earlier device, and DefinitionEngine_EnsurePoint skips
        // filled slots, so they have to be emptied first.
        DefinitionEngine_ForgetPoints(engine, node->data);
        DefinitionEngine_EnsurePoint(engine, node->data);
    }
    return 0;
}

json_t *DefinitionEngine_DeviceGet(void *context)
{
    DefinitionEngine *engine = (DefinitionEngine *)context;
    // The context is null once the engine has been disposed of, as the model stays registered.
    if (!engine)
        return nullptr;
    return json_pack("{s:s}", "description", engine->kind->deviceDescription);
}

int DefinitionEngine_DeviceDestroy(void *context, const char *deviceId)
{
    DefinitionEngine *engine = (DefinitionEngine *)context;
    if (!engine || !DefinitionEngine_IsOwnDevice(engine, deviceId))
        return 0;
    // The points go with their device, so they are only forgotten here and not destroyed one by
    // one. With the device pointer cleared as well, DefinitionEngine_Work makes no points until a
    // new device is created.
    for (LinkedListNode *node = engine->definitions.head; node; node = node->next)
        DefinitionEngine_ForgetPoints(engine, node->data);
    engine->device = nullptr;
    return 0;
}

static int DefinitionEngine_TakeModel(DefinitionEngine *engine)
{
    const DefinitionEngineKind *kind = engine->kind;
    // The model may be left from an earlier engine, since disposing of an engine does not
    // unregister it; registering is only needed when none is found.
    VirtualManagerModel *model = VirtualManager_GetModel(kind->modelId);
    if (!model)
        model = VirtualManager_RegisterModel(engine, "device", kind->modelId, kind->displayName);
    if (!model) {
        NLOG_ERR(kind->tag, "%s: VirtualManager_RegisterModel failed", kind->tag);
        return -1;
    }
    // Set for a found model too, because DefinitionEngine_Dispose clears the context when its
    // engine goes.
    model->context = engine;
    model->create = DefinitionEngine_DeviceCreate;
    model->get = DefinitionEngine_DeviceGet;
    model->destroy = DefinitionEngine_DeviceDestroy;
    engine->model = model;
    return 0;
}

static int DefinitionEngine_TakeDevice(DefinitionEngine *engine)
{
    const DefinitionEngineKind *kind = engine->kind;
    uuid id;
    uuid_GenerateHash(&id, kind->deviceSeed);
    VirtualDevice *device = nullptr;
    // An existing device with the derived id is taken over as it is; its create handler does not
    // run again here, so the caller has to provide the points.
    if (VirtualManager_GetDeviceByID(id.text, &device) == 0) {
        engine->device = device;
        return 0;
    }
    // In the format each {} stands for an empty object and takes no argument, so "data" and
    // "values" at the end are keys without values.
    json_t *document = json_pack("{s:s, s:s, s:s, s:{}, s:{}}", "id", id.text, "name", kind->displayName, "model",
                                 kind->modelId, "data", "values");
    if (!document) {
        NLOG_ERR(kind->tag, "%s: Failed to build device JSON", kind->tag);
        return -1;
    }
    int result = VirtualManager_CreateDevice(kind->modelId, document, &device);
    json_decref(document);
    if (result < 0) {
        NLOG_ERR(kind->tag, "%s: VirtualManager_CreateDevice failed (%i)", kind->tag, result);
        return -1;
    }
    engine->device = device;
    return 0;
}

static void DefinitionEngine_SetUpDevice(DefinitionEngine *engine)
{
    const char *tag = engine->kind->tag;
    // The order matters: a model needs the manager, and a device is created under the id of its
    // model. A failure is only a warning, as the definitions can still be listed, changed and run
    // without a device.
    if (!g_VirtualManager || DefinitionEngine_TakeModel(engine) != 0 || DefinitionEngine_TakeDevice(engine) != 0) {
        NLOG_WRN(tag, "%s: Warning \xE2\x80\x94 failed to set up VirtualDevice", tag);
        return;
    }
    // Needed when the device already existed. Slots that the create handler has filled meanwhile
    // are skipped.
    for (LinkedListNode *node = engine->definitions.head; node; node = node->next)
        DefinitionEngine_EnsurePoint(engine, node->data);
}

int DefinitionEngine_Initialize(const DefinitionEngineKind *kind, DefinitionEngine **out)
{
    if (!out || !kind)
        return -1;
    // The zeroed memory is relied on: no device, no model and rotation 0 are the starting state.
    DefinitionEngine *engine = (DefinitionEngine *)WAllocator_Calloc(sizeof(DefinitionEngine));
    if (!engine)
        return -2;
    engine->kind = kind;
    LinkedList_Initialize(&engine->definitions);
    if (Folder_Create(kind->folder) < 0) {
        NLOG_ERR(kind->tag, "%s: Failed to create folder '%s'", kind->tag, kind->folder);
        WAllocator_Free(engine);
        return -3;
    }
    // Loading comes before the device is set up, because points are made for the definitions that
    // are in the list at that moment.
    DefinitionEngine_LoadAll(engine);
    DefinitionEngine_SetUpDevice(engine);
    *out = engine;
    return 0;
}

/* Work */

void DefinitionEngine_Work(DefinitionEngine *engine, uint64_t now)
{
    // The empty list is ruled out here because the walk below reads the head node without testing
    // it.
    if (!engine || engine->definitions.count == 0)
        return;
    const DefinitionEngineKind *kind = engine->kind;
    int32_t n = engine->definitions.count;
    int32_t first = 0;
    if (kind->passBudget) {
        // With a budget each pass starts one definition further on, so that those at the end of
        // the list also get their turn when it runs short: with three definitions the first passes
        // start at 1, 2, 0 and 1. The comparison with >= also covers a list that has shrunk since
        // the last pass.
        engine->rotation++;
        if (engine->rotation >= n)
            engine->rotation = 0;
        first = engine->rotation;
    }
    // One budget serves the whole pass; it is handed on by address so that what one definition
    // takes is missing for the next. A null pointer tells the kind that there is no limit.
    uint32_t budget = kind->passBudget;
    LinkedListNode *node = engine->definitions.head;
    for (int32_t i = 0; i < first; i++)
        node = node->next;
    for (int32_t visited = 0; visited < n; visited++) {
        void *definition = node->data;
        // Wraps from the last node to the head, so n steps visit each definition once wherever the
        // pass began. The next node is fetched before the work is done, so the kind's Work must
        // not add or remove definitions.
        node = node->next ? node->next : engine->definitions.head;
        // Makes up for points that could not be created earlier or whose device has been replaced.
        if (engine->device && DefinitionEngine_LacksPoint(engine, definition))
            DefinitionEngine_EnsurePoint(engine, definition);
        kind->Work(definition, now, kind->passBudget ? &budget : nullptr);
    }
}

/* Requests */

void *DefinitionEngine_Find(DefinitionEngine *engine, const char *idText)
{
    uuid id;
    if (!engine || !idText || uuid_Parse(&id, idText) != 0)
        return nullptr;
    // Compares the parsed bytes instead of the text, so the spelling of the id in the request does
    // not matter.
    for (LinkedListNode *node = engine->definitions.head; node; node = node->next)
        if (memcmp(engine->kind->Id(node->data)->data, id.data, UUID_SIZE) == 0)
            return node->data;
    return nullptr;
}

/* The definition a request names by "id": NULL with the error reply set. */
static void *DefinitionEngine_Named(DefinitionEngine *engine, json_t *request, json_t **reply)
{
    if (!json_is_object(request)) {
        *reply = DefinitionEngine_MakeError("Missing request body");
        return nullptr;
    }
    const char *id = nullptr;
    if (jansson_extend_getStringValueByName(request, "id", &id) != 0) {
        *reply = DefinitionEngine_MakeError("Missing 'id'");
        return nullptr;
    }
    void *definition = DefinitionEngine_Find(engine, id);
    if (!definition)
        *reply = DefinitionEngine_MakeNounError("%s not found", engine->kind->nounTitle);
    return definition;
}

static json_t *DefinitionEngine_List(DefinitionEngine *engine, json_t *request)
{
    // Stays 0 when the request has no such key, which gives summaries instead of whole documents.
    uint8_t documents = 0;
    jansson_extend_getBoolValueByName(request, "definitions", &documents);
    json_t *list = json_array();
    for (LinkedListNode *node = engine->definitions.head; node && list; node = node->next) {
        // json_array_append_new takes over a reference. The stored document still belongs to its
        // definition and needs an extra one, while a summary is handed over as it comes.
        json_t *entry = documents ? json_incref(engine->kind->Document(node->data)) : engine->kind->Summary(node->data);
        if (entry)
            json_array_append_new(list, entry);
    }
    return list;
}

static json_t *DefinitionEngine_Get(DefinitionEngine *engine, json_t *request)
{
    json_t *reply = nullptr;
    void *definition = DefinitionEngine_Named(engine, request, &reply);
    return definition ? engine->kind->Details(definition, request) : reply;
}

/* The definition a "create" carries, as an own copy with a sound "id";
 * NULL with the error reply set. */
static json_t *DefinitionEngine_NewDocument(DefinitionEngine *engine, json_t *request, json_t **reply)
{
    if (!json_is_object(request)) {
        *reply = DefinitionEngine_MakeError("Missing request body");
        return nullptr;
    }
    // The definition may be nested under "definition" or be the request itself. The deep copy lets
    // the id be set below without altering the request.
    json_t *inner = json_object_get(request, "definition");
    json_t *document = json_deep_copy(json_is_object(inner) ? inner : request);
    if (!document) {
        *reply = DefinitionEngine_MakeError("Failed to copy definition");
        return nullptr;
    }
    uuid id;
    const char *text = nullptr;
    // A missing or unreadable id is replaced by a generated one; only a readable id that is
    // already taken is an error.
    if (jansson_extend_getStringValueByName(document, "id", &text) != 0 || uuid_Parse(&id, text) != 0)
        uuid_Generate(&id);
    else if (DefinitionEngine_Find(engine, id.text)) {
        json_decref(document);
        *reply = DefinitionEngine_MakeNounError("A %s with this id already exists", engine->kind->noun);
        return nullptr;
    }
    // Writes the id back even if the request had one, so the document holds the same text that its
    // file name is made from.
    json_object_set_new(document, "id", json_string(id.text));
    return document;
}

/* Saves a new definition and puts it in the list with its points; the
 * error reply, or NULL when it took its place. */
static json_t *DefinitionEngine_Adopt(DefinitionEngine *engine, void *definition)
{
    const DefinitionEngineKind *kind = engine->kind;
    // Saved first, so a definition enters the list only once its document is written. On failure
    // the definition is disposed of here and the caller must not use it again.
    if (kind->Save(definition) != 0 || LinkedList_AddLast(&engine->definitions, definition) != 0) {
        kind->Dispose(&definition);
        return DefinitionEngine_MakeNounError("Failed to save %s file", kind->noun);
    }
    if (engine->device)
        DefinitionEngine_EnsurePoint(engine, definition);
    return nullptr;
}

static json_t *DefinitionEngine_Create(DefinitionEngine *engine, json_t *request)
{
    const DefinitionEngineKind *kind = engine->kind;
    json_t *reply = nullptr;
    json_t *document = DefinitionEngine_NewDocument(engine, request, &reply);
    if (!document)
        return reply;
    void *definition = nullptr;
    int result = kind->Create(document, &definition);
    json_decref(document);
    if (result != 0) {
        if (kind->logInitFailure)
            NLOG_ERR(kind->tag, "Failed to initialize %s (err=%i)", kind->noun, result);
        return DefinitionEngine_MakeNounError("Failed to initialize %s", kind->noun);
    }
    // Runs only for definitions created by request, not for those loaded from the folder.
    if (kind->Created)
        kind->Created(definition);
    char id[UUID_STRING_SIZE];
    // Copied beforehand because DefinitionEngine_Adopt takes the definition over and may dispose
    // of it.
    memcpy(id, kind->Id(definition)->text, sizeof(id));
    reply = DefinitionEngine_Adopt(engine, definition);
    return reply ? reply : json_pack("{s:b, s:s}", "ok", 1, "id", id);
}

/* A copy of the stored document with the request's keys laid over it. */
static json_t *DefinitionEngine_Merged(DefinitionEngine *engine, void *old, json_t *request)
{
    json_t *stored = engine->kind->Document(old);
    // Works on a copy, so the old definition keeps its document unchanged if the update fails
    // later on.
    json_t *document = stored ? json_deep_copy(stored) : json_object();
    if (!document)
        return nullptr;
    const char *key;
    json_t *value;
    json_object_foreach(request, key, value) {
        // "method" belongs to the request, and the id must not change. The other keys replace
        // whole top-level values: a nested object in the request takes the place of the stored one
        // and is not merged with it.
        if (strcmp(key, "id") != 0 && strcmp(key, "method") != 0)
            json_object_set(document, key, value);
    }
    json_object_set_new(document, "id", json_string(engine->kind->Id(old)->text));
    return document;
}

static int DefinitionEngine_SameName(const char *a, const char *b)
{
    // Two absent names count as equal, an absent and a present one as different.
    if (!a || !b)
        return a == b;
    return strcmp(a, b) == 0;
}

static json_t *DefinitionEngine_Update(DefinitionEngine *engine, json_t *request)
{
    const DefinitionEngineKind *kind = engine->kind;
    json_t *reply = nullptr;
    void *old = DefinitionEngine_Named(engine, request, &reply);
    if (!old)
        return reply;
    json_t *document = DefinitionEngine_Merged(engine, old, request);
    if (!document)
        return DefinitionEngine_MakeError("Failed to copy old definition");
    void *definition = nullptr;
    // The new definition is built beside the old one, which stays listed and keeps its points
    // until the new one has been saved and added.
    int result = kind->Create(document, &definition);
    json_decref(document);
    if (result != 0)
        return DefinitionEngine_MakeNounError("Failed to initialize updated %s", kind->noun);
    if (kind->Save(definition) != 0) {
        kind->Dispose(&definition);
        return DefinitionEngine_MakeNounError("Failed to save %s file", kind->noun);
    }
    if (LinkedList_AddLast(&engine->definitions, definition) != 0) {
        kind->Dispose(&definition);
        return DefinitionEngine_MakeNounError("Failed to initialize updated %s", kind->noun);
    }
    // With an unchanged name the points stay on the device, and the new definition finds them by
    // name further down. Under a new name nobody would look for the old ones again, so they are
    // destroyed.
    if (!DefinitionEngine_SameName(kind->Name(old), kind->Name(definition)))
        DefinitionEngine_RemovePoint(engine, old);
    // The replacement was added at the end, so an updated definition changes its place in the
    // list.
    LinkedList_Remove(&engine->definitions, old);
    kind->Dispose(&old);
    if (engine->device)
        DefinitionEngine_EnsurePoint(engine, definition);
    return DefinitionEngine_MakeOK("Updated");
}

static json_t *DefinitionEngine_Delete(DefinitionEngine *engine, json_t *request)
{
    const DefinitionEngineKind *kind = engine->kind;
    json_t *reply = nullptr;
    void *definition = DefinitionEngine_Named(engine, request, &reply);
    if (!definition)
        return reply;
    // A file that cannot be removed is only logged; the definition still disappears from the list
    // and the device.
    if (DefinitionEngine_RemoveDocument(kind->folder, kind->Id(definition)) != 0)
        NLOG_WRN(kind->tag, "%s: Failed to remove the document of %s", kind->tag, kind->Id(definition)->text);
    // Has to come before the definition is disposed of, because the point slots lie inside it.
    // DeleteOutput needs the living definition as well and is not called on an update.
    DefinitionEngine_RemovePoint(engine, definition);
    if (kind->DeleteOutput)
        kind->DeleteOutput(definition);
    LinkedList_Remove(&engine->definitions, definition);
    kind->Dispose(&definition);
    return DefinitionEngine_MakeOK("Deleted");
}

static const char *DefinitionEngine_Method(ComMessage *message, json_t *request)
{
    // The method carried by the message wins over a "method" key in the request. The returned text
    // belongs to one of the two, so it is valid only as long as they are.
    if (message->method.type == STRING && message->method.value[0])
        return (const char *)message->method.value;
    const char *method = nullptr;
    if (jansson_extend_getStringValueByName(request, "method", &method) != 0)
        return nullptr;
    return method;
}

int DefinitionEngine_HandleMessage(DefinitionEngine *engine, ComMessage *message, json_t *request, json_t **reply)
{
    // With -1 no reply is set; -2 and -3 come with an error reply. A 0 only means that the method
    // was known: whether the operation worked is in the reply, which the caller has to release.
    if (!engine || !message || !reply)
        return -1;
    const char *method = DefinitionEngine_Method(message, request);
    if (!method || !method[0]) {
        *reply = DefinitionEngine_MakeError("Missing 'method'");
        return -2;
    }
    if (strcmp(method, "list") == 0)
        *reply = DefinitionEngine_List(engine, request);
    else if (strcmp(method, "get") == 0)
        *reply = DefinitionEngine_Get(engine, request);
    else if (strcmp(method, "create") == 0)
        *reply = DefinitionEngine_Create(engine, request);
    else if (strcmp(method, "update") == 0)
        *reply = DefinitionEngine_Update(engine, request);
    else if (strcmp(method, "delete") == 0)
        *reply = DefinitionEngine_Delete(engine, request);
    else {
        *reply = DefinitionEngine_MakeError("Unknown method");
        return -3;
    }
    return 0;
}

/* Life cycle */

void DefinitionEngine_SyncAll(DefinitionEngine *engine)
{
    if (!engine || !engine->kind->Sync)
        return;
    for (LinkedListNode *node = engine->definitions.head; node; node = node->next)
        engine->kind->Sync(node->data);
}

void DefinitionEngine_Dispose(DefinitionEngine **engine)
{
    if (!engine || !*engine)
        return;
    // The caller's pointer is cleared first, so a second call finds nothing left to do.
    DefinitionEngine *self = *engine;
    *engine = nullptr;
    // Runs while the definitions are still listed, giving each kind with a Sync callback the
    // chance to finish its work.
    DefinitionEngine_SyncAll(self);
    void *definition;
    // The points are left on the device; an engine started later finds them there by name.
    while ((definition = LinkedList_RemoveFirst(&self->definitions)) != nullptr)
        self->kind->Dispose(&definition);
    LinkedList_Dispose(&self->definitions);
    /* The model outlives the engine: its handlers must find no engine. */
    if (self->model && self->model->context == self)
        self->model->context = nullptr;
    WAllocator_Free(self);
}
