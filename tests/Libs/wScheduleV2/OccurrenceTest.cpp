/* Occurrences of items: the rules at the edges (exclusions, moves, end
 * dates, ranges) and a year of weekly items against an independent
 * calendar (python's dateutil rrule with the zoneinfo database). */
#include "ScheduleTestSupport.h"

#include <gtest/gtest.h>
#include <jansson.h>
#include <sstream>
#include <vector>

namespace {

// Releases the item through the library's own dispose call, also when a failed ASSERT leaves the
// test early.
struct ItemDeleter {
    void operator()(wScheduleV2Item *item) const { wScheduleV2Item_Dispose(item); }
};
using ItemPtr = std::unique_ptr<wScheduleV2Item, ItemDeleter>;

// Only the time window; the weekday comes from the first argument of WeeklyItem, and some tests
// below use this window for every day.
const char *kMondayMorning = "[{\"start\": \"08:00:00\", \"end\": \"09:30:00\"}]";

// Turns the out-parameter of one search into a return value, so that a test can check a field of
// it directly.
wScheduleV2ItemOccurrence At(wScheduleV2Item *item, int64_t instant, int mode = WSCHEDULEV2ITEM_MODE_NORMAL)
{
    wScheduleV2ItemOccurrence occurrence;
    wScheduleV2Item_Process(item, instant, &occurrence, mode);
    return occurrence;
}

/* Every occurrence from from to before to, walking as the listing does
 * (each search starts at the previous occurrence's end). */
std::vector<std::pair<int64_t, int64_t>> Walk(wScheduleV2Item *item, int64_t from, int64_t to)
{
    std::vector<std::pair<int64_t, int64_t>> found;
    int64_t cursor = from;
    // The count stops a walk whose cursor no longer moves forward.
    for (int i = 0; i < 3000 && cursor < to; i++) {
        wScheduleV2ItemOccurrence o = At(item, cursor);
        // Both a running and a waiting item give an occurrence to record. The limit applies to the
        // start alone, so the last one found may end after to.
        if (o.state == WSCHEDULEV2ITEM_ENDED || o.state == WSCHEDULEV2ITEM_CALCULATING || o.start.epoch >= to)
            break;
        found.emplace_back(o.start.epoch, o.end.epoch);
        cursor = o.end.epoch;
    }
    return found;
}

/* What a search at "at" finds. */
struct OccurrenceCase {
    int64_t at;
    int state;
    // Epoch seconds; for an ended item both are WSCHEDULEV2ITEM_NEVER.
    int64_t start, end;
};

// All cases run on the same item, and their instants may go backwards, so the result of a search
// must follow from its instant and not from the searches before it.
void ExpectOccurrences(wScheduleV2Item *item, const std::vector<OccurrenceCase> &cases)
{
    for (const OccurrenceCase &c : cases) {
        SCOPED_TRACE(c.at);
        wScheduleV2ItemOccurrence o = At(item, c.at);
        EXPECT_EQ(o.state, c.state);
        EXPECT_EQ(o.start.epoch, c.start);
        EXPECT_EQ(o.end.epoch, c.end);
    }
}

// A null list counts as empty, because json_array_size gives 0 for it. Each element must have a
// string under "start", since a std::string cannot be made from a null pointer.
std::vector<std::string> Starts(json_t *list)
{
    std::vector<std::string> starts;
    for (size_t i = 0; i < json_array_size(list); i++)
        starts.push_back(json_string_value(json_object_get(json_array_get(list, i), "start")));
    return starts;
}

}  // namespace

TEST_F(ScheduleTest, WeeklyItemIsRunningInsideItsWindowAndWaitsForTheNextAfterIt)
{
    ItemPtr item(ItemFrom(WeeklyItem("[\"mon\"]", kMondayMorning)));
    ASSERT_TRUE(item);
    // The end belongs to what comes after: at 09:30 sharp the Monday occurrence of 2 June is over
    // and the search gives 9 June. The search from December 2024 gives 6 January, the first Monday
    // on or after the start date.
    ExpectOccurrences(item.get(), {
        {Local(2025, 6, 2, 8, 15), WSCHEDULEV2ITEM_ACTIVE, Local(2025, 6, 2, 8), Local(2025, 6, 2, 9, 30)},
        {Local(2025, 6, 2, 9, 30), WSCHEDULEV2ITEM_UNACTIVE, Local(2025, 6, 9, 8), Local(2025, 6, 9, 9, 30)},
        {Local(2025, 6, 1, 23), WSCHEDULEV2ITEM_UNACTIVE, Local(2025, 6, 2, 8), Local(2025, 6, 2, 9, 30)},
        /* Across the change to summer time the clock times stay. */
        {Local(2025, 3, 25), WSCHEDULEV2ITEM_UNACTIVE, Local(2025, 3, 31, 8), Local(2025, 3, 31, 9, 30)},
        /* The start date is 2025-01-01: nothing before it. */
        {Local(2024, 12, 1), WSCHEDULEV2ITEM_UNACTIVE, Local(2025, 1, 6, 8), Local(2025, 1, 6, 9, 30)},
    });
}

TEST_F(ScheduleTest, ExcludedEventIsSkippedListedAndDroppedOnceOver)
{
    // An event with only a start cancels the regular occurrence that begins at that moment.
    ItemPtr item(ItemFrom(WeeklyItem("[\"mon\"]", kMondayMorning,
                                     "\"excludes\": {\"range\": [], \"event\": [{\"start\": \"2025-06-02 08:00:00\"}]}, ")));
    ASSERT_TRUE(item);
    wScheduleV2ItemOccurrence normal = At(item.get(), Local(2025, 6, 2, 7));
    EXPECT_EQ(normal.start.epoch, Local(2025, 6, 9, 8)) << "the next Monday";
    EXPECT_EQ(normal.state, WSCHEDULEV2ITEM_UNACTIVE);

    // Listing mode still returns the cancelled occurrence, marked as excluded, so 2 and 9 June
    // both appear where a normal search gives only the 9th.
    json_t *listed = wScheduleV2Item_GetEvents(item.get(), "2025-06-01", "2025-06-10", 0, 0, WSCHEDULEV2ITEM_MODE_LISTING);
    ASSERT_EQ(json_array_size(listed), 2u);
    EXPECT_STREQ(json_string_value(json_object_get(json_array_get(listed, 0), "start")), "2025-06-02 08:00:00");
    EXPECT_TRUE(json_is_true(json_object_get(json_array_get(listed, 0), "excluded")));
    // A regular occurrence lacks the key entirely instead of carrying a false value.
    EXPECT_EQ(json_object_get(json_array_get(listed, 1), "excluded"), nullptr);
    // The strings and objects read above are borrowed from the list, so it is released only after
    // the last check on them.
    json_decref(listed);
    EXPECT_EQ(item->excludedEvents.count, 1) << "kept while its occurrence lies ahead of the wall clock";
    EXPECT_EQ(item->dirty, 0);

    // Two things are needed before the entry goes: the wall clock must be past the occurrence,
    // which ended on 2 June at 09:30, and a search must then pass over it. Moving the clock alone
    // changes nothing in the item.
    SetWallSeconds(Local(2025, 6, 5));
    json_t *normalList = wScheduleV2Item_GetEvents(item.get(), "2025-06-01", "2025-06-10", 200, 0, WSCHEDULEV2ITEM_MODE_NORMAL);
    EXPECT_EQ(Starts(normalList), std::vector<std::string>{"2025-06-09 08:00:00"});
    json_decref(normalList);
    EXPECT_EQ(item->excludedEvents.count, 0) << "over and passed by a search: dropped";
    // Dropping the entry changes the item itself, and dirty goes from 0 to 1 with it.
    EXPECT_EQ(item->dirty, 1);
}

TEST_F(ScheduleTest, MovedEventReplacesTheRegularOccurrenceAndListingsGoOnAfterIt)
{
    // In a move, start names the regular occurrence, while move and end give the new times, which
    // may lie on another day.
    ItemPtr item(ItemFrom(WeeklyItem(
        "[\"mon\"]", kMondayMorning,
        "\"excludes\": {\"range\": [], \"event\": [{\"start\": \"2025-06-02 08:00:00\", \"move\": \"2025-06-03 10:00:00\", "
        "\"end\": \"2025-06-03 11:00:00\"}]}, ")));
    ASSERT_TRUE(item);
    // The search goes straight to Tuesday at 10:00: Monday's regular time no longer occurs, and
    // the moved one comes before the next Monday.
    wScheduleV2ItemOccurrence o = At(item.get(), Local(2025, 6, 2, 7));
    EXPECT_EQ(o.start.epoch, Local(2025, 6, 3, 10));
    EXPECT_EQ(o.end.epoch, Local(2025, 6, 3, 11));
    EXPECT_EQ(At(item.get(), Local(2025, 6, 3, 10, 30)).state, WSCHEDULEV2ITEM_ACTIVE);

    // After the moved occurrence the walk returns to the weekly rule, with 9 and 16 June.
    json_t *normal = wScheduleV2Item_GetEvents(item.get(), "2025-06-01", "2025-06-20", 0, 0, WSCHEDULEV2ITEM_MODE_NORMAL);
    EXPECT_EQ(Starts(normal), (std::vector<std::string>{"2025-06-03 10:00:00", "2025-06-09 08:00:00", "2025-06-16 08:00:00"}));
    json_decref(normal);
    // In listing mode the move is one entry with the new times in a nested object, not one entry
    // for the old time and another for the new.
    json_t *listed = wScheduleV2Item_GetEvents(item.get(), "2025-06-01", "2025-06-05", 0, 0, WSCHEDULEV2ITEM_MODE_LISTING);
    ASSERT_EQ(json_array_size(listed), 1u);
    json_t *moved = json_object_get(json_array_get(listed, 0), "moved");
    EXPECT_STREQ(json_string_value(json_object_get(moved, "start")), "2025-06-03 10:00:00");
    EXPECT_STREQ(json_string_value(json_object_get(moved, "end")), "2025-06-03 11:00:00");
    json_decref(listed);
}

TEST_F(ScheduleTest, RangesEndDatesAndEmptyRulesBoundTheOccurrences)
{
    const char *everyDay = "[\"all\"]";
    ItemPtr holidays(ItemFrom(WeeklyItem(everyDay, kMondayMorning,
                                         "\"excludes\": {\"range\": [{\"start\": \"2025-12-22\", \"end\": \"2026-01-06\"}], \"event\": []}, ")));
    ASSERT_TRUE(holidays);
    // Of the days walked, 20 and 21 December and 6 and 7 January remain. The range's end date is
    // not excluded itself, so 6 January occurs.
    auto days = Walk(holidays.get(), Local(2025, 12, 20), Local(2026, 1, 8));
    ASSERT_EQ(days.size(), 4u);
    EXPECT_EQ(days[0].first, Local(2025, 12, 20, 8));
    EXPECT_EQ(days[1].first, Local(2025, 12, 21, 8));
    EXPECT_EQ(days[2].first, Local(2026, 1, 6, 8)) << "22 December up to and including 5 January are excluded";

    // For a weekly item the end date is exclusive: with 2025-06-30 the last occurrence is on 29
    // June.
    ItemPtr ending(ItemFrom(WeeklyItem(everyDay, kMondayMorning, "\"endDate\": \"2025-06-30\", ")));
    ASSERT_TRUE(ending);
    auto last = Walk(ending.get(), Local(2025, 6, 28), Local(2025, 7, 5));
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last.back().first, Local(2025, 6, 29, 8));
    // The item counts as ended as soon as its last window is over, not only when the end date
    // arrives.
    EXPECT_EQ(At(ending.get(), Local(2025, 6, 29, 23, 59, 59)).state, WSCHEDULEV2ITEM_ENDED)
        << "no occurrence is left before the end date";
    wScheduleV2ItemOccurrence ended = At(ending.get(), Local(2025, 6, 30));
    EXPECT_EQ(ended.state, WSCHEDULEV2ITEM_ENDED);
    EXPECT_EQ(ended.start.epoch, WSCHEDULEV2ITEM_NEVER);

    /* A range that ends in the middle of a day continues from there. */
    ItemPtr midday(ItemFrom(WeeklyItem(everyDay, "[{\"start\": \"18:00:00\", \"end\": \"19:00:00\"}]",
                                       "\"excludes\": {\"range\": [{\"start\": \"2025-06-02 00:00:00\", \"end\": "
                                       "\"2025-06-04 12:00:00\"}], \"event\": []}, ")));
    ASSERT_TRUE(midday);
    // The excluded range ends on 4 June at 12:00, so that day's 18:00 window lies after it and
    // still occurs.
    EXPECT_EQ(At(midday.get(), Local(2025, 6, 2, 1)).start.epoch, Local(2025, 6, 4, 18));

    const char *never[] = {"[]", nullptr};
    // An empty list of days still loads as an item; it simply has no occurrence and reports ended.
    ItemPtr noDays(ItemFrom(WeeklyItem(never[0], kMondayMorning)));
    ItemPtr winterOnly(ItemFrom(WeeklyItem(everyDay, kMondayMorning, "", "[{\"start\": \"dec,1\", \"end\": \"jan,31\"}]")));
    ASSERT_TRUE(noDays && winterOnly);
    EXPECT_EQ(At(noDays.get(), Local(2025, 6, 1)).state, WSCHEDULEV2ITEM_ENDED);
    EXPECT_EQ(At(winterOnly.get(), Local(2025, 6, 1)).state, WSCHEDULEV2ITEM_ENDED)
        << "a month-day range whose end comes before its start never matches";
}

TEST_F(ScheduleTest, WindowsAtAndAcrossMidnight)
{
    // 24:00:00 is the midnight that closes the day, so Monday's window ends at 00:00 on Tuesday 3
    // June.
    ItemPtr late(ItemFrom(WeeklyItem("[\"mon\"]", "[{\"start\": \"22:00:00\", \"end\": \"24:00:00\"}]")));
    ASSERT_TRUE(late);
    // The walk stops at 00:00 on 16 June, before that Monday's window at 22:00, which leaves 2 and
    // 9 June.
    auto mondays = Walk(late.get(), Local(2025, 6, 2), Local(2025, 6, 16));
    ASSERT_EQ(mondays.size(), 2u) << "a window ending at 24:00:00 belongs to its own day only";
    EXPECT_EQ(mondays[0], std::make_pair(Local(2025, 6, 2, 22), Local(2025, 6, 3)));
    EXPECT_EQ(mondays[1].first, Local(2025, 6, 9, 22));
    ItemPtr cancelled(ItemFrom(WeeklyItem("[\"mon\"]", "[{\"start\": \"22:00:00\", \"end\": \"24:00:00\"}]",
                                          "\"excludes\": {\"range\": [], \"event\": [{\"start\": \"2025-06-02 22:00:00\"}]}, ")));
    ASSERT_TRUE(cancelled);
    // The cancelled window ends exactly where Tuesday begins, so stepping past it moves the search
    // into a day on which the item does not run.
    EXPECT_EQ(At(cancelled.get(), Local(2025, 6, 2, 12)).start.epoch, Local(2025, 6, 9, 22))
        << "skipping Monday's window must not reach into Tuesday";

    ItemPtr across(ItemFrom(WeeklyItem("[\"all\"]", "[{\"start\": \"22:00:00\", \"end\": \"02:00:00\"}, {\"start\": "
                                                    "\"12:00:00\", \"end\": \"13:00:00\"}]")));
    ASSERT_TRUE(across);
    // The two occurrences found are the 12:00 windows of 2 and 3 June. The 22:00 to 02:00 window
    // is not carried over into the next day, and it does not keep the other window from being
    // found.
    auto days = Walk(across.get(), Local(2025, 6, 2), Local(2025, 6, 4));
    ASSERT_EQ(days.size(), 2u) << "a window whose end is not after its start never occurs";
    for (auto &d : days)
        EXPECT_LT(d.first, d.second);
}

TEST_F(ScheduleTest, OnceItemAroundAnExcludedRange)
{
    // The %s is a slot for further excluded ranges, which snprintf fills in below; an added range
    // has to begin with its own comma.
    std::string once = "{\"uuid\": \"1b2c3d4e-5f60-4718-8a9b-0c1d2e3f4a5b\", \"startDate\": \"2025-06-01\", \"endDate\": "
                       "\"2025-06-03\", \"excludes\": {\"range\": [{\"start\": \"2025-06-02\", \"end\": \"2025-06-03\"}%s]}, "
                       "\"repeat\": {\"type\": \"once\", \"time\": {\"start\": \"10:00:00\", \"end\": \"18:00:00\"}}}";
    char text[1024];
    snprintf(text, sizeof(text), once.c_str(), "");
    ItemPtr item(ItemFrom(text));
    ASSERT_TRUE(item);
    // A once item is one unbroken period, from 10:00 on its start date to 18:00 on its end date,
    // so here the end date does count. Excluding 2 June cuts it in two: 1 June 10:00 to midnight,
    // and 3 June 00:00 to 18:00. At 09:00 on 3 June it is already running, because 10:00 applies
    // to the first day only.
    ExpectOccurrences(item.get(), {
        {Local(2025, 5, 31), WSCHEDULEV2ITEM_UNACTIVE, Local(2025, 6, 1, 10), Local(2025, 6, 2)},
        {Local(2025, 6, 1, 12), WSCHEDULEV2ITEM_ACTIVE, Local(2025, 6, 1, 10), Local(2025, 6, 2)},
        {Local(2025, 6, 2), WSCHEDULEV2ITEM_UNACTIVE, Local(2025, 6, 3), Local(2025, 6, 3, 18)},
        {Local(2025, 6, 3, 9), WSCHEDULEV2ITEM_ACTIVE, Local(2025, 6, 3), Local(2025, 6, 3, 18)},
        {Local(2025, 6, 3, 18), WSCHEDULEV2ITEM_ENDED, WSCHEDULEV2ITEM_NEVER, WSCHEDULEV2ITEM_NEVER},
    });

    /* Ranges outside the period change nothing; one over its start moves it. */
    snprintf(text, sizeof(text), once.c_str(),
             ", {\"start\": \"2025-05-01\", \"end\": \"2025-05-02\"}, {\"start\": \"2025-08-01\", \"end\": \"2025-08-02\"}");
    // The added ranges lie in early May and early August, so the second piece of the period keeps
    // its bounds of 3 June 00:00 and 18:00.
    ItemPtr outside(ItemFrom(text));
    ASSERT_TRUE(outside);
    wScheduleV2ItemOccurrence o = At(outside.get(), Local(2025, 6, 3, 9));
    EXPECT_EQ(o.start.epoch, Local(2025, 6, 3));
    EXPECT_EQ(o.end.epoch, Local(2025, 6, 3, 18));
    // This range covers the regular start at 10:00 on 1 June, so the first piece begins where the
    // range ends, at 12:00, and still stops at midnight.
    snprintf(text, sizeof(text), once.c_str(), ", {\"start\": \"2025-05-30\", \"end\": \"2025-06-01 12:00:00\"}");
    ItemPtr covered(ItemFrom(text));
    ASSERT_TRUE(covered);
    o = At(covered.get(), Local(2025, 5, 20));
    EXPECT_EQ(o.state, WSCHEDULEV2ITEM_UNACTIVE);
    EXPECT_EQ(o.start.epoch, Local(2025, 6, 1, 12));
    EXPECT_EQ(o.end.epoch, Local(2025, 6, 2));

    // The start "10" is no time of day and there is no end, yet the item loads. A search then
    // reports calculating instead of ended, and GetEvents gives null, not an empty list.
    std::string noTimes = "{\"startDate\": \"2025-06-01\", \"repeat\": {\"type\": \"once\", \"time\": {\"start\": \"10\"}}}";
    ItemPtr undefined(ItemFrom(noTimes));
    ASSERT_TRUE(undefined);
    EXPECT_EQ(At(undefined.get(), Local(2025, 6, 1)).state, WSCHEDULEV2ITEM_CALCULATING);
    EXPECT_EQ(wScheduleV2Item_GetEvents(undefined.get(), "2025-06-01", "2025-07-01", 0, 0, 0), nullptr);
}

TEST_F(ScheduleTest, GetEventsPagesAndRefusesBadDates)
{
    ItemPtr item(ItemFrom(WeeklyItem("[\"mon\", \"thu\"]", kMondayMorning)));
    ASSERT_TRUE(item);
    // Pages count from 0 and are max entries long: max 2 with page 1 skips 2 and 5 June and gives
    // 9 and 12 June. A max of 0 sets no limit, so the whole span is returned.
    struct Case {
        int32_t max, page;
        std::vector<std::string> starts;
    } cases[] = {
        {2, 0, {"2025-06-02 08:00:00", "2025-06-05 08:00:00"}},
        {2, 1, {"2025-06-09 08:00:00", "2025-06-12 08:00:00"}},
        {0, 0, {"2025-06-02 08:00:00", "2025-06-05 08:00:00", "2025-06-09 08:00:00", "2025-06-12 08:00:00"}},
    };
    for (const Case &c : cases) {
        json_t *list = wScheduleV2Item_GetEvents(item.get(), "2025-06-01", "2025-06-15", c.max, c.page, 0);
        EXPECT_EQ(Starts(list), c.starts) << c.max << "/" << c.page;
        json_decref(list);
    }
    // An unreadable date gives null and an error naming which date failed and its text. "2025-06"
    // has a length that fits no form, while "tomorrow" has the eight characters of a time of day
    // but no digits.
    EXPECT_EQ(wScheduleV2Item_GetEvents(item.get(), "2025-06", "2025-06-15", 2, 0, 0), nullptr);
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "wScheduleV2Item", "Failed to parse start date time: 2025-06"));
    EXPECT_EQ(wScheduleV2Item_GetEvents(item.get(), "2025-06-01", "tomorrow", 2, 0, 0), nullptr);
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "wScheduleV2Item", "Failed to parse end date time: tomorrow"));

    wString text;
    ASSERT_EQ(wString_Initialize(&text, 64), 0);
    // This variant writes the list as compact JSON text into a wString and reports by return code,
    // 0 or -1, instead of handing back a list to release. The span ends on 3 June, so only Monday
    // 2 June is in it.
    EXPECT_EQ(wScheduleV2Item_GetEvents_OLD(item.get(), "2025-06-01", "2025-06-03", 0, 0, &text, 0), 0);
    EXPECT_STREQ(text.text, "[{\"start\":\"2025-06-02 08:00:00\",\"end\":\"2025-06-02 09:30:00\"}]");
    EXPECT_EQ(wScheduleV2Item_GetEvents_OLD(item.get(), "x", "2025-06-03", 0, 0, &text, 0), -1);
    wString_Dispose(&text);
}
