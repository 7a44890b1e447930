/* Calendar fields of seconds since 1970 without the C library's time-zone
 * machinery: proleptic Gregorian, UTC unless a zone is applied. The sun
 * computation uses Clock_PrintDate and through it Clock_Epoch2YearDay,
 * Clock_MonthNum and Clock_NumDay.
 *
 * The rest (formatting and scanning dates, US zones, daylight saving and
 * federal holidays) follows the US rules of today: daylight saving from
 * the second Sunday in March 02:00 standard time to the first Sunday in
 * November 02:00 daylight time; holidays on fixed dates or the n-th (or
 * last) weekday of a month, without the weekend shift of their observance. */
#pragma once

#include <stddef.h>
#include <stdint.h>

/* Instants go through the saturating conversion: day counts beyond the
 * signed 32-bit range are clamped, NaN is day 0. */
void Clock_PrintDate(double seconds, int32_t *year, int32_t *month, int32_t *day, int32_t *hour, int32_t *minute,
                     int32_t *second);
/* The year and the zero-based day of that year of a count of days since
 * 1970-01-01 (negative before). */
void Clock_Epoch2YearDay(int32_t days, int32_t *dayOfYear, int32_t *year);
/* The month 1 to 12 of a zero-based day of a year. */
int32_t Clock_MonthNum(int32_t dayOfYear, int32_t year);
/* mode 1: the zero-based day of the year of that date; any other mode:
 * the number of days in that month. */
int32_t Clock_NumDay(int32_t month, int32_t day, int32_t year, int32_t mode);
/* UTC minus local time in whole hours, the zone's standard offset in
 * January; computed once for the process. */
int8_t Clock_GetTimeZone(void);

/* Formatting: "%" directives as strftime's %a %A %b %B %d %e %H %I %j %m
 * %M %p %S %w %y %Y %%, and %v for the US federal holiday of that date
 * (empty on other days). At most size - 1 characters and a terminator;
 * the length written. mode 0: UTC; other modes local standard time by
 * Clock_GetTimeZone, and mode 1 also US daylight saving. */
int Clock_Print(char *text, size_t size, int64_t seconds, const char *format, int mode);
/* The same in a zone given in hours west of UTC, with an hour of daylight
 * saving added while daylight is 1 and the US rule says so. */
int Clock_Print2(char *text, size_t size, int64_t seconds, const char *format, int zone, int daylight);

typedef struct ClockFields {
    int32_t year, month, day;           /* month 1 to 12, day 1 to 31 */
    int32_t hour, minute, second;
    int32_t weekday;                    /* 0 Sunday */
    int32_t dayOfYear;                  /* zero-based */
} ClockFields;

void Clock_Fields(int64_t seconds, ClockFields *fields);
/* One directive letter's text; its length, -1 for a letter it does not know. */
int Clock_FormatParse(char directive, const ClockFields *fields, char *out, size_t size);
/* The US federal holiday on a date, or NULL. */
const char *Clock_Holiday(const ClockFields *fields);
/* 1 when the instant is in US daylight saving time in a zone of hours
 * west of UTC, else 0. */
int Clock_IsDaylightSaving2(int64_t seconds, int zone);

/* The wall clock in seconds, unless Clock_SetSeconds gave another (0 clears). */
int64_t Clock_Seconds(void);
void Clock_SetSeconds(int64_t seconds);
/* Processor time in clock ticks. */
long Clock_Clicks(void);

/* US zone abbreviations by hours west of UTC: 0 "UTC", 5 "EST"/"EDT",
 * 6 "CST"/"CDT", 7 "MST"/"MDT", 8 "PST"/"PDT", 9 "YST"/"YDT". 0, or -1 for
 * a zone or text not in the table. text holds at least 4 bytes. */
int Clock_PrintZone2(char *text, int zone, int daylight);
int Clock_ScanZone2(const char *text, int *zone, int *daylight);
/* Month 1 to 12 of an upper-case English name or its first three letters, -1 none. */
int Clock_ScanMonth(const char *text);
/* "January" and "Jan" by month 1 to 12; NULL outside. */
const char *Clock_PrintMonth(int month);
const char *Clock_PrintMonth3(int month);
/* 0 with *seconds the instant of 00:00 UTC of the date; -1 and *seconds 0
 * for a date that does not exist. */
int Clock_ScanDate(int64_t *seconds, int32_t year, int32_t month, int32_t day);
/* Digits YYYY[MM[DD[hh[mm[ss]]]]] (4 to 14 characters, an even count);
 * missing month or day 1, missing time fields 0. 0 read; 1 another length,
 * a character that is not a digit or a field out of range. */
int Clock_ScanDateNumber(int64_t *seconds, const char *text);
/* The position of text in a NULL-terminated list, or -1. */
int GetIndexFromStr(const char *text, const char *const *list, int *index);
