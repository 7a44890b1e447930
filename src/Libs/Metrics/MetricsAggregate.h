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
