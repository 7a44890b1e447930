/*
 * Stores one JSON object per series uuid and reads, changes or removes single keys of it. A setter
 * loads the whole document, changes its key and writes everything back, so the other keys are
 * carried along. All loading and recovery goes through TimeSeriesMeta_Read and all writing through
 * TimeSeriesMeta_WriteObject, and both get their file name from TimeSeriesMeta_Path. Nothing is
 * cached between calls: each one starts from what is on the disk. The enumeration walks the folder
 * and uses the same read path for each series it reports.
 */
#include "TimeSeriesMeta.h"

#include "TimeSeries.h"

#include "Libs/File/File.h"
#include "Libs/Folder/Folder.h"
#include "Libs/JSON/JSON.h"
#include "Libs/NLog/NLog.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wString/StringHelpers.h"
#include "Libs/uuid/uuid.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

static const char *TAG = "TimeSeriesMeta";
static const char *META_EXTENSION = ".json";
// Room for the folder, a 36-character uuid and a suffix: "TS/" + 36 + ".json" + the terminator is
// 45 bytes.
static const size_t META_PATH_SIZE = 64;

/* "TS/<uuid><suffix>" from a whole uuid text, in its lower-case form: 0, -1. */
static int TimeSeriesMeta_Path(const char *uuidText, const char *suffix, char *out, size_t size)
{
    uuid id;
    // The path is built from the parsed id, not from the caller's text, so upper-case and
    // lower-case spellings of one uuid lead to the same file.
    if (!uuidText || !uuid_Validate(uuidText) || uuid_Parse(&id, uuidText) != 0)
        return -1;
    int n = snprintf(out, size, "%s/%s%s", TIMESERIES_FOLDER, id.text, suffix);
    // snprintf returns the length it wanted to write, so n == size means the text was cut: with 64
    // bytes, 63 characters pass and 64 give -1.
    return n > 0 && (size_t)n < size ? 0 : -1;
}

static int TimeSeriesMeta_Exists(const char *path)
{
    struct stat status;
    // A folder or device of that name counts as missing, and so does a path stat cannot reach.
    return stat(Folder_GetFullPath(path), &status) == 0 && S_ISREG(status.st_mode);
}

/* A side file that does not load is set aside, never written over; a
 * ".tmp" beside it that loads whole is the newest copy left (a replacement
 * synced but cut off before its rename) and takes its place.
 * 0 the document through out, 1 no side file, -2 it does not load and no
 * whole copy is left (error gets the library's text). */
static int TimeSeriesMeta_Read(const char *path, json_t **out, json_error_t *error)
{
    *out = NULL;
    // Tested before loading, so that a series without a side file gives 1 and is not treated as a
    // damaged one.
    if (!TimeSeriesMeta_Exists(path))
        return 1;
    json_t *document = jansson_load_file(path, 0, error);
    if (document && json_is_object(document)) {
        *out = document;
        return 0;
    }
    // A file such as [1] parses without an error, so the library leaves no reason; one is supplied
    // here because the callers log error->text.
    if (document)
        snprintf(error->text, sizeof(error->text), "not an object");
    json_decref(document);
    // The fixed words around the library's text take 30 characters, which the extra 32 cover.
    char why[JSON_ERROR_TEXT_LENGTH + 32];
    snprintf(why, sizeof(why), "the side file does not load (%s)", error->text);
    // Has to come before the rename below, which would otherwise replace the damaged file and lose
    // it.
    File_SetAside(path, why);
    char temporary[META_PATH_SIZE + 4];
    snprintf(temporary, sizeof(temporary), "%s.tmp", path);
    // A separate error record keeps the first failure's text in error for the caller's log line.
    json_error_t ignored;
    document = TimeSeriesMeta_Exists(temporary) ? jansson_load_file(temporary, 0, &ignored) : NULL;
    // The rename is tried only once the temporary file has proved to hold an object. If the rename
    // fails, the loaded document is released and the result is -2, so a document is never returned
    // that is not in place under its own name.
    if (document && json_is_object(document) && File_Rename(temporary, path) == 0) {
        *out = document;
        return 0;
    }
    json_decref(document);
    return -2;
}

json_t *TimeSeriesMeta_LoadObject(const char *uuidText)
{
    char path[META_PATH_SIZE];
    if (TimeSeriesMeta_Path(uuidText, META_EXTENSION, path, sizeof(path)) != 0)
        return NULL;
    json_t *document;
    json_error_t error;
    // Read sets document to NULL before anything else, so results 1 and -2 both return NULL; only
    // -2 is worth a log line.
    if (TimeSeriesMeta_Read(path, &document, &error) == -2)
        NLOG_ERR(TAG, "TimeSeriesMeta load(%s): %s", uuidText, error.text);
    return document;
}

// The document is only dumped: the caller keeps its reference and still has to release it.
int TimeSeriesMeta_WriteObject(const char *uuidText, json_t *document)
{
    char path[META_PATH_SIZE];
    if (!document || TimeSeriesMeta_Path(uuidText, META_EXTENSION, path, sizeof(path)) != 0)
        return -1;
    if (Folder_Create(TIMESERIES_FOLDER) < 0)
        return -2;
    /* ".tmp", sync, rename, folder sync: a power cut leaves either document */
    int result = jansson_dump_file_atomic(document, path, JSON_INDENT(4) | JSON_PRESERVE_ORDER);
    // The codes cross over here: the dump's -4 is returned as -5, and every other failure of the
    // dump is returned as -4.
    if (result == -4) {
        NLOG_ERR(TAG, "TimeSeriesMeta_WriteObject(%s): rename failed", uuidText);
        return -5;
    }
    if (result != 0) {
        NLOG_ERR(TAG, "TimeSeriesMeta_WriteObject(%s): jansson_dump_file failed (%i)", uuidText, result);
        return -4;
    }
    return 0;
}

/* The document to change: the side file's, or a new one when it is
 * missing or did not load (then set aside already). */
static json_t *TimeSeriesMeta_LoadOrNew(const char *uuidText)
{
    // LoadObject also gives NULL for a text that is not a uuid, which would look like a new
    // document here. The setters therefore call TimeSeriesMeta_Valid first. NULL from this
    // function means json_object() found no memory.
    json_t *document = TimeSeriesMeta_LoadObject(uuidText);
    return document ? document : json_object();
}

static void TimeSeriesMeta_SetText(json_t *document, const char *key, const char *text)
{
    // json_object_set_new takes over the new string's reference, so there is nothing to release.
    // Deleting a key that is absent changes nothing.
    if (text && text[0])
        json_object_set_new(document, key, json_string(text));
    else
        json_object_del(document, key);
}

static int TimeSeriesMeta_Valid(const char *uuidText)
{
    char path[META_PATH_SIZE];
    // Builds the path and drops it, so the check is exactly the one that reading and writing apply
    // later.
    return TimeSeriesMeta_Path(uuidText, META_EXTENSION, path, sizeof(path)) == 0;
}

// Both keys are set on every call, so a caller changing only one must pass the current value of
// the other. With both texts empty and no side file, a file holding an empty object is written;
// only TimeSeriesMeta_ClearKey removes an emptied file.
int TimeSeriesMeta_Set(const char *uuidText, const char *name, const char *description)
{
    if (!TimeSeriesMeta_Valid(uuidText))
        return -1;
    json_t *document = TimeSeriesMeta_LoadOrNew(uuidText);
    if (!document)
        return -3;
    TimeSeriesMeta_SetText(document, "name", name);
    TimeSeriesMeta_SetText(document, "description", description);
    int result = TimeSeriesMeta_WriteObject(uuidText, document);
    json_decref(document);
    return result;
}

/* A copy of a string member into *out when it is there. */
static void TimeSeriesMeta_CopyMember(json_t *document, const char *key, char **out)
{
    // The member is borrowed from the document, so its text is copied before the caller releases
    // the document.
    json_t *member = json_object_get(document, key);
    if (out && json_is_string(member))
        *out = strdup_(json_string_value(member));
}

int TimeSeriesMeta_Get(const char *uuidText, char **name, char **description)
{
    // Cleared ahead of every return, so the caller can look at both pointers whatever the result;
    // TimeSeriesMeta_Visit depends on this.
    if (name)
        *name = NULL;
    if (description)
        *description = NULL;
    char path[META_PATH_SIZE];
    if (TimeSeriesMeta_Path(uuidText, META_EXTENSION, path, sizeof(path)) != 0)
        return -1;
    json_t *document;
    json_error_t error;
    int result = TimeSeriesMeta_Read(path, &document, &error);
    if (result == 1)
        return 1;
    if (result != 0) {
        NLOG_ERR(TAG, "TimeSeriesMeta_Get(%s): load failed: %s", uuidText, error.text);
        return -2;
    }
    TimeSeriesMeta_CopyMember(document, "name", name);
    TimeSeriesMeta_CopyMember(document, "description", description);
    json_decref(document);
    return 0;
}

int TimeSeriesMeta_Delete(const char *uuidText)
{
    char path[META_PATH_SIZE];
    if (TimeSeriesMeta_Path(uuidText, META_EXTENSION, path, sizeof(path)) != 0)
        return -1;
    // Tells "nothing there" (1) apart from a removal that failed (-2).
    if (!TimeSeriesMeta_Exists(path))
        return 1;
    if (File_Remove(path) != 0) {
        NLOG_ERR(TAG, "TimeSeriesMeta_Delete(%s): remove failed", uuidText);
        return -2;
    }
    return 0;
}

int TimeSeriesMeta_SetInsights(const char *uuidText, double x, double y)
{
    if (!TimeSeriesMeta_Valid(uuidText))
        return -1;
    json_t *document = TimeSeriesMeta_LoadOrNew(uuidText);
    // Packed before the check so that one branch covers both failures; a NaN or infinite
    // coordinate also makes json_pack return NULL, giving -3.
    json_t *insights = json_pack("{s:f,s:f}", "x", x, "y", y);
    if (!document || !insights) {
        json_decref(document);
        json_decref(insights);
        return -3;
    }
    // The document takes over the reference to insights, so only the document is released
    // afterwards. The old object is replaced whole, including any members besides "x" and "y".
    json_object_set_new(document, "insights", insights);
    int result = TimeSeriesMeta_WriteObject(uuidText, document);
    json_decref(document);
    return result;
}

int TimeSeriesMeta_GetInsights(const char *uuidText, double *x, double *y)
{
    if (x)
        *x = 0.0;
    if (y)
        *y = 0.0;
    if (!TimeSeriesMeta_Valid(uuidText))
        return -1;
    json_t *document = TimeSeriesMeta_LoadObject(uuidText);
    // json_object_get accepts a NULL document and returns NULL, so a missing file falls through to
    // result 1. A stored {"x": 3} gives x = 3.0, y = 0.0 and result 0.
    json_t *insights = json_object_get(document, "insights");
    int result = 1;
    if (json_is_object(insights)) {
        json_t *member = json_object_get(insights, "x");
        if (x && json_is_number(member))
            *x = json_number_value(member);
        member = json_object_get(insights, "y");
        if (y && json_is_number(member))
            *y = json_number_value(member);
        result = 0;
    }
    json_decref(document);
    return result;
}

/* Removes one key; a document left with nothing goes with its file. */
static int TimeSeriesMeta_ClearKey(const char *uuidText, const char *key)
{
    if (!TimeSeriesMeta_Valid(uuidText))
        return -1;
    json_t *document = TimeSeriesMeta_LoadObject(uuidText);
    // An absent key ends here without rewriting the file.
    if (!document || !json_object_get(document, key)) {
        json_decref(document);
        return 1;
    }
    json_object_del(document, key);
    // With {"visual": "line"}, clearing "visual" leaves size 0 and the file is removed; with a
    // "name" beside it, the rest is written back.
    int result = json_object_size(document) == 0 ? TimeSeriesMeta_Delete(uuidText)
                                                 : TimeSeriesMeta_WriteObject(uuidText, document);
    json_decref(document);
    return result;
}

int TimeSeriesMeta_ClearInsights(const char *uuidText)
{
    return TimeSeriesMeta_ClearKey(uuidText, "insights");
}

int TimeSeriesMeta_SetVisual(const char *uuidText, const char *style)
{
    if (!style || !style[0]) {
        int result = TimeSeriesMeta_ClearVisual(uuidText);
        // Clearing what was not set is a success for a setter, while real failures pass through.
        return result == 1 ? 0 : result;
    }
    if (!TimeSeriesMeta_Valid(uuidText))
        return -1;
    json_t *document = TimeSeriesMeta_LoadOrNew(uuidText);
    if (!document)
        return -3;
    json_object_set_new(document, "visual", json_string(style));
    int result = TimeSeriesMeta_WriteObject(uuidText, document);
    json_decref(document);
    return result;
}

int TimeSeriesMeta_GetVisual(const char *uuidText, char **style)
{
    if (style)
        *style = NULL;
    json_t *document = TimeSeriesMeta_LoadObject(uuidText);
    json_t *member = json_object_get(document, "visual");
    int result = 1;
    // An empty stored style counts as none. A NULL style pointer gives 1 even when a style is
    // stored.
    if (style && json_is_string(member) && json_string_value(member)[0]) {
        *style = strdup_(json_string_value(member));
        result = *style ? 0 : 1;
    }
    json_decref(document);
    return result;
}

int TimeSeriesMeta_ClearVisual(const char *uuidText)
{
    return TimeSeriesMeta_ClearKey(uuidText, "visual");
}

/* The uuid of a listed side file into out, 0; -1 when the entry is not a
 * file named by a uuid's own lower-case text and ".json". */
static int TimeSeriesMeta_ListedUuid(const FolderItem *item, char *out)
{
    size_t extension = strlen(META_EXTENSION);
    // The length is compared first, which keeps the offset used by strcmp inside the name. It also
    // drops names with a further ending, such as "<uuid>.json.tmp".
    if (!item->isFile || strlen(item->name) != UUID_STRING_SIZE - 1 + extension ||
        strcmp(item->name + UUID_STRING_SIZE - 1, META_EXTENSION) != 0)
        return -1;
    memcpy(out, item->name, UUID_STRING_SIZE - 1);
    out[UUID_STRING_SIZE - 1] = 0;
    uuid id;
    // An upper-case name parses but differs from id.text, so it is refused: the other functions
    // would look for the lower-case name instead of this file.
    if (!uuid_Validate(out) || uuid_Parse(&id, out) != 0 || strcmp(id.text, out) != 0)
        return -1;
    return 0;
}

static void TimeSeriesMeta_Visit(const FolderItem *item, TimeSeriesMetaCallback callback, void *user)
{
    char id[UUID_STRING_SIZE];
    char series[META_PATH_SIZE];
    // A side file whose ".ts" file is gone is passed over without being loaded.
    if (TimeSeriesMeta_ListedUuid(item, id) != 0 ||
        TimeSeriesMeta_Path(id, ".ts", series, sizeof(series)) != 0 || !TimeSeriesMeta_Exists(series))
        return;
    char *name, *description;
    // This goes through the full read, so a damaged side file can be set aside or recovered while
    // the folder is being listed.
    if (TimeSeriesMeta_Get(id, &name, &description) == 0)
        callback(id, name, description, user);
    WAllocator_Free(name);
    WAllocator_Free(description);
}

int TimeSeriesMeta_EnumerateAll(TimeSeriesMetaCallback callback, void *user)
{
    if (!callback)
        return -1;
    FolderIterator iterator;
    if (Folder_Open(&iterator, TIMESERIES_FOLDER) != 0)
        return -2;
    while (Folder_HasNext(&iterator)) {
        FolderItem item;
        // An entry that cannot be read is skipped; the iterator still moves on and the listing
        // continues.
        if (Folder_ReadItem(&iterator, &item) == 0)
            TimeSeriesMeta_Visit(&item, callback, user);
        Folder_Next(&iterator);
    }
    Folder_Close(&iterator);
    return 0;
}
