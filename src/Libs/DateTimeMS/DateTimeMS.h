/* A point in time in epoch milliseconds with its broken-down form and
 * ready-made texts in UTC and in local time, for moving by calendar units
 * in local time, parsing the few date layouts users and services send and
 * formatting local dates.
 *
 * Local time follows the process's time zone (TZ), which the core applies
 * from the configuration; until it has (g_VaruRori.timeZoneApplied), every
 * operation that derives a value from an epoch refuses. DateTimeMS_Parse and
 * DateTimeMS_ParseLocalToEpoch work at any time.
 *
 * Times are 64-bit throughout, so dates past 2038 work. A plain value: copy
 * it whole; nothing is allocated. */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

constexpr size_t DATETIMEMS_TEXT_SIZE = 129;    /* at most 128 characters */
constexpr size_t DATETIMEMS_DATE_SIZE = 11;     /* YYYY-MM-DD */
constexpr size_t DATETIMEMS_TIME_SIZE = 9;      /* HH:MM:SS */

typedef struct DateTimeMS {
    char utcText[DATETIMEMS_TEXT_SIZE];         /* YYYY-MM-DD HH:MM:SS.mmm when set from an epoch */
    char utcDate[DATETIMEMS_DATE_SIZE];
    char utcTime[DATETIMEMS_TIME_SIZE];
    struct tm utc;
    char localText[DATETIMEMS_TEXT_SIZE];
    char localDate[DATETIMEMS_DATE_SIZE];
    char localTime[DATETIMEMS_TIME_SIZE];
    struct tm local;
    uint64_t epoch;                             /* ms since 1970-01-01 00:00:00 UTC */
} DateTimeMS;

/* 0; -1 (record unchanged) before the time zone is applied. */
int DateTimeMS_SetEpoch(DateTimeMS *dt, uint64_t epochMs);
/* Zeroes the record, then the epoch 0: that result. */
int DateTimeMS_Clear(DateTimeMS *dt);
/* The wall clock (SystemTimeMS): 0; -1 leaves the record unchanged. */
int DateTimeMS_Now(DateTimeMS *dt);

/* 0; -1 refused, or the result would fall before 1970 or overflow (record unchanged). */
int DateTimeMS_AddSeconds(DateTimeMS *dt, int64_t count);
int DateTimeMS_AddMinutes(DateTimeMS *dt, int64_t count);
int DateTimeMS_AddHours(DateTimeMS *dt, int64_t count);
/* In the local calendar, normalized, keeping the local clock time across a
 * daylight-saving change; milliseconds are dropped. 0 or -1. */
int DateTimeMS_AddDays(DateTimeMS *dt, int32_t count);
int DateTimeMS_AddMonths(DateTimeMS *dt, int32_t count);

/* b's epoch minus a's, in ms. */
int64_t DateTimeMS_Diff(const DateTimeMS *a, const DateTimeMS *b);

/* From the seconds-to-year fields of tm, taken as UTC (utc 1) or local
 * time (utc 0); out-of-range fields are normalized and an instant before
 * 1970 is clamped to 0. 0 or -1. */
int DateTimeMS_SetTM(DateTimeMS *dt, const struct tm *tm, uint8_t utc);
/* Replaces each field of the record's half whose argument is 0 or more
 * (month 1-12) and keeps those given negative; then DateTimeMS_SetTM. */
int DateTimeMS_Set(DateTimeMS *dt, int year, int month, int day, int hour, int minute, int second,
                   uint8_t utc);
/* As DateTimeMS_Set on a zeroed record: fields given negative are 0. */
int DateTimeMS_New(DateTimeMS *dt, int year, int month, int day, int hour, int minute, int second,
                   uint8_t utc);

/* "YYYY-MM-DD HH:MM:SS", "YYYY-MM-DD HH:MM", "YYYY-MM-DD" or "HH:MM:SS",
 * as UTC (utc not 0) or local time. 0; -1 other length; -2 date-time,
 * -3 date, -4 time layout not matched or out of range; -6 (UTC) / -5
 * (local) the derived text is not 19 characters. */
int DateTimeMS_Parse(DateTimeMS *dt, const char *text, uint8_t utc);
/* 0 and the epoch stored; -1 text or output absent; else the parse code. */
int DateTimeMS_ParseLocalToEpoch(const char *text, uint64_t *epochMs);
/* With a my_strptime format ("%Y-%m-%dT%H:%M:%S"): 0; -1 no match; -2 refused. */
int DateTimeMS_ParseCustom(DateTimeMS *dt, const char *text, uint8_t utc, const char *format);

/* A small strptime: %Y %y %m %d %e %H %M %S %b %h %B %a %A %%; no white
 * space skipped. The text after the match, or NULL when it does not match. */
const char *my_strptime(const char *text, const char *format, struct tm *tm);

/* The output is "" unless the epoch can be derived. -1 output absent or
 * too small (Date: more than 10 bytes, DateTime: at least 20); else the
 * DateTimeMS_SetEpoch result. */
int DateTimeMS_FormatLocalDate(uint64_t epochMs, char *out, size_t size);
int DateTimeMS_FormatLocalDateTime(uint64_t epochMs, char *out, size_t size);
/* The date alone when the local time is exactly midnight. */
int DateTimeMS_FormatLocalDateOrDateTime(uint64_t epochMs, char *out, size_t size);
