/*
 * Runs the replay service: one JSON session on the channel "Replay" takes requests, and a worker
 * task steps the replay sessions that those requests create. A request passes the checks in
 * Replay_MessageReceived, then Replay_Dispatch picks the listing, a new session or a chart
 * setting, and the answer goes back through the reply pointer. The record behind g_Replay joins
 * the two paths: Replay_NewSession appends to its list, and Replay_Work walks that list and takes
 * ended sessions out. Replay_Initialize has to run first, because both of them do nothing without
 * the record.
 */
#include "Libs/Replay/Replay.h"

#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/TimeSeries/TimeSeriesMeta.h"
#include "Libs/TimeSeries/TimeSeriesRegistry.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wCom/wComSession.h"
#include "VaruRori.h"

#include <jansson.h>
#include <string.h>

static const char *TAG = "Replay";

const char *const g_ReplayVisuals[] = {"line", "step", "bars", "area", "points", NULL};

Replay *g_Replay;

int Replay_Initialize(void)
{
    if (g_Replay)
        return 1;
    Replay *replay = (Replay *)WAllocator_Calloc(sizeof *replay);
    if (!replay)
        return -1;
    LinkedList_Initialize(&replay->sessions);
    ComValue channel;
    ComValue_Clear(&channel);
    ComValue_SetString(&channel, "Replay", 0);
    wComSession *session = NULL;
    int result = VaruRori_SpawnSession(&channel, REPLAY_SERVICE_UTILIZER, &session);
    if (result == 0 && session) {
        // The record is handed over as the handler's context, but Replay_MessageReceived ignores
        // it and the code behind it works through g_Replay.
        session->handlers.context = replay;
        session->handlers.NextMessage = NULL;
        session->handlers.MessageReceived = NULL;
        session->handlers.JSONMessageReceived = Replay_MessageReceived;
        replay->session = session;
    } else {
        NLOG_ERR(TAG, "Replay_Initialize: VaruRori_SpawnSession failed: %i", result);
    }
    replay->task = StateMachineWorker_CreateTask(replay, Replay_Work, "Replay", NULL);
    g_Replay = replay;
    return 0;
}

void Replay_Dispose(void)
{
    if (!g_Replay)
        return;
    // The task was created with the record as its context, so it is deleted before the record is
    // freed.
    if (g_Replay->task)
        StateMachineWorker_DeleteTask(g_Replay->task);
    LinkedList_Dispose(&g_Replay->sessions);
    WAllocator_Free(g_Replay);
    // Replay_Initialize returns early while this pointer is set, so clearing it is what allows a
    // new start.
    g_Replay = NULL;
}

/* The request's "id" as the canonical text of the uuid it names; 0, or -1
 * when it is missing, empty or not a uuid, so that no other text ever
 * names a side file. */
static int Replay_RequestId(json_t *request, char out[UUID_STRING_SIZE])
{
    const char *text = json_string_value(json_object_get(request, "id"));
    uuid id;
    // json_string_value gives NULL for a missing member and for one that is not a string, so the
    // NULL test has to come before the text is validated.
    if (!text || !uuid_Validate(text) || uuid_Parse(&id, text) != 0)
        return -1;
    memcpy(out, id.text, UUID_STRING_SIZE);
    return 0;
}

// Lenient by design of the check: a missing member or one of another JSON type counts as 0.0, so a
// request with "x" as the string "3" stores 0.0 for x, while the integer 3 gives 3.0.
static double Replay_Number(json_t *request, const char *key)
{
    json_t *member = json_object_get(request, key);
    return json_is_number(member) ? json_number_value(member) : 0.0;
}

// The match is exact and case-sensitive. The loop stops at the NULL that closes the table, so that
// entry must stay last.
static int Replay_IsVisual(const char *style)
{
    for (int i = 0; g_ReplayVisuals[i]; i++)
        if (strcmp(g_ReplayVisuals[i], style) == 0)
            return 1;
    return 0;
}

static int Replay_Ok(json_t **reply)
{
    *reply = json_pack("{s:b}", "ok", 1);
    return 0;
}

// The error goes out as a bare JSON string rather than an object, and the fixed -1 lets a caller
// return this call's result directly.
static int Replay_Fail(json_t **reply, const char *text)
{
    *reply = json_string(text);
    return -1;
}

/* The four side-file settings; the id is already canonical. */
static int Replay_Settings(const char *method, const char *id, json_t *request, json_t **reply)
{
    if (strcmp(method, "SetInsights") == 0) {
        if (TimeSeriesMeta_SetInsights(id, Replay_Number(request, "x"), Replay_Number(request, "y")) < 0)
            return Replay_Fail(reply, "Failed to store insights placement");
    } else if (strcmp(method, "ClearInsights") == 0) {
        if (TimeSeriesMeta_ClearInsights(id) < 0)
            return Replay_Fail(reply, "Failed to clear insights placement");
    } else if (strcmp(method, "SetVisual") == 0) {
        const char *style = json_string_value(json_object_get(request, "visual"));
        // Only a non-empty style is compared with the table; an absent or empty one goes straight
        // to TimeSeriesMeta_SetVisual, whose result then decides the reply.
        if (style && style[0] && !Replay_IsVisual(style))
            return Replay_Fail(reply, "Unknown visual");
        if (TimeSeriesMeta_SetVisual(id, style) < 0)
            return Replay_Fail(reply, "Failed to store visual");
    } else {
        // This branch stands for "ClearVisual" without testing the name, relying on
        // Replay_IsSetting having filtered the methods. A setting added there but not given a
        // branch here would clear the visual.
        if (TimeSeriesMeta_ClearVisual(id) < 0)
            return Replay_Fail(reply, "Failed to clear visual");
    }
    return Replay_Ok(reply);
}

static int Replay_IsSetting(const char *method)
{
    return strcmp(method, "SetInsights") == 0 || strcmp(method, "ClearInsights") == 0 ||
           strcmp(method, "SetVisual") == 0 || strcmp(method, "ClearVisual") == 0;
}

static int Replay_List(json_t **reply)
{
    json_t *items = json_array();
    if (!items)
        return -1;
    // Replay_CatalogEntry appends to items during this call. The "o" format below then hands the
    // array's reference to the reply, so it is not released here.
    TimeSeriesMeta_EnumerateAll(Replay_CatalogEntry, items);
    *reply = json_pack("{s:o}", "items", items);
    return 0;
}

static int Replay_StartSession(ComMessage *message, json_t **reply)
{
    // The sender of the request becomes the new session's requester, and
    // ReplaySession_BinaryReceived later drops messages from anyone else.
    ReplaySession *session = Replay_NewSession(&message->src);
    if (!session)
        return Replay_Fail(reply, "Failed to start replay session");
    *reply = json_pack("{s:s}", "id", ReplaySession_GetID(session));
    return 0;
}

static int Replay_Dispatch(const char *method, ComMessage *message, json_t *request, json_t **reply)
{
    if (strcmp(method, "Discover") == 0) {
        *reply = json_pack("{s:s s:i}", "name", "Replay", "version", 1);
        return 0;
    }
    if (strcmp(method, "List") == 0)
        return Replay_List(reply);
    if (strcmp(method, "NewSession") == 0)
        return Replay_StartSession(message, reply);
    // The methods above need no id. The name is checked before the id is read, so an unknown
    // method is reported as such even when the id is missing too.
    if (!Replay_IsSetting(method))
        return Replay_Fail(reply, "Unknown method");
    char id[UUID_STRING_SIZE];
    if (Replay_RequestId(request, id) != 0)
        return Replay_Fail(reply, "Missing id");
    return Replay_Settings(method, id, request, reply);
}

int Replay_MessageReceived(void *context, ComMessage *message, json_t *request, json_t **reply, uint64_t now)
{
    (void)context;
    (void)now;
    *reply = NULL;
    if (!message->cryptography.RSA_Decrypted && !message->cryptography.AES_Decrypted)
        return -1;
    /* Only requests act: a session asked for without a reply would never
     * reach its client and only take a place. */
    if (message->type != ComMessage_Type_Request)
        return 0;
    if (message->method.type != STRING)
        return -1;
    // Anything but 1 is a refusal, error results included. The check comes before the dispatch, so
    // "Discover" and "List" need authorization as well.
    if (OwnerTrust_AuthorizeMessage(message, OWNERTRUST_SCOPE_ACCESS) != 1)
        return -403;
    return Replay_Dispatch((const char *)message->method.value, message, request, reply);
}

// Counts from the list itself rather than keeping a counter, so a client's place is free again as
// soon as Replay_Work removes a session. The caller must have checked g_Replay.
static int Replay_SessionsOf(const ComValue *requester)
{
    int count = 0;
    for (LinkedListNode *node = LinkedList_GetFirstNode(&g_Replay->sessions); node; node = node->next)
        count += ComValue_Compare(&((ReplaySession *)node->data)->requester, requester) == 0;
    return count;
}

ReplaySession *Replay_NewSession(ComValue *requester)
{
    if (!g_Replay || !requester)
        return NULL;
    // Tested before anything is allocated or spawned. With a limit of 4, a client holding 3
    // sessions gets a fourth and the next request fails.
    if (Replay_SessionsOf(requester) >= REPLAY_MAX_SESSIONS_PER_CLIENT) {
        NLOG_WRN(TAG, "Replay_NewSession: the client holds %i replay sessions already", REPLAY_MAX_SESSIONS_PER_CLIENT);
        return NULL;
    }
    ReplaySession *session = NULL;
    int result = ReplaySession_Initialize(requester, &session);
    if (result != 0) {
        NLOG_ERR(TAG, "Replay_NewSession: Failed to initialize replay session: %i", result);
        return NULL;
    }
    // A session outside the list would never be worked or expire, so a failed append disposes it,
    // which also unspawns its channel. After a successful append the list keeps the session and
    // the returned pointer is only borrowed.
    if (LinkedList_AddLast(&g_Replay->sessions, session) != 0) {
        NLOG_ERR(TAG, "Replay_NewSession: Failed to initialize replay session: %i", -2);
        ReplaySession_Dispose(&session);
        return NULL;
    }
    return session;
}

// A copy of the fields the catalogue needs, so that a privately opened series can be disposed
// before the entry is built.
typedef struct ReplayHeader {
    uint64_t start, end, interval;
    uint8_t type;
    char unit[TIMESERIES_UNIT_SIZE + 1];
} ReplayHeader;

static void Replay_CopyHeader(TimeSeries *series, ReplayHeader *out)
{
    out->start = series->start;
    out->end = TimeSeries_GetEndTime(series);
    out->interval = series->interval;
    out->type = series->type;
    // Copies the whole array including its terminator, so both unit arrays must keep the same
    // size.
    memcpy(out->unit, series->unit, sizeof out->unit);
}

/* The header of a series for its catalogue entry: from the registry's
 * record when the series is open (a second record of a file being written
 * is never opened), else from a private one opened and closed here. 0, or
 * -1 when the series is new, empty or does not open; a damaged one is kept
 * aside as ".corrupt" by the open, never deleted. */
static int Replay_ReadHeader(const char *uuidText, ReplayHeader *out)
{
    TimeSeries *open = NULL;
    if (TimeSeriesRegistry_Find(uuidText, &open) == 0 && open) {
        if (open->version == 0)
            return -1;  /* acquired new and not yet formatted */
        Replay_CopyHeader(open, out);
        return 0;
    }
    TimeSeries series;
    int result = TimeSeries_Initialize(&series, uuidText);
    if (result < 0)
        return -1;
    // Zero and positive results both pass through the dispose below, but only zero fills out, so
    // callers must not read it after -1.
    if (result == 0)
        Replay_CopyHeader(&series, out);
    TimeSeries_Dispose(&series);
    return result == 0 ? 0 : -1;
}

static void Replay_AddSideFields(const char *uuidText, const char *description, json_t *entry)
{
    // Optional fields are left out rather than sent as null. If jansson cannot build a value, it
    // gets NULL to set, refuses it, and the entry simply lacks that field.
    if (description && description[0])
        json_object_set_new(entry, "description", json_string(description));
    double x, y;
    if (TimeSeriesMeta_GetInsights(uuidText, &x, &y) == 0)
        json_object_set_new(entry, "insights", json_pack("{s:f s:f}", "x", x, "y", y));
    char *style = NULL;
    if (TimeSeriesMeta_GetVisual(uuidText, &style) == 0)
        json_object_set_new(entry, "visual", json_string(style));
    // Runs whether or not a visual was found, which is why style starts as NULL.
    WAllocator_Free(style);
}

void Replay_CatalogEntry(const char *uuidText, const char *name, const char *description, void *user)
{
    json_t *items = (json_t *)user;
    // Series without a name are skipped before their header is read, which spares opening the
    // file.
    if (!items || !name || !name[0])
        return;
    ReplayHeader header;
    if (Replay_ReadHeader(uuidText, &header) != 0)
        return;
    // The "I" format reads a json_int_t and "i" an int from the variable arguments, so the casts
    // must match the format string.
    json_t *entry = json_pack("{s:s s:s s:I s:I s:I s:i s:s}", "id", uuidText, "name", name, "start",
                              (json_int_t)header.start, "end", (json_int_t)header.end, "interval",
                              (json_int_t)header.interval, "type", (int)header.type, "unit", header.unit);
    if (!entry)
        return;
    Replay_AddSideFields(uuidText, description, entry);
    // The array takes over the entry's reference, so it is not released here.
    json_array_append_new(items, entry);
}

int Replay_Work(StateMachineTask *task, uint64_t now)
{
    (void)task;
    if (!g_Replay)
        return 0;
    for (LinkedListNode *node = LinkedList_GetFirstNode(&g_Replay->sessions); node; node = node->next) {
        ReplaySession *session = (ReplaySession *)node->data;
        if (ReplaySession_Work(session, now) != 1)
            continue;
        // Removal makes the current node unusable for the loop's step to node->next, hence the
        // break. Sessions behind it wait for the next pass, and two that end together go in two
        // passes.
        LinkedList_Remove(&g_Replay->sessions, session);
        ReplaySession_Dispose(&session);
        break;
    }
    return 0;
}
