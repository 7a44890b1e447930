/*
 * Reads values out of jansson documents by path or member name, merges documents, and loads and
 * saves them as files. The path getters resolve through JSON_getObject and fall back to a default,
 * while the member getters write through an out pointer and return a code, so that several
 * documents can be tried in turn. Nodes and texts handed back by getters are borrowed from the
 * document; the parse and load functions return a new reference that the caller must release.
 * Saving either overwrites the file directly or goes through an atomic write, whose ".tmp" copy
 * jansson_load_store can fall back on.
 */
#include "Libs/JSON/JSON.h"

#include "Libs/File/File.h"
#include "Libs/Folder/Folder.h"
#include "Libs/JSON/JsonNumber.h"
#include "Libs/NLog/NLog.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

/* A path segment is looked up by its own NUL-terminated copy. The copy is
 * private to the call rather than the shared scratch text, so a path that
 * itself lives in the scratch text is not overwritten while it is read. */
static constexpr size_t JSON_SEGMENT_MAX = 4095;

/* ---- path getters ---- */

json_t *JSON_getObject(json_t *root, const char *path)
{
    char segment[JSON_SEGMENT_MAX + 1];
    json_t *current = root;
    if (!path)
        return NULL;
    /* Only the path's own leading "/" is optional; below the first level an
     * empty segment (two solidi in a row) ends the lookup. */
    int first = 1;
    for (;;) {
        // At each level the whole remaining path is tried as one key before it is split, so a key
        // that contains a solidus wins: in {"a/b": 1, "a": {"b": 2}} the path "a/b" gives 1.
        json_t *whole = json_object_get(current, path);
        if (whole)
            return whole;
        if (first && *path == '/')
            path++;
        first = 0;
        const char *slash = strchr(path, '/');
        if (!slash)
            return json_object_get(current, path);
        size_t length = (size_t)(slash - path);
        // A segment too long for the buffer is treated as not found; cutting it could match a
        // different key.
        if (length < 1 || length > JSON_SEGMENT_MAX)
            return NULL;
        memcpy(segment, path, length);
        segment[length] = '\0';
        // json_object_get gives NULL for anything but an object, so a path that leads through an
        // array or a plain value ends here. Array elements are reached with jansson_getPath
        // instead.
        current = json_object_get(current, segment);
        if (!current)
            return NULL;
        path = slash + 1;
    }
}

// Sets the status for presence alone: 0 found, -1 absent. The typed getters then change it to -2
// for a value of the wrong kind, which includes a JSON null, since that counts as present.
static json_t *JSON_Find(json_t *root, const char *path, int *status)
{
    json_t *member = root ? JSON_getObject(root, path) : NULL;
    if (status)
        *status = member ? 0 : -1;
    return member;
}

static void JSON_SetStatus(int *status, int code)
{
    if (status)
        *status = code;
}

// The text belongs to the document and is valid only as long as the string value lives; a caller
// that releases the document must copy it first.
const char *JSON_getString(json_t *root, const char *path, const char *def, int *status)
{
    json_t *member = JSON_Find(root, path, status);
    if (!member)
        return def;
    if (!json_is_string(member)) {
        JSON_SetStatus(status, -2);
        return def;
    }
    return json_string_value(member);
}

// Takes JSON integers only and keeps their low 8 bits with status 0: 300 gives 44 and -1 gives
// 255. A caller that cares about the range must read a wider type.
uint8_t JSON_getUInt8(json_t *root, const char *path, uint8_t def, int *status)
{
    json_t *member = JSON_Find(root, path, status);
    if (!member)
        return def;
    if (!json_is_integer(member)) {
        JSON_SetStatus(status, -2);
        return def;
    }
    return (uint8_t)json_integer_value(member);
}

uint32_t JSON_getUInt32(json_t *root, const char *path, uint32_t def, int *status)
{
    json_t *member = JSON_Find(root, path, status);
    if (!member)
        return def;
    if (!json_is_integer(member)) {
        JSON_SetStatus(status, -2);
        return def;
    }
    return (uint32_t)json_integer_value(member);
}

// jansson holds integers as signed values, so a negative one wraps: -1 comes out as 2^64 - 1.
uint64_t JSON_getUInt64(json_t *root, const char *path, uint64_t def, int *status)
{
    json_t *member = JSON_Find(root, path, status);
    if (!member)
        return def;
    if (!json_is_integer(member)) {
        JSON_SetStatus(status, -2);
        return def;
    }
    return (uint64_t)json_integer_value(member);
}

// The most lenient of the integer getters: it also takes reals and texts, converted by the
// JsonNumber functions. The status stays 0 for a text whatever the conversion makes of it.
int32_t JSON_getInt(json_t *root, const char *path, int32_t def, int *status)
{
    json_t *member = JSON_Find(root, path, status);
    if (!member)
        return def;
    if (json_is_integer(member))
        return (int32_t)json_integer_value(member);
    if (json_is_real(member))
        return JsonNumber_DoubleToInt32(json_real_value(member));
    if (json_is_string(member))
        return JsonNumber_TextToInt32(json_string_value(member), NULL);
    JSON_SetStatus(status, -2);
    return def;
}

// A text is read as far as strtod gets: "12abc" gives 12, and a text without a number gives 0, not
// the default. jansson_extend_getDblValueByName is the strict counterpart.
double JSON_getDouble(json_t *root, const char *path, double def, int *status)
{
    json_t *member = JSON_Find(root, path, status);
    if (!member)
        return def;
    if (json_is_real(member))
        return json_real_value(member);
    if (json_is_integer(member))
        return (double)json_integer_value(member);
    if (json_is_string(member))
        return strtod(json_string_value(member), NULL);
    JSON_SetStatus(status, -2);
    return def;
}

// Accepts only true and false; a number gives the default and -2, whereas
// jansson_extend_getBoolValueByName would convert it.
int JSON_getBool(json_t *root, const char *path, int def, int *status)
{
    json_t *member = JSON_Find(root, path, status);
    if (!member)
        return def;
    if (json_is_true(member))
        return 1;
    if (json_is_false(member))
        return 0;
    JSON_SetStatus(status, -2);
    return def;
}

// Neither the array found nor the default gains a reference, so the caller must not release the
// result on account of this call.
json_t *JSON_getArray(json_t *root, const char *path, json_t *def, int *status)
{
    json_t *member = JSON_Find(root, path, status);
    if (!member)
        return def;
    if (!json_is_array(member)) {
        JSON_SetStatus(status, -2);
        return def;
    }
    return member;
}

// The jansson_load forms drop the status, so their callers cannot tell a missing member from one
// of the wrong kind.
const char *jansson_loadString(json_t *root, const char *path, const char *def)
{
    return JSON_getString(root, path, def, NULL);
}

int32_t jansson_loadInt(json_t *root, const char *path, int32_t def)
{
    return JSON_getInt(root, path, def, NULL);
}

// The detour through int32_t loses no bits for JSON integers or for the default: 4294967295
// becomes -1 and then 4294967295 again.
uint32_t jansson_loadUInt(json_t *root, const char *path, uint32_t def)
{
    return (uint32_t)JSON_getInt(root, path, (int32_t)def, NULL);
}

json_t *jansson_loadArray(json_t *root, const char *path, json_t *def)
{
    return JSON_getArray(root, path, def, NULL);
}

int jansson_loadBool(json_t *root, const char *path, int def)
{
    return JSON_getBool(root, path, def, NULL);
}

// No kind is tested: whatever node the path names is returned, even a string or a JSON null, and
// the default stands in only for an absent one.
json_t *jansson_loadObject(json_t *root, const char *path, json_t *def)
{
    json_t *member = JSON_getObject(root, path);
    return member ? member : def;
}

float jansson_loadFloat(json_t *root, const char *path, float def)
{
    return (float)JSON_getDouble(root, path, (double)def, NULL);
}

/* ---- member getters ---- */

/* The node a member getter examines: the named member (-2 when there is
 * none) or the value itself. */
static int Jansson_Select(json_t *value, const char *name, json_t **node)
{
    // Without a name the value itself is examined and 0 is given even if it is NULL; the getters'
    // kind tests are false for NULL, so nothing is read from it.
    if (!name) {
        *node = value;
        return 0;
    }
    *node = json_object_get(value, name);
    return *node ? 0 : -2;
}

// -2 tells of a missing member and -3 of one that is not an object. The node is borrowed, and out
// is written only on success.
int jansson_extend_getNodeByName(json_t *value, const char *name, json_t **out)
{
    json_t *node;
    if (Jansson_Select(value, name, &node))
        return -2;
    if (!json_is_object(node))
        return -3;
    *out = node;
    return 0;
}

// Unlike JSON_getInt this refuses texts with -3. An integer beyond 32 bits keeps its low 32 bits:
// 4294967297 gives 1.
int jansson_extend_getIntValueByName(json_t *value, const char *name, int32_t *out)
{
    json_t *node;
    if (Jansson_Select(value, name, &node))
        return -2;
    if (json_is_integer(node))
        *out = (int32_t)json_integer_value(node);
    else if (json_is_real(node))
        *out = JsonNumber_DoubleToInt32(json_real_value(node));
    else
        return -3;
    return 0;
}

// The Lng and ULng forms are 32 bits wide here, like the plain ones; only the UInt64 form reads a
// wider integer.
int jansson_extend_getLngValueByName(json_t *value, const char *name, int32_t *out)
{
    return jansson_extend_getIntValueByName(value, name, out);
}

// A negative integer wraps, so -1 gives 4294967295; reals follow the rules of
// JsonNumber_DoubleToUInt32.
int jansson_extend_getUIntValueByName(json_t *value, const char *name, uint32_t *out)
{
    json_t *node;
    if (Jansson_Select(value, name, &node))
        return -2;
    if (json_is_integer(node))
        *out = (uint32_t)json_integer_value(node);
    else if (json_is_real(node))
        *out = JsonNumber_DoubleToUInt32(json_real_value(node));
    else
        return -3;
    return 0;
}

int jansson_extend_getULngValueByName(json_t *value, const char *name, uint32_t *out)
{
    return jansson_extend_getUIntValueByName(value, name, out);
}

int jansson_extend_getUInt64ValueByName(json_t *value, const char *name, uint64_t *out)
{
    json_t *node;
    if (Jansson_Select(value, name, &node))
        return -2;
    if (json_is_integer(node))
        *out = (uint64_t)json_integer_value(node);
    else if (json_is_real(node))
        *out = JsonNumber_DoubleToUInt64(json_real_value(node));
    else
        return -3;
    return 0;
}

int jansson_extend_getDblValueByName(json_t *value, const char *name, double *out)
{
    json_t *node;
    if (Jansson_Select(value, name, &node))
        return -2;
    if (json_is_integer(node)) {
        *out = (double)json_integer_value(node);
    } else if (json_is_real(node)) {
        *out = json_real_value(node);
    } else if (json_is_string(node)) {
        // "1.5" is taken, while "1.5 V" gives -4 because strtod stops at the space, before the end
        // of the text. out keeps its old value then.
        const char *text = json_string_value(node);
        char *end;
        double parsed = strtod(text, &end);
        /* jansson strings may hold a NUL; the number must be the whole text */
        if (end != text + json_string_length(node))
            return -4;
        *out = parsed;
    } else {
        return -3;
    }
    return 0;
}

int jansson_extend_getFloatValueByName(json_t *value, const char *name, float *out)
{
    json_t *node;
    if (Jansson_Select(value, name, &node))
        return -2;
    if (json_is_integer(node))
        *out = (float)json_integer_value(node);
    else if (json_is_real(node))
        *out = (float)json_real_value(node);
    else
        return -3;
    return 0;
}

// Numbers count as true only above zero: 1 and 0.5 give 1, while 0 and -1 give 0. Texts are
// refused with -3.
int jansson_extend_getBoolValueByName(json_t *value, const char *name, uint8_t *out)
{
    json_t *node;
    if (Jansson_Select(value, name, &node))
        return -2;
    if (json_is_true(node))
        *out = 1;
    else if (json_is_false(node))
        *out = 0;
    else if (json_is_integer(node))
        *out = json_integer_value(node) > 0;
    else if (json_is_real(node))
        *out = json_real_value(node) > 0;
    else
        return -3;
    return 0;
}

// A member of another kind gives -1 here, where the numeric getters give -3, so codes cannot be
// compared across the getters.
int jansson_extend_getStringValueByName(json_t *value, const char *name, const char **out)
{
    json_t *node;
    if (Jansson_Select(value, name, &node))
        return -2;
    if (!json_is_string(node))
        return -1;
    *out = json_string_value(node);
    return 0;
}

// A result of 0 says only that the member exists: out is set for an array alone, so a caller
// presets it, for instance to NULL, and tests it afterwards.
int jansson_extend_getArrayByName(json_t *value, const char *name, json_t **out)
{
    json_t *node;
    if (Jansson_Select(value, name, &node))
        return -2;
    if (json_is_array(node))
        *out = node;
    return 0;
}

/* The "_" forms: the first document that gives 0 wins. */
template <typename Result>
static int Jansson_FirstOf(json_t *const *values, size_t count, const char *name, Result *out,
                           int (*get)(json_t *, const char *, Result *))
{
    // -1 remains when there is no document to ask. Otherwise a failed search returns the code of
    // the last document asked, which can hide a different failure in an earlier one.
    int code = -1;
    for (size_t i = 0; values && i < count; i++) {
        if (!values[i])
            continue;
        // Any failure moves on to the next document, not just absence: if the first holds a text
        // where an integer is wanted, the second is still asked.
        code = get(values[i], name, out);
        if (code == 0)
            break;
    }
    return code;
}

int jansson_extend_getNodeByName_(json_t *const *values, size_t count, const char *name, json_t **out)
{
    return Jansson_FirstOf(values, count, name, out, jansson_extend_getNodeByName);
}

int jansson_extend_getIntValueByName_(json_t *const *values, size_t count, const char *name, int32_t *out)
{
    return Jansson_FirstOf(values, count, name, out, jansson_extend_getIntValueByName);
}

int jansson_extend_getLngValueByName_(json_t *const *values, size_t count, const char *name, int32_t *out)
{
    return Jansson_FirstOf(values, count, name, out, jansson_extend_getLngValueByName);
}

int jansson_extend_getUIntValueByName_(json_t *const *values, size_t count, const char *name, uint32_t *out)
{
    return Jansson_FirstOf(values, count, name, out, jansson_extend_getUIntValueByName);
}

int jansson_extend_getULngValueByName_(json_t *const *values, size_t count, const char *name, uint32_t *out)
{
    return Jansson_FirstOf(values, count, name, out, jansson_extend_getULngValueByName);
}

int jansson_extend_getUInt64ValueByName_(json_t *const *values, size_t count, const char *name, uint64_t *out)
{
    return Jansson_FirstOf(values, count, name, out, jansson_extend_getUInt64ValueByName);
}

int jansson_extend_getDblValueByName_(json_t *const *values, size_t count, const char *name, double *out)
{
    return Jansson_FirstOf(values, count, name, out, jansson_extend_getDblValueByName);
}

int jansson_extend_getFloatValueByName_(json_t *const *values, size_t count, const char *name, float *out)
{
    return Jansson_FirstOf(values, count, name, out, jansson_extend_getFloatValueByName);
}

int jansson_extend_getBoolValueByName_(json_t *const *values, size_t count, const char *name, uint8_t *out)
{
    return Jansson_FirstOf(values, count, name, out, jansson_extend_getBoolValueByName);
}

int jansson_extend_getStringValueByName_(json_t *const *values, size_t count, const char *name, const char **out)
{
    return Jansson_FirstOf(values, count, name, out, jansson_extend_getStringValueByName);
}

// The single getter gives 0 for any member that exists, so the first document having the name ends
// the search even if its member is no array.
int jansson_extend_getArrayByName_(json_t *const *values, size_t count, const char *name, json_t **out)
{
    return Jansson_FirstOf(values, count, name, out, jansson_extend_getArrayByName);
}

// Compares the exact jansson type. True and false are separate types there, as are integers and
// reals, so a flag or a number may need two calls.
int jansson_extend_check(json_t *value, const char *name, json_type kind)
{
    json_t *member = json_object_get(value, name);
    if (!member)
        return -1;
    return json_typeof(member) == kind ? 0 : -2;
}

/* ---- merging ---- */

int jansson_update(json_t *source, json_t *target)
{
    if (!json_is_object(source) || !json_is_object(target))
        return -1;
    const char *key;
    json_t *member;
    // Objects present on both sides are merged in depth and everything else is replaced: {"a":
    // {"x": 1}} into {"a": {"y": 2}} gives both x and y under a, but an array replaces an array
    // whole. json_object_set shares the member instead of copying it, so a later change to a
    // shared node shows in both documents.
    json_object_foreach(source, key, member) {
        json_t *existing = json_object_get(target, key);
        if (json_is_object(member) && json_is_object(existing))
            jansson_update(member, existing);
        else
            json_object_set(target, key, member);
    }
    return 0;
}

int JSON_update(json_t *source, json_t *target)
{
    return jansson_update(source, target);
}

/* ---- small helpers ---- */

json_t *jansson_parse(const char *text)
{
    // With flags 0 jansson accepts only an object or an array at the top, so a bare number or
    // string gives NULL. The reason for a failure is not kept.
    if (!text)
        return NULL;
    return json_loads(text, 0, NULL);
}

void jansson_free(json_t *value)
{
    // This count marks jansson's shared true, false and null values, which are not counted and
    // must never be freed.
    if (!value || value->refcount == (size_t)-1)
        return;
    json_decref(value);
}

const char *jansson_readString(json_t *value, const char *name)
{
    // Never gives NULL: an absent member or one that is no string reads as an empty text.
    // js_getString passes the NULL on, for callers that must tell the difference.
    json_t *node = name ? json_object_get(value, name) : value;
    const char *text = json_string_value(node);
    return text ? text : "";
}

const char *js_getString(json_t *value, const char *name)
{
    return json_string_value(json_object_get(value, name));
}

json_t *jansson_getPath(json_t *value, const char *path)
{
    json_t *current = value;
    if (!path)
        return NULL;
    // Only array levels consume the path, one number up to each dot; at the first node that is no
    // array the rest is a single key, dots included. In [10, {"a.b": 5}] the path "1.a.b" picks
    // element 1 and then the key "a.b", giving 5.
    while (json_is_array(current)) {
        const char *dot = strchr(path, '.');
        unsigned long index = strtoul(path, NULL, 10);
        if (index >= json_array_size(current))
            return NULL;
        current = json_array_get(current, index);
        if (!dot)
            return current;
        path = dot + 1;
    }
    return json_object_get(current, path);
}

/* The text a dump made belongs to jansson's allocator, which the program
 * replaces at start, so it is released through whatever is installed. */
static int Jansson_DumpAndDiscard(json_t *value)
{
    json_malloc_t allocate;
    json_free_t release;
    char *text = value ? json_dumps(value, JSON_INDENT(2)) : NULL;
    if (!text)
        return -1;
    json_get_alloc_funcs(&allocate, &release);
    release(text);
    return 0;
}

void JSON_Printf(json_t *value)
{
    if (Jansson_DumpAndDiscard(value))
        NLOG_ERR("JSON", "JSON_Printf: failed to dump JSON");
}

void jansson_printf(json_t *value)
{
    Jansson_DumpAndDiscard(value);
}

/* ---- files ---- */

int jansson_dump_file(json_t *value, const char *path, size_t flags)
{
    /* A dump that cannot succeed is refused before the file is opened:
     * opening with "w" would already have emptied the existing document. */
    if (!value || !path)
        return -1;
    if (!(flags & JSON_ENCODE_ANY) && !json_is_object(value) && !json_is_array(value))
        return -1;
    FILE *file = fopen(Folder_GetFullPath(path), "w");
    if (!file)
        return -1;
    int dumped = json_dumpf(value, file, flags);
    // Buffered output may reach the disk only on closing, so a full disk can first show here. -2
    // means the dump itself went through but the close failed, and the file may then be
    // incomplete.
    if (fclose(file) != 0)
        return dumped ? -1 : -2;
    return dumped ? -1 : 0;
}

int jansson_dump_file_atomic(json_t *value, const char *path, size_t flags)
{
    if (!value || !path)
        return -1;
    // The whole text is made in memory first, so a document that cannot be dumped never touches
    // the file.
    char *text = json_dumps(value, flags);
    if (!text)
        return -1;
    // strlen finds the full length, because jansson writes a NUL inside a string as an escape and
    // the text holds no other zero byte.
    int result = File_WriteAtomic(path, text, strlen(text), 0644, 0);
    json_malloc_t allocate;
    json_free_t release;
    json_get_alloc_funcs(&allocate, &release);
    release(text);
    return result;
}

/* Fills the error record the way the library does for its own failures:
 * no line or column, and the error code in the last byte of the text. */
static void Jansson_SetError(json_error_t *error, const char *source, enum json_error_code code,
                             const char *text)
{
    if (!error)
        return;
    error->line = -1;
    error->column = -1;
    error->position = 0;
    // A source too long for the field keeps its end, where the file name stands. The 4 covers the
    // three dots and the closing NUL, so the shortened text fills the field exactly.
    size_t length = strlen(source);
    if (length < sizeof(error->source))
        memcpy(error->source, source, length + 1);
    else
        snprintf(error->source, sizeof(error->source), "...%s",
                 source + length - (sizeof(error->source) - 4));
    /* The last byte of the text holds the error code, as jansson keeps it. */
    size_t textLength = strnlen(text, sizeof(error->text) - 2);
    // The length was limited to two bytes less than the field, one for the NUL and one for the
    // code, so even the longest text leaves the code intact.
    memcpy(error->text, text, textLength);
    error->text[textLength] = 0;
    error->text[sizeof(error->text) - 1] = (char)code;
}

json_t *jansson_load_file(const char *path, size_t flags, json_error_t *error)
{
    if (!path) {
        Jansson_SetError(error, "<unknown>", json_error_invalid_argument, "wrong arguments");
        return NULL;
    }
    const char *mapped = Folder_GetFullPath(path);
    /* Loading only reads, so the file is opened read-only: a document on a
     * write-protected medium or without write permission still loads. */
    FILE *file = fopen(mapped, "rb");
    if (!file) {
        char text[JSON_ERROR_TEXT_LENGTH];
        snprintf(text, sizeof(text), "unable to open %s: %s", mapped, strerror(errno));
        Jansson_SetError(error, mapped, json_error_cannot_open_file, text);
        return NULL;
    }
    // On a parse failure the library fills the error record and returns NULL; the file is closed
    // either way.
    json_t *value = json_loadf(file, flags, error);
    fclose(file);
    return value;
}

// Any failure of stat counts as missing, a folder that may not be searched included, and anything
// at the path counts as existing, even a directory.
static int Jansson_FileExists(const char *path)
{
    struct stat status;
    return stat(Folder_GetFullPath(path), &status) == 0;
}

// Gives a new reference to a document of the wanted type, or NULL. fromCopy is always set, and is
// 1 only when the document came from the ".tmp" copy, so a caller can tell that it may differ from
// the file that failed.
json_t *jansson_load_store(const char *path, json_type type, const char *what, int *fromCopy)
{
    *fromCopy = 0;
    if (!path)
        return NULL;
    json_error_t error;
    int exists = Jansson_FileExists(path);
    json_t *document = exists ? jansson_load_file(path, 0, &error) : NULL;
    // A document of the wrong top-level type is treated like one that does not parse: it is
    // released and the copy gets its turn.
    if (document && json_typeof(document) == type)
        return document;
    json_decref(document);
    /* Without the file there is nothing newer to look for: a ".tmp" left
     * beside a missing file is a save that never returned, or outlived a
     * delete, and must not bring anything back. */
    if (!exists)
        return NULL;
    char why[160];
    snprintf(why, sizeof(why), "the %s does not load as a JSON %s", what ? what : "file",
             type == JSON_ARRAY ? "array" : "object");
    // Done before the copy is looked for, so the unusable file is dealt with even when no copy can
    // replace it.
    File_SetAside(path, why);
    char copy[FOLDER_BUFFER_SIZE + 8];
    // A path that would be cut is refused, since the shortened name could belong to another file.
    if (snprintf(copy, sizeof(copy), "%s.tmp", path) >= (int)sizeof(copy))
        return NULL;
    // The copy must pass the same two tests, parsing and type, before it may replace anything.
    document = Jansson_FileExists(copy) ? jansson_load_file(copy, 0, &error) : NULL;
    if (!document || json_typeof(document) != type) {
        json_decref(document);
        return NULL;
    }
    /* The copy takes the file's place, so every later reader finds it. */
    if (File_Rename(copy, path) == 0)
        File_SyncFolder(Folder_GetFullPath(path));
    // Reached even if the rename failed: the document is already whole in memory and is returned
    // regardless.
    NLOG_WRN("JSON", "%s: taken from %s, the last copy written whole", path, copy);
    *fromCopy = 1;
    return document;
}
