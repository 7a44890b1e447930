#include <gtest/gtest.h>

#include <jansson.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "Libs/Progress/Progress.h"
#include "LogCapture.h"
#include "TestSupport.h"

namespace {

struct ProgressTest : ::testing::Test {
    TestClock clock{1700000000000ULL, 5000000ULL};
    LogCapture log;

    void SetUp() override { Progress_DisposeGlobal(); }
    void TearDown() override { Progress_DisposeGlobal(); }

    static std::string Document()
    {
        json_t *doc = Progress_ToJSON();
        char *text = json_dumps(doc, JSON_COMPACT | JSON_SORT_KEYS);
        std::string out = text ? text : "";
        free(text);
        json_decref(doc);
        return out;
    }
};

}  // namespace

TEST_F(ProgressTest, FirstJobTakesIdOneAndShowsInTheDocument)
{
    EXPECT_EQ(0, Progress_InitializeGlobal());
    EXPECT_EQ(1, Progress_InitializeGlobal());
    EXPECT_EQ("{\"generation\":1,\"items\":[]}", Document());
    EXPECT_EQ(1u, Progress_Begin("Metrics", "Heat balance"));
    clock.Advance(1500);
    Progress_Update(1, "2025-01-01", 0.25f, 0.5f);
    EXPECT_EQ("{\"generation\":3,\"items\":[{\"current\":\"2025-01-01\",\"currentProgress\":0.25,\"elapsed\":1500,"
              "\"id\":1,\"module\":\"Metrics\",\"task\":\"Heat balance\",\"totalProgress\":0.5}]}",
              Document());
    uint32_t id = 1;
    Progress_End(&id);
    EXPECT_EQ(0u, id);
    EXPECT_EQ("{\"generation\":4,\"items\":[]}", Document());

    /* without initialisation, the first Begin initializes */
    Progress_DisposeGlobal();
    EXPECT_EQ(1u, Progress_Begin(nullptr, nullptr));
    EXPECT_EQ(2u, Progress_Generation());
    EXPECT_EQ("{\"generation\":2,\"items\":[{\"current\":\"\",\"currentProgress\":0.0,\"elapsed\":0,\"id\":1,"
              "\"module\":\"\",\"task\":\"\",\"totalProgress\":0.0}]}",
              Document());
}

TEST_F(ProgressTest, SixteenRowsThenNoneAndFreedRowsAreTakenLowestFirst)
{
    for (uint32_t i = 1; i <= PROGRESS_ROWS; i++)
        ASSERT_EQ(i, Progress_Begin("Reports", "r"));
    uint32_t generation = Progress_Generation();
    EXPECT_EQ(0u, Progress_Begin("Reports", "one too many"));
    EXPECT_EQ(generation, Progress_Generation());
    EXPECT_EQ(PROGRESS_ROWS, Progress_Count());

    uint32_t five = 5, nine = 9;
    Progress_End(&nine);
    Progress_End(&five);
    EXPECT_EQ(14, Progress_Count());
    EXPECT_EQ(0, Progress_IsActive(5));
    EXPECT_EQ(17u, Progress_Begin("Metrics", "takes row 4"));
    EXPECT_EQ(17u, Progress_At(4)->id);
    EXPECT_EQ(10u, Progress_At(8)->id);    /* rows in use, counted in row order */
    EXPECT_EQ(nullptr, Progress_At(15));
    EXPECT_EQ(nullptr, Progress_At(-1));

    /* ids wrap past 2^32 - 1 without ever handing out 0 */
    g_Progress.nextId = UINT32_MAX;
    uint32_t last = Progress_Begin("a", "b");
    EXPECT_EQ(UINT32_MAX, last);
    Progress_End(&last);
    EXPECT_EQ(0u, g_Progress.nextId);
    EXPECT_EQ(1u, Progress_Begin("a", "c"));
}

TEST_F(ProgressTest, UpdatesStoreEveryStepButCountOnlyRealChanges)
{
    struct {
        const char *name;
        const char *startText;
        float startCurrent, startTotal;
        const char *text;
        float current, total;
        const char *wantText;
        float wantCurrent, wantTotal;
        bool bumps;
    } cases[] = {
        {"null text and negative current keep them", "x", 0.2f, 0.1f, nullptr, -1, 0.5f, "x", 0.2f, 0.5f, true},
        {"a fraction above one is one", "", 0, 0, nullptr, 1.7f, -1, "", 1.0f, 0, true},
        {"a step under 0.005 is stored, not counted", "", 0.300f, 0, nullptr, 0.303f, -1, "", 0.303f, 0, false},
        {"reaching 1.0 always counts", "", 0.999f, 0, nullptr, 1.0f, -1, "", 1.0f, 0, true},
        {"back to 0.0 always counts", "", 0.002f, 0, nullptr, 0.0f, -1, "", 0.0f, 0, true},
        {"0.0 again does not", "", 0, 0, nullptr, 0.0f, 0.0f, "", 0, 0, false},
        {"a step of 0.006 counts", "", 0.5f, 0, nullptr, 0.506f, -1, "", 0.506f, 0, true},
        {"a step of 0.004 does not", "", 0.5f, 0, nullptr, 0.496f, -1, "", 0.496f, 0, false},
        {"not a number keeps the fraction", "", 0.5f, 0.5f, nullptr, NAN, NAN, "", 0.5f, 0.5f, false},
        {"the same text is no change", "day 3", 0, 0, "day 3", -1, -1, "day 3", 0, 0, false},
        {"a new text is", "day 3", 0, 0, "day 4", -1, -1, "day 4", 0, 0, true},
        {"a text is cut at 47 characters", "", 0, 0, "0123456789012345678901234567890123456789012345678XYZ", -1, -1,
         "01234567890123456789012345678901234567890123456", 0, 0, true},
        {"a text equal in its first 47 characters is no change",
         "01234567890123456789012345678901234567890123456", 0, 0,
         "01234567890123456789012345678901234567890123456-more", -1, -1,
         "01234567890123456789012345678901234567890123456", 0, 0, false},
    };
    for (auto &c : cases) {
        Progress_DisposeGlobal();
        uint32_t id = Progress_Begin("m", "t");
        Progress_Update(id, c.startText, c.startCurrent, c.startTotal);
        g_Progress.rows[0].currentProgress = c.startCurrent;   /* exactly the stored start, whatever it counted */
        g_Progress.rows[0].totalProgress = c.startTotal;
        uint32_t generation = Progress_Generation();
        clock.Advance(700);
        Progress_Update(id, c.text, c.current, c.total);
        const ProgressEntry *row = Progress_At(0);
        EXPECT_STREQ(c.wantText, row->current) << c.name;
        EXPECT_EQ(c.wantCurrent, row->currentProgress) << c.name;
        EXPECT_EQ(c.wantTotal, row->totalProgress) << c.name;
        EXPECT_EQ(generation + (c.bumps ? 1 : 0), Progress_Generation()) << c.name;
        EXPECT_EQ(clock.mono, row->lastUpdate) << c.name;
    }

    /* small steps accumulate in the row, each measured from what is stored */
    Progress_DisposeGlobal();
    uint32_t id = Progress_Begin("m", "t");
    uint32_t generation = Progress_Generation();
    for (int i = 1; i <= 10; i++)
        Progress_Update(id, nullptr, 0.003f * (float)i, -1);
    EXPECT_EQ(generation, Progress_Generation());
    EXPECT_FLOAT_EQ(0.03f, Progress_At(0)->currentProgress);

    /* ids no row holds, and 0, change nothing */
    Progress_Update(0, "x", 0.5f, 0.5f);
    Progress_Update(99, "x", 0.5f, 0.5f);
    Progress_SetTask(99, "x");
    EXPECT_EQ(generation, Progress_Generation());
    EXPECT_STREQ("", Progress_At(0)->current);
}

TEST_F(ProgressTest, TextsAreCutToTheirFields)
{
    std::string longText(80, 'q');
    uint32_t id = Progress_Begin(longText.c_str(), longText.c_str());
    EXPECT_EQ(std::string(31, 'q'), Progress_At(0)->module);
    EXPECT_EQ(std::string(47, 'q'), Progress_At(0)->task);
    uint32_t generation = Progress_Generation();
    Progress_SetTask(id, (std::string(47, 'q') + "different tail").c_str());
    EXPECT_EQ(generation, Progress_Generation());
    clock.Advance(10);
    Progress_SetTask(id, "Report March");
    EXPECT_EQ(generation + 1, Progress_Generation());
    EXPECT_STREQ("Report March", Progress_At(0)->task);
    EXPECT_EQ(clock.mono, Progress_At(0)->lastUpdate);
}

TEST_F(ProgressTest, EndOfAnUnknownIdOnlyZeroesTheCallersId)
{
    Progress_Begin("m", "t");
    uint32_t generation = Progress_Generation();
    uint32_t id = 42;
    Progress_End(&id);
    EXPECT_EQ(0u, id);
    Progress_End(&id);
    Progress_End(nullptr);
    EXPECT_EQ(generation, Progress_Generation());
    EXPECT_EQ(1, Progress_Count());
}

TEST_F(ProgressTest, RowsWithoutUpdateForTwoMinutesExpire)
{
    uint32_t stale = Progress_Begin("Metrics", "Heat");
    clock.Advance(60000);
    uint32_t fresh = Progress_Begin("Reports", "Monthly");
    uint64_t start = clock.mono - 60000;
    uint32_t generation = Progress_Generation();

    Progress_Work(start + PROGRESS_STALE_MS - 1);
    EXPECT_EQ(2, Progress_Count());
    EXPECT_EQ(generation, Progress_Generation());
    Progress_Work(start + PROGRESS_STALE_MS);
    EXPECT_EQ(0, Progress_IsActive(stale));
    EXPECT_EQ(1, Progress_IsActive(fresh));
    EXPECT_EQ(generation + 1, Progress_Generation());
    EXPECT_EQ(1, log.Count(NLOG_LEVEL_WRN, "Progress",
                           "Progress: expiring stale entry 'Metrics' / 'Heat' (no update for 120000 ms)"));

    /* the expired job's later calls are harmless */
    Progress_Update(stale, "late", 0.9f, 0.9f);
    Progress_End(&stale);
    EXPECT_EQ(0u, stale);
    EXPECT_EQ(generation + 1, Progress_Generation());

    /* an update keeps a row alive; a stamp after now is never expired */
    clock.Advance(100000);
    Progress_Update(fresh, nullptr, -1, -1);
    Progress_Work(clock.mono + PROGRESS_STALE_MS - 1);
    Progress_Work(clock.mono - 1);
    EXPECT_EQ(1, Progress_IsActive(fresh));
    Progress_Work(clock.mono + 3 * PROGRESS_STALE_MS);
    EXPECT_EQ(0, Progress_Count());

    /* nothing happens before the table exists */
    Progress_DisposeGlobal();
    Progress_Work(clock.mono);
    EXPECT_EQ(0u, Progress_Generation());
}
