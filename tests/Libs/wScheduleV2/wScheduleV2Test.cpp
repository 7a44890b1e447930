/* Schedules: their documents on the card, the once-a-second evaluation a
 * block reads, the events log, and the registry that blocks and clients
 * share. */
#include "Libs/wScheduleV2/wScheduleV2Text.h"
#include "RegistryTestSupport.h"

#include <errno.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <jansson.h>


// The first open of a uuid writes a document at once and returns 0. A second open returns 1 with
// the same object and ignores the name it was given.
TEST_F(RegistryTest, OpeningANewUuidWritesItsDocumentAndReopeningReturnsTheSameSchedule)
{
    wScheduleV2 *schedule = Open();
    ASSERT_NE(schedule, nullptr);
    EXPECT_TRUE(Folder_Exists("Schedules"));
    std::string text = ReadWholeFile(DocumentPath());
    // The whole text is compared, so member order and the four decimals are fixed. All eight
    // output places are written, the unnamed ones as empty texts, because a name belongs to its
    // position.
    EXPECT_EQ(text, std::string("{\"version\":2,\"uuid\":\"") + kId +
                        "\",\"name\":\"Program/Block\",\"value\":{\"enabled\":false,\"unit\":\"\",\"max\":0.0000,\"min\":0.0000},"
                        "\"outputs\":[\"heat\",\"fan\",\"\",\"heat\",\"light\",\"\",\"\",\"pump\"],\"items\":[]}");

    wScheduleV2 *again = nullptr;
    EXPECT_EQ(wSchedulesV2_OpenOrCreate(registry, kId, "other", nullptr, &again), 1);
    EXPECT_EQ(again, schedule);
    EXPECT_STREQ(again->name, "Program/Block");

    wScheduleV2 *first = nullptr, *second = nullptr;
    // An empty or malformed uuid is no error: each such open gets a new id of its own, and a null
    // name becomes "New schedule".
    ASSERT_EQ(wSchedulesV2_OpenOrCreate(registry, "", nullptr, nullptr, &first), 0);
    ASSERT_EQ(wSchedulesV2_OpenOrCreate(registry, "not-a-uuid", nullptr, nullptr, &second), 0);
    EXPECT_NE(std::string(first->id.text), std::string(second->id.text));
    EXPECT_STREQ(first->name, "New schedule");
    // The two new schedules and the first one make three; the repeated open added none.
    EXPECT_EQ(registry->schedules.count, 3);
    wScheduleV2 *found = nullptr;
    EXPECT_EQ(wSchedulesV2_GetSchedule(registry, kId, &found), 0);
    EXPECT_EQ(found, schedule);
    // A lookup needs the whole uuid. A leading part of a registered one is not found, which is
    // reported as 1.
    EXPECT_EQ(wSchedulesV2_GetSchedule(registry, "0b6d3c1e", &found), 1);
}

// Refusing means three things together: -1 to the caller, the file byte for byte as it was, and
// nothing left in the registry.
TEST_F(RegistryTest, UnusableDocumentsRefuseTheOpenAndStayUntouched)
{
    // Both texts parse as JSON, so they are not torn: one has a version other than 2, the other is
    // an array where an object is needed.
    const char *documents[] = {"{\"version\":3,\"uuid\":\"x\",\"items\":[]}", "[1,2]"};
    for (const char *doc : documents) {
        SCOPED_TRACE(doc);
        WriteWholeFile(DocumentPath(), doc);
        wScheduleV2 *schedule = nullptr;
        EXPECT_EQ(wSchedulesV2_OpenOrCreate(registry, kId, "n", kOutputs, &schedule), -1);
        EXPECT_EQ(ReadWholeFile(DocumentPath()), doc);
        EXPECT_EQ(registry->schedules.count, 0);
    }

    /* A document that cannot be read is not replaced either; an empty one is. */
    ASSERT_EQ(remove(DocumentPath().c_str()), 0);
    // A directory at the document's path exists but cannot be read as a file, which gives a read
    // error without touching permissions.
    ASSERT_EQ(mkdir(DocumentPath().c_str(), 0700), 0);
    wScheduleV2 *schedule = nullptr;
    EXPECT_EQ(wSchedulesV2_OpenOrCreate(registry, kId, "n", kOutputs, &schedule), -1);
    EXPECT_TRUE(Folder_Exists(DocumentPath().c_str()));
    ASSERT_EQ(rmdir(DocumentPath().c_str()), 0);
    // An empty file holds nothing to lose, so it is treated like a missing one and a new document
    // takes its place.
    WriteWholeFile(DocumentPath(), "");
    EXPECT_EQ(wSchedulesV2_OpenOrCreate(registry, kId, "n", kOutputs, &schedule), 0);
    EXPECT_NE(ReadWholeFile(DocumentPath()).find("\"version\":2"), std::string::npos);
}

/* A torn document may hold every item a user set: it is kept under
 * ".corrupt" with its ERR lines, and the whole copy a cut save left as
 * ".tmp" is the schedule; without one the schedule starts anew. */
TEST_F(RegistryTest, ATornDocumentIsSetAsideAndTheWholeCopyUsed)
{
    // Cut off after a colon, so the parser itself fails, unlike the documents above that parse but
    // cannot be used.
    const std::string torn = "{\"version\":2,\"uuid\":";
    // copy is the content of the ".tmp" file, or null for none. name is the one the schedule must
    // end up with: "n" as given to the open, or "Kept" from the copy.
    const struct {
        const char *what;
        const char *copy;
        const char *name;
    } cases[] = {
        {"no copy", nullptr, "n"},
        {"a whole copy", "{\"version\":2,\"name\":\"Kept\",\"items\":[]}", "Kept"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriteWholeFile(DocumentPath(), torn);
        if (c.copy)
            WriteWholeFile(DocumentPath() + ".tmp", c.copy);
        // Each case must find its own error lines, not those of the case before.
        log.lines.clear();
        wScheduleV2 *schedule = nullptr;
        ASSERT_EQ(wSchedulesV2_OpenOrCreate(registry, kId, "n", kOutputs, &schedule), 0);
        EXPECT_STREQ(schedule->name, c.name);
        EXPECT_NE(ReadWholeFile(DocumentPath()).find(std::string("\"name\":\"") + c.name), std::string::npos)
            << "the schedule is saved in the file's place";
        EXPECT_EQ(ReadWholeFile(DocumentPath() + ".corrupt"), torn);
        EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "wScheduleV2", "JSON error: "));
        const std::string stored = std::string("Schedules/") + kId + ".json";
        EXPECT_TRUE(log.Has("File: " + stored + ": the schedule does not parse as JSON; set aside as " + stored +
                            ".corrupt"));
        // Letting go of the schedule takes it out of the registry; otherwise the next open would
        // return this object with 1 and never read the new torn file.
        wSchedulesV2_RemoveSchedule(registry, schedule);
        // Without this the next case could pass on the torn text set aside by this one.
        remove((DocumentPath() + ".corrupt").c_str());
    }
}

// A document with faults that can be repaired still opens. What is valid stays, the rest gets
// defaults or is dropped, and the repaired form is saved at once.
TEST_F(RegistryTest, LoadingRepairsAndSavesButKeepsWhatIsValid)
{
    /* No version, another uuid inside, one item without a start date, one
     * twice, one that needs its defaults. */
    std::string doc = std::string("{\"uuid\": \"ffffffff-0000-4000-8000-000000000000\", \"name\": \"Stored\", "
                                  "\"outputs\": [\"x\", 5, \"y\"], \"items\": [") +
                      Item(kItemA, "[\"mon\"]", "08:00:00", "09:00:00", "[\"x\"]") + ", {\"title\": \"no start\"}, " +
                      Item(kItemA, "[\"tue\"]", "08:00:00", "09:00:00", "[]") + "]}";
    WriteWholeFile(DocumentPath(), doc);
    wScheduleV2 *schedule = Open();
    ASSERT_NE(schedule, nullptr);
    EXPECT_STREQ(schedule->id.text, kId) << "the file name is the schedule's identity";
    EXPECT_STREQ(schedule->name, "Stored");
    // The stored names win over those given to the open. They go by position, so the number in
    // second place leaves a gap and "y" stays third.
    EXPECT_STREQ(schedule->outputs[0].name, "x");
    EXPECT_STREQ(schedule->outputs[1].name, "") << "an entry that is not a text leaves its output unnamed";
    EXPECT_STREQ(schedule->outputs[2].name, "y");
    EXPECT_STREQ(schedule->outputs[3].name, "");
    // Of three items, the one without a start date is dropped, and of the two that share a uuid
    // only one stays.
    EXPECT_EQ(schedule->items.count, 1);
    // One warning is logged for the whole document, however many faults it has.
    EXPECT_EQ(log.Count(NLOG_LEVEL_ERR, "wScheduleV2", std::string("Warning! Found errors in wScheduleV2 \"") + kId + "\"!"), 1);

    // Reading the file again through jansson checks what was saved, not what the schedule holds in
    // memory. The caller owns the tree and has to release it.
    json_t *stored = Stored();
    EXPECT_EQ(json_integer_value(json_object_get(stored, "version")), 2);
    EXPECT_STREQ(json_string_value(json_object_get(stored, "uuid")), kId);
    json_t *item = json_array_get(json_object_get(stored, "items"), 0);
    EXPECT_STREQ(json_string_value(json_object_get(item, "holidays")), "ignore") << "the repaired item is saved";
    json_decref(stored);
}

// wScheduleV2_SetData gives -2 for a request whose version is missing or not 2, 1 when nothing
// differs, and 0 when something changed and was saved.
TEST_F(RegistryTest, ClientChangesToNameAndValueAreSavedOnlyWhenSomethingChanged)
{
    wScheduleV2 *schedule = Open();
    ASSERT_NE(schedule, nullptr);
    AddItem(schedule, Item(kItemA, "[\"mon\"]", "08:00:00", "09:00:00", "[]"));
    // The item has to be in the file beforehand, so that each request can be shown to leave it
    // there.
    ASSERT_EQ(wScheduleV2_Save(schedule), 0);
    // The rows run in order on one schedule, so name and max are the state after each row. The
    // last row sends only the enabled flag, and the name and the 22.5 set before it must survive:
    // members left out are not reset.
    struct Case {
        const char *request;
        int code;
        const char *name;
        double max;
    } cases[] = {
        {"{\"version\": 1, \"name\": \"v1\"}", -2, "Program/Block", 0.0},
        {"{\"name\": \"none\"}", -2, "Program/Block", 0.0},
        {"{\"version\": 2, \"name\": \"Program/Block\"}", 1, "Program/Block", 0.0},
        {"{\"version\": 2, \"name\": \"He said \\\"hi\\\"\\n\", \"value\": {\"max\": 22.5, \"unit\": \"\\u00b0C\"}}", 0,
         "He said \"hi\"\n", 22.5},
        {"{\"version\": 2, \"value\": {\"enabled\": true}}", 0, "He said \"hi\"\n", 22.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        char error[128];
        struct _json_value *doc = JsonParser_Parse(c.request, strlen(c.request), error);
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(wScheduleV2_SetData(schedule, doc), c.code);
        JsonParser_Free(doc);
        // No save is called here, so a change seen in the file was written by wScheduleV2_SetData
        // itself.
        json_t *stored = Stored();
        ASSERT_NE(stored, nullptr) << "the document stays valid JSON whatever the name holds";
        EXPECT_STREQ(json_string_value(json_object_get(stored, "name")), c.name);
        EXPECT_DOUBLE_EQ(json_number_value(json_object_get(json_object_get(stored, "value"), "max")), c.max);
        EXPECT_EQ(json_array_size(json_object_get(stored, "items")), 1u) << "items are not touched";
        json_decref(stored);
    }
    EXPECT_EQ(schedule->valueEnabled, 1);
    // The unit came with an earlier row and was not cleared by the last one. The literal is split
    // because C is a hexadecimal digit and would otherwise be read as part of the escape before
    // it.
    EXPECT_STREQ(schedule->unit, "\xc2\xb0" "C");
}

// A save reports -3 when the sync fails, and the old document must still be whole then. The new
// text may therefore not reach the document's own path before it is synced.
TEST_F(RegistryTest, AFailedSyncLeavesThePreviousDocumentInPlace)
{
    wScheduleV2 *schedule = Open();
    ASSERT_NE(schedule, nullptr);
    std::string before = ReadWholeFile(DocumentPath());
    // Stands in for fsync and fails as a card with an input/output error would.
    g_File_Sync = [](int) {
        errno = EIO;
        return -1;
    };
    // The name has to differ from the stored one, or an unchanged file would prove nothing.
    wScheduleV2Text_Replace(&schedule->name, "changed");
    EXPECT_EQ(wScheduleV2_Save(schedule), -3);
    EXPECT_EQ(ReadWholeFile(DocumentPath()), before);
    // With the real fsync back, the same change is saved without being made again: a failed save
    // does not lose what is in memory.
    g_File_Sync = fsync;
    EXPECT_EQ(wScheduleV2_Save(schedule), 0);
    EXPECT_NE(ReadWholeFile(DocumentPath()).find("\"name\":\"changed\""), std::string::npos);
}

// The current item supplies the start and end times, while the outputs come from every active
// item, current or not.
TEST_F(RegistryTest, TheCurrentItemIsTheOneStartingFirstAndActiveItemsSwitchTheirOutputs)
{
    wScheduleV2 *schedule = Open();
    ASSERT_NE(schedule, nullptr);
    // The item added first starts later, so a choice by list order alone would fail the check
    // below.
    AddItem(schedule, Item(kItemA, "[\"mon\"]", "10:00:00", "11:00:00", "[\"fan\"]"));
    AddItem(schedule, Item(kItemB, "[\"mon\"]", "08:00:00", "12:00:00", "[\"heat\", \"pump\"]"));

    // At 07:00 the windows are 10:00 to 11:00 and 08:00 to 12:00. The second is current: 3600
    // seconds to its start, 18000 to its end, and no output on yet.
    Evaluate(schedule, Local(2025, 6, 2, 7));
    // Making one side a std::string compares the texts; two plain char pointers would be compared
    // as addresses.
    EXPECT_EQ(schedule->currentItem->id.text, std::string(kItemB)) << "the earlier next start";
    EXPECT_EQ(schedule->hasCurrent, 1);
    EXPECT_EQ(schedule->started, 0);
    EXPECT_EQ(schedule->timeToStart, 3600u);
    EXPECT_EQ(schedule->timeToEnd, 5u * 3600u);
    EXPECT_EQ(schedule->outputsByte, 0);

    // At 10:30 both windows are open. The time to the end is 5400 seconds, up to 12:00, because
    // the earlier item stays current although the other one ends sooner.
    Evaluate(schedule, Local(2025, 6, 2, 10, 30));
    EXPECT_EQ(schedule->currentItem->id.text, std::string(kItemB));
    EXPECT_EQ(schedule->started, 1);
    EXPECT_EQ(schedule->timeToStart, 0u);
    EXPECT_EQ(schedule->timeToEnd, 5400u);
    /* heat names outputs 1 and 4, fan 2, pump 8. */
    EXPECT_EQ(schedule->outputsByte, 0x01 | 0x02 | 0x08 | 0x80);
    // The fourth output is the second one named "heat". Its own state has to agree with bit 3 of
    // the byte, since one name can switch several outputs.
    EXPECT_EQ(schedule->outputs[3].state, 1);

    wScheduleV2 *tie = Open("1b6d3c1e-7a4f-4c2e-9d8b-1a2b3c4d5e6f");
    AddItem(tie, Item(kItemB, "[\"tue\"]", "08:00:00", "09:00:00", "[]"));
    // This item ends later and comes second; with equal starts the end time plays no part.
    AddItem(tie, Item(kItemA, "[\"tue\"]", "08:00:00", "10:00:00", "[]"));
    Evaluate(tie, Local(2025, 6, 2, 12));
    EXPECT_EQ(tie->currentItem->id.text, std::string(kItemB)) << "equal starts: the first in the document";
}

// While hold is set the schedule shows nothing as current and logs nothing, and clearing it lets
// evaluation resume from the present time.
TEST_F(RegistryTest, HoldStopsTheEvaluationAndTheLog)
{
    wScheduleV2 *schedule = Open();
    ASSERT_NE(schedule, nullptr);
    AddItem(schedule, Item(kItemA, "[\"mon\"]", "08:00:00", "09:00:00", "[\"fan\"]"));
    Evaluate(schedule, Local(2025, 6, 2, 8, 30));
    EXPECT_EQ(schedule->started, 1);
    // Taken after the activation was logged, so any line added during the hold makes the later
    // comparison fail.
    std::string events = ReadWholeFile(EventsPath());
    schedule->hold = 1;
    // The times run from 09:00 to 13:00. The first is the moment the window closes, which would be
    // logged if the schedule were not held.
    for (int i = 0; i < 5; i++)
        Evaluate(schedule, Local(2025, 6, 2, 9 + i));
    EXPECT_EQ(schedule->hasCurrent, 0);
    EXPECT_EQ(schedule->started, 0);
    // Zero would mean that an item has already started, so having no item needs a value of its
    // own.
    EXPECT_EQ(schedule->timeToStart, WSCHEDULEV2_NO_TIME);
    EXPECT_EQ(schedule->timeToEnd, WSCHEDULEV2_NO_TIME);
    EXPECT_EQ(ReadWholeFile(EventsPath()), events) << "no lines while held";
    schedule->hold = 0;
    // The window that closed during the hold is simply past, and the next start is the following
    // Monday.
    Evaluate(schedule, Local(2025, 6, 2, 14));
    EXPECT_EQ(schedule->hasCurrent, 1);
    EXPECT_EQ(schedule->currentItem->nextStart.epoch, Local(2025, 6, 9, 8));
}

TEST_F(RegistryTest, AnItemThatEndsIsLoggedAndLeavesTheSavedDocument)
{
    wScheduleV2 *schedule = Open();
    ASSERT_NE(schedule, nullptr);
    // The end date is Tuesday, so the window on Monday 2 June is this item's last.
    AddItem(schedule, Item(kItemA, "[\"mon\"]", "08:00:00", "09:00:00", "[]", "\"endDate\": \"2025-06-03\", "));
    AddItem(schedule, Item(kItemB, "[\"mon\"]", "08:00:00", "09:00:00", "[]"));
    // Both items are saved first, so their number in the file can only drop if the evaluation
    // saves the document itself.
    ASSERT_EQ(wScheduleV2_Save(schedule), 0);
    Evaluate(schedule, Local(2025, 6, 2, 8, 30));
    EXPECT_EQ(schedule->items.count, 2);
    // The item ends as its last window closes at 09:00, not when the end date arrives. The same
    // evaluation takes it out of the list, so the checks below use its uuid constant and no
    // pointer to it.
    Evaluate(schedule, Local(2025, 6, 2, 9, 0));
    EXPECT_EQ(schedule->items.count, 1);
    EXPECT_NE(ReadWholeFile(EventsPath()).find(std::to_string(Local(2025, 6, 2, 9)) + ",itemEnded," + kItemA + "\r\n"),
              std::string::npos);
    json_t *stored = Stored();
    json_t *items = json_object_get(stored, "items");
    ASSERT_EQ(json_array_size(items), 1u);
    EXPECT_STREQ(json_string_value(json_object_get(json_array_get(items, 0), "uuid")), kItemB);
    json_decref(stored);
}

// Writes more than the log may hold, then starts from a far larger file. Both times the size must
// stay within the bound, with whole lines and the newest ones kept.
TEST_F(RegistryTest, TheEventsLogKeepsOnlyItsNewestLines)
{
    wScheduleV2 *schedule = Open();
    ASSERT_NE(schedule, nullptr);
    AddItem(schedule, Item(kItemA, "[\"mon\"]", "08:00:00", "09:00:00", "[]"));
    wScheduleV2Item *item = (wScheduleV2Item *)LinkedList_GetFirst(&schedule->items);
    /* Durability is the writer's own test; here only the bound counts. */
    g_File_Sync = [](int) { return 0; };
    // A line with an item's uuid is 65 bytes and one with NULL is 33. They alternate, so 1500
    // lines make 73,500 bytes.
    const int lines = 1500;     /* about 73 kB of lines */
    for (int i = 0; i < lines; i++) {
        // Each line gets its own second, so the oldest and the newest can be told apart by their
        // times.
        SetWallSeconds(1750000000 + i);
        ASSERT_EQ(wScheduleV2_WriteEvent(schedule, i % 2 ? item : nullptr, WSCHEDULEV2_EVENT_ITEM_ACTIVATED), 0);
    }
    std::string log = ReadWholeFile(EventsPath());
    EXPECT_LE(log.size(), WSCHEDULEV2_EVENTS_MAX);
    // A cut keeps about half the bound, less what is lost in rounding to a whole line. The longest
    // line is 65 bytes, so 100 is enough slack.
    EXPECT_GE(log.size(), WSCHEDULEV2_EVENTS_MAX / 2 - 100);
    // rfind with position 0 looks only at the very start of the text, so this asks whether the log
    // still begins with the first line written.
    EXPECT_EQ(log.rfind("1,1750000000,", 0), std::string::npos) << "the oldest lines went first";
    // The last index is 1499, an odd number, so the last line carries the item's uuid and not
    // NULL.
    std::string last = "1," + std::to_string(1750000000 + lines - 1) + ",itemActivated," + kItemA + "\r\n";
    EXPECT_EQ(log.substr(log.size() - last.size()), last);
    EXPECT_EQ(log.rfind("1,", 0), 0u) << "the log starts at a whole line";
    EXPECT_NE(log.find(",itemActivated,NULL\r\n"), std::string::npos);

    /* A log that grew without bound before is cut on its next line too. */
    std::string huge;
    for (int i = 0; huge.size() < 1000000; i++)
        huge += "1," + std::to_string(1600000000 + i) + ",itemEnded,NULL\r\n";
    WriteWholeFile(EventsPath(), huge);
    // One write has to bring a file of a million bytes within the bound, not just trim a little
    // each time.
    ASSERT_EQ(wScheduleV2_WriteEvent(schedule, item, WSCHEDULEV2_EVENT_ITEM_ENDED), 0);
    log = ReadWholeFile(EventsPath());
    EXPECT_LE(log.size(), WSCHEDULEV2_EVENTS_MAX);
    EXPECT_EQ(log.rfind("1,", 0), 0u);
    std::string newest = ",itemEnded," + std::string(kItemA) + "\r\n";
    ASSERT_EQ(log.substr(log.size() - newest.size()), newest);
    // Searches backwards from the event name for the "1," that begins the newest line. The clock
    // still stands at 1750001499, whose last digit is 9, so the end of the time itself cannot
    // match.
    std::string kept = log.substr(0, log.rfind("1,", log.size() - newest.size()));
    EXPECT_EQ(huge.substr(huge.size() - kept.size()), kept) << "the newest of the old lines stay, whole";
}

// A delete takes the schedule out of the registry but leaves the object to its holder;
// wSchedulesV2_RemoveSchedule gives up a hold, and the last one frees it.
TEST_F(RegistryTest, AClientDeleteNeverFreesAScheduleABlockStillReads)
{
    wScheduleV2 *held = Open();
    ASSERT_NE(held, nullptr);
    AddItem(held, Item(kItemA, "[\"mon\"]", "08:00:00", "09:00:00", "[\"fan\"]"));
    Evaluate(held, Local(2025, 6, 2, 8, 30));
    // The fan is output 2, so bit 1 is set. Without it the zero expected after the delete would
    // prove nothing.
    ASSERT_EQ(held->outputsByte, 0x02);

    wSchedulesV2_DeleteSchedule(registry, held);
    wScheduleV2 *found = nullptr;
    EXPECT_EQ(wSchedulesV2_GetSchedule(registry, kId, &found), 1);
    /* The block's reads stay valid and say nothing is scheduled. */
    EXPECT_EQ(held->hasCurrent, 0);
    EXPECT_EQ(held->outputsByte, 0);
    EXPECT_EQ(held->timeToStart, WSCHEDULEV2_NO_TIME);
    // Five seconds on, an evaluation is well overdue, so a schedule still in the registry would be
    // worked here.
    wSchedulesV2_Work(registry->task, mono + 5000);
    EXPECT_EQ(held->outputsByte, 0) << "no longer evaluated";

    /* Opening the uuid again restores the schedule from its file. */
    wScheduleV2 *restored = nullptr;
    ASSERT_EQ(wSchedulesV2_Open(registry, kId, nullptr, nullptr, &restored), 0);
    // The deleted object is still held and allocated, so the same uuid now has two objects, and
    // only the new one is registered.
    EXPECT_NE(restored, held);
    EXPECT_EQ(restored->items.count, 1);
    wSchedulesV2_RemoveSchedule(registry, held);   /* the block lets go: freed (ASan sees any later use) */
    // Releasing the old object must not take out the new one, although both carry the same uuid.
    EXPECT_EQ(registry->schedules.count, 1);

    /* Two holds: the first release keeps it registered. */
    wScheduleV2 *a = Open("2b6d3c1e-7a4f-4c2e-9d8b-1a2b3c4d5e6f");
    wScheduleV2 *b = Open("2b6d3c1e-7a4f-4c2e-9d8b-1a2b3c4d5e6f");
    ASSERT_EQ(a, b);
    // Every open counts as one hold, also when it returns an existing object, and so needs its own
    // release.
    wSchedulesV2_RemoveSchedule(registry, a);
    EXPECT_EQ(wSchedulesV2_GetSchedule(registry, "2b6d3c1e-7a4f-4c2e-9d8b-1a2b3c4d5e6f", &found), 0);
    // The last release unregisters and frees the schedule, so a and b must not be used after it.
    wSchedulesV2_RemoveSchedule(registry, b);
    EXPECT_EQ(wSchedulesV2_GetSchedule(registry, "2b6d3c1e-7a4f-4c2e-9d8b-1a2b3c4d5e6f", &found), 1);
    EXPECT_TRUE(Folder_Exists("Schedules")) << "files stay";
    EXPECT_NE(ReadWholeFile(DocumentPath("2b6d3c1e-7a4f-4c2e-9d8b-1a2b3c4d5e6f")), "");
}

// The first call makes the registry and returns 0; a repeated call returns 1 and leaves it as it
// is.
TEST_F(RegistryTest, TheGlobalRegistryIsMadeOnce)
{
    // The test only means something if no registry is left from before.
    ASSERT_EQ(g_wSchedulesV2, nullptr);
    EXPECT_EQ(wSchedulesV2_InitializeGlobal(), 0);
    ASSERT_NE(g_wSchedulesV2, nullptr);
    EXPECT_STREQ(g_wSchedulesV2->task->name.text, "wSchedulesV2");
    EXPECT_EQ(wSchedulesV2_InitializeGlobal(), 1);
    // One dispose is enough after two calls, since the second took no hold. It also clears the
    // global pointer, so a later start can tell that there is no registry.
    wSchedulesV2_DisposeGlobal();
    EXPECT_EQ(g_wSchedulesV2, nullptr);
}
