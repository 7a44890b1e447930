/* A second-resolution date and time with its texts in UTC and in local
 * time: every date and time of day a schedule item holds.
 *
 * The epoch is signed, because a time of day is kept as that time on
 * 1970-01-01 local, which lies before the epoch east of Greenwich; instants
 * are nevertheless compared as unsigned numbers, so an instant before 1970
 * counts as later than every other. Local time follows TZ. A plain value:
 * copy it whole; nothing is allocated. */
#pragma once

#include <stdint.h>
#include <time.h>

constexpr unsigned DATETIME_TEXT_SIZE = 20;    /* YYYY-MM-DD HH:MM:SS */
constexpr unsigned DATETIME_DATE_SIZE = 11;
constexpr unsigned DATETIME_TIME_SIZE = 9;

typedef struct DateTime {
    char utcText[DATETIME_TEXT_SIZE];
    char utcDate[DATETIME_DATE_SIZE];
    char utcTime[DATETIME_TIME_SIZE];
    struct tm utc;
    char localText[DATETIME_TEXT_SIZE];
    char localDate[DATETIME_DATE_SIZE];
    char localTime[DATETIME_TIME_SIZE];
    struct tm local;                    /* the fields DateTime_Set changes */
    int64_t epoch;                      /* seconds since 1970 */
} DateTime;

/* Clears the record and fills it from the instant: 0, -3 a text does not
 * come out 19 characters long (years past 9999). */
int DateTime_SetEpoch(DateTime *dt, int64_t seconds);
/* Every argument that is not negative replaces its local field (a month of
 * 0 or below leaves the month); the library places daylight saving and
 * normalises (day 0 is the previous month's last, hour 25 the next day's
 * 01). The DateTime_SetEpoch result, -1 the time cannot be represented. */
int DateTime_Set(DateTime *dt, int year, int month, int day, int hour, int minute, int second);
/* DateTime_Set on a cleared record. */
int DateTime_New(DateTime *dt, int year, int month, int day, int hour, int minute, int second);
/* The same local time of day the given number of days later. */
int DateTime_AddDays(DateTime *dt, int days);
/* Local midnight of the same day. */
int DateTime_Midnight(DateTime *dt);
/* day's local date at the time of day of timeOfDay (a time parsed on
 * 1970-01-01; "24:00:00" there is the next day's midnight). */
int DateTime_AtTimeOfDay(DateTime *dt, const DateTime *day, const DateTime *timeOfDay);

/* A local text by its length: 19 "%u-%u-%u %u:%u:%u", 16 "%u-%u-%u %u:%u",
 * 10 "%u-%u-%u" (midnight), 8 "%u:%u:%u" (on 1970-01-01). The local texts
 * are those given. 0, -1 other length, -2 a 19- or 16-character text does
 * not scan, -3 a date, -4 a time does not scan, -5 the UTC text is not 19
 * characters. */
int DateTime_Parse(DateTime *dt, const char *text);

/* a before b as unsigned seconds. */
static inline int DateTime_Before(const DateTime *a, const DateTime *b)
{
    return (uint64_t)a->epoch < (uint64_t)b->epoch;
}
