/* Calendar arithmetic on day counts (proleptic Gregorian), and the US
 * zone, daylight-saving and holiday rules for the formatter. */
#include "Libs/Logics/Blocks/Solar/Clock.h"
#include "Libs/Logics/LogicBlock.h"
#include "Libs/SystemTime/SystemTime.h"

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

// Converts between seconds or days since 1970 and calendar fields, and builds formatting, scanning
// and the US rules on top. Clock_Fields splits an instant into fields, which the holiday lookup,
// the daylight-saving test and the formatter then read. A zone is applied by shifting the seconds
// before the split, so the split itself knows nothing of zones. Clock_PrintDate is a separate path
// for floating-point instants, sharing the year, month and day helpers. The state kept between
// calls is the cached zone and the overriding clock value.
static int Clock_IsLeap(int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

/* Days since 1970-01-01 of a date; era arithmetic keeps it exact for
 * negative years too. */
static int64_t Clock_DaysFromCivil(int64_t year, int64_t month, int64_t day)
{
    // Years are counted from March, so that a leap day is the last day of its year and shifts no
    // month after it. January and February therefore belong to the year before.
    year -= month <= 2;
    // Division truncates toward zero, so 399 is subtracted first to round negative years down;
    // yearOfEra then stays within 0 to 399. For 1970-01-01 the era is 4, yearOfEra 369 and
    // dayOfEra 135080, and 584388 + 135080 - 719468 gives 0.
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t yearOfEra = year - era * 400;
    int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

static int64_t Clock_CivilYear(int64_t days)
{
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t dayOfEra = z - era * 146097;
    // The leap days passed so far are taken out before dividing by 365; without that the last days
    // of a 4-, 100- or 400-year cycle would fall into the next year. Day 0 has dayOfEra 135080,
    // which gives 134991 / 365 = 369.
    int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    int64_t monthIndex = (5 * dayOfYear + 2) / 153;         /* 0 is March */
    // Month indexes 10 and 11 are January and February, which belong to the next calendar year.
    return yearOfEra + era * 400 + (monthIndex >= 10);
}

void Clock_Epoch2YearDay(int32_t days, int32_t *dayOfYear, int32_t *year)
{
    int64_t y = Clock_CivilYear(days);
    *year = (int32_t)y;
    *dayOfYear = (int32_t)(days - Clock_DaysFromCivil(y, 1, 1));
}

int32_t Clock_MonthNum(int32_t d, int32_t year)
{
    if (d <= 30)
        return 1;
    // Taking the leap day out lets one set of limits serve both kinds of year: 29 February is day
    // 59, becomes 58 and still falls below the February limit.
    if (Clock_IsLeap(year))
        d -= 1;
    if (d < 59)
        return 2;
    if (d < 90)
        return 3;
    // The formula below is one too high for this single day, 31 August: (5 * 242 + 320) / 153 is
    // exactly 10 and would give September.
    if (d == 242)
        return 8;
    return (5 * d + 320) / 153 - 1;
}

int32_t Clock_NumDay(int32_t month, int32_t day, int32_t year, int32_t mode)
{
    int leap = Clock_IsLeap(year);
    if (mode == 1) {
        if (month <= 2)
            return 31 * month + day - 32;
        // The product with 153 / 5 spreads the 30- and 31-day months from March on. 1 March gives
        // 1 + 122 - 64 = 59, or 60 in a leap year, and 31 December gives 31 + 397 - 64 = 364.
        return day + (month + 1) * 153 / 5 - (leap ? 63 : 64);
    }
    if (month == 1)
        return 31;
    if (month == 2)
        return leap ? 29 : 28;
    // From March the lengths repeat every five months as 31, 30, 31, 30, 31, so August (5 % 5 = 0)
    // has 31 days and September (1) has 30.
    return (month - 3) % 5 % 2 == 1 ? 30 : 31;
}

void Clock_PrintDate(double seconds, int32_t *year, int32_t *month, int32_t *day, int32_t *hour, int32_t *minute,
                     int32_t *second)
{
    // Rounding down puts instants before 1970 on the right day: -1 second is day -1 with 86399
    // seconds left, 23:59:59.
    int32_t days = LogicBlock_DoubleToInt32(floor(seconds / 86400.0));
    int32_t dayOfYear;
    Clock_Epoch2YearDay(days, &dayOfYear, year);
    *month = Clock_MonthNum(dayOfYear, *year);
    *day = dayOfYear + 1 - Clock_NumDay(*month, 1, *year, 1);
    int32_t s = LogicBlock_DoubleToInt32(seconds - (double)days * 86400.0);
    // When the day count was clamped the remainder can lie far outside one day; this keeps hour,
    // minute and second within their ranges.
    s = s < 0 ? 0 : s % 86400;
    *hour = s / 3600;
    *minute = (s % 3600) / 60;
    *second = s % 60;
}

int8_t Clock_GetTimeZone(void)
{
    static int zone = 9999;
    if (zone != 9999)
        return (int8_t)zone;
    // Local midnight of 2 January 1970 is converted to UTC to read the offset. Using the second
    // day keeps the instant positive in zones east of UTC, so it can't be mistaken for the -1 that
    // mktime returns on failure.
    struct tm local = {};
    local.tm_year = 70;
    local.tm_mday = 2;
    local.tm_isdst = 0;
    time_t instant = mktime(&local);
    struct tm utc;
    // A failure is answered with 0 but not cached, so the next call tries again.
    if (instant == (time_t)-1 || !gmtime_r(&instant, &utc))
        return 0;
    // West of UTC the day is still the 2nd: five hours west reads 05:00 and gives 5. East of it
    // the day is the 1st: one hour east reads 23:00 and gives -1.
    zone = utc.tm_mday == 2 ? utc.tm_hour : utc.tm_hour - 24;
    return (int8_t)zone;
}

void Clock_Fields(int64_t seconds, ClockFields *fields)
{
    // The negative branch rounds down, so that rest stays within 0 to 86399: -1 gives day -1, and
    // so does -86400.
    int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    int64_t rest = seconds - days * 86400;
    int64_t year = Clock_CivilYear(days);
    fields->year = (int32_t)year;
    fields->dayOfYear = (int32_t)(days - Clock_DaysFromCivil(year, 1, 1));
    fields->month = Clock_MonthNum(fields->dayOfYear, fields->year);
    fields->day = fields->dayOfYear + 1 - Clock_NumDay(fields->month, 1, fields->year, 1);
    fields->hour = (int32_t)(rest / 3600);
    fields->minute = (int32_t)(rest % 3600 / 60);
    fields->second = (int32_t)(rest % 60);
    // Day 0 was a Thursday, hence the 4. The second remainder lifts negative results: day -1 gives
    // 3, Wednesday.
    fields->weekday = (int32_t)(((days + 4) % 7 + 7) % 7);
}

/* The start and end of daylight saving as seconds of the (standard-time)
 * year, by the weekday of 1 January and whether the year is a leap year:
 * the second Sunday in March at 02:00 and the first Sunday in November at
 * 02:00 daylight time, 01:00 standard. */
struct ClockDaylightTable {
    int32_t start[2][7];
    int32_t end[2][7];
};

static constexpr int32_t Clock_SundayOnOrAfter(int32_t dayOfYear, int32_t january1)
{
    return dayOfYear + (7 - (january1 + dayOfYear) % 7) % 7;
}

static constexpr ClockDaylightTable Clock_MakeDaylightTable()
{
    ClockDaylightTable table{};
    for (int leap = 0; leap < 2; leap++)
        for (int january1 = 0; january1 < 7; january1++) {
            // Day 59, or 60 in a leap year, is 1 March. In a common year starting on Sunday it is
            // a Wednesday, the first Sunday is day 63 and the second day 70, 12 March.
            table.start[leap][january1] = (Clock_SundayOnOrAfter(59 + leap, january1) + 7) * 86400 + 2 * 3600;
            table.end[leap][january1] = Clock_SundayOnOrAfter(304 + leap, january1) * 86400 + 1 * 3600;
        }
    return table;
}

static constexpr ClockDaylightTable s_Daylight = Clock_MakeDaylightTable();

int Clock_IsDaylightSaving2(int64_t seconds, int zone)
{
    ClockFields fields;
    // The comparison runs in standard time, where the hour repeated in November occurs once. In
    // zone 5 the 2023 season starts at 07:00 UTC on 12 March and ends at 06:00 UTC on 5 November,
    // the end itself excluded.
    Clock_Fields(seconds - (int64_t)zone * 3600, &fields);
    int leap = Clock_IsLeap(fields.year);
    // Stepping back from today's weekday by the day of the year gives the weekday of 1 January,
    // the column of the table.
    int january1 = ((fields.weekday - fields.dayOfYear) % 7 + 7) % 7;
    int64_t ofYear = (int64_t)fields.dayOfYear * 86400 + fields.hour * 3600 + fields.minute * 60 + fields.second;
    return ofYear >= s_Daylight.start[leap][january1] && ofYear < s_Daylight.end[leap][january1];
}

/* Holidays by rule: a fixed day, or the n-th weekday of the month (n 5:
 * the last). */
typedef struct ClockHoliday {
    int8_t month;
    int8_t day;                         /* fixed day, 0 for a weekday rule */
    int8_t weekday;                     /* 0 Sunday */
    int8_t nth;
    const char *name;
} ClockHoliday;

static const ClockHoliday s_Holidays[] = {
    {1, 1, 0, 0, "New Year's Day"},
    {1, 0, 1, 3, "Martin Luther King, Jr. Day"},
    {2, 0, 1, 3, "Washington's Birthday"},
    {5, 0, 1, 5, "Memorial Day"},
    {6, 19, 0, 0, "Juneteenth National Independence Day"},
    {7, 4, 0, 0, "Independence Day"},
    {9, 0, 1, 1, "Labor Day"},
    {10, 0, 1, 2, "Columbus Day"},
    {11, 11, 0, 0, "Veterans Day"},
    {11, 0, 4, 4, "Thanksgiving"},
    {12, 25, 0, 0, "Christmas Day"},
};

const char *Clock_Holiday(const ClockFields *f)
{
    for (const ClockHoliday &h : s_Holidays) {
        if (h.month != f->month)
            continue;
        if (h.day) {
            if (h.day == f->day)
                return h.name;
            // The search has to go on here, since January and November hold both a fixed day and a
            // weekday rule.
            continue;
        }
        if (h.weekday != f->weekday)
            continue;
        // It is the last such weekday if a week later falls outside the month: 25 May qualifies
        // because 32 > 31, while 24 May does not.
        int last = f->day + 7 > Clock_NumDay(f->month, 0, f->year, 0);
        // Days 1 to 7 hold the first of any weekday, 8 to 14 the second and so on, so day 22 gives
        // 21 / 7 + 1 = 4.
        if ((h.nth == 5 && last) || (h.nth < 5 && (f->day - 1) / 7 + 1 == h.nth))
            return h.name;
    }
    return nullptr;
}

static const char *const s_Weekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday",
                                         "Saturday", nullptr};
static const char *const s_Months[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December",
                                       nullptr};
static const char *const s_Months3[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec", nullptr};

int Clock_FormatParse(char directive, const ClockFields *f, char *out, size_t size)
{
    const char *holiday;
    int hour12 = f->hour % 12 == 0 ? 12 : f->hour % 12;
    switch (directive) {
    case '%': return snprintf(out, size, "%%");
    case 'a': return snprintf(out, size, "%.3s", s_Weekdays[f->weekday]);
    case 'A': return snprintf(out, size, "%s", s_Weekdays[f->weekday]);
    case 'b': return snprintf(out, size, "%s", s_Months3[f->month - 1]);
    case 'B': return snprintf(out, size, "%s", s_Months[f->month - 1]);
    case 'd': return snprintf(out, size, "%02d", (int)f->day);
    case 'e': return snprintf(out, size, "%2d", (int)f->day);
    case 'H': return snprintf(out, size, "%02d", (int)f->hour);
    case 'I': return snprintf(out, size, "%02d", hour12);
    case 'j': return snprintf(out, size, "%03d", (int)f->dayOfYear + 1);
    case 'm': return snprintf(out, size, "%02d", (int)f->month);
    case 'M': return snprintf(out, size, "%02d", (int)f->minute);
    case 'p': return snprintf(out, size, "%s", f->hour < 12 ? "AM" : "PM");
    case 'S': return snprintf(out, size, "%02d", (int)f->second);
    case 'w': return snprintf(out, size, "%d", (int)f->weekday);
    // The second remainder keeps the two digits positive for years before 0: -1 prints as 99.
    case 'y': return snprintf(out, size, "%02d", (int)(((f->year % 100) + 100) % 100));
    case 'Y': return snprintf(out, size, "%d", (int)f->year);
    case 'v':
        holiday = Clock_Holiday(f);
        return snprintf(out, size, "%s", holiday ? holiday : "");
    default: return -1;
    }
}

/* Expands format into text (at most size - 1 characters); unknown
 * directives are copied as they stand. */
static int Clock_Format(char *text, size_t size, int64_t seconds, const char *format)
{
    if (!text || size == 0)
        return 0;
    ClockFields fields;
    Clock_Fields(seconds, &fields);
    size_t used = 0;
    text[0] = '\0';
    for (const char *p = format; *p && used + 1 < size; p++) {
        // Clock_FormatParse returns the full length of its text even if that was cut, and the copy
        // below trusts it. Every directive's text must therefore stay shorter than this buffer; a
        // longer holiday name needs a larger one.
        char piece[64];
        int length;
        // A length of 0, as from %v on an ordinary day, still consumes the directive. For an
        // unknown letter the percent sign is copied here and the letter in the next round; a lone
        // percent sign at the end is copied too.
        if (*p == '%' && p[1] && (length = Clock_FormatParse(p[1], &fields, piece, sizeof(piece))) >= 0) {
            p++;
        } else {
            piece[0] = *p;
            piece[1] = '\0';
            length = 1;
        }
        size_t room = size - 1 - used;
        size_t take = (size_t)length < room ? (size_t)length : room;
        memcpy(text + used, piece, take);
        used += take;
        text[used] = '\0';
    }
    return (int)used;
}

int Clock_Print2(char *text, size_t size, int64_t seconds, const char *format, int zone, int daylight)
{
    int64_t local = seconds - (int64_t)zone * 3600;
    // The test gets the unshifted UTC seconds because it subtracts the zone itself.
    if (daylight == 1 && Clock_IsDaylightSaving2(seconds, zone))
        local += 3600;
    return Clock_Format(text, size, local, format);
}

int Clock_Print(char *text, size_t size, int64_t seconds, const char *format, int mode)
{
    if (mode == 0)
        return Clock_Format(text, size, seconds, format);
    return Clock_Print2(text, size, seconds, format, Clock_GetTimeZone(), mode == 1);
}

// 0 means no override, so the instant 0 itself can't be set.
static int64_t s_SecondsOverride;

int64_t Clock_Seconds(void)
{
    return s_SecondsOverride ? s_SecondsOverride : (int64_t)(SystemTimeMS(nullptr) / 1000);
}

void Clock_SetSeconds(int64_t seconds)
{
    s_SecondsOverride = seconds;
}

long Clock_Clicks(void)
{
    return (long)clock();
}

typedef struct ClockZone {
    int zone;
    const char *standard;
    const char *daylight;
} ClockZone;

static const ClockZone s_Zones[] = {
    {0, "UTC", "UTC"}, {5, "EST", "EDT"}, {6, "CST", "CDT"}, {7, "MST", "MDT"}, {8, "PST", "PDT"}, {9, "YST", "YDT"},
};

int Clock_PrintZone2(char *text, int zone, int daylight)
{
    for (const ClockZone &z : s_Zones)
        if (z.zone == zone) {
            strcpy(text, daylight ? z.daylight : z.standard);
            return 0;
        }
    return -1;
}

int Clock_ScanZone2(const char *text, int *zone, int *daylight)
{
    for (const ClockZone &z : s_Zones) {
        if (strcmp(text, z.standard) == 0 || strcmp(text, z.daylight) == 0) {
            *zone = z.zone;
            *daylight = z.zone != 0 && strcmp(text, z.daylight) == 0;
            return 0;
        }
    }
    return -1;
}

int Clock_ScanMonth(const char *text)
{
    for (int i = 0; i < 12; i++) {
        char upper[16];
        size_t n = strlen(s_Months[i]);
        // The loop runs to n inclusive to copy the terminator, which is below 'a' and stays
        // unchanged. The text is compared as given, so "MAR" matches and "Mar" does not.
        for (size_t k = 0; k <= n; k++)
            upper[k] = (char)(s_Months[i][k] >= 'a' ? s_Months[i][k] - 32 : s_Months[i][k]);
        if (strcmp(text, upper) == 0 || (strlen(text) == 3 && strncmp(text, upper, 3) == 0))
            return i + 1;
    }
    return -1;
}

const char *Clock_PrintMonth(int month)
{
    return month >= 1 && month <= 12 ? s_Months[month - 1] : nullptr;
}

const char *Clock_PrintMonth3(int month)
{
    return month >= 1 && month <= 12 ? s_Months3[month - 1] : nullptr;
}

int Clock_ScanDate(int64_t *seconds, int32_t year, int32_t month, int32_t day)
{
    *seconds = 0;
    // The month has to be checked before Clock_NumDay is asked for its length, as that function
    // gives a length for numbers outside 1 to 12 too.
    if (month < 1 || month > 12 || day < 1 || day > Clock_NumDay(month, 0, year, 0))
        return -1;
    *seconds = Clock_DaysFromCivil(year, month, day) * 86400;
    return 0;
}

int Clock_ScanDateNumber(int64_t *seconds, const char *text)
{
    size_t length = strlen(text);
    if (length < 4 || length > 14 || length % 2 != 0 || strspn(text, "0123456789") != length)
        return 1;
    // These defaults remain for fields the text leaves out: "2024" is 2024-01-01 00:00:00 and
    // "202402291230" is 12:30 on 29 February. The 14-character limit keeps the index within the
    // six fields.
    int32_t field[6] = {0, 1, 1, 0, 0, 0};
    for (size_t i = 0, at = 0; at < length; i++) {
        size_t width = i == 0 ? 4 : 2;
        int32_t value = 0;
        for (size_t k = 0; k < width; k++)
            value = value * 10 + (text[at + k] - '0');
        field[i] = value;
        at += width;
    }
    // Clock_ScanDate comes last, so a bad time field leaves *seconds untouched, whereas a bad date
    // sets it to 0.
    if (field[3] > 23 || field[4] > 59 || field[5] > 59 || Clock_ScanDate(seconds, field[0], field[1], field[2]) != 0)
        return 1;
    *seconds += field[3] * 3600 + field[4] * 60 + field[5];
    return 0;
}

int GetIndexFromStr(const char *text, const char *const *list, int *index)
{
    *index = -1;
    for (int i = 0; list[i]; i++)
        if (strcmp(text, list[i]) == 0) {
            *index = i;
            break;
        }
    return *index;
}
