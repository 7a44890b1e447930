/* The registry fixture: a task worker, a registry made in the test's own
 * working folder, and helpers that open schedules, add items and run the
 * evaluation at a chosen wall-clock time. */
#pragma once

#include "CoreSeams.h"
#include "Libs/File/File.h"
#include "Libs/Folder/Folder.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/wScheduleV2/wSchedulesV2.h"
#include "ScheduleTestSupport.h"

#include <gtest/gtest.h>
#include <jansson.h>
#include <unistd.h>


/* The compact text of a value (any kind), or "none". */
inline std::string Dump(const json_t *value)
{
    /* A null pointer gives "none", while a JSON null value gives "null", so a test can tell no
       reply from an empty one. */
    if (!value)
        return "none";
    /* Without JSON_ENCODE_ANY Jansson encodes only arrays and objects, and error replies are bare
       strings. */
    char *text = json_dumps(value, JSON_COMPACT | JSON_ENCODE_ANY);
    /* json_dumps returns null when it fails, which becomes an empty string here; free accepts that
       null. */
    std::string out = text ? text : "";
    free(text);
    return out;
}

inline const char *kId = "0b6d3c1e-7a4f-4c2e-9d8b-1a2b3c4d5e6f";
/* An empty name leaves its column unnamed but keeps the later ones in place: "pump" stays at index
   7. "heat" stands twice, at 0 and 3. */
inline const char kOutputs[WSCHEDULEV2_OUTPUTS][WSCHEDULEV2_NAME_SIZE] = {"heat", "fan", "", "heat", "light", "", "", "pump"};

struct RegistryTest : ScheduleTest {
    TestCore core;
    wSchedulesV2 *registry = nullptr;

    void SetUp() override
    {
        /* The base goes first because it changes into the temporary folder, and the registry's
           "Schedules" folder is relative to it. */
        ScheduleTest::SetUp();
        ASSERT_EQ(StateMachineWorker_Initialize(), 0);
        ASSERT_EQ(wSchedulesV2_Initialize(&registry), 0);
    }
    void TearDown() override
    {
        /* Taken down in the reverse order of SetUp: the registry goes while the worker still
           exists. */
        wSchedulesV2_Dispose(registry);
        StateMachineWorker_Dispose();
        /* Puts the real fsync back, so a test that swapped the hook does not affect the next one. */
        g_File_Sync = fsync;
        ScheduleTest::TearDown();
    }

    std::string DocumentPath(const char *id = kId) { return dir.File(std::string("Schedules/") + id + ".json"); }
    std::string EventsPath(const char *id = kId) { return dir.File(std::string("Schedules/") + id + ".events"); }

    /* Returns a new reference that the caller must json_decref, or null after a recorded failure. */
    json_t *Stored(const char *id = kId)
    {
        json_error_t error;
        json_t *doc = json_load_file(DocumentPath(id).c_str(), 0, &error);
        EXPECT_NE(doc, nullptr) << error.text;
        return doc;
    }

    wScheduleV2 *Open(const char *id = kId)
    {
        wScheduleV2 *schedule = nullptr;
        EXPECT_GE(wSchedulesV2_OpenOrCreate(registry, id, "Program/Block", kOutputs, &schedule), 0);
        return schedule;
    }

    void AddItem(wScheduleV2 *schedule, const std::string &json)
    {
        char error[128];
        struct _json_value *doc = JsonParser_Parse(json.c_str(), json.size(), error);
        /* ASSERT leaves only this helper; the calling test goes on without the item. */
        ASSERT_NE(doc, nullptr) << error;
        wScheduleV2Item *item = nullptr;
        EXPECT_EQ(wScheduleV2_CreateItem(schedule, doc, &item, 0), 0);
        JsonParser_Free(doc);
    }

    /* Two passes a second apart at the given wall-clock time: the first
     * arms the evaluation, the second evaluates. */
    void Evaluate(wScheduleV2 *schedule, int64_t wall)
    {
        SetWallSeconds(wall);
        /* Starting from 100000, the first pass runs at 101000. If that sets nextEvaluation to
           102000, the second pass runs at exactly 102000; if nothing is due later, there is no
           second pass. */
        mono += 1000;
        wScheduleV2_Work(schedule, mono);
        if (schedule->nextEvaluation > mono) {
            mono = schedule->nextEvaluation;
            wScheduleV2_Work(schedule, mono);
        }
    }
    /* Carried from one Evaluate to the next, so monotonic time moves forward even when a test sets
       the wall clock back. */
    uint64_t mono = 100000;
};

/* days and outputs are pasted in as JSON text, so they need their own brackets and quotes. extra
   lands before "outputs" and must end with a comma when it is not empty. */
inline std::string Item(const char *uuid, const char *days, const char *start, const char *end, const char *outputs,
                 const char *extra = "")
{
    return std::string("{\"uuid\": \"") + uuid + "\", \"title\": \"i\", \"startDate\": \"2025-01-01\", " + extra +
           "\"outputs\": " + outputs + ", \"repeat\": {\"type\": \"week\", \"days\": " + days +
           ", \"time\": [{\"start\": \"" + start + "\", \"end\": \"" + end + "\"}], \"range\": []}}";
}

inline const char *kItemA = "a0000000-0000-4000-8000-000000000001";
inline const char *kItemB = "b0000000-0000-4000-8000-000000000002";

