/*
 * Keeps parsed curve tables in static slots and interpolates measurements through them.
 * SensorCurve_GetByName tests the name, then the loaded slots, then the failed names, and only
 * after that reads the file through SensorCurve_LoadByName and SensorCurve_Parse. Parsing also
 * records the order of the table, which decides how SensorCurve_Lookup may search it. Installing
 * writes the file first and then swaps the table inside a slot that is already loaded. The
 * registry and the failed list are plain statics without a lock, so calls that change them must
 * not overlap with each other or with lookups.
 */
#include "Libs/Hardware/SensorCurve.h"

#include <stdio.h>
#include <string.h>

#include "Libs/File/File.h"
#include "Libs/Folder/Folder.h"
#include "Libs/JSON/JSON.h"
#include "Libs/NLog/NLog.h"
#include "Libs/WAllocator/WAllocator.h"

static const char *SENSOR_CURVE_TAG = "SensorCurve";
static const char *SENSOR_CURVE_FOLDER = "sensors";

// Slots 0 to s_LoadedCount - 1 are in use and own their values. They are filled in order and none
// is given up singly, so a pointer handed out keeps naming the same curve until
// SensorCurve_Dispose.
static SensorCurve s_Loaded[SENSOR_CURVE_REGISTRY_SIZE];
static int s_LoadedCount;
static char s_Failed[SENSOR_CURVE_REGISTRY_SIZE][SENSOR_CURVE_NAME_MAX + 1];
static int s_FailedCount;

int SensorCurve_NameIsSafe(const char *name)
{
    // The length limit also makes every accepted name fit a slot and a row of the failed list
    // uncut, so the strcmp searches match exactly.
    if (!name || !name[0] || strlen(name) > (size_t)SENSOR_CURVE_NAME_MAX)
        return 0;
    if (strchr(name, '/') || strchr(name, '\\'))
        return 0;
    return strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// Zeroing the slot drops the values pointer too: a second call frees nothing, and a lookup on the
// emptied slot returns x unchanged.
static void Curve_Free(SensorCurve *curve)
{
    if (curve->values)
        WAllocator_Free(curve->values);
    memset(curve, 0, sizeof(*curve));
}

static void Path_Of(char *path, size_t size, const char *name)
{
    snprintf(path, size, "%s/%s.json", SENSOR_CURVE_FOLDER, name);
}

// Writes out only after the checks and the allocation have passed, so a refused document leaves it
// as it was. On success the caller owns out->values; a table that out held before is overwritten,
// not freed.
int SensorCurve_Parse(json_t *json, const char *name, SensorCurve *out)
{
    json_t *start = json_object_get(json, "start");
    json_t *step = json_object_get(json, "step");
    json_t *values = json_object_get(json, "values");
    if (!json_is_number(start) || !json_is_number(step) || !json_is_array(values)) {
        NLOG_ERR(SENSOR_CURVE_TAG, "SensorCurve: '%s' missing/invalid start/step/values", name);
        return -2;
    }
    size_t count = json_array_size(values);
    // Two values are the fewest that make a segment, and the upper limit is the largest number the
    // uint16_t count can hold.
    if (count < 2 || count > SENSOR_CURVE_MAX_VALUES) {
        NLOG_ERR(SENSOR_CURVE_TAG, "SensorCurve: '%s' has invalid value count %zu", name, count);
        return -3;
    }
    float *table = (float *)WAllocator_Alloc(count * sizeof(float));
    if (!table)
        return -4;
    for (size_t i = 0; i < count; i++) {
        json_t *v = json_array_get(values, i);
        // An element that is no number becomes 0 rather than being dropped, since each value's
        // index determines its reading. 100, null, 120 is stored as 100, 0, 120 and is then
        // unordered.
        table[i] = json_is_number(v) ? (float)json_number_value(v) : 0.0f;
    }
    memset(out, 0, sizeof(*out));
    snprintf(out->name, sizeof(out->name), "%s", name);
    const char *measurement = json_string_value(json_object_get(json, "measurement"));
    snprintf(out->measurement, sizeof(out->measurement), "%s", measurement ? measurement : "Ohm");
    out->start = (float)json_number_value(start);
    out->step = (float)json_number_value(step);
    out->count = (uint16_t)count;
    out->values = table;
    // Taken from the narrowed floats, the same numbers the lookup compares, so the recorded order
    // holds for them even where two doubles round to one float.
    out->order = SensorCurve_Order(table, (uint32_t)count);
    return 0;
}

// Does not test the name itself; SensorCurve_GetByName has done so before the name becomes part of
// a path.
int SensorCurve_LoadByName(const char *name, SensorCurve *out)
{
    char path[FOLDER_PATH_SIZE];
    Path_Of(path, sizeof path, name);
    json_error_t error;
    json_t *json = jansson_load_file(path, 0, &error);
    if (!json) {
        NLOG_WRN(SENSOR_CURVE_TAG, "SensorCurve: load %s failed: %s", path, error.text);
        return -1;
    }
    int result = SensorCurve_Parse(json, name, out);
    json_decref(json);
    return result;
}

static SensorCurve *Registry_Find(const char *name)
{
    for (int i = 0; i < s_LoadedCount; i++)
        if (strcmp(s_Loaded[i].name, name) == 0)
            return &s_Loaded[i];
    return NULL;
}

static int Failed_Has(const char *name)
{
    for (int i = 0; i < s_FailedCount; i++)
        if (strcmp(s_Failed[i], name) == 0)
            return 1;
    return 0;
}

static void Failed_Clear(void)
{
    s_FailedCount = 0;
}

const SensorCurve *SensorCurve_GetByName(const char *name)
{
    if (!SensorCurve_NameIsSafe(name))
        return NULL;
    SensorCurve *loaded = Registry_Find(name);
    if (loaded)
        return loaded;
    // Spares the disk: without the failed list a missing curve would cost a file read and a log
    // line on each call.
    if (Failed_Has(name))
        return NULL;
    if (s_LoadedCount >= SENSOR_CURVE_REGISTRY_SIZE) {
        NLOG_WRN(SENSOR_CURVE_TAG, "SensorCurve: registry full (%d), cannot load '%s'", SENSOR_CURVE_REGISTRY_SIZE,
                 name);
        return NULL;
    }
    // The curve is built in the next free slot but stays invisible to Registry_Find until the
    // count goes up, so a failed load leaves no half-filled entry.
    SensorCurve *slot = &s_Loaded[s_LoadedCount];
    if (SensorCurve_LoadByName(name, slot) != 0) {
        memset(slot, 0, sizeof(*slot));
        if (s_FailedCount < SENSOR_CURVE_REGISTRY_SIZE)
            snprintf(s_Failed[s_FailedCount++], SENSOR_CURVE_NAME_MAX + 1, "%s", name);
        return NULL;
    }
    s_LoadedCount++;
    return slot;
}

static int Between(float x, float a, float b)
{
    return a <= b ? (x >= a && x <= b) : (x >= b && x <= a);
}

// Equal neighbours fit both directions: 5, 5, 7 is rising, 7, 5, 5 is falling, 5, 7, 6 is
// unordered, and a table of one repeated value counts as rising.
uint8_t SensorCurve_Order(const float *values, uint32_t count)
{
    int rising = 1, falling = 1;
    for (uint32_t i = 0; i + 1 < count; i++) {
        /* Written so that a NaN fails both. */
        if (!(values[i] <= values[i + 1]))
            rising = 0;
        if (!(values[i] >= values[i + 1]))
            falling = 0;
    }
    if (rising)
        return SENSOR_CURVE_RISING;
    return falling ? SENSOR_CURVE_FALLING : SENSOR_CURVE_UNORDERED;
}

/* The first i whose segment m[i]..m[i+1] can hold x in an ordered table:
 * the first m[i+1] at or past x. */
static uint32_t Segment_Bisect(const float *m, uint32_t n, float x, int falling)
{
    // The value at high is at or past x throughout, which holds at the start because the lookup
    // has clamped x to the ends. With 100, 110, 120, 130 and x = 110, mid 1 is already past, high
    // becomes 1 and segment 0 is returned, the first one holding x.
    uint32_t low = 0, high = n - 1;     /* over i + 1 in 1 .. n-1 */
    while (low + 1 < high) {
        uint32_t mid = low + (high - low) / 2;
        int past = falling ? m[mid] <= x : m[mid] >= x;
        if (past)
            high = mid;
        else
            low = mid;
    }
    return high - 1;
}

static float Segment_Reading(const SensorCurve *curve, uint32_t i, float x)
{
    const float *m = curve->values;
    float base = curve->start + (float)i * curve->step;
    float span = m[i + 1] - m[i];
    // A flat segment would divide by zero, so it gives its starting reading. With start -50, step
    // 10 and values 803.1 and 842.7, x = 822.9 lies halfway and reads -45.
    float fraction = span == 0.0f ? 0.0f : (x - m[i]) / span;
    return base + curve->step * fraction;
}

float SensorCurve_Lookup(const SensorCurve *curve, float x)
{
    if (!curve || !curve->values || curve->count < 2)
        return x;
    const float *m = curve->values;
    uint32_t n = curve->count;
    float last = curve->start + (float)(n - 1) * curve->step;
    int falling = m[0] > m[n - 1];
    if (falling ? x >= m[0] : x <= m[0])
        return curve->start;
    if (falling ? x <= m[n - 1] : x >= m[n - 1])
        return last;
    // Bisection needs an order that agrees with the direction of the two ends; any other table
    // falls through to the scan.
    if (curve->order == (falling ? SENSOR_CURVE_FALLING : SENSOR_CURVE_RISING)) {
        uint32_t i = Segment_Bisect(m, n, x, falling);
        if (Between(x, m[i], m[i + 1]))
            return Segment_Reading(curve, i, x);
    }
    for (uint32_t i = 0; i + 1 < n; i++)
        if (Between(x, m[i], m[i + 1]))
            return Segment_Reading(curve, i, x);
    // A NaN x ends here, because every comparison with it is false.
    return last;
}

static json_t *List_Entry(const char *file, json_t *doc)
{
    char name[SENSOR_CURVE_NAME_MAX + 1];
    // 5 is the length of ".json"; SensorCurve_ListJSON has checked the suffix and that at least
    // one character stands before it.
    size_t length = strlen(file) - 5;
    if (length > (size_t)SENSOR_CURVE_NAME_MAX)
        length = SENSOR_CURVE_NAME_MAX;
    memcpy(name, file, length);
    name[length] = 0;
    const char *display = json_string_value(json_object_get(doc, "name"));
    const char *measurement = json_string_value(json_object_get(doc, "measurement"));
    return json_pack("{s:s, s:s, s:s}", "name", name, "display", display ? display : name, "measurement",
                     measurement ? measurement : "Ohm");
}

json_t *SensorCurve_ListJSON(void)
{
    // Lets a curve file copied into the folder by hand be tried again after a listing.
    Failed_Clear();
    json_t *list = json_array();
    FolderIterator iterator;
    if (!list || Folder_Open(&iterator, SENSOR_CURVE_FOLDER) != 0)
        return list;
    for (; Folder_HasNext(&iterator); Folder_Next(&iterator)) {
        FolderItem item;
        if (Folder_ReadItem(&iterator, &item) != 0 || !item.isFile)
            continue;
        size_t length = strlen(item.name);
        if (length < 6 || strcmp(item.name + length - 5, ".json") != 0)
            continue;
        char path[FOLDER_PATH_SIZE];
        snprintf(path, sizeof path, "%s/%s", SENSOR_CURVE_FOLDER, item.name);
        json_error_t error;
        json_t *doc = jansson_load_file(path, 0, &error);
        if (!doc) {
            NLOG_WRN(SENSOR_CURVE_TAG, "SensorCurve: list skip %s: %s", path, error.text);
            continue;
        }
        json_t *entry = List_Entry(item.name, doc);
        // json_pack gives NULL for text that is not valid UTF-8, for example; such a file is left
        // out of the list.
        if (entry)
            json_array_append_new(list, entry);
        json_decref(doc);
    }
    Folder_Close(&iterator);
    return list;
}

int SensorCurve_Install(const char *name, json_t *curve)
{
    if (!SensorCurve_NameIsSafe(name)) {
        NLOG_ERR(SENSOR_CURVE_TAG, "SensorCurve_Install: unsafe name '%s'", name ? name : "(null)");
        return -1;
    }
    if (!json_is_object(curve)) {
        NLOG_ERR(SENSOR_CURVE_TAG, "SensorCurve_Install: '%s' curve is not an object", name);
        return -2;
    }
    // Parsing comes before writing, so a curve that could not be loaded again never replaces a
    // good file. From here each path must free the parsed table or hand it to a slot.
    SensorCurve parsed;
    int result = SensorCurve_Parse(curve, name, &parsed);
    if (result != 0) {
        NLOG_ERR(SENSOR_CURVE_TAG, "SensorCurve_Install: '%s' failed validation (%d)", name, result);
        return -3;
    }
    char path[FOLDER_PATH_SIZE];
    Path_Of(path, sizeof path, name);
    Folder_CreateRecursive(SENSOR_CURVE_FOLDER);
    /* Through ".tmp", sync and rename: a power cut leaves the old curve or
     * the new one, never a torn file that would fail every later load. */
    if (jansson_dump_file_atomic(curve, path, JSON_INDENT(2)) != 0) {
        NLOG_ERR(SENSOR_CURVE_TAG, "SensorCurve_Install: write %s failed", path);
        Curve_Free(&parsed);
        return -4;
    }
    // Only a curve already in use is swapped; another one waits for its first use. The slot keeps
    // its address, so pointers from SensorCurve_GetByName see the new table, but a values pointer
    // copied out of it is gone.
    SensorCurve *loaded = Registry_Find(name);
    if (loaded) {
        Curve_Free(loaded);
        *loaded = parsed;
    } else {
        Curve_Free(&parsed);
    }
    Failed_Clear();
    return 0;
}

int SensorCurve_Delete(const char *name)
{
    if (!SensorCurve_NameIsSafe(name)) {
        NLOG_ERR(SENSOR_CURVE_TAG, "SensorCurve_Delete: unsafe name '%s'", name ? name : "(null)");
        return -1;
    }
    char path[FOLDER_PATH_SIZE];
    Path_Of(path, sizeof path, name);
    Failed_Clear();
    if (File_Remove(path) != 0) {
        NLOG_WRN(SENSOR_CURVE_TAG, "SensorCurve_Delete: remove %s failed", path);
        return -2;
    }
    return 0;
}

// Pointers handed out earlier now refer to emptied slots. The registry can be used again
// afterwards and loads from the files anew.
void SensorCurve_Dispose(void)
{
    for (int i = 0; i < s_LoadedCount; i++)
        Curve_Free(&s_Loaded[i]);
    s_LoadedCount = 0;
    Failed_Clear();
}
