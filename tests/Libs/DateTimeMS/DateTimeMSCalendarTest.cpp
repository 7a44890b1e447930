/* Values set from broken-down times and moved by calendar units. */
#include "DateTimeTestSupport.h"
#include "Libs/DateTimeMS/DateTimeMS.h"
#include "Libs/NLog/NLog.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

namespace {

// Takes the calendar year and a month counted from 0, and converts only the year. The fields are
// stored as given, without normalizing, so a row can hand month -25 or minute -1 straight to
// DateTimeMS_SetTM. Fields(1969, 6, 20, 20, 17, 0) gives tm_year 69 and tm_mon 6, which is 20 July
// 1969.
struct tm Fields(int year, int mon, int mday, int hour, int min, int sec)
{
    struct tm tm;
    // Clears the members not set below, such as tm_isdst, tm_wday and tm_yday, so that no
    // indeterminate value reaches the library.
    memset(&tm, 0, sizeof(tm));
    tm.tm_year = year - 1900;
    tm.tm_mon = mon;
    tm.tm_mday = mday;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    return tm;
}

// One input for both sides: the fields go to DateTimeMS_SetTM through Fields and into the python
// loop as a tuple. With utc 1 they are read as UTC, with 0 as the local clock of zone.
struct SetTMCase {
    const char *zone;
    uint8_t utc;
    int year, mon, mday, hour, min, sec;   /* mon counts from 0, any field may be out of range */
};

/* Day, hour, minute and second counted on from the first of the month, and
 * the month carried into the year, as python's own calendar arithmetic
 * does it. */
const SetTMCase kSetTM[] = {
    {kUtc, 1, 2024, 1, 29, 12, 0, 0},
    {kCet, 1, 2024, 12, 1, 0, 0, 0},        /* month 12 is January of the next year */
    {kCet, 1, 2024, -1, 15, 0, 0, 0},       /* month -1 is December of the previous year */
    {kEst, 1, 2024, -25, 15, 0, 0, 0},
    {kEst, 1, 2024, 30, 0, 25, -1, 3600},
    {kUtc, 1, 2038, 0, 19, 3, 14, 8},       /* past the 32-bit end */
    {kCet, 1, 2200, 6, 31, 23, 59, 59},
    {kCet, 0, 2024, 0, 32, 10, 0, 0},       /* day 32 is the first of the next month */
    {kCet, 0, 2024, 6, 1, 12, 0, 0},        /* summer time decided by the library */
    {kCet, 0, 2024, 13, -3, 48, 0, 0},
    {kEst, 0, 2040, 6, 4, 9, 30, 0},
    {kEst, 0, 2024, 10, 3, 0, 120, 0},      /* the minutes carry into the day the clocks go back */
};

}  // namespace

// Python works out the expected seconds from the same raw fields, then each row is run through
// DateTimeMS_SetTM in its own zone. The two lists are paired by index, so the script must print
// exactly one line per row, in table order.
TEST(DateTimeMSCalendar, SetTMNormalizesLikeTheOracle)
{
    // The values are joined in the order in which the python loop unpacks them. A field added to
    // SetTMCase has to be added in both places.
    std::string body = "for zone, utc, y, mo, d, h, mi, s in [";
    for (const SetTMCase &c : kSetTM)
        body += "('" + OracleZone(c.zone) + "'," + std::to_string(c.utc) + "," + std::to_string(c.year) + "," +
                std::to_string(c.mon) + "," + std::to_string(c.mday) + "," + std::to_string(c.hour) + "," +
                std::to_string(c.min) + "," + std::to_string(c.sec) + "),";
    // Python's // and % round towards minus infinity, which makes negative months work: month -25
    // gives -25 // 12 = -3 and -25 % 12 = 11, so 2024 becomes December 2021. Days are added as d -
    // 1, so day 0 steps back one day. The row 2024, 30, 0, 25, -1, 3600 starts from July 2026,
    // goes to 30 June, and the time parts move it to 1 July 01:59:00.
    body += "]:\n"
            "    n = datetime.datetime(y + mo // 12, mo % 12 + 1, 1) + timedelta(days=d - 1, hours=h, minutes=mi, seconds=s)\n"
            "    e = calendar.timegm(n.timetuple()) if utc else int(n.replace(tzinfo=Z(zone)).timestamp())\n"
            "    print(e)\n";
    std::vector<std::string> expected = Oracle(body);
    // Has to stop the test on a mismatch, because the loop below indexes kSetTM by the position in
    // expected.
    ASSERT_EQ(expected.size(), sizeof(kSetTM) / sizeof(kSetTM[0]));
    for (size_t i = 0; i < expected.size(); i++) {
        const SetTMCase &c = kSetTM[i];
        SCOPED_TRACE(std::string(c.zone) + (c.utc ? " UTC " : " local ") + std::to_string(c.year) + " " +
                     std::to_string(c.mon) + " " + std::to_string(c.mday));
        TestTimeZone tz(c.zone);
        DateTimeMS dt;
        // Starts from another instant with 123 milliseconds, so a leftover millisecond part or a
        // field that was not rewritten would show in the comparisons below.
        ASSERT_EQ(DateTimeMS_SetEpoch(&dt, 1700000000123ULL), 0);
        struct tm tm = Fields(c.year, c.mon, c.mday, c.hour, c.min, c.sec);
        tm.tm_isdst = 1;                    /* ignored: the library decides */
        ASSERT_EQ(DateTimeMS_SetTM(&dt, &tm, c.utc), 0);
        EXPECT_EQ(dt.epoch, std::stoull(expected[i]) * 1000ULL) << "milliseconds are dropped";
        // A record built directly from the resulting epoch must match byte for byte. This covers
        // both tm halves and the texts at once, and padding too, so the library has to leave the
        // whole struct in a state that depends on the epoch and zone alone.
        DateTimeMS check;
        ASSERT_EQ(DateTimeMS_SetEpoch(&check, dt.epoch), 0);
        EXPECT_EQ(memcmp(&dt, &check, sizeof(dt)), 0);
    }
}

// Times at or before the epoch are not an error for DateTimeMS_SetTM: it returns 0, stores epoch 0
// and logs a warning. The fixed layouts of DateTimeMS_Parse differ, as they refuse an instant
// before 1970.
TEST(DateTimeMSCalendar, SetTMBefore1970ClampsWithAWarning)
{
    TestTimeZone tz(kCet);
    struct Case {
        uint8_t utc;
        struct tm tm;
    };
    // The local row is 3599 seconds into 1970 on a clock one hour ahead of UTC, so its epoch is
    // 3599 - 3600 = -1. The same fields read as UTC would be positive.
    const Case cases[] = {
        {1, Fields(1969, 6, 20, 20, 17, 0)},
        {1, Fields(1970, 0, 1, 0, 0, 0)},      /* zero counts as non-positive too */
        {0, Fields(1970, 0, 1, 0, 59, 59)},    /* local CET, one second before the epoch */
        {1, Fields(1, 0, 1, 0, 0, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tm.tm_year);
        // Set up before the call under test, so that it exists when the warning is written.
        DateTimeLog log;
        DateTimeMS dt;
        ASSERT_EQ(DateTimeMS_SetEpoch(&dt, 1700000000123ULL), 0);
        EXPECT_EQ(DateTimeMS_SetTM(&dt, &c.tm, c.utc), 0);
        EXPECT_EQ(dt.epoch, 0u);
        EXPECT_STREQ(dt.utcText, "1970-01-01 00:00:00.000");
        EXPECT_TRUE(log.Has(NLOG_LEVEL_WRN, "SetTM: Non-positive epoch ("));
    }
}

/* A year whose milliseconds no longer fit the epoch is refused instead of
 * wrapping round to some other date. */
TEST(DateTimeMSCalendar, SetTMRefusesTimesBeyondTheEpoch)
{
    TestTimeZone tz(kEst);
    struct Case {
        uint8_t utc;
        struct tm tm;
    };
    // The year is written to tm_year directly, because INT_MAX years after 1900 is a calendar year
    // that the int parameter of Fields cannot hold.
    struct tm huge = Fields(1970, 0, 1, 0, 0, 0);
    huge.tm_year = INT_MAX;
    // 24 months are two years, so the normalized tm_year would be 2147483646 + 2 = 2147483648, one
    // more than INT_MAX. The year field alone still looks valid, so a check made before the months
    // are carried would miss it.
    struct tm hugeMonth = Fields(1970, 24, 1, 0, 0, 0);
    hugeMonth.tm_year = INT_MAX - 1;        /* the months carry the year past int */
    // Year 600000000 fits tm_year and its seconds, about 1.89e16, fit a signed 64-bit count.
    // Multiplied by 1000 they reach about 1.89e19, above the 1.84e19 that a uint64_t holds. These
    // rows therefore test the step from seconds to milliseconds, while the first three test the
    // year itself.
    const Case cases[] = {
        {1, huge},
        {0, huge},
        {1, hugeMonth},
        {1, Fields(600000000, 0, 1, 0, 0, 0)},
        {0, Fields(600000000, 0, 1, 0, 0, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.utc) + " " + std::to_string(c.tm.tm_year));
        DateTimeLog log;
        DateTimeMS dt, before;
        ASSERT_EQ(DateTimeMS_SetEpoch(&dt, 1700000000123ULL), 0);
        // Kept to show that a refusal leaves the record untouched, unlike the clamping case, which
        // overwrites it with epoch 0.
        before = dt;
        EXPECT_EQ(DateTimeMS_SetTM(&dt, &c.tm, c.utc), -1);
        EXPECT_EQ(memcmp(&dt, &before, sizeof(dt)), 0);
        EXPECT_TRUE(log.Has(NLOG_LEVEL_ERR, "DateTimeMS_SetTM: time out of range"));
    }
    // A null time is refused with -1, the same code as a time out of range.
    DateTimeMS dt;
    EXPECT_EQ(DateTimeMS_SetTM(&dt, NULL, 1), -1);
}

// In DateTimeMS_Set and DateTimeMS_New the month counts from 1, not from 0 as in struct tm, and -1
// means that a field is not given. DateTimeMS_Set keeps the current value of such a field, whereas
// DateTimeMS_New takes it as 0. The last argument chooses whether the fields belong to the UTC or
// the local clock. The steps build on one record, so their order matters.
TEST(DateTimeMSCalendar, SetReplacesOnlyTheFieldsGivenAndNewStartsFromZero)
{
    TestTimeZone tz(kCet);
    DateTimeMS dt;
    ASSERT_EQ(DateTimeMS_New(&dt, 2024, 3, 15, 10, 30, 0, 1), 0);
    EXPECT_STREQ(dt.utcText, "2024-03-15 10:30:00.000");
    EXPECT_STREQ(dt.localText, "2024-03-15 11:30:00.000");

    // Edits the local half: month 3 becomes 7 and second 0 becomes 45. The hour stays 11 locally
    // although Berlin is now two hours ahead of UTC instead of one, so the UTC hour moves from 10
    // to 9.
    ASSERT_EQ(DateTimeMS_Set(&dt, -1, 7, -1, -1, -1, 45, 0), 0);
    EXPECT_STREQ(dt.localText, "2024-07-15 11:30:45.000") << "the local clock is kept across summer time";
    // Edits the UTC half, whose month is still 7. Day 0 of July 2041 is 30 June, and the given
    // hour 0 replaces 9 while minute 30 and second 45 stay. Zero is a real value here, not a sign
    // for a field left out.
    ASSERT_EQ(DateTimeMS_Set(&dt, 2041, -1, 0, 0, -1, -1, 1), 0);
    EXPECT_STREQ(dt.utcText, "2041-06-30 00:30:45.000") << "day 0 is the last day of the month before";
    ASSERT_EQ(DateTimeMS_Set(&dt, -1, -1, -1, -1, -1, -1, 0), 0);
    EXPECT_STREQ(dt.utcText, "2041-06-30 00:30:45.000") << "nothing given, nothing moves";

    ASSERT_EQ(DateTimeMS_New(&dt, 2024, -1, -1, -1, -1, -1, 1), 0);
    EXPECT_STREQ(dt.utcText, "2023-12-31 00:00:00.000") << "fields not given are 0: January, day 0";
    ASSERT_EQ(DateTimeMS_New(&dt, 2200, 12, 31, 23, 59, 59, 0), 0);
    EXPECT_STREQ(dt.localText, "2200-12-31 23:59:59.000");
    EXPECT_STREQ(dt.utcText, "2200-12-31 22:59:59.000");
    EXPECT_EQ(DateTimeMS_Set(NULL, 2024, 1, 1, 0, 0, 0, 1), -1);
    EXPECT_EQ(DateTimeMS_New(NULL, 2024, 1, 1, 0, 0, 0, 1), -1);
}

// Adding days moves the calendar date and keeps the clock reading, so the elapsed time need not be
// a multiple of 24 hours. Python gives the start, the end and the local text, and DateTimeMS_Diff
// must agree with the distance between them.
TEST(DateTimeMSCalendar, AddDaysKeepsTheLocalClockAcrossDaylightSavingAndMonthEnds)
{
    struct Case {
        const char *zone;
        int start[6];            /* local Y M D h m s */
        int32_t days;
    };
    // Some rows only cross a clock change and others land on its day. Adding 7 days to 30 March
    // 02:30 passes over the 31st, where 02:30 does not exist in Berlin, and lands on 6 April.
    // 36525 days from 15 June 2030 end on 16 June 2130, because 2100 is not a leap year and the
    // century has 36524 days.
    const Case cases[] = {
        {kCet, {2024, 3, 30, 12, 0, 0}, 1},       /* 23 hours */
        {kCet, {2024, 10, 26, 12, 0, 0}, 1},      /* 25 hours */
        {kCet, {2024, 3, 31, 12, 0, 0}, -1},
        {kCet, {2024, 3, 30, 2, 30, 0}, 7},
        {kEst, {2024, 3, 9, 12, 0, 0}, 1},
        {kEst, {2024, 11, 2, 12, 0, 0}, 1},
        {kEst, {2040, 3, 10, 12, 0, 0}, 1},       /* past 2038 */
        {kEst, {2040, 11, 4, 8, 0, 0}, -1},
        {kUtc, {2024, 2, 28, 6, 0, 0}, 1},        /* leap day */
        {kUtc, {2023, 2, 28, 6, 0, 0}, 1},
        {kUtc, {2024, 12, 31, 23, 59, 59}, 1},
        {kUtc, {2024, 3, 5, 0, 0, 0}, -10},       /* back across a month end */
        {kUtc, {2024, 1, 1, 0, 0, 0}, -400},
        {kCet, {2024, 1, 1, 0, 0, 0}, 366},
        {kCet, {2030, 6, 15, 9, 0, 0}, 36525},
    };
    std::string body = "f = '%Y-%m-%d %H:%M:%S'\n"
                       "for zone, t, n in [";
    for (const Case &c : cases) {
        body += "('" + OracleZone(c.zone) + "',(";
        for (int v : c.start)
            body += std::to_string(v) + ",";
        body += ")," + std::to_string(c.days) + "),";
    }
    // Adding a timedelta to an aware datetime moves its wall clock, and timestamp() then applies
    // the offset valid on the new date. That is how b can lie 23 or 25 hours after a. Each line
    // holds start, end and local text, separated by blanks.
    body += "]:\n"
            "    a = datetime.datetime(*t, tzinfo=Z(zone))\n"
            "    b = a + timedelta(days=n)\n"
            "    print(int(a.timestamp()) * 1000, int(b.timestamp()) * 1000, b.strftime(f))\n";
    std::vector<std::string> expected = Oracle(body);
    ASSERT_EQ(expected.size(), sizeof(cases) / sizeof(cases[0]));
    for (size_t i = 0; i < expected.size(); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(std::string(c.zone) + " " + expected[i]);
        TestTimeZone tz(c.zone);
        DateTimeMS dt;
        ASSERT_EQ(DateTimeMS_New(&dt, c.start[0], c.start[1], c.start[2], c.start[3], c.start[4], c.start[5], 0), 0);
        // DateTimeMS_AddDays changes dt in place, so the starting record is copied for
        // DateTimeMS_Diff.
        DateTimeMS start = dt;
        size_t blank = expected[i].find(' ');
        EXPECT_EQ(dt.epoch, std::stoull(expected[i].substr(0, blank)));
        ASSERT_EQ(DateTimeMS_AddDays(&dt, c.days), 0);
        // The local text contains a blank of its own, so the line is cut at its first two blanks
        // and the rest is taken whole.
        size_t second = expected[i].find(' ', blank + 1);
        uint64_t end = std::stoull(expected[i].substr(blank + 1, second - blank - 1));
        EXPECT_EQ(dt.epoch, end);
        EXPECT_EQ(std::string(dt.localText), expected[i].substr(second + 1) + ".000");
        // The operands are cast before subtracting, because rows with negative days end before
        // they start and an unsigned difference would wrap.
        EXPECT_EQ(DateTimeMS_Diff(&start, &dt), (int64_t)end - (int64_t)start.epoch);
    }
}

// States the two lengths as plain numbers, independent of python: noon to noon is 82800000 ms in
// spring and 90000000 ms in autumn.
TEST(DateTimeMSCalendar, AddDaysAcrossTheSpringChangeIsTwentyThreeHours)
{
    TestTimeZone tz(kCet);
    DateTimeMS dt;
    ASSERT_EQ(DateTimeMS_New(&dt, 2024, 3, 30, 12, 0, 0, 0), 0);
    DateTimeMS start = dt;
    ASSERT_EQ(DateTimeMS_AddDays(&dt, 1), 0);
    EXPECT_STREQ(dt.localText, "2024-03-31 12:00:00.000");
    EXPECT_EQ(DateTimeMS_Diff(&start, &dt), 23LL * 3600000);
    ASSERT_EQ(DateTimeMS_New(&dt, 2024, 10, 26, 12, 0, 0, 0), 0);
    start = dt;
    ASSERT_EQ(DateTimeMS_AddDays(&dt, 1), 0);
    EXPECT_EQ(DateTimeMS_Diff(&start, &dt), 25LL * 3600000);
}

// The month is moved and the day kept, then a day that the month does not have runs on into the
// next one; it is not cut to the month's last day. 31 January 2023 plus one month is 31 February,
// three days past the 28th, hence 3 March. In leap year 2024 it is 2 March. Going back one month
// from 31 March 2024 also ends on 2 March, so adding and subtracting a month are not inverse.
TEST(DateTimeMSCalendar, AddMonthsNormalizesMonthEndsAndGoesBackAcrossYears)
{
    struct Case {
        const char *zone;
        int start[6];
        int32_t months;
        const char *local;
    };
    // Month counts may span many years: February 2024 minus 14 months is December 2022, and -840
    // months are exactly 70 years, which takes 2040 back to January 1970, still after the epoch.
    const Case cases[] = {
        {kUtc, {2023, 1, 31, 8, 0, 0}, 1, "2023-03-03 08:00:00.000"},     /* 31 February */
        {kUtc, {2024, 1, 31, 8, 0, 0}, 1, "2024-03-02 08:00:00.000"},
        {kUtc, {2024, 12, 15, 8, 0, 0}, 1, "2025-01-15 08:00:00.000"},
        {kUtc, {2024, 2, 15, 8, 0, 0}, -14, "2022-12-15 08:00:00.000"},
        {kUtc, {2024, 3, 31, 8, 0, 0}, -1, "2024-03-02 08:00:00.000"},
        {kCet, {2024, 3, 15, 12, 0, 0}, 1, "2024-04-15 12:00:00.000"},
        {kCet, {2024, 10, 15, 12, 0, 0}, 1, "2024-11-15 12:00:00.000"},
        {kEst, {2030, 1, 15, 12, 0, 0}, 120, "2040-01-15 12:00:00.000"},
        {kEst, {2040, 1, 15, 12, 0, 0}, -840, "1970-01-15 12:00:00.000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.local);
        TestTimeZone tz(c.zone);
        DateTimeMS dt;
        ASSERT_EQ(DateTimeMS_New(&dt, c.start[0], c.start[1], c.start[2], c.start[3], c.start[4], c.start[5], 0), 0);
        ASSERT_EQ(DateTimeMS_AddMonths(&dt, c.months), 0);
        EXPECT_STREQ(dt.localText, c.local);
    }
}

// Both calls go through whole calendar fields, so even a move of 0 days changes the record by
// removing its 123 milliseconds. The second, minute and hour versions keep them.
TEST(DateTimeMSCalendar, AddDaysAndMonthsDropMillisecondsAndRefuseOverflow)
{
    TestTimeZone tz(kCet);
    DateTimeMS dt;
    ASSERT_EQ(DateTimeMS_SetEpoch(&dt, 1700000000123ULL), 0);
    ASSERT_EQ(DateTimeMS_AddDays(&dt, 0), 0);
    EXPECT_EQ(dt.epoch, 1700000000000ULL);

    // Taken after the milliseconds are gone, so it is the exact state that the two refused calls
    // must leave.
    DateTimeMS before = dt;
    // The local date is 14 November 2023, so tm_mday is 14 and tm_mon is 10, and INT32_MAX added
    // to either is more than an int holds. The size of the epoch is not what is exceeded: that
    // many days are about 1.9e17 ms, which a uint64_t could store.
    EXPECT_EQ(DateTimeMS_AddDays(&dt, INT32_MAX), -1);
    EXPECT_EQ(DateTimeMS_AddMonths(&dt, INT32_MAX), -1);
    EXPECT_EQ(memcmp(&dt, &before, sizeof(dt)), 0);
    EXPECT_EQ(DateTimeMS_AddDays(NULL, 1), -1);
    EXPECT_EQ(DateTimeMS_AddMonths(NULL, 1), -1);
}
