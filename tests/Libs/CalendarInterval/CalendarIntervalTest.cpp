#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <sstream>
#include <string>
#include <vector>

#include "Libs/CalendarInterval/CalendarInterval.h"
#include "LogCapture.h"
#include "TestSupport.h"

namespace {

/* Stockholm's rule as the board carries it; the oracle uses the zoneinfo
 * region. */
const char *const kStockholm = "CET-1CEST,M3.5.0,M10.5.0/3";

struct LocalZone {
    explicit LocalZone(const char *tz)
    {
        setenv("TZ", tz, 1);
        tzset();
    }
    ~LocalZone()
    {
        unsetenv("TZ");
        tzset();
    }
};

uint64_t Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    struct tm t = {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return (uint64_t)timegm(&t) * 1000;
}

/* Local wall time in the zone the test applied, through the C library. */
uint64_t Local(int y, int mo, int d, int h = 0, int mi = 0)
{
    struct tm t = {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_isdst = -1;
    return (uint64_t)mktime(&t) * 1000;
}

json_t *Json(const char *text)
{
    return json_loads(text, JSON_DECODE_ANY, nullptr);
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace

TEST(CalendarInterval, ParseTakesIntegersAndTheFourWords)
{
    struct {
        const char *json;
        int result;
        CalendarIntervalKind kind;
        uint64_t length;
    } cases[] = {
        {nullptr, 0, CALENDAR_INTERVAL_FIXED, 0},
        {"900000", 0, CALENDAR_INTERVAL_FIXED, 900000},
        {"\"daily\"", 0, CALENDAR_INTERVAL_DAILY, 0},
        {"\"weekly\"", 0, CALENDAR_INTERVAL_WEEKLY, 0},
        {"\"monthly\"", 0, CALENDAR_INTERVAL_MONTHLY, 0},
        {"\"yearly\"", 0, CALENDAR_INTERVAL_YEARLY, 0},
        {"\"Daily\"", -3, 0, 0},
        {"\"hourly\"", -3, 0, 0},
        {"900000.0", -4, 0, 0},
        {"null", -4, 0, 0},
        {"true", -4, 0, 0},
        {"{}", -4, 0, 0},
        {"[1]", -4, 0, 0},
        {"-1", -4, 0, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.json ? c.json : "absent");
        json_t *value = c.json ? Json(c.json) : nullptr;
        CalendarIntervalKind kind = 99;
        uint64_t length = 99;
        EXPECT_EQ(c.result, CalendarInterval_Parse(value, &kind, &length));
        EXPECT_EQ(c.kind, kind);
        EXPECT_EQ(c.length, length);
        json_decref(value);
    }
    CalendarIntervalKind kind;
    EXPECT_EQ(-1, CalendarInterval_Parse(nullptr, &kind, nullptr));
}

TEST(CalendarInterval, AnUnknownWordIsLogged)
{
    LogCapture log;
    json_t *word = json_string("Daily");
    CalendarIntervalKind kind;
    uint64_t length;
    EXPECT_EQ(-3, CalendarInterval_Parse(word, &kind, &length));
    EXPECT_EQ(1, log.Count(NLOG_LEVEL_ERR, "CalendarInterval", "CalendarInterval_Parse: Unknown interval string 'Daily'"));
    json_decref(word);
}

TEST(CalendarInterval, TypeNames)
{
    const char *names[] = {"fixed", "daily", "weekly", "monthly", "yearly"};
    for (int k = 0; k < 5; k++)
        EXPECT_STREQ(names[k], CalendarInterval_TypeName(k));
    EXPECT_STREQ("unknown", CalendarInterval_TypeName(5));
    EXPECT_STREQ("unknown", CalendarInterval_TypeName(-1));
}

TEST(CalendarInterval, FixedIntervalsCountFromTheEpoch)
{
    LocalZone zone(kStockholm);
    CalendarInterval quarter = {CALENDAR_INTERVAL_FIXED, 900000};
    uint64_t t = Utc(2025, 3, 5, 10, 7, 30);
    EXPECT_EQ(Utc(2025, 3, 5, 10, 0, 0), CalendarInterval_AlignStart(quarter, t));
    EXPECT_EQ(t + 900000, CalendarInterval_NextBoundary(quarter, t));
    CalendarInterval none = {CALENDAR_INTERVAL_FIXED, 0};
    EXPECT_EQ(t, CalendarInterval_AlignStart(none, t));
    EXPECT_EQ(t, CalendarInterval_NextBoundary(none, t));
    CalendarInterval odd = {9, 60000};
    EXPECT_EQ(t, CalendarInterval_AlignStart(odd, t));
    EXPECT_EQ(t + 60000, CalendarInterval_NextBoundary(odd, t));
}

TEST(CalendarInterval, DaylightSavingDaysAre23And25Hours)
{
    LocalZone zone(kStockholm);
    CalendarInterval day = {CALENDAR_INTERVAL_DAILY, 0};
    uint64_t spring = Local(2025, 3, 30);
    uint64_t autumn = Local(2025, 10, 26);
    EXPECT_EQ(23u * 3600000, CalendarInterval_NextBoundary(day, spring) - spring);
    EXPECT_EQ(25u * 3600000, CalendarInterval_NextBoundary(day, autumn) - autumn);
    /* The time of day is dropped: the period starting at 13:00 ends at midnight. */
    EXPECT_EQ(Local(2025, 5, 2), CalendarInterval_NextBoundary(day, Local(2025, 5, 1, 13)));
}

/* Starts and ends of every kind over two years of local times, against
 * python's zoneinfo for Europe/Stockholm. */
TEST(CalendarInterval, BoundariesMatchAnIndependentCalendar)
{
    LocalZone zone(kStockholm);
    std::vector<uint64_t> times;
    for (uint64_t t = Utc(2024, 1, 1, 5, 17); t < Utc(2026, 1, 10); t += 86400000ULL * 3 + 7 * 3600000ULL + 60000)
        times.push_back(t);
    for (uint64_t t : {Local(2024, 2, 29, 23, 59), Local(2024, 12, 31, 23, 30), Local(2025, 3, 30, 1, 30),
                       Local(2025, 3, 30, 3, 0), Local(2025, 10, 26, 2, 30), Local(2025, 10, 26, 23, 0),
                       Local(2024, 12, 30), Local(2025, 3, 2), Local(2025, 3, 3)})
        times.push_back(t);

    std::string script =
        "import datetime, zoneinfo, sys\n"
        "Z = zoneinfo.ZoneInfo('Europe/Stockholm')\n"
        "def ms(d): return int(datetime.datetime(d.year, d.month, d.day, tzinfo=Z).timestamp()) * 1000\n"
        "for line in sys.stdin.read().split():\n"
        "    t = int(line)\n"
        "    d = datetime.datetime.fromtimestamp(t // 1000, Z).date()\n"
        "    one = datetime.timedelta(days=1)\n"
        "    nm = datetime.date(d.year + (d.month == 12), d.month % 12 + 1, 1)\n"
        "    print(ms(d), ms(d + one),\n"
        "          ms(d - d.weekday() * one), ms(d + 7 * one),\n"
        "          ms(d.replace(day=1)), ms(nm),\n"
        "          ms(datetime.date(d.year, 1, 1)), ms(datetime.date(d.year + 1, 1, 1)))\n";
    TempDir dir;
    WriteWholeFile(dir.File("oracle.py"), script);
    std::string input;
    for (uint64_t t : times)
        input += std::to_string(t) + "\n";
    WriteWholeFile(dir.File("times"), input);
    int status = -1;
    std::vector<std::string> expected =
        Lines(RunCommand("/usr/bin/python3 " + dir.File("oracle.py") + " < " + dir.File("times"), &status));
    ASSERT_EQ(0, status);
    ASSERT_EQ(times.size(), expected.size());

    for (size_t i = 0; i < times.size(); i++) {
        uint64_t t = times[i];
        std::string got;
        for (CalendarIntervalKind k : {CALENDAR_INTERVAL_DAILY, CALENDAR_INTERVAL_WEEKLY, CALENDAR_INTERVAL_MONTHLY,
                                       CALENDAR_INTERVAL_YEARLY}) {
            CalendarInterval interval = {k, 0};
            if (!got.empty())
                got += ' ';
            got += std::to_string(CalendarInterval_AlignStart(interval, t)) + ' ' +
                   std::to_string(CalendarInterval_NextBoundary(interval, t));
        }
        EXPECT_EQ(expected[i], got) << "t=" << t;
    }
}

TEST(CalendarInterval, EdgesOfWeeksMonthsAndYears)
{
    LocalZone zone(kStockholm);
    CalendarInterval week = {CALENDAR_INTERVAL_WEEKLY, 0};
    CalendarInterval month = {CALENDAR_INTERVAL_MONTHLY, 0};
    CalendarInterval year = {CALENDAR_INTERVAL_YEARLY, 0};
    /* Sunday 2 March 2025 belongs to the week of Monday 24 February. */
    EXPECT_EQ(Local(2025, 2, 24), CalendarInterval_AlignStart(week, Local(2025, 3, 2, 18)));
    EXPECT_EQ(Local(2025, 3, 3), CalendarInterval_AlignStart(week, Local(2025, 3, 3, 9)));
    EXPECT_EQ(Local(2026, 1, 1), CalendarInterval_NextBoundary(month, Local(2025, 12, 1)));
    EXPECT_EQ(Local(2026, 1, 1), CalendarInterval_NextBoundary(year, Local(2025, 7, 19, 12)));
}

TEST(CalendarInterval, Labels)
{
    LocalZone zone(kStockholm);
    struct {
        CalendarIntervalKind kind;
        uint64_t t;
        const char *label;
    } cases[] = {
        {CALENDAR_INTERVAL_DAILY, Local(2025, 3, 5), "5 March 2025"},
        {CALENDAR_INTERVAL_DAILY, Local(2025, 3, 15), "15 March 2025"},
        {CALENDAR_INTERVAL_WEEKLY, Local(2024, 12, 30), "Week 01 2025"},
        {CALENDAR_INTERVAL_WEEKLY, Local(2025, 3, 3), "Week 10 2025"},
        {CALENDAR_INTERVAL_MONTHLY, Local(2025, 3, 1), "March 2025"},
        {CALENDAR_INTERVAL_YEARLY, Local(2025, 1, 1), "2025"},
        {CALENDAR_INTERVAL_FIXED, Local(2025, 3, 5, 14, 15), "2025-03-05 14:15"},
        {7, Local(2025, 3, 5, 14, 15), "2025-03-05 14:15"},
    };
    for (auto &c : cases) {
        char label[64];
        CalendarInterval_Label({c.kind, 0}, c.t, label, sizeof label);
        EXPECT_STREQ(c.label, label);
    }
    char small[6] = "xxxxx";
    CalendarInterval_Label({CALENDAR_INTERVAL_DAILY, 0}, Local(2025, 3, 5), small, sizeof small);
    EXPECT_EQ(0, small[sizeof small - 1]);
    EXPECT_LT(strlen(small), sizeof small);
    char untouched[4] = "abc";
    CalendarInterval_Label({CALENDAR_INTERVAL_DAILY, 0}, Local(2025, 3, 5), untouched, 0);
    EXPECT_STREQ("abc", untouched);
    CalendarInterval_Label({CALENDAR_INTERVAL_DAILY, 0}, Local(2025, 3, 5), nullptr, 10);
}
