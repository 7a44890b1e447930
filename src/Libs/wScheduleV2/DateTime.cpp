#include "Libs/wScheduleV2/DateTime.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

/* Every schedule search makes thousands of these values; the texts are
 * written digit by digit and the UTC half is plain calendar arithmetic,
 * giving what strftime "%Y-%m-%d %H:%M:%S" and gmtime give, without the
 * library's locale, format and time-zone work on every value. Only local
 * time (a zone's rules) is left to the library. */

static char *DateTime_TwoDigits(char *at, int value)
{
    at[0] = (char)('0' + value / 10 % 10);
    at[1] = (char)('0' + value % 10);
    return at + 2;
}

/* The year as %Y writes it: its decimal digits, no padding, a minus sign
 * before a year below 0. The number of characters, or 0 past 6. */
static size_t DateTime_YearText(long long year, char out[6])
{
    char digits[24];
    size_t n = 0;
    unsigned long long magnitude = year < 0 ? 0ULL - (unsigned long long)year : (unsigned long long)year;
    do {
        digits[n++] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    size_t length = n + (year < 0);
    if (length > 6)
        return 0;
    size_t at = 0;
    if (year < 0)
        out[at++] = '-';
    while (n)
        out[at++] = digits[--n];
    return length;
}

/* "%Y-%m-%d %H:%M:%S" of tm and its two halves; 0, or -1 when the text is
 * not 19 characters (a year that is not 4 characters long). */
static int DateTime_FormatHalf(const struct tm *tm, char *text, char *date, char *time)
{
    char *at = text;
    int year = tm->tm_year + 1900;
    if (tm->tm_year >= 1000 - 1900 && tm->tm_year <= 9999 - 1900) {
        at = DateTime_TwoDigits(at, year / 100);
        at = DateTime_TwoDigits(at, year % 100);
    } else {
        /* Only years -999 to -100 also come out 4 characters long. */
        char digits[6];
        if (DateTime_YearText((long long)tm->tm_year + 1900, digits) != 4) {
            text[0] = 0;
            return -1;
        }
        memcpy(at, digits, 4);
        at += 4;
    }
    *at++ = '-';
    at = DateTime_TwoDigits(at, tm->tm_mon + 1);
    *at++ = '-';
    at = DateTime_TwoDigits(at, tm->tm_mday);
    *at++ = ' ';
    at = DateTime_TwoDigits(at, tm->tm_hour);
    *at++ = ':';
    at = DateTime_TwoDigits(at, tm->tm_min);
    *at++ = ':';
    at = DateTime_TwoDigits(at, tm->tm_sec);
    *at = 0;
    memcpy(date, text, 10);
    date[10] = 0;
    memcpy(time, text + 11, 8);
    time[8] = 0;
    return 0;
}

/* Days since 1970-01-01 of a proleptic Gregorian date (month 1-12). */
static int64_t DateTime_DaysFromCivil(int64_t year, unsigned month, unsigned day)
{
    year -= month <= 2;
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    unsigned yearOfEra = (unsigned)(year - era * 400);
    unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + (int64_t)dayOfEra - 719468;
}

static void DateTime_CivilFromDays(int64_t days, int64_t *year, unsigned *month, unsigned *day)
{
    days += 719468;
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    unsigned dayOfEra = (unsigned)(days - era * 146097);
    unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    unsigned shifted = (5 * dayOfYear + 2) / 153;
    *day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    *month = shifted < 10 ? shifted + 3 : shifted - 9;
    *year = (int64_t)yearOfEra + era * 400 + (*month <= 2);
}

/* What gmtime_r gives, zone name included; 0, or -1 when the year does not
 * fit the record. */
static int DateTime_BreakDownUtc(int64_t seconds, struct tm *tm)
{
    static const char *s_UtcZone;
    if (!s_UtcZone) {
        time_t zero = 0;
        struct tm epoch;
        s_UtcZone = gmtime_r(&zero, &epoch) ? epoch.tm_zone : "GMT";
    }
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        days--;
    }
    int64_t year = 0;
    unsigned month = 0, day = 0;
    DateTime_CivilFromDays(days, &year, &month, &day);
    if (year - 1900 < INT_MIN || year - 1900 > INT_MAX)
        return -1;
    memset(tm, 0, sizeof(*tm));
    tm->tm_sec = (int)(rest % 60);
    tm->tm_min = (int)(rest / 60 % 60);
    tm->tm_hour = (int)(rest / 3600);
    tm->tm_mday = (int)day;
    tm->tm_mon = (int)month - 1;
    tm->tm_year = (int)(year - 1900);
    int64_t weekday = (days + 4) % 7;
    tm->tm_wday = (int)(weekday < 0 ? weekday + 7 : weekday);
    tm->tm_yday = (int)(days - DateTime_DaysFromCivil(year, 1, 1));
    tm->tm_isdst = 0;
    tm->tm_gmtoff = 0;
    tm->tm_zone = s_UtcZone;
    return 0;
}

/* The record of an instant whose local broken-down time is already known
 * (local, or null to ask the library). */
static int DateTime_Fill(DateTime *dt, int64_t seconds, const struct tm *local)
{
    memset(dt, 0, sizeof(*dt));
    dt->epoch = seconds;
    /* With a 32-bit time_t the instants past 2038 (and the 2106 mark of an
     * ended item) keep their epoch but get no texts. */
    time_t t = (time_t)seconds;
    if ((int64_t)t != seconds || DateTime_BreakDownUtc(seconds, &dt->utc) != 0)
        return -3;
    if (local)
        dt->local = *local;
    else if (!localtime_r(&t, &dt->local))
        return -3;
    if (DateTime_FormatHalf(&dt->utc, dt->utcText, dt->utcDate, dt->utcTime) != 0)
        return -3;
    if (DateTime_FormatHalf(&dt->local, dt->localText, dt->localDate, dt->localTime) != 0)
        return -3;
    return 0;
}

int DateTime_SetEpoch(DateTime *dt, int64_t seconds)
{
    return DateTime_Fill(dt, seconds, NULL);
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
    /* mktime left in tm the library's local time of the instant it found. */
    return DateTime_Fill(dt, seconds, &tm);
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
    if ((int64_t)(time_t)value.epoch != value.epoch || DateTime_BreakDownUtc(value.epoch, &value.utc) != 0 ||
        DateTime_FormatHalf(&value.utc, value.utcText, value.utcDate, value.utcTime) != 0)
        return -5;
    DateTime_KeepLocalTexts(&value, text, length);
    *dt = value;
    return 0;
}
