/*
 * Computes statistics for each source over one time slot, plus the change of its interpolated
 * meter value between the slot's two edges. The work can stop when a read budget is spent and go
 * on in a later call, because all progress is kept in the caller's cursor. Each usable source is
 * scanned first, then the end edge is searched, then the start edge, and only then are its stats
 * written. The caller passes the same cursor, series, slot and stats until the step reports done,
 * and resets the cursor before another slot.
 */
#include "Libs/Metrics/MetricsAggregate.h"

#include "Libs/Communication/ComValue.h"
#include "Libs/TimeSeries/TimeSeries.h"

#include <string.h>

/* Bits 0x7F7FFFFF: the largest finite float, so that an all-negative slot
 * still finds its maximum. */
static const float METRICS_FLOAT_MAX = 3.40282347e38f;

/* The read budget of one Step, shared by the scan and both edges. */
typedef struct MetricsReadBudget {
    uint32_t budget;            /* 0 unlimited */
    uint32_t reads;
} MetricsReadBudget;

static int MetricsReadBudget_Spent(const MetricsReadBudget *b)
{
    return b->budget > 0 && b->reads >= b->budget;
}

/* The sample stored in the exact slot of t: 1 and *value, 0 none. */
static int MetricsAggregate_ReadExact(TimeSeries *series, uint64_t t, float *value)
{
    ComValue found;
    // The time is a by-value parameter, so anything the call writes into it stays local and cannot
    // move the caller's scan position.
    if (TimeSeries_GetValue(series, &t, &found, 0) != 0)
        return 0;
    *value = ComValue_ToFloat(&found);
    return 1;
}

/* ---- edge interpolation */

static void MetricsMeterCursor_Begin(MetricsMeterCursor *meter, uint64_t target)
{
    // Zeroing also sets phase 0, clears the found flags and drops the previous edge's result, so
    // that must be copied out first. The look back starts at the target itself, which lets a
    // sample exactly on the edge count as the one before it.
    memset(meter, 0, sizeof *meter);
    meter->target = target;
    meter->beforeTime = target;
}

/* The first time on the series' grid at or after T. */
static uint64_t MetricsMeter_GridAtOrAfter(const TimeSeries *series, uint64_t target, uint64_t interval)
{
    uint64_t start = series->start;
    if (start >= target)
        return start;
    // Rounds up to the next grid step: start 100, interval 60 and target 230 give (130 + 59) / 60
    // = 3 steps, so 280, while target 220 gives 2 steps and stays 220. The interval must not be 0.
    uint64_t steps = (target - start + interval - 1) / interval;
    return start + steps * interval;
}

/* Phase 0: 1 stopped for the budget, 0 went on to phase 1. */
static int MetricsMeter_LookBack(MetricsMeterCursor *meter, TimeSeries *series, uint64_t interval,
                                 MetricsReadBudget *b)
{
    if (MetricsReadBudget_Spent(b))
        return 1;
    // The check above guarantees at least one read is left, so the subtraction cannot wrap, and 0
    // is handed on only when the budget is unlimited.
    uint32_t allowed = b->budget ? b->budget - b->reads : 0;
    uint32_t looked = 0;
    uint64_t t = meter->beforeTime;
    ComValue found;
    int result = TimeSeries_GetValueBudgeted(series, &t, &found, 1, allowed, &looked);
    b->reads += looked;
    if (result == 1) {
        /* go on from where the search stopped, or a long gap before T
         * would be searched again from its top on every call */
        meter->beforeTime = t;
        return 1;
    }
    if (result == 0) {
        meter->hasBefore = 1;
        meter->beforeTime = t;
        meter->beforeValue = ComValue_ToFloat(&found);
    }
    // Set whether or not an earlier sample was found; the forward search needs its starting point
    // in both cases.
    meter->afterTime = MetricsMeter_GridAtOrAfter(series, meter->target, interval);
    meter->phase = 1;
    return 0;
}

/* Phase 1: 1 stopped for the budget, 0 went on to phase 2. Nothing lies
 * past the stored end, so the search ends there as it does at now. */
static int MetricsMeter_LookForward(MetricsMeterCursor *meter, TimeSeries *series, uint64_t now,
                                    uint64_t interval, MetricsReadBudget *b)
{
    for (;;) {
        // Stopping before the read leaves afterTime on a slot not yet tried, so the next call
        // resumes exactly there.
        if (MetricsReadBudget_Spent(b))
            return 1;
        if (now < meter->afterTime || meter->afterTime >= TimeSeries_GetEndTime(series)) {
            meter->hasAfter = 0;
            break;
        }
        b->reads++;
        if (MetricsAggregate_ReadExact(series, meter->afterTime, &meter->afterValue)) {
            meter->hasAfter = 1;
            break;
        }
        meter->afterTime += interval;
    }
    meter->phase = 2;
    return 0;
}

// An edge needs a sample at or after it; without one ok stays 0, even if an earlier sample exists.
// With only a later sample, that value is used as it is. Otherwise the value lies on the line
// between the two: 10 at time 100 and 16 at time 160 give 10 + 6 * 20 / 60 = 12 at time 120.
static void MetricsMeter_Result(MetricsMeterCursor *meter)
{
    meter->phase = 2;
    meter->ok = meter->hasAfter;
    if (!meter->hasAfter)
        return;
    // Equal times mean the sample sits on the target itself; returning here keeps the span below
    // from being zero or wrapping.
    if (!meter->hasBefore || meter->beforeTime >= meter->afterTime) {
        meter->value = meter->hasBefore ? meter->beforeValue : meter->afterValue;
        return;
    }
    double span = (double)(meter->afterTime - meter->beforeTime);
    double offset = (double)(meter->target - meter->beforeTime);
    double rise = (double)meter->afterValue - (double)meter->beforeValue;
    meter->value = (float)((double)meter->beforeValue + rise * offset / span);
}

/* 0 the meter cursor is done (meter->ok tells whether it found a value),
 * 1 stopped for the budget. */
static int MetricsMeter_Advance(MetricsMeterCursor *meter, TimeSeries *series, uint64_t now, uint64_t interval,
                                MetricsReadBudget *b)
{
    if (meter->phase == 0 && MetricsMeter_LookBack(meter, series, interval, b) != 0)
        return 1;
    if (meter->phase == 1 && MetricsMeter_LookForward(meter, series, now, interval, b) != 0)
        return 1;
    MetricsMeter_Result(meter);
    return 0;
}

// Returns 1 when a value was found, else 0 with *value untouched; value may be NULL. The budget of
// 0 is never spent, so one pass is enough and the result is read from meter.ok.
int MetricsAggregate_InterpolateMeter(TimeSeries *series, uint64_t target, uint64_t now, uint64_t interval,
                                      float *value)
{
    if (!series || interval == 0)
        return 0;
    MetricsMeterCursor meter;
    MetricsMeterCursor_Begin(&meter, target);
    MetricsReadBudget b = {0, 0};
    MetricsMeter_Advance(&meter, series, now, interval, &b);
    if (!meter.ok)
        return 0;
    if (value)
        *value = meter.value;
    return 1;
}

/* ---- the slot */

static TimeSeries *MetricsAggregate_SeriesAt(TimeSeries *const *series, int32_t index)
{
    return series ? series[index] : NULL;
}

// Resets the state of a single source and leaves index and started alone. A missing series gets
// interval 0, which makes the step skip it.
static void MetricsAggregate_Prepare(MetricsAggregate *c, TimeSeries *series, uint64_t slotStart)
{
    c->phase = 0;
    c->cursor = slotStart;
    c->interval = series ? series->interval : 0;
    c->min = METRICS_FLOAT_MAX;
    c->max = -METRICS_FLOAT_MAX;
    c->hasFirst = 0;
    c->first = c->last = c->sum = 0;
    c->count = 0;
    c->endOk = c->startOk = 0;
    c->endValue = c->startValue = 0;
}

// Samples must arrive in time order, or first and last would be wrong. The min and max tests are
// independent because the first sample has to set both.
static void MetricsAggregate_Take(MetricsAggregate *c, float v)
{
    if (!c->hasFirst) {
        c->first = v;
        c->hasFirst = 1;
    }
    c->last = v;
    if (c->min > v)
        c->min = v;
    if (c->max < v)
        c->max = v;
    c->sum += v;
    c->count++;
}

/* Where the scan reads next: the cursor, moved past the slots before the
 * series' start (there are none) on the cursor's own grid; slotEnd once
 * it is past the stored end. */
static uint64_t MetricsAggregate_ScanPosition(const MetricsAggregate *c, TimeSeries *series, uint64_t slotEnd)
{
    uint64_t t = c->cursor;
    if (t < series->start) {
        // Cursor 0, interval 60 and series start 150 give 3 steps, so 180. The step count is
        // compared by division because a start far past the slot could overflow the
        // multiplication. The caller ensures t < slotEnd, otherwise slotEnd - t would wrap.
        uint64_t steps = (series->start - t + c->interval - 1) / c->interval;
        t = steps > (slotEnd - t) / c->interval ? slotEnd : t + steps * c->interval;
    }
    if (t >= TimeSeries_GetEndTime(series))
        return slotEnd;
    return t;
}

/* Phase 0: 1 stopped for the budget, 0 the scan is done. */
static int MetricsAggregate_Scan(MetricsAggregate *c, TimeSeries *series, uint64_t slotEnd, MetricsReadBudget *b)
{
    while (c->cursor < slotEnd) {
        c->cursor = MetricsAggregate_ScanPosition(c, series, slotEnd);
        if (c->cursor >= slotEnd)
            break;
        // Checked after the position is settled, so skipped slots cost nothing, and before the
        // read, so a stopped scan repeats no sample. A slot without a sample still costs one read.
        if (MetricsReadBudget_Spent(b))
            return 1;
        b->reads++;
        float v;
        if (MetricsAggregate_ReadExact(series, c->cursor, &v))
            MetricsAggregate_Take(c, v);
        // Compares the remaining distance instead of adding first, so the cursor neither overflows
        // nor passes slotEnd: at 540 with interval 60 and slotEnd 600 it lands on 600.
        c->cursor = slotEnd - c->cursor > c->interval ? c->cursor + c->interval : slotEnd;
    }
    MetricsMeterCursor_Begin(&c->meter, slotEnd);
    c->phase = 1;
    return 0;
}

// Relies on the stats having been zeroed when the cursor started: with no samples, count and
// hasStats simply keep their 0.
static void MetricsAggregate_Finish(const MetricsAggregate *c, uint64_t slotStart, uint64_t slotEnd,
                                    MetricsSourceStats *s)
{
    if (c->count > 0) {
        s->hasStats = 1;
        s->first = c->first;
        s->last = c->last;
        s->min = c->min;
        s->max = c->max;
        s->sum = c->sum;
        s->count = c->count;
        s->mean = c->sum / (float)c->count;
    }
    // The number of whole intervals in the slot: 3600 at interval 60 expects 60 samples, and 59
    // found marks it incomplete.
    s->expected = slotEnd > slotStart ? (int32_t)(uint32_t)((slotEnd - slotStart) / c->interval) : 0;
    s->incomplete = s->count < s->expected;
    // Independent of the sample count: a slot with no samples of its own still gets a delta when
    // samples around it settle both edges.
    if (c->endOk && c->startOk) {
        s->delta = c->endValue - c->startValue;
        s->hasDelta = 1;
    }
}

/* One source through phases 0 to 3: 1 stopped for the budget, 0 finished. */
static int MetricsAggregate_RunSource(MetricsAggregate *c, TimeSeries *series, uint64_t slotStart, uint64_t slotEnd,
                                   uint64_t now, MetricsReadBudget *b, MetricsSourceStats *s)
{
    if (c->phase == 0 && MetricsAggregate_Scan(c, series, slotEnd, b) != 0)
        return 1;
    if (c->phase == 1) {
        if (MetricsMeter_Advance(&c->meter, series, now, c->interval, b) != 0)
            return 1;
        // Copied out before the same meter cursor is started again for the other edge.
        c->endOk = c->meter.ok;
        c->endValue = c->meter.value;
        if (c->endOk) {
            MetricsMeterCursor_Begin(&c->meter, slotStart);
            c->phase = 2;
        } else {
            // A delta needs both edges, so without an end value the reads for the start edge are
            // saved.
            c->phase = 3;
        }
    }
    if (c->phase == 2) {
        if (MetricsMeter_Advance(&c->meter, series, now, c->interval, b) != 0)
            return 1;
        c->startOk = c->meter.ok;
        c->startValue = c->meter.value;
        c->phase = 3;
    }
    MetricsAggregate_Finish(c, slotStart, slotEnd, s);
    return 0;
}

// Returns -1 for a missing cursor or stats, OPEN until the slot end plus grace has passed, BUDGET
// when it must be called again, and DONE at the end. An open slot leaves cursor and stats
// untouched.
int MetricsAggregate_Step(MetricsAggregate *cursor, TimeSeries *const *series, int32_t n, uint64_t slotStart,
                          uint64_t slotEnd, uint64_t now, uint64_t grace, uint32_t budget, uint32_t *reads,
                          MetricsSourceStats *stats)
{
    MetricsReadBudget b = {budget, 0};
    if (reads)
        *reads = 0;
    if (!cursor || !stats)
        return -1;
    // A sum that wraps is held at the maximum, so a huge grace keeps the slot open instead of
    // closing it early.
    uint64_t closes = slotEnd + grace < slotEnd ? UINT64_MAX : slotEnd + grace;
    if (now < closes)
        return METRICS_AGGREGATE_OPEN;
    if (!cursor->started) {
        // Cleared on the first call only; later calls find the results of finished sources here
        // and must not lose them.
        if (n > 0)
            memset(stats, 0, sizeof *stats * (size_t)n);
        cursor->started = 1;
        cursor->index = 0;
        if (n <= 0)
            return METRICS_AGGREGATE_DONE;
        MetricsAggregate_Prepare(cursor, MetricsAggregate_SeriesAt(series, 0), slotStart);
    }
    int result = METRICS_AGGREGATE_DONE;
    while (cursor->index < n) {
        TimeSeries *source = MetricsAggregate_SeriesAt(series, cursor->index);
        // A source with no series or a zero interval is passed over with its stats left zeroed;
        // the interval is a divisor further down.
        if (source && cursor->interval > 0 &&
            MetricsAggregate_RunSource(cursor, source, slotStart, slotEnd, now, &b, &stats[cursor->index]) != 0) {
            result = METRICS_AGGREGATE_BUDGET;
            break;
        }
        cursor->index++;
        if (cursor->index < n)
            MetricsAggregate_Prepare(cursor, MetricsAggregate_SeriesAt(series, cursor->index), slotStart);
    }
    if (reads)
        *reads = b.reads;
    return result;
}

// All zero is the state a new slot needs. A finished cursor that is not reset makes the next step
// report DONE without touching the stats.
void MetricsAggregate_CursorReset(MetricsAggregate *cursor)
{
    if (cursor)
        memset(cursor, 0, sizeof *cursor);
}

float MetricsAggregate_CursorProgress(const MetricsAggregate *cursor, int32_t n, uint64_t slotStart,
                                      uint64_t slotEnd)
{
    if (!cursor || n <= 0 || !cursor->started)
        return 0.0f;
    if (cursor->index >= n)
        return 1.0f;
    // The edge searches have no share of their own, so a source counts as complete once its scan
    // is. The last source can therefore show 1.0 while the step still has edge reads to do.
    if (cursor->phase != 0 || slotStart >= slotEnd)
        return (float)(cursor->index + 1) / (float)n;
    float share = 0.0f;
    if (cursor->cursor >= slotEnd)
        share = 1.0f;
    else if (cursor->cursor > slotStart)
        share = (float)((double)(cursor->cursor - slotStart) / (double)(slotEnd - slotStart));
    // With 4 sources, the second one half scanned gives (1 + 0.5) / 4 = 0.375.
    return ((float)cursor->index + share) / (float)n;
}

int MetricsAggregate_Slot(TimeSeries *const *series, int32_t n, uint64_t slotStart, uint64_t slotEnd, uint64_t now,
                          uint64_t grace, MetricsSourceStats *stats)
{
    MetricsAggregate cursor;
    // The local cursor starts with indeterminate contents, so it must be reset before the step
    // reads it. Budget 0 then lets a single call cover all sources.
    MetricsAggregate_CursorReset(&cursor);
    return MetricsAggregate_Step(&cursor, series, n, slotStart, slotEnd, now, grace, 0, NULL, stats);
}
