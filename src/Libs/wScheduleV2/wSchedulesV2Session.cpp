/*
 * Answers client requests about schedules, from the message handler through a table of method
 * names to one function per method. The handler checks the method's type and the sender's
 * authorization before anything is looked up. The functions share helpers that read request texts,
 * find the schedule and build error replies, and each returns a code while the data goes out
 * through the reply pointer. Replies are new jansson values handed to the caller, whereas texts
 * taken from the request are borrowed and last only as long as it does.
 */
#include "Libs/wScheduleV2/wSchedulesV2.h"

#include "Libs/Communication/ComMessage.h"
#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/wScheduleV2/wScheduleV2Text.h"

#include <jansson.h>
#include <stdio.h>
#include <string.h>

static const char *TAG = "wSchedulesV2";

typedef int (*Session_Method)(wSchedulesV2 *registry, json_t *request, json_t **reply);

static int Session_Error(json_t **reply, const char *text, int code)
{
    *reply = json_string(text);
    return code;
}

static const char *Session_Text(json_t *request, const char *name)
{
    // NULL when the member is missing or is not a string; jansson's getters accept the NULL of a
    // failed lookup, so callers test only the result.
    return json_string_value(json_object_get(request, name));
}

/* The schedule the request's "uuid" names: 0, or the error answer's code. */
static int Session_Find(wSchedulesV2 *registry, json_t *request, json_t **reply, wScheduleV2 **out)
{
    const char *id = Session_Text(request, "uuid");
    if (!id)
        return Session_Error(reply, "Missing uuid", -1);
    if (wSchedulesV2_GetSchedule(registry, id, out) != 0)
        return Session_Error(reply, "Schedule not found", -2);
    return 0;
}

static json_t *Session_Document(wScheduleV2 *schedule, int withItems)
{
    wString text;
    if (wString_Initialize(&text, 1024) != 0)
        return NULL;
    // The schedule writes itself as text, which is parsed back into a jansson value. The parsed
    // value has its own copies, so the text can be disposed before returning.
    json_t *document = wScheduleV2_GetData(schedule, withItems, &text) == 0 ? json_loads(text.text, 0, NULL) : NULL;
    wString_Dispose(&text);
    return document;
}

static int Session_Discover(wSchedulesV2 *registry, json_t *request, json_t **reply)
{
    (void)registry;
    (void)request;
    *reply = json_pack("{s:s, s:i}", "name", "wSchedulesV2", "version", 2);
    return 0;
}

static int Session_List(wSchedulesV2 *registry, json_t *request, json_t **reply)
{
    (void)request;
    json_t *list = json_array();
    for (LinkedListNode *node = registry->schedules.head; list && node; node = node->next) {
        wScheduleV2 *schedule = (wScheduleV2 *)node->data;
        // The list takes over the new entry. An entry that cannot be packed, such as one whose
        // name is not valid UTF-8, is left out and the rest still go out.
        json_array_append_new(list, json_pack("{s:s, s:s}", "uuid", schedule->id.text, "name", schedule->name));
    }
    *reply = list;
    return 0;
}

static int Session_Read(wSchedulesV2 *registry, json_t *request, json_t **reply)
{
    wScheduleV2 *schedule = NULL;
    int found = Session_Find(registry, request, reply, &schedule);
    if (found != 0)
        return found;
    json_t *items = json_object_get(request, "items");
    // Only a literal false leaves the items out; a missing member, null or 0 still includes them.
    json_t *document = Session_Document(schedule, !json_is_false(items));
    if (!document)
        return Session_Error(reply, "Failed to read schedule", -3);
    *reply = document;
    return 0;
}

static void Session_OutputNames(json_t *request, char names[WSCHEDULEV2_OUTPUTS][WSCHEDULEV2_NAME_SIZE])
{
    // Clearing first makes each name an empty string by default. A missing array has size 0, and
    // an entry that is not a string leaves its own slot empty without shifting the later ones.
    memset(names, 0, WSCHEDULEV2_OUTPUTS * WSCHEDULEV2_NAME_SIZE);
    json_t *outputs = json_object_get(request, "outputs");
    for (size_t i = 0; i < WSCHEDULEV2_OUTPUTS && i < json_array_size(outputs); i++) {
        const char *name = json_string_value(json_array_get(outputs, i));
        if (name)
            wScheduleV2Text_CopyName(names[i], name, WSCHEDULEV2_NAME_MAX);
    }
}

static int Session_Create(wSchedulesV2 *registry, json_t *request, json_t **reply)
{
    char names[WSCHEDULEV2_OUTPUTS][WSCHEDULEV2_NAME_SIZE];
    Session_OutputNames(request, names);
    const char *name = Session_Text(request, "name");
    wScheduleV2 *schedule = NULL;
    // An already registered uuid gives 1, which passes as success: the reply then carries that
    // schedule's own name, and the requested name and outputs are not applied.
    if (wSchedulesV2_Open(registry, Session_Text(request, "uuid"), name ? name : "Unnamed", names, &schedule) < 0)
        return Session_Error(reply, "Failed to create schedule", -1);
    wScheduleV2_Save(schedule);
    *reply = json_pack("{s:s, s:s}", "uuid", schedule->id.text, "name", schedule->name);
    return 0;
}

static int Session_Write(wSchedulesV2 *registry, json_t *request, json_t **reply)
{
    wScheduleV2 *schedule = NULL;
    int found = Session_Find(registry, request, reply, &schedule);
    if (found != 0)
        return found;
    // The request is turned back into text because wScheduleV2_ApplyWrite parses it with the other
    // JSON library, whose header cannot be included beside jansson's. The request itself is the
    // document, so it must carry version 2; an "items" array in it replaces all items, and without
    // one they stay.
    char *text = json_dumps(request, JSON_COMPACT);
    int result = text ? wScheduleV2_ApplyWrite(schedule, text) : -3;
    if (text) {
        json_malloc_t allocate;
        json_free_t release;
        // The dump has to go back through jansson's installed release function, which need not be
        // the plain free.
        json_get_alloc_funcs(&allocate, &release);
        release(text);
    }
    if (result != 0)
        return Session_Error(reply, "Failed to write schedule", -3);
    *reply = json_object();
    return 0;
}

static int Session_Delete(wSchedulesV2 *registry, json_t *request, json_t **reply)
{
    wScheduleV2 *schedule = NULL;
    int found = Session_Find(registry, request, reply, &schedule);
    if (found != 0)
        return found;
    // The schedule may be freed by this call, so nothing may read it afterwards.
    wSchedulesV2_DeleteSchedule(registry, schedule);
    *reply = json_object();
    return 0;
}

/* "to", or the instant WSCHEDULESV2_EVENTS_DAYS after "from" when that
 * comes first (in bounded); texts that do not parse are left for the
 * listing to refuse and log. */
static const char *Session_BoundSpan(const char *from, const char *to, char *bounded)
{
    DateTime first, last;
    if (DateTime_Parse(&first, from) != 0 || DateTime_Parse(&last, to) != 0)
        return to;
    DateTime limit = first;
    // From 1 January 2023 the limit is 2 January 2024: a "to" in 2025 is cut to that, while one on
    // or before the limit is returned as it came.
    if (DateTime_AddDays(&limit, WSCHEDULESV2_EVENTS_DAYS) != 0 || !DateTime_Before(&limit, &last))
        return to;
    // limit is a local, so its text is copied into the caller's buffer, which must hold
    // DATETIME_TEXT_SIZE bytes and outlive the returned pointer.
    snprintf(bounded, DATETIME_TEXT_SIZE, "%s", limit.localText);
    return bounded;
}

static json_t *Session_ItemEvents(wScheduleV2Item *item, const char *from, const char *to, int32_t max)
{
    json_t *events = wScheduleV2Item_GetEvents(item, from, to, max, 0, WSCHEDULEV2ITEM_MODE_NORMAL);
    if (!events)
        return NULL;
    // The "o" format hands the events array over to the new object, so it is not released here.
    return json_pack("{s:s, s:s, s:o}", "uuid", item->id.text, "title", item->title.text, "events", events);
}

/* What listing an item's occurrences costs for each day of the span. */
static int32_t Session_ItemWork(const wScheduleV2Item *item)
{
    // The leading 1 is the item itself. With two excluded ranges, one excluded event, three week
    // times and one week range the cost is 1 + 2 + 1 + 3 + 1 = 8.
    int32_t work = 1 + (int32_t)item->excludedRanges.count + (int32_t)item->excludedEvents.count;
    if (item->week)
        work += (int32_t)item->week->times.count + (int32_t)item->week->ranges.count;
    return work;
}

static int Session_Events(wSchedulesV2 *registry, json_t *request, json_t **reply)
{
    // Checked ahead of "from" and "to" so that a request lacking all three is answered with the
    // uuid error; Session_Find would only notice it later.
    if (!Session_Text(request, "uuid"))
        return Session_Error(reply, "Missing uuid", -1);
    const char *from = Session_Text(request, "from");
    const char *to = Session_Text(request, "to");
    if (!from || !to)
        return Session_Error(reply, "Missing from/to", -3);
    wScheduleV2 *schedule = NULL;
    int found = Session_Find(registry, request, reply, &schedule);
    if (found != 0)
        return found;
    json_int_t asked = json_is_integer(json_object_get(request, "max")) ? json_integer_value(json_object_get(request, "max"))
                                                                          : WSCHEDULESV2_EVENTS_PER_ITEM;
    // The range is tested in jansson's wide integer type before narrowing, so a huge number cannot
    // wrap into a small one. 50 stays 50, while 0, a negative number or 5000 all give 200.
    int32_t max = asked > 0 && asked < WSCHEDULESV2_EVENTS_PER_ITEM ? (int32_t)asked : WSCHEDULESV2_EVENTS_PER_ITEM;
    char bounded[DATETIME_TEXT_SIZE];
    const char *until = Session_BoundSpan(from, to, bounded);
    const char *only = Session_Text(request, "item");
    json_t *list = json_array();
    int32_t left = WSCHEDULESV2_EVENTS_PER_REQUEST;
    int32_t work = 0;
    for (LinkedListNode *node = schedule->items.head; list && node && left > 0; node = node->next) {
        wScheduleV2Item *item = (wScheduleV2Item *)node->data;
        // Items filtered out here add nothing to the work total.
        if (only && strcmp(only, item->id.text) != 0)
            continue;
        /* The first item is always listed: alone it is bounded by its own
         * document. */
        work += Session_ItemWork(item);
        // The total runs over all items so far: costs of 1500 and then 600 make 2100, over 2048,
        // so the second item ends the answer.
        if (work > WSCHEDULESV2_EVENTS_WORK && json_array_size(list) > 0) {
            NLOG_WRN(TAG, "item.events: the answer ends after %u items, the rest is over the request's bound",
                     (unsigned)json_array_size(list));
            break;
        }
        // The smaller bound wins: after six items with 150 events each, left is 100 and the next
        // item may list only that many.
        json_t *entry = Session_ItemEvents(item, from, until, max < left ? max : left);
        if (!entry)
            continue;
        // Counted before the append, because the append takes over the entry and releases it if it
        // fails.
        left -= (int32_t)json_array_size(json_object_get(entry, "events"));
        json_array_append_new(list, entry);
    }
    *reply = list;
    return 0;
}

typedef struct Session_Entry {
    const char *method;
    Session_Method handler;
} Session_Entry;

// A new method needs only its function and a row here; names are matched exactly.
static const Session_Entry Session_Methods[] = {
    {"discover", Session_Discover}, {"list", Session_List},     {"read", Session_Read},         {"create", Session_Create},
    {"write", Session_Write},       {"delete", Session_Delete}, {"item.events", Session_Events},
};

int wSchedulesV2_Request(wSchedulesV2 *registry, const char *method, json_t *request, json_t **reply)
{
    *reply = NULL;
    for (const Session_Entry &entry : Session_Methods)
        if (strcmp(entry.method, method) == 0)
            return entry.handler(registry, request, reply);
    return 0;
}

int wSchedulesV2_JSON_Received(void *context, struct ComMessage *message, json_t *request, json_t **reply, uint64_t now)
{
    (void)now;
    *reply = NULL;
    // The value is used as a C string further down, so any other type has to be turned away first.
    if (message->method.type != STRING)
        return 0;
    // Any result other than 1 is a refusal.
    if (OwnerTrust_AuthorizeMessage(message, OWNERTRUST_SCOPE_ACCESS) != 1)
        return -403;
    return wSchedulesV2_Request((wSchedulesV2 *)context, (const char *)message->method.value, request, reply);
}
