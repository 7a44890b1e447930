/* The session "STRING(ALARMS)": what clients may ask of the alarms. */
#include "Libs/Alarms/Alarms.h"

#include <string.h>

#include "Libs/Communication/ComMessage.h"
#include "Libs/File/File.h"
#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust.h"

static const char *const TAG = "Alarms";

// Called after authorization and lookup: definition is set for methods that need an id and NULL
// for the others. The reply is a new reference that passes to the caller.
typedef int (*AlarmsMethodFunc)(json_t *request, AlarmDefinition *definition, json_t **reply);

// One row of the method table. needsId and scope are enforced by Alarms_JSONMessageReceived before
// run is called; the method functions check neither, so a new row must carry the right values.
typedef struct AlarmsMethod {
    const char *name;
    uint8_t needsId;                    /* names a definition by "id" */
    int32_t scope;                      /* OwnerTrust scope beyond ordinary access */
    AlarmsMethodFunc run;
} AlarmsMethod;

// Returns -1 itself, so that a method can set its error text and leave in one statement.
static int Alarms_Error(json_t **reply, const char *text)
{
    *reply = json_string(text);
    return -1;
}

static int Alarms_Ok(json_t **reply)
{
    *reply = json_pack("{s:b}", "ok", 1);
    return 0;
}

static int Alarms_MethodList(json_t *request, AlarmDefinition *unused, json_t **reply)
{
    (void)request;
    (void)unused;
    // Without memory for the array the loop does not start and the reply stays NULL, still with
    // result 0.
    json_t *list = json_array();
    for (LinkedListNode *node = g_Alarms->definitions.head; list && node; node = node->next) {
        AlarmDefinition *definition = (AlarmDefinition *)node->data;
        // json_array_append_new fails on a NULL value, so a definition that could not be converted
        // is logged and left out while the rest are still listed.
        if (json_array_append_new(list, AlarmDefinition_ToListJSON(definition)) != 0)
            NLOG_ERR(TAG, "Alarms_JSONMessageReceived: Failed to convert definition %s to JSON", definition->id);
    }
    *reply = list;
    return 0;
}

static int Alarms_MethodRead(json_t *request, AlarmDefinition *definition, json_t **reply)
{
    (void)request;
    *reply = AlarmDefinition_ToJSON(definition);
    return 0;
}

static int Alarms_MethodWrite(json_t *request, AlarmDefinition *definition, json_t **reply)
{
    if (definition->dynamic)
        return Alarms_Error(reply, "Dynamic definitions are read-only");
    // The request itself is the update document: the new fields stand beside "id" in the same
    // object.
    if (AlarmDefinition_UpdateFromJSON(definition, request) != 0)
        return Alarms_Error(reply, "Update failed");
    // The reply is made from the definition after the update, so the client sees which values were
    // really taken.
    g_Alarms->dirty = 1;
    *reply = AlarmDefinition_ToJSON(definition);
    return 0;
}

static int Alarms_MethodDelete(json_t *request, AlarmDefinition *definition, json_t **reply)
{
    (void)request;
    if (definition->dynamic)
        return Alarms_Error(reply, "Dynamic definitions cannot be deleted");
    // The path needs the definition's id, so the file goes before the definition is released. Were
    // the file left, the next start would load the alarm again.
    char path[ALARMS_PATH_SIZE];
    if (Alarms_Path(definition->id, path) == 0)
        File_Remove(path);
    LinkedList_Remove(&g_Alarms->definitions, definition);
    AlarmDefinition_Dispose(definition);
    return Alarms_Ok(reply);
}

static int Alarms_MethodSign(json_t *request, AlarmDefinition *definition, json_t **reply)
{
    (void)request;
    if (AlarmDefinition_Sign(definition) != 0)
        return Alarms_Error(reply, "Cannot sign: alarm is not active");
    g_Alarms->dirty = 1;
    return Alarms_Ok(reply);
}

/* unsign, block, unblock: always possible. */
static int Alarms_Apply(AlarmDefinition *definition, int (*change)(AlarmDefinition *), json_t **reply)
{
    // The result is not looked at: these three changes fail just for a NULL definition, and the
    // lookup has already ruled that out.
    change(definition);
    g_Alarms->dirty = 1;
    return Alarms_Ok(reply);
}

static int Alarms_MethodUnsign(json_t *, AlarmDefinition *definition, json_t **reply)
{
    return Alarms_Apply(definition, AlarmDefinition_Unsign, reply);
}

static int Alarms_MethodBlock(json_t *, AlarmDefinition *definition, json_t **reply)
{
    return Alarms_Apply(definition, AlarmDefinition_Block, reply);
}

static int Alarms_MethodUnblock(json_t *, AlarmDefinition *definition, json_t **reply)
{
    return Alarms_Apply(definition, AlarmDefinition_Unblock, reply);
}

/* Changing what an alarm watches, removing it or silencing it is the
 * owner's; looking and acknowledging are everybody's who may use the
 * controller. */
static const AlarmsMethod Alarms_Methods[] = {
    {"list", 0, OWNERTRUST_SCOPE_ACCESS, Alarms_MethodList},
    {"read", 1, OWNERTRUST_SCOPE_ACCESS, Alarms_MethodRead},
    {"write", 1, OWNERTRUST_SCOPE_OWNER, Alarms_MethodWrite},
    {"delete", 1, OWNERTRUST_SCOPE_OWNER, Alarms_MethodDelete},
    {"sign", 1, OWNERTRUST_SCOPE_ACCESS, Alarms_MethodSign},
    {"unsign", 1, OWNERTRUST_SCOPE_ACCESS, Alarms_MethodUnsign},
    {"block", 1, OWNERTRUST_SCOPE_OWNER, Alarms_MethodBlock},
    {"unblock", 1, OWNERTRUST_SCOPE_OWNER, Alarms_MethodUnblock},
};

static const AlarmsMethod *Alarms_FindMethod(const ComValue *method)
{
    // The value bytes are compared as C text below, so a method of another type must be turned
    // away first.
    if (method->type != STRING)
        return NULL;
    for (const AlarmsMethod &entry : Alarms_Methods)
        if (strcmp(entry.name, (const char *)method->value) == 0)
            return &entry;
    return NULL;
}

int Alarms_JSONMessageReceived(void *context, ComMessage *message, json_t *request, json_t **reply, uint64_t now)
{
    (void)context;
    (void)now;
    *reply = NULL;
    if (!message || !g_Alarms)
        return -1;
    if (OwnerTrust_AuthorizeMessage(message, OWNERTRUST_SCOPE_ACCESS) != 1)
        return -403;
    const AlarmsMethod *method = Alarms_FindMethod(&message->method);
    if (!method)
        return -1;
    // Comes before the id is looked up: a caller without owner level gets -403 whether or not the
    // definition exists.
    if (method->scope != OWNERTRUST_SCOPE_ACCESS && OwnerTrust_AuthorizeMessage(message, method->scope) != 1)
        return -403;
    AlarmDefinition *definition = NULL;
    if (method->needsId) {
        // jansson returns NULL for a missing key, a missing object and a value that is not text,
        // so these cases all end as "Missing id".
        const char *id = json_string_value(json_object_get(request, "id"));
        if (!id)
            return Alarms_Error(reply, "Missing id");
        definition = Alarms_Find(id);
        if (!definition)
            return Alarms_Error(reply, "Definition not found");
    }
    // "delete" releases the definition inside this call, so nothing here may use it afterwards.
    return method->run(request, definition, reply);
}
