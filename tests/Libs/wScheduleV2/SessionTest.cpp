/* What clients ask of the schedules: the request gate and every method,
 * with the answers a client sees and what ends up on the card. */
#include "Libs/Communication/ComMessage.h"
#include "RegistryTestSupport.h"

#include <gtest/gtest.h>
#include <jansson.h>

namespace {

struct SessionTest : RegistryTest {
    // Owned by the fixture: Ask releases the previous reply and TearDown the last one. Pointers
    // taken from it, such as json_string_value results, end with the next Ask.
    json_t *reply = nullptr;

    void TearDown() override
    {
        // json_decref ignores null, so a test whose last request gave no data needs no special
        // case.
        json_decref(reply);
        RegistryTest::TearDown();
    }

    /* The code; the reply data stay in reply until the next call. */
    int Ask(const char *method, const std::string &request)
    {
        json_decref(reply);
        // Reset so that a method which answers with no data leaves null here, not the released
        // reply of the call before.
        reply = nullptr;
        json_error_t error;
        json_t *doc = json_loads(request.c_str(), 0, &error);
        EXPECT_NE(doc, nullptr) << error.text << "\n" << request;
        // Calls the method dispatch directly and so passes by the gate in
        // wSchedulesV2_JSON_Received, which has its own test below.
        int code = wSchedulesV2_Request(registry, method, doc, &reply);
        json_decref(doc);
        return code;
    }

    std::string Reply() const { return Dump(reply); }
};

// reply is compared with Dump's text, so an expected error string includes its JSON quotes.
struct ErrorCase {
    const char *method;
    std::string request;
    int code;
    const char *reply;
};

}  // namespace

TEST_F(SessionTest, TheGateAnswersUntextedMethodsWithNothingAndAnUnownedControllerEveryone)
{
    ComMessage message;
    ASSERT_EQ(ComMessage_Initialize(&message, 8, -1), 0);
    json_t *request = json_object();
    json_t *data = nullptr;
    // The message has no method yet. The handler still returns 0, and the untouched data pointer
    // is the only sign that nothing was answered.
    EXPECT_EQ(wSchedulesV2_JSON_Received(registry, &message, request, &data, 0), 0);
    EXPECT_EQ(data, nullptr);
    ASSERT_EQ(ComMessage_SetMethodString(&message, "list"), 0);
    /* Until it has an owner the controller answers ordinary requests from
     * anyone; who is refused once it has one is ownership's own test. */
    EXPECT_EQ(wSchedulesV2_JSON_Received(registry, &message, request, &data, 0), 0);
    EXPECT_NE(data, nullptr);
    // The answer's data belong to the caller, who releases them.
    json_decref(data);
    json_decref(request);
    ComMessage_Dispose(&message);
}

TEST_F(SessionTest, CreateListReadAndDiscover)
{
    EXPECT_EQ(Ask("discover", "{}"), 0);
    EXPECT_EQ(Reply(), "{\"name\":\"wSchedulesV2\",\"version\":2}");

    // Nine outputs are given to cover three rules at once: a value that is not a string, a name
    // that is too long and one entry more than there are columns.
    EXPECT_EQ(Ask("create", std::string("{\"uuid\": \"") + kId +
                                "\", \"name\": \"Hall \\\"A\\\"\", \"outputs\": [\"heat\", 7, \"a-name-well-over-thirty-two-characters\", "
                                "\"4\", \"5\", \"6\", \"7\", \"8\", \"ninth\"]}"),
              0);
    EXPECT_EQ(Reply(), std::string("{\"uuid\":\"") + kId + "\",\"name\":\"Hall \\\"A\\\"\"}");
    json_t *stored = Stored();
    ASSERT_NE(stored, nullptr);
    // The number 7 becomes an empty name in its own place, so later outputs do not shift. The long
    // name is cut to its first 32 characters, and "ninth" is dropped.
    EXPECT_EQ(Dump(json_object_get(stored, "outputs")),
              std::string("[\"heat\",\"\",\"a-name-well-over-thirty-two-char\",\"4\",\"5\",\"6\",\"7\",\"8\"]"));
    json_decref(stored);

    // With neither uuid nor name, the registry makes up a uuid and uses "Unnamed".
    EXPECT_EQ(Ask("create", "{}"), 0);
    EXPECT_EQ(json_string_value(json_object_get(reply, "name")), std::string("Unnamed"));
    // Copied into a string because the next Ask releases the reply that holds it.
    std::string second = json_string_value(json_object_get(reply, "uuid"));
    EXPECT_EQ(Ask("create", std::string("{\"uuid\": \"") + kId + "\", \"name\": \"ignored\"}"), 0);
    EXPECT_EQ(json_string_value(json_object_get(reply, "name")), std::string("Hall \"A\"")) << "already registered: unchanged";

    // The list follows the order of creation, and the repeated create has added no second entry.
    EXPECT_EQ(Ask("list", "{}"), 0);
    EXPECT_EQ(Reply(), std::string("[{\"uuid\":\"") + kId + "\",\"name\":\"Hall \\\"A\\\"\"},{\"uuid\":\"" + second +
                           "\",\"name\":\"Unnamed\"}]");

    EXPECT_EQ(Ask("read", std::string("{\"uuid\": \"") + kId + "\"}"), 0);
    EXPECT_TRUE(json_is_array(json_object_get(reply, "items"))) << "items by default";
    EXPECT_EQ(json_integer_value(json_object_get(reply, "version")), 2);
    // items has to be turned off explicitly; the read above, which does not mention it, includes
    // them.
    EXPECT_EQ(Ask("read", std::string("{\"uuid\": \"") + kId + "\", \"items\": false}"), 0);
    EXPECT_EQ(json_object_get(reply, "items"), nullptr);

    // An unknown method is not an error: the code is 0 and there is no data, the same answer as
    // for a message without a method.
    EXPECT_EQ(Ask("no.such.method", "{}"), 0);
    EXPECT_EQ(reply, nullptr);
}

TEST_F(SessionTest, RequestsForMissingOrUnknownSchedulesGetTheirErrorTexts)
{
    // Carries valid dates so that item.events gets past its date check and fails on the lookup.
    std::string unknown = "{\"uuid\": \"9b6d3c1e-7a4f-4c2e-9d8b-1a2b3c4d5e6f\", \"from\": \"2025-01-01\", \"to\": \"2025-02-01\"}";
    // A uuid that is not a string counts as missing. The last case has both an unknown uuid and no
    // "to", and answers -3: the dates are checked before the schedule is looked up.
    const ErrorCase cases[] = {
        {"read", "{}", -1, "\"Missing uuid\""},
        {"write", "{\"version\": 2}", -1, "\"Missing uuid\""},
        {"delete", "{\"uuid\": 5}", -1, "\"Missing uuid\""},
        {"item.events", "{\"from\": \"2025-01-01\", \"to\": \"2025-02-01\"}", -1, "\"Missing uuid\""},
        {"read", unknown, -2, "\"Schedule not found\""},
        {"write", unknown, -2, "\"Schedule not found\""},
        {"delete", unknown, -2, "\"Schedule not found\""},
        {"item.events", unknown, -2, "\"Schedule not found\""},
        {"item.events", "{\"uuid\": \"9b6d3c1e-7a4f-4c2e-9d8b-1a2b3c4d5e6f\", \"from\": \"2025-01-01\"}", -3,
         "\"Missing from/to\""},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.request);
        EXPECT_EQ(Ask(c.method, c.request), c.code);
        EXPECT_EQ(Reply(), c.reply);
    }
}

TEST_F(SessionTest, WriteChangesSettingsAndReplacesItemsOnlyWhenGiven)
{
    // Held across all the writes below: a write changes the registered schedule in place, so this
    // pointer sees each result.
    wScheduleV2 *held = Open();
    ASSERT_NE(held, nullptr);
    AddItem(held, Item(kItemA, "[\"mon\"]", "08:00:00", "09:00:00", "[\"fan\"]"));
    AddItem(held, Item(kItemB, "[\"tue\"]", "08:00:00", "09:00:00", "[]"));
    // 2 June 2025 is a Monday and 08:30 lies inside item A's window, so A becomes current. The
    // later replacement then has a current item to let go of.
    Evaluate(held, Local(2025, 6, 2, 8, 30));
    ASSERT_NE(held->currentItem, nullptr);
    std::string id = std::string("\"uuid\": \"") + kId + "\"";

    // The request also carries a new name and an empty item list, so a version check made too late
    // would show as a changed name or lost items.
    EXPECT_EQ(Ask("write", "{" + id + ", \"version\": 1, \"name\": \"v1\", \"items\": []}"), -3);
    EXPECT_EQ(Reply(), "\"Failed to write schedule\"");
    EXPECT_STREQ(held->name, "Program/Block");
    EXPECT_EQ(held->items.count, 2) << "a refused write changes nothing";

    EXPECT_EQ(Ask("write", "{" + id + ", \"version\": 2, \"name\": \"Renamed\"}"), 0);
    EXPECT_EQ(Reply(), "{}");
    EXPECT_EQ(held->items.count, 2) << "without items the items stay";
    // Read back from the file, which shows that the write was saved and not just applied in
    // memory.
    json_t *stored = Stored();
    EXPECT_STREQ(json_string_value(json_object_get(stored, "name")), "Renamed");
    EXPECT_EQ(json_array_size(json_object_get(stored, "items")), 2u);
    json_decref(stored);

    // The second item lacks what an item needs. It is logged with its index and skipped, while the
    // first is kept and the request still answers 0.
    EXPECT_EQ(Ask("write", "{" + id + ", \"version\": 2, \"items\": [" +
                               Item(kItemB, "[\"wed\"]", "10:00:00", "11:00:00", "[]") + ", {\"title\": \"no start\"}]}"),
              0);
    // The item that was current is gone from the list, so a pointer left here would refer to an
    // item that no longer exists.
    EXPECT_EQ(held->currentItem, nullptr) << "the replaced items are no longer current";
    ASSERT_EQ(held->items.count, 1);
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "wScheduleV2", "wSchedulesV2_ApplyWrite: CreateItem[1] failed: -1"));
    stored = Stored();
    // Item B was on Tuesdays before; "wed" under the same uuid shows that the old item was
    // replaced, not kept.
    EXPECT_EQ(Dump(json_object_get(json_object_get(json_array_get(json_object_get(stored, "items"), 0), "repeat"), "days")),
              std::string("[\"wed\"]"));
    json_decref(stored);
    // 4 June 2025 is a Wednesday, and 10:30 is inside the new window.
    Evaluate(held, Local(2025, 6, 4, 10, 30));
    // The item names no outputs, so the byte stays 0 even though its event is running; started is
    // what shows the event.
    EXPECT_EQ(held->outputsByte, 0);
    EXPECT_EQ(held->started, 1);

    // An empty array means remove every item, unlike a missing "items", which leaves them alone.
    EXPECT_EQ(Ask("write", "{" + id + ", \"version\": 2, \"items\": []}"), 0);
    EXPECT_EQ(held->items.count, 0);
    stored = Stored();
    EXPECT_EQ(json_array_size(json_object_get(stored, "items")), 0u);
    json_decref(stored);
}

TEST_F(SessionTest, DeleteUnregistersAndOpeningAgainRestores)
{
    ASSERT_EQ(Ask("create", std::string("{\"uuid\": \"") + kId + "\", \"name\": \"Keep\"}"), 0);
    EXPECT_EQ(Ask("delete", std::string("{\"uuid\": \"") + kId + "\"}"), 0);
    EXPECT_EQ(Reply(), "{}");
    // The schedule is no longer registered, so the lookup fails just as for a uuid never seen.
    EXPECT_EQ(Ask("read", std::string("{\"uuid\": \"") + kId + "\"}"), -2);
    EXPECT_NE(ReadWholeFile(DocumentPath()), "") << "the document stays on the card";
    // The uuid is free again, so this create goes through opening. The document found on the card
    // wins over the name in the request.
    ASSERT_EQ(Ask("create", std::string("{\"uuid\": \"") + kId + "\", \"name\": \"Other\"}"), 0);
    EXPECT_EQ(json_string_value(json_object_get(reply, "name")), std::string("Keep")) << "restored from its document";
}

TEST_F(SessionTest, ItemEventsAreListedPerItemAndBounded)
{
    wScheduleV2 *schedule = Open();
    ASSERT_NE(schedule, nullptr);
    AddItem(schedule, Item(kItemA, "[\"all\"]", "08:00:00", "09:00:00", "[]"));
    AddItem(schedule, Item(kItemB, "[\"sat\"]", "10:00:00", "11:00:00", "[]"));
    std::string id = std::string("\"uuid\": \"") + kId + "\"";

    // The limit counts per item, not for the whole answer. Item A has an event each day and is cut
    // to 2; item B still gets its own.
    EXPECT_EQ(Ask("item.events", "{" + id + ", \"from\": \"2025-06-01\", \"to\": \"2025-06-08\", \"max\": 2}"), 0);
    ASSERT_EQ(json_array_size(reply), 2u);
    json_t *first = json_array_get(reply, 0);
    EXPECT_STREQ(json_string_value(json_object_get(first, "uuid")), kItemA);
    EXPECT_STREQ(json_string_value(json_object_get(first, "title")), "i");
    EXPECT_EQ(Dump(json_object_get(first, "events")),
              std::string("[{\"start\":\"2025-06-01 08:00:00\",\"end\":\"2025-06-01 09:00:00\"},"
                          "{\"start\":\"2025-06-02 08:00:00\",\"end\":\"2025-06-02 09:00:00\"}]"));
    // 1 June 2025 is a Sunday, so the only Saturday in the span is the 7th.
    EXPECT_EQ(json_array_size(json_object_get(json_array_get(reply, 1), "events")), 1u);

    EXPECT_EQ(Ask("item.events", "{" + id + ", \"from\": \"2025-06-01\", \"to\": \"2025-06-08\", \"item\": \"" + kItemB + "\"}"), 0);
    ASSERT_EQ(json_array_size(reply), 1u);
    EXPECT_STREQ(json_string_value(json_object_get(json_array_get(reply, 0), "uuid")), kItemB);

    /* However much is asked for: at most 200 per item and a year and a day
     * of dates. */
    struct Bound {
        // Pasted into the request as a bare JSON number.
        const char *max;
        const char *to;
        // The daily item reaches the limit of 200 events. The Saturday item never does, so its
        // count shows the date limit: from 1 June 2025, a year and a day holds the 52 Saturdays
        // from 7 June 2025 to 30 May 2026, however late "to" is. With "to" at 11 June the daily
        // item gives 10, for 1 to 10 June: the end date itself is not included. A max of 0 or
        // below does not mean none.
        size_t daily, saturdays;
    } bounds[] = {
        {"100000", "2030-01-01", 200, 52},
        {"0", "2030-01-01", 200, 52},
        {"-5", "2025-06-11", 10, 1},
        {"400", "2099-01-01", 200, 52},
    };
    for (const Bound &b : bounds) {
        SCOPED_TRACE(std::string(b.max) + " " + b.to);
        EXPECT_EQ(Ask("item.events", "{" + id + ", \"from\": \"2025-06-01\", \"to\": \"" + b.to + "\", \"max\": " + b.max + "}"), 0);
        ASSERT_EQ(json_array_size(reply), 2u);
        EXPECT_EQ(json_array_size(json_object_get(json_array_get(reply, 0), "events")), b.daily);
        EXPECT_EQ(json_array_size(json_object_get(json_array_get(reply, 1), "events")), b.saturdays);
    }

    // Both dates are present, so this is not the -3 of a missing one. The unreadable date makes
    // each item's listing fail, and the request still answers 0.
    EXPECT_EQ(Ask("item.events", "{" + id + ", \"from\": \"June\", \"to\": \"2025-06-08\"}"), 0);
    EXPECT_EQ(Reply(), "[]") << "items whose list cannot be made are left out";
}


/* The listing walks every day of the span through every item's rules,
 * with or without occurrences, so the number of items and of their rules
 * bounds the request too: items past the bound are left out (with one
 * warning), the first one is always listed. */
TEST_F(SessionTest, ItemEventsAreBoundedByTheirTotalWork)
{
    wScheduleV2 *schedule = Open();
    ASSERT_NE(schedule, nullptr);
    std::string windows;
    // Twice the bound in windows, so this one item is over it whatever else is counted.
    for (int i = 0; i < 2 * WSCHEDULESV2_EVENTS_WORK; i++)
        windows += std::string(i ? ", " : "") + "{\"start\": \"08:00:00\", \"end\": \"09:00:00\"}";
    std::string heavy = Item(kItemA, "[\"all\"]", "08:00:00", "09:00:00", "[]");
    // Item writes a single window, so its time array is swapped for the long one. The length
    // replaced is that of the exact text Item produced, so the times here must match those passed
    // above.
    heavy.replace(heavy.find("[{\"start\""), std::string("[{\"start\": \"08:00:00\", \"end\": \"09:00:00\"}]").size(),
                  "[" + windows + "]");
    AddItem(schedule, heavy);
    /* Saturday items with one window each: two units of work apiece. */
    const int light = WSCHEDULESV2_EVENTS_WORK;
    // As many light items as the bound has units. At two units each only half of them fit, so the
    // list is sure to be cut.
    for (int i = 0; i < light; i++) {
        char id[40];
        // Twelve padded digits keep each id at the 36 characters of a uuid, and unique.
        snprintf(id, sizeof(id), "c0000000-0000-4000-8000-%012d", i);
        AddItem(schedule, Item(id, "[\"sat\"]", "10:00:00", "11:00:00", "[]"));
    }
    std::string id = std::string("\"uuid\": \"") + kId + "\"";
    struct Case {
        std::string only;
        size_t listed;
    } cases[] = {
        {"", 1},                                        /* the heavy item alone is over the bound */
        {std::string(", \"item\": \"") + kItemA + "\"", 1},
        {"", 0},                                        /* filled below: the light items alone */
    };
    // Taken by reference: the third case's address is compared below and its expected count is
    // filled in.
    for (Case &c : cases) {
        if (&c == &cases[2]) {
            // Moves the heavy item from the head to the tail. Items are counted in list order, so
            // the light ones now come first and use up the bound before the heavy one is reached.
            wScheduleV2Item *first = (wScheduleV2Item *)LinkedList_RemoveFirst(&schedule->items);
            LinkedList_AddLast(&schedule->items, first);
            c.listed = WSCHEDULESV2_EVENTS_WORK / 2;
        }
        // Cleared on each round, so the count after the loop covers the last request alone.
        log.lines.clear();
        /* Monday to Friday: the light items have no occurrence there and
         * still cost their walk. */
        EXPECT_EQ(Ask("item.events", "{" + id + ", \"from\": \"2025-06-02\", \"to\": \"2025-06-06\"" + c.only + "}"),
                  0);
        EXPECT_EQ(json_array_size(reply), c.listed) << c.only;
        if (c.listed > 1) {
            // An item with no occurrence in the span is still listed, with an empty array, unlike
            // one whose listing fails.
            EXPECT_EQ(Dump(json_object_get(json_array_get(reply, 0), "events")), "[]");
        }
    }
    // One warning stands for the whole remainder, here the other half of the light items and the
    // heavy one.
    EXPECT_EQ(log.Count(NLOG_LEVEL_WRN, "wSchedulesV2",
                        "item.events: the answer ends after " + std::to_string(WSCHEDULESV2_EVENTS_WORK / 2) +
                            " items, the rest is over the request's bound"),
              1);
}
