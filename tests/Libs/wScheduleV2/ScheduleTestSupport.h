/* What the schedule tests share: Stockholm's time zone applied as the core
 * applies it, a test clock, a working folder of the test's own (schedules
 * live in "Schedules" under it), a log capture, and small builders for
 * item documents and local instants. */
#pragma once

#include "DateTimeTestSupport.h"
#include "Libs/JSON/JsonParser.h"
#include "Libs/wScheduleV2/wScheduleV2Item.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <time.h>
#include <unistd.h>

/* Europe/Stockholm's rules as the board's POSIX TZ text. */
constexpr const char *kStockholm = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char *kStockholmZone = "Europe/Stockholm";

/* Epoch seconds of a local wall-clock time (the library places daylight
 * saving). */
inline int64_t Local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    struct tm tm;
    memset(&tm, 0, sizeof(tm));
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return (int64_t)mktime(&tm);
}

struct ScheduleTest : ::testing::Test {
    TestTimeZone zone{kStockholm};
    /* Before every date the tests use, so no excluded event counts as past. */
    TestClock clock{(uint64_t)1704067200000ULL};
    TempDir dir;
    LogCapture log;
    std::string previous;

    void SetUp() override
    {
        char buffer[4096];
        ASSERT_NE(getcwd(buffer, sizeof(buffer)), nullptr);
        previous = buffer;
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(previous.c_str()), 0); }

    void SetWallSeconds(int64_t seconds) { clock.SetWall((uint64_t)seconds * 1000ULL); }
};

/* An item made from document text (no schedule); fails the test when the
 * text does not parse. The result code in *code. */
inline wScheduleV2Item *ItemFrom(const std::string &json, int *code = nullptr)
{
    char error[128] = "";
    struct _json_value *document = JsonParser_Parse(json.c_str(), json.size(), error);
    EXPECT_NE(document, nullptr) << error << "\n" << json;
    wScheduleV2Item *item = nullptr;
    int result = wScheduleV2Item_Initialize(nullptr, document, &item);
    JsonParser_Free(document);
    if (code)
        *code = result;
    return result >= 0 ? item : nullptr;
}

/* A weekly item document: days as JSON names, windows as {"start","end"}
 * pairs and whatever else as extra members. */
inline std::string WeeklyItem(const std::string &days, const std::string &windows, const std::string &extra = "",
                              const std::string &ranges = "[]")
{
    return std::string("{\"uuid\": \"6f1c2a9e-0d4b-4e0a-9c1e-2b3f4a5b6c7d\", \"title\": \"t\", \"description\": \"\", "
                       "\"startDate\": \"2025-01-01\", \"holidays\": \"ignore\", \"priority\": 0, \"outputs\": [\"heat\"], "
                       "\"value\": {\"enabled\": false, \"value\": 0}, ") +
           extra + "\"repeat\": {\"type\": \"week\", \"every\": 1, \"days\": " + days + ", \"time\": " + windows +
           ", \"range\": " + ranges + "}}";
}
