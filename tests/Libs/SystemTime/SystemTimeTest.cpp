/*
 * Checks reading and setting the system time against a fake clock, and the conversions between
 * times, durations and text. The set-time tests clear the global "time is set" flag first, since
 * it outlives a test, and the local-time test changes TZ for the whole process and puts it back at
 * the end.
 */
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/wString/wString.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>

TEST(SystemTime, ReadsTheClockBackendInMilliseconds)
{
    TestClock clock(1700000000123ULL, 5000);
    uint64_t out = 0;
    EXPECT_EQ(SystemTimeMS(&out), 1700000000123ULL);
    EXPECT_EQ(out, 1700000000123ULL);
    // The second-based readings drop the fraction: 1700000000123 ms becomes 1700000000.
    EXPECT_EQ(SystemTime(), 1700000000u);
    EXPECT_EQ(SystemMonotonicMS(nullptr), 5000u);
    EXPECT_EQ(SystemMonotonic(), 5u);
}

TEST(SystemTime, SetSystemTimeIgnoresSmallChangesAndMissingTimes)
{
    TestClock clock(1700000000000ULL);
    g_SystemTimeMS_IsSet = 0;

    uint64_t zero = 0;
    EXPECT_EQ(SetSystemTimeMS(nullptr), -1);
    EXPECT_EQ(SetSystemTimeMS(&zero), -1);
    EXPECT_EQ(clock.setTimeCalls, 0);
    EXPECT_EQ(g_SystemTimeMS_IsSet, 0);

    uint64_t near = 1700000000999ULL;
    // 999 ms off is too little to set the clock, but the time counts as confirmed: the result is 1
    // and the flag is raised.
    EXPECT_EQ(SetSystemTimeMS(&near), 1);
    EXPECT_EQ(clock.setTimeCalls, 0);
    EXPECT_EQ(g_SystemTimeMS_IsSet, 1);

    uint64_t far = 1700000001000ULL;
    // A difference of exactly 1000 ms is enough to set the clock.
    EXPECT_EQ(SetSystemTimeMS(&far), 0);
    EXPECT_EQ(clock.wall, far);

    uint64_t later = 4102444800500ULL; /* 2100-01-01, past any 32-bit clock */
    EXPECT_EQ(SetSystemTimeMS(&later), 0);
    EXPECT_EQ(clock.wall, later);
}

TEST(SystemTime, SetSystemTimeFailureLeavesFlagAlone)
{
    TestClock clock(1700000000000ULL);
    g_SystemTimeMS_IsSet = 0;
    clock.failSetTime = 1;
    uint64_t far = 1800000000000ULL;
    EXPECT_EQ(SetSystemTimeMS(&far), -1);
    EXPECT_EQ(g_SystemTimeMS_IsSet, 0);
    EXPECT_EQ(clock.wall, 1700000000000ULL);
}

TEST(SystemTime, DurationTexts)
{
    // The text starts at the largest unit that is not zero and then shows all smaller ones, zeros
    // included, so 3600 gives "1h 0m 0s".
    struct { uint32_t seconds; const char *text; } cases[] = {
        {0, "0s"}, {59, "59s"}, {61, "1m 1s"}, {3600, "1h 0m 0s"},
        {86400, "1d 0h 0m 0s"}, {90061, "1d 1h 1m 1s"}, {4294967295u, "49710d 6h 28m 15s"},
    };
    for (auto &c : cases)
        EXPECT_STREQ(seconds_to_string(c.seconds), c.text) << c.seconds;
}

TEST(SystemTime, PrintFromSecondsAppendsTheDurationText)
{
    wString text;
    ASSERT_EQ(wString_Initialize(&text, 8), 0);
    wString_Put(&text, "up ");
    EXPECT_EQ(time_PrintFromSeconds(&text, 90061), 0);
    wString_Put(&text, ", idle ");
    EXPECT_EQ(time_PrintFromSeconds(&text, 0), 0);
    EXPECT_STREQ(text.text, "up 1d 1h 1m 1s, idle 0s");
    /* The string is its own area: g_TimeBuffer is left as it was. */
    seconds_to_string(59);
    time_PrintFromSeconds(&text, 3600);
    EXPECT_STREQ(g_TimeBuffer, "59s");
    wString_Dispose(&text);
}

TEST(SystemTime, MsTimeToStringFormatsUtcAndLocal)
{
    EXPECT_STREQ(ms_time_to_string(nullptr, 1704164645678ULL, 1, nullptr, 0), "2024-01-02 03:04:05");
    char buf[32];
    // A caller's buffer is also the return value; without one the function supplies the storage.
    EXPECT_EQ(ms_time_to_string("%H:%M", 1704164645678ULL, 1, buf, sizeof(buf)), buf);
    EXPECT_STREQ(buf, "03:04");
    /* past 2038 */
    EXPECT_STREQ(ms_time_to_string(nullptr, 4102444800000ULL, 1, nullptr, 0), "2100-01-01 00:00:00");

    const char *old = getenv("TZ");
    // Copied because setenv may invalidate the pointer from getenv.
    std::string saved = old ? old : "";
    setenv("TZ", "CET-1", 1);
    tzset();
    // POSIX counts the offset westwards, so "CET-1" is one hour ahead of UTC and 03:04:05 becomes
    // 04:04:05.
    EXPECT_STREQ(ms_time_to_string(nullptr, 1704164645678ULL, 0, nullptr, 0), "2024-01-02 04:04:05");
    EXPECT_STREQ(ms_time_to_string(nullptr, 1704164645678ULL, 2, nullptr, 0), "2024-01-02 04:04:05")
        << "only a flag of exactly 1 means UTC";
    EXPECT_STREQ(ms_time_to_string(nullptr, 1704164645678ULL, 1, nullptr, 0), "2024-01-02 03:04:05");
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(SystemTime, MyTimegmMatchesTimegmAcrossLeapYearsAndPast2038)
{
    // 2000 and 2400 are leap years, 2100 is not. The 1969 case lies one second before the epoch
    // and gives -1.
    struct { int y, mon, d, h, mi, s; } cases[] = {
        {1970, 1, 1, 0, 0, 0}, {1999, 12, 31, 23, 59, 59}, {2000, 1, 1, 0, 0, 0},
        {2000, 2, 29, 12, 0, 0}, {2024, 2, 29, 23, 59, 59}, {2024, 3, 1, 0, 0, 0},
        {2038, 1, 19, 3, 14, 7}, {2038, 1, 19, 3, 14, 8}, {2100, 3, 1, 0, 0, 0},
        {2400, 2, 29, 1, 2, 3}, {1969, 12, 31, 23, 59, 59},
    };
    for (auto &c : cases) {
        struct tm tm = {};
        tm.tm_year = c.y - 1900;
        tm.tm_mon = c.mon - 1;
        tm.tm_mday = c.d;
        tm.tm_hour = c.h;
        tm.tm_min = c.mi;
        tm.tm_sec = c.s;
        // timegm normalizes the struct it is given, so each function gets its own.
        struct tm copy = tm;
        EXPECT_EQ(my_timegm(&tm), (int64_t)timegm(&copy)) << c.y << "-" << c.mon << "-" << c.d;
    }
}
