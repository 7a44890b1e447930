/* Items read from and written to their document form, and the
 * once-a-second state machine with the transitions it logs. */
#include "Libs/Folder/Folder.h"
#include "Libs/wScheduleV2/wScheduleV2.h"
#include "ScheduleTestSupport.h"

#include <gtest/gtest.h>
#include <jansson.h>

namespace {

// Lets unique_ptr release an item through wScheduleV2Item_Dispose, so a failed ASSERT that leaves
// a test early still frees it. Items made by wScheduleV2_CreateItem below are held as plain
// pointers instead, because there only the schedule is disposed.
struct ItemDeleter {
    void operator()(wScheduleV2Item *item) const { wScheduleV2Item_Dispose(item); }
};
using ItemPtr = std::unique_ptr<wScheduleV2Item, ItemDeleter>;

// Gives the item's document form as a std::string. The checks are EXPECT because ASSERT returns
// without a value and so cannot stand in a function that returns one.
std::string Written(const wScheduleV2Item *item)
{
    wString text;
    EXPECT_EQ(wString_Initialize(&text, 64), 0);
    EXPECT_EQ(wScheduleV2Item_Write(item, &text), 0);
    // The text belongs to the wString, so the copy has to be taken before the dispose.
    std::string out = text.text;
    wString_Dispose(&text);
    return out;
}

}  // namespace

// The reader reports through code: 0 for a complete document, 1 for one it had to fill in or
// repair, -2 with a null item for one it refuses.
TEST_F(ScheduleTest, ItemWithOnlyAStartDateReadsWithDefaultsAndAsksForASave)
{
    // No check here expects -9, so a reader that left the code unset would be noticed.
    int code = -9;
    ItemPtr item(ItemFrom("{\"startDate\": \"2025-06-01 13:45:00\"}", &code));
    ASSERT_TRUE(item);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(item->dirty, 1);
    EXPECT_FALSE(uuid_IsEmpty(item->id.data));
    EXPECT_STREQ(item->title.text, "No title");
    EXPECT_STREQ(item->description.text, "");
    EXPECT_EQ(item->holidays, WSCHEDULEV2ITEM_HOLIDAYS_IGNORE);
    EXPECT_EQ(item->priority, 0);
    EXPECT_EQ(item->outputs.count, 0);
    EXPECT_EQ(item->valueEnabled, 0);
    EXPECT_EQ(item->excludedRanges.count + item->excludedEvents.count, 0);
    EXPECT_EQ(item->repeatType, WSCHEDULEV2ITEM_REPEAT_NONE);
    EXPECT_EQ(item->startDate.epoch, Local(2025, 6, 1)) << "the start date's time is cut to midnight";
    // An end date of epoch 0 stands for no end date.
    EXPECT_EQ(item->endDate.epoch, 0);

    // Three calls one second apart on the monotonic clock, with the wall clock already a day past
    // the start date, give the item every chance to leave the calculating state.
    for (int i = 0; i < 3; i++)
        wScheduleV2Item_Work(item.get(), Local(2025, 6, 2), 5000 + i * 1000);
    EXPECT_EQ(item->state, WSCHEDULEV2ITEM_CALCULATING) << "no repeat has no occurrence";

    // Other members have defaults, the start date does not: missing or unparsable, it refuses the
    // whole item.
    code = 0;
    EXPECT_EQ(ItemFrom("{\"title\": \"x\"}", &code), nullptr);
    EXPECT_EQ(code, -2);
    EXPECT_EQ(ItemFrom("{\"startDate\": \"2025-13\"}", &code), nullptr);
    EXPECT_EQ(code, -2);
}

// Three documents go through the reader: one with a bad day and a bad range, one with a zero
// interval, and a complete one that shows the code of 1 comes from the repairs alone.
TEST_F(ScheduleTest, ItemWeekRuleIsRepairedWhileReading)
{
    int code = 0;
    ItemPtr item(ItemFrom(WeeklyItem("[\"mon\", \"funday\"]", "[{\"start\": \"08:00:00\", \"end\": \"09:30:00\"}]",
                                     "\"excludes\": {\"range\": [], \"event\": []}, ",
                                     "[{\"start\": \"jan,1\", \"end\": \"okt,1\"}, {\"start\": \"oct,1\", \"end\": \"dec,1\"}]"),
                          &code));
    ASSERT_TRUE(item);
    EXPECT_EQ(code, 1) << "an unknown day name and a dropped range ask for a save";
    ASSERT_TRUE(item->week);
    // days is a bit mask with Monday at bit 1 and Friday at bit 5. The unknown name sets no bit
    // and does not spoil the valid one beside it.
    EXPECT_EQ(item->week->days, 1 << 1) << "Monday only";
    EXPECT_EQ(item->week->times.count, 1);
    ASSERT_EQ(item->week->ranges.count, 1) << "October is spelled okt";
    auto *range = (wScheduleV2ItemMonthRange *)LinkedList_GetFirst(&item->week->ranges);
    EXPECT_EQ(range->startMonth, 1);
    EXPECT_EQ(range->endMonth, 10);

    std::string everyZero = WeeklyItem("[\"mon\"]", "[{\"start\": \"08:00:00\", \"end\": \"09:30:00\"}]",
                                       "\"excludes\": {\"range\": [], \"event\": []}, ",
                                       "[{\"start\": \"jan,1\", \"end\": \"okt,1\"}]");
    // The ten characters replaced are the quoted key, the colon, the space and the digit. This
    // relies on WeeklyItem spelling the member exactly so; otherwise find gives npos and replace
    // throws.
    everyZero.replace(everyZero.find("\"every\": 1"), 10, "\"every\": 0");
    ItemPtr zero(ItemFrom(everyZero, &code));
    ASSERT_TRUE(zero);
    // An interval of zero weeks is raised to 1, and that too asks for a save.
    EXPECT_EQ(zero->week->every, 1);
    EXPECT_EQ(code, 1);

    std::string clean = WeeklyItem("[\"mon\"]", "[{\"start\": \"08:00:00\", \"end\": \"09:30:00\"}]",
                                   "\"excludes\": {\"range\": [], \"event\": []}, ", "[{\"start\": \"jan,1\", \"end\": \"okt,1\"}]");
    ItemPtr good(ItemFrom(clean, &code));
    ASSERT_TRUE(good);
    EXPECT_EQ(code, 0) << "a complete document needs no save";
}

TEST_F(ScheduleTest, ItemMonthDayAndVocabularyTables)
{
    // A month and day is a three-letter month name, a comma and a day from 1 to 31. The month and
    // day columns count only where the code is 0; for refused texts the outputs are not looked at.
    struct Case {
        const char *text;
        int code;
        int month, day;
    } cases[] = {{"jan,1", 0, 1, 1}, {"okt,31", 0, 10, 31}, {"dec,25", 0, 12, 25}, {"oct,1", -1, 0, 0},
                 {"jan1", -1, 0, 0}, {"ja,1", -1, 0, 0},   {"feb,0", -1, 0, 0},   {"feb,32", -1, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t month = 0, day = 0;
        ASSERT_EQ(wScheduleV2Item_ParseMonthDay(c.text, &month, &day), c.code);
        if (c.code == 0) {
            EXPECT_EQ(month, c.month);
            EXPECT_EQ(day, c.day);
        }
    }
    EXPECT_EQ(wScheduleV2Item_DaysGetIntFromStr("sat"), 6);
    // "all" gives 7, one past Saturday's 6, so it is no weekday number. The lookup is
    // case-sensitive, and an unknown name gives -1.
    EXPECT_EQ(wScheduleV2Item_DaysGetIntFromStr("all"), 7);
    EXPECT_EQ(wScheduleV2Item_DaysGetIntFromStr("Sat"), -1);
    EXPECT_EQ(wScheduleV2Item_MonthGetIntFromStr("okt"), 10);
    EXPECT_EQ(wScheduleV2Item_MonthGetIntFromStr("oct"), -1);
}

// Reads a document that uses every member, writes it, reads that text and writes it again. Equal
// texts show that nothing is lost or altered further after the first pass.
TEST_F(ScheduleTest, ItemWrittenAndReadBackIsTheSameItem)
{
    // The title and description hold a quote, a line feed, a non-ASCII letter, a backslash and a
    // tab, which the writer has to escape or encode properly. No member is missing, so the
    // expected code is 0.
    std::string full =
        "{\"uuid\": \"6f1c2a9e-0d4b-4e0a-9c1e-2b3f4a5b6c7d\", \"title\": \"Kitchen \\\"warm\\\"\\n\\u00e5\\\\\", "
        "\"description\": \"tab\\tand </script>\", \"external\": true, \"startDate\": \"2025-01-06\", "
        "\"endDate\": \"2025-12-31\", \"holidays\": \"only\", \"priority\": -3, \"outputs\": [\"heat\", \"\", "
        "\"a-name-that-is-longer-than-thirty-two-characters\", \"v\u00e4rme-v\u00e4rme-v\u00e4rme-v\u00e4rme-123\u00e5\u00e5\"], \"value\": {\"enabled\": true, \"value\": 21.5}, "
        "\"excludes\": {\"range\": [{\"start\": \"2025-12-22\", \"end\": \"2026-01-06\"}], \"event\": [{\"start\": "
        "\"2025-02-03 08:00:00\"}, {\"start\": \"2025-02-10 08:00:00\", \"move\": \"2025-02-11 10:00:00\", \"end\": "
        "\"2025-02-11 11:00:00\"}]}, \"repeat\": {\"type\": \"week\", \"every\": 2, \"days\": [\"mon\", \"fri\"], \"time\": "
        "[{\"start\": \"08:00:00\", \"end\": \"09:30:00\"}, {\"start\": \"22:00:00\", \"end\": \"24:00:00\"}], \"range\": "
        "[{\"start\": \"jan,1\", \"end\": \"okt,31\"}]}}";
    int code = -9;
    ItemPtr item(ItemFrom(full, &code));
    ASSERT_TRUE(item);
    EXPECT_EQ(code, 0);
    std::string text = Written(item.get());

    json_error_t error;
    // jansson reads the text independently of the reader under test, so a mistake that the writer
    // and that reader share would still show.
    json_t *parsed = json_loads(text.c_str(), 0, &error);
    ASSERT_NE(parsed, nullptr) << "the written item is valid JSON: " << error.text << "\n" << text;
    EXPECT_STREQ(json_string_value(json_object_get(parsed, "title")), "Kitchen \"warm\"\n\xc3\xa5\\");
    EXPECT_STREQ(json_string_value(json_object_get(parsed, "endDate")), "2025-12-31");
    EXPECT_EQ(json_array_size(json_object_get(parsed, "outputs")), 3u) << "empty names are skipped";
    // Names are kept to 32 bytes, and this one ends inside "thirty". It was third in the source
    // but has index 1 here, since the empty name before it is gone.
    EXPECT_STREQ(json_string_value(json_array_get(json_object_get(parsed, "outputs"), 1)),
                 "a-name-that-is-longer-than-thirt");
    /* 31 bytes and then a two-byte letter: cut before the letter, not in it. */
    EXPECT_STREQ(json_string_value(json_array_get(json_object_get(parsed, "outputs"), 2)),
                 "v\xc3\xa4rme-v\xc3\xa4rme-v\xc3\xa4rme-v\xc3\xa4rme-123");
    // The getters above only lend their values, so this one release frees the whole tree and has
    // to follow the last string check.
    json_decref(parsed);
    EXPECT_NE(text.find("\"value\": 21.5000"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n\t\"title\": "), std::string::npos) << "one member per line, tab-indented, CR LF";

    ItemPtr again(ItemFrom(text, &code));
    ASSERT_TRUE(again);
    EXPECT_EQ(code, 0);
    // Comparing whole texts also covers members that are not checked one by one. The shortened
    // names and the four-decimal number must come back unchanged.
    EXPECT_EQ(Written(again.get()), text);
    EXPECT_EQ(again->week->days, (1 << 1) | (1 << 5));
    EXPECT_EQ(again->week->every, 2);
    EXPECT_EQ(again->excludedEvents.count, 2);
}

TEST_F(ScheduleTest, ItemWithoutEndDateReadsBackWithoutOneWestOfGreenwich)
{
    /* Written here, "no end date" is 1970-01-01; after the zone changes to
     * New York its midnight lies after the epoch and must not end the item. */
    ItemPtr item(ItemFrom(WeeklyItem("[\"all\"]", "[{\"start\": \"08:00:00\", \"end\": \"09:00:00\"}]")));
    ASSERT_TRUE(item);
    std::string text = Written(item.get());
    EXPECT_NE(text.find("\"endDate\": \"1970-01-01\""), std::string::npos);
    // The zone changes only after the text is written. Midnight of 1970-01-01 in New York is epoch
    // 18000, so a reader that merely converted the date would store an end date long past instead
    // of 0.
    TestTimeZone newYork(kEst);
    ItemPtr again(ItemFrom(text));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->endDate.epoch, 0);
    wScheduleV2ItemOccurrence occurrence;
    // At 07:00 the window of the same day is still an hour off. An end date in 1970 would have
    // left no occurrence to find.
    wScheduleV2Item_Process(again.get(), Local(2025, 6, 2, 7), &occurrence, WSCHEDULEV2ITEM_MODE_NORMAL);
    EXPECT_EQ(occurrence.state, WSCHEDULEV2ITEM_UNACTIVE);
    EXPECT_EQ(occurrence.start.epoch, Local(2025, 6, 2, 8));
}

// Drives one item by hand through a Monday window and a second one past its end date, then
// compares the events file with the exact lines expected.
TEST_F(ScheduleTest, ItemTransitionsAreLoggedInTheSchedulesEventsLog)
{
    // The events file is written below this folder, so it has to exist before the first
    // transition.
    ASSERT_EQ(Folder_Create(WSCHEDULEV2_FOLDER), 0);
    wScheduleV2 *schedule = nullptr;
    ASSERT_EQ(wScheduleV2_Initialize(nullptr, "0b6d3c1e-7a4f-4c2e-9d8b-1a2b3c4d5e6f", "s", nullptr, &schedule), 0);
    std::string doc = WeeklyItem("[\"mon\"]", "[{\"start\": \"08:00:00\", \"end\": \"09:30:00\"}]");
    char error[128];
    struct _json_value *parsed = JsonParser_Parse(doc.c_str(), doc.size(), error);
    wScheduleV2Item *item = nullptr;
    ASSERT_EQ(wScheduleV2_CreateItem(schedule, parsed, &item, 0), 0);
    // The parse tree goes at once while the item is used on, so an item must not keep pointers
    // into it.
    JsonParser_Free(parsed);

    /* Monday 2025-06-02: before, inside, after the window. */
    struct Step {
        int64_t wall;
        int state;
    } steps[] = {{Local(2025, 6, 2, 7, 59, 59), WSCHEDULEV2ITEM_UNACTIVE},
                 {Local(2025, 6, 2, 8), WSCHEDULEV2ITEM_ACTIVE},
                 {Local(2025, 6, 2, 9, 30), WSCHEDULEV2ITEM_UNACTIVE}};
    // The monotonic time is in milliseconds and decides when a check is due; the wall time decides
    // what the check finds.
    uint64_t mono = 10000;
    for (const Step &s : steps) {
        // The log line takes its time from this clock, not from the argument given to
        // wScheduleV2Item_Work.
        SetWallSeconds(s.wall);
        wScheduleV2Item_Work(item, s.wall, mono);
        // In the first step the wall time jumps from 07:59:59 to 08:16:39, inside the window, yet
        // the state must stay unactive because only 999 ms have passed.
        wScheduleV2Item_Work(item, s.wall + 1000, mono + 999);   /* not before the next check */
        EXPECT_EQ(item->state, s.state);
        mono += 1000;
    }
    EXPECT_EQ(item->nextStart.epoch, Local(2025, 6, 9, 8)) << "the next Monday";
    std::string events = ReadWholeFile(dir.File("Schedules/0b6d3c1e-7a4f-4c2e-9d8b-1a2b3c4d5e6f.events"));
    std::string id = item->id.text;
    // Three steps give two lines: going from calculating to unactive is not logged. The start
    // second is inside the window and the end second outside, so the lines carry 08:00 and 09:30
    // exactly.
    EXPECT_EQ(events, "1," + std::to_string(Local(2025, 6, 2, 8)) + ",itemActivated," + id + "\r\n1," +
                          std::to_string(Local(2025, 6, 2, 9, 30)) + ",itemUnactivated," + id + "\r\n");

    /* An item whose end date has passed goes from calculating to ended. */
    std::string ended = WeeklyItem("[\"mon\"]", "[{\"start\": \"08:00:00\", \"end\": \"09:30:00\"}]", "\"endDate\": \"2025-03-01\", ");
    // The two items need different uuids in one schedule, so the first eight digits are swapped
    // for others of the same length.
    ended.replace(ended.find("6f1c2a9e"), 8, "7f1c2a9e");
    parsed = JsonParser_Parse(ended.c_str(), ended.size(), error);
    wScheduleV2Item *old = nullptr;
    ASSERT_EQ(wScheduleV2_CreateItem(schedule, parsed, &old, 0), 0);
    JsonParser_Free(parsed);
    // A single call is enough here: the item's first check finds the end date passed and moves it
    // straight to ended.
    wScheduleV2Item_Work(old, Local(2025, 6, 2, 10), mono);
    EXPECT_EQ(old->state, WSCHEDULEV2ITEM_ENDED);
    EXPECT_NE(ReadWholeFile(dir.File("Schedules/0b6d3c1e-7a4f-4c2e-9d8b-1a2b3c4d5e6f.events"))
                  .find(",itemEnded," + std::string(old->id.text) + "\r\n"),
              std::string::npos);
    // The items go with the schedule, so this has to follow the last read through item or old.
    wScheduleV2_Dispose(schedule);
}
