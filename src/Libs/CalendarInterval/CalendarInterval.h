/* The period of a scheduled job: a fixed length in milliseconds or a
 * calendar period (day, week starting on Monday, month, year) in the local
 * time the process has applied. The module keeps no state; every time is
 * wall-clock epoch milliseconds.
 *
 * A calendar boundary comes from the C library's mktime, which can fail
 * for times it cannot represent. Such a failure gives back no boundary:
 * CalendarInterval_NextBoundary returns 0, so a caller that finds the
 * boundary not after the start stops instead of looping, and
 * CalendarInterval_AlignStart leaves the time as it is. */
#pragma once

#include <jansson.h>
#include <stddef.h>
#include <stdint.h>

typedef int32_t CalendarIntervalKind;
enum {
    CALENDAR_INTERVAL_FIXED = 0,
    CALENDAR_INTERVAL_DAILY = 1,
    CALENDAR_INTERVAL_WEEKLY = 2,
    CALENDAR_INTERVAL_MONTHLY = 3,
    CALENDAR_INTERVAL_YEARLY = 4,
};

typedef struct CalendarInterval {
    CalendarIntervalKind kind;
    uint64_t length;            /* ms; the fixed kind only */
} CalendarInterval;

/* An "interval" member: absent (NULL) is fixed 0, an integer a fixed
 * length, "daily", "weekly", "monthly" or "yearly" a calendar kind.
 * 0; -1 an output is missing; -2 the string cannot be read; -3 an unknown
 * word (logged); -4 any other JSON type or a negative integer. Both outputs
 * are 0 on failure. */
int CalendarInterval_Parse(const json_t *value, CalendarIntervalKind *kind, uint64_t *length);

/* The end of the period that starts at t (the time of day of t is dropped
 * for the calendar kinds); 0 when no boundary can be computed. */
uint64_t CalendarInterval_NextBoundary(CalendarInterval interval, uint64_t t);
/* The start of the period that holds t. */
uint64_t CalendarInterval_AlignStart(CalendarInterval interval, uint64_t t);
/* "fixed", "daily", "weekly", "monthly", "yearly" or "unknown". */
const char *CalendarInterval_TypeName(CalendarIntervalKind kind);
/* A short label of the period that starts at t ("5 March 2025",
 * "Week 01 2025", "March 2025", "2025", "2025-03-05 14:15"); nothing when
 * buffer is NULL or size is not positive. */
void CalendarInterval_Label(CalendarInterval interval, uint64_t t, char *buffer, int size);
