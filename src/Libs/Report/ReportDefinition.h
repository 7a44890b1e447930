/* One report: a table with one row per period of its interval (by default
 * the last 12 months) and one column per expression over stored time
 * series. The definition document is "reports/%s.json" (the report id);
 * every output is "reports/output/%s/%s.json" (the id and the local start
 * of the report's newest period, " " as "_" and ":" as "-"), so the names
 * of one report sort by time.
 *
 * A report is generated again after every period boundary (plus an
 * offset), when a client fires its trigger point, and, with a start time
 * set, for every past period from that start whose output is not yet
 * "closed". Generation runs in small steps within the read budget the
 * engine shares among its reports in one main-loop pass: one period
 * aggregation at a time, cut whenever the budget runs out.
 *
 * A source "ts" must be the exact text of a series uuid; only its canonical
 * text is opened, and paths of outputs are built from the record's own
 * uuid. Outputs are written through ".tmp", sync and rename.
 *
 * The engine (ReportEngine.h) owns the record and its points; the record
 * holds its sources as reader and gives them back in Dispose. Single
 * thread: everything runs in the engine's work in the main loop. */
#pragma once

#include "Libs/CalendarInterval/CalendarInterval.h"
#include "Libs/Metrics/MetricsAggregate.h"
#include "Libs/Metrics/MetricsExpression.h"
#include "Libs/uuid/uuid.h"

#include <jansson.h>
#include <stdint.h>

struct TimeSeries;
struct VirtualPoint;

constexpr const char *REPORTDEFINITION_FOLDER = "reports";
constexpr const char *REPORTDEFINITION_OUTPUT_FOLDER = "reports/output";
constexpr int32_t REPORTDEFINITION_DEFAULT_PERIODS = 12;
constexpr int32_t REPORTDEFINITION_MAX_PERIODS = 1000;
constexpr uint64_t REPORTDEFINITION_STEP_PACE = 1000;      /* ms between steps while nothing is pending */
constexpr uint64_t REPORTDEFINITION_TRIGGER_GAP = 1000;    /* ms a trigger must wait for the last one */
constexpr int32_t REPORTDEFINITION_POINT_NAME_MAX = 159;
constexpr int32_t REPORTDEFINITION_INLINE_SOURCES = 8;
constexpr int32_t REPORTDEFINITION_OUTPUT_NAME_MAX = 127;

typedef struct ReportSource {
    char *id;                           /* the name the expressions use, or NULL */
    char *ts;                           /* as the document gives it, or NULL */
    char key[UUID_STRING_SIZE];         /* canonical series uuid text while open */
    struct TimeSeries *series;          /* held as reader, or NULL */
} ReportSource;

typedef struct ReportColumn {
    char *id;
    char *label;
    char *unit;
    char *expressionText;
    MetricsExpression *expression;
} ReportColumn;

/* The report being generated; all zero when idle. */
typedef struct ReportGeneration {
    uint8_t active;
    uint64_t anchor;                    /* start of the report's newest period */
    uint64_t generatedAt;               /* wall ms */
    uint64_t *boundaries;               /* periods + 1: period i runs from [i] to [i + 1] */
    uint8_t *sourceMask;                /* 1 for sources some column uses */
    json_t *output;
    json_t *rows;                       /* borrowed from output */
    MetricsSourceStats *stats;          /* one per source: the current period */
    int32_t statsCount;
    MetricsAggregate aggregate;
    uint8_t periodActive;
    uint64_t slotStart;
    uint64_t slotEnd;
    int32_t pos;                        /* the period being worked on */
    uint8_t anyIncomplete;
    uint8_t anyOpen;
} ReportGeneration;

typedef struct ReportDefinition {
    uuid id;
    char *name;
    uint8_t enabled;
    CalendarInterval interval;
    int32_t periods;                    /* 1 .. 1000 */
    uint64_t startTime;                 /* aligned wall ms, 0 none */
    uint64_t scheduleOffset;            /* ms */
    ReportSource *sources;
    int32_t sourceCount;
    ReportColumn *columns;
    int32_t columnCount;
    uint64_t nextDue;                   /* wall ms */
    uint8_t ready;
    uint64_t lastGenerated;             /* wall ms, 0 never */
    uint64_t cursor;                    /* wall ms: the newest period of the next report */
    uint8_t upToDate;
    uint64_t nextStep;                  /* monotonic ms */
    struct VirtualPoint *triggerPoint;  /* the engine's */
    struct VirtualPoint *lastGeneratedPoint;
    uint8_t lastTrigger;
    uint8_t triggerSeen;
    uint64_t lastTriggerTime;           /* wall ms */
    ReportGeneration generation;
    uint32_t progressId;                /* 0 none */
    uint64_t progressStart;
    json_t *document;                   /* own reference */
} ReportDefinition;

/* 0; -1 no record or document (or memory for InitializePtr); -2 "id"
 * missing; -3 "id" not a uuid; -4 "interval" unparsable; -5 a fixed
 * interval of length 0; -6 "sources" not an array; -7 "sources" empty;
 * -8 no memory for sources; -9 "columns" not an array; -10 "columns" empty;
 * -11 no memory for columns; -12 a column expression missing, unparsable
 * or no memory for it. On failure nothing is held. */
int ReportDefinition_Initialize(ReportDefinition *report, json_t *document);
int ReportDefinition_InitializePtr(json_t *document, ReportDefinition **out);
void ReportDefinition_Dispose(ReportDefinition *report);
void ReportDefinition_DisposePtr(ReportDefinition **report);

/* "reports/%s.json", the one it replaces kept as ".bak": 0, -1 no record or
 * document, -3 the write failed (logged). */
int ReportDefinition_Save(ReportDefinition *report);
/* One work call; now is monotonic ms; budget holds the slot reads still
 * allowed in this pass and is decreased by what the call reads (NULL:
 * unlimited). */
void ReportDefinition_Work(ReportDefinition *report, uint64_t now, uint32_t *budget);

/* The generation. Begin: 0, -1 no record, -2 or -3 no memory. Step: 1 to
 * be continued (the budget ran out), else the write's result once the last
 * period is done. Write: 0, -4 the output folder cannot be made, -5 the
 * output cannot be written (both logged), -1 nothing to write. */
int ReportDefinition_GenBegin(ReportDefinition *report, uint64_t anchor);
int ReportDefinition_GenStep(ReportDefinition *report, uint32_t *budget);
int ReportDefinition_GenWrite(ReportDefinition *report);
void ReportDefinition_GenAbort(ReportDefinition *report);
/* The report of the current period in one call: the write's result, or -1. */
int ReportDefinition_Generate(ReportDefinition *report);
/* Aborts a generation; the next work call places everything again. */
void ReportDefinition_Invalidate(ReportDefinition *report);

/* The newest output of a report by its id text: 0 found and path written
 * as "%s/%s" (folder, name); -1 bad arguments (also an id that is not the
 * exact text of a uuid); -3 the folder cannot be opened; -4 no output. */
int ReportDefinition_LatestOutputPathForId(const char *id, char *buffer, int size);
/* The path of the output whose newest period starts at anchor. */
void ReportDefinition_OutputPath(const ReportDefinition *report, uint64_t anchor, char *buffer, int size);
/* Removes "reports/output/<id>" with everything in it: 0, -1 no record. */
int ReportDefinition_DeleteOutput(ReportDefinition *report);

/* {"id", "name", "enabled", "interval", "periods", "lastGenerated"}. */
json_t *ReportDefinition_ToSummaryJSON(ReportDefinition *report);
/* {"definition", "lastGenerated", and "output" when one exists and loads}. */
json_t *ReportDefinition_ToDetailsJSON(ReportDefinition *report);
/* "reports/%s/trigger" and "reports/%s/lastGenerated" with the name (the
 * id text when it is empty), cut to 159 characters; "" without a record. */
char *ReportDefinition_TriggerPointName(const ReportDefinition *report, char *buffer, int size);
char *ReportDefinition_LastGeneratedPointName(const ReportDefinition *report, char *buffer, int size);
void ReportDefinition_PublishLastGenerated(ReportDefinition *report);
