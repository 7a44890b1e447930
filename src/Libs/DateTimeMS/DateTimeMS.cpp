/*
 * Converts between epoch milliseconds, broken-down times and fixed-layout texts, in UTC and in
 * local time. DateTimeMS_SetEpoch fills a record from an epoch; the Add functions, DateTimeMS_Set
 * and DateTimeMS_SetTM reduce their input to an epoch and finish there, so they share its refusal
 * while the time zone is not applied. DateTimeMS_Parse goes the other way: it takes one half from
 * the text, derives the epoch and then the other half, without that check. Day and month moves
 * pass through the local calendar, second to hour moves through plain epoch arithmetic. New
 * contents are built in a temporary record and copied whole once every step has succeeded.
 */
#include "Libs/DateTimeMS/DateTimeMS.h"

#include "Libs/NLog/NLog.h"
#include "Libs/SystemTime/SystemTime.h"
#include "VaruRori.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

static const char DateTimeMS_Tag[] = "DateTimeMS";

/* Seconds whose milliseconds still fit the unsigned 64-bit epoch. */
static constexpr int64_t DATETIMEMS_MAX_SECONDS = (int64_t)(UINT64_MAX / 1000ULL);

static const char *const DateTimeMS_MonthNames[] = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
static const char *const DateTimeMS_WeekdayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

/* The date is the first 10 characters of the text and the time the 8 from
 * position 11. */
static void DateTimeMS_SplitText(const char *text, char *date, char *time)
{
    // The precision caps what is copied, so anything behind the seconds is dropped: "2024-03-05
    // 14:07:09.250" gives "2024-03-05" and "14:07:09".
    snprintf(date, DATETIMEMS_DATE_SIZE, "%.10s", text);
    // The length test keeps the offset from pointing past the end of a short text; the time then
    // becomes an empty string.
    snprintf(time, DATETIMEMS_TIME_SIZE, "%.8s", strlen(text) > 11 ? text + 11 : "");
}

/* Text of a broken-down time; with milliseconds unless ms is negative. */
static void DateTimeMS_FormatHalf(const struct tm *tm, int ms, char *text, char *date, char *time)
{
    // strftime returns 0 and leaves the buffer undefined when the text does not fit, so the
    // terminator written at that length turns a failure into an empty text.
    size_t length = strftime(text, DATETIMEMS_TEXT_SIZE, "%Y-%m-%d %H:%M:%S", tm);
    text[length] = 0;
    // The caller passes a remainder below 1000, so the milliseconds always take three digits: 7
    // becomes ".007".
    if (ms >= 0)
        snprintf(text + length, DATETIMEMS_TEXT_SIZE - length, ".%03u", (unsigned)ms);
    DateTimeMS_SplitText(text, date, time);
}

int DateTimeMS_SetEpoch(DateTimeMS *dt, uint64_t epochMs)
{
    if (!dt || !g_VaruRori.timeZoneApplied)
        return -1;
    // Both halves are built in this temporary record, so a conversion that fails leaves the
    // caller's record as it was.
    DateTimeMS value;
    memset(&value, 0, sizeof(value));
    value.epoch = epochMs;
    // Splits the epoch into whole seconds and a remainder: 1500 gives 1 second and 500 ms. The
    // broken-down times hold no milliseconds, so the remainder reaches only the two full texts and
    // the epoch itself.
    time_t seconds = (time_t)(epochMs / 1000ULL);
    int ms = (int)(epochMs % 1000ULL);
    if (!localtime_r(&seconds, &value.local) || !gmtime_r(&seconds, &value.utc))
        return -1;
    DateTimeMS_FormatHalf(&value.utc, ms, value.utcText, value.utcDate, value.utcTime);
    DateTimeMS_FormatHalf(&value.local, ms, value.localText, value.localDate, value.localTime);
    *dt = value;
    return 0;
}

int DateTimeMS_Clear(DateTimeMS *dt)
{
    if (!dt)
        return -1;
    // The zeroing stands even when DateTimeMS_SetEpoch refuses: the caller then gets -1 and a
    // record with epoch 0 and empty texts.
    memset(dt, 0, sizeof(*dt));
    return DateTimeMS_SetEpoch(dt, 0);
}

int DateTimeMS_Now(DateTimeMS *dt)
{
    if (!dt)
        return -1;
    DateTimeMS now;
    int result = DateTimeMS_SetEpoch(&now, SystemTimeMS(NULL));
    if (result == 0)
        *dt = now;
    return result;
}

/* The epoch is unsigned: a move before 1970 or past its end would wrap into
 * a date half a billion years away, so it is refused instead. */
static int DateTimeMS_AddMilliseconds(DateTimeMS *dt, int64_t count, int64_t unit)
{
    // Dividing the limits by the unit tests the product before it is formed, since a signed
    // overflow in count * unit would be undefined. The unit must be positive; with 1000 the
    // largest accepted count is 9223372036854775.
    if (!dt || count > INT64_MAX / unit || count < INT64_MIN / unit)
        return -1;
    int64_t delta = count * unit;
    uint64_t epoch = dt->epoch;
    if (delta >= 0) {
        // Compares with the room left above the epoch, because the sum itself would already have
        // wrapped.
        if (epoch > UINT64_MAX - (uint64_t)delta)
            return -1;
        return DateTimeMS_SetEpoch(dt, epoch + (uint64_t)delta);
    }
    // Negated in unsigned arithmetic because INT64_MIN has no positive int64_t counterpart; a
    // delta of -5000 gives 5000. Moving back by exactly the epoch is allowed and lands on 0.
    uint64_t back = 0ULL - (uint64_t)delta;
    if (back > epoch)
        return -1;
    return DateTimeMS_SetEpoch(dt, epoch - back);
}

int DateTimeMS_AddSeconds(DateTimeMS *dt, int64_t count)
{
    return DateTimeMS_AddMilliseconds(dt, count, 1000);
}

int DateTimeMS_AddMinutes(DateTimeMS *dt, int64_t count)
{
    return DateTimeMS_AddMilliseconds(dt, count, 60000);
}

int DateTimeMS_AddHours(DateTimeMS *dt, int64_t count)
{
    return DateTimeMS_AddMilliseconds(dt, count, 3600000);
}

/* The sum goes straight into the broken-down time rather than through
 * DateTimeMS_Set, which would take a negative result for "keep the field"
 * and silently not move at all. */
static int DateTimeMS_AddToLocalField(DateTimeMS *dt, int *field, int32_t count, struct tm *tm)
{
    // The field must point into *tm, since that is the structure handed on below. The sum is
    // formed in 64 bits and may leave the calendar range, but not that of int: day 31 plus 1 is
    // stored as 32 and becomes the first of the next month during normalization.
    int64_t sum = (int64_t)*field + count;
    if (sum > INT_MAX || sum < INT_MIN)
        return -1;
    *field = (int)sum;
    return DateTimeMS_SetTM(dt, tm, 0);
}

int DateTimeMS_AddDays(DateTimeMS *dt, int32_t count)
{
    if (!dt)
        return -1;
    // Works on a copy, so a refused move leaves the record's own local fields untouched.
    struct tm tm = dt->local;
    return DateTimeMS_AddToLocalField(dt, &tm.tm_mday, count, &tm);
}

int DateTimeMS_AddMonths(DateTimeMS *dt, int32_t count)
{
    if (!dt)
        return -1;
    // Only the month is moved and the day is kept, so a day the target month lacks runs over into
    // the next one: 31 January 2024 plus one month is 31 February, which normalizes to 2 March.
    struct tm tm = dt->local;
    return DateTimeMS_AddToLocalField(dt, &tm.tm_mon, count, &tm);
}

int64_t DateTimeMS_Diff(const DateTimeMS *a, const DateTimeMS *b)
{
    // The unsigned difference wraps when b is earlier and the cast turns it back into a negative
    // number: a at 5000 and b at 2000 give -3000. Both pointers must be valid.
    return (int64_t)(b->epoch - a->epoch);
}

/* my_timegm counts days linearly, so any day, hour, minute or second is
 * fine, but the month has to be brought into 0-11 first. 0, or -1 when the
 * year no longer fits. */
static int DateTimeMS_UtcSeconds(const struct tm *tm, int64_t *seconds)
{
    int64_t month = tm->tm_mon;
    // Rounds towards minus infinity, which plain division would not do for negative months. Month
    // 14 carries 1 and leaves 2; month -1 carries -1 and leaves 11, December of the year before;
    // month -12 carries -1 and leaves 0.
    int64_t carry = month >= 0 ? month / 12 : -((11 - month) / 12);
    int64_t year = (int64_t)tm->tm_year + carry;
    if (year > INT_MAX || year < INT_MIN)
        return -1;
    struct tm normal = *tm;
    normal.tm_year = (int)year;
    normal.tm_mon = (int)(month - carry * 12);
    *seconds = my_timegm(&normal);
    return 0;
}

static int DateTimeMS_LocalSeconds(struct tm *tm, int64_t *seconds)
{
    // A result of -1 is also the valid instant one second before the epoch, so errno has to be
    // cleared first and only -1 together with EOVERFLOW counts as failure.
    errno = 0;
    time_t t = mktime(tm);
    if (t == (time_t)-1 && errno == EOVERFLOW)
        return -1;
    *seconds = (int64_t)t;
    return 0;
}

int DateTimeMS_SetTM(DateTimeMS *dt, const struct tm *tm, uint8_t utc)
{
    if (!dt || !tm)
        return -1;
    // Only the six calendar fields are taken over; weekday, day of the year and daylight-saving
    // flag of the input play no part. The copy also keeps mktime, which normalizes in place, away
    // from the caller's structure.
    struct tm half;
    memset(&half, 0, sizeof(half));
    half.tm_sec = tm->tm_sec;
    half.tm_min = tm->tm_min;
    half.tm_hour = tm->tm_hour;
    half.tm_mday = tm->tm_mday;
    half.tm_mon = tm->tm_mon;
    half.tm_year = tm->tm_year;
    // With -1 mktime works out daylight saving for the target date itself. Carrying over the old
    // flag would shift the clock time by an hour when a move crosses a change.
    half.tm_isdst = utc ? 0 : -1;

    int64_t seconds = 0;
    int converted = utc ? DateTimeMS_UtcSeconds(&half, &seconds) : DateTimeMS_LocalSeconds(&half, &seconds);
    // The upper bound keeps the multiplication by 1000 further down from overflowing the unsigned
    // epoch.
    if (converted != 0 || seconds > DATETIMEMS_MAX_SECONDS) {
        NLOG_ERR(DateTimeMS_Tag, "DateTimeMS_SetTM: time out of range");
        return -1;
    }
    // Exactly 0 takes this path too; its value does not change, but the warning is logged.
    if (seconds <= 0) {
        NLOG_WRN(DateTimeMS_Tag, "SetTM: Non-positive epoch (%llu), clamping to 0", (unsigned long long)seconds);
        seconds = 0;
    }
    int result = DateTimeMS_SetEpoch(dt, (uint64_t)seconds * 1000ULL);
    if (result != 0) {
        NLOG_ERR(DateTimeMS_Tag, "DateTimeMS_SetTM: DateTimeMS_SetEpoch failed: %d", result);
        return -1;
    }
    return 0;
}

int DateTimeMS_Set(DateTimeMS *dt, int year, int month, int day, int hour, int minute, int second,
                   uint8_t utc)
{
    if (!dt)
        return -1;
    // The half chosen here supplies the fields whose arguments are negative, so the same call can
    // keep a different hour for UTC than for local time.
    struct tm tm = utc ? dt->utc : dt->local;
    // struct tm counts years from 1900 and months from 0, so 2024 is stored as 124 and March as 2.
    // Zero counts as given: day 0 normalizes to the last day of the month before.
    if (year >= 0)
        tm.tm_year = year - 1900;
    if (month >= 0)
        tm.tm_mon = month - 1;
    if (day >= 0)
        tm.tm_mday = day;
    if (hour >= 0)
        tm.tm_hour = hour;
    if (minute >= 0)
        tm.tm_min = minute;
    if (second >= 0)
        tm.tm_sec = second;
    return DateTimeMS_SetTM(dt, &tm, utc);
}

int DateTimeMS_New(DateTimeMS *dt, int year, int month, int day, int hour, int minute, int second,
                   uint8_t utc)
{
    if (!dt)
        return -1;
    // A zeroed structure means January 1900 with day 0, so an omitted year ends up before 1970 and
    // is clamped, and an omitted day gives the last day of the previous month: year 2024, month 3
    // and day -1 yield 29 February.
    memset(dt, 0, sizeof(*dt));
    return DateTimeMS_Set(dt, year, month, day, hour, minute, second, utc);
}

/* An unsigned decimal of 1 to maxDigits digits. Capping the digits keeps
 * text from a web service from overflowing the field, and a number that
 * runs on past the cap is refused rather than split. */
static int DateTimeMS_ReadNumber(const char **text, int maxDigits, int *value)
{
    // Reads through its own pointer; the caller's position and value change only on success. With
    // two digits allowed, "7:" gives 7 and stops at the colon, while "123" is refused.
    const char *p = *text;
    int number = 0;
    int digits = 0;
    while (digits < maxDigits && *p >= '0' && *p <= '9') {
        number = number * 10 + (*p - '0');
        p++;
        digits++;
    }
    if (digits == 0 || (*p >= '0' && *p <= '9'))
        return -1;
    *value = number;
    *text = p;
    return 0;
}

/* Reads the whole text against a layout in which a digit stands for a
 * number of at most that many digits and anything else for itself. The
 * count of numbers read, or -1 when the text does not match. */
static int DateTimeMS_ReadLayout(const char *text, const char *layout, int *values)
{
    int count = 0;
    // The array needs one slot for each digit in the layout. A text that ends early fails at its
    // terminator, which is neither a digit nor a layout character, so reading never goes on behind
    // it.
    for (; *layout; layout++) {
        if (*layout >= '1' && *layout <= '9') {
            if (DateTimeMS_ReadNumber(&text, *layout - '0', &values[count]) != 0)
                return -1;
            count++;
        } else if (*text++ != *layout) {
            return -1;
        }
    }
    return *text ? -1 : count;
}

// The length selects the entry; the failure code is returned both for a text that does not match
// and for an instant before 1970.
typedef struct DateTimeMS_Layout {
    size_t length;
    const char *layout;
    int failure;
} DateTimeMS_Layout;

// Each length equals the widest text its layout can match. A text of that length therefore matches
// only with every number at full width, which is what makes the fixed offsets in
// DateTimeMS_ParseHalf valid.
static const DateTimeMS_Layout DateTimeMS_Layouts[] = {
    {19, "4-2-2 2:2:2", -2},
    {16, "4-2-2 2:2", -2},
    {10, "4-2-2", -3},
    {8, "2:2:2", -4},
};

/* The parsed half: the fields as read and the texts cut from the input. */
static int DateTimeMS_ParseHalf(const char *text, const DateTimeMS_Layout *layout, struct tm *tm, char *full,
                                char *date, char *time)
{
    size_t length = layout->length;
    // The defaults stand in for what the layout lacks: a date alone is midnight, and a time alone
    // is written from index 3 on, so 1 January 1970 stays in front of it.
    int values[6] = {1970, 1, 1, 0, 0, 0};
    int *first = length == 8 ? &values[3] : values;
    if (DateTimeMS_ReadLayout(text, layout->layout, first) < 0)
        return layout->failure;

    memset(tm, 0, sizeof(*tm));
    tm->tm_year = values[0] - 1900;
    tm->tm_mon = values[1] - 1;
    tm->tm_mday = values[2];
    tm->tm_hour = values[3];
    tm->tm_min = values[4];
    tm->tm_sec = values[5];
    tm->tm_isdst = -1;
    if (length == 8) {
        snprintf(date, DATETIMEMS_DATE_SIZE, "1970-01-01");
        snprintf(time, DATETIMEMS_TIME_SIZE, "%s", text);
    } else {
        // The texts are the input's own characters, so the 16-character layout leaves a time such
        // as "14:07" without seconds.
        snprintf(date, DATETIMEMS_DATE_SIZE, "%.10s", text);
        snprintf(time, DATETIMEMS_TIME_SIZE, "%s", length > 11 ? text + 11 : "00:00:00");
    }
    snprintf(full, DATETIMEMS_TEXT_SIZE, "%s %s", date, time);
    return 0;
}

int DateTimeMS_Parse(DateTimeMS *dt, const char *text, uint8_t utc)
{
    if (!dt || !text)
        return -1;
    // Cleared before anything is read, so after a failure the record is zeroed rather than
    // unchanged. The text must therefore not lie inside the record being filled.
    memset(dt, 0, sizeof(*dt));
    DateTimeMS value;
    memset(&value, 0, sizeof(value));
    const DateTimeMS_Layout *layout = NULL;
    for (const DateTimeMS_Layout &candidate : DateTimeMS_Layouts)
        if (candidate.length == strlen(text))
            layout = &candidate;
    if (!layout)
        return -1;
    // The input fills one half and the other is derived from the resulting instant; these pointers
    // let both directions share the code below.
    struct tm *parsed = utc ? &value.utc : &value.local;
    struct tm *derived = utc ? &value.local : &value.utc;
    char *derivedText = utc ? value.localText : value.utcText;
    int result = utc ? DateTimeMS_ParseHalf(text, layout, parsed, value.utcText, value.utcDate, value.utcTime)
                     : DateTimeMS_ParseHalf(text, layout, parsed, value.localText, value.localDate, value.localTime);
    if (result != 0)
        return result;

    // Both calls also normalize the parsed structure in place and fill in its weekday and day of
    // the year.
    time_t seconds = utc ? timegm(parsed) : mktime(parsed);
    /* The epoch is unsigned: an instant before 1970 (or one the library
     * cannot place) has no value to hold, so the layout is refused. */
    if (seconds < 0)
        return layout->failure;
    value.epoch = (uint64_t)seconds * 1000ULL;
    if (!(utc ? localtime_r(&seconds, derived) : gmtime_r(&seconds, derived)))
        return utc ? -6 : -5;
    size_t length = strftime(derivedText, DATETIMEMS_TEXT_SIZE, "%Y-%m-%d %H:%M:%S", derived);
    // 19 characters is the full date and time with a four-digit year. Local 9999-12-31 23:59:59 in
    // a zone behind UTC derives the year 10000, is one character longer and is refused.
    if (length != 19)
        return utc ? -6 : -5;
    if (utc)
        DateTimeMS_SplitText(value.localText, value.localDate, value.localTime);
    else
        DateTimeMS_SplitText(value.utcText, value.utcDate, value.utcTime);
    *dt = value;
    return 0;
}

int DateTimeMS_ParseLocalToEpoch(const char *text, uint64_t *epochMs)
{
    if (!text || !epochMs)
        return -1;
    DateTimeMS value;
    int result = DateTimeMS_Parse(&value, text, 0);
    // The output is written only on success, so a caller can preset it with a fallback value.
    if (result == 0)
        *epochMs = value.epoch;
    return result;
}

int DateTimeMS_ParseCustom(DateTimeMS *dt, const char *text, uint8_t utc, const char *format)
{
    if (!dt)
        return -1;
    struct tm tm;
    memset(&tm, 0, sizeof(tm));
    tm.tm_sec = tm.tm_min = tm.tm_hour = tm.tm_mday = tm.tm_mon = tm.tm_year = -1;
    // Only NULL counts as a mismatch; text left over behind the format is accepted, such as the
    // "Z" in "2024-03-05T14:07:09Z" with a format ending in %S.
    if (!my_strptime(text, format, &tm))
        return -1;
    // Comes after the match, so a text that does not fit leaves the record alone, while a refusal
    // by DateTimeMS_SetTM (-2) leaves it cleared.
    DateTimeMS_Clear(dt);
    int result = DateTimeMS_SetTM(dt, &tm, utc);
    if (result != 0) {
        NLOG_ERR(DateTimeMS_Tag, "DateTimeMS_ParseCustom: DateTimeMS_SetTM failed: %d", result);
        return -2;
    }
    return 0;
}

/* The index of the three-letter name at the text, compared without case,
 * or -1. */
static int DateTimeMS_MatchName(const char *text, const char *const *names, int count)
{
    for (int i = 0; i < count; i++)
        if (strncasecmp(text, names[i], 3) == 0)
            return i;
    return -1;
}

/* One conversion at *text; 0, or -1 when it does not match. */
static int DateTimeMS_Convert(char conversion, const char **text, struct tm *tm)
{
    int value = 0;
    int index = 0;
    switch (conversion) {
    case 'Y':
        if (DateTimeMS_ReadNumber(text, 4, &value) != 0)
            return -1;
        tm->tm_year = value - 1900;
        return 0;
    case 'y':
        if (DateTimeMS_ReadNumber(text, 2, &value) != 0)
            return -1;
        // Two-digit years turn at 69: 68 is stored as 168, the year 2068, and 69 stays 69, the
        // year 1969.
        tm->tm_year = value < 69 ? value + 100 : value;
        return 0;
    case 'm':
    case 'd':
    case 'e':
    case 'H':
    case 'M':
    case 'S':
        // One or two digits are accepted and the range is not checked here: month 13 is stored as
        // 12, and DateTimeMS_SetTM later carries it into January of the next year.
        if (DateTimeMS_ReadNumber(text, 2, &value) != 0)
            return -1;
        if (conversion == 'm')
            tm->tm_mon = value - 1;
        else if (conversion == 'H')
            tm->tm_hour = value;
        else if (conversion == 'M')
            tm->tm_min = value;
        else if (conversion == 'S')
            tm->tm_sec = value;
        else
            tm->tm_mday = value;
        return 0;
    case 'b':
    case 'h':
    case 'B':
        index = DateTimeMS_MatchName(*text, DateTimeMS_MonthNames, 12);
        if (index >= 0) {
            tm->tm_mon = index;
            *text += 3;
        }
        return 0;
    case 'a':
    case 'A':
        index = DateTimeMS_MatchName(*text, DateTimeMS_WeekdayNames, 7);
        if (index >= 0) {
            tm->tm_wday = index;
            *text += 3;
        }
        return 0;
    case '%':
        if (**text != '%')
            return -1;
        (*text)++;
        return 0;
    default:
        return -1;
    }
}

const char *my_strptime(const char *text, const char *format, struct tm *tm)
{
    if (!text || !format || !tm)
        return NULL;
    for (; *format; format++) {
        if (*format != '%') {
            if (*text != *format)
                return NULL;
            text++;
            continue;
        }
        // A lone '%' at the end of the format hands the terminator to DateTimeMS_Convert, which
        // refuses it, so the loop returns before its own increment could step past the end.
        format++;
        if (DateTimeMS_Convert(*format, &text, tm) != 0)
            return NULL;
    }
    return text;
}

/* withTime: 0 the date, 1 date and time, 2 the date alone at midnight. */
static int DateTimeMS_FormatLocal(uint64_t epochMs, char *out, size_t size, int withTime)
{
    // Emptied before the conversion, so a refusal leaves "" behind; the callers have already made
    // sure that the buffer holds the longest text.
    out[0] = 0;
    DateTimeMS value;
    int result = DateTimeMS_SetEpoch(&value, epochMs);
    if (result != 0)
        return result;
    // The compared time has whole seconds only, so half a second past midnight still counts as
    // midnight.
    if (withTime == 0 || (withTime == 2 && strcmp(value.localTime, "00:00:00") == 0))
        snprintf(out, size, "%s", value.localDate);
    else
        snprintf(out, size, "%s %s", value.localDate, value.localTime);
    return 0;
}

int DateTimeMS_FormatLocalDate(uint64_t epochMs, char *out, size_t size)
{
    if (!out || size <= 10)
        return -1;
    return DateTimeMS_FormatLocal(epochMs, out, size, 0);
}

int DateTimeMS_FormatLocalDateTime(uint64_t epochMs, char *out, size_t size)
{
    if (!out || size < 20)
        return -1;
    return DateTimeMS_FormatLocal(epochMs, out, size, 1);
}

int DateTimeMS_FormatLocalDateOrDateTime(uint64_t epochMs, char *out, size_t size)
{
    if (!out || size < 20)
        return -1;
    return DateTimeMS_FormatLocal(epochMs, out, size, 2);
}
