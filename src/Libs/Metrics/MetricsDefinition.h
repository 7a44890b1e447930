/* One computed metric: a definition document "metrics/%s.json" (the metric
 * id), its parsed form and its run-time state. For every slot of its
 * interval (15 minutes, a calendar month, ...) it aggregates its source
 * series over the slot, evaluates its expression over the figures and
 * stores the result at the slot's start in its own output series, whose
 * uuid is the MD5 of "metric:" and the id text. It also keeps a live value
 * of the slot in progress for its live point, and recomputes everything
 * from its start when a client writes true to its trigger point.
 *
 * After a start or a change it catches up from its start time (or from
 * where its output ends) to the present: at most one closed slot per work
 * call, within the read budget the engine shares among its metrics in one
 * main-loop pass, with a progress row while it is more than two slots
 * behind. Once caught up it is called every pollInterval.
 *
 * Values stored: not finite becomes 0, integer types are clamped to their
 * range, BOOL stores whether the value is not 0. A source that is not a
 * point id must be the canonical text of a series uuid; nothing else is
 * turned into a file name.
 *
 * The engine (MetricsEngine.h) owns the record and its points; the record
 * holds its output series as writer and its sources as reader, and gives
 * them back in Dispose. Single thread: everything runs in the engine's
 * work in the main loop. */
#pragma once

#include "Libs/CalendarInterval/CalendarInterval.h"
#include "Libs/Metrics/MetricsAggregate.h"
#include "Libs/Metrics/MetricsExpression.h"
#include "Libs/uuid/uuid.h"

#include <jansson.h>
#include <stdint.h>

struct TimeSeries;
struct VirtualPoint;

constexpr const char *METRICSDEFINITION_FOLDER = "metrics";
constexpr uint64_t METRICSDEFINITION_DEFAULT_INTERVAL = 900000;
constexpr uint64_t METRICSDEFINITION_DEFAULT_POLL = 60000;
constexpr uint64_t METRICSDEFINITION_CALENDAR_SERIES_INTERVAL = 3600000;
constexpr int32_t METRICSDEFINITION_UNIT_CHARS = 8;
constexpr int32_t METRICSDEFINITION_POINT_NAME_MAX = 127;
/* Up to this many sources an aggregation step needs no allocation. */
constexpr int32_t METRICSDEFINITION_INLINE_SOURCES = 8;
/* Slot reads one "get" may spend on its history, and a summary on its
 * newest value: enough for 10000 stored slots and their gaps, and bounded
 * however sparse the output series is. */
constexpr uint32_t METRICSDEFINITION_HISTORY_READS = 16384;
constexpr uint32_t METRICSDEFINITION_LOOKUP_READS = 4096;

typedef struct MetricsSource {
    char *id;                           /* the name the expression uses, or NULL */
    char *source;                       /* where the data come from, or NULL */
    char *key;                          /* uuid text of the series opened, NULL while none */
    struct TimeSeries *series;          /* held as reader, or NULL */
} MetricsSource;

/* One aggregation in progress: the closed slot being computed, or the
 * partial slot of the live value (slotEnd unused). */
typedef struct MetricsSlotWork {
    MetricsAggregate cursor;
    MetricsStatsBuffer stats;
    uint8_t active;
    uint64_t slotStart;
    uint64_t slotEnd;
    uint64_t time;                      /* wall ms the aggregation reads up to */
} MetricsSlotWork;

typedef struct MetricsDefinition {
    uuid id;
    char *name;
    uint8_t enabled;
    CalendarInterval interval;
    uint64_t pollInterval;              /* ms */
    uint64_t nextPoll;                  /* monotonic ms; 0 at load */
    uint64_t startTime;                 /* aligned wall ms, 0 none */
    uint64_t maxLatenessIntervals;
    uint64_t scheduleOffset;            /* ms */
    MetricsSource *sources;
    int32_t sourceCount;
    MetricsExpression *expression;
    char *expressionText;
    struct TimeSeries *output;          /* held as writer, or NULL */
    uuid outputId;
    uint8_t outputHeld;
    int32_t outputType;                 /* ComValue type code */
    char outputUnit[METRICSDEFINITION_UNIT_CHARS + 1];
    uint64_t slotCursor;                /* wall ms: start of the next slot to compute */
    uint8_t ready;                      /* sources and output open, cursor placed */
    struct VirtualPoint *livePoint;     /* the engine's */
    struct VirtualPoint *triggerPoint;
    float value;                        /* the live value */
    uint8_t hasValue;
    uint8_t lastTrigger;
    uint8_t triggerSeen;
    uint64_t lastRecalc;                /* wall ms of the last recomputation the trigger started */
    MetricsSlotWork slot;
    MetricsSlotWork live;
    uint32_t progressId;                /* 0 none */
    uint64_t catchUpStart;              /* slot cursor when the progress row was opened */
    json_t *document;                   /* own reference */
} MetricsDefinition;

/* 0; -1 no record or document; -2 "id" missing or not text; -3 "id" not a
 * uuid; -4 "interval" unparsable or a fixed length of 0; -5 "sources" not
 * an array; -6 "sources" empty; -7 no memory; -8 "expression" missing or
 * empty; -9 the expression does not parse. Every failure but -1 logs,
 * except -4 for a length of 0, -6 and -7. On failure nothing is held. */
int MetricsDefinition_Initialize(MetricsDefinition *definition, json_t *document);
int MetricsDefinition_InitializePtr(json_t *document, MetricsDefinition **out);   /* as Initialize; -1 also no memory */
void MetricsDefinition_Dispose(MetricsDefinition *definition);
void MetricsDefinition_DisposePtr(MetricsDefinition **definition);

/* "metrics/%s.json", the one it replaces kept as ".bak": 0, -1 no record or
 * document, -2 the write failed (logged). */
int MetricsDefinition_Save(MetricsDefinition *definition);
/* One work call; now is monotonic ms; budget holds the slot reads still
 * allowed in this pass and is decreased by what the call reads (NULL:
 * unlimited). */
void MetricsDefinition_Work(MetricsDefinition *definition, uint64_t now, uint32_t *budget);
void MetricsDefinition_PublishValue(MetricsDefinition *definition);

/* The start time aligned down to a slot start, and written into the
 * document as local date (at midnight) or date-time text, or as the
 * integer when it cannot be printed; 0 is ignored. */
void MetricsDefinition_SetStartTime(MetricsDefinition *definition, uint64_t start);
uint64_t MetricsDefinition_AlignSlotStart(const MetricsDefinition *definition, uint64_t t);
uint64_t MetricsDefinition_NextSlotBoundary(const MetricsDefinition *definition, uint64_t t);
/* MetricsAggregate_Step over the sources with grace 0: its result, or -1 no
 * stats, -10 a source without series, -11 a series with interval 0, -12 no
 * memory; 1 at once for a budget holding 0. */
int MetricsDefinition_AggregateStep(MetricsDefinition *definition, MetricsAggregate *cursor, uint64_t slotStart,
                                    uint64_t slotEnd, uint64_t now, uint32_t *budget, MetricsStatsBuffer *stats);
/* One zeroed entry per source: 0, -1 no sources, -2 no memory. */
int MetricsDefinition_EnsureSlotBuffer(int32_t sourceCount, MetricsStatsBuffer *stats);

/* {"id", "name", "enabled", "interval", and "lastValue", "lastTime" once
 * the output holds a value}: a new reference. */
json_t *MetricsDefinition_ToSummaryJSON(MetricsDefinition *definition);
/* {"definition", "history": newest first, at most count}: a new reference. */
json_t *MetricsDefinition_ToDetailsJSON(MetricsDefinition *definition, int32_t count);
void MetricsDefinition_Sync(MetricsDefinition *definition);
/* -1 no output open, else TimeSeries_Delete's result. */
int MetricsDefinition_DeleteOutput(MetricsDefinition *definition);
/* "metrics/%s/live" and "metrics/%s/trigger" with the name (the id text
 * when it is empty), cut to 127 characters; "" without a record. */
char *MetricsDefinition_LivePointName(const MetricsDefinition *definition, char *buffer, int size);
char *MetricsDefinition_TriggerPointName(const MetricsDefinition *definition, char *buffer, int size);
