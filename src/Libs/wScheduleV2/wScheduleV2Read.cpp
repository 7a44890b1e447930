/* Kept in its own source: <json-parser/json.h> and <jansson.h> define the
 * same json_* names and cannot share a translation unit. */
#include "Libs/wScheduleV2/wScheduleV2.h"

#include "Libs/File/File.h"
#include "Libs/JSON/JsonParser.h"
#include "Libs/NLog/NLog.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wScheduleV2/wScheduleV2Text.h"

#include <json-parser/json.h>
#include <stdio.h>
#include <string.h>

static const char *TAG = "wScheduleV2";
static const uint32_t c_LoadSeconds = 20;

static int Read_IsEmpty(const char *path)
{
    FILE *file = NULL;
    if (File_Open(&file, path, "rb") != 0)
        return 1;
    int64_t size = File_GetSize(file);
    File_Close(file);
    return size == 0;
}

/* The parsed document of path, or NULL (read: wString_ReadFromFile's result). */
static json_value *Read_Document(const char *path, int *read, char error[128])
{
    wString text;
    if (wString_Initialize(&text, 1024) != 0) {
        *read = -2;
        return NULL;
    }
    *read = wString_ReadFromFile(&text, path, c_LoadSeconds);
    json_value *document = *read == 0 ? JsonParser_Parse(text.text, text.length, error) : NULL;
    wString_Dispose(&text);
    return document;
}

/* A document that does not parse may hold every item a user set: it is
 * set aside, never written over. The whole copy a cut save left (".tmp")
 * is then the schedule, saved in its place; without one the schedule
 * starts anew, as for a missing file. */
static json_value *Read_SetAside(wScheduleV2 *schedule, const char *error)
{
    NLOG_ERR(TAG, "JSON error: %s", error);
    File_SetAside(schedule->path, "the schedule does not parse as JSON");
    char copy[256];
    snprintf(copy, sizeof(copy), "%s.tmp", schedule->path);
    int read;
    char ignored[128];
    json_value *document = Read_Document(copy, &read, ignored);
    if (document)
        NLOG_WRN(TAG, "%s: taken from %s, the last copy written whole", schedule->path, copy);
    return document;
}

int wScheduleV2_Load(wScheduleV2 *schedule)
{
    int read;
    char error[128];
    json_value *document = Read_Document(schedule->path, &read, error);
    if (read != 0) {
        /* Only a missing or empty document is replaced by a new one; one that
         * exists but could not be read (short of memory, a read error) is
         * left for the next open. */
        return read == -1 || Read_IsEmpty(schedule->path) ? -2 : -3;
    }
    int fromCopy = 0;
    if (!document) {
        document = Read_SetAside(schedule, error);
        if (!document)
            return -2;
        fromCopy = 1;
    }
    int result = wScheduleV2_Read(schedule, document, 1);
    JsonParser_Free(document);
    if (result == -2)
        return -3;
    return fromCopy ? 1 : result;
}

/* The file name is the schedule's identity: a document that lacks its
 * uuid, or names another, keeps the uuid it was opened under (a random one
 * would leave the file behind under its old name at the next start). */
static int Read_Identity(wScheduleV2 *schedule, json_value *document)
{
    int save = 0;
    const char *id = NULL;
    if (json_extend_getStringValueByName(document, "uuid", &id) != 0 || strcmp(id, schedule->id.text) != 0)
        save = 1;
    const char *name = NULL;
    if (json_extend_getStringValueByName(document, "name", &name) != 0) {
        save = 1;
        name = "New schedule";
    }
    if (strcmp(name, schedule->name) != 0) {
        save = 1;
        wScheduleV2Text_Replace(&schedule->name, name);
    }
    return save;
}

static void Read_Outputs(wScheduleV2 *schedule, json_value *document)
{
    json_value *outputs = NULL;
    if (json_extend_getArrayByName(document, "outputs", &outputs) != 0)
        return;
    for (unsigned i = 0; i < WSCHEDULEV2_OUTPUTS; i++) {
        json_value *entry = i < outputs->u.array.length ? outputs->u.array.values[i] : NULL;
        wScheduleV2Text_CopyName(schedule->outputs[i].name, entry && entry->type == json_string ? entry->u.string.ptr : "",
                                 WSCHEDULEV2_NAME_MAX);
    }
}

static int Read_Items(wScheduleV2 *schedule, json_value *document)
{
    json_value *items = NULL;
    if (json_extend_getArrayByName(document, "items", &items) != 0)
        return 1;
    int save = 0;
    int errors = 0;
    for (unsigned i = 0; i < items->u.array.length; i++) {
        wScheduleV2Item *item = NULL;
        int created = wScheduleV2_CreateItem(schedule, items->u.array.values[i], &item, 1);
        if (created != 0)
            errors++;
        else if (item->dirty)
            save = 1;
    }
    if (errors) {
        NLOG_ERR(TAG, "Warning! Found errors in wScheduleV2 \"%s\"!", schedule->id.text);
        return 1;
    }
    return save;
}

int wScheduleV2_Read(wScheduleV2 *schedule, struct _json_value *document, int load)
{
    (void)load;
    if (!document || document->type != json_object)
        return -2;
    int32_t version = 0;
    int hasVersion = json_extend_getIntValueByName(document, "version", &version) == 0;
    if (hasVersion && version > 2)
        return -2;
    /* A document without a version is taken as the current one and saved
     * with it. */
    int save = !hasVersion;
    save |= Read_Identity(schedule, document);
    Read_Outputs(schedule, document);
    save |= Read_Items(schedule, document);
    return save ? 1 : 0;
}

static int SetData_Value(wScheduleV2 *schedule, json_value *document)
{
    json_value *value = NULL;
    if (json_extend_getNodeByName(document, "value", &value) != 0 || !value || value->type != json_object)
        return 0;
    int changed = 0;
    uint8_t enabled = 0;
    if (json_extend_getBoolValueByName(value, "enabled", &enabled) == 0 && enabled != schedule->valueEnabled) {
        schedule->valueEnabled = enabled;
        changed = 1;
    }
    const char *unit = NULL;
    if (json_extend_getStringValueByName(value, "unit", &unit) == 0 && strcmp(unit, schedule->unit) != 0 &&
        wScheduleV2Text_Replace(&schedule->unit, unit) == 0)
        changed = 1;
    double number = 0.0;
    if (json_extend_getDblValueByName(value, "max", &number) == 0 && number != schedule->max) {
        schedule->max = number;
        changed = 1;
    }
    if (json_extend_getDblValueByName(value, "min", &number) == 0 && number != schedule->min) {
        schedule->min = number;
        changed = 1;
    }
    return changed;
}

int wScheduleV2_SetData(wScheduleV2 *schedule, struct _json_value *document)
{
    int32_t version = 0;
    if (json_extend_getIntValueByName(document, "version", &version) != 0 || version != 2)
        return -2;
    int changed = 0;
    const char *name = NULL;
    if (json_extend_getStringValueByName(document, "name", &name) == 0 && strcmp(name, schedule->name) != 0 &&
        wScheduleV2Text_Replace(&schedule->name, name) == 0)
        changed = 1;
    changed |= SetData_Value(schedule, document);
    if (!changed)
        return 1;
    return wScheduleV2_Save(schedule) == 0 ? 0 : -3;
}

int wScheduleV2_CreateItem(wScheduleV2 *schedule, struct _json_value *document, wScheduleV2Item **out, int load)
{
    const char *id = NULL;
    wScheduleV2Item *existing = NULL;
    if (json_extend_getStringValueByName(document, "uuid", &id) == 0 && uuid_Validate(id) &&
        wScheduleV2_GetItem(schedule, id, &existing) == 0) {
        if (out)
            *out = existing;
        return 1;
    }
    wScheduleV2Item *item = NULL;
    if (wScheduleV2Item_Initialize(schedule, document, &item) < 0)
        return -1;
    if (wScheduleV2_AppendItem(schedule, item, load) != 0) {
        wScheduleV2Item_Dispose(item);
        return -1;
    }
    if (out)
        *out = item;
    return 0;
}

static void ApplyWrite_ReplaceItems(wScheduleV2 *schedule, json_value *items)
{
    wScheduleV2Item *item;
    while ((item = (wScheduleV2Item *)LinkedList_GetFirst(&schedule->items)) != NULL) {
        /* Removing clears the current item, which a block may be reading. */
        wScheduleV2_RemoveItem(schedule, item, 0);
        wScheduleV2Item_Dispose(item);
    }
    for (unsigned i = 0; i < items->u.array.length; i++) {
        int created = wScheduleV2_CreateItem(schedule, items->u.array.values[i], NULL, 0);
        if (created != 0)
            NLOG_ERR(TAG, "wSchedulesV2_ApplyWrite: CreateItem[%u] failed: %i", i, created);
    }
    schedule->dirty = 1;
}

int wScheduleV2_ApplyWrite(wScheduleV2 *schedule, const char *text)
{
    json_value *document = JsonParser_Parse(text, strlen(text), NULL);
    if (!document)
        return -3;
    int result = wScheduleV2_SetData(schedule, document);
    if (result < 0) {
        JsonParser_Free(document);
        return -3;
    }
    json_value *items = NULL;
    if (json_extend_getArrayByName(document, "items", &items) == 0)
        ApplyWrite_ReplaceItems(schedule, items);
    JsonParser_Free(document);
    if (schedule->dirty && wScheduleV2_Save(schedule) != 0)
        return -3;
    return 0;
}
