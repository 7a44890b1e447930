/*
 * Turns a JSON document into a metric and keeps its output time series filled: slot by slot it
 * aggregates the source series, evaluates the expression and stores the figure at the slot start.
 * Initialize reads the document; Work then opens the series, applies a trigger, finishes closed
 * slots and works out a live value for the slot still running. These steps share slotCursor, the
 * start of the next slot to finish. Long aggregations keep their place in the slot and live
 * records, so a pass can stop when its read budget is spent and go on later. Dispose gives back
 * the registry holds and the document reference.
 */
#include "Libs/Metrics/MetricsDefinition.h"

#include "Libs/Communication/ComValue.h"
#include "Libs/DateTimeMS/DateTimeMS.h"
#include "Libs/DefinitionEngine/DefinitionEngine.h"
#include "Libs/JSON/JSON.h"
#include "Libs/NLog/NLog.h"
#include "Libs/Progress/Progress.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/TimeSeries/TimeSeries.h"
#include "Libs/TimeSeries/TimeSeriesMeta.h"
#include "Libs/TimeSeries/TimeSeriesRegistry.h"
#include "Libs/VirtualDevice/VirtualManager.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wString/StringHelpers.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

static const char *TAG = "MetricsDefinition";

// Sums of times stop at UINT64_MAX instead of wrapping. UINT64_MAX - 10 plus 20 would wrap to 9, a
// moment long past, and a slot or poll would look due at once; saturated, it lies out of reach.
static uint64_t MetricsDefinition_AddSaturated(uint64_t a, uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// The test for b comes first because it guards the division; with b = 0 the product is simply 0. A
// huge lateness setting thus becomes an endless wait and not a short one.
static uint64_t MetricsDefinition_MulSaturated(uint64_t a, uint64_t b)
{
    return (b && a > UINT64_MAX / b) ? UINT64_MAX : a * b;
}

// Slot starts are the times at which figures are stored, so times are brought onto this grid
// before they become a cursor or a series start. The interval must have been read before; without
// a definition t comes back unchanged.
uint64_t MetricsDefinition_AlignSlotStart(const MetricsDefinition *definition, uint64_t t)
{
    return definition ? CalendarInterval_AlignStart(definition->interval, t) : t;
}

// Callers compare the result with t, because a boundary that is not later than t means there is no
// next slot to work on. A null definition gives exactly that answer.
uint64_t MetricsDefinition_NextSlotBoundary(const MetricsDefinition *definition, uint64_t t)
{
    return definition ? CalendarInterval_NextBoundary(definition->interval, t) : t;
}

/* Reading the document */

static int MetricsDefinition_ReadId(MetricsDefinition *definition, json_t *document)
{
    // Returns -2 for a missing id and -3 for one that does not parse. The name has not been read
    // yet at this point, so these messages cannot mention it.
    const char *text = nullptr;
    if (jansson_extend_getStringValueByName(document, "id", &text) != 0) {
        NLOG_ERR(TAG, "MetricsDefinition: Missing 'id' field");
        return -2;
    }
    if (DefinitionEngine_ParseId(&definition->id, text) != 0) {
        NLOG_ERR(TAG, "MetricsDefinition: Invalid id '%s'", text);
        return -3;
    }
    // The output id is a hash of the metric's own id, so the same definition finds the same output
    // series again after a restart without storing a second id. Changing the prefix would cut
    // existing metrics off from their stored values.
    char seed[UUID_STRING_SIZE + 8];
    snprintf(seed, sizeof(seed), "metric:%s", definition->id.text);
    uuid_GenerateHash(&definition->outputId, seed);
    return 0;
}

static int MetricsDefinition_ReadInterval(MetricsDefinition *definition, json_t *document)
{
    // The defaults go in first, so a document without an interval is valid and gives fixed slots
    // of the default length.
    definition->interval.kind = CALENDAR_INTERVAL_FIXED;
    definition->interval.length = METRICSDEFINITION_DEFAULT_INTERVAL;
    definition->pollInterval = METRICSDEFINITION_DEFAULT_POLL;
    jansson_extend_getUInt64ValueByName(document, "pollInterval", &definition->pollInterval);
    // A poll interval of 0 would make Work run on each call, so an explicit 0 is replaced by the
    // default as well.
    if (definition->pollInterval == 0)
        definition->pollInterval = METRICSDEFINITION_DEFAULT_POLL;
    json_t *interval = json_object_get(document, "interval");
    if (!interval)
        return 0;
    if (CalendarInterval_Parse(interval, &definition->interval.kind, &definition->interval.length) != 0) {
        NLOG_ERR(TAG, "MetricsDefinition '%s': Failed to parse interval", definition->name);
        return -4;
    }
    // Slots of length 0 would have no end after their start, so no slot could ever close; the
    // definition is refused instead.
    if (definition->interval.kind == CALENDAR_INTERVAL_FIXED && definition->interval.length == 0)
        return -4;
    return 0;
}

// The start is aligned to the slot grid and written back into the document, so a later Save stores
// the aligned time. It needs the interval, which is why ReadDocument calls it after ReadInterval.
// A start of 0 means none is set and changes nothing.
void MetricsDefinition_SetStartTime(MetricsDefinition *definition, uint64_t start)
{
    if (!definition || start == 0)
        return;
    definition->startTime = MetricsDefinition_AlignSlotStart(definition, start);
    DefinitionEngine_WriteTime(definition->document, "startTime", definition->startTime);
}

// Gives the definition its own copy, which ReleaseSources frees. Null stands both for a missing
// field and for a failed allocation; the caller does not tell them apart.
static char *MetricsDefinition_CopyText(json_t *object, const char *name)
{
    const char *text = nullptr;
    if (jansson_extend_getStringValueByName(object, name, &text) != 0)
        return nullptr;
    return strdup_(text);
}

static int MetricsDefinition_ReadSources(MetricsDefinition *definition, json_t *document)
{
    json_t *sources = json_object_get(document, "sources");
    if (!json_is_array(sources)) {
        NLOG_ERR(TAG, "MetricsDefinition '%s': Missing or invalid 'sources' array", definition->name);
        return -5;
    }
    size_t count = json_array_size(sources);
    if (count == 0)
        return -6;
    // The limit keeps the count within int32_t and the byte size of the array below INT32_MAX, so
    // the cast and the multiplication below cannot overflow.
    if (count > (size_t)INT32_MAX / sizeof(MetricsSource))
        return -7;
    definition->sources = (MetricsSource *)WAllocator_Calloc(count * sizeof(MetricsSource));
    if (!definition->sources)
        return -7;
    // The count is set as soon as the array exists, so that Dispose walks the right entries if a
    // later step of reading fails. The array is zeroed, so unread entries hold null pointers.
    definition->sourceCount = (int32_t)count;
    for (size_t i = 0; i < count; i++) {
        json_t *entry = json_array_get(sources, i);
        // An entry that is not an object keeps its place with null texts instead of being dropped,
        // so indexes still match the document. Such a source has no address and cannot be opened,
        // which keeps the metric from becoming ready.
        if (!json_is_object(entry))
            continue;
        definition->sources[i].id = MetricsDefinition_CopyText(entry, "id");
        definition->sources[i].source = MetricsDefinition_CopyText(entry, "source");
    }
    return 0;
}

// Must run after ReadSources, since names in the expression are resolved against the source ids by
// position. Returns -8 for a missing or empty text, -7 when memory runs out and -9 when parsing
// fails.
static int MetricsDefinition_ReadExpression(MetricsDefinition *definition, json_t *document)
{
    const char *text = nullptr;
    if (jansson_extend_getStringValueByName(document, "expression", &text) != 0 || !text[0]) {
        NLOG_ERR(TAG, "MetricsDefinition '%s': Missing 'expression'", definition->name);
        return -8;
    }
    definition->expressionText = strdup_(text);
    // A temporary array that lends the id pointers to the parser; it is freed right after the
    // call, while the strings stay with the sources. On failure expressionText is left for Dispose
    // to free.
    const char **ids = (const char **)WAllocator_Calloc((size_t)definition->sourceCount * sizeof(char *));
    if (!definition->expressionText || !ids) {
        WAllocator_Free(ids);
        return -7;
    }
    for (int32_t i = 0; i < definition->sourceCount; i++)
        ids[i] = definition->sources[i].id;
    definition->expression = MetricsExpression_Parse(text, ids, definition->sourceCount);
    WAllocator_Free(ids);
    if (!definition->expression) {
        NLOG_ERR(TAG, "MetricsDefinition '%s': Failed to parse expression \"%s\"", definition->name, text);
        return -9;
    }
    return 0;
}

// Matching is exact and case-sensitive, so "float" finds no entry; it still gives FLOAT, as does a
// null or unknown word, and no error is raised.
static int32_t MetricsDefinition_TypeFromWord(const char *word)
{
    static const struct {
        const char *word;
        int32_t type;
    } types[] = {
        {"FLOAT", FLOAT}, {"DOUBLE", DOUBLE}, {"INT8", I8},   {"INT16", I16},   {"INT32", I32},   {"INT64", I64},
        {"UINT8", UI8},   {"UINT16", UI16},   {"UINT32", UI32}, {"UINT64", UI64}, {"BOOL", BOOL},
    };
    for (size_t i = 0; word && i < sizeof(types) / sizeof(types[0]); i++)
        if (strcmp(word, types[i].word) == 0)
            return types[i].type;
    return FLOAT;
}

static void MetricsDefinition_ReadOutput(MetricsDefinition *definition, json_t *document)
{
    definition->outputType = FLOAT;
    definition->outputUnit[0] = 0;
    json_t *output = json_object_get(document, "output");
    if (!json_is_object(output))
        return;
    const char *text = nullptr;
    if (jansson_extend_getStringValueByName(output, "unit", &text) == 0)
        snprintf(definition->outputUnit, sizeof(definition->outputUnit), "%s", text);
    text = nullptr;
    if (jansson_extend_getStringValueByName(output, "type", &text) == 0)
        definition->outputType = MetricsDefinition_TypeFromWord(text);
}

// The order matters: the name is needed by the later log messages, the interval by the start time,
// and the sources by the expression. The first failure ends the reading with its code, and
// Initialize then cleans up what was already allocated.
static int MetricsDefinition_ReadDocument(MetricsDefinition *definition, json_t *document)
{
    int result = MetricsDefinition_ReadId(definition, document);
    if (result != 0)
        return result;
    const char *name = nullptr;
    jansson_extend_getStringValueByName(document, "name", &name);
    definition->name = strdup_(name ? name : "(unnamed)");
    if (!definition->name)
        return -7;
    definition->enabled = 1;
    jansson_extend_getBoolValueByName(document, "enabled", &definition->enabled);
    if ((result = MetricsDefinition_ReadInterval(definition, document)) != 0)
        return result;
    MetricsDefinition_SetStartTime(definition, DefinitionEngine_ReadTime(document, "startTime"));
    jansson_extend_getUInt64ValueByName(document, "maxLatenessIntervals", &definition->maxLatenessIntervals);
    jansson_extend_getUInt64ValueByName(document, "scheduleOffsetMs", &definition->scheduleOffset);
    if ((result = MetricsDefinition_ReadSources(definition, document)) != 0)
        return result;
    if ((result = MetricsDefinition_ReadExpression(definition, document)) != 0)
        return result;
    MetricsDefinition_ReadOutput(definition, document);
    return 0;
}

// The memset overwrites whatever the struct held, so a definition in use must be disposed first.
// It takes its own reference to the document, and the caller keeps its own. On a reading error
// everything taken so far is released before the code is returned.
int MetricsDefinition_Initialize(MetricsDefinition *definition, json_t *document)
{
    if (!definition || !document)
        return -1;
    memset(definition, 0, sizeof(*definition));
    definition->document = json_incref(document);
    int result = MetricsDefinition_ReadDocument(definition, document);
    if (result != 0)
        MetricsDefinition_Dispose(definition);
    return result;
}

// The pointer in out is written on success alone; on an error it keeps its former value. The
// result belongs to the caller, who ends it with DisposePtr.
int MetricsDefinition_InitializePtr(json_t *document, MetricsDefinition **out)
{
    if (!out)
        return -1;
    MetricsDefinition *definition = (MetricsDefinition *)WAllocator_Calloc(sizeof(MetricsDefinition));
    if (!definition)
        return -1;
    int result = MetricsDefinition_Initialize(definition, document);
    if (result != 0) {
        WAllocator_Free(definition);
        return result;
    }
    *out = definition;
    return 0;
}

/* Disposal */

static void MetricsDefinition_ReleaseSources(MetricsDefinition *definition)
{
    // OpenSource stores the key before the series, so a source with both set holds one registry
    // reference. It is released under that key, which therefore has to be freed afterwards.
    for (int32_t i = 0; i < definition->sourceCount; i++) {
        MetricsSource *source = &definition->sources[i];
        if (source->series && source->key)
            TimeSeriesRegistry_Release(source->key, 0);
        WAllocator_Free(source->id);
        WAllocator_Free(source->source);
        WAllocator_Free(source->key);
    }
    WAllocator_Free(definition->sources);
    definition->sources = nullptr;
    definition->sourceCount = 0;
}

static void MetricsDefinition_ReleaseOutput(MetricsDefinition *definition)
{
    // outputHeld tells whether a registry reference is owned. The series is synced while that
    // reference still stands, and both fields are cleared afterwards so that a second call
    // releases nothing twice.
    if (definition->outputHeld) {
        TimeSeries_Sync(definition->output);
        TimeSeriesRegistry_Release(definition->outputId.text, 1);
    }
    definition->output = nullptr;
    definition->outputHeld = 0;
}

static void MetricsDefinition_FreeStats(MetricsStatsBuffer *stats)
{
    WAllocator_Free(stats->stats);
    stats->stats = nullptr;
    stats->count = 0;
}

// Also runs on a half-read definition, as Initialize calls it after an error, so it relies on the
// memset there for null pointers and zero counts. The fields are cleared after being freed, so
// calling it again frees nothing twice.
void MetricsDefinition_Dispose(MetricsDefinition *definition)
{
    if (!definition)
        return;
    MetricsDefinition_ReleaseOutput(definition);
    MetricsExpression_Dispose(definition->expression);
    definition->expression = nullptr;
    WAllocator_Free(definition->expressionText);
    definition->expressionText = nullptr;
    WAllocator_Free(definition->name);
    definition->name = nullptr;
    MetricsDefinition_ReleaseSources(definition);
    MetricsDefinition_FreeStats(&definition->slot.stats);
    MetricsDefinition_FreeStats(&definition->live.stats);
    definition->slot.active = 0;
    definition->live.active = 0;
    Progress_End(&definition->progressId);
    // The two points are just forgotten here and not freed, as the definition does not own them.
    definition->livePoint = nullptr;
    definition->triggerPoint = nullptr;
    definition->ready = 0;
    json_decref(definition->document);
    definition->document = nullptr;
}

void MetricsDefinition_DisposePtr(MetricsDefinition **definition)
{
    if (!definition || !*definition)
        return;
    MetricsDefinition_Dispose(*definition);
    WAllocator_Free(*definition);
    *definition = nullptr;
}

// Writes the document as it is held now, including a start time that SetStartTime has aligned.
// Returns -1 when there is no document and -2 when writing fails.
int MetricsDefinition_Save(MetricsDefinition *definition)
{
    if (!definition || !definition->document)
        return -1;
    if (DefinitionEngine_SaveDocument(METRICSDEFINITION_FOLDER, &definition->id, definition->document) != 0) {
        NLOG_ERR(TAG, "MetricsDefinition_Save: Failed to write %s/%s.json", METRICSDEFINITION_FOLDER,
                 definition->id.text);
        return -2;
    }
    return 0;
}

/* Opening the sources and the output */

/* The uuid text of the series a source names, in key; -1 none (a point
 * without a log is passed over silently, as its lookup logs for itself). */
static int MetricsDefinition_SourceKey(MetricsDefinition *definition, int32_t index, char *key)
{
    const char *source = definition->sources[index].source;
    if (!source || !source[0]) {
        NLOG_WRN(TAG, "MetricsDefinition '%s': Source[%i] has no address", definition->name, (int)index);
        return -1;
    }
    // A uuid contains no dot, so a dot marks the address of a virtual point, whose log series is
    // then the source. Without a dot the text has to be the id of a series itself.
    if (strchr(source, '.')) {
        VirtualPoint *point = nullptr;
        if (VirtualManager_GetPoint(source, &point) != 0 || !point->series || !point->logging)
            return -1;
        memcpy(key, point->seriesId.text, UUID_STRING_SIZE);
        return 0;
    }
    uuid id;
    if (DefinitionEngine_ParseId(&id, source) != 0) {
        NLOG_WRN(TAG, "MetricsDefinition '%s': Source[%i] '%s' is not a series id", definition->name, (int)index,
                 source);
        return -1;
    }
    memcpy(key, id.text, UUID_STRING_SIZE);
    return 0;
}

// Leaves the source's series null on any failure; that null is what OpenSources reports and what
// makes the next poll try again. On success the source owns one registry reference and a copy of
// the key to release it with.
static void MetricsDefinition_OpenSource(MetricsDefinition *definition, int32_t index)
{
    MetricsSource *source = &definition->sources[index];
    char key[UUID_STRING_SIZE];
    if (MetricsDefinition_SourceKey(definition, index, key) != 0)
        return;
    TimeSeries *series = nullptr;
    int result = TimeSeriesRegistry_Acquire(key, 0, &series);
    if (result < 0) {
        NLOG_ERR(TAG, "MetricsDefinition '%s': Source[%i] '%s' acquire failed (%i)", definition->name, (int)index,
                 source->source, result);
        return;
    }
    // Result 1 is the case in which OpenOutput creates the series. A source is merely read, so
    // nothing is created here; the reference is given back and the source stays closed. A failed
    // copy of the key ends the same way, since the reference could not be released later without
    // it.
    if (result == 1 || !(source->key = strdup_(key))) {
        TimeSeriesRegistry_Release(key, 0);
        return;
    }
    source->series = series;
}

static int MetricsDefinition_OpenSources(MetricsDefinition *definition)
{
    // The loop goes on after a failure, so that one pass tries and logs all the missing sources.
    // Sources opened by an earlier pass are skipped and keep their reference.
    int open = 1;
    for (int32_t i = 0; i < definition->sourceCount; i++) {
        if (!definition->sources[i].series)
            MetricsDefinition_OpenSource(definition, i);
        if (!definition->sources[i].series)
            open = 0;
    }
    return open;
}

// The output series needs one constant sample spacing. A fixed interval supplies it directly; the
// other kinds are named by word and have no such length, so they share one constant.
static uint64_t MetricsDefinition_SeriesInterval(const MetricsDefinition *definition)
{
    if (definition->interval.kind == CALENDAR_INTERVAL_FIXED)
        return definition->interval.length;
    return METRICSDEFINITION_CALENDAR_SERIES_INTERVAL;
}

// Creates the output with the metric's start, spacing and type, then sets its unit. The text in
// what goes into the log line alone, to tell a reset from a first creation.
static int MetricsDefinition_FormatOutput(MetricsDefinition *definition, uint64_t start, const char *what)
{
    TimeSeries *output = definition->output;
    int result = TimeSeries_Create(output, start, MetricsDefinition_SeriesInterval(definition),
                                   (uint8_t)definition->outputType);
    if (result != 0) {
        NLOG_ERR(TAG, "MetricsDefinition '%s': TimeSeries_Create%s failed (%i)", definition->name, what, result);
        return -1;
    }
    TimeSeries_SetUnit(output, definition->outputUnit);
    return 0;
}

/* An existing output is kept while its layout is the wanted one; a series
 * of another value type is made anew too, since none of its slots could
 * take the metric's values. */
static int MetricsDefinition_CheckOutput(MetricsDefinition *definition, uint64_t wantedStart)
{
    TimeSeries *output = definition->output;
    // Without a configured start the wanted start comes from the current time and differs from one
    // restart to the next. It must not count as a mismatch then, or a restart would throw away the
    // stored history.
    int sameStart = definition->startTime == 0 || output->start == wantedStart;
    if (output->interval == MetricsDefinition_SeriesInterval(definition) && sameStart &&
        output->type == (uint8_t)definition->outputType)
        return 0;
    // When the series is made anew without a configured start, it keeps its old start, so
    // PlaceCursor goes back to that point and the same range is calculated again. The shown value
    // is dropped, as it came from the old layout.
    uint64_t start = definition->startTime ? wantedStart : MetricsDefinition_AlignSlotStart(definition, output->start);
    definition->value = 0;
    definition->hasValue = 0;
    return MetricsDefinition_FormatOutput(definition, start, " (reset)");
}

static int MetricsDefinition_OpenOutput(MetricsDefinition *definition, uint64_t wallNow)
{
    int result = TimeSeriesRegistry_Acquire(definition->outputId.text, 1, &definition->output);
    if (result < 0) {
        NLOG_ERR(TAG, "MetricsDefinition '%s': TimeSeriesRegistry_Acquire failed (%i)", definition->name, result);
        definition->output = nullptr;
        return -1;
    }
    // Set before the formatting, so that ReleaseOutput gives the reference back if that step
    // fails.
    definition->outputHeld = 1;
    uint64_t wanted = MetricsDefinition_AlignSlotStart(definition, definition->startTime ? definition->startTime : wallNow);
    int formatted = result == 1 ? MetricsDefinition_FormatOutput(definition, wanted, "")
                                : MetricsDefinition_CheckOutput(definition, wanted);
    if (formatted != 0) {
        MetricsDefinition_ReleaseOutput(definition);
        return -1;
    }
    TimeSeriesMeta_Set(definition->outputId.text, definition->name, definition->expressionText);
    return 0;
}

// The value kept in the definition is a float, so a stored DOUBLE or a large integer loses digits
// here. This affects the shown value and not the series.
static float MetricsDefinition_StoredFloat(const ComValue *value)
{
    return value->type == BOOL ? (float)ComValue_ToDouble(value) : ComValue_ToFloat(value);
}

/* The cursor goes on after the newest stored slot, so a restart does not
 * compute old slots again. */
static void MetricsDefinition_PlaceCursor(MetricsDefinition *definition, uint64_t wallNow)
{
    TimeSeries *output = definition->output;
    uint64_t now = MetricsDefinition_AlignSlotStart(definition, wallNow);
    uint64_t end = TimeSeries_GetEndTime(output);
    // The backward search starts at the later of now and the stored end, so values stored ahead of
    // the present clock, for instance after it was set back, are found too.
    uint64_t found = end > now ? end : now;
    ComValue value;
    ComValue_Clear(&value);
    if (TimeSeries_GetValue(output, &found, &value, 1) == 0) {
        // With slots of 60000 ms and a newest value at 120000, the next boundary is 180000 and the
        // cursor goes there. If no later boundary exists it stays at the slot found.
        uint64_t start = MetricsDefinition_AlignSlotStart(definition, found);
        uint64_t next = MetricsDefinition_NextSlotBoundary(definition, start);
        definition->slotCursor = next > start ? next : start;
        definition->value = MetricsDefinition_StoredFloat(&value);
        definition->hasValue = 1;
        return;
    }
    // Nothing is stored yet, so work begins at the start of the series, which for a configured
    // start time in the past means catching up from there.
    definition->slotCursor = output->start ? output->start : now;
}

// All sources must be open before the output is touched, so a metric with a missing source creates
// no series. An output held from an earlier try is not acquired a second time. Until ready is set,
// Work calls this again at each poll.
static int MetricsDefinition_Open(MetricsDefinition *definition, uint64_t wallNow)
{
    if (!MetricsDefinition_OpenSources(definition))
        return -1;
    if (!definition->outputHeld && MetricsDefinition_OpenOutput(definition, wallNow) != 0)
        return -1;
    MetricsDefinition_PlaceCursor(definition, wallNow);
    definition->ready = 1;
    return 0;
}

/* Aggregation */

int MetricsDefinition_EnsureSlotBuffer(int32_t sourceCount, MetricsStatsBuffer *stats)
{
    if (!stats || sourceCount <= 0)
        return -1;
    // A buffer of the right size is used again without being cleared, since the aggregation clears
    // the stats itself when its cursor starts a new slot.
    if (stats->stats && stats->count == sourceCount)
        return 0;
    MetricsDefinition_FreeStats(stats);
    stats->stats = (MetricsSourceStats *)WAllocator_Calloc((size_t)sourceCount * sizeof(MetricsSourceStats));
    if (!stats->stats)
        return -2;
    stats->count = sourceCount;
    return 0;
}

// MetricsAggregate_Step accepts a null series and leaves its stats zero. Here a missing source is
// an error instead, so no figure is built on it; -10 means no series and -11 a series without an
// interval.
static int MetricsDefinition_CheckSources(const MetricsDefinition *definition)
{
    for (int32_t i = 0; i < definition->sourceCount; i++) {
        if (!definition->sources[i].series)
            return -10;
        if (definition->sources[i].series->interval == 0)
            return -11;
    }
    return 0;
}

// Runs one budgeted step over the sources and takes the reads it used off *budget. A null budget
// means no limit. Besides the codes of MetricsAggregate_Step it returns -10, -11 and, when the
// pointer array cannot be allocated, -12.
int MetricsDefinition_AggregateStep(MetricsDefinition *definition, MetricsAggregate *cursor, uint64_t slotStart,
                                    uint64_t slotEnd, uint64_t now, uint32_t *budget, MetricsStatsBuffer *stats)
{
    if (!definition || !stats || !stats->stats)
        return -1;
    int result = MetricsDefinition_CheckSources(definition);
    if (result != 0)
        return result;
    // MetricsAggregate_Step takes a budget of 0 as unlimited, so a spent budget must be caught
    // here; passing it on would start an unbounded read.
    if (budget && *budget == 0)
        return 1;
    // Few sources fit in this array on the stack, more need a heap array. Either may be rebuilt
    // for each call, because the cursor remembers an index into it and no pointer; the order of
    // the sources must stay the same while a slot is in work.
    TimeSeries *inlineSeries[METRICSDEFINITION_INLINE_SOURCES] = {};
    TimeSeries **series = inlineSeries;
    int32_t n = definition->sourceCount;
    if (n > METRICSDEFINITION_INLINE_SOURCES &&
        !(series = (TimeSeries **)WAllocator_Alloc((size_t)n * sizeof(TimeSeries *))))
        return -12;
    for (int32_t i = 0; i < n; i++)
        series[i] = definition->sources[i].series;
    uint32_t reads = 0;
    result = MetricsAggregate_Step(cursor, series, n, slotStart, slotEnd, now, 0, budget ? *budget : 0, &reads,
                                   stats->stats);
    if (series != inlineSeries)
        WAllocator_Free(series);
    // Compared before subtracting because the numbers are unsigned: 12 reads on a budget of 10
    // give 0, where plain subtraction would wrap to over four billion.
    if (budget)
        *budget = reads >= *budget ? 0 : *budget - reads;
    return result;
}

/* Storing a slot */

/* The figure in the output's type: integers clamped to their range, BOOL
 * whether it is not 0, DOUBLE widened, everything else FLOAT. */
static void MetricsDefinition_ToOutputValue(int32_t type, float v, ComValue *out)
{
    static const struct {
        int32_t type;
        double low, high;
    } ranges[] = {
        {UI8, 0, 255},
        {UI16, 0, 65535},
        {UI32, 0, 4294967295.0},
        {UI64, 0, 18446744073709551615.0},
        {I8, -128, 127},
        {I16, -32768, 32767},
        {I32, -2147483648.0, 2147483647.0},
        {I64, -9223372036854775808.0, 9223372036854775807.0},
    };
    ComValue_Clear(out);
    for (size_t i = 0; i < sizeof(ranges) / sizeof(ranges[0]); i++) {
        if (ranges[i].type != type)
            continue;
        // For UI8 a figure of 300 becomes 255 and -5 becomes 0. The comparison is done in double,
        // as a float cannot hold the 32-bit limits exactly.
        double clamped = v < ranges[i].low ? ranges[i].low : v > ranges[i].high ? ranges[i].high : (double)v;
        // The type is set before the number is written, and the setter gets 0 as its last
        // argument; the DOUBLE and FLOAT branches below pass 1 and set no type themselves.
        out->type = (uint8_t)type;
        ComValue_SetDouble(out, clamped, 0);
        ComValue_GetSize(out);
        return;
    }
    if (type == BOOL) {
        out->type = BOOL;
        out->value[0] = v != 0.0f;
        ComValue_GetSize(out);
    } else if (type == DOUBLE) {
        ComValue_SetDouble(out, (double)v, 1);
    } else {
        ComValue_SetFloat(out, v, 1);
    }
    ComValue_GetSize(out);
}

// The figure is stored at slotCursor, the start of the slot, so the cursor may move on only
// afterwards. The definition keeps the figure before clamping: with a UI8 output, 300 is stored as
// 255 while value holds 300.
static int MetricsDefinition_StoreSlot(MetricsDefinition *definition, float v)
{
    ComValue value;
    MetricsDefinition_ToOutputValue(definition->outputType, v, &value);
    uint64_t time = definition->slotCursor;
    int result = TimeSeries_SetValue(definition->output, &time, &value, 1);
    if (result < 0) {
        NLOG_ERR(TAG, "MetricsDefinition '%s': TimeSeries_SetValue failed (%i)", definition->name, result);
        return -1;
    }
    definition->value = v;
    definition->hasValue = 1;
    return 0;
}

/* Work steps */

static void MetricsDefinition_Trigger(MetricsDefinition *definition, uint64_t wallNow)
{
    if (!DefinitionEngine_TriggerFired(definition->triggerPoint, &definition->lastTrigger, &definition->triggerSeen,
                                       &definition->lastRecalc, definition->pollInterval, wallNow))
        return;
    // A recalculation goes back to the configured start, else to the start of the output, else to
    // the current slot. Stored figures are not deleted here, so a slot that is later passed over
    // keeps its former one.
    uint64_t base = definition->startTime;
    if (!base)
        base = definition->output ? definition->output->start : 0;
    definition->slotCursor = MetricsDefinition_AlignSlotStart(definition, base ? base : wallNow);
    // With hasValue at 0 nothing is published until the first recalculated figure is there.
    definition->value = 0;
    definition->hasValue = 0;
    /* An aggregation cut by the budget belongs to a slot the cursor has
     * left; finishing it would store its figures at the new cursor. */
    definition->slot.active = 0;
    definition->live.active = 0;
}

// The unit in which maxLatenessIntervals is counted: the slowest source decides how long a slot
// waits for its data.
static uint64_t MetricsDefinition_LargestSourceInterval(const MetricsDefinition *definition)
{
    uint64_t largest = 0;
    for (int32_t i = 0; i < definition->sourceCount; i++) {
        TimeSeries *series = definition->sources[i].series;
        if (series && series->interval > largest)
            largest = series->interval;
    }
    return largest;
}

static int MetricsDefinition_BeginSlot(MetricsDefinition *definition, uint64_t slotEnd, uint64_t wallNow)
{
    MetricsSlotWork *slot = &definition->slot;
    // An unfinished slot goes on with its cursor and stats as they are. Resetting here would throw
    // away the reads already spent, and a slot longer than one budget would not get done.
    if (slot->active)
        return 0;
    if (MetricsDefinition_EnsureSlotBuffer(definition->sourceCount, &slot->stats) != 0) {
        NLOG_ERR(TAG, "MetricsDefinition '%s': Failed to allocate slot data. Will retry.", definition->name);
        return -1;
    }
    MetricsAggregate_CursorReset(&slot->cursor);
    slot->active = 1;
    slot->slotStart = definition->slotCursor;
    slot->slotEnd = slotEnd;
    // The time is frozen along with the slot's bounds, because the aggregation must be resumed
    // with the same arguments. A sample arriving between two steps cannot change which samples
    // count.
    slot->time = wallNow;
    return 0;
}

/* The aggregated slot: 1 completed, 0 the loop ends (tried again later). */
static int MetricsDefinition_FinishSlot(MetricsDefinition *definition, uint64_t wallNow, uint64_t largest)
{
    MetricsSlotWork *slot = &definition->slot;
    if (MetricsExpression_CanEvaluate(definition->expression, &slot->stats)) {
        float v = MetricsExpression_Evaluate(definition->expression, &slot->stats);
        // An infinite or undefined result, such as one from a division by zero, is stored as 0 for
        // a closed slot; Live ignores such a result instead.
        if (!isfinite(v))
            v = 0;
        // If storing fails the slot stays active, so the next poll finds the aggregation already
        // finished and tries to evaluate and store once more.
        return MetricsDefinition_StoreSlot(definition, v) == 0 ? 1 : 0;
    }
    // With 3 intervals and a slowest source of 60000 ms, a slot lacking data is retried until
    // 180000 ms after its end. Then it counts as completed without a stored value, which leaves a
    // gap but lets later slots proceed. With 0 intervals it is given up at once.
    uint64_t late = MetricsDefinition_MulSaturated(definition->maxLatenessIntervals, largest);
    if (wallNow >= MetricsDefinition_AddSaturated(slot->slotEnd, late))
        return 1;
    /* Waiting for data: the next try aggregates again, with what has
     * arrived by then. */
    slot->active = 0;
    return 0;
}

/* At most one closed slot per call: 1 when more work is pending now. */
static int MetricsDefinition_ClosedSlots(MetricsDefinition *definition, uint64_t wallNow, uint32_t *budget)
{
    uint64_t largest = MetricsDefinition_LargestSourceInterval(definition);
    int completed = 0;
    for (;;) {
        uint64_t slotEnd = MetricsDefinition_NextSlotBoundary(definition, definition->slotCursor);
        // Without a later boundary the cursor could not advance and the loop would not end.
        if (slotEnd <= definition->slotCursor)
            return 0;
        // A slot is due when its end plus the schedule offset has passed. For a slot from 600000
        // to 660000 and an offset of 5000 that is at 665000.
        if (definition->slotCursor >= wallNow ||
            wallNow < MetricsDefinition_AddSaturated(slotEnd, definition->scheduleOffset))
            return 0;
        // Reached after a completed slot only if the next one is due as well, so the 1 tells Work
        // to go on without waiting for the poll interval.
        if (completed || (budget && *budget == 0))
            return 1;
        if (MetricsDefinition_BeginSlot(definition, slotEnd, wallNow) != 0)
            return 0;
        MetricsSlotWork *slot = &definition->slot;
        int result = MetricsDefinition_AggregateStep(definition, &slot->cursor, slot->slotStart, slot->slotEnd,
                                                     slot->time, budget, &slot->stats);
        if (result == 1)
            return 1;
        // An aggregation error drops the partial work but leaves the cursor in place, so the same
        // slot starts afresh at the next poll.
        if (result != 0) {
            slot->active = 0;
            return 0;
        }
        if (!MetricsDefinition_FinishSlot(definition, wallNow, largest))
            return 0;
        // Moves on for a stored slot and for one given up alike. It takes the end kept in the slot
        // record, the one the figures were aggregated for.
        definition->slotCursor = slot->slotEnd;
        slot->active = 0;
        completed = 1;
    }
}

static void MetricsDefinition_OpenProgress(MetricsDefinition *definition)
{
    char task[PROGRESS_TEXT_CHARS + 1];
    const char *name = definition->name[0] ? definition->name : definition->id.text;
    if (snprintf(task, sizeof(task), "Calculating %s", name) >= (int)sizeof(task))
        task[sizeof(task) - 1] = 0;     /* a long name is cut to the row's width */
    definition->progressId = Progress_Begin("Metrics", task);
    // Remembers where catching up began, as the zero point for the total progress.
    definition->catchUpStart = definition->slotCursor;
}

static void MetricsDefinition_UpdateProgress(MetricsDefinition *definition, uint64_t wallNow)
{
    char current[48];
    CalendarInterval_Label(definition->interval, definition->slotCursor, current, (int)sizeof(current));
    const MetricsSlotWork *slot = &definition->slot;
    float currentProgress =
        slot->active ? MetricsAggregate_CursorProgress(&slot->cursor, definition->sourceCount, slot->slotStart,
                                                       slot->slotEnd)
                     : 0.0f;
    uint64_t start = definition->catchUpStart;
    float totalProgress = 0.0f;
    // The cursor can lie before the catch-up start after a trigger has set it back; the test keeps
    // the unsigned difference from wrapping. From 0 to a present of 1000000, a cursor at 250000
    // gives 0.25.
    if (start && start < wallNow && definition->slotCursor >= start)
        totalProgress = (float)((double)(definition->slotCursor - start) / (double)(wallNow - start));
    Progress_Update(definition->progressId, current, currentProgress, totalProgress);
}

static void MetricsDefinition_Progress(MetricsDefinition *definition, uint64_t wallNow)
{
    uint64_t cursor = definition->slotCursor;
    uint64_t next = MetricsDefinition_NextSlotBoundary(definition, cursor);
    uint64_t length = next > cursor ? next - cursor : 0;
    // A row appears only when the cursor is more than two slot lengths behind. In normal running
    // it trails by up to a slot and the offset, which should not show as catching up. With 60000
    // ms slots, a cursor 120000 behind shows nothing and 120001 does.
    int behind = length > 0 && wallNow >= MetricsDefinition_AddSaturated(next, definition->scheduleOffset) &&
                 cursor < wallNow && wallNow - cursor > MetricsDefinition_MulSaturated(length, 2);
    if (!behind) {
        Progress_End(&definition->progressId);
        definition->catchUpStart = 0;
        return;
    }
    /* A row the table expired (no update for two minutes) is opened again. */
    if (!definition->progressId || !Progress_IsActive(definition->progressId))
        MetricsDefinition_OpenProgress(definition);
    else
        MetricsDefinition_UpdateProgress(definition, wallNow);
}

/* The live value of the slot in progress: 1 when more work is pending now. */
static int MetricsDefinition_Live(MetricsDefinition *definition, uint64_t wallNow, uint32_t *budget)
{
    MetricsSlotWork *live = &definition->live;
    uint64_t cursor = definition->slotCursor;
    // A live value exists only while now lies inside the cursor's slot, so none is worked out
    // during catch-up. Partial work for a slot the cursor has left is dropped, and a later call
    // starts over.
    if (!(cursor < wallNow && wallNow < MetricsDefinition_NextSlotBoundary(definition, cursor)) ||
        (live->active && live->slotStart != cursor)) {
        live->active = 0;
        return 0;
    }
    if (!live->active) {
        // Starting with no budget left is not reported as pending; the live value waits for the
        // next normal poll. Work already begun that runs out of budget does return 1.
        if (budget && *budget == 0)
            return 0;
        if (MetricsDefinition_EnsureSlotBuffer(definition->sourceCount, &live->stats) != 0)
            return 0;
        MetricsAggregate_CursorReset(&live->cursor);
        live->active = 1;
        live->slotStart = cursor;
        // The frozen time serves as the end of the slot as well as the present. In a slot from
        // 600000 on, started at 630000, the figures cover 600000 to 630000 even if later steps run
        // at 630500. The result is shown but not stored in the output.
        live->time = wallNow;
    }
    int result = MetricsDefinition_AggregateStep(definition, &live->cursor, live->slotStart, live->time, live->time,
                                                 budget, &live->stats);
    if (result == 1)
        return 1;
    live->active = 0;
    if (result == 0 && MetricsExpression_CanEvaluate(definition->expression, &live->stats)) {
        float v = MetricsExpression_Evaluate(definition->expression, &live->stats);
        /* A figure that is not finite is not shown: the last good one stays. */
        if (isfinite(v)) {
            definition->value = v;
            definition->hasValue = 1;
        }
    }
    return 0;
}

void MetricsDefinition_Work(MetricsDefinition *definition, uint64_t now, uint32_t *budget)
{
    // now is the caller's clock for polling, while slots are placed by the system time. Until that
    // time is set nothing runs, since slots would land at wrong dates.
    if (!definition || !definition->enabled || !g_SystemTimeMS_IsSet || now < definition->nextPoll)
        return;
    // The next poll is set before anything can fail, so a metric whose sources cannot be opened
    // tries again at the poll interval and not on each call.
    definition->nextPoll = MetricsDefinition_AddSaturated(now, definition->pollInterval);
    uint64_t wallNow = SystemTimeMS(nullptr);
    if (!definition->ready && MetricsDefinition_Open(definition, wallNow) != 0)
        return;
    // The trigger comes first because it may move the cursor. Closed slots come before the live
    // value, so they get the budget first and the live step sees the cursor already moved on to
    // the running slot.
    MetricsDefinition_Trigger(definition, wallNow);
    int pending = MetricsDefinition_ClosedSlots(definition, wallNow, budget);
    MetricsDefinition_Progress(definition, wallNow);
    pending |= MetricsDefinition_Live(definition, wallNow, budget);
    // Undoes the waiting time set above, so the next call continues the pending work at once.
    if (pending)
        definition->nextPoll = now;
    MetricsDefinition_PublishValue(definition);
}

// Sends the value as a double whatever the output type is. It does nothing without a point or
// before a first figure, so a point keeps its former value after a trigger until a new figure
// exists.
void MetricsDefinition_PublishValue(MetricsDefinition *definition)
{
    if (!definition || !definition->livePoint || !definition->hasValue || !isfinite(definition->value))
        return;
    ComValue value;
    ComValue_Clear(&value);
    ComValue_SetDouble(&value, (double)definition->value, 1);
    ComValue_GetSize(&value);
    VirtualPoint_SetValue(definition->livePoint, &value);
}

/* Replies */

/* The newest stored value at or before *time within *reads slot reads
 * (decreased by what the search looked at): 0 found. */
static int MetricsDefinition_FindStored(MetricsDefinition *definition, uint64_t *time, ComValue *value,
                                        uint32_t *reads)
{
    // A spent budget gives the same kind of answer as a value not found, so callers treat any
    // result other than 0 as the end of their search.
    if (*reads == 0)
        return 1;
    uint32_t looked = 0;
    int result = TimeSeries_GetValueBudgeted(definition->output, time, value, 1, *reads, &looked);
    *reads = looked >= *reads ? 0 : *reads - looked;
    return result;
}

// Returns a new object that the caller must release. The interval is a number of milliseconds for
// the fixed kind and a word for the others, so a reader has to accept both.
json_t *MetricsDefinition_ToSummaryJSON(MetricsDefinition *definition)
{
    if (!definition)
        return nullptr;
    json_t *summary = json_pack("{s:s, s:s, s:b}", "id", definition->id.text, "name",
                                definition->name ? definition->name : "", "enabled", definition->enabled);
    if (!summary)
        return nullptr;
    if (definition->interval.kind == CALENDAR_INTERVAL_FIXED)
        json_object_set_new(summary, "interval", json_integer((json_int_t)definition->interval.length));
    else
        json_object_set_new(summary, "interval", json_string(CalendarInterval_TypeName(definition->interval.kind)));
    if (!definition->output)
        return summary;
    uint64_t time = SystemTimeMS(nullptr);
    ComValue value;
    ComValue_Clear(&value);
    // The limit keeps a long empty stretch from holding up the reply. A missing lastValue can
    // therefore also mean that the newest value lies further back than the search went.
    uint32_t reads = METRICSDEFINITION_LOOKUP_READS;
    if (MetricsDefinition_FindStored(definition, &time, &value, &reads) == 0) {
        json_object_set_new(summary, "lastValue", json_real(ComValue_ToDouble(&value)));
        json_object_set_new(summary, "lastTime", json_integer((json_int_t)time));
    }
    return summary;
}

// Appends values newest first, starting from the current slot. All entries share one read budget,
// so a sparse series may give fewer than count entries.
static void MetricsDefinition_AddHistory(MetricsDefinition *definition, json_t *history, int32_t count)
{
    uint64_t t = MetricsDefinition_AlignSlotStart(definition, SystemTimeMS(nullptr));
    uint32_t reads = METRICSDEFINITION_HISTORY_READS;
    for (int32_t added = 0; added < count; added++) {
        if (t < definition->output->start)
            return;
        uint64_t found = t;
        ComValue value;
        ComValue_Clear(&value);
        if (MetricsDefinition_FindStored(definition, &found, &value, &reads) != 0)
            return;
        json_array_append_new(history, json_pack("{s:I, s:f}", "time", (json_int_t)found, "value",
                                                 ComValue_ToDouble(&value)));
        // Time 0 has nothing before it, and found - 1 would wrap to the largest time.
        if (found == 0)
            return;
        // One millisecond before a slot start lies in the slot before: from 180000 with 60000 ms
        // slots, 179999 aligns to 120000. Going on from the time found, and not from t, steps over
        // gaps and repeats no value.
        uint64_t previous = MetricsDefinition_AlignSlotStart(definition, found - 1);
        if (previous == found)
            return;
        t = previous;
    }
}

json_t *MetricsDefinition_ToDetailsJSON(MetricsDefinition *definition, int32_t count)
{
    if (!definition)
        return nullptr;
    // The reply shares the definition's document by reference and does not copy it, so a caller
    // that changes it changes the definition too. The history is left out when there is no output
    // or count is not positive.
    json_t *details = json_pack("{s:O}", "definition", definition->document ? definition->document : json_null());
    if (!details || !definition->output || count <= 0)
        return details;
    json_t *history = json_array();
    if (history) {
        MetricsDefinition_AddHistory(definition, history, count);
        json_object_set_new(details, "history", history);
    }
    return details;
}

void MetricsDefinition_Sync(MetricsDefinition *definition)
{
    if (definition)
        TimeSeries_Sync(definition->output);
}

int MetricsDefinition_DeleteOutput(MetricsDefinition *definition)
{
    if (!definition || !definition->output)
        return -1;
    // The output is given up whatever the deletion returns, and the caller gets that result.
    int result = TimeSeries_Delete(definition->output);
    MetricsDefinition_ReleaseOutput(definition);
    // Makes the next Work run Open again, which acquires the output under the same id and places
    // the cursor anew. The sources stay open.
    definition->ready = 0;
    return result;
}

char *MetricsDefinition_LivePointName(const MetricsDefinition *definition, char *buffer, int size)
{
    // A null definition is passed on as a null name and id. The trigger name below is built in the
    // same way with the same length limit, so the two differ just in their pattern.
    return DefinitionEngine_PointName(definition ? definition->name : nullptr, definition ? &definition->id : nullptr,
                                     "metrics/%s/live", METRICSDEFINITION_POINT_NAME_MAX, buffer, size);
}

char *MetricsDefinition_TriggerPointName(const MetricsDefinition *definition, char *buffer, int size)
{
    return DefinitionEngine_PointName(definition ? definition->name : nullptr, definition ? &definition->id : nullptr,
                                     "metrics/%s/trigger", METRICSDEFINITION_POINT_NAME_MAX, buffer, size);
}
