/* The second-resolution date-time record: texts by length, local midnight,
 * days counted in the local calendar across daylight-saving changes. */
#include "Libs/wScheduleV2/DateTime.h"
#include "ScheduleTestSupport.h"

#include <gtest/gtest.h>

namespace {

struct ParseCase {
    const char *text;
    int code;
    int64_t epoch;              /* when code is 0 */
    const char *localText;
};

}  // namespace

TEST_F(ScheduleTest, DateTimeParsesByLength)
{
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
        EXPECT_STREQ(dt.localText, c.localText);
    }
    DateTime date;
    ASSERT_EQ(DateTime_Parse(&date, "2025-06-01"), 0);
    EXPECT_STREQ(date.localTime, "00:00:00");
    EXPECT_STREQ(date.utcText, "2025-05-31 22:00:00");
}

TEST_F(ScheduleTest, DateTimeAddDaysKeepsTheLocalClockAcrossDaylightSaving)
{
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
    ASSERT_EQ(DateTime_Set(&dt, -1, 0, -1, 7, -1, -1), 0);
    EXPECT_STREQ(dt.localText, "2025-03-01 07:00:00") << "month 0 leaves the month";
    ASSERT_EQ(DateTime_Midnight(&dt), 0);
    EXPECT_EQ(dt.epoch, Local(2025, 3, 1));

    DateTime window;
    ASSERT_EQ(DateTime_Parse(&window, "24:00:00"), 0);
    DateTime end;
    ASSERT_EQ(DateTime_AtTimeOfDay(&end, &dt, &window), 0);
    EXPECT_EQ(end.epoch, Local(2025, 3, 2)) << "24:00:00 is the next midnight";
    EXPECT_EQ(DateTime_SetEpoch(&dt, 4294967295LL), 0);
    EXPECT_STREQ(dt.utcText, "2106-02-07 06:28:15");
    EXPECT_EQ(DateTime_SetEpoch(&dt, 400000000000LL), -3) << "a year past 9999 has no 19-character text";
}
