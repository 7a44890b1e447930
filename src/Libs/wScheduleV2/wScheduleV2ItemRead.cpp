/* Kept in its own source: <json-parser/json.h> and <jansson.h> define the
 * same json_* names and cannot share a translation unit. */
#include "Libs/wScheduleV2/wScheduleV2Item.h"

#include "Libs/JSON/JsonParser.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wScheduleV2/wScheduleV2Text.h"

#include <json-parser/json.h>
#include <stdio.h>
#include <string.h>

/* The text of a member that is a string, else NULL. */
static const char *Item_Text(json_value *value, const char *name)
{
    const char *text = NULL;
    return json_extend_getStringValueByName(value, name, &text) == 0 ? text : NULL;
}

// A member of another type is treated like a missing one. Callers can therefore use the array or
// object part of the value without testing its type again.
static json_value *Item_Member(json_value *value, const char *name, json_type kind)
{
    json_value *member = NULL;
    if (json_extend_getNodeByName(value, name, &member) != 0 || !member || member->type != kind)
        return NULL;
    return member;
}

/* 0 and the date in out when the member is a text that parses. */
static int Item_Date(json_value *value, const char *name, DateTime *out)
{
    const char *text = Item_Text(value, name);
    return text && DateTime_Parse(out, text) == 0 ? 0 : -1;
}

// Names must match exactly, including case, and NULL table entries are skipped. The index found is
// itself the stored value: an enum value, a month number or a day bit.
static int Item_LookUp(const char *const *table, int count, const char *text)
{
    for (int i = 0; i < count; i++)
        if (table[i] && strcmp(table[i], text) == 0)
            return i;
    return -1;
}

int wScheduleV2Item_DaysGetIntFromStr(const char *text)
{
    return text ? Item_LookUp(wScheduleV2Item_DaysStr, 8, text) : -1;
}

int wScheduleV2Item_MonthGetIntFromStr(const char *text)
{
    int month = text ? Item_LookUp(wScheduleV2Item_MonthStr, 13, text) : -1;
    // Entry 0 of the month table is unused, so a match there is refused along with -1.
    return month >= 1 ? month : -1;
}

int wScheduleV2Item_ParseMonthDay(const char *text, uint8_t *month, uint8_t *day)
{
    char name[4] = {0};
    unsigned number = 0;
    // %3c reads exactly three characters and adds no terminator, which is why name has four zeroed
    // bytes. "okt,15" gives month 10 and day 15. The outputs are written only when both parts are
    // accepted.
    if (!text || sscanf(text, "%3c,%u", name, &number) != 2)
        return -1;
    int found = wScheduleV2Item_MonthGetIntFromStr(name);
    /* The day is kept in a byte. */
    if (found < 0 || number < 1 || number > 31)
        return -1;
    *month = (uint8_t)found;
    *day = (uint8_t)number;
    return 0;
}

static void Item_ReadIdentity(wScheduleV2Item *item, json_value *document, int *repair)
{
    const char *id = Item_Text(document, "uuid");
    if (!id || !uuid_Validate(id) || uuid_Parse(&item->id, id) != 0) {
        // Marking the repair gets the new id saved; otherwise the item would receive a different
        // one each time it is read.
        uuid_Generate(&item->id);
        *repair = 1;
    }
    const char *title = Item_Text(document, "title");
    const char *description = Item_Text(document, "description");
    if (!title || !description)
        *repair = 1;
    wString_Set(&item->title, title ? title : "No title");
    wString_Set(&item->description, description ? description : "");
    uint8_t external = 0;
    item->external = json_extend_getBoolValueByName(document, "external", &external) == 0 ? external : 0;
}

static int Item_ReadDates(wScheduleV2Item *item, json_value *document)
{
    // The start date is the one member without a default: the week search begins at it and the
    // "once" period is built on it.
    if (Item_Date(document, "startDate", &item->startDate) != 0)
        return -2;
    DateTime_Midnight(&item->startDate);
    DateTime_SetEpoch(&item->endDate, 0);
    /* The writer puts 1970-01-01 for an item without an end date; west of
     * Greenwich its midnight lies after the epoch and would end the item. */
    DateTime end;
    // tm_year counts from 1900, so only dates from 1971 on are taken as an end date. Parsing into
    // a local keeps endDate at epoch 0, meaning none, when the member is missing or unreadable;
    // neither case counts as a repair.
    if (Item_Date(document, "endDate", &end) == 0 && DateTime_Midnight(&end) == 0 && end.local.tm_year > 70)
        item->endDate = end;
    return 0;
}

static int Item_ReadOutputs(wScheduleV2Item *item, json_value *document, int *repair)
{
    json_value *outputs = Item_Member(document, "outputs", json_array);
    if (!outputs) {
        *repair = 1;
        return 0;
    }
    for (unsigned i = 0; i < outputs->u.array.length; i++) {
        json_value *entry = outputs->u.array.values[i];
        // Entries that are not text, or are empty, are left out without asking for a save.
        if (entry->type != json_string || entry->u.string.length == 0)
            continue;
        wScheduleV2ItemOutput *output = (wScheduleV2ItemOutput *)WAllocator_Calloc(sizeof(*output));
        // Unlike the parts stored through Item_Keep, an output that cannot be stored fails the
        // whole reading. Outputs already linked stay with the item.
        if (!output)
            return -1;
        wScheduleV2Text_CopyName(output->name, entry->u.string.ptr, WSCHEDULEV2_NAME_MAX);
        if (LinkedList_AddLast(&item->outputs, output) != 0) {
            WAllocator_Free(output);
            return -1;
        }
    }
    return 0;
}

static void Item_ReadSettings(wScheduleV2Item *item, json_value *document, int *repair)
{
    const char *holidays = Item_Text(document, "holidays");
    int mode = holidays ? Item_LookUp(wScheduleV2Item_HolidaysStr, 4, holidays) : -1;
    // A missing or unknown word falls back to ignoring holidays, and the repair makes the schedule
    // save that choice.
    item->holidays = mode >= 0 ? mode : WSCHEDULEV2ITEM_HOLIDAYS_IGNORE;
    if (mode < 0)
        *repair = 1;
    int32_t priority = 0;
    if (json_extend_getIntValueByName(document, "priority", &priority) != 0) {
        priority = 0;
        *repair = 1;
    }
    item->priority = priority;
    json_value *value = Item_Member(document, "value", json_object);
    uint8_t enabled = 0;
    double number = 0.0;
    if (!value || json_extend_getBoolValueByName(value, "enabled", &enabled) != 0 ||
        json_extend_getDblValueByName(value, "value", &number) != 0) {
        // Both parts are reset together, because "enabled" may already have been read when "value"
        // turns out to be unreadable.
        enabled = 0;
        number = 0.0;
        *repair = 1;
    }
    item->valueEnabled = enabled;
    item->value = number;
}

/* A copy on the heap appended to the list; a part that cannot be allocated
 * is left out. */
static void Item_Keep(LinkedList *list, const void *record, size_t size)
{
    void *copy = WAllocator_Alloc(size);
    if (!copy)
        return;
    memcpy(copy, record, size);
    if (LinkedList_AddLast(list, copy) != 0)
        WAllocator_Free(copy);
}

/* 0 with the period when both "start" and "end" are texts that parse. */
static int Item_Period(json_value *element, wScheduleV2ItemPeriod *period)
{
    return Item_Date(element, "start", &period->start) == 0 && Item_Date(element, "end", &period->end) == 0 ? 0 : -1;
}

static void Item_ReadPeriods(json_value *array, LinkedList *list, int *repair)
{
    // A NULL array gives no periods and no repair, so a caller that minds its absence has to flag
    // it. A period with an unreadable end is dropped, the others are kept, and the repair saves
    // the shortened list.
    for (unsigned i = 0; array && i < array->u.array.length; i++) {
        wScheduleV2ItemPeriod period;
        if (Item_Period(array->u.array.values[i], &period) != 0) {
            *repair = 1;
            continue;
        }
        Item_Keep(list, &period, sizeof(period));
    }
}

// "start" names the occurrence concerned, by its exact start. "move" and "end" give its new times;
// if either is missing or empty, the occurrence is simply cancelled and both move times stay at
// epoch 0.
static int Item_Event(json_value *element, wScheduleV2ItemEvent *event)
{
    memset(event, 0, sizeof(*event));
    if (Item_Date(element, "start", &event->date) != 0)
        return -1;
    DateTime_SetEpoch(&event->moveStart, 0);
    DateTime_SetEpoch(&event->moveEnd, 0);
    const char *move = Item_Text(element, "move");
    const char *end = Item_Text(element, "end");
    if (!move || !end || !move[0] || !end[0])
        return 0;
    // Move times that are given but do not parse reject the whole event, so a damaged move is not
    // mistaken for a cancellation.
    if (DateTime_Parse(&event->moveStart, move) != 0 || DateTime_Parse(&event->moveEnd, end) != 0)
        return -1;
    event->moved = 1;
    return 0;
}

static void Item_ReadExcludes(wScheduleV2Item *item, json_value *document, int *repair)
{
    json_value *excludes = Item_Member(document, "excludes", json_object);
    if (!excludes) {
        *repair = 1;
        return;
    }
    Item_ReadPeriods(Item_Member(excludes, "range", json_array), &item->excludedRanges, repair);
    json_value *events = Item_Member(excludes, "event", json_array);
    for (unsigned i = 0; events && i < events->u.array.length; i++) {
        wScheduleV2ItemEvent event;
        if (Item_Event(events->u.array.values[i], &event) != 0) {
            *repair = 1;
            continue;
        }
        Item_Keep(&item->excludedEvents, &event, sizeof(event));
    }
}

static void Item_ReadDays(wScheduleV2ItemWeek *week, json_value *repeat, int *repair)
{
    json_value *days = Item_Member(repeat, "days", json_array);
    if (!days) {
        *repair = 1;
        return;
    }
    for (unsigned i = 0; i < days->u.array.length; i++) {
        json_value *name = days->u.array.values[i];
        int day = name->type == json_string ? wScheduleV2Item_DaysGetIntFromStr(name->u.string.ptr) : -1;
        if (day < 0)
            *repair = 1;
        else
            week->days |= (uint8_t)(1u << day);
    }
}

// An empty array is valid and means the whole year, whereas a missing one is a repair. Both ends
// of a range must parse for it to be kept.
static void Item_ReadMonthRanges(wScheduleV2ItemWeek *week, json_value *repeat, int *repair)
{
    json_value *ranges = Item_Member(repeat, "range", json_array);
    if (!ranges) {
        *repair = 1;
        return;
    }
    for (unsigned i = 0; i < ranges->u.array.length; i++) {
        json_value *element = ranges->u.array.values[i];
        wScheduleV2ItemMonthRange range;
        if (wScheduleV2Item_ParseMonthDay(Item_Text(element, "start"), &range.startMonth, &range.startDay) != 0 ||
            wScheduleV2Item_ParseMonthDay(Item_Text(element, "end"), &range.endMonth, &range.endDay) != 0) {
            *repair = 1;
            continue;
        }
        Item_Keep(&week->ranges, &range, sizeof(range));
    }
}

static void Item_ReadWeek(wScheduleV2Item *item, json_value *repeat, int *repair)
{
    // The type is set before the rule is allocated. Without memory the item remains a week item
    // with no rule, which listings answer with -2 and searches leave as calculating.
    item->repeatType = WSCHEDULEV2ITEM_REPEAT_WEEK;
    wScheduleV2ItemWeek *week = (wScheduleV2ItemWeek *)WAllocator_Calloc(sizeof(*week));
    if (!week)
        return;
    LinkedList_Initialize(&week->times);
    LinkedList_Initialize(&week->ranges);
    item->week = week;
    int32_t every = 1;
    // A missing "every" means 1 and needs no repair; a value that does not fit the byte is
    // replaced by 1 and saved. Without the check, 300 would be stored as 44.
    if (json_extend_getIntValueByName(repeat, "every", &every) == 0 && (every < 1 || every > 255)) {
        every = 1;
        *repair = 1;
    }
    week->every = (uint8_t)(every >= 1 && every <= 255 ? every : 1);
    Item_ReadDays(week, repeat, repair);
    json_value *times = Item_Member(repeat, "time", json_array);
    if (!times)
        *repair = 1;
    Item_ReadPeriods(times, &week->times, repair);
    Item_ReadMonthRanges(week, repeat, repair);
}

// A missing or unreadable "time" leaves once unset and is not reported as a repair; the item then
// has a type but no period, and listings refuse it with -2.
static void Item_ReadOnce(wScheduleV2Item *item, json_value *repeat)
{
    item->repeatType = WSCHEDULEV2ITEM_REPEAT_ONCE;
    wScheduleV2ItemPeriod period;
    json_value *time = Item_Member(repeat, "time", json_object);
    if (!time || Item_Period(time, &period) != 0)
        return;
    item->once = (wScheduleV2ItemPeriod *)WAllocator_Alloc(sizeof(period));
    if (item->once)
        *item->once = period;
}

// Any other type, or none, leaves repeatType as it was and asks for a save.
static void Item_ReadRepeat(wScheduleV2Item *item, json_value *document, int *repair)
{
    json_value *repeat = Item_Member(document, "repeat", json_object);
    const char *type = repeat ? Item_Text(repeat, "type") : NULL;
    if (type && strcmp(type, "once") == 0)
        Item_ReadOnce(item, repeat);
    else if (type && strcmp(type, "week") == 0)
        Item_ReadWeek(item, repeat, repair);
    else
        *repair = 1;
}

// Expects a fresh item with its lists ready, because the readers append to them without emptying
// them first. A document that is not an object also gives -2. After an error the item is only
// partly filled.
int wScheduleV2Item_Read(wScheduleV2Item *item, struct _json_value *document)
{
    if (!document || document->type != json_object)
        return -2;
    int repair = 0;
    Item_ReadIdentity(item, document, &repair);
    if (Item_ReadDates(item, document) != 0)
        return -2;
    Item_ReadSettings(item, document, &repair);
    if (Item_ReadOutputs(item, document, &repair) != 0)
        return -1;
    Item_ReadExcludes(item, document, &repair);
    Item_ReadRepeat(item, document, &repair);
    return repair;
}
