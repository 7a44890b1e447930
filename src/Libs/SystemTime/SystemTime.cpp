/*
 * Reads the wall and monotonic clocks through g_PlatformClock, sets the wall clock, and turns
 * times into text or seconds. The millisecond readers share one helper, and the second readers
 * divide its result. Text goes to the caller's buffer or string, or to g_TimeBuffer, which the
 * next such call overwrites, so a result kept longer must be copied.
 */
#include "Libs/SystemTime/SystemTime.h"

#include "Libs/wString/wString.h"
#include "Platform/Platform.h"

#include <stdio.h>

uint8_t g_SystemTimeMS_IsSet;
char g_TimeBuffer[64];

// A failed read gives 0, which callers see as time 0. Nanoseconds are cut, not rounded: 5 s and
// 250999999 ns give 5250.
static uint64_t SystemTime_Read(clockid_t clock)
{
    struct timespec ts;
    if (g_PlatformClock.GetTime(clock, &ts) != 0)
        return 0;
    return (uint64_t)ts.tv_sec * 1000ULL + (uint64_t)ts.tv_nsec / 1000000ULL;
}

uint64_t SystemTimeMS(uint64_t *out)
{
    uint64_t ms = SystemTime_Read(CLOCK_REALTIME);
    if (out)
        *out = ms;
    return ms;
}

uint32_t SystemTime(void)
{
    return (uint32_t)(SystemTimeMS(NULL) / 1000ULL);
}

uint64_t SystemMonotonicMS(uint64_t *out)
{
    uint64_t ms = SystemTime_Read(CLOCK_MONOTONIC);
    if (out)
        *out = ms;
    return ms;
}

uint32_t SystemMonotonic(void)
{
    return (uint32_t)(SystemMonotonicMS(NULL) / 1000ULL);
}

int SetSystemTimeMS(const uint64_t *timeMs)
{
    if (!timeMs || *timeMs == 0)
        return -1;
    uint64_t target = *timeMs;
    uint64_t now = SystemTimeMS(NULL);
    // Larger minus smaller, since an unsigned difference below zero would wrap to a huge value.
    uint64_t diff = now > target ? now - target : target - now;
    if (diff < 1000) {
        g_SystemTimeMS_IsSet = 1;
        return 1;
    }
    struct timeval tv;
    tv.tv_sec = (time_t)(target / 1000ULL);
    tv.tv_usec = (suseconds_t)((target % 1000ULL) * 1000ULL);
    if (g_PlatformClock.SetTime(&tv) != 0)
        return -1;
    g_SystemTimeMS_IsSet = 1;
    return 0;
}

static void SystemTime_FormatDuration(char *out, size_t size, uint32_t seconds)
{
    // 90061 seconds give 1d 1h 1m 1s. Leading units of zero are dropped but inner ones stay, so
    // 3605 gives 1h 0m 5s.
    uint32_t days = seconds / 86400;
    uint32_t hours = seconds % 86400 / 3600;
    uint32_t minutes = seconds % 3600 / 60;
    uint32_t secs = seconds % 60;
    if (days)
        snprintf(out, size, "%ud %uh %um %us", days, hours, minutes, secs);
    else if (hours)
        snprintf(out, size, "%uh %um %us", hours, minutes, secs);
    else if (minutes)
        snprintf(out, size, "%um %us", minutes, secs);
    else
        snprintf(out, size, "%us", secs);
}

const char *seconds_to_string(uint32_t seconds)
{
    SystemTime_FormatDuration(g_TimeBuffer, sizeof(g_TimeBuffer), seconds);
    return g_TimeBuffer;
}

int time_PrintFromSeconds(wString *out, uint32_t seconds)
{
    char text[64];
    SystemTime_FormatDuration(text, sizeof(text), seconds);
    return wString_Put(out, text);
}

char *ms_time_to_string(const char *format, uint64_t ms, uint8_t utc, char *buffer, uint32_t size)
{
    if (!buffer) {
        buffer = g_TimeBuffer;
        size = sizeof(g_TimeBuffer);
    }
    if (size == 0)
        return buffer;
    time_t seconds = (time_t)(ms / 1000ULL);
    struct tm tm;
    struct tm *ok = utc == 1 ? gmtime_r(&seconds, &tm) : localtime_r(&seconds, &tm);
    buffer[0] = 0;
    // strftime gives 0 when the text does not fit and leaves the buffer undefined, so it is
    // emptied.
    if (ok && strftime(buffer, size, format ? format : "%Y-%m-%d %H:%M:%S", &tm) == 0)
        buffer[0] = 0;
    return buffer;
}

/* Days from 1970-01-01 to a civil date, counting eras of 400 years that
 * start in March so that the leap day is the last day of a year. */
int64_t my_timegm(const struct tm *tm)
{
    int64_t year = (int64_t)tm->tm_year + 1900;
    int64_t month = tm->tm_mon + 1;
    year -= month <= 2;
    // Rounds down for negative years too: -1 gives era -1, where plain division would give 0.
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t yearOfEra = year - era * 400;
    // Month lengths counted from March: 1 March gives 0, 29 February gives (153 * 11 + 2) / 5 + 28
    // = 365.
    int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + tm->tm_mday - 1;
    int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 719468 is the number of 1970-01-01 in this count, so that date gives 0.
    int64_t days = era * 146097 + dayOfEra - 719468;
    return days * 86400 + (int64_t)tm->tm_hour * 3600 + (int64_t)tm->tm_min * 60 + tm->tm_sec;
}
