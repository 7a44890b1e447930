/*
 * Finds the occurrence of a schedule item that holds or follows an instant, and lists occurrences
 * between two dates. One search clears the result and then takes the path of the item's repeat
 * rule: a single stretch for "once", or day by day through the time windows for "week". Both step
 * around the excluded ranges, while the excluded events apply to the week search. A listing
 * repeats the search, each time from the end of the occurrence just found. Searching can change
 * the item: excluded events that are over are freed and the item is marked dirty.
 */
#include "Libs/wScheduleV2/wScheduleV2Item.h"

#include "Libs/NLog/NLog.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/WAllocator/WAllocator.h"

#include <jansson.h>
#include <string.h>

static const char *TAG = "wScheduleV2Item";

// Instants are compared as unsigned numbers throughout the searches, so epoch 0 is the earliest
// value and a negative epoch sorts after every positive one. Times of day can be negative and must
// not be compared through this.
static uint64_t Occur_U(const DateTime *dt)
{
    return (uint64_t)dt->epoch;
}

/* ---- excluded ranges and events ---- */

int wScheduleV2Item_ProcessExcludeRange(wScheduleV2Item *item, const DateTime *instant, wScheduleV2ItemPeriod **out)
{
    // Ranges are half-open, so an instant equal to a range's end is already outside it. When
    // ranges overlap, the first one in list order is taken, and *out is left untouched when none
    // covers the instant.
    for (LinkedListNode *node = item->excludedRanges.head; node; node = node->next) {
        wScheduleV2ItemPeriod *range = (wScheduleV2ItemPeriod *)node->data;
        if (Occur_U(&range->start) <= Occur_U(instant) && Occur_U(instant) < Occur_U(&range->end)) {
            *out = range;
            return 0;
        }
    }
    return 1;
}

// The range found may already cover the instant, because only its end has to lie after it. Among
// those the earliest start wins, so a caller compares the start with its own instant to tell
// "inside now" from "still to come".
int wScheduleV2Item_GetNextExcludeRange(wScheduleV2Item *item, const DateTime *instant, wScheduleV2ItemPeriod **out)
{
    wScheduleV2ItemPeriod *best = NULL;
    for (LinkedListNode *node = item->excludedRanges.head; node; node = node->next) {
        wScheduleV2ItemPeriod *range = (wScheduleV2ItemPeriod *)node->data;
        if (Occur_U(&range->end) > Occur_U(instant) && (!best || Occur_U(&range->start) < Occur_U(&best->start)))
            best = range;
    }
    if (out)
        *out = best;
    return best ? 1 : 0;
}

int wScheduleV2Item_GetLastExcludeRange(wScheduleV2Item *item, const DateTime *instant, wScheduleV2ItemPeriod **out)
{
    wScheduleV2ItemPeriod *best = NULL;
    for (LinkedListNode *node = item->excludedRanges.head; node; node = node->next) {
        wScheduleV2ItemPeriod *range = (wScheduleV2ItemPeriod *)node->data;
        // The end must lie strictly before the instant. With ranges ending on the 5th and the
        // 10th, an instant on the 15th gives the one ending on the 10th.
        if (Occur_U(&range->end) < Occur_U(instant) && (!best || Occur_U(&range->end) > Occur_U(&best->end)))
            best = range;
    }
    if (out)
        *out = best;
    return best ? 1 : 0;
}

int wScheduleV2Item_ProcessExcludeEvent(wScheduleV2Item *item, const DateTime *instant, wScheduleV2ItemEvent **out)
{
    *out = NULL;
    for (LinkedListNode *node = item->excludedEvents.head; node; node = node->next) {
        wScheduleV2ItemEvent *event = (wScheduleV2ItemEvent *)node->data;
        // An event matches only the exact start second of an occurrence. If a window's start time
        // is edited, events recorded for the old start no longer match it.
        if (event->date.epoch == instant->epoch) {
            *out = event;
            return 0;
        }
    }
    return 1;
}

/* A move that ends exactly at the instant is over: taking it would hand
 * the same period back to a listing that continues from its end. */
int wScheduleV2Item_GetFirstMovedEvent(wScheduleV2Item *item, const DateTime *instant, wScheduleV2ItemEvent **out)
{
    wScheduleV2ItemEvent *best = NULL;
    for (LinkedListNode *node = item->excludedEvents.head; node; node = node->next) {
        wScheduleV2ItemEvent *event = (wScheduleV2ItemEvent *)node->data;
        // Cancelled events have no move to offer and are passed over. A move that has begun but
        // not ended still counts, so an item can be active in it.
        if (!event->moved || Occur_U(&event->moveEnd) <= Occur_U(instant))
            continue;
        if (!best || Occur_U(&event->moveStart) < Occur_U(&best->moveStart))
            best = event;
    }
    if (out)
        *out = best;
    return best ? 1 : 0;
}

/* ---- the week rule ---- */

int wScheduleV2Item_ProcessWeekDay(wScheduleV2Item *item, const DateTime *day)
{
    if (!item->week)
        return 0;
    uint8_t days = item->week->days;
    // tm_wday counts from Sunday as 0, the same order as the mask bits: a Wednesday is 3 and tests
    // 1 << 3 = 0x08. The every-day bit is tested first and makes the other bits irrelevant.
    return (days & WSCHEDULEV2ITEM_ALL_DAYS) || (days & (1u << day->local.tm_wday)) ? 1 : 0;
}

// The range carries no year, so both ends are built in the year of the day being tested. The end
// day is excluded: month 6 day 1 to month 9 day 1 covers 1 June up to and including 31 August.
// Ends that cannot be built match nothing.
static int Occur_InMonthRange(const wScheduleV2ItemMonthRange *range, const DateTime *day)
{
    int year = day->local.tm_year + 1900;
    DateTime start, end;
    if (DateTime_New(&start, year, range->startMonth, range->startDay, 0, 0, 0) != 0 ||
        DateTime_New(&end, year, range->endMonth, range->endDay, 0, 0, 0) != 0)
        return 0;
    return Occur_U(&start) <= Occur_U(day) && Occur_U(day) < Occur_U(&end);
}

int wScheduleV2Item_ProcessWeekRange(wScheduleV2Item *item, const DateTime *day)
{
    if (!item->week || !item->week->ranges.head)
        return 1;
    for (LinkedListNode *node = item->week->ranges.head; node; node = node->next)
        if (Occur_InMonthRange((const wScheduleV2ItemMonthRange *)node->data, day))
            return 1;
    return 0;
}

/* A window whose end is not after its start (one across midnight) has no
 * meaning that holds across a day's search, so it never occurs; "24:00:00"
 * ends a window at the next midnight. */
int wScheduleV2Item_ProcessWeekDayTime(wScheduleV2Item *item, const DateTime *t, DateTime *start, DateTime *end)
{
    if (!item->week)
        return 0;
    const wScheduleV2ItemPeriod *best = NULL;
    DateTime bestEnd;
    for (LinkedListNode *node = item->week->times.head; node; node = node->next) {
        const wScheduleV2ItemPeriod *window = (const wScheduleV2ItemPeriod *)node->data;
        DateTime windowEnd;
        /* Times of day lie around 1970-01-01 and may be before the epoch:
         * they compare as signed numbers. */
        if (window->start.epoch >= window->end.epoch || DateTime_AtTimeOfDay(&windowEnd, t, &window->end) != 0)
            continue;
        if (Occur_U(&windowEnd) <= Occur_U(t))
            continue;
        if (!best || window->start.epoch < best->start.epoch) {
            best = window;
            bestEnd = windowEnd;
        }
    }
    if (!best || DateTime_AtTimeOfDay(start, t, &best->start) != 0)
        return 0;
    *end = bestEnd;
    return 1;
}

/* ---- one search ---- */

static void Occur_SetEnded(wScheduleV2ItemOccurrence *result)
{
    result->state = WSCHEDULEV2ITEM_ENDED;
    DateTime_SetEpoch(&result->start, WSCHEDULEV2ITEM_NEVER);
    DateTime_SetEpoch(&result->end, WSCHEDULEV2ITEM_NEVER);
}

// An eventDate of epoch 0 is what tells Occur_Entry that no excluded event was matched.
static void Occur_ClearEvent(wScheduleV2ItemOccurrence *result)
{
    DateTime_SetEpoch(&result->eventDate, 0);
    DateTime_SetEpoch(&result->moveStart, 0);
    DateTime_SetEpoch(&result->moveEnd, 0);
}

/* Moves start past every excluded range that covers it, and end back to
 * the start of the next range that begins before it. */
static void Occur_OnceAvoidRanges(wScheduleV2Item *item, DateTime *start, DateTime *end)
{
    wScheduleV2ItemPeriod *range = NULL;
    // GetNextExcludeRange returns only ranges that end after start, so each pass moves start
    // forward. The loop leaves as soon as the nearest range begins later; the count bounds it to
    // one pass per range and one more.
    for (int i = 0; i <= item->excludedRanges.count && wScheduleV2Item_GetNextExcludeRange(item, start, &range); i++) {
        if (Occur_U(&range->start) > Occur_U(start))
            break;
        *start = range->end;
    }
    // Only the piece before the next range is kept. For a period from the 1st to the 31st with the
    // 10th to the 12th excluded, a search from the 1st gives 1st-10th, and one from the 10th gives
    // 12th-31st.
    if (wScheduleV2Item_GetNextExcludeRange(item, start, &range) && Occur_U(&range->start) < Occur_U(end))
        *end = range->start;
}

// A "once" item is one unbroken stretch from the start time on the first day to the end time on
// the end date, not a window on each day. Excluded ranges cut it into pieces, and the piece
// holding or following the instant is reported.
static void Occur_ProcessOnce(wScheduleV2Item *item, const DateTime *instant, wScheduleV2ItemOccurrence *result)
{
    DateTime start, end;
    if (DateTime_AtTimeOfDay(&start, &item->startDate, &item->once->start) != 0 ||
        DateTime_AtTimeOfDay(&end, &item->endDate, &item->once->end) != 0 || Occur_U(instant) >= Occur_U(&end)) {
        Occur_SetEnded(result);
        return;
    }
    /* The period is looked at from its start or from the instant, whichever
     * is later; a range that ended before that has no effect. */
    DateTime from = Occur_U(instant) > Occur_U(&start) ? *instant : start;
    DateTime periodStart = from;
    Occur_OnceAvoidRanges(item, &periodStart, &end);
    // The excluded ranges cover all that was left of the period.
    if (Occur_U(&periodStart) >= Occur_U(&end)) {
        Occur_SetEnded(result);
        return;
    }
    wScheduleV2ItemPeriod *last = NULL;
    // The search began at the instant, inside a running piece, but the result must carry the
    // piece's real start. That is the end of the last range before the instant, or the period's
    // own start. In the example of the 10th to the 12th excluded, an instant on the 15th reports a
    // start on the 12th.
    if (Occur_U(&periodStart) == Occur_U(&from) && Occur_U(&from) > Occur_U(&start))
        periodStart = wScheduleV2Item_GetLastExcludeRange(item, &from, &last) && Occur_U(&last->end) > Occur_U(&start)
                          ? last->end
                          : start;
    result->start = periodStart;
    result->end = end;
    result->state = Occur_U(instant) < Occur_U(&periodStart) ? WSCHEDULEV2ITEM_UNACTIVE : WSCHEDULEV2ITEM_ACTIVE;
}

/* An excluded event whose occurrence is over, and whose move is over too,
 * can never matter again: it is dropped and the item saved without it. */
static void Occur_DropPastEvent(wScheduleV2Item *item, wScheduleV2ItemEvent *event, const DateTime *end)
{
    // Whether an event is past is judged by the wall clock, not by the instant searched, so
    // listing dates far ahead removes nothing that is still to come.
    uint64_t wallNow = SystemTime();
    if (Occur_U(end) > wallNow)
        return;
    if (event->moved && event->moveEnd.epoch != 0 && Occur_U(&event->moveEnd) > wallNow)
        return;
    // The record leaves the list before it is freed. Any pointer to the event held by the caller
    // is invalid from here on.
    LinkedList_Remove(&item->excludedEvents, event);
    WAllocator_Free(event);
    item->dirty = 1;
}

/* Matches the occurrence against the excluded events: 1 excluded (the
 * remaining event copied into the result), 0 not. */
static int Occur_MatchEvent(wScheduleV2Item *item, const DateTime *start, const DateTime *end,
                            wScheduleV2ItemOccurrence *result)
{
    wScheduleV2ItemEvent *event = NULL;
    // Clearing first keeps the match of an earlier window of the day from staying in the result of
    // a later one.
    Occur_ClearEvent(result);
    if (wScheduleV2Item_ProcessExcludeEvent(item, start, &event) != 0)
        return 0;
    // The event is copied before Occur_DropPastEvent, which may free it.
    result->eventDate = event->date;
    result->moveStart = event->moveStart;
    result->moveEnd = event->moveEnd;
    Occur_DropPastEvent(item, event, end);
    return 1;
}

static void Occur_Take(wScheduleV2Item *item, const DateTime *instant, const DateTime *start, const DateTime *end,
                       wScheduleV2ItemOccurrence *result, int mode)
{
    result->start = *start;
    result->end = *end;
    wScheduleV2ItemEvent *moved = NULL;
    // In normal mode a moved occurrence that starts before the regular one takes its place: with
    // the regular one on Wednesday 08:00 and a move to Tuesday 10:00, Tuesday is reported. A
    // listing keeps the original times and shows the move within that entry instead.
    if (mode == WSCHEDULEV2ITEM_MODE_NORMAL && wScheduleV2Item_GetFirstMovedEvent(item, instant, &moved) &&
        Occur_U(&moved->moveStart) < Occur_U(start)) {
        result->start = moved->moveStart;
        result->end = moved->moveEnd;
    }
    if (Occur_U(instant) < Occur_U(&result->start))
        result->state = WSCHEDULEV2ITEM_UNACTIVE;
    else if (Occur_U(instant) < Occur_U(&result->end))
        result->state = WSCHEDULEV2ITEM_ACTIVE;
}

/* The windows of one day from t on; 1 when an occurrence was taken. */
static int Occur_SearchDay(wScheduleV2Item *item, const DateTime *instant, const DateTime &day,
                           wScheduleV2ItemOccurrence *result, int mode)
{
    DateTime t = day;
    DateTime start, end;
    for (int i = 0; i <= item->week->times.count && wScheduleV2Item_ProcessWeekDayTime(item, &t, &start, &end); i++) {
        int excluded = Occur_MatchEvent(item, &start, &end, result);
        // The next pass starts from this window's end, which rules this window out and lets the
        // following one of the same day be found.
        t = end;
        if (Occur_U(&end) <= Occur_U(instant) || (excluded && mode == WSCHEDULEV2ITEM_MODE_NORMAL)) {
            /* A window ending at 24:00:00 puts t on the next day, whose
             * windows are that day's own search. */
            if (t.local.tm_mday != day.local.tm_mday)
                return 0;
            continue;
        }
        // In listing mode an excluded window also gets here, so that it can be shown as excluded
        // or moved.
        Occur_Take(item, instant, &start, &end, result, mode);
        return 1;
    }
    return 0;
}

// Walks forward from the instant or the first day, whichever is later, until a day yields an
// occurrence. Finding none within the bounds counts as ended, just like passing the end date. The
// end date is a midnight and is itself excluded, so no window of that date occurs.
static void Occur_ProcessWeek(wScheduleV2Item *item, const DateTime *instant, wScheduleV2ItemOccurrence *result, int mode)
{
    int hasEnd = item->endDate.epoch != 0;
    if (hasEnd && Occur_U(instant) >= Occur_U(&item->endDate)) {
        Occur_SetEnded(result);
        return;
    }
    // The pass count alone does not limit how far ahead the search looks, since one pass can jump
    // over an excluded range of any length. Without an end date this horizon sets that limit.
    DateTime horizon = hasEnd ? item->endDate : *instant;
    if (!hasEnd && DateTime_AddDays(&horizon, WSCHEDULEV2ITEM_HORIZON_DAYS) != 0) {
        Occur_SetEnded(result);
        return;
    }
    /* Nothing happens before the first day. */
    DateTime day = Occur_U(instant) < Occur_U(&item->startDate) ? item->startDate : *instant;
    for (int i = 0; i < WSCHEDULEV2ITEM_SEARCH_DAYS && Occur_U(&day) < Occur_U(&horizon); i++) {
        wScheduleV2ItemPeriod *range = NULL;
        if (wScheduleV2Item_ProcessExcludeRange(item, &day, &range) == 0) {
            /* A range's end is where the next search starts, midnight or not:
             * going back to its midnight would land inside it again. */
            day = range->end;
            continue;
        }
        if (wScheduleV2Item_ProcessWeekDay(item, &day) && wScheduleV2Item_ProcessWeekRange(item, &day) &&
            Occur_SearchDay(item, instant, day, result, mode))
            return;
        /* The next day's local midnight, in one conversion. */
        if (DateTime_Set(&day, -1, -1, day.local.tm_mday + 1, 0, 0, 0) != 0)
            break;
    }
    Occur_SetEnded(result);
}

// The state stays WSCHEDULEV2ITEM_CALCULATING, with start and end at epoch 0, when the instant
// cannot be converted, the item has no repeat type, or its rule is absent. Occur_List relies on
// that zero end to stop.
void wScheduleV2Item_Process(wScheduleV2Item *item, int64_t instant, wScheduleV2ItemOccurrence *result, int mode)
{
    memset(result, 0, sizeof(*result));
    DateTime_SetEpoch(&result->start, 0);
    DateTime_SetEpoch(&result->end, 0);
    Occur_ClearEvent(result);
    DateTime at;
    if (DateTime_SetEpoch(&at, instant) != 0)
        return;
    if (item->repeatType == WSCHEDULEV2ITEM_REPEAT_ONCE && item->once)
        Occur_ProcessOnce(item, &at, result);
    else if (item->repeatType == WSCHEDULEV2ITEM_REPEAT_WEEK && item->week)
        Occur_ProcessWeek(item, &at, result, mode);
}

/* ---- listings ---- */

static json_t *Occur_Entry(const wScheduleV2ItemOccurrence *occurrence)
{
    json_t *entry = json_pack("{s:s, s:s}", "start", occurrence->start.localText, "end", occurrence->end.localText);
    if (!entry || occurrence->eventDate.epoch == 0)
        return entry;
    int moved = occurrence->moveStart.epoch != 0 && occurrence->moveEnd.epoch != 0;
    if (!moved)
        json_object_set_new(entry, "excluded", json_true());
    else
        json_object_set_new(entry, "moved", json_pack("{s:s, s:s}", "start", occurrence->moveStart.localText, "end",
                                                      occurrence->moveEnd.localText));
    return entry;
}

static int Occur_ParseRange(wScheduleV2Item *item, const char *from, const char *to, DateTime *first, DateTime *last)
{
    if (!from || DateTime_Parse(first, from) != 0) {
        NLOG_ERR(TAG, "Failed to parse start date time: %s", from ? from : "");
        return -1;
    }
    if (!to || DateTime_Parse(last, to) != 0) {
        NLOG_ERR(TAG, "Failed to parse end date time: %s", to ? to : "");
        return -1;
    }
    if ((item->repeatType == WSCHEDULEV2ITEM_REPEAT_ONCE && !item->once) ||
        (item->repeatType == WSCHEDULEV2ITEM_REPEAT_WEEK && !item->week))
        return -2;
    // A week item is asked only about its own lifetime, so the requested dates are narrowed to it.
    // A "once" item needs no narrowing, as its search applies the period's bounds itself.
    if (item->repeatType == WSCHEDULEV2ITEM_REPEAT_WEEK) {
        if (Occur_U(first) < Occur_U(&item->startDate))
            *first = item->startDate;
        if (item->endDate.epoch != 0 && Occur_U(&item->endDate) < Occur_U(last))
            *last = item->endDate;
    }
    return 0;
}

/* Each pass looks at no more than 365 days, and there are at most 365
 * passes: a listing is bounded whatever the dates asked for. */
static void Occur_List(wScheduleV2Item *item, const DateTime *first, const DateTime *last, int32_t max, int32_t page,
                       int mode, json_t *list)
{
    int64_t cursor = first->epoch;
    int32_t previous = WSCHEDULEV2ITEM_CALCULATING;
    int64_t found = 0;
    // The product is formed in 64 bits so that a large page number cannot overflow. With max 10
    // and page 2, the first 20 occurrences are found and counted but not added, the next 10 are
    // added, and the listing stops at 30.
    int64_t wantedFrom = max > 0 ? (int64_t)max * page : 0;
    for (int pass = 0; pass < WSCHEDULEV2ITEM_SEARCH_DAYS; pass++) {
        if ((uint64_t)cursor >= Occur_U(last) || previous == WSCHEDULEV2ITEM_ENDED || (max > 0 && found >= wantedFrom + max))
            return;
        wScheduleV2ItemOccurrence occurrence;
        wScheduleV2Item_Process(item, cursor, &occurrence, mode);
        previous = occurrence.state;
        if (occurrence.state == WSCHEDULEV2ITEM_ENDED)
            return;
        if (occurrence.state != WSCHEDULEV2ITEM_CALCULATING) {
            // The end of the listing applies to starts: an occurrence that begins before it is
            // listed whole even if it runs on past it.
            if (Occur_U(&occurrence.start) >= Occur_U(last))
                return;
            if (found >= wantedFrom)
                json_array_append_new(list, Occur_Entry(&occurrence));
            found++;
        }
        // An occurrence found always ends after the cursor, so continuing from its end moves
        // forward and does not find it again.
        cursor = occurrence.end.epoch;
        if (cursor == 0)
            return;
    }
}

// The caller owns the returned array, which is empty when nothing occurs between the dates. NULL
// also stands for no memory, and a negative page is read as page 0.
json_t *wScheduleV2Item_GetEvents(wScheduleV2Item *item, const char *from, const char *to, int32_t max, int32_t page,
                                  int mode)
{
    DateTime first, last;
    if (Occur_ParseRange(item, from, to, &first, &last) != 0)
        return NULL;
    json_t *list = json_array();
    if (list)
        Occur_List(item, &first, &last, max, page < 0 ? 0 : page, mode, list);
    return list;
}

int wScheduleV2Item_GetEvents_OLD(wScheduleV2Item *item, const char *from, const char *to, int32_t max, int32_t page,
                                  wString *text, int mode)
{
    DateTime first, last;
    // The range is checked here for its separate error codes, which GetEvents folds into NULL.
    // Once it has passed, a missing list below can be reported as no memory.
    int result = Occur_ParseRange(item, from, to, &first, &last);
    if (result != 0)
        return result;
    json_t *list = wScheduleV2Item_GetEvents(item, from, to, max, page, mode);
    char *dumped = list ? json_dumps(list, JSON_COMPACT) : NULL;
    // json_decref accepts NULL, so a failed listing needs no branch of its own.
    json_decref(list);
    if (!dumped)
        return -3;
    result = wString_Put(text, dumped) == 0 ? 0 : -3;
    json_malloc_t allocate;
    json_free_t release;
    // The dumped text comes from jansson's allocator, which a program can replace, so it has to go
    // back through the matching release function rather than a fixed free.
    json_get_alloc_funcs(&allocate, &release);
    release(dumped);
    return result;
}
