#include "Libs/wScheduleV2/DateTime.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

/* "%Y-%m-%d %H:%M:%S" of tm and its two halves; 0, or -1 when the text is
 * not 19 characters. */
static int DateTime_FormatHalf(const struct tm *tm, char *text, char *date, char *time)
{
    size_t length = strftime(text, DATETIME_TEXT_SIZE, "%Y-%m-%d %H:%M:%S", tm);
    if (length != 19) {
        text[0] = 0;
        return -1;
    }
    snprintf(date, DATETIME_DATE_SIZE, "%.10s", text);
    snprintf(time, DATETIME_TIME_SIZE, "%.8s", text + 11);
    return 0;
}

int DateTime_SetEpoch(DateTime *dt, int64_t seconds)
{
    memset(dt, 0, sizeof(*dt));
    dt->epoch = seconds;
    /* With a 32-bit time_t the instants past 2038 (and the 2106 mark of an
     * ended item) keep their epoch but get no texts. */
    time_t t = (time_t)seconds;
    if ((int64_t)t != seconds || !gmtime_r(&t, &dt->utc) || !localtime_r(&t, &dt->local))
        return -3;
    if (DateTime_FormatHalf(&dt->utc, dt->utcText, dt->utcDate, dt->utcTime) != 0)
        return -3;
    if (DateTime_FormatHalf(&dt->local, dt->localText, dt->localDate, dt->localTime) != 0)
        return -3;
    return 0;
}

/* mktime with the library deciding on daylight saving; -1 only when the
 * time cannot be represented (-1 itself is 1969-12-31 23:59:59 UTC). */
static int DateTime_LocalSeconds(struct tm *tm, int64_t *seconds)
{
    tm->tm_isdst = -1;
    errno = 0;
    time_t t = mktime(tm);
    if (t == (time_t)-1 && errno == EOVERFLOW)
        return -1;
    *seconds = (int64_t)t;
    return 0;
}

int DateTime_Set(DateTime *dt, int year, int month, int day, int hour, int minute, int second)
{
    struct tm tm = dt->local;
    if (year >= 0)
        tm.tm_year = year - 1900;
    if (month > 0)
        tm.tm_mon = month - 1;
    if (day >= 0)
        tm.tm_mday = day;
    if (hour >= 0)
        tm.tm_hour = hour;
    if (minute >= 0)
        tm.tm_min = minute;
    if (second >= 0)
        tm.tm_sec = second;
    int64_t seconds = 0;
    if (DateTime_LocalSeconds(&tm, &seconds) != 0)
        return -1;
    return DateTime_SetEpoch(dt, seconds);
}

int DateTime_New(DateTime *dt, int year, int month, int day, int hour, int minute, int second)
{
    memset(dt, 0, sizeof(*dt));
    dt->local.tm_mday = 1;
    return DateTime_Set(dt, year, month, day, hour, minute, second);
}

int DateTime_AddDays(DateTime *dt, int days)
{
    return DateTime_Set(dt, -1, -1, dt->local.tm_mday + days, -1, -1, -1);
}

int DateTime_Midnight(DateTime *dt)
{
    return DateTime_Set(dt, -1, -1, -1, 0, 0, 0);
}

int DateTime_AtTimeOfDay(DateTime *dt, const DateTime *day, const DateTime *timeOfDay)
{
    /* A time of day past 23:59:59 was normalised into 1970-01-02 and later;
     * those days carry over. */
    int extraDays = timeOfDay->local.tm_year == 70 && timeOfDay->local.tm_mon == 0 ? timeOfDay->local.tm_mday - 1 : 0;
    DateTime result = *day;
    int status = DateTime_Set(&result, -1, -1, day->local.tm_mday + extraDays, timeOfDay->local.tm_hour,
                              timeOfDay->local.tm_min, timeOfDay->local.tm_sec);
    if (status == 0)
        *dt = result;
    return status;
}

typedef struct DateTime_Layout {
    size_t length;
    const char *format;
    int fields;
    int failure;
} DateTime_Layout;

static const DateTime_Layout DateTime_Layouts[] = {
    {19, "%u-%u-%u %u:%u:%u", 6, -2},
    {16, "%u-%u-%u %u:%u", 5, -2},
    {10, "%u-%u-%u", 3, -3},
    {8, "%u:%u:%u", 3, -4},
};

static const DateTime_Layout *DateTime_FindLayout(size_t length)
{
    for (const DateTime_Layout &layout : DateTime_Layouts)
        if (layout.length == length)
            return &layout;
    return NULL;
}

/* The numbers of the text into tm; 0 or the layout's failure code. */
static int DateTime_Scan(const char *text, const DateTime_Layout *layout, struct tm *tm)
{
    /* sscanf stops at the first character it cannot use; the rest of the
     * text must not be silently ignored. */
    if (strspn(text, "0123456789-: ") != layout->length)
        return layout->failure;
    unsigned v[6] = {1970, 1, 1, 0, 0, 0};
    unsigned *first = layout->length == 8 ? &v[3] : v;
    if (sscanf(text, layout->format, &first[0], &first[1], &first[2], &first[3], &first[4], &first[5]) !=
        layout->fields)
        return layout->failure;
    /* Bounded so that no field overflows an int on its way to mktime. */
    for (unsigned value : v)
        if (value > 100000)
            return layout->failure;
    memset(tm, 0, sizeof(*tm));
    tm->tm_year = (int)v[0] - 1900;
    tm->tm_mon = (int)v[1] - 1;
    tm->tm_mday = (int)v[2];
    tm->tm_hour = (int)v[3];
    tm->tm_min = (int)v[4];
    tm->tm_sec = (int)v[5];
    return 0;
}

static void DateTime_KeepLocalTexts(DateTime *dt, const char *text, size_t length)
{
    if (length == 8) {
        snprintf(dt->localDate, DATETIME_DATE_SIZE, "1970-01-01");
        snprintf(dt->localTime, DATETIME_TIME_SIZE, "%s", text);
    } else {
        snprintf(dt->localDate, DATETIME_DATE_SIZE, "%.10s", text);
        snprintf(dt->localTime, DATETIME_TIME_SIZE, "%s", length > 10 ? text + 11 : "00:00:00");
    }
    snprintf(dt->localText, DATETIME_TEXT_SIZE, "%s %s", dt->localDate, dt->localTime);
}

int DateTime_Parse(DateTime *dt, const char *text)
{
    size_t length = strlen(text);
    const DateTime_Layout *layout = DateTime_FindLayout(length);
    if (!layout)
        return -1;
    DateTime value;
    memset(&value, 0, sizeof(value));
    int result = DateTime_Scan(text, layout, &value.local);
    if (result != 0)
        return result;
    if (DateTime_LocalSeconds(&value.local, &value.epoch) != 0)
        return layout->failure;
    time_t t = (time_t)value.epoch;
    if (!gmtime_r(&t, &value.utc) || DateTime_FormatHalf(&value.utc, value.utcText, value.utcDate, value.utcTime) != 0)
        return -5;
    DateTime_KeepLocalTexts(&value, text, length);
    *dt = value;
    return 0;
}
