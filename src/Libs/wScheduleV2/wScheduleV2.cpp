/*
 * Builds a schedule, evaluates its items once a second and writes its document and events log. An
 * evaluation clears the outputs, lets the items work out their states, switches on what active
 * items name, drops ended items and then derives outputsByte and the times. Dirty flags join the
 * parts: a changed item raises the schedule's flag, and the evaluation ends with a save while that
 * flag is set. Items are judged by wall-clock seconds, but the pace is set by the caller's
 * monotonic milliseconds; the two must not be mixed.
 */
#include "Libs/wScheduleV2/wScheduleV2.h"

#include "Libs/File/File.h"
#include "Libs/File/File.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wScheduleV2/wScheduleV2Text.h"

#include <stdio.h>
#include <string.h>

const char *const wScheduleV2_EventStr[7] = {"unknown",         "itemAdded", "itemEdited", "itemActivated",
                                             "itemUnactivated", "itemEnded", "itemDeleted"};

// Leaves outputsByte and the output states alone, so a held schedule still shows the outputs of
// its last evaluation although it has no current item.
static void Schedule_ClearEvaluation(wScheduleV2 *schedule)
{
    schedule->hasCurrent = 0;
    schedule->started = 0;
    schedule->currentItem = NULL;
    schedule->timeToStart = WSCHEDULEV2_NO_TIME;
    schedule->timeToEnd = WSCHEDULEV2_NO_TIME;
}

// The list is set up before the steps that can fail, so the caller can pass a half-prepared
// schedule to wScheduleV2_Dispose. The id must be settled before the path, which is built from its
// text.
static int Schedule_Prepare(wScheduleV2 *schedule, const char *uuidText, const char *name,
                            const char outputNames[WSCHEDULEV2_OUTPUTS][WSCHEDULEV2_NAME_SIZE])
{
    if (!uuidText || !uuid_Validate(uuidText) || uuid_Parse(&schedule->id, uuidText) != 0)
        uuid_Generate(&schedule->id);
    LinkedList_Initialize(&schedule->items);
    Schedule_ClearEvaluation(schedule);
    for (unsigned i = 0; outputNames && i < WSCHEDULEV2_OUTPUTS; i++)
        wScheduleV2Text_CopyName(schedule->outputs[i].name, outputNames[i], WSCHEDULEV2_NAME_MAX);
    char path[64];
    snprintf(path, sizeof(path), "%s/%s.json", WSCHEDULEV2_FOLDER, schedule->id.text);
    if (wScheduleV2Text_Replace(&schedule->name, name ? name : "New schedule") != 0 || wScheduleV2Text_Replace(&schedule->unit, "") != 0 ||
        wScheduleV2Text_Replace(&schedule->path, path) != 0)
        return -1;
    return 0;
}

int wScheduleV2_Initialize(struct wSchedulesV2 *registry, const char *uuidText, const char *name,
                           const char outputNames[WSCHEDULEV2_OUTPUTS][WSCHEDULEV2_NAME_SIZE], wScheduleV2 **out)
{
    wScheduleV2 *schedule = (wScheduleV2 *)WAllocator_Calloc(sizeof(*schedule));
    if (!schedule)
        return -1;
    schedule->owner = registry;
    if (Schedule_Prepare(schedule, uuidText, name, outputNames) != 0) {
        wScheduleV2_Dispose(schedule);
        return -1;
    }
    int loaded = wScheduleV2_Load(schedule);
    // Ends without a save, because a save would overwrite the newer document with this schedule.
    if (loaded == -3) {
        wScheduleV2_Dispose(schedule);
        return -2;
    }
    /* Save failures are the caller's to see in the log; the schedule runs. */
    if (loaded == -2 || loaded == 1)
        wScheduleV2_Save(schedule);
    *out = schedule;
    return 0;
}

static int Schedule_AppendOutputs(const wScheduleV2 *schedule, wString *text)
{
    int result = wString_Put(text, ",\"outputs\":[");
    for (unsigned i = 0; i < WSCHEDULEV2_OUTPUTS; i++) {
        result |= i ? wString_Put(text, ",") : 0;
        result |= wScheduleV2Text_AppendString(text, schedule->outputs[i].name);
    }
    return result | wString_Put(text, "]");
}

static int Schedule_AppendItems(const wScheduleV2 *schedule, wString *text)
{
    int result = wString_Put(text, ",\"items\":[");
    for (LinkedListNode *node = schedule->items.head; node; node = node->next) {
        result |= node == schedule->items.head ? 0 : wString_Put(text, ",");
        result |= wScheduleV2Item_Write((wScheduleV2Item *)node->data, text);
    }
    return result | wString_Put(text, "]");
}

// Failures are gathered with OR while the writing goes on, so after -1 the text may hold a broken
// document and has to be thrown away. A withItems other than 1 leaves the items out, even when it
// is not zero.
int wScheduleV2_GetData(wScheduleV2 *schedule, int withItems, wString *text)
{
    int result = wString_Put(text, "{\"version\":2,\"uuid\":");
    result |= wScheduleV2Text_AppendString(text, schedule->id.text);
    result |= wString_Put(text, ",\"name\":");
    result |= wScheduleV2Text_AppendString(text, schedule->name);
    result |= wString_Put(text, schedule->valueEnabled ? ",\"value\":{\"enabled\":true,\"unit\":"
                                                       : ",\"value\":{\"enabled\":false,\"unit\":");
    result |= wScheduleV2Text_AppendString(text, schedule->unit);
    result |= wString_Put(text, ",\"max\":");
    result |= wScheduleV2Text_AppendNumber(text, schedule->max);
    result |= wString_Put(text, ",\"min\":");
    result |= wScheduleV2Text_AppendNumber(text, schedule->min);
    result |= wString_Put(text, "}");
    result |= Schedule_AppendOutputs(schedule, text);
    if (withItems == 1)
        result |= Schedule_AppendItems(schedule, text);
    result |= wString_Put(text, "}");
    return result ? -1 : 0;
}

// The document is serialised in memory first, so a failure there does not touch the file. Dirty
// flags are cleared after a successful write; a failed save leaves them set, and the next
// evaluation tries again.
int wScheduleV2_Save(wScheduleV2 *schedule)
{
    /* A deleted schedule's file may belong to a new record by now. */
    if (schedule->deleted)
        return -3;
    wString text;
    if (wString_Initialize(&text, 1024) != 0)
        return -1;
    if (wScheduleV2_GetData(schedule, 1, &text) != 0) {
        wString_Dispose(&text);
        return -2;
    }
    int written = File_WriteAtomic(schedule->path, text.text, text.length, 0644, 0);
    wString_Dispose(&text);
    if (written != 0)
        return -3;
    // The items' flags must go too: Schedule_TakeItem would raise the schedule's flag from them
    // again, and the document would be rewritten every second.
    for (LinkedListNode *node = schedule->items.head; node; node = node->next)
        ((wScheduleV2Item *)node->data)->dirty = 0;
    schedule->dirty = 0;
    return 0;
}

/* Drops the oldest lines so that the log keeps at most half its bound:
 * the next trim then comes only after many more lines. */
static void Schedule_TrimEvents(wString *log)
{
    if (log->length <= WSCHEDULEV2_EVENTS_MAX)
        return;
    // With 65600 bytes, cut is 65600 - 32768 = 32832. The text behind the first newline from there
    // on stays, at most 32767 bytes, so the log begins with a whole line; without such a newline
    // the log is emptied.
    uint32_t cut = log->length - WSCHEDULEV2_EVENTS_MAX / 2;
    const char *newline = (const char *)memchr(log->text + cut, '\n', log->length - cut);
    wString_TrimStart(log, newline ? (uint32_t)(newline - log->text) + 1 : log->length);
}

/* The newest WSCHEDULEV2_EVENTS_MAX bytes of the log: a log that grew
 * without a bound before is never read whole into memory. A missing or
 * empty log simply starts. */
static void Schedule_ReadLogTail(const char *path, wString *log)
{
    FILE *file = NULL;
    if (File_Open(&file, path, "rb") != 0)
        return;
    int64_t size = File_GetSize(file);
    // The tail of a longer file may begin inside a line. The line that wScheduleV2_WriteEvent
    // appends then takes the log above 65536 bytes, so Schedule_TrimEvents cuts the broken piece
    // off.
    int64_t from = size > (int64_t)WSCHEDULEV2_EVENTS_MAX ? size - WSCHEDULEV2_EVENTS_MAX : 0;
    size_t count = size > 0 ? (size_t)(size - from) : 0;
    char *bytes = count ? (char *)WAllocator_Alloc(count) : NULL;
    size_t read = bytes && File_SetPosition(file, from) == 0 ? File_Read(file, bytes, count) : 0;
    if (read > 0)
        wString_Append(log, bytes, (uint32_t)read);
    WAllocator_Free(bytes);
    File_Close(file);
}

int wScheduleV2_WriteEvent(wScheduleV2 *schedule, wScheduleV2Item *item, int32_t event)
{
    if (schedule->deleted)
        return -3;
    char path[64];
    snprintf(path, sizeof(path), "%s/%s.events", WSCHEDULEV2_FOLDER, schedule->id.text);
    wString log;
    if (wString_Initialize(&log, 256) != 0)
        return -1;
    Schedule_ReadLogTail(path, &log);
    int result = wString_sprintf(&log, "%i,%u,%s,%s\r\n", 1, (unsigned)(SystemTimeMS(NULL) / 1000ULL),
                                 wScheduleV2_EventStr[event >= 0 && event <= 6 ? event : 0], item ? item->id.text : "NULL");
    if (result == 0) {
        Schedule_TrimEvents(&log);
        result = File_WriteAtomic(path, log.text, log.length, 0644, 0);
    }
    wString_Dispose(&log);
    return result;
}

/* ---- evaluation ---- */

static void Schedule_SwitchOutputs(wScheduleV2 *schedule, const wScheduleV2Item *item)
{
    // Outputs are switched on here and never off, so items sharing an output add up: it is on
    // while at least one of them is active.
    for (LinkedListNode *node = item->outputs.head; node; node = node->next)
        wScheduleV2_SetOutputName(schedule, ((const wScheduleV2ItemOutput *)node->data)->name, 1);
}

/* One item after its work; 1 when it ended and was freed. */
static int Schedule_TakeItem(wScheduleV2 *schedule, wScheduleV2Item *item)
{
    if (item->state == WSCHEDULEV2ITEM_UNACTIVE || item->state == WSCHEDULEV2ITEM_ACTIVE) {
        if (!schedule->currentItem || DateTime_Before(&item->nextStart, &schedule->currentItem->nextStart))
            schedule->currentItem = item;
    }
    if (item->state == WSCHEDULEV2ITEM_ACTIVE)
        Schedule_SwitchOutputs(schedule, item);
    // currentItem cannot point to this item: the pass starts from NULL and picks unactive and
    // active items. The raised flag makes the save at the end of the pass drop it from the
    // document.
    if (item->state == WSCHEDULEV2ITEM_ENDED) {
        LinkedList_Remove(&schedule->items, item);
        wScheduleV2Item_Dispose(item);
        schedule->dirty = 1;
        return 1;
    }
    if (item->dirty)
        schedule->dirty = 1;
    return 0;
}

// now is in wall-clock seconds. For a period from 1000 to 1600: at 900 timeToStart is 100 and
// timeToEnd 700; at 1200 started is 1 and the times are 0 and 400; at 1600 started and both times
// are 0, as the end lies outside the period.
static void Schedule_SetTimes(wScheduleV2 *schedule, uint64_t now)
{
    wScheduleV2Item *current = schedule->currentItem;
    if (!current) {
        Schedule_ClearEvaluation(schedule);
        return;
    }
    uint64_t start = (uint64_t)current->nextStart.epoch;
    uint64_t end = (uint64_t)current->nextEnd.epoch;
    schedule->hasCurrent = 1;
    schedule->started = now >= start;
    schedule->timeToStart = now < start ? start - now : 0;
    schedule->timeToEnd = now < end ? end - now : 0;
    if (now >= end)
        schedule->started = 0;
}

void wScheduleV2_Work(wScheduleV2 *schedule, uint64_t now)
{
    if (schedule->nextEvaluation == 0) {
        schedule->nextEvaluation = now + 1000;
        return;
    }
    if (now < schedule->nextEvaluation)
        return;
    // nextEvaluation is not moved on while held, so the first call after the release evaluates at
    // once.
    if (schedule->hold) {
        Schedule_ClearEvaluation(schedule);
        return;
    }
    schedule->nextEvaluation = now + 1000;
    for (wScheduleV2Output &output : schedule->outputs)
        output.state = 0;
    schedule->currentItem = NULL;
    int64_t wallSeconds = (int64_t)(SystemTimeMS(NULL) / 1000ULL);
    LinkedListNode *next = NULL;
    for (LinkedListNode *node = schedule->items.head; node; node = next) {
        // Fetched before the work, because Schedule_TakeItem removes and frees an ended item.
        next = node->next;
        wScheduleV2Item *item = (wScheduleV2Item *)node->data;
        wScheduleV2Item_Work(item, wallSeconds, now);
        Schedule_TakeItem(schedule, item);
    }
    schedule->outputsByte = 0;
    // Outputs 1 and 3 on give 1 + 4 = 5.
    for (unsigned i = 0; i < WSCHEDULEV2_OUTPUTS; i++)
        schedule->outputsByte |= (uint8_t)((schedule->outputs[i].state ? 1u : 0u) << i);
    Schedule_SetTimes(schedule, (uint64_t)wallSeconds);
    if (schedule->dirty)
        wScheduleV2_Save(schedule);
}

/* ---- items ---- */

int wScheduleV2_AppendItem(wScheduleV2 *schedule, wScheduleV2Item *item, int load)
{
    // On success the list owns the item; on -1 it still belongs to the caller. With load set, no
    // dirty flag is raised, so reading items in does not by itself cause a save.
    if (LinkedList_AddLast(&schedule->items, item) != 0)
        return -1;
    item->owner = schedule;
    if (!load) {
        item->dirty = 1;
        schedule->dirty = 1;
    }
    return 0;
}

int wScheduleV2_GetItem(wScheduleV2 *schedule, const char *uuidText, wScheduleV2Item **out)
{
    for (LinkedListNode *node = schedule->items.head; uuidText && node; node = node->next) {
        wScheduleV2Item *item = (wScheduleV2Item *)node->data;
        if (strcmp(item->id.text, uuidText) == 0) {
            *out = item;
            return 0;
        }
    }
    return 1;
}

// The evaluation is cleared whichever item goes, since currentItem may point to this one and the
// caller frees it; the times return with the next evaluation.
int wScheduleV2_RemoveItem(wScheduleV2 *schedule, wScheduleV2Item *item, int load)
{
    Schedule_ClearEvaluation(schedule);
    LinkedList_Remove(&schedule->items, item);
    if (!load) {
        item->dirty = 1;
        schedule->dirty = 1;
    }
    return 0;
}

// A NULL name addresses all outputs, and outputs sharing a name change together. outputsByte is
// not updated here.
void wScheduleV2_SetOutputName(wScheduleV2 *schedule, const char *name, uint8_t state)
{
    for (wScheduleV2Output &output : schedule->outputs)
        if (!name || strcmp(output.name, name) == 0)
            output.state = state;
}

int wScheduleV2_ArchiveItem(void)
{
    return 0;
}

void wScheduleV2_Announce(void)
{
    wString text;
    if (wString_Initialize(&text, 8) == 0) {
        wString_Put(&text, "{}");
        wString_Dispose(&text);
    }
}

// Frees memory alone: unsaved changes are lost, the files stay, and the registry is not told, so a
// registered schedule has to be taken out of it first.
void wScheduleV2_Dispose(wScheduleV2 *schedule)
{
    if (!schedule)
        return;
    wScheduleV2Item *item;
    while ((item = (wScheduleV2Item *)LinkedList_RemoveFirst(&schedule->items)) != NULL)
        wScheduleV2Item_Dispose(item);
    LinkedList_Dispose(&schedule->items);
    WAllocator_Free(schedule->unit);
    WAllocator_Free(schedule->name);
    WAllocator_Free(schedule->path);
    WAllocator_Free(schedule);
}
