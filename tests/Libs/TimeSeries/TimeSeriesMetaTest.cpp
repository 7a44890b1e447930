/*
 * Checks the JSON side file kept beside a series as TS/<id>.json, which holds its name,
 * description, insights and visual. Tests change it through the TimeSeriesMeta calls, then look at
 * the file itself through SidePath, Load and Compact, so a setter and getter that share a mistake
 * cannot hide it. Some tests plant hand-written, damaged or leftover files first to pin down
 * recovery. The last test runs the separate loader program over a folder and compares its output
 * and exit status.
 */
#include "Libs/File/File.h"
#include "Libs/TimeSeries/TimeSeriesMeta.h"
#include "Libs/WAllocator/WAllocator.h"

#include "TimeSeriesFixture.h"

#include <map>

// Keep the letters lower case: one test stores under this uuid in capitals and expects to find the
// result under this text.
static const char *const kMetaId = "9a6502d9-71c8-44e6-bc0f-ef05bfca88ff";

struct Meta : SeriesTest {
    static std::string SidePath(const char *id = kMetaId) { return std::string("TS/") + id + ".json"; }
    // Gives null when the file is absent or does not parse; otherwise the caller owns the
    // reference and must drop it with json_decref.
    static json_t *Load(const char *id = kMetaId)
    {
        json_error_t error;
        return json_load_file(SidePath(id).c_str(), 0, &error);
    }
    static std::string Compact(const char *id = kMetaId)
    {
        json_t *doc = Load(id);
        if (!doc)
            return "<none>";
        // json_dumps returns malloc'd text, hence free here, while strings from the TimeSeriesMeta
        // getters go to WAllocator_Free.
        char *text = json_dumps(doc, JSON_COMPACT | JSON_SORT_KEYS);
        std::string out = text;
        free(text);
        json_decref(doc);
        return out;
    }
};

TEST_F(Meta, NameAndDescriptionAreSetReadAndRemovedWhenEmpty)
{
    // The pointers start as non-null junk so that the null checks prove Get writes both outputs
    // even when it returns 1 for a series without a side file.
    char *name = (char *)0x1, *description = (char *)0x1;
    EXPECT_EQ(TimeSeriesMeta_Get(kMetaId, &name, &description), 1);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(description, nullptr);

    ASSERT_EQ(TimeSeriesMeta_Set(kMetaId, "Boiler", "Flow temperature"), 0);
    std::string text = ReadWholeFile(SidePath());
    EXPECT_NE(text.find("\n    \"name\": \"Boiler\""), std::string::npos) << "indented by 4: " << text;
    EXPECT_FALSE(Exists(SidePath() + ".tmp"));
    ASSERT_EQ(TimeSeriesMeta_Get(kMetaId, &name, &description), 0);
    EXPECT_STREQ(name, "Boiler");
    EXPECT_STREQ(description, "Flow temperature");
    WAllocator_Free(name);
    WAllocator_Free(description);

    /* a key this code does not know survives */
    WriteWholeFile(SidePath(), "{\"name\": \"Boiler\", \"description\": \"x\", \"color\": \"red\"}");
    // An empty text and a null both remove their key.
    ASSERT_EQ(TimeSeriesMeta_Set(kMetaId, "", nullptr), 0);
    EXPECT_EQ(Compact(), "{\"color\":\"red\"}");
    WriteWholeFile(SidePath(), "{\"name\": \"Boiler\"}");
    // With no foreign key left the document becomes {} but the file remains, unlike clearing the
    // last visual, which removes the file.
    ASSERT_EQ(TimeSeriesMeta_Set(kMetaId, "", ""), 0);
    EXPECT_EQ(Compact(), "{}") << "the side file stays, empty";
}

/* A side file that does not load is kept as ".corrupt" with one line
 * naming it, never written over; a whole ".tmp" left by a replacement cut
 * off before its rename is the newest copy and is used. */
TEST_F(Meta, ADamagedSideFileIsSetAsideAndTheNewestWholeCopyUsed)
{
    // In the first three rows nothing can be recovered; the second is valid JSON but not an
    // object. The fourth has a whole temporary copy to fall back on, and in the fifth both copies
    // are cut short.
    struct Case {
        const char *damaged;
        const char *temporary;   /* nullptr: none left */
        int get;
        const char *name;        /* what Get gives */
        // The empty description adds no key. In the fourth row "visual" survives, which shows that
        // Set built on the recovered copy and did not start from an empty document.
        const char *afterSet;    /* the document after Set(id, "Fresh", "") */
    } cases[] = {
        {"{\"name\": ", nullptr, -2, nullptr, "{\"name\":\"Fresh\"}"},
        {"[1, 2]", nullptr, -2, nullptr, "{\"name\":\"Fresh\"}"},
        {"", nullptr, -2, nullptr, "{\"name\":\"Fresh\"}"},
        {"{\"name\": \"Bo", "{\"name\": \"Boiler\", \"visual\": \"bars\"}", 0, "Boiler",
         "{\"name\":\"Fresh\",\"visual\":\"bars\"}"},
        {"{\"name\": \"Bo", "{\"name\": \"Boi", -2, nullptr, "{\"name\":\"Fresh\"}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.damaged);
        // Each row needs an empty folder and an empty log: a ".corrupt" file or an error line left
        // by the row before could satisfy this row's checks.
        system("rm -rf TS");
        log.lines.clear();
        ASSERT_EQ(mkdir("TS", 0777), 0);
        WriteWholeFile(SidePath(), c.damaged);
        if (c.temporary)
            WriteWholeFile(SidePath() + ".tmp", c.temporary);
        char *name = nullptr, *description = nullptr;
        EXPECT_EQ(TimeSeriesMeta_Get(kMetaId, &name, &description), c.get);
        // EXPECT_STREQ treats two nulls as equal, so this also covers the rows where nothing
        // loads.
        EXPECT_STREQ(name, c.name);
        WAllocator_Free(name);
        WAllocator_Free(description);
        // Only Get has run so far, so it is reading, not the later Set, that moves the damaged
        // file aside.
        EXPECT_EQ(ReadWholeFile(SidePath() + ".corrupt"), c.damaged) << "kept as it was";
        EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "File", SidePath() + ": the side file does not load"));
        if (c.get != 0) {
            EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "TimeSeriesMeta", std::string("TimeSeriesMeta_Get(") +
                                                                           kMetaId + "): load failed: "));
        }
        // Set succeeds even where Get failed, because the damaged file no longer stands in its
        // place.
        EXPECT_EQ(TimeSeriesMeta_Set(kMetaId, "Fresh", ""), 0);
        EXPECT_EQ(Compact(), c.afterSet);
        EXPECT_EQ(ReadWholeFile(SidePath() + ".corrupt"), c.damaged) << "never written over";
    }
}

// The sync hook is a plain function pointer and cannot carry state, so the count lives here and
// the test resets it.
static int s_MetaSyncs;
static int CountMetaSync(int fd)
{
    s_MetaSyncs++;
    // The real fsync still runs and its result is passed on, so the code under test behaves as
    // usual.
    return fsync(fd);
}

/* Each rewrite reaches the card before it takes the old file's place. */
TEST_F(Meta, EveryRewriteIsSyncedBeforeItReplacesTheOldFile)
{
    // The hook is shared by the whole process and must be put back. The checks before that are
    // EXPECT, since a failing ASSERT would return early and leave the counter installed for later
    // tests.
    int (*saved)(int) = g_File_Sync;
    g_File_Sync = CountMetaSync;
    s_MetaSyncs = 0;
    EXPECT_EQ(TimeSeriesMeta_Set(kMetaId, "Boiler", ""), 0);
    EXPECT_EQ(TimeSeriesMeta_SetVisual(kMetaId, "line"), 0);
    EXPECT_EQ(TimeSeriesMeta_SetInsights(kMetaId, 1, 2), 0);
    g_File_Sync = saved;
    // Three setters with one sync each; the count is exact, so an extra sync per rewrite fails as
    // well.
    EXPECT_EQ(s_MetaSyncs, 3);
    EXPECT_FALSE(Exists(SidePath() + ".tmp"));
}

TEST_F(Meta, InsightsAndVisualAreSetAndClearedAndAnEmptyDocumentGoes)
{
    // Starting from 5 shows that a read with nothing stored resets x to 0 and does not leave the
    // caller's number.
    double x = 5, y = 5;
    EXPECT_EQ(TimeSeriesMeta_GetInsights(kMetaId, &x, &y), 1);
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(TimeSeriesMeta_ClearInsights(kMetaId), 1);
    ASSERT_EQ(TimeSeriesMeta_SetInsights(kMetaId, 1.5, -2), 0);
    ASSERT_EQ(TimeSeriesMeta_SetInsights(kMetaId, 3.25, 4), 0);
    ASSERT_EQ(TimeSeriesMeta_GetInsights(kMetaId, &x, &y), 0);
    EXPECT_EQ(x, 3.25);
    EXPECT_EQ(y, 4.0);
    WriteWholeFile(SidePath(), "{\"insights\": {\"x\": 7}}");
    ASSERT_EQ(TimeSeriesMeta_GetInsights(kMetaId, &x, &y), 0);
    EXPECT_EQ(x, 7.0) << "an integer counts";
    EXPECT_EQ(y, 0.0) << "a missing one is 0";

    ASSERT_EQ(TimeSeriesMeta_SetVisual(kMetaId, "step"), 0);
    char *style = nullptr;
    ASSERT_EQ(TimeSeriesMeta_GetVisual(kMetaId, &style), 0);
    EXPECT_STREQ(style, "step");
    WAllocator_Free(style);
    // Clearing returns 0 when insights were stored and 1 when there were none, as above. Only the
    // insights go; the visual stays.
    EXPECT_EQ(TimeSeriesMeta_ClearInsights(kMetaId), 0);
    EXPECT_EQ(Compact(), "{\"visual\":\"step\"}");
    EXPECT_EQ(TimeSeriesMeta_SetVisual(kMetaId, ""), 0) << "empty clears";
    EXPECT_FALSE(Exists(SidePath())) << "nothing left: the file goes";
    EXPECT_EQ(TimeSeriesMeta_SetVisual(kMetaId, nullptr), 0) << "clearing what is not set succeeds";
    // With nothing stored, ClearVisual reports 1 where SetVisual with null or "" reports 0.
    EXPECT_EQ(TimeSeriesMeta_ClearVisual(kMetaId), 1);
    EXPECT_EQ(TimeSeriesMeta_GetVisual(kMetaId, &style), 1);
    EXPECT_EQ(style, nullptr);
}

TEST_F(Meta, TextsThatAreNotAUuidNeverReachAPath)
{
    // Besides empty and null, the list has a plain path, a valid uuid with a path appended, and a
    // uuid one character short (35, not 36). A check of the first 36 characters alone would let
    // the fourth through.
    const char *bad[] = {"", nullptr, "../../../tmp/x", "9a6502d9-71c8-44e6-bc0f-ef05bfca88ff/../../x",
                         "9a6502d9-71c8-44e6-bc0f-ef05bfca88f"};
    for (const char *text : bad) {
        EXPECT_EQ(TimeSeriesMeta_Set(text, "n", "d"), -1) << (text ? text : "NULL");
        EXPECT_EQ(TimeSeriesMeta_SetInsights(text, 1, 2), -1);
        EXPECT_EQ(TimeSeriesMeta_SetVisual(text, "line"), -1);
        EXPECT_EQ(TimeSeriesMeta_Delete(text), -1);
        json_t *document = json_object();
        EXPECT_EQ(TimeSeriesMeta_WriteObject(text, document), -1);
        // A refused WriteObject leaves the document with the caller, who still has to release it.
        json_decref(document);
    }
    /* upper case is the same series, under its own lower-case name */
    ASSERT_EQ(TimeSeriesMeta_Set("9A6502D9-71C8-44E6-BC0F-EF05BFCA88FF", "Upper", ""), 0);
    EXPECT_EQ(Compact(), "{\"name\":\"Upper\"}");
}

// The user pointer is the result map. Keying by id makes the order of the folder listing
// irrelevant, and "-" tells a null from an empty text, so a series without either gives "-|-".
static void Collect(const char *id, const char *name, const char *description, void *user)
{
    (*(std::map<std::string, std::string> *)user)[id] =
        std::string(name ? name : "-") + "|" + (description ? description : "-");
}

TEST_F(Meta, EnumerationListsSideFilesOfExistingSeriesOnly)
{
    std::map<std::string, std::string> seen;
    EXPECT_EQ(TimeSeriesMeta_EnumerateAll(Collect, &seen), -2) << "no folder yet";
    EXPECT_EQ(TimeSeriesMeta_EnumerateAll(nullptr, &seen), -1);

    const char *listed = "00000000-0000-4000-8000-000000000001";
    const char *noName = "00000000-0000-4000-8000-000000000002";
    const char *noSeries = "00000000-0000-4000-8000-000000000003";
    const char *broken = "00000000-0000-4000-8000-000000000004";
    ASSERT_EQ(TimeSeriesMeta_Set(listed, "Listed", "Desc"), 0);
    ASSERT_EQ(TimeSeriesMeta_SetVisual(noName, "bars"), 0);
    // No .ts file is written for this id below, so its side file must be skipped.
    ASSERT_EQ(TimeSeriesMeta_Set(noSeries, "Orphan", ""), 0);
    WriteWholeFile(Meta::SidePath(broken), "not json");
    // Empty .ts files are enough, as only their existence counts here. The broken id gets one too,
    // so that only its unreadable JSON can keep it out.
    for (const char *id : {listed, noName, broken})
        WriteWholeFile(SeriesPath(id), "");
    WriteWholeFile("TS/short.json", "{}");
    // This name has its .ts partner, so only the capital A can exclude it; the next entry has one
    // too and is excluded only for being a folder.
    WriteWholeFile("TS/00000000-0000-4000-8000-00000000000A.json", "{}");
    WriteWholeFile("TS/00000000-0000-4000-8000-00000000000A.ts", "");
    ASSERT_EQ(mkdir("TS/00000000-0000-4000-8000-000000000005.json", 0777), 0);
    WriteWholeFile("TS/00000000-0000-4000-8000-000000000005.ts", "");

    ASSERT_EQ(TimeSeriesMeta_EnumerateAll(Collect, &seen), 0);
    std::map<std::string, std::string> expected = {{listed, "Listed|Desc"}, {noName, "-|-"}};
    EXPECT_EQ(seen, expected);
}

/* The loader as a program over a folder: what a power-cut checker runs on
 * every file tree it builds. It prints what the controller would load and
 * says when it had to refuse something. */
TEST_F(Meta, TheLoaderProgramPrintsEverySeriesSlotAndSideFileOfAFolder)
{
    TimeSeries series{};
    ASSERT_EQ(TimeSeries_Initialize(&series, kSeriesId), 1);
    ASSERT_EQ(TimeSeries_Create(&series, 1000, 1000, UI8), 0);
    ASSERT_EQ(TimeSeries_SetUnit(&series, "kWh"), 0);
    // Slots come in groups of eight: 12000 is slot 11, in the second group, so the end printed
    // below is 1000 + 16 * 1000 = 17000. The unset slots between must not be printed.
    for (uint64_t t : {1000, 3000, 12000}) {
        ComValue v = MakeNumber(UI8, (double)t / 1000);
        ASSERT_EQ(TimeSeries_SetValue(&series, &t, &v, 1), 0);
    }
    TimeSeries_Dispose(&series);
    ASSERT_EQ(TimeSeriesMeta_Set(kSeriesId, "Meter", ""), 0);
    int status = -1;
    // When an emulator is configured it goes in front of the loader's path, so the same command
    // runs a program built for another machine.
    std::string loader = Emulator() ? std::string(Emulator()) + " " + SERIES_LOAD_PATH : SERIES_LOAD_PATH;
    std::string out = RunCommand(loader + " " + dir.path, &status);
    std::string id = kSeriesId;
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "series " + id + " start 1000 end 17000 interval 1000 ring 0 offset 0 type 1 unit kWh\n" +
                       "value " + id + " 1000 UI8(1)\nvalue " + id + " 3000 UI8(3)\nvalue " + id +
                       " 12000 UI8(12)\nmeta " + id + " {\"name\":\"Meter\"}\n");

    WriteWholeFile(SidePath(kSeriesId), "{\"name\": ");
    out = RunCommand(loader + " " + dir.path, &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("failed " + id + ".json -2\n"), std::string::npos) << out;
    // The loader is not read-only: it sets the damaged side file aside in the folder it was given.
    EXPECT_TRUE(Exists(SidePath(kSeriesId) + ".corrupt"));
}
