/*
 * Computes where a scheduled period starts and ends, and names it for display. Calendar kinds are
 * broken down into local date fields, the fields are moved, and mktime turns them back into epoch
 * milliseconds; the fixed kind is plain arithmetic on the length. Parsing yields the kind and
 * length that make up the interval the other functions take by value.
 */
#include "Libs/CalendarInterval/CalendarInterval.h"

#include <string.h>
#include <time.h>

#include "Libs/NLog/NLog.h"

static const char *CALENDAR_INTERVAL_TAG = "CalendarInterval";

// Indexed by kind, so the order must match the enum. CalendarInterval_Parse matches its input
// against the same words.
static const char *const s_KindNames[] = {"fixed", "daily", "weekly", "monthly", "yearly"};

const char *CalendarInterval_TypeName(CalendarIntervalKind kind)
{
    // The unsigned cast turns a negative kind into a huge number, so one comparison rejects both
    // ends.
    if ((uint32_t)kind >= sizeof(s_KindNames) / sizeof(s_KindNames[0]))
        return "unknown";
    return s_KindNames[kind];
}

static int CalendarInterval_IsCalendar(CalendarIntervalKind kind)
{
    return kind >= CALENDAR_INTERVAL_DAILY && kind <= CALENDAR_INTERVAL_YEARLY;
}

int CalendarInterval_Parse(const json_t *value, CalendarIntervalKind *kind, uint64_t *length)
{
    if (!kind || !length)
        return -1;
    *kind = CALENDAR_INTERVAL_FIXED;
    *length = 0;
    if (!value)
        return 0;
    if (json_is_integer(value)) {
        /* A negative length would wrap every boundary computed from it. */
        if (json_integer_value(value) < 0)
            return -4;
        *length = (uint64_t)json_integer_value(value);
        return 0;
    }
    if (!json_is_string(value))
        return -4;
    const char *word = json_string_value(value);
    if (!word)
        return -2;
    // Starts after the fixed kind, so the word "fixed" is rejected as unknown; a fixed period is
    // given as an integer.
    for (int k = CALENDAR_INTERVAL_DAILY; k <= CALENDAR_INTERVAL_YEARLY; k++) {
        if (strcmp(word, s_KindNames[k]) == 0) {
            *kind = k;
            return 0;
        }
    }
    NLOG_ERR(CALENDAR_INTERVAL_TAG, "CalendarInterval_Parse: Unknown interval string '%s'", word);
    return -3;
}

/* Local midnight of t's date, broken down; 0 when t cannot be broken down. */
static int CalendarInterval_LocalDay(uint64_t t, struct tm *out)
{
    time_t seconds = (time_t)(t / 1000);
    if (!localtime_r(&seconds, out))
        return 0;
    out->tm_hour = 0;
    out->tm_min = 0;
    out->tm_sec = 0;
    // Lets mktime work out daylight saving for the resulting date instead of keeping the setting
    // that applied at t.
    out->tm_isdst = -1;
    return 1;
}

/* Back to epoch ms; mktime normalises overflowing fields (day 32, month
 * 12). 0 when mktime fails. */
static uint64_t CalendarInterval_ToMs(struct tm *fields)
{
    time_t seconds = mktime(fields);
    // 0 serves as the failure value, so the epoch itself cannot be told from a failure.
    if (seconds == (time_t)-1 || seconds < 0)
        return 0;
    return (uint64_t)seconds * 1000;
}

uint64_t CalendarInterval_NextBoundary(CalendarInterval interval, uint64_t t)
{
    // A fixed length of 0 returns t itself, a boundary that is not after the start.
    if (!CalendarInterval_IsCalendar(interval.kind))
        return t + interval.length;
    struct tm fields;
    if (!CalendarInterval_LocalDay(t, &fields))
        return 0;
    switch (interval.kind) {
    case CALENDAR_INTERVAL_DAILY:
        // Moves the date rather than adding 24 hours, because a day with a clock change lasts 23
        // or 25 hours.
        fields.tm_mday += 1;
        break;
    case CALENDAR_INTERVAL_WEEKLY:
        // Seven days from t's own date, not the next Monday: Wednesday 5 March gives Wednesday 12
        // March.
        fields.tm_mday += 7;
        break;
    case CALENDAR_INTERVAL_MONTHLY:
        // Going to day 1 first keeps 31 January from becoming "31 February", which mktime would
        // carry into March.
        fields.tm_mday = 1;
        fields.tm_mon += 1;
        break;
    default:
        fields.tm_mday = 1;
        fields.tm_mon = 0;
        fields.tm_year += 1;
        break;
    }
    return CalendarInterval_ToMs(&fields);
}

uint64_t CalendarInterval_AlignStart(CalendarInterval interval, uint64_t t)
{
    if (!CalendarInterval_IsCalendar(interval.kind)) {
        // The length test prevents a division by zero. With a length of 900000, a t of 1000000
        // aligns to 900000.
        if (interval.kind == CALENDAR_INTERVAL_FIXED && interval.length > 0)
            return t - t % interval.length;
        return t;
    }
    struct tm fields;
    if (!CalendarInterval_LocalDay(t, &fields))
        return t;
    switch (interval.kind) {
    case CALENDAR_INTERVAL_DAILY:
        break;
    case CALENDAR_INTERVAL_WEEKLY:
        // tm_wday counts from Sunday as 0, so this gives the days since Monday: Monday 0,
        // Wednesday 2, Sunday 6. The day may drop below 1, and mktime then carries it into the
        // previous month.
        fields.tm_mday -= (fields.tm_wday + 6) % 7;
        break;
    case CALENDAR_INTERVAL_MONTHLY:
        fields.tm_mday = 1;
        break;
    default:
        fields.tm_mday = 1;
        fields.tm_mon = 0;
        break;
    }
    uint64_t start = CalendarInterval_ToMs(&fields);
    return start ? start : t;
}

void CalendarInterval_Label(CalendarInterval interval, uint64_t t, char *buffer, int size)
{
    if (!buffer || size <= 0)
        return;
    buffer[0] = 0;
    time_t seconds = (time_t)(t / 1000);
    struct tm fields;
    if (!localtime_r(&seconds, &fields))
        return;
    const char *format;
    switch (interval.kind) {
    case CALENDAR_INTERVAL_DAILY: format = "%e %B %Y"; break;
    // %G is the year the ISO week belongs to, which can differ from the calendar year: 30 December
    // 2024 is in "Week 01 2025".
    case CALENDAR_INTERVAL_WEEKLY: format = "Week %V %G"; break;
    case CALENDAR_INTERVAL_MONTHLY: format = "%B %Y"; break;
    case CALENDAR_INTERVAL_YEARLY: format = "%Y"; break;
    default: format = "%Y-%m-%d %H:%M"; break;
    }
    // strftime returns 0 when the text does not fit and leaves the buffer contents undefined, so
    // the label is emptied.
    if (strftime(buffer, (size_t)size, format, &fields) == 0)
        buffer[0] = 0;
    buffer[size - 1] = 0;
    /* %e pads days 1 to 9 with a blank. */
    if (buffer[0] == ' ')
        memmove(buffer, buffer + 1, strlen(buffer));
}
