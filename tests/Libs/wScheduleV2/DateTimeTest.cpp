/* The second-resolution date-time record: texts by length, local midnight,
 * days counted in the local calendar across daylight-saving changes. */
#include "Libs/wScheduleV2/DateTime.h"
#include "ScheduleTestSupport.h"

#include <gtest/gtest.h>

#include <iterator>
#include <stdio.h>
#include <string.h>
#include <string>
#include <time.h>
#include <vector>

namespace {

// One text and the return code DateTime_Parse must give for it. The epoch and local text are
// compared only when the code is 0, so failing rows fill them with 0 and nullptr.
struct ParseCase {
    const char *text;
    int code;
    int64_t epoch;              /* when code is 0 */
    const char *localText;
};

}  // namespace

TEST_F(ScheduleTest, DateTimeParsesByLength)
{
    // The failure codes tell the forms apart: -1 for a length that fits none of them, -2 for a
    // date with a time whose digits are unreadable, -3 for a date alone, -4 for a time alone. For
    // 00:30:00 the local zone is one hour ahead of UTC in January 1970, so the instant is 1800 -
    // 3600 = -1800.
    const ParseCase cases[] = {
        {"2025-06-01 08:15:30", 0, Local(2025, 6, 1, 8, 15, 30), "2025-06-01 08:15:30"},
        {"2025-06-01 08:15", 0, Local(2025, 6, 1, 8, 15), "2025-06-01 08:15"},
        {"2025-06-01", 0, Local(2025, 6, 1), "2025-06-01 00:00:00"},
        /* A time of day lies on 1970-01-01, before the epoch here. */
        {"00:30:00", 0, -1800, "1970-01-01 00:30:00"},
        {"24:00:00", 0, 86400 - 3600, "1970-01-01 24:00:00"},
        {"12:00", -1, 0, nullptr},
        {"2025-06-01T08", -1, 0, nullptr},
        {"2025-06-01 xx:15:30", -2, 0, nullptr},
        {"2025-06-01 08:1x", -2, 0, nullptr},
        {"2025-xx-01", -3, 0, nullptr},
        {"08:xx:00", -4, 0, nullptr},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.text);
        DateTime dt;
        ASSERT_EQ(DateTime_Parse(&dt, c.text), c.code);
        if (c.code != 0)
            continue;
        EXPECT_EQ(dt.epoch, c.epoch);
        // The local text is not always rebuilt from the instant: the minute form stays without
        // seconds, and 24:00:00 stays on 1970-01-01 although its epoch is that of the next
        // midnight.
        EXPECT_STREQ(dt.localText, c.localText);
    }
    DateTime date;
    ASSERT_EQ(DateTime_Parse(&date, "2025-06-01"), 0);
    EXPECT_STREQ(date.localTime, "00:00:00");
    // Local midnight on 1 June is two hours ahead of UTC, so the UTC half falls on the day before.
    EXPECT_STREQ(date.utcText, "2025-05-31 22:00:00");
}

TEST_F(ScheduleTest, DateTimeAddDaysKeepsTheLocalClockAcrossDaylightSaving)
{
    // The days are added to the local date and the clock time is kept, so the distance in seconds
    // varies. From 08:00 on 29 March to 08:00 on 30 March is 23 hours; adding a plain 86400 would
    // land on 09:00.
    struct Case {
        int64_t from;
        int days;
        int64_t to;
        int64_t seconds;    /* how far that really is */
    } cases[] = {
        {Local(2025, 3, 29, 8), 1, Local(2025, 3, 30, 8), 23 * 3600},
        {Local(2025, 10, 25, 8), 1, Local(2025, 10, 26, 8), 25 * 3600},
        {Local(2025, 1, 31, 12), 29, Local(2025, 3, 1, 12), 29 * 86400},
        {Local(2025, 3, 1, 0), -1, Local(2025, 2, 28, 0), -86400},
    };
    for (const Case &c : cases) {
        DateTime dt;
        ASSERT_EQ(DateTime_SetEpoch(&dt, c.from), 0);
        ASSERT_EQ(DateTime_AddDays(&dt, c.days), 0);
        EXPECT_EQ(dt.epoch, c.to);
        EXPECT_EQ(dt.epoch - c.from, c.seconds);
    }
}

TEST_F(ScheduleTest, DateTimeSetNormalisesAndKeepsWhatIsNotGiven)
{
    DateTime dt;
    ASSERT_EQ(DateTime_New(&dt, 2025, 3, 0, 25, 0, 0), 0);
    EXPECT_STREQ(dt.localText, "2025-03-01 01:00:00") << "day 0 is the last of February, hour 25 the next day's 01";
    // The -1 arguments and the month 0 leave their fields as they are, so only the hour changes,
    // from 01 to 07.
    ASSERT_EQ(DateTime_Set(&dt, -1, 0, -1, 7, -1, -1), 0);
    EXPECT_STREQ(dt.localText, "2025-03-01 07:00:00") << "month 0 leaves the month";
    ASSERT_EQ(DateTime_Midnight(&dt), 0);
    EXPECT_EQ(dt.epoch, Local(2025, 3, 1));

    DateTime window;
    ASSERT_EQ(DateTime_Parse(&window, "24:00:00"), 0);
    DateTime end;
    // The date comes from dt, here 1 March at midnight, and the clock time from window, whose own
    // date of 1970-01-01 is ignored.
    ASSERT_EQ(DateTime_AtTimeOfDay(&end, &dt, &window), 0);
    EXPECT_EQ(end.epoch, Local(2025, 3, 2)) << "24:00:00 is the next midnight";
    // The largest unsigned 32-bit count still has to give a full record, so the range must not
    // stop at 2038 or at 2106.
    EXPECT_EQ(DateTime_SetEpoch(&dt, 4294967295LL), 0);
    EXPECT_STREQ(dt.utcText, "2106-02-07 06:28:15");
    EXPECT_EQ(DateTime_SetEpoch(&dt, 400000000000LL), -3) << "a year past 9999 has no 19-character text";
}

namespace {

/* What the record held when the library made every field: gmtime_r,
 * localtime_r and strftime "%Y-%m-%d %H:%M:%S", each half cut into its
 * date and time. */
std::string LibraryHalf(const struct tm &tm)
{
    char text[64];
    size_t n = strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &tm);
    // The leading blank ends up at index 19 of the result when the text before it has its normal
    // length; LibraryRecord looks for it there and Record cuts the text off just before it. Year
    // and month are printed raw, so 2025 shows as 125 and January as 0.
    char fields[160];
    snprintf(fields, sizeof(fields), " %d/%d/%d %d:%d:%d wday %d yday %d dst %d off %ld %s", tm.tm_year, tm.tm_mon,
             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday, tm.tm_yday, tm.tm_isdst, tm.tm_gmtoff,
             tm.tm_zone ? tm.tm_zone : "(none)");
    return std::string(text, n) + fields;
}

// Gives "none" where the library cannot convert the instant or where either half has no
// 19-character text; the tests then expect DateTime to refuse it too.
std::string LibraryRecord(int64_t seconds)
{
    time_t t = (time_t)seconds;
    struct tm utc, local;
    if (!gmtime_r(&t, &utc) || !localtime_r(&t, &local))
        return "none";
    std::string u = LibraryHalf(utc), l = LibraryHalf(local);
    // Starting at index 11 steps over the blank between date and time at index 10, so the next one
    // is at 19 only for a four-character year. Year 10000 moves the date's own blank to 11, which
    // fails the check.
    if (u.find(' ', 11) != 19 || l.find(' ', 11) != 19)
        return "none";
    return u + " | " + l;
}

// Renders both halves of a DateTime in the form LibraryRecord uses, so that the two compare as
// plain strings. On the way it checks that the stored texts agree with the stored tm fields and
// that each date and time joined by a blank give the full text.
std::string Record(const DateTime &dt)
{
    std::string u = LibraryHalf(dt.utc), l = LibraryHalf(dt.local);
    EXPECT_EQ(std::string(dt.utcText), u.substr(0, 19));
    EXPECT_EQ(std::string(dt.localText), l.substr(0, 19));
    EXPECT_EQ(std::string(dt.utcDate) + " " + dt.utcTime, dt.utcText);
    EXPECT_EQ(std::string(dt.localDate) + " " + dt.localTime, dt.localText);
    return u + " | " + l;
}

const char *const kZones[] = {
    kStockholm, "UTC0", "Australia/Sydney", "Asia/Kolkata", "America/St_Johns", "America/New_York",
};

}  // namespace

/* Daylight-saving changes, year and month ends, leap days, instants before
 * 1970 and the ends of the 19-character years, and every 97 minutes of two
 * years, in zones east and west, with half-hour offsets and with the
 * summer across the year end: each record as the library makes it. */
TEST(DateTime, RecordsAreWhatTheLibraryMakes)
{
    const int64_t instants[] = {
        0, -1, -3600, -86400, -31536000, 1, 86399, 86400,
        1743296399, 1743296400, 1743299999, 1761440399, 1761440400, 1761443999,     /* CET changes 2025 */
        1735689599, 1735689600, 1735685999, 1735686000,                             /* 2025 begins, UTC and CET */
        1709164800, 1709251199, 951782400, 4107542399, 4107542400,                 /* 2024-02-29, 2000, 2100 */
        2147483647, 2147483648, 4294967295, 253402300799, 253402300800,           /* 2038, 2106, 9999, 10000 */
        -30610224000, -30610224001, -62135596800,                                   /* 1000-01-01, 0001-01-01 */
        1743868800, 1759593600, 1741503600, 1762063200,                             /* Sydney, New York changes */
    };
    for (const char *zone : kZones) {
        // Declared inside the loop so that the zone holds for one round, for the library calls as
        // well as for DateTime.
        TestTimeZone tz(zone);
        std::vector<int64_t> all(std::begin(instants), std::end(instants));
        // 97 shares no factor with the 1440 minutes of a day, so the samples drift through all
        // clock times instead of meeting the same few each day. The span is 365 days on either
        // side of the start of 2025.
        for (int64_t t = 1735689600 - 86400 * 365; t < 1735689600 + 86400 * 365; t += 97 * 60)
            all.push_back(t);
        for (int64_t t : all) {
            DateTime dt;
            int result = DateTime_SetEpoch(&dt, t);
            std::string expected = LibraryRecord(t);
            // Whether an instant is refused depends on the zone: 253402300799 is the last second
            // of 9999 under UTC0 but already year 10000 in Stockholm, and both halves need a
            // four-digit year.
            if (expected == "none") {
                EXPECT_EQ(result, -3) << zone << " " << t;
                continue;
            }
            ASSERT_EQ(result, 0) << zone << " " << t;
            EXPECT_EQ(dt.epoch, t);
            EXPECT_EQ(Record(dt), expected) << zone << " " << t;
        }
    }
}

/* Local fields through mktime: what it normalises (day 0, hour 25, month
 * 13), the hour skipped and the hour repeated at the changes, and year
 * ends; the record must be the library's record of the instant mktime
 * found. */
TEST(DateTime, SetGivesTheLibrarysRecordOfTheInstantItPlaces)
{
    struct Case {
        int year, month, day, hour, minute, second;
    } cases[] = {
        {2025, 3, 30, 2, 30, 0},  {2025, 3, 30, 3, 0, 0},   {2025, 10, 26, 2, 30, 0}, {2025, 10, 26, 3, 0, 0},
        {2025, 3, 0, 25, 0, 0},   {2025, 13, 1, 0, 0, 0},   {2024, 12, 31, 23, 59, 59}, {2025, 1, 1, 0, 0, 0},
        {2024, 2, 29, 12, 0, 0},  {2025, 2, 29, 12, 0, 0},  {2025, 4, 6, 2, 30, 0},   {2025, 10, 5, 2, 30, 0},
        {2025, 3, 9, 2, 30, 0},   {2025, 11, 2, 1, 30, 0},  {1970, 1, 1, 0, 0, 0},    {9999, 12, 31, 23, 59, 59},
        {2025, 6, 1, -5, 61, 61}, {2025, 1, 400, 0, 0, 0},
    };
    for (const char *zone : kZones) {
        TestTimeZone tz(zone);
        for (const Case &c : cases) {
            DateTime dt;
            // A negative hour is raised to 0 here and in the tm below, since DateTime_Set takes -1
            // as not given. The row with hour -5 therefore runs as 00:61:61, which is 01:02:01,
            // while its label still shows -5.
            int result = DateTime_New(&dt, c.year, c.month, c.day, c.hour < 0 ? 0 : c.hour, c.minute, c.second);
            struct tm tm;
            memset(&tm, 0, sizeof(tm));
            tm.tm_year = c.year - 1900;
            tm.tm_mon = c.month - 1;
            tm.tm_mday = c.day;
            tm.tm_hour = c.hour < 0 ? 0 : c.hour;
            tm.tm_min = c.minute;
            tm.tm_sec = c.second;
            // -1 lets mktime decide whether summer time applies. The 0 left by memset would claim
            // standard time and put a June time one hour off.
            tm.tm_isdst = -1;
            time_t t = mktime(&tm);
            std::string expected = LibraryRecord((int64_t)t);
            std::string what = std::string(zone) + " " + std::to_string(c.year) + "-" + std::to_string(c.month) +
                               "-" + std::to_string(c.day) + " " + std::to_string(c.hour) + ":" +
                               std::to_string(c.minute);
            // Any failure code will do here. In New York the last second of 9999 is already year
            // 10000 in UTC, so the record has no valid UTC half.
            if (expected == "none") {
                EXPECT_NE(result, 0) << what;
                continue;
            }
            ASSERT_EQ(result, 0) << what;
            EXPECT_EQ(dt.epoch, (int64_t)t) << what;
            EXPECT_EQ(Record(dt), expected) << what;
        }
    }
}
