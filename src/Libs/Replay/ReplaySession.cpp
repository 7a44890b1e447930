/*
 * Carries one replay session from its spawn to its disposal. Incoming messages enter at
 * ReplaySession_BinaryReceived, which checks the sender and then extends the session's life, loads
 * a series or sets a frame. Setting a frame only stores a cursor in the session record;
 * ReplaySession_Work, called repeatedly with the current time, moves that cursor on and sends the
 * values. A frame can name only a series loaded in the same session, and those holds last until
 * ReplaySession_Dispose, so the series pointer kept for the frame stays valid between work steps.
 */
#include "Libs/Replay/Replay.h"

#include "Libs/Folder/Folder.h"
#include "Libs/NLog/NLog.h"
#include "Libs/TimeSeries/TimeSeriesRegistry.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wCom/wComDevice.h"
#include "Libs/wCom/wComSession.h"
#include "Libs/wCom/wComTransport.h"
#include "Libs/wString/StringHelpers.h"
#include "VaruRori.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

static const char *TAG = "ReplaySession";

/* Frame reply codes, sent as a signed byte. */
enum {
    REPLAY_FRAME_STARTED = 0,
    REPLAY_FRAME_VERSION = -1,
    REPLAY_FRAME_SHORT = -2,
    // Covers a reversed range, a series not loaded in this session, a zero interval, and a range
    // whose slot count or end is out of bounds.
    REPLAY_FRAME_REFUSED = -3,
};

int ReplaySession_Initialize(ComValue *requester, ReplaySession **out)
{
    if (!out)
        return -1;
    *out = NULL;
    ReplaySession *session = (ReplaySession *)WAllocator_Calloc(sizeof *session);
    if (!session)
        return -2;
    uuid_Generate(&session->id);
    if (requester)
        session->requester = *requester;
    else
        ComValue_Clear(&session->requester);
    LinkedList_Initialize(&session->loaded);
    ComValue channel;
    ComValue_Clear(&channel);
    channel.type = UUID;
    channel.length = UUID_SIZE;
    // The channel carries the raw 16 bytes, while ReplaySession_GetID gives the client the text
    // form of the same id.
    memcpy(channel.value, session->id.data, UUID_SIZE);
    /* a child of the core session with its function; the remote is the
     * requester, not the core's */
    int result = VaruRori_SpawnSession(&channel, REPLAY_SESSION_UTILIZER, &session->session);
    if (result != 0 || !session->session) {
        NLOG_ERR(TAG, "wComSession_Spawn failed: %i", result);
        // A plain free is enough here: no series is loaded yet and there is no spawned session to
        // undo.
        WAllocator_Free(session);
        return -3;
    }
    wComSession_SetRemoteID(session->session, &session->requester);
    // The handler gets the bare record pointer, so the record must outlive the spawned session;
    // ReplaySession_Dispose unspawns before it frees.
    session->session->handlers.context = session;
    session->session->handlers.NextMessage = NULL;
    session->session->handlers.JSONMessageReceived = NULL;
    session->session->handlers.MessageReceived = ReplaySession_BinaryReceived;
    *out = session;
    return 0;
}

const char *ReplaySession_GetID(ReplaySession *session)
{
    return session ? session->id.text : NULL;
}

/* 1 when the series is open or its file exists. Opening a series makes its
 * file, so a load of any uuid a client sends would otherwise leave an empty
 * file on the card for each one. */
static int ReplaySession_SeriesExists(const char *uuidText)
{
    TimeSeries *open = NULL;
    // An open series counts as existing without a look at the disk.
    if (TimeSeriesRegistry_Find(uuidText, &open) == 0)
        return 1;
    if (!uuidText || !uuid_Validate(uuidText))
        return 0;
    // The size allows for a folder prefix as long as "TS/", the uuid text and ".ts". With a longer
    // folder name snprintf would cut the path and the file would not be found.
    char path[sizeof "TS/" + UUID_STRING_SIZE + 3];
    snprintf(path, sizeof path, "%s/%s.ts", TIMESERIES_FOLDER, uuidText);
    struct stat status;
    // A directory or other special entry of that name does not count as a series.
    return stat(Folder_GetFullPath(path), &status) == 0 && S_ISREG(status.st_mode);
}

TimeSeries *ReplaySession_Load(ReplaySession *session, const char *uuidText)
{
    // The limit counts loads, not distinct series: loading one uuid twice takes two entries and
    // two holds.
    if (!session || session->loaded.count >= REPLAY_MAX_LOADS || !ReplaySession_SeriesExists(uuidText))
        return NULL;
    TimeSeries *series = NULL;
    int result = TimeSeriesRegistry_Acquire(uuidText, 0, &series);
    if (result < 0) {
        NLOG_ERR(TAG, "ReplaySession: TimeSeriesRegistry_Acquire failed: %i", result);
        return NULL;
    }
    ReplayLoadedSeries *entry = NULL;
    // A positive result means the series did not exist, yet a hold was taken. The entry then stays
    // NULL, which leads into the cleanup below, where that hold is released.
    if (result == 0)
        entry = (ReplayLoadedSeries *)WAllocator_Calloc(sizeof *entry);
    // The id is taken from the series rather than from the argument, because ReplaySession_Loaded
    // compares it byte for byte with the text of a parsed uuid.
    if (entry)
        entry->id = strdup_(series->id.text);
    if (!entry || !entry->id || LinkedList_AddLast(&session->loaded, entry) != 0) {
        /* a series that did not exist is never created by a load */
        TimeSeriesRegistry_Release(uuidText, 0);
        if (entry)
            WAllocator_Free(entry->id);
        WAllocator_Free(entry);
        return NULL;
    }
    entry->series = series;
    return series;
}

void ReplaySession_Dispose(ReplaySession **pointer)
{
    if (!pointer || !*pointer)
        return;
    ReplaySession *session = *pointer;
    // Each entry gives back its own hold, and its id is freed only after the release has used it.
    // The frame's series pointer must not be used from here on, so no work step may follow.
    while (ReplayLoadedSeries *entry = (ReplayLoadedSeries *)LinkedList_RemoveFirst(&session->loaded)) {
        TimeSeriesRegistry_Release(entry->id, 0);
        WAllocator_Free(entry->id);
        WAllocator_Free(entry);
    }
    LinkedList_Dispose(&session->loaded);
    if (session->session)
        VaruRori_UnSpawnSession(session->session);
    WAllocator_Free(session);
    *pointer = NULL;
}

/* A reply to request: the version byte and then extra bytes. */
static void ReplaySession_Reply(ReplaySession *session, ComMessage *request, const uint8_t *bytes, uint32_t count,
                                const char *failure)
{
    ComMessage *reply = NULL;
    // The failure text is used as a log format, so it must hold exactly one %i for the result.
    int result = wComSession_CreateResponseMessage(session->session, -1, request, &reply);
    if (result == 0) {
        result = Buffer_AddUInt8(&reply->body, REPLAY_VERSION);
        // With a count of 0 the bytes pointer is not touched, so a heartbeat can pass NULL and
        // answer with the version byte alone.
        if (result == 0 && count)
            result = Buffer_AddBuffer(&reply->body, bytes, count);
        if (result == 0)
            result = wComSession_SendMessage(session->session, reply, REPLAY_SEND_TIMEOUT_MS, 1, NULL, NULL);
        // The message is destroyed here only when filling or sending it failed; after a successful
        // send it is no longer this function's to free.
        if (result != 0)
            wComSession_DestroyMessage(session->session, reply);
    }
    if (result != 0)
        NLOG_ERR(TAG, failure, result);
}

// Returns the first match in load order; a series loaded twice is found through its earlier entry.
static ReplayLoadedSeries *ReplaySession_Loaded(ReplaySession *session, const char *text)
{
    for (LinkedListNode *node = LinkedList_GetFirstNode(&session->loaded); node; node = node->next) {
        ReplayLoadedSeries *entry = (ReplayLoadedSeries *)node->data;
        if (strcmp(entry->id, text) == 0)
            return entry;
    }
    return NULL;
}

/* 16 bytes from the body as the uuid's text; 0, or -1 too few. */
static int ReplaySession_ReadId(Buffer *body, uuid *out)
{
    uint8_t data[UUID_SIZE];
    if (Buffer_ReadBuffer(body, data, UUID_SIZE) != UUID_SIZE)
        return -1;
    uuid_Set(out, data);
    return 0;
}

static int ReplaySession_OnLoad(ReplaySession *session, ComMessage *message)
{
    uint8_t version = 0;
    // A wrong or missing version gets no reply at all, and 0 marks the message as not handled.
    // SetFrame differs: it answers with a code.
    if (Buffer_ReadUInt8(&message->body, &version) != 0 || version != REPLAY_VERSION)
        return 0;
    uuid id;
    if (ReplaySession_ReadId(&message->body, &id) != 0) {
        NLOG_ERR(TAG, "ReplaySession_BinaryReceived: Failed to read load ID");
        return -1;
    }
    const char *failure = "ReplaySession load response send failed: %i";
    TimeSeries *series = ReplaySession_Load(session, id.text);
    // The client gets the same 0xFF for a full session, an unknown series and a failed acquire;
    // only the acquire failure is logged.
    if (!series) {
        static const uint8_t refused = 0xFF;
        ReplaySession_Reply(session, message, &refused, 1, failure);
        return 1;
    }
    // Room for the status byte, three 64-bit numbers, the type byte and the longest unit with its
    // terminator. The reply sends out.length bytes, so a shorter unit makes a shorter reply.
    uint8_t fields[1 + 8 * 3 + 1 + TIMESERIES_UNIT_SIZE + 1];
    Buffer out;
    Buffer_Set(&out, fields, sizeof fields);
    Buffer_AddUInt8(&out, 0);
    Buffer_AddUInt64(&out, series->start);
    Buffer_AddUInt64(&out, TimeSeries_GetEndTime(series));
    Buffer_AddUInt64(&out, series->interval);
    Buffer_AddUInt8(&out, series->type);
    Buffer_AddString(&out, series->unit);
    ReplaySession_Reply(session, message, fields, out.length, failure);
    return 1;
}

/* Checks and takes a frame; the reply code. */
static int ReplaySession_TakeFrame(ReplaySession *session, Buffer *body)
{
    uint8_t version = 0;
    if (Buffer_ReadUInt8(body, &version) != 0 || version != REPLAY_VERSION)
        return REPLAY_FRAME_VERSION;
    uuid id;
    uint64_t from = 0, to = 0;
    if (ReplaySession_ReadId(body, &id) != 0 || Buffer_ReadUInt64(body, &from) != 0 ||
        Buffer_ReadUInt64(body, &to) != 0)
        return REPLAY_FRAME_SHORT;
    // Nothing in the session changes until every check has passed, so a refused SetFrame leaves a
    // running frame going.
    ReplayLoadedSeries *entry = ReplaySession_Loaded(session, id.text);
    if (to < from || !entry || entry->series->interval == 0)
        return REPLAY_FRAME_REFUSED;
    uint64_t interval = entry->series->interval;
    // Rounds down to a slot boundary. With interval 1000, from 2500 and to 5200, start is 2000 and
    // slots is 5 + 1 - 2 = 4, for the times 2000, 3000, 4000 and 5000; frameEnd becomes 6000. A
    // range inside one slot, such as 2100 to 2900, counts 1 and is refused, as the slot order
    // needs two distinct ends.
    uint64_t start = from / interval * interval;
    uint64_t slots = to / interval + 1 - from / interval;
    /* the end must be a time, and the count fit the record's 32 bits */
    if (slots < 2 || slots > UINT32_MAX || to / interval + 1 > UINT64_MAX / interval)
        return REPLAY_FRAME_REFUSED;
    // Overwrites any frame still running, which then gets no "EndFrame" of its own.
    session->frameSeries = entry->series;
    session->frameStart = start;
    session->frameEnd = (to / interval + 1) * interval;
    session->slotCount = (uint32_t)slots;
    // Zero makes the first "Frame" due at the next work step instead of after the pace.
    session->nextSend = 0;
    // A stride equal to the last slot number tells ReplaySession_NextSlot that the two ends are
    // still due.
    session->stride = session->slotCount - 1;
    session->index = 0;
    session->active = 1;
    session->done = 0;
    return REPLAY_FRAME_STARTED;
}

static int ReplaySession_OnSetFrame(ReplaySession *session, ComMessage *message)
{
    // The signed code goes out as its two's complement byte, so -3 is sent as 0xFD.
    uint8_t code = (uint8_t)(int8_t)ReplaySession_TakeFrame(session, &message->body);
    ReplaySession_Reply(session, message, &code, 1, "ReplaySession SetFrame send failed: %i");
    return 1;
}

int ReplaySession_BinaryReceived(void *context, ComMessage *message, uint64_t now)
{
    ReplaySession *session = (ReplaySession *)context;
    if (!session || !message || message->method.type != STRING)
        return 0;
    /* the channel is only a random number: the device routes by it alone,
     * so the sender is checked here */
    if (ComValue_Compare(&message->src, &session->requester) != 0)
        return 0;
    const char *method = (const char *)message->method.value;
    if (strcmp(method, "Heartbeat") == 0) {
        // Only a heartbeat moves the deadline; loading and setting frames do not keep a session
        // alive.
        session->lifeDeadline = now + REPLAY_SESSION_LIFE_MS;
        if (message->type == ComMessage_Type_Request)
            ReplaySession_Reply(session, message, NULL, 0, "ReplaySession Heartbeat send failed: %i");
        return 1;
    }
    if (strcmp(method, "load") == 0)
        return ReplaySession_OnLoad(session, message);
    if (strcmp(method, "SetFrame") == 0)
        return ReplaySession_OnSetFrame(session, message);
    return 0;
}

/* The next slot of the coarse-to-fine order: 0, N - 1, then for strides
 * from the largest power of two below N - 1 down to 1 the odd multiples
 * below N - 1. Each slot between the ends is one odd number times one
 * power of two, so every slot comes exactly once, also when N - 1 is no
 * power of two. Sets done with the last. */
static uint32_t ReplaySession_NextSlot(ReplaySession *session)
{
    uint32_t last = session->slotCount - 1;
    uint32_t slot;
    if (session->stride == last) {
        slot = session->index == 0 ? 0 : last;
        // Index is 0 for the first end and 1 for the second. The first call returns here with the
        // stride unchanged, so the next one comes back for slot N - 1.
        if (session->index++ == 0)
            return slot;
        uint32_t power = 1;
        // Finds the smallest power of two that is at least half of last, rounded up. For last = 5
        // that is 4, giving the order 0, 5, 4, 2, 1, 3; for last = 4 it is 2, giving 0, 4, 2, 1,
        // 3. The second condition keeps the doubling within 32 bits.
        while (power < last / 2 + last % 2 && power <= UINT32_MAX / 2)
            power *= 2;
        // With two slots the power would be 1 and equal last, which would start the ends again, so
        // the stride goes to 0 and the frame is done.
        session->stride = last > 1 ? power : 0;
        session->index = session->stride;
    } else {
        slot = session->index;
        // Adding twice the stride steps from one odd multiple to the next. The sum can pass 32
        // bits in a large frame, so it is formed in 64.
        uint64_t next = (uint64_t)session->index + 2ull * session->stride;
        if (next < last) {
            session->index = (uint32_t)next;
        } else {
            // Halving after stride 1 gives 0, which marks the end of the order below.
            session->stride /= 2;
            session->index = session->stride;
        }
    }
    if (session->stride == 0)
        session->done = 1;
    return slot;
}

static void ReplaySession_Send(ReplaySession *session, ComMessage *message)
{
    int result = wComSession_SendMessage(session->session, message, REPLAY_SEND_TIMEOUT_MS, 1, NULL, NULL);
    if (result != 0) {
        NLOG_ERR(TAG, "ReplaySession %s send failed: %i", (const char *)message->method.value, result);
        wComSession_DestroyMessage(session->session, message);
    }
}

/* The largest body one transport message takes, less the room the
 * layers below keep. */
static uint32_t ReplaySession_Room(ReplaySession *session, ComMessage *message)
{
    wComDevice *device = session->session->device;
    int size = device && device->transport ? wComTransport_GetMaxSize(device->transport, message) : 0;
    // Sizes of 12 or less give 0 so that the subtraction cannot turn into a huge unsigned room.
    return size > 12 ? (uint32_t)(size - 12) : 0;
}

/* Appends the frame's next slots; the number looked at. */
static uint32_t ReplaySession_FillFrame(ReplaySession *session, ComMessage *message, uint8_t *pairs)
{
    uint32_t room = ReplaySession_Room(session, message);
    uint64_t interval = session->frameSeries->interval;
    uint32_t looked = 0;
    // At most 255 slots per message also keeps the pair count within its single byte. With a room
    // of 200 the loop goes on at a body length of 168 and stops at 169.
    while (!session->done && looked < REPLAY_FRAME_MAX_SLOTS && message->body.length + 32 <= room) {
        uint64_t time = session->frameStart + ReplaySession_NextSlot(session) * interval;
        looked++;
        ComValue value;
        ComValue_Clear(&value);
        // A slot without a readable value adds no pair but still counts as looked at, so a long
        // gap cannot hold one work step beyond the limit.
        if (TimeSeries_GetValue(session->frameSeries, &time, &value, 0) != 0)
            continue;
        /* the pair is put together apart, so a body never holds half of one */
        uint8_t area[8 + 2 + COMVALUE_AREA_SIZE];
        Buffer pair;
        Buffer_Set(&pair, area, sizeof area);
        if (Buffer_AddUInt64(&pair, time) == 0 && Buffer_AddComValue(&pair, &value) == 0 &&
            Buffer_AddBuffer(&message->body, pair.data, pair.length) == 0)
            (*pairs)++;
    }
    return looked;
}

static void ReplaySession_SendFrame(ReplaySession *session)
{
    ComMessage *message = NULL;
    if (wComSession_CreateMessage(session->session, &session->requester, ComMessage_Type_UnAck, "Frame", -1,
                                  &message) != 0)
        return;
    uint8_t pairs = 0;
    uint32_t looked = 0;
    // The second byte holds the place of the pair count, which is known only after the slots have
    // been read.
    if (Buffer_AddUInt8(&message->body, REPLAY_VERSION) == 0 && Buffer_AddUInt8(&message->body, 0) == 0)
        looked = ReplaySession_FillFrame(session, message, &pairs);
    // Without room for a slot the cursor has not moved, so the message is dropped and the same
    // slots are tried again after the pace. Slots looked at without finding values still send a
    // message, with a count of 0.
    if (looked == 0) {
        wComSession_DestroyMessage(session->session, message);
        return;
    }
    Buffer_WriteUInt8(&message->body, 1, pairs);
    ReplaySession_Send(session, message);
}

static void ReplaySession_SendEndFrame(ReplaySession *session)
{
    ComMessage *message = NULL;
    if (wComSession_CreateMessage(session->session, &session->requester, ComMessage_Type_UnAck, "EndFrame", -1,
                                  &message) != 0)
        return;
    if (Buffer_AddUInt8(&message->body, REPLAY_VERSION) != 0) {
        wComSession_DestroyMessage(session->session, message);
        return;
    }
    ReplaySession_Send(session, message);
}

int ReplaySession_Work(ReplaySession *session, uint64_t now)
{
    if (!session)
        return 1;
    // The life starts at the first work step, since ReplaySession_Initialize has no clock. A first
    // step at 5000 sets the deadline to 65000, and without a heartbeat the step at 65000 returns
    // 1, on which Replay_Work disposes the session.
    if (session->lifeDeadline == 0)
        session->lifeDeadline = now + REPLAY_SESSION_LIFE_MS;
    if (now >= session->lifeDeadline)
        return 1;
    // The comparison is strict: after a send at 1000, nextSend is 1100 and the next send can come
    // at 1101. "EndFrame" passes the same test, so it keeps the pace too.
    if (!session->active || session->nextSend >= now || !session->session)
        return 0;
    if (session->done) {
        ReplaySession_SendEndFrame(session);
        // Cleared whether or not the send worked, so "EndFrame" is tried once per frame.
        session->active = 0;
        return 0;
    }
    // Set before sending, so a failed attempt also waits for the pace instead of being retried at
    // every work step.
    session->nextSend = now + REPLAY_FRAME_PACE_MS;
    ReplaySession_SendFrame(session);
    return 0;
}
