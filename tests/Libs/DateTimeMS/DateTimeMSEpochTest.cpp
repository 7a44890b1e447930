/* Values set from an epoch, formatting, and the refusals before the time
 * zone is applied. */
#include "DateTimeTestSupport.h"
#include "Libs/DateTimeMS/DateTimeMS.h"
#include "Libs/NLog/NLog.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

namespace {

// Makes EXPECT_EQ compare characters instead of pointers when a char array of the record is
// checked. The argument must be terminated.
std::string Text(const char *s)
{
    return std::string(s);
}

}  // namespace

// For each zone, python prints the UTC text, the local text and the summer-time flag of each
// epoch, and the record's fields are checked against slices of that line.
TEST(DateTimeMS, SetEpochFillsBothHalvesAsTheOracleDoes)
{
    // The instants sit on edges. From 1711846799999 to the next millisecond the Berlin clock jumps
    // from 01:59:59.999 to 03:00:00.000. The last value is 9999-12-31 23:59:59.999 in Berlin, the
    // latest there that still has a four-digit year, so the texts keep their 23 characters.
    const uint64_t epochs[] = {
        0ULL,
        1700000000123ULL,        /* 2023-11-14 22:13:20.123 */
        1709164800000ULL,        /* 2024-02-29, a leap day */
        1711846799999ULL,        /* the last ms of winter time in Berlin, 2024 */
        1711846800000ULL,        /* the first of summer time */
        1730595599999ULL,        /* just before New York leaves summer time, 2024 */
        2147483647000ULL,        /* the last second a 32-bit time_t holds */
        2147483648001ULL,        /* and the one after */
        4102444800500ULL,        /* 2100-01-01 00:00:00.500 */
        253402297199999ULL,      /* 9999-12-31 22:59:59.999 UTC */
    };
    const char *zones[] = {kUtc, kCet, kEst};
    for (const char *zone : zones) {
        std::string body = "zone = Z('" + OracleZone(zone) + "')\n"
                           "for ms in [";
        for (uint64_t epoch : epochs)
            body += std::to_string(epoch) + ",";
        // divmod splits off the milliseconds as an integer, so the expected text never passes
        // through a floating-point fraction.
        body += "]:\n"
                "    s, r = divmod(ms, 1000)\n"
                "    u = datetime.datetime.fromtimestamp(s, UTC)\n"
                "    l = datetime.datetime.fromtimestamp(s, zone)\n"
                "    f = '%Y-%m-%d %H:%M:%S'\n"
                "    print(u.strftime(f) + '.%03d' % r, l.strftime(f) + '.%03d' % r, 1 if l.dst() else 0, sep='|')\n";
        std::vector<std::string> expected = Oracle(body);
        ASSERT_EQ(expected.size(), sizeof(epochs) / sizeof(epochs[0]));

        // One zone setting serves the whole inner loop, and it must be in place before
        // DateTimeMS_SetEpoch, which refuses to work until a zone is applied.
        TestTimeZone tz(zone);
        for (size_t i = 0; i < expected.size(); i++) {
            SCOPED_TRACE(std::string(zone) + " " + std::to_string(epochs[i]));
            DateTimeMS dt;
            ASSERT_EQ(DateTimeMS_SetEpoch(&dt, epochs[i]), 0);
            // The line has fixed columns: UTC text at 0 to 22, a bar at 23, local text at 24 to
            // 46, a bar at 47 and the flag at 48. Within a text, the date is the first 10
            // characters and the time the 8 from position 11. A change to the python format has to
            // be followed here.
            std::string utc = expected[i].substr(0, 23);
            std::string local = expected[i].substr(24, 23);
            EXPECT_EQ(dt.epoch, epochs[i]);
            EXPECT_EQ(Text(dt.utcText), utc);
            EXPECT_EQ(Text(dt.utcDate), utc.substr(0, 10));
            EXPECT_EQ(Text(dt.utcTime), utc.substr(11, 8));
            EXPECT_EQ(Text(dt.localText), local);
            EXPECT_EQ(Text(dt.localDate), local.substr(0, 10));
            EXPECT_EQ(Text(dt.localTime), local.substr(11, 8));
            EXPECT_EQ(dt.local.tm_isdst, expected[i][48] - '0');
            // struct tm counts years from 1900 and months from 0, hence the additions before
            // comparing with the printed numbers.
            EXPECT_EQ(dt.utc.tm_year + 1900, std::stoi(utc.substr(0, 4)));
            EXPECT_EQ(dt.local.tm_mon + 1, std::stoi(local.substr(5, 2)));
            EXPECT_EQ(dt.local.tm_mday, std::stoi(local.substr(8, 2)));
        }
    }
}

// Uses written-out values, so it still checks the result if python and the library were to agree
// on a wrong one.
TEST(DateTimeMS, SetEpochKnownInstant)
{
    TestTimeZone tz(kCet);
    DateTimeMS dt;
    ASSERT_EQ(DateTimeMS_SetEpoch(&dt, 1700000000123ULL), 0);
    EXPECT_STREQ(dt.utcText, "2023-11-14 22:13:20.123");
    EXPECT_STREQ(dt.utcDate, "2023-11-14");
    EXPECT_STREQ(dt.utcTime, "22:13:20");
    EXPECT_STREQ(dt.localText, "2023-11-14 23:13:20.123");
    // Weekdays count from Sunday as 0, so 2 is Tuesday. Days of the year also count from 0: 14
    // November is day 318 of 2023 and is stored as 317.
    EXPECT_EQ(dt.utc.tm_wday, 2);
    EXPECT_EQ(dt.utc.tm_yday, 317);
}

// Clearing means setting epoch 0, not filling with zero bytes: the texts are real dates, and the
// local one reads 01:00 because Berlin is an hour ahead. It therefore needs an applied zone as
// well.
TEST(DateTimeMS, ClearIsTheEpochInBothHalves)
{
    TestTimeZone tz(kCet);
    DateTimeMS dt;
    // Fills the record with a non-zero pattern so that a field left unwritten would not pass for a
    // cleared one.
    memset(&dt, 0x5a, sizeof(dt));
    ASSERT_EQ(DateTimeMS_Clear(&dt), 0);
    EXPECT_EQ(dt.epoch, 0u);
    EXPECT_STREQ(dt.utcText, "1970-01-01 00:00:00.000");
    EXPECT_STREQ(dt.localText, "1970-01-01 01:00:00.000");
}

// The test clock fixes the current time at the turn of a century. New York is five hours behind,
// so year, month and day all differ between the two halves, and swapping them would be noticed.
TEST(DateTimeMS, NowReadsTheWallClock)
{
    TestClock clock(4102444800123ULL);
    TestTimeZone tz(kEst);
    DateTimeMS dt;
    ASSERT_EQ(DateTimeMS_Now(&dt), 0);
    EXPECT_EQ(dt.epoch, 4102444800123ULL);
    EXPECT_STREQ(dt.utcText, "2100-01-01 00:00:00.123");
    EXPECT_STREQ(dt.localText, "2099-12-31 19:00:00.123");
}

/* Every operation that derives a value from an epoch waits for the core to
 * apply the configured zone; the plain parsers do not. */
TEST(DateTimeMS, EveryEpochOperationRefusesBeforeTheTimeZoneIsApplied)
{
    TestClock clock;
    TestTimeZone tz(kCet);
    DateTimeMS set;
    // The reference record has to be filled while the zone is still applied, since the same call
    // fails after the next statement.
    ASSERT_EQ(DateTimeMS_SetEpoch(&set, 1700000000123ULL), 0);
    TestTimeZone_Unapply();
    DateTimeLog log;

    DateTimeMS dt = set;
    EXPECT_EQ(DateTimeMS_SetEpoch(&dt, 1ULL), -1);
    EXPECT_EQ(memcmp(&dt, &set, sizeof(dt)), 0) << "a refused epoch must leave the record";
    EXPECT_EQ(DateTimeMS_Now(&dt), -1);
    EXPECT_EQ(memcmp(&dt, &set, sizeof(dt)), 0);
    EXPECT_EQ(DateTimeMS_AddSeconds(&dt, 1), -1);
    EXPECT_EQ(DateTimeMS_AddMinutes(&dt, 1), -1);
    EXPECT_EQ(DateTimeMS_AddHours(&dt, 1), -1);
    EXPECT_EQ(DateTimeMS_AddDays(&dt, 1), -1);
    EXPECT_EQ(DateTimeMS_AddMonths(&dt, 1), -1);
    // Covers the five add calls above at once: one that wrote to the record before failing would
    // be caught here.
    EXPECT_EQ(memcmp(&dt, &set, sizeof(dt)), 0);
    EXPECT_EQ(DateTimeMS_SetTM(&dt, &set.utc, 1), -1);
    EXPECT_EQ(DateTimeMS_Set(&dt, 2024, 1, 1, 0, 0, 0, 1), -1);
    EXPECT_EQ(DateTimeMS_New(&dt, 2024, 1, 1, 0, 0, 0, 0), -1);
    EXPECT_EQ(DateTimeMS_Clear(&dt), -1);
    // Code -2 means that the text matched its format but the value could not be set. A text that
    // does not match gives -1.
    EXPECT_EQ(DateTimeMS_ParseCustom(&dt, "2024-01-01T00:00:00", 1, "%Y-%m-%dT%H:%M:%S"), -2);
    // The two messages show the chain of calls: DateTimeMS_ParseCustom hands its fields to
    // DateTimeMS_SetTM, which ends in DateTimeMS_SetEpoch, and each level logs the code it got
    // from the one below.
    EXPECT_TRUE(log.Has(NLOG_LEVEL_ERR, "DateTimeMS_SetTM: DateTimeMS_SetEpoch failed: -1"));
    EXPECT_TRUE(log.Has(NLOG_LEVEL_ERR, "DateTimeMS_ParseCustom: DateTimeMS_SetTM failed: -1"));

    char out[32];
    // The buffer is filled with x before each call, so an empty result proves that the failing
    // formatter wrote the terminator itself.
    memset(out, 'x', sizeof(out));
    EXPECT_EQ(DateTimeMS_FormatLocalDate(1700000000123ULL, out, sizeof(out)), -1);
    EXPECT_STREQ(out, "");
    memset(out, 'x', sizeof(out));
    EXPECT_EQ(DateTimeMS_FormatLocalDateTime(1700000000123ULL, out, sizeof(out)), -1);
    EXPECT_STREQ(out, "");
    memset(out, 'x', sizeof(out));
    EXPECT_EQ(DateTimeMS_FormatLocalDateOrDateTime(1700000000123ULL, out, sizeof(out)), -1);
    EXPECT_STREQ(out, "");

    // Parsing a fixed layout works without an applied zone and still converts from Berlin time:
    // 10:00 local is 09:00 UTC. The two epochs are 36000000 ms apart, the ten hours between
    // midnight and 10:00.
    EXPECT_EQ(DateTimeMS_Parse(&dt, "2024-01-05 10:00:00", 0), 0);
    EXPECT_EQ(dt.epoch, 1704445200000ULL);
    uint64_t epoch = 0;
    EXPECT_EQ(DateTimeMS_ParseLocalToEpoch("2024-01-05", &epoch), 0);
    EXPECT_EQ(epoch, 1704409200000ULL);
}

// The three functions share one signature, so a table of function pointers can drive them. They
// add a fixed length to the epoch and keep its 123 milliseconds, without regard to the calendar.
TEST(DateTimeMS, AddSecondsMinutesAndHoursMoveTheEpoch)
{
    struct Case {
        int (*add)(DateTimeMS *, int64_t);
        int64_t count;
        int code;
        uint64_t epoch;
    };
    const uint64_t start = 1700000000123ULL;
    // Going back 1700000000 seconds leaves 123 ms, the smallest result in the table. One more
    // second would give 123 - 1000 = -877, which an unsigned epoch cannot hold, so it is refused.
    // With INT64_MAX seconds, the multiplication by 1000 would already overflow. Refused rows list
    // start as their epoch, because the record must not move.
    const Case cases[] = {
        {DateTimeMS_AddSeconds, 1, 0, start + 1000},
        {DateTimeMS_AddSeconds, -86400, 0, start - 86400000},
        {DateTimeMS_AddSeconds, -1700000000, 0, 123},
        {DateTimeMS_AddMinutes, 90, 0, start + 5400000},
        {DateTimeMS_AddHours, -48, 0, start - 172800000},
        {DateTimeMS_AddHours, 24LL * 366 * 100, 0, start + 24ULL * 366 * 100 * 3600000},
        /* before 1970 or past the end of the epoch: refused, not wrapped */
        {DateTimeMS_AddSeconds, -1700000001, -1, start},
        {DateTimeMS_AddHours, -1000000, -1, start},
        {DateTimeMS_AddSeconds, INT64_MAX, -1, start},
        {DateTimeMS_AddMinutes, INT64_MIN, -1, start},
    };
    TestTimeZone tz(kCet);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        DateTimeMS dt;
        ASSERT_EQ(DateTimeMS_SetEpoch(&dt, start), 0);
        EXPECT_EQ(c.add(&dt, c.count), c.code);
        EXPECT_EQ(dt.epoch, c.epoch);
        // Compares with a record made from the expected epoch, so the check works alike for moved
        // and refused rows.
        DateTimeMS check;
        ASSERT_EQ(DateTimeMS_SetEpoch(&check, c.epoch), 0);
        EXPECT_EQ(memcmp(&dt, &check, sizeof(dt)), 0) << "both halves follow the epoch";
    }
}

// The result is the second argument minus the first, so it is positive when the second is later:
// 4102444800000 - 1700000000123 = 2402444799877.
TEST(DateTimeMS, DiffIsSignedMilliseconds)
{
    TestTimeZone tz(kUtc);
    DateTimeMS a, b;
    ASSERT_EQ(DateTimeMS_SetEpoch(&a, 1700000000123ULL), 0);
    ASSERT_EQ(DateTimeMS_SetEpoch(&b, 4102444800000ULL), 0);
    EXPECT_EQ(DateTimeMS_Diff(&a, &b), 2402444799877LL);
    EXPECT_EQ(DateTimeMS_Diff(&b, &a), -2402444799877LL);
    EXPECT_EQ(DateTimeMS_Diff(&a, &a), 0);
}

// A date needs 11 bytes with its terminator and a date with time needs 20. The combined formatter
// asks for 20 even when it ends up writing only a date, so whether a size is accepted does not
// depend on the instant.
TEST(DateTimeMS, FormatLocalDatesKeepSizesAndMidnight)
{
    enum Kind { DATE, DATETIME, EITHER };
    struct Case {
        const char *zone;
        Kind kind;
        uint64_t epoch;
        size_t size;
        int code;
        const char *out;
    };
    // 1704409200000 is 23:00 UTC on 4 January 2024 and midnight in Berlin, so the combined form
    // leaves out the time in one zone and shows it in the other. The choice is made on hour,
    // minute and second: 999 ms past midnight still gives a bare date.
    const Case cases[] = {
        {kCet, DATE, 1704409200000ULL, 10, -1, ""},
        {kCet, DATE, 1704409200000ULL, 11, 0, "2024-01-05"},
        {kCet, DATETIME, 1704409200000ULL, 19, -1, ""},
        {kCet, DATETIME, 1704409200000ULL, 20, 0, "2024-01-05 00:00:00"},
        {kCet, EITHER, 1704409200000ULL, 19, -1, ""},
        {kCet, EITHER, 1704409200000ULL, 20, 0, "2024-01-05"},            /* local midnight */
        {kCet, EITHER, 1704409200999ULL, 20, 0, "2024-01-05"},            /* milliseconds are not the time */
        {kCet, EITHER, 1704409201000ULL, 20, 0, "2024-01-05 00:00:01"},
        {kUtc, EITHER, 1704409200000ULL, 20, 0, "2024-01-04 23:00:00"},   /* UTC midnight is not local */
        {kCet, EITHER, 1719784800000ULL, 20, 0, "2024-07-01"},            /* summer-time midnight */
        {kEst, DATETIME, 4102444800000ULL, 64, 0, "2099-12-31 19:00:00"},
        {kEst, DATE, 4102444800000ULL, 11, 0, "2099-12-31"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.epoch) + " size " + std::to_string(c.size));
        TestTimeZone tz(c.zone);
        char out[64];
        memset(out, 'x', sizeof(out));
        // Puts a terminator on the last byte that the formatter may use. Sizes in the table run
        // from 10 to 64, so the index stays inside out.
        out[c.size - 1] = 0;
        // Picks the formatter by kind; all three take the epoch, the buffer and its size, so one
        // call below serves them.
        int (*format)(uint64_t, char *, size_t) = c.kind == DATE       ? DateTimeMS_FormatLocalDate
                                                  : c.kind == DATETIME ? DateTimeMS_FormatLocalDateTime
                                                                       : DateTimeMS_FormatLocalDateOrDateTime;
        EXPECT_EQ(format(c.epoch, out, c.size), c.code);
        if (c.code == 0) {
            EXPECT_STREQ(out, c.out);
        }
    }
    TestTimeZone tz(kUtc);
    EXPECT_EQ(DateTimeMS_FormatLocalDate(0, NULL, 64), -1);
    EXPECT_EQ(DateTimeMS_FormatLocalDateTime(0, NULL, 64), -1);
    EXPECT_EQ(DateTimeMS_FormatLocalDateOrDateTime(0, NULL, 64), -1);
}
