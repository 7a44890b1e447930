/* The per-source figures of one time slot, as the aggregation over time
 * series produces them and the metric expressions read them. */
#pragma once

#include <stdint.h>

/* The order of the seven figures delta .. sum is the order in which the
 * expression functions index them. */
typedef struct MetricsSourceStats {
    float delta;        /* meter value at the slot end minus that at its start */
    float last;
    float first;
    float mean;         /* sum / count */
    float min;
    float max;
    float sum;          /* accumulated in 32-bit float */
    int32_t count;      /* valid samples in the slot */
    int32_t expected;   /* sample slots the series has in the slot */
    uint8_t hasDelta;
    uint8_t hasStats;   /* count > 0: first, last, mean, min, max, sum valid */
    uint8_t incomplete; /* count < expected */
    uint8_t reserved;
} MetricsSourceStats;

/* The owner's stats of one slot: one entry per source, in source order. */
typedef struct MetricsStatsBuffer {
    MetricsSourceStats *stats;
    int32_t count;
} MetricsStatsBuffer;

/* Aggregation: the figures of several time series over one slot
 * [slot start, slot end), in resumable steps.
 *
 * A long slot takes many slot reads from the card, so a caller keeps a
 * cursor between calls, gives every call a budget of slot reads and calls
 * again with the same arguments until the slot is finished; the stats
 * array must not be touched in between. One read is one exact slot read
 * or one slot a backward search passes. Slots outside what a series has
 * stored (before its start, past its stored end) hold nothing and are
 * stepped over without a read, so an idle meter costs nothing per slot.
 *
 * The meter value at an edge T is interpolated between the newest sample
 * at or before T and the first sample at or after T that is not newer
 * than now; without a sample before T it is the sample after, and without
 * one after T there is none, so a slot's delta is known only once a sample
 * after its end exists. Nothing here allocates. */

struct TimeSeries;

/* The resumable search for the meter value at one time. */
typedef struct MetricsMeterCursor {
    uint8_t phase;              /* 0 look back, 1 look forward, 2 done */
    uint64_t target;            /* T */
    uint8_t hasBefore;          /* a sample at or before T was found */
    uint64_t beforeTime;        /* where the backward search goes on, then that sample's time */
    float beforeValue;
    uint8_t hasAfter;           /* a sample at or after T was found */
    uint64_t afterTime;         /* the forward search position, then that sample's time */
    float afterValue;
    uint8_t ok;                 /* value is valid */
    float value;                /* the meter value at T */
} MetricsMeterCursor;

/* The cursor a caller keeps for one slot; zeroed by CursorReset. */
typedef struct MetricsAggregate {
    uint8_t started;            /* stats cleared for this slot; cleared only by CursorReset */
    int32_t index;              /* the source being worked on */
    uint8_t phase;              /* 0 scan, 1 meter at the slot end, 2 at the slot start, 3 finish */
    uint64_t cursor;            /* next sample slot of the scan */
    uint64_t interval;          /* of the current source's series */
    uint8_t hasFirst;
    float first, last, min, max, sum;   /* running figures of the current source */
    int32_t count;
    MetricsMeterCursor meter;
    uint8_t endOk;
    float endValue;
    uint8_t startOk;
    float startValue;
} MetricsAggregate;

enum {
    METRICS_AGGREGATE_DONE = 0,         /* every stats entry final */
    METRICS_AGGREGATE_BUDGET = 1,       /* call again with the same arguments and cursor */
    METRICS_AGGREGATE_OPEN = 4,         /* now < slot end + grace: nothing done */
};

/* One step over n sources (series[i] NULL: a source without a series,
 * whose stats stay zero). Budget 0 is unlimited; reads gets the slot reads
 * of this call. 0 done, 1 budget used up, 4 slot not closed, -1 no cursor
 * or no stats. After 0 a further Step of the same slot returns 0 at once. */
int MetricsAggregate_Step(MetricsAggregate *cursor, struct TimeSeries *const *series, int32_t n,
                          uint64_t slotStart, uint64_t slotEnd, uint64_t now, uint64_t grace,
                          uint32_t budget, uint32_t *reads, MetricsSourceStats *stats);
void MetricsAggregate_CursorReset(MetricsAggregate *cursor);
/* How far a running Step has come, 0 .. 1. */
float MetricsAggregate_CursorProgress(const MetricsAggregate *cursor, int32_t n, uint64_t slotStart,
                                      uint64_t slotEnd);
/* A whole slot in one call: 0, 4 or -1 as Step. */
int MetricsAggregate_Slot(struct TimeSeries *const *series, int32_t n, uint64_t slotStart, uint64_t slotEnd,
                          uint64_t now, uint64_t grace, MetricsSourceStats *stats);
/* 1 and *value when a meter value at T was found, 0 otherwise (also for
 * interval 0 or no series). */
int MetricsAggregate_InterpolateMeter(struct TimeSeries *series, uint64_t target, uint64_t now,
                                      uint64_t interval, float *value);
