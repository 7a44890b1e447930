/* The one place where the operating system's clocks are read and set.
 * All times are 64-bit milliseconds: monotonic for periods and time-outs,
 * wall clock (since 1970 UTC) for calendars, files and messages. */
#pragma once

#include <stdint.h>
#include <time.h>

struct wString;

/* 1 once SetSystemTimeMS was given a nonzero time; never cleared. */
extern uint8_t g_SystemTimeMS_IsSet;
/* Holds seconds_to_string and ms_time_to_string results (64 bytes). */
extern char g_TimeBuffer[64];

uint64_t SystemTimeMS(uint64_t *out);
uint32_t SystemTime(void);
uint64_t SystemMonotonicMS(uint64_t *out);
uint32_t SystemMonotonic(void);

/* 1 the clock already reads within 1000 ms (unchanged), 0 set, -1 failed or
 * no time given (a missing time must never set the clock to 1970). */
int SetSystemTimeMS(const uint64_t *timeMs);

const char *seconds_to_string(uint32_t seconds);
int time_PrintFromSeconds(struct wString *out, uint32_t seconds);
/* NULL format: "%Y-%m-%d %H:%M:%S"; NULL buffer: g_TimeBuffer. UTC only for a
 * utc of exactly 1, local time otherwise. */
char *ms_time_to_string(const char *format, uint64_t ms, uint8_t utc, char *buffer, uint32_t size);
/* Seconds since 1970 of a broken-down UTC time; 64-bit, so past 2038. */
int64_t my_timegm(const struct tm *tm);
