/*
 * Reads a report definition from JSON, computes its table of rows and writes each table to a JSON
 * file named after its anchor period. ReportDefinition_Work drives this in small steps: it opens
 * the time series, watches the trigger point and the schedule, and moves a cursor period by period
 * up to the current one. A period under the cursor gets a generation unless its closed output
 * already exists: GenBegin lays out the boundaries and buffers, GenStep aggregates row after row
 * within a read budget, and GenWrite saves the result. The generation state sits inside the
 * report, so a report has at most one generation under way. Initialize comes first; Dispose comes
 * last and also gives the series back to the registry.
 */
#include "Libs/Report/ReportDefinition.h"

#include "Libs/Communication/ComValue.h"
#include "Libs/DateTimeMS/DateTimeMS.h"
#include "Libs/DefinitionEngine/DefinitionEngine.h"
#include "Libs/Folder/Folder.h"
#include "Libs/JSON/JSON.h"
#include "Libs/NLog/NLog.h"
#include "Libs/Progress/Progress.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/TimeSeries/TimeSeries.h"
#include "Libs/TimeSeries/TimeSeriesRegistry.h"
#include "Libs/VirtualDevice/VirtualManager.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wString/StringHelpers.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

static const char *TAG = "ReportDefinition";

// snprintf cuts a longer path instead of rejecting it, so the output folder constant has to leave
// room for the uuid and the file name.
constexpr size_t REPORTDEFINITION_PATH_SIZE = 192;

static uint64_t ReportDefinition_Align(const ReportDefinition *report, uint64_t t)
{
    return CalendarInterval_AlignStart(report->interval, t);
}

static uint64_t ReportDefinition_Next(const ReportDefinition *report, uint64_t t)
{
    return CalendarInterval_NextBoundary(report->interval, t);
}

/* The boundary after t, or past every time when none can be computed, so
 * that no loop over periods stands still. */
static uint64_t ReportDefinition_After(const ReportDefinition *report, uint64_t t)
{
    uint64_t next = ReportDefinition_Next(report, t);
    // As a cursor, UINT64_MAX lies past every current period and ends the walk in
    // ReportDefinition_Step; as nextDue it ends the catch-up loop in ReportDefinition_Schedule.
    return next > t ? next : UINT64_MAX;
}

/* Local date-time text, or the integer when the time cannot be printed. */
static json_t *ReportDefinition_TimeJSON(uint64_t t)
{
    char text[32];
    if (DateTimeMS_FormatLocalDateTime(t, text, sizeof(text)) == 0 && text[0])
        return json_string(text);
    return json_integer((json_int_t)t);
}

// A fixed interval becomes its bare length and the calendar kinds their type name, so a reader
// tells them apart by the JSON type.
static json_t *ReportDefinition_IntervalJSON(CalendarInterval interval)
{
    if (interval.kind == CALENDAR_INTERVAL_FIXED)
        return json_integer((json_int_t)interval.length);
    return json_string(CalendarInterval_TypeName(interval.kind));
}

/* Reading the document */

static char *ReportDefinition_CopyText(json_t *object, const char *name)
{
    const char *text = nullptr;
    // An absent field and a failed copy both give nullptr, and callers treat both as "no text".
    // The copy belongs to the report and is freed in ReportDefinition_Dispose.
    if (jansson_extend_getStringValueByName(object, name, &text) != 0)
        return nullptr;
    return strdup_(text);
}

static int ReportDefinition_ReadId(ReportDefinition *report, json_t *document)
{
    const char *text = nullptr;
    if (jansson_extend_getStringValueByName(document, "id", &text) != 0) {
        NLOG_ERR(TAG, "ReportDefinition: Missing 'id' field");
        return -2;
    }
    if (DefinitionEngine_ParseId(&report->id, text) != 0) {
        NLOG_ERR(TAG, "ReportDefinition: Invalid id '%s'", text);
        return -3;
    }
    return 0;
}

static int ReportDefinition_ReadNames(ReportDefinition *report, json_t *document)
{
    // The getter results below are ignored: name and enabled are preset, so a document without
    // these fields gives an enabled report called "(unnamed)".
    const char *name = "(unnamed)";
    jansson_extend_getStringValueByName(document, "name", &name);
    report->name = strdup_(name);
    report->enabled = 1;
    jansson_extend_getBoolValueByName(document, "enabled", &report->enabled);
    return report->name ? 0 : -1;
}

static int ReportDefinition_ReadInterval(ReportDefinition *report, json_t *document)
{
    // A document without "interval" is a monthly report; only an interval that is present but
    // cannot be parsed is an error.
    report->interval.kind = CALENDAR_INTERVAL_MONTHLY;
    report->interval.length = 0;
    json_t *interval = json_object_get(document, "interval");
    if (!interval)
        return 0;
    if (CalendarInterval_Parse(interval, &report->interval.kind, &report->interval.length) != 0) {
        NLOG_ERR(TAG, "ReportDefinition '%s': Failed to parse interval", report->name);
        return -4;
    }
    // A fixed period of length zero has no end after its start, so neither the row boundaries nor
    // the cursor could move on.
    if (report->interval.kind == CALENDAR_INTERVAL_FIXED && report->interval.length == 0)
        return -5;
    return 0;
}

/* The start time, aligned to a period start and written back as local text. */
static void ReportDefinition_ReadStartTime(ReportDefinition *report, json_t *document)
{
    uint64_t start = DefinitionEngine_ReadTime(document, "startTime");
    // Zero stands for "no start time": startTime stays 0, rows are not cut off at the beginning
    // and the walk starts at the current period.
    if (start == 0)
        return;
    report->startTime = ReportDefinition_Align(report, start);
    // The document is shared with the caller, not copied, so the caller's JSON changes here too,
    // and a later ReportDefinition_Save stores the aligned time.
    DefinitionEngine_WriteTime(document, "startTime", report->startTime);
}

static void ReportDefinition_ReadSchedule(ReportDefinition *report, json_t *document)
{
    int32_t periods = REPORTDEFINITION_DEFAULT_PERIODS;
    jansson_extend_getIntValueByName(document, "periods", &periods);
    // Out-of-range counts are clamped, not rejected: 0 or -3 becomes 1, and anything above the
    // maximum becomes the maximum. The later code relies on at least one period.
    report->periods = periods < 1 ? 1 : periods > REPORTDEFINITION_MAX_PERIODS ? REPORTDEFINITION_MAX_PERIODS : periods;
    ReportDefinition_ReadStartTime(report, document);
    json_t *offset = json_object_get(document, "scheduleOffsetMs");
    // Zero, negative or non-integer offsets leave scheduleOffset at 0, so the schedule then fires
    // right at the period boundary.
    if (json_is_integer(offset) && json_integer_value(offset) > 0)
        report->scheduleOffset = (uint64_t)json_integer_value(offset);
}

static int ReportDefinition_ReadSources(ReportDefinition *report, json_t *document)
{
    json_t *sources = json_object_get(document, "sources");
    if (!json_is_array(sources)) {
        NLOG_ERR(TAG, "ReportDefinition '%s': Missing or invalid 'sources' array", report->name);
        return -6;
    }
    size_t count = json_array_size(sources);
    if (count == 0)
        return -7;
    // This bound keeps both the byte count of the allocation and the cast to int32_t below from
    // overflowing.
    if (count > (size_t)INT32_MAX / sizeof(ReportSource))
        return -8;
    report->sources = (ReportSource *)WAllocator_Calloc(count * sizeof(ReportSource));
    if (!report->sources)
        return -8;
    // Set only after the allocation succeeded, because ReportDefinition_Dispose walks the array by
    // this count.
    report->sourceCount = (int32_t)count;
    for (size_t i = 0; i < count; i++) {
        json_t *entry = json_array_get(sources, i);
        // An entry that is not an object keeps its slot with null texts, so a source's index stays
        // its position in the document. Without a "ts" it can never be opened, and
        // ReportDefinition_Work then never gets past ReportDefinition_Place.
        if (!json_is_object(entry))
            continue;
        report->sources[i].id = ReportDefinition_CopyText(entry, "id");
        report->sources[i].ts = ReportDefinition_CopyText(entry, "ts");
    }
    return 0;
}

static int ReportDefinition_ReadColumns(ReportDefinition *report, json_t *document)
{
    json_t *columns = json_object_get(document, "columns");
    if (!json_is_array(columns)) {
        NLOG_ERR(TAG, "ReportDefinition '%s': Missing or invalid 'columns' array", report->name);
        return -9;
    }
    size_t count = json_array_size(columns);
    if (count == 0)
        return -10;
    if (count > (size_t)INT32_MAX / sizeof(ReportColumn))
        return -11;
    report->columns = (ReportColumn *)WAllocator_Calloc(count * sizeof(ReportColumn));
    if (!report->columns)
        return -11;
    report->columnCount = (int32_t)count;
    for (size_t i = 0; i < count; i++) {
        json_t *entry = json_array_get(columns, i);
        // The slot stays empty, and ReportDefinition_ParseColumns then refuses the whole
        // definition because the column has no expression text.
        if (!json_is_object(entry))
            continue;
        report->columns[i].id = ReportDefinition_CopyText(entry, "id");
        report->columns[i].label = ReportDefinition_CopyText(entry, "label");
        report->columns[i].unit = ReportDefinition_CopyText(entry, "unit");
        report->columns[i].expressionText = ReportDefinition_CopyText(entry, "expression");
    }
    return 0;
}

static int ReportDefinition_ParseColumns(ReportDefinition *report)
{
    // Only this array of pointers is temporary; the id strings it points to stay owned by
    // report->sources. Null ids are passed on too, so that positions match the source indexes used
    // in the masks and statistics.
    const char **ids = (const char **)WAllocator_Calloc((size_t)report->sourceCount * sizeof(char *));
    if (!ids)
        return -12;
    for (int32_t i = 0; i < report->sourceCount; i++)
        ids[i] = report->sources[i].id;
    int result = 0;
    // The first bad column ends the loop and fails the definition. Expressions parsed before it
    // remain in their columns, where ReportDefinition_Dispose frees them.
    for (int32_t i = 0; i < report->columnCount && result == 0; i++) {
        ReportColumn *column = &report->columns[i];
        if (!column->expressionText || !column->expressionText[0]) {
            NLOG_ERR(TAG, "'%s': Column[%i] missing expression", report->name, (int)i);
            result = -12;
            break;
        }
        column->expression = MetricsExpression_Parse(column->expressionText, ids, report->sourceCount);
        if (!column->expression) {
            NLOG_ERR(TAG, "'%s': Failed to parse column[%i] expression \"%s\"", report->name, (int)i,
                     column->expressionText);
            result = -12;
        }
    }
    WAllocator_Free(ids);
    return result;
}

// The order matters. Names come before the interval, sources and columns because their error
// messages print the name; the interval comes before the schedule because the start time is
// aligned with it; the sources come before the expressions, which are parsed against the source
// ids. A failure leaves the report partly filled for the caller to dispose of.
static int ReportDefinition_Read(ReportDefinition *report, json_t *document)
{
    int result = ReportDefinition_ReadId(report, document);
    if (result == 0 && ReportDefinition_ReadNames(report, document) != 0)
        result = -1;
    if (result == 0)
        result = ReportDefinition_ReadInterval(report, document);
    if (result == 0) {
        ReportDefinition_ReadSchedule(report, document);
        result = ReportDefinition_ReadSources(report, document);
    }
    if (result == 0)
        result = ReportDefinition_ReadColumns(report, document);
    if (result == 0)
        result = ReportDefinition_ParseColumns(report);
    return result;
}

int ReportDefinition_Initialize(ReportDefinition *report, json_t *document)
{
    if (!report || !json_is_object(document))
        return -1;
    // Clears the struct without releasing anything, so the report passed in must not hold a live
    // definition; that one has to be disposed of first.
    memset(report, 0, sizeof(*report));
    // The report holds its own reference, given back by json_decref in ReportDefinition_Dispose;
    // the caller keeps its own.
    report->document = json_incref(document);
    int result = ReportDefinition_Read(report, document);
    // After a failure the struct is all zero again and owns nothing, so the caller has no cleanup
    // to do beyond the struct's own memory.
    if (result != 0)
        ReportDefinition_Dispose(report);
    return result;
}

int ReportDefinition_InitializePtr(json_t *document, ReportDefinition **out)
{
    if (!out)
        return -1;
    *out = nullptr;
    ReportDefinition *report = (ReportDefinition *)WAllocator_Calloc(sizeof(ReportDefinition));
    if (!report)
        return -1;
    int result = ReportDefinition_Initialize(report, document);
    // Initialize has already released whatever it read, so only the struct itself is left to free.
    // *out stays null on every failure.
    if (result != 0) {
        WAllocator_Free(report);
        return result;
    }
    *out = report;
    return 0;
}

static void ReportDefinition_ReleaseSources(ReportDefinition *report)
{
    for (int32_t i = 0; i < report->sourceCount; i++) {
        ReportSource *source = &report->sources[i];
        // A series pointer is set only together with its key, so a non-null series means one
        // registry reference is held under that key.
        if (source->series)
            TimeSeriesRegistry_Release(source->key, 0);
        source->series = nullptr;
        source->key[0] = 0;
    }
}

void ReportDefinition_Dispose(ReportDefinition *report)
{
    if (!report)
        return;
    // Generation, progress row and series references go first, while the source array and its keys
    // still exist. The final memset leaves zero counts and null pointers, so a second call finds
    // nothing to release.
    ReportDefinition_GenAbort(report);
    Progress_End(&report->progressId);
    ReportDefinition_ReleaseSources(report);
    for (int32_t i = 0; i < report->sourceCount; i++) {
        WAllocator_Free(report->sources[i].id);
        WAllocator_Free(report->sources[i].ts);
    }
    for (int32_t i = 0; i < report->columnCount; i++) {
        ReportColumn *column = &report->columns[i];
        WAllocator_Free(column->id);
        WAllocator_Free(column->label);
        WAllocator_Free(column->unit);
        WAllocator_Free(column->expressionText);
        MetricsExpression_Dispose(column->expression);
    }
    WAllocator_Free(report->sources);
    WAllocator_Free(report->columns);
    WAllocator_Free(report->name);
    json_decref(report->document);
    memset(report, 0, sizeof(*report));
}

void ReportDefinition_DisposePtr(ReportDefinition **report)
{
    if (!report || !*report)
        return;
    ReportDefinition_Dispose(*report);
    WAllocator_Free(*report);
    *report = nullptr;
}

int ReportDefinition_Save(ReportDefinition *report)
{
    if (!report || !report->document)
        return -1;
    // Writes the JSON document, not the struct: a field changed only in the struct does not reach
    // the file.
    if (DefinitionEngine_SaveDocument(REPORTDEFINITION_FOLDER, &report->id, report->document) != 0) {
        NLOG_ERR(TAG, "ReportDefinition_Save: Failed to write %s/%s.json", REPORTDEFINITION_FOLDER, report->id.text);
        return -3;
    }
    return 0;
}

/* Output paths */

void ReportDefinition_OutputPath(const ReportDefinition *report, uint64_t anchor, char *buffer, int size)
{
    if (!buffer || size <= 0)
        return;
    buffer[0] = 0;
    if (!report)
        return;
    char text[32];
    // The name depends only on the anchor, so making the same period again replaces its file, and
    // ReportDefinition_IsClosedOutput can find it from the cursor. When the time cannot be
    // printed, the raw number serves as the name.
    if (DateTimeMS_FormatLocalDateTime(anchor, text, sizeof(text)) != 0 || !text[0]) {
        snprintf(buffer, (size_t)size, "%s/%s/%llu.json", REPORTDEFINITION_OUTPUT_FOLDER, report->id.text,
                 (unsigned long long)anchor);
        return;
    }
    // Turns a text like "2024-03-01 00:00:00" into "2024-03-01_00-00-00". A colon is not allowed
    // in FAT file names.
    for (char *c = text; *c; c++)
        *c = *c == ' ' ? '_' : *c == ':' ? '-' : *c;
    snprintf(buffer, (size_t)size, "%s/%s/%s.json", REPORTDEFINITION_OUTPUT_FOLDER, report->id.text, text);
}

static int ReportDefinition_IsOutputName(const FolderItem *item)
{
    size_t length = strlen(item->name);
    // The length test comes first so that the suffix pointer never starts before the name, and
    // "more than 5" also leaves out a file called just ".json".
    return !item->isDirectory && length > 5 && strcmp(item->name + length - 5, ".json") == 0;
}

int ReportDefinition_LatestOutputPathForId(const char *id, char *buffer, int size)
{
    uuid parsed;
    // The id may come from a caller as plain text; parsing it means that only a uuid becomes part
    // of the folder path.
    if (!id || !id[0] || !buffer || size <= 0 || DefinitionEngine_ParseId(&parsed, id) != 0)
        return -1;
    char folder[REPORTDEFINITION_PATH_SIZE];
    snprintf(folder, sizeof(folder), "%s/%s", REPORTDEFINITION_OUTPUT_FOLDER, parsed.text);
    FolderIterator iterator;
    if (Folder_Open(&iterator, folder) != 0)
        return -3;
    char best[REPORTDEFINITION_OUTPUT_NAME_MAX + 1] = "";
    FolderItem item;
    while (Folder_HasNext(&iterator)) {
        if (Folder_ReadItem(&iterator, &item) == 0 && ReportDefinition_IsOutputName(&item)) {
            char name[REPORTDEFINITION_OUTPUT_NAME_MAX + 1];
            size_t length = strnlen(item.name, REPORTDEFINITION_OUTPUT_NAME_MAX);
            memcpy(name, item.name, length);
            name[length] = 0;
            // The greatest name in byte order wins, which is the latest period as long as the
            // names are date texts with the year first. The order of the folder listing does not
            // matter.
            if (strcmp(name, best) > 0)
                memcpy(best, name, sizeof(best));
        }
        // Runs for unreadable and unwanted items as well, otherwise the loop would stay on the
        // same entry.
        Folder_Next(&iterator);
    }
    Folder_Close(&iterator);
    // An existing folder without a matching file gives -4, while a folder that cannot be opened
    // gives -3.
    if (!best[0])
        return -4;
    snprintf(buffer, (size_t)size, "%s/%s", folder, best);
    return 0;
}

int ReportDefinition_DeleteOutput(ReportDefinition *report)
{
    if (!report)
        return -1;
    /* Only a sound uuid names the folder: an empty text would remove every
     * report's outputs at once. */
    if (!uuid_Validate(report->id.text))
        return -1;
    char folder[REPORTDEFINITION_PATH_SIZE];
    snprintf(folder, sizeof(folder), "%s/%s", REPORTDEFINITION_OUTPUT_FOLDER, report->id.text);
    // A report that has never written any output has no folder, which counts as success.
    if (Folder_Exists(folder))
        Folder_Remove(folder);
    return 0;
}

/* Generation */

void ReportDefinition_GenAbort(ReportDefinition *report)
{
    if (!report)
        return;
    // This is also the normal end of a generation, called by ReportDefinition_GenStep after the
    // file is written. generation->rows is not released here because it is borrowed from output.
    // On an idle generation all pointers are null and the call changes nothing.
    ReportGeneration *generation = &report->generation;
    json_decref(generation->output);
    WAllocator_Free(generation->boundaries);
    WAllocator_Free(generation->sourceMask);
    WAllocator_Free(generation->stats);
    memset(generation, 0, sizeof(*generation));
}

static json_t *ReportDefinition_ColumnsJSON(const ReportDefinition *report)
{
    json_t *columns = json_array();
    for (int32_t i = 0; columns && i < report->columnCount; i++) {
        const ReportColumn *column = &report->columns[i];
        // The "s" format of json_pack fails on a null string, so missing texts are written as
        // empty ones.
        json_array_append_new(columns, json_pack("{s:s, s:s, s:s}", "id", column->id ? column->id : "", "label",
                                                 column->label ? column->label : "", "unit",
                                                 column->unit ? column->unit : ""));
    }
    return columns;
}

static json_t *ReportDefinition_StartOutput(const ReportDefinition *report, uint64_t generatedAt)
{
    json_t *output = json_object();
    json_t *rows = json_array();
    // Either object may have been created without the other; json_decref accepts null, so both are
    // simply given back.
    if (!output || !rows) {
        json_decref(output);
        json_decref(rows);
        return nullptr;
    }
    json_object_set_new(output, "id", json_string(report->id.text));
    json_object_set_new(output, "name", json_string(report->name ? report->name : ""));
    json_object_set_new(output, "generated", ReportDefinition_TimeJSON(generatedAt));
    if (report->startTime)
        DefinitionEngine_WriteTime(output, "startTime", report->startTime);
    json_object_set_new(output, "interval", ReportDefinition_IntervalJSON(report->interval));
    json_object_set_new(output, "periods", json_integer(report->periods));
    json_object_set_new(output, "columns", ReportDefinition_ColumnsJSON(report));
    // Hands the reference over to output; ReportDefinition_GenBegin fetches the array again as a
    // borrowed pointer.
    json_object_set_new(output, "rows", rows);
    return output;
}

static int ReportDefinition_PlaceBoundaries(ReportDefinition *report, uint64_t anchor)
{
    ReportGeneration *generation = &report->generation;
    int32_t n = report->periods;
    // n periods need n + 1 boundaries: row i runs from boundaries[i] to boundaries[i + 1].
    generation->boundaries = (uint64_t *)WAllocator_Calloc((size_t)(n + 1) * sizeof(uint64_t));
    if (!generation->boundaries)
        return -2;
    generation->boundaries[n] = ReportDefinition_Next(report, anchor);
    for (int32_t i = n - 1; i >= 0; i--) {
        uint64_t above = generation->boundaries[i + 1];
        // Works backwards from the end of the anchor's period: one millisecond before a boundary
        // lies in the period before it, and aligning that gives its start. Monthly, with 3 periods
        // and an anchor in March, the end is 1 April and the starts are 1 March, 1 February and 1
        // January. A boundary of 0 stays 0, since subtracting 1 would wrap around.
        generation->boundaries[i] = above ? ReportDefinition_Align(report, above - 1) : 0;
    }
    return 0;
}

int ReportDefinition_GenBegin(ReportDefinition *report, uint64_t anchor)
{
    if (!report)
        return -1;
    // Starting anew silently drops a generation still under way.
    ReportDefinition_GenAbort(report);
    ReportGeneration *generation = &report->generation;
    generation->anchor = anchor;
    // Taken once, so that all rows are judged against the same moment even when the steps stretch
    // over many calls.
    generation->generatedAt = SystemTimeMS(nullptr);
    if (ReportDefinition_PlaceBoundaries(report, anchor) != 0) {
        ReportDefinition_GenAbort(report);
        return -2;
    }
    size_t n = (size_t)report->sourceCount;
    generation->sourceMask = (uint8_t *)WAllocator_Calloc(n);
    generation->stats = (MetricsSourceStats *)WAllocator_Calloc(n * sizeof(MetricsSourceStats));
    generation->output = ReportDefinition_StartOutput(report, generation->generatedAt);
    if (!generation->sourceMask || !generation->stats || !generation->output) {
        ReportDefinition_GenAbort(report);
        return -3;
    }
    generation->statsCount = report->sourceCount;
    generation->rows = json_object_get(generation->output, "rows");
    // Marks the sources that at least one column uses. ReportDefinition_RowState ignores the
    // others, so an unused source cannot make a row incomplete.
    for (int32_t i = 0; i < report->columnCount; i++)
        MetricsExpression_CollectSources(report->columns[i].expression, generation->sourceMask, report->sourceCount);
    // Set last, because ReportDefinition_GenStep takes it as proof that all buffers exist.
    generation->active = 1;
    generation->pos = 0;
    return 0;
}

/* MetricsAggregate_Step over the period in progress: its result. */
static int ReportDefinition_AggregatePeriod(ReportDefinition *report, uint32_t *budget)
{
    ReportGeneration *generation = &report->generation;
    // The part of a period after generatedAt is not read. For a period from 1000 to 2000 generated
    // at 1500, the end is 1500; for one starting at 1800 the end falls before the start, nothing
    // is read and the row keeps its cleared statistics.
    uint64_t end = generation->slotEnd < generation->generatedAt ? generation->slotEnd : generation->generatedAt;
    if (end <= generation->slotStart)
        return 0;
    // Reports with few sources use this stack array; only larger ones need an allocation on each
    // step.
    TimeSeries *inlineSeries[REPORTDEFINITION_INLINE_SOURCES] = {};
    TimeSeries **series = inlineSeries;
    int32_t n = report->sourceCount;
    /* Without memory the period is finished with the figures it has. */
    if (n > REPORTDEFINITION_INLINE_SOURCES &&
        !(series = (TimeSeries **)WAllocator_Alloc((size_t)n * sizeof(TimeSeries *))))
        return 0;
    for (int32_t i = 0; i < n; i++)
        series[i] = report->sources[i].series;
    uint32_t reads = 0;
    // The cursor in generation->aggregate and the figures in generation->stats carry over between
    // calls, so a result of 1 means the same period goes on next time. ReportDefinition_GenStep
    // returns before this point when a budget is used up, so a limit of 0 here comes from a
    // missing budget pointer.
    int result = MetricsAggregate_Step(&generation->aggregate, series, n, generation->slotStart, end,
                                       generation->generatedAt, 0, budget ? *budget : 0, &reads, generation->stats);
    if (series != inlineSeries)
        WAllocator_Free(series);
    // A step may read more than it was granted, so the rest stops at zero: with 100 left, 40 reads
    // leave 60 and 130 reads leave 0.
    if (budget)
        *budget = reads >= *budget ? 0 : *budget - reads;
    return result;
}

static const char *ReportDefinition_RowState(ReportDefinition *report)
{
    ReportGeneration *generation = &report->generation;
    // "open" is tested first, so an unfinished period is open even when a source is missing. A
    // period ending exactly at generatedAt is no longer open. The two any-flags set in this
    // function decide the state of the whole output in ReportDefinition_GenWrite.
    if (generation->generatedAt < generation->slotEnd) {
        generation->anyOpen = 1;
        return "open";
    }
    for (int32_t i = 0; i < report->sourceCount; i++) {
        if (!generation->sourceMask[i])
            continue;
        if (!report->sources[i].series || generation->stats[i].incomplete) {
            generation->anyIncomplete = 1;
            return "incomplete";
        }
    }
    return "closed";
}

static void ReportDefinition_AppendRow(ReportDefinition *report)
{
    ReportGeneration *generation = &report->generation;
    MetricsStatsBuffer stats = {generation->stats, generation->statsCount};
    json_t *values = json_array();
    for (int32_t i = 0; values && i < report->columnCount; i++) {
        const MetricsExpression *expression = report->columns[i].expression;
        // A column without the figures it needs becomes null, which keeps the values in line with
        // the columns and tells "no data" from a real 0.
        if (!MetricsExpression_CanEvaluate(expression, &stats)) {
            json_array_append_new(values, json_null());
            continue;
        }
        float v = MetricsExpression_Evaluate(expression, &stats);
        // JSON has no NaN or infinity and json_real refuses them, so such a result, for example
        // from a division by zero, is written as 0.
        json_array_append_new(values, json_real(isfinite(v) ? (double)v : 0.0));
    }
    // The "o" format hands the new values over to the row. If no array could be made, an empty one
    // takes its place, because json_pack fails on a null object.
    json_t *row = json_pack("{s:{s:o, s:o}, s:s, s:o}", "period", "start",
                            ReportDefinition_TimeJSON(generation->slotStart), "end",
                            ReportDefinition_TimeJSON(generation->slotEnd), "state", ReportDefinition_RowState(report),
                            "values", values ? values : json_array());
    if (row)
        json_array_append_new(generation->rows, row);
}

// Returns 1 while work is left, 0 once the file is written and a negative number on failure. Any
// result other than 1 from a running generation means that it has ended and its buffers are gone.
int ReportDefinition_GenStep(ReportDefinition *report, uint32_t *budget)
{
    if (!report || !report->generation.active)
        return -1;
    ReportGeneration *generation = &report->generation;
    for (;;) {
        if (generation->pos >= report->periods) {
            int result = ReportDefinition_GenWrite(report);
            ReportDefinition_GenAbort(report);
            return result;
        }
        uint64_t start = generation->boundaries[generation->pos];
        // Rows that would begin before the start time are left out at no cost to the budget, so an
        // output can hold fewer rows than its "periods" value.
        if (report->startTime && start < report->startTime) {
            generation->pos++;
            continue;
        }
        // Tested after the end-of-table check, so a budget used up by the last row does not put
        // off writing the file.
        if (budget && *budget == 0)
            return 1;
        // Statistics and cursor are cleared only when a period begins. Clearing them on a resumed
        // period would lose what earlier calls had already read.
        if (!generation->periodActive) {
            memset(generation->stats, 0, (size_t)generation->statsCount * sizeof(MetricsSourceStats));
            MetricsAggregate_CursorReset(&generation->aggregate);
            generation->periodActive = 1;
            generation->slotStart = start;
            generation->slotEnd = generation->boundaries[generation->pos + 1];
        }
        if (ReportDefinition_AggregatePeriod(report, budget) == 1)
            return 1;
        generation->periodActive = 0;
        ReportDefinition_AppendRow(report);
        generation->pos++;
    }
}

int ReportDefinition_GenWrite(ReportDefinition *report)
{
    if (!report || !report->generation.output)
        return -1;
    ReportGeneration *generation = &report->generation;
    // "incomplete" outranks "open", and only an output whose rows are all closed is "closed", the
    // one state that lets the walk skip the period later.
    const char *state = generation->anyIncomplete ? "incomplete" : generation->anyOpen ? "open" : "closed";
    json_object_set_new(generation->output, "state", json_string(state));
    char folder[REPORTDEFINITION_PATH_SIZE];
    snprintf(folder, sizeof(folder), "%s/%s", REPORTDEFINITION_OUTPUT_FOLDER, report->id.text);
    if (Folder_Create(folder) < 0) {
        NLOG_ERR(TAG, "ReportDefinition '%s': Failed to create output dir %s", report->name, folder);
        return -4;
    }
    char path[REPORTDEFINITION_PATH_SIZE];
    ReportDefinition_OutputPath(report, generation->anchor, path, (int)sizeof(path));
    if (jansson_dump_file_atomic(generation->output, path, JSON_INDENT(2)) != 0) {
        NLOG_ERR(TAG, "ReportDefinition '%s': Failed to write %s", report->name, path);
        return -5;
    }
    // Changed only after the file is written, so a failed write leaves the published time at the
    // last good output.
    report->lastGenerated = generation->generatedAt;
    ReportDefinition_PublishLastGenerated(report);
    return 0;
}

int ReportDefinition_Generate(ReportDefinition *report)
{
    // Makes the table for the current period in a single call, with no read limit. It does not
    // open sources: a used source that is not open yet makes the finished rows "incomplete".
    if (!report || ReportDefinition_GenBegin(report, ReportDefinition_Align(report, SystemTimeMS(nullptr))) != 0)
        return -1;
    return ReportDefinition_GenStep(report, nullptr);
}

void ReportDefinition_Invalidate(ReportDefinition *report)
{
    if (!report)
        return;
    // Series that are already open stay open. With ready at 0 and nextStep at 0, the next
    // ReportDefinition_Work call places the cursor and the due time afresh without waiting.
    ReportDefinition_GenAbort(report);
    report->ready = 0;
    report->nextDue = 0;
    report->cursor = 0;
    report->upToDate = 0;
    report->nextStep = 0;
}

/* Work */

/* A series that does not exist yet (acquire gives 1) is given back and
 * looked for again on the next call. */
static void ReportDefinition_OpenSource(ReportDefinition *report, int32_t i)
{
    ReportSource *source = &report->sources[i];
    uuid id;
    if (!source->ts || !source->ts[0]) {
        NLOG_WRN(TAG, "'%s': Source[%i] has no ts UUID", report->name, (int)i);
        return;
    }
    if (DefinitionEngine_ParseId(&id, source->ts) != 0) {
        NLOG_WRN(TAG, "'%s': Source[%i] '%s' is not a series id", report->name, (int)i, source->ts);
        return;
    }
    TimeSeries *series = nullptr;
    int result = TimeSeriesRegistry_Acquire(id.text, 0, &series);
    if (result < 0) {
        NLOG_ERR(TAG, "'%s': Source[%i] '%s' acquire failed (%i)", report->name, (int)i, source->ts, result);
        return;
    }
    if (result == 1) {
        // The registry counts this acquire as well, so it has to be given back although there is
        // no series to use.
        TimeSeriesRegistry_Release(id.text, 0);
        return;
    }
    // Keeps the text the registry was asked with, not the "ts" text of the document, because the
    // release must name the same key.
    memcpy(source->key, id.text, UUID_STRING_SIZE);
    source->series = series;
}

/* Opens what is not open yet: 1 when every source is. */
static int ReportDefinition_OpenSources(ReportDefinition *report)
{
    int open = 1;
    for (int32_t i = 0; i < report->sourceCount; i++) {
        ReportSource *source = &report->sources[i];
        // Goes through all sources even after one fails: those that open are kept for the next
        // attempt, and each missing one is logged.
        if (!source->series)
            ReportDefinition_OpenSource(report, i);
        if (!source->series)
            open = 0;
    }
    return open;
}

/* The walk from the start time (or the current period) begins anew. */
static void ReportDefinition_Restart(ReportDefinition *report, uint64_t current, uint64_t now)
{
    // The cursor is about to move, so a half-made table for the old position has to go first.
    ReportDefinition_GenAbort(report);
    report->upToDate = 0;
    report->cursor = report->startTime ? report->startTime : current;
    // Lets the first step run in the same ReportDefinition_Work call, which checks nextStep only
    // afterwards.
    report->nextStep = now;
}

static void ReportDefinition_Trigger(ReportDefinition *report, uint64_t wallNow, uint64_t current, uint64_t now)
{
    if (DefinitionEngine_TriggerFired(report->triggerPoint, &report->lastTrigger, &report->triggerSeen,
                                      &report->lastTriggerTime, REPORTDEFINITION_TRIGGER_GAP, wallNow))
        ReportDefinition_Restart(report, current, now);
}

static uint64_t ReportDefinition_AddSaturated(uint64_t a, uint64_t b)
{
    // Without the limit, a nextDue of UINT64_MAX plus an offset of 60000 would wrap to 59999 and
    // look long overdue.
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

static void ReportDefinition_Schedule(ReportDefinition *report, uint64_t wallNow, uint64_t current, uint64_t now)
{
    // nextDue is the end of a period, and the offset delays the run: monthly with an offset of
    // 3600000, the March period is due at 01:00 on 1 April.
    if (wallNow < ReportDefinition_AddSaturated(report->nextDue, report->scheduleOffset))
        return;
    // Steps over every boundary already passed, so three missed periods cause one restart instead
    // of three.
    while (wallNow >= ReportDefinition_AddSaturated(report->nextDue, report->scheduleOffset) &&
           report->nextDue != UINT64_MAX)
        report->nextDue = ReportDefinition_After(report, report->nextDue);
    ReportDefinition_Restart(report, current, now);
}

/* A past period whose output is on the card and "closed" is not made again. */
static int ReportDefinition_IsClosedOutput(ReportDefinition *report, uint64_t anchor)
{
    char path[REPORTDEFINITION_PATH_SIZE];
    ReportDefinition_OutputPath(report, anchor, path, (int)sizeof(path));
    json_error_t error;
    json_t *output = jansson_load_file(path, 0, &error);
    // A missing or unreadable file counts as not closed, so the period is generated again.
    if (!output)
        return 0;
    const char *state = nullptr;
    // state points into output, so the comparison has to come before the json_decref.
    int closed = jansson_extend_getStringValueByName(output, "state", &state) == 0 && strcmp(state, "closed") == 0;
    json_decref(output);
    return closed;
}

/* One generation step: 1 when work is left pending. */
static int ReportDefinition_Step(ReportDefinition *report, uint64_t current, uint32_t *budget)
{
    if (report->generation.active) {
        // Success and failure both move the cursor on, so a period that cannot be written does not
        // block those after it; the next restart visits it again.
        if (ReportDefinition_GenStep(report, budget) != 1)
            report->cursor = ReportDefinition_After(report, report->cursor);
        return 1;
    }
    if (report->cursor > current)
        return 0;
    // The current period is always generated, as its figures still change. With the cursor in
    // January and March current, a closed January is skipped, February and March are made, and the
    // cursor ends in April, where the check above reports nothing left.
    if (report->cursor < current && ReportDefinition_IsClosedOutput(report, report->cursor)) {
        report->cursor = ReportDefinition_After(report, report->cursor);
        // One file is checked per call, so a long run of closed periods is spread over many calls
        // instead of holding up one.
        return 1;
    }
    if (ReportDefinition_GenBegin(report, report->cursor) == 0 && ReportDefinition_GenStep(report, budget) == 1)
        return 1;
    report->cursor = ReportDefinition_After(report, report->cursor);
    return 1;
}

static void ReportDefinition_OpenProgress(ReportDefinition *report)
{
    char task[PROGRESS_TEXT_CHARS + 1];
    const char *name = report->name && report->name[0] ? report->name : report->id.text;
    if (snprintf(task, sizeof(task), "Generating %s", name) >= (int)sizeof(task))
        task[sizeof(task) - 1] = 0;     /* a long name is cut to the row's width */
    report->progressId = Progress_Begin("Reports", task);
    // Overall progress is measured from the place where the row was opened, not from the report's
    // start time.
    report->progressStart = report->cursor;
}

static void ReportDefinition_UpdateProgress(ReportDefinition *report, uint64_t wallNow)
{
    char current[48];
    CalendarInterval_Label(report->interval, report->cursor, current, (int)sizeof(current));
    uint64_t start = report->progressStart;
    float total = 0.0f;
    // Both differences are taken as integers before the division, since a float cannot hold a
    // millisecond timestamp exactly. With a start of 1000, the cursor at 3000 and the time at
    // 5000, the total is 0.5.
    if (start && start < wallNow && report->cursor >= start)
        total = (float)((double)(report->cursor - start) / (double)(wallNow - start));
    const ReportGeneration *generation = &report->generation;
    float share = 0.0f;
    if (generation->active && report->periods > 0) {
        float within = generation->periodActive
                           ? MetricsAggregate_CursorProgress(&generation->aggregate, report->sourceCount,
                                                             generation->slotStart, generation->slotEnd)
                           : 0.0f;
        float done = (float)generation->pos + within;
        // Counts finished rows plus the part of the running one: 2 rows done and half of the
        // third, out of 10, gives 0.25. The cap keeps the share at 1 or below.
        share = (done < (float)report->periods ? done : (float)report->periods) / (float)report->periods;
    }
    Progress_Update(report->progressId, current, share, total);
}

static void ReportDefinition_ReportProgress(ReportDefinition *report, uint64_t wallNow)
{
    uint64_t cursor = report->cursor;
    uint64_t next = ReportDefinition_Next(report, cursor);
    uint64_t length = next > cursor ? next - cursor : 0;
    // A row is shown only when the cursor lags by more than two period lengths, so the usual
    // refresh of the current period shows none. With a length of 1000 and the time at 5000, a
    // cursor at 2500 is behind and one at 3000 is not. If no next boundary can be computed, the
    // length is 0 and no row appears.
    int behind = !report->upToDate && length > 0 && cursor < wallNow && wallNow - cursor > 2 * length;
    if (!behind) {
        Progress_End(&report->progressId);
        report->progressStart = 0;
        return;
    }
    /* A row the table expired (no update for two minutes) is opened again. */
    if (!report->progressId || !Progress_IsActive(report->progressId))
        ReportDefinition_OpenProgress(report);
    else
        ReportDefinition_UpdateProgress(report, wallNow);
}

static int ReportDefinition_Place(ReportDefinition *report, uint64_t current, uint64_t now)
{
    // Nothing is scheduled until every source is open, so the first tables are not made with
    // series missing.
    if (!ReportDefinition_OpenSources(report))
        return -1;
    // The first due time is the end of the current period, but the first walk does not wait for
    // it: the cursor and nextStep below start it at once.
    report->nextDue = ReportDefinition_After(report, current);
    report->upToDate = 0;
    report->cursor = report->startTime ? report->startTime : current;
    report->nextStep = now;
    report->ready = 1;
    return 0;
}

void ReportDefinition_Work(ReportDefinition *report, uint64_t now, uint32_t *budget)
{
    // Periods come from the wall clock, so nothing can be placed before that clock is set. The now
    // argument serves only to pace the steps.
    if (!report || !report->enabled || !g_SystemTimeMS_IsSet)
        return;
    uint64_t wallNow = SystemTimeMS(nullptr);
    uint64_t current = ReportDefinition_Align(report, wallNow);
    if (!report->ready) {
        /* Missing sources are looked for again once a second, not on every
         * pass: each failed look logs. */
        if (now < report->nextStep)
            return;
        if (ReportDefinition_Place(report, current, now) != 0) {
            report->nextStep = now + REPORTDEFINITION_STEP_PACE;
            return;
        }
    }
    // Trigger and schedule are checked on every call, before the pacing test, so either one can
    // start a walk without waiting for the next paced step.
    ReportDefinition_Trigger(report, wallNow, current, now);
    ReportDefinition_Schedule(report, wallNow, current, now);
    if (now < report->nextStep)
        return;
    report->nextStep = now + REPORTDEFINITION_STEP_PACE;
    // Once up to date, the report rests until a trigger or the schedule restarts it. When a new
    // period begins, it therefore still waits for the schedule offset before making tables again.
    if (report->upToDate && !report->generation.active) {
        ReportDefinition_ReportProgress(report, wallNow);
        return;
    }
    int pending = ReportDefinition_Step(report, current, budget);
    if (current < report->cursor && !report->generation.active)
        report->upToDate = 1;
    ReportDefinition_ReportProgress(report, wallNow);
    // While work is left, the pause set above is cancelled and the next call goes straight on; the
    // read budget limits the load instead.
    if (pending && (!report->upToDate || report->generation.active))
        report->nextStep = now;
}

/* Replies and points */

json_t *ReportDefinition_ToSummaryJSON(ReportDefinition *report)
{
    if (!report)
        return nullptr;
    return json_pack("{s:s, s:s, s:b, s:o, s:i, s:I}", "id", report->id.text, "name", report->name ? report->name : "",
                     "enabled", report->enabled, "interval", ReportDefinition_IntervalJSON(report->interval),
                     "periods", (int)report->periods, "lastGenerated", (json_int_t)report->lastGenerated);
}

json_t *ReportDefinition_ToDetailsJSON(ReportDefinition *report)
{
    if (!report)
        return nullptr;
    // The "O" format takes a reference of its own, so the report keeps its document when the
    // caller releases the details.
    json_t *details = json_pack("{s:O, s:I}", "definition", report->document ? report->document : json_null(),
                                "lastGenerated", (json_int_t)report->lastGenerated);
    char path[REPORTDEFINITION_PATH_SIZE];
    // Having no output yet is not an error: the details are returned without an "output" key, as
    // they are when the file cannot be loaded.
    if (!details || ReportDefinition_LatestOutputPathForId(report->id.text, path, (int)sizeof(path)) != 0)
        return details;
    json_error_t error;
    json_t *output = jansson_load_file(path, 0, &error);
    if (output)
        json_object_set_new(details, "output", output);
    return details;
}

char *ReportDefinition_TriggerPointName(const ReportDefinition *report, char *buffer, int size)
{
    return DefinitionEngine_PointName(report ? report->name : nullptr, report ? &report->id : nullptr,
                                     "reports/%s/trigger", REPORTDEFINITION_POINT_NAME_MAX, buffer, size);
}

char *ReportDefinition_LastGeneratedPointName(const ReportDefinition *report, char *buffer, int size)
{
    return DefinitionEngine_PointName(report ? report->name : nullptr, report ? &report->id : nullptr,
                                     "reports/%s/lastGenerated", REPORTDEFINITION_POINT_NAME_MAX, buffer, size);
}

void ReportDefinition_PublishLastGenerated(ReportDefinition *report)
{
    // A time of 0 means nothing has been generated, so the point is left alone instead of showing
    // the epoch.
    if (!report || !report->lastGeneratedPoint || report->lastGenerated == 0)
        return;
    ComValue value;
    ComValue_Clear(&value);
    value.type = UI64;
    // A double holds whole numbers exactly up to 2^53, far above present millisecond timestamps,
    // so nothing is lost on the way.
    ComValue_SetDouble(&value, (double)report->lastGenerated, 0);
    ComValue_GetSize(&value);
    VirtualPoint_SetValue(report->lastGeneratedPoint, &value);
}
