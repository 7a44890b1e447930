/*
 * Makes and frees a schedule item, writes it as JSON text and moves it through its states. The
 * schedule calls wScheduleV2Item_Work about once a second; it compares the clock with nextStart
 * and nextEnd and, once the end is reached, has wScheduleV2Item_Process supply the next
 * occurrence. The transitions that count as events go through wScheduleV2Item_SetEvent to the
 * owner's events log. The state and the two instants are not in the written text, so they have to
 * be worked out again after a load.
 */
#include "Libs/wScheduleV2/wScheduleV2Item.h"

#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wScheduleV2/wScheduleV2.h"
#include "Libs/wScheduleV2/wScheduleV2Text.h"

#include <string.h>

// The index is the day's bit number in the week's days, so "sun" is bit 0. These spellings go into
// the stored documents.
const char *const wScheduleV2Item_DaysStr[8] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat", "all"};
// Indexed by month number from 1, hence the NULL in front. The spellings, "okt" included, are part
// of the stored form.
const char *const wScheduleV2Item_MonthStr[13] = {NULL, "jan", "feb", "mar", "apr", "may", "jun",
                                                  "jul", "aug", "sep", "okt", "nov", "dec"};
const char *const wScheduleV2Item_EventStr[7] = {"unknown", "added", "edited", "activated", "unactivated", "ended", "deleted"};
const char *const wScheduleV2Item_StateStr[4] = {"Calculating", "Unactive", "Active", "Ended"};
const char *const wScheduleV2Item_HolidaysStr[4] = {"ignore", "exclude", "include", "only"};
const char *const wScheduleV2Item_RepeatTypeStr[3] = {"unknown", "once", "week"};
const char *const wScheduleV2Item_ArchiveReasonStr[2] = {"deleted", "ended"};

// Zeroing sets once and week to NULL, and the lists are set up at once, so wScheduleV2Item_Dispose
// can run after any later failure. A title or description that got no memory is noticed by the
// caller through its NULL text.
static void Item_Clear(wScheduleV2Item *item, struct wScheduleV2 *schedule)
{
    memset(item, 0, sizeof(*item));
    item->owner = schedule;
    wString_Initialize(&item->title, 32);
    wString_Initialize(&item->description, 32);
    LinkedList_Initialize(&item->outputs);
    LinkedList_Initialize(&item->excludedRanges);
    LinkedList_Initialize(&item->excludedEvents);
    // Fills endDate's texts, which zeroing alone leaves empty.
    DateTime_SetEpoch(&item->endDate, 0);
}

// Sets the item's owner but does not put it in the schedule's list; wScheduleV2_AppendItem does
// that. A result of 0 or above comes from wScheduleV2Item_Read and becomes the dirty flag, so a
// repaired item gets saved. On a negative result out is not written.
int wScheduleV2Item_Initialize(struct wScheduleV2 *schedule, struct _json_value *document, wScheduleV2Item **out)
{
    wScheduleV2Item *item = (wScheduleV2Item *)WAllocator_Alloc(sizeof(*item));
    if (!item)
        return -1;
    Item_Clear(item, schedule);
    if (!item->title.text || !item->description.text) {
        wScheduleV2Item_Dispose(item);
        return -1;
    }
    int result = wScheduleV2Item_Read(item, document);
    if (result < 0) {
        wScheduleV2Item_Dispose(item);
        return -2;
    }
    item->dirty = (uint8_t)result;
    *out = item;
    return result;
}

// Frees the records as single blocks, so a record kept in these lists must not own further memory.
static void Item_FreeAll(LinkedList *list)
{
    void *data;
    while ((data = LinkedList_RemoveFirst(list)) != NULL)
        WAllocator_Free(data);
    LinkedList_Dispose(list);
}

// Accepts an item that is only partly built. It does not unlink the item, so one in a schedule's
// list must be removed from there first. The week's lists go before the week that holds them.
void wScheduleV2Item_Dispose(wScheduleV2Item *item)
{
    if (!item)
        return;
    WAllocator_Free(item->once);
    if (item->week) {
        Item_FreeAll(&item->week->times);
        Item_FreeAll(&item->week->ranges);
        WAllocator_Free(item->week);
    }
    Item_FreeAll(&item->excludedRanges);
    Item_FreeAll(&item->excludedEvents);
    Item_FreeAll(&item->outputs);
    wString_Dispose(&item->title);
    wString_Dispose(&item->description);
    WAllocator_Free(item);
}

/* ---- the document text ---- */

static int Item_Member(wString *out, const char *name, const char *text, int last)
{
    // The name is inserted as it is and must need no escaping; the value goes through
    // wScheduleV2Text_AppendString, which also supplies its quotes.
    int result = wString_sprintf(out, "\t\"%s\": ", name);
    result |= wScheduleV2Text_AppendString(out, text);
    result |= wString_Put(out, last ? "\r\n" : ",\r\n");
    return result ? -1 : 0;
}

static int Item_Pair(wString *out, const char *start, const char *end)
{
    int result = wString_Put(out, "{\"start\": ");
    result |= wScheduleV2Text_AppendString(out, start);
    result |= wString_Put(out, ", \"end\": ");
    result |= wScheduleV2Text_AppendString(out, end);
    result |= wString_Put(out, "}");
    return result ? -1 : 0;
}

static int Item_WriteOutputs(const wScheduleV2Item *item, wString *out)
{
    int result = wString_Put(out, "\t\"outputs\": [");
    for (LinkedListNode *node = item->outputs.head; node; node = node->next) {
        result |= wString_Put(out, node == item->outputs.head ? "\r\n\t\t" : ",\r\n\t\t");
        result |= wScheduleV2Text_AppendString(out, ((wScheduleV2ItemOutput *)node->data)->name);
    }
    result |= wString_Put(out, item->outputs.head ? "\r\n\t],\r\n" : "],\r\n");
    result |= wString_Put(out, item->valueEnabled ? "\t\"value\": {\"enabled\": true, \"value\": "
                                                  : "\t\"value\": {\"enabled\": false, \"value\": ");
    result |= wScheduleV2Text_AppendNumber(out, item->value);
    result |= wString_Put(out, "},\r\n");
    return result ? -1 : 0;
}

static int Item_WriteExcludes(const wScheduleV2Item *item, wString *out)
{
    int result = wString_Put(out, "\t\"excludes\": {\"range\": [");
    for (LinkedListNode *node = item->excludedRanges.head; node; node = node->next) {
        const wScheduleV2ItemPeriod *range = (const wScheduleV2ItemPeriod *)node->data;
        result |= wString_Put(out, node == item->excludedRanges.head ? "" : ", ");
        result |= Item_Pair(out, range->start.localDate, range->end.localDate);
    }
    result |= wString_Put(out, "], \"event\": [");
    for (LinkedListNode *node = item->excludedEvents.head; node; node = node->next) {
        const wScheduleV2ItemEvent *event = (const wScheduleV2ItemEvent *)node->data;
        result |= wString_Put(out, node == item->excludedEvents.head ? "{\"start\": " : ", {\"start\": ");
        result |= wScheduleV2Text_AppendString(out, event->date.localText);
        // The new start and end are written for a moved event alone; without them the entry just
        // names the excluded occurrence.
        if (event->moved) {
            result |= wString_Put(out, ", \"move\": ");
            result |= wScheduleV2Text_AppendString(out, event->moveStart.localText);
            result |= wString_Put(out, ", \"end\": ");
            result |= wScheduleV2Text_AppendString(out, event->moveEnd.localText);
        }
        result |= wString_Put(out, "}");
    }
    result |= wString_Put(out, "]},\r\n");
    return result ? -1 : 0;
}

// Monday and Wednesday are bits 1 and 3, so days = 2 + 8 = 10 gives "mon", "wed". The all-days bit
// wins over single days. The first flag places the commas, since the lowest day set need not be
// Sunday.
static int Item_WriteDays(const wScheduleV2ItemWeek *week, wString *out)
{
    int result = wString_Put(out, "\"days\": [");
    if (week->days & WSCHEDULEV2ITEM_ALL_DAYS)
        return result | wString_Put(out, "\"all\"], ");
    int first = 1;
    for (int day = 0; day < 7; day++) {
        if (!(week->days & (1u << day)))
            continue;
        result |= wString_sprintf(out, "%s\"%s\"", first ? "" : ", ", wScheduleV2Item_DaysStr[day]);
        first = 0;
    }
    return result | wString_Put(out, "], ");
}

static int Item_WriteWeek(const wScheduleV2ItemWeek *week, wString *out)
{
    int result = wString_sprintf(out, "{\"type\": \"week\", \"every\": %u, ", (unsigned)week->every);
    result |= Item_WriteDays(week, out);
    result |= wString_Put(out, "\"time\": [");
    for (LinkedListNode *node = week->times.head; node; node = node->next) {
        const wScheduleV2ItemPeriod *window = (const wScheduleV2ItemPeriod *)node->data;
        result |= wString_Put(out, node == week->times.head ? "" : ", ");
        // DateTime_Parse keeps the local text it was given, so an end parsed from "24:00:00" is
        // written back that way and not as "00:00:00".
        result |= Item_Pair(out, window->start.localTime, window->end.localTime);
    }
    result |= wString_Put(out, "], \"range\": [");
    for (LinkedListNode *node = week->ranges.head; node; node = node->next) {
        const wScheduleV2ItemMonthRange *range = (const wScheduleV2ItemMonthRange *)node->data;
        // Month 10 with day 5 becomes "okt,5". Both months must lie in 1 to 12: entry 0 of the
        // table is NULL and it ends at 12.
        result |= wString_sprintf(out, "%s{\"start\": \"%s,%u\", \"end\": \"%s,%u\"}", node == week->ranges.head ? "" : ", ",
                                  wScheduleV2Item_MonthStr[range->startMonth], (unsigned)range->startDay,
                                  wScheduleV2Item_MonthStr[range->endMonth], (unsigned)range->endDay);
    }
    return result | wString_Put(out, "]}");
}

static int Item_WriteRepeat(const wScheduleV2Item *item, wString *out)
{
    int result = wString_Put(out, "\t\"repeat\": ");
    if (item->repeatType == WSCHEDULEV2ITEM_REPEAT_ONCE && item->once) {
        result |= wString_Put(out, "{\"type\": \"once\", \"time\": ");
        result |= Item_Pair(out, item->once->start.localTime, item->once->end.localTime);
        result |= wString_Put(out, "}");
    } else if (item->repeatType == WSCHEDULEV2ITEM_REPEAT_WEEK && item->week) {
        result |= Item_WriteWeek(item->week, out);
    } else {
        // A repeat type without its record still gives an object, so the document stays valid
        // JSON.
        result |= wString_Put(out, "{}");
    }
    return result | wString_Put(out, "\r\n");
}

// The repeat member has to stay last: it is the one written without a comma behind it. Dates go
// out as local dates without a time of day.
int wScheduleV2Item_Write(const wScheduleV2Item *item, wString *out)
{
    int result = wString_Put(out, "{\r\n");
    result |= Item_Member(out, "uuid", item->id.text, 0);
    result |= Item_Member(out, "title", item->title.text, 0);
    result |= Item_Member(out, "description", item->description.text, 0);
    if (item->external)
        result |= wString_Put(out, "\t\"external\": true,\r\n");
    result |= Item_Member(out, "startDate", item->startDate.localDate, 0);
    result |= Item_Member(out, "endDate", item->endDate.localDate, 0);
    // The mask keeps the index inside the four-entry table.
    result |= Item_Member(out, "holidays", wScheduleV2Item_HolidaysStr[item->holidays & 3], 0);
    result |= wString_sprintf(out, "\t\"priority\": %d,\r\n", (int)item->priority);
    result |= Item_WriteOutputs(item, out);
    result |= Item_WriteExcludes(item, out);
    result |= Item_WriteRepeat(item, out);
    result |= wString_Put(out, "}");
    return result ? -1 : 0;
}

/* ---- the state machine ---- */

void wScheduleV2Item_BroadcastEvent(wScheduleV2Item *item, int32_t event)
{
    /* Nothing is sent yet; the text is what a listener will be given. */
    wString text;
    if (wString_Initialize(&text, 128) != 0)
        return;
    const char *schedule = item->owner ? item->owner->id.text : "";
    wString_sprintf(&text, "{\"schedule\": \"%s\", \"uuid\": \"%s\", \"event\": \"%s\"", schedule, item->id.text,
                    wScheduleV2Item_EventStr[event >= 0 && event <= 6 ? event : 0]);
    // Added and edited events carry the whole item; the others identify it by uuid alone. The
    // object is left open above so that this member fits in.
    if (event == 1 || event == 2) {
        wString_Put(&text, ",\"data\": ");
        wScheduleV2Item_Write(item, &text);
    }
    wString_Put(&text, "}");
    wString_Dispose(&text);
}

// An item without an owner has no log to write to and gives -1; otherwise the result is that of
// the log write.
int wScheduleV2Item_SetEvent(wScheduleV2Item *item, int32_t event)
{
    wScheduleV2Item_BroadcastEvent(item, event);
    if (!item->owner)
        return -1;
    return wScheduleV2_WriteEvent(item->owner, item, event);
}

// Returns a wScheduleV2Event number: 3 activated, 4 unactivated, 5 ended, and 0 for no event.
// Leaving the calculating state is silent unless the item ends, so an item found active by its
// first calculation logs no activation.
static int32_t Item_Transition(int32_t from, int32_t to)
{
    if (from == WSCHEDULEV2ITEM_UNACTIVE && to == WSCHEDULEV2ITEM_ACTIVE)
        return 3;
    if (from == WSCHEDULEV2ITEM_ACTIVE && to == WSCHEDULEV2ITEM_UNACTIVE)
        return 4;
    if (from != to && to == WSCHEDULEV2ITEM_ENDED)
        return 5;
    return 0;
}

void wScheduleV2Item_Work(wScheduleV2Item *item, int64_t now, uint64_t monotonicNow)
{
    if (monotonicNow < item->nextCheck)
        return;
    item->nextCheck = monotonicNow + 1000;
    // Kept from before the recalculation, so the calculating step in between does not show: an
    // active item whose next occurrence lies ahead reports unactivated, and one whose next
    // occurrence has already begun reports nothing.
    int32_t old = item->state;
    uint64_t instant = (uint64_t)now;
    if (item->state == WSCHEDULEV2ITEM_UNACTIVE || item->state == WSCHEDULEV2ITEM_ACTIVE) {
        // For a period from 1000 to 1600 the item is unactive at 999, active from 1000 to 1599 and
        // recalculated at 1600. A clock set back before the start makes an active item unactive
        // again and keeps the same period.
        if (instant < (uint64_t)item->nextEnd.epoch)
            item->state = instant >= (uint64_t)item->nextStart.epoch ? WSCHEDULEV2ITEM_ACTIVE : WSCHEDULEV2ITEM_UNACTIVE;
        else
            item->state = WSCHEDULEV2ITEM_CALCULATING;
    }
    // Tested after the block above and not as its alternative, so a period that has just ended is
    // replaced within the same call.
    if (item->state == WSCHEDULEV2ITEM_CALCULATING) {
        wScheduleV2ItemOccurrence occurrence;
        wScheduleV2Item_Process(item, now, &occurrence, WSCHEDULEV2ITEM_MODE_NORMAL);
        item->nextStart = occurrence.start;
        item->nextEnd = occurrence.end;
        item->state = occurrence.state;
    }
    int32_t event = Item_Transition(old, item->state);
    if (event)
        wScheduleV2Item_SetEvent(item, event);
}
