#include "Libs/wScheduleV2/wScheduleV2Text.h"

#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wString/StringHelpers.h"

#include <jansson.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

int wScheduleV2Text_AppendString(wString *out, const char *text)
{
    json_t *value = json_string(text ? text : "");
    char *encoded = value ? json_dumps(value, JSON_ENCODE_ANY) : NULL;
    json_decref(value);
    int result = wString_Put(out, encoded ? encoded : "\"\"");
    /* The dump belongs to whatever allocator jansson has installed. */
    if (encoded) {
        json_malloc_t allocate;
        json_free_t release;
        json_get_alloc_funcs(&allocate, &release);
        release(encoded);
    }
    return result;
}

int wScheduleV2Text_AppendNumber(wString *out, double value)
{
    return wString_sprintf(out, "%2.4lf", isfinite(value) ? value : 0.0) == 0 ? 0 : -1;
}

void wScheduleV2Text_CopyName(char *out, const char *text, unsigned max)
{
    /* Never through the middle of a character: the encoder refuses a
     * broken one, and the whole name would be lost at the next save. */
    strcpy_utf8(out, text, max);
}

int wScheduleV2Text_Replace(char **field, const char *text)
{
    char *copy = strdup_(text);
    if (!copy)
        return -1;
    WAllocator_Free(*field);
    *field = copy;
    return 0;
}
