/* Kept in its own source: <json-parser/json.h> and <jansson.h> define the
 * same json_* names and cannot share a translation unit. */
#include "Libs/JSON/JsonParser.h"

#include "Libs/JSON/JsonNumber.h"
#include "Libs/WAllocator/WAllocator.h"

#include <json-parser/json.h>
#include <stdlib.h>
#include <string.h>

/* ---- parsing through the program's allocator ---- */

static void *JsonParser_Allocate(size_t size, int zero, void *context)
{
    (void)context;
    // The parser sets zero when it relies on the block starting cleared, so that flag must lead to
    // the clearing allocator; a plain allocation there would leave stray bytes in fields the
    // parser doesn't write itself.
    return zero ? WAllocator_Calloc(size) : WAllocator_Alloc(size);
}

static void JsonParser_Release(void *block, void *context)
{
    (void)context;
    WAllocator_Free(block);
}

// Parse and free both build their settings here, so a tree is always released by the same
// allocator that supplied its blocks. Changing one of the two callbacks without the other would
// break that pairing.
static json_settings JsonParser_Settings(void)
{
    json_settings settings;
    // Zeroing leaves every other option at the library's default: no memory limit, no syntax
    // extensions, and a NULL user pointer, which is why both callbacks ignore context.
    memset(&settings, 0, sizeof(settings));
    settings.mem_alloc = JsonParser_Allocate;
    settings.mem_free = JsonParser_Release;
    return settings;
}

// Returns the root of a tree the caller owns and must hand to JsonParser_Free. error may be NULL;
// otherwise it needs room for json_error_max bytes, because the whole message buffer is copied
// whatever the length of the text.
json_value *JsonParser_Parse(const char *text, size_t length, char *error)
{
    char message[json_error_max];
    // Starts as an empty text, so a successful parse gives the caller an empty error instead of
    // leftover stack bytes.
    message[0] = '\0';
    if (!text) {
        if (error)
            strcpy(error, "no text");
        return NULL;
    }
    json_settings settings = JsonParser_Settings();
    json_value *value = json_parse_ex(&settings, text, length, message);
    if (error)
        memcpy(error, message, sizeof(message));
    return value;
}

// Takes the root only: nested values, names and strings go with it, so pointers obtained from the
// getters are dead afterwards.
void JsonParser_Free(json_value *value)
{
    if (!value)
        return;
    json_settings settings = JsonParser_Settings();
    json_value_free_ex(&settings, value);
}

/* ---- member getters ---- */

/* The member named name of value: 0 and the member, -3 NULL value, -1 not
 * an object, -2 no such member (the first entry of that name wins). */
static int JsonParser_Find(json_value *value, const char *name, json_value **member)
{
    if (!value)
        return -3;
    if (value->type != json_object)
        return -1;
    // Unlike the jansson getters, a NULL name doesn't select the value itself; it counts as an
    // absent member. The kind was tested first, so an array with a NULL name still gives -1.
    if (!name)
        return -2;
    // Linear scan in document order: for {"a":1,"a":2} the name "a" yields 1. member is written
    // only on a match, so callers must test the code before using it.
    for (unsigned int i = 0; i < value->u.object.length; i++) {
        json_object_entry *entry = &value->u.object.values[i];
        if (strcmp(entry->name, name) == 0) {
            *member = entry->value;
            return 0;
        }
    }
    return -2;
}

/* A string member holds a number only when the parse used all of it; the
 * length is compared because a JSON string may contain a NUL. */
static int JsonParser_WholeText(const json_value *member, const char *end)
{
    // "12" ends at offset 2 with length 2 and passes; "12 " has length 3 and fails, as does "abc",
    // where nothing is consumed. An empty string passes too, since end and length are both at 0,
    // and reads as 0.
    return end == member->u.string.ptr + member->u.string.length;
}

// A JSON null member is still a found node and gives 0. After -1 or -2 *out is NULL, but a NULL
// value returns before *out is touched.
int json_extend_getNodeByName(json_value *value, const char *name, json_value **out)
{
    if (!value)
        return -3;
    *out = NULL;
    json_value *member;
    int code = JsonParser_Find(value, name, &member);
    if (code)
        return code;
    *out = member;
    return 0;
}

int json_extend_getIntValueByName(json_value *value, const char *name, int32_t *out)
{
    json_value *member;
    int code = JsonParser_Find(value, name, &member);
    if (code)
        return code;
    // The kinds treat large numbers differently: integer 3000000000 keeps its low 32 bits and
    // becomes -1294967296, while 3e9 and "3000000000" both saturate at 2147483647.
    switch (member->type) {
    case json_integer:
        *out = (int32_t)member->u.integer;
        return 0;
    case json_double:
        *out = JsonNumber_DoubleToInt32(member->u.dbl);
        return 0;
    case json_string: {
        char *end;
        // Parsed into a local first, so a text rejected with -4 leaves *out as it was.
        int32_t parsed = JsonNumber_TextToInt32(member->u.string.ptr, &end);
        if (!JsonParser_WholeText(member, end))
            return -4;
        *out = parsed;
        return 0;
    }
    default:
        return -3;
    }
}

int json_extend_getLngValueByName(json_value *value, const char *name, int32_t *out)
{
    return json_extend_getIntValueByName(value, name, out);
}

/* Both unsigned widths share one reading; the text form is limited to 32
 * bits, so its high half is always 0. */
static int JsonParser_GetUnsigned(json_value *value, const char *name, int wide, uint64_t *out)
{
    json_value *member;
    int code = JsonParser_Find(value, name, &member);
    if (code)
        return code;
    switch (member->type) {
    case json_integer:
        *out = (uint64_t)member->u.integer;
        return 0;
    // The narrow form must saturate at 32 bits here, before the caller's cast: 5e9 gives
    // 4294967295, whereas cutting a 64-bit result would give 705032704. Negative doubles give 0,
    // though integer -1 wraps to the maximum.
    case json_double:
        *out = wide ? JsonNumber_DoubleToUInt64(member->u.dbl) : JsonNumber_DoubleToUInt32(member->u.dbl);
        return 0;
    case json_string: {
        char *end;
        // "-1" becomes 4294967295 even for the 64-bit getter, because the negation is done modulo
        // 2^32 and then widened.
        uint32_t parsed = JsonNumber_TextToUInt32(member->u.string.ptr, &end);
        if (!JsonParser_WholeText(member, end))
            return -4;
        *out = parsed;
        return 0;
    }
    default:
        return -3;
    }
}

int json_extend_getUIntValueByName(json_value *value, const char *name, uint32_t *out)
{
    // Holds a value only when the code is 0, so it is not read otherwise. The cast below can drop
    // high bits only for integer members; doubles and texts already fit.
    uint64_t result;
    int code = JsonParser_GetUnsigned(value, name, 0, &result);
    if (code == 0)
        *out = (uint32_t)result;
    return code;
}

int json_extend_getULngValueByName(json_value *value, const char *name, uint32_t *out)
{
    return json_extend_getUIntValueByName(value, name, out);
}

int json_extend_getUInt64ValueByName(json_value *value, const char *name, uint64_t *out)
{
    return JsonParser_GetUnsigned(value, name, 1, out);
}

int json_extend_getDblValueByName(json_value *value, const char *name, double *out)
{
    json_value *member;
    int code = JsonParser_Find(value, name, &member);
    if (code)
        return code;
    switch (member->type) {
    case json_integer:
        *out = (double)member->u.integer;
        return 0;
    case json_double:
        *out = member->u.dbl;
        return 0;
    case json_string: {
        char *end;
        // strtod also takes exponents, so "1e3" reads as 1000, and it follows the decimal
        // separator of the current C locale.
        double parsed = strtod(member->u.string.ptr, &end);
        if (!JsonParser_WholeText(member, end))
            return -4;
        *out = parsed;
        return 0;
    }
    default:
        return -3;
    }
}

int json_extend_getFloatValueByName(json_value *value, const char *name, float *out)
{
    double wide;
    int code = json_extend_getDblValueByName(value, name, &wide);
    if (code == 0)
        *out = (float)wide;
    return code;
}

int json_extend_getBoolValueByName(json_value *value, const char *name, uint8_t *out)
{
    json_value *member;
    int code = JsonParser_Find(value, name, &member);
    if (code)
        return code;
    switch (member->type) {
    case json_boolean:
        *out = member->u.boolean != 0;
        return 0;
    case json_integer:
        *out = member->u.integer > 0;
        return 0;
    // Any positive fraction counts as true: 0.5 gives 1, while 0.0 and -2.5 give 0.
    case json_double:
        *out = member->u.dbl > 0;
        return 0;
    case json_string: {
        const char *text = member->u.string.ptr;
        // Only these exact spellings are accepted; "TRUE" and "1" end in -4, although the number 1
        // is read as true.
        if (strcmp(text, "true") == 0 || strcmp(text, "True") == 0)
            *out = 1;
        else if (strcmp(text, "false") == 0 || strcmp(text, "False") == 0)
            *out = 0;
        else
            return -4;
        return 0;
    }
    default:
        return -3;
    }
}

// The text is borrowed from the tree and stays valid until JsonParser_Free. Numbers are not turned
// into text but give -3, with *out already set to NULL.
int json_extend_getStringValueByName(json_value *value, const char *name, const char **out)
{
    if (!value)
        return -3;
    *out = NULL;
    json_value *member;
    int code = JsonParser_Find(value, name, &member);
    if (code)
        return code;
    if (member->type != json_string)
        return -3;
    *out = member->u.string.ptr;
    return 0;
}

int json_extend_getArrayByName(json_value *value, const char *name, json_value **out)
{
    json_value *member;
    int code = JsonParser_Find(value, name, &member);
    if (code)
        return code;
    // *out is not cleared on failure here, unlike in the node and string getters, so a caller's
    // preset default survives.
    if (member->type != json_array)
        return -3;
    *out = member;
    return 0;
}

/* The "_" forms: the first document that gives 0 wins. */
template <typename Result>
static int JsonParser_FirstOf(json_value *const *values, size_t count, const char *name, Result *out,
                              int (*get)(json_value *, const char *, Result *))
{
    // Stays -1 when values is NULL, count is 0 or every entry is NULL; a last document that isn't
    // an object gives the same code.
    int code = -1;
    for (size_t i = 0; values && i < count; i++) {
        if (!values[i])
            continue;
        code = get(values[i], name, out);
        // A member of the wrong kind doesn't end the search. Reading an integer from {"a":true}
        // and then {} gives -3, then -2, and -2 is returned.
        if (code == 0)
            break;
    }
    return code;
}

int json_extend_getNodeByName_(json_value *const *values, size_t count, const char *name, json_value **out)
{
    return JsonParser_FirstOf(values, count, name, out, json_extend_getNodeByName);
}

int json_extend_getIntValueByName_(json_value *const *values, size_t count, const char *name, int32_t *out)
{
    return JsonParser_FirstOf(values, count, name, out, json_extend_getIntValueByName);
}

int json_extend_getLngValueByName_(json_value *const *values, size_t count, const char *name, int32_t *out)
{
    return JsonParser_FirstOf(values, count, name, out, json_extend_getLngValueByName);
}

int json_extend_getUIntValueByName_(json_value *const *values, size_t count, const char *name, uint32_t *out)
{
    return JsonParser_FirstOf(values, count, name, out, json_extend_getUIntValueByName);
}

int json_extend_getULngValueByName_(json_value *const *values, size_t count, const char *name, uint32_t *out)
{
    return JsonParser_FirstOf(values, count, name, out, json_extend_getULngValueByName);
}

int json_extend_getUInt64ValueByName_(json_value *const *values, size_t count, const char *name, uint64_t *out)
{
    return JsonParser_FirstOf(values, count, name, out, json_extend_getUInt64ValueByName);
}

int json_extend_getDblValueByName_(json_value *const *values, size_t count, const char *name, double *out)
{
    return JsonParser_FirstOf(values, count, name, out, json_extend_getDblValueByName);
}

int json_extend_getFloatValueByName_(json_value *const *values, size_t count, const char *name, float *out)
{
    return JsonParser_FirstOf(values, count, name, out, json_extend_getFloatValueByName);
}

int json_extend_getBoolValueByName_(json_value *const *values, size_t count, const char *name, uint8_t *out)
{
    return JsonParser_FirstOf(values, count, name, out, json_extend_getBoolValueByName);
}

int json_extend_getStringValueByName_(json_value *const *values, size_t count, const char *name, const char **out)
{
    // Each attempt clears *out first, so when no document has the string the caller is left with
    // NULL, unless no document was tried at all.
    return JsonParser_FirstOf(values, count, name, out, json_extend_getStringValueByName);
}

int json_extend_getArrayByName_(json_value *const *values, size_t count, const char *name, json_value **out)
{
    return JsonParser_FirstOf(values, count, name, out, json_extend_getArrayByName);
}
