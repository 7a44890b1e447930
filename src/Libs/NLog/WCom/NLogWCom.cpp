/*
 * Buffers log lines in a ring and streams them over a session to a client that asked for them.
 * Write appends records and drops the oldest when space runs out, whether or not a client listens;
 * requests start, stop, clear or query, and the periodic task sends a few records per turn. They
 * share g_NLog_WCom, where baseSeq numbers the oldest record and sendSeq with sendOffset marks the
 * next one to send. Sending does not remove a record, so a new read replays what the ring still
 * holds. Start opens the session and the task, and Dispose ends both.
 */
#include "Libs/NLog/WCom/NLogWCom.h"

#include "Libs/Communication/ComMessage.h"
#include "Libs/NLog/NLogLine.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/wCom/wComSession.h"
#include "Libs/wString/StringHelpers.h"
#include "VaruRori.h"

#include <jansson.h>
#include <string.h>

static const char *TAG = "NLogWCom";

NLogWCom g_NLog_WCom;
NLogSink g_NLog_Sink_WCom = {"wcom", 0, NLog_Sink_WCom_Write, NULL, NULL};

// Kept apart from s_SendLine, so a line logged while a record is being sent does not overwrite the
// one in flight.
static char s_WriteLine[NLOG_LINE_SIZE];
static char s_SendLine[NLOG_WCOM_SEND_LINE + 1];

/* ---- The ring ------------------------------------------------------------------ */

void NLog_Sink_WCom_Initialize(int32_t minLevel)
{
    NLogWCom *w = &g_NLog_WCom;
    w->head = w->tail = w->used = 0;
    w->count = 0;
    w->baseSeq = w->dropped = w->sendSeq = w->sendOffset = 0;
    w->streaming = 0;
    w->clientLastSeen = 0;
    ComValue_Clear(&w->streamDestination);
    w->sendFails = 0;
    w->nextPump = 0;
    g_NLog_Sink_WCom.minLevel = minLevel;
    NLog_AddSink(&g_NLog_Sink_WCom);
}

static void NLogWCom_Reset(NLogWCom *w)
{
    // Numbers of discarded records are not reused: a base of 40 with 3 records becomes 43.
    w->baseSeq += (uint32_t)w->count;
    w->sendSeq += (uint32_t)w->count;
    w->head = w->tail = w->used = 0;
    w->count = 0;
    w->sendOffset = 0;
}

/* 0 removed, -1 the counters held no complete record (the caller resets). */
static int NLogWCom_DropOldest(NLogWCom *w)
{
    if (w->count <= 0 || w->used < NLOG_RECORD_HEADER)
        return -1;
    uint32_t record = NLogRing_LineLength(w->data, NLOG_WCOM_RING_SIZE, w->tail) + NLOG_RECORD_HEADER;
    if (record > w->used)
        return -1;
    // Checked before baseSeq moves: a cursor on the dropped record must follow to the next one, or
    // its offset would point into space about to be overwritten. With both numbers at 40, both
    // become 41.
    int cursorOnIt = w->sendSeq == w->baseSeq;
    w->tail = (w->tail + record) % NLOG_WCOM_RING_SIZE;
    w->used -= record;
    w->count--;
    w->dropped++;
    w->baseSeq++;
    if (cursorOnIt) {
        w->sendSeq = w->baseSeq;
        w->sendOffset = w->tail;
    }
    return 0;
}

void NLog_Sink_WCom_Write(NLogSink *sink, const NLogEntry *entry)
{
    (void)sink;
    if (!entry)
        return;
    NLogWCom *w = &g_NLog_WCom;
    size_t length;
    const char *line = NLog_EntryLine(entry, s_WriteLine, sizeof(s_WriteLine), &length);
    if (length == 0)
        return;
    // An overlong line is cut here, not refused, so its beginning is still kept.
    if (length > NLOG_WCOM_MAX_RECORD_LINE)
        length = NLOG_WCOM_MAX_RECORD_LINE;
    uint32_t record = (uint32_t)length + NLOG_RECORD_HEADER;
    while (NLOG_WCOM_RING_SIZE - w->used < record) {
        if (NLogWCom_DropOldest(w) != 0) {
            NLogWCom_Reset(w);
            break;
        }
    }
    NLogRing_PutRecord(w->data, NLOG_WCOM_RING_SIZE, w->head, entry->level, line, (uint32_t)length);
    w->head = (w->head + record) % NLOG_WCOM_RING_SIZE;
    w->used += record;
    w->count++;
}

void NLog_Sink_WCom_Clear(void)
{
    NLogWCom *w = &g_NLog_WCom;
    w->baseSeq += (uint32_t)w->count;
    w->count = 0;
    w->used = 0;
    // The ring is emptied at head, where the next record will be written; the cursor moves there
    // too, so that record is the next one sent.
    w->tail = w->head;
    w->sendSeq = w->baseSeq;
    w->sendOffset = w->head;
}

int32_t NLog_Sink_WCom_Count(void)
{
    return g_NLog_WCom.count;
}

uint32_t NLog_Sink_WCom_DroppedCount(void)
{
    return g_NLog_WCom.dropped;
}

static int32_t NLogWCom_ShownLevel(void)
{
    int32_t level = NLog_GetGlobalLevel();
    return level < NLOG_COMPILE_LEVEL ? NLOG_COMPILE_LEVEL : level;
}

json_t *NLog_WCom_StatusJSON(void)
{
    NLogWCom *w = &g_NLog_WCom;
    return json_pack("{s:I, s:I, s:I, s:I, s:b, s:i, s:i}", "count", (json_int_t)w->count, "dropped",
                     (json_int_t)w->dropped, "first", (json_int_t)w->baseSeq, "next",
                     (json_int_t)w->baseSeq + (json_int_t)w->count, "streaming", w->streaming ? 1 : 0, "level",
                     (int)NLogWCom_ShownLevel(), "compileLevel", (int)NLOG_COMPILE_LEVEL);
}

/* ---- Sending ------------------------------------------------------------------- */

static void NLogWCom_Resync(NLogWCom *w)
{
    // The unsigned difference catches both a cursor past the newest record and one behind baseSeq:
    // 38 - 40 wraps to a huge value, above the count.
    if (w->sendSeq - w->baseSeq > (uint32_t)w->count) {
        w->sendSeq = w->baseSeq;
        w->sendOffset = w->tail;
    }
}

/* The record at the send cursor with every byte that does not start a
 * well-formed UTF-8 character as "?": the JSON library refuses the whole
 * line otherwise. Returns the record's length in the ring. */
static uint32_t NLogWCom_ReadRecord(NLogWCom *w, int32_t *level, uint32_t *lineLength)
{
    uint32_t length = NLogRing_LineLength(w->data, NLOG_WCOM_RING_SIZE, w->sendOffset);
    uint32_t copy = length < NLOG_WCOM_SEND_LINE ? length : NLOG_WCOM_SEND_LINE;
    *level = w->data[w->sendOffset];
    NLogRing_Get(w->data, NLOG_WCOM_RING_SIZE, (w->sendOffset + NLOG_RECORD_HEADER) % NLOG_WCOM_RING_SIZE,
                 (uint8_t *)s_SendLine, copy);
    for (uint32_t at = 0; at < copy;) {
        uint32_t n = utf8_SequenceLength((const uint8_t *)s_SendLine + at, copy - at);
        if (n == 0) {
            s_SendLine[at++] = '?';
            continue;
        }
        at += n;
    }
    s_SendLine[copy] = 0;
    *lineLength = copy;
    // The full length is returned even when the line was cut for sending, since the cursor must
    // step over all stored bytes to land on the next header.
    return length + NLOG_RECORD_HEADER;
}

static void NLogWCom_Advance(NLogWCom *w, uint32_t seq, uint32_t record)
{
    // If sending logs a line, the ring may drop this very record; NLogWCom_DropOldest has then
    // moved the cursor already, and a second step would skip a record.
    if (w->sendSeq != seq)
        return;
    w->sendSeq++;
    w->sendOffset = (w->sendOffset + record) % NLOG_WCOM_RING_SIZE;
}

/* 1 go on with the next record, 0 end the turn. */
static int NLogWCom_SendOne(NLogWCom *w)
{
    int32_t level;
    uint32_t lineLength;
    uint32_t seq = w->sendSeq;
    uint32_t record = NLogWCom_ReadRecord(w, &level, &lineLength);
    json_t *body = json_pack("{s:I, s:i, s:o}", "seq", (json_int_t)seq, "level", (int)level, "line",
                             json_stringn(s_SendLine, lineLength));
    // json_pack also fails when json_stringn returned NULL. The record is skipped and counted, so
    // one line that cannot be packed does not block the stream.
    if (!body) {
        w->dropped++;
        NLogWCom_Advance(w, seq, record);
        return 1;
    }
    ComMessage *message = NULL;
    int made = wComSession_CreateJSONMessage(w->session, &w->streamDestination, ComMessage_Type_UnAck, "line", body,
                                             &message);
    json_decref(body);
    // Nothing is advanced, so the same record is tried again on a later turn, without counting
    // toward sendFails.
    if (made != 0 || !message)
        return 0;
    if (wComSession_SendMessage(w->session, message, NLOG_WCOM_SEND_TIMEOUT, NLOG_WCOM_SEND_RETRIES, NULL, NULL) !=
        0) {
        wComSession_DestroyMessage(w->session, message);
        // The record stays at the cursor for later turns until NLOG_WCOM_MAX_SEND_FAILS failures
        // in a row, then is given up so it cannot hold back those behind it.
        if (++w->sendFails < NLOG_WCOM_MAX_SEND_FAILS)
            return 0;
        w->sendFails = 0;
        w->dropped++;
        NLogWCom_Advance(w, seq, record);
        return 0;
    }
    w->sendFails = 0;
    NLogWCom_Advance(w, seq, record);
    return 1;
}

int NLog_Sink_WCom_TaskFunc(StateMachineTask *task, uint64_t now)
{
    (void)task;
    NLogWCom *w = &g_NLog_WCom;
    if (!w->session || !w->streaming)
        return 0;
    // Without a stop request the stream ends once no authorized request has arrived for
    // NLOG_WCOM_CLIENT_SILENCE, so a client must keep asking, for example for status.
    if (now > w->clientLastSeen + NLOG_WCOM_CLIENT_SILENCE) {
        w->streaming = 0;
        return 0;
    }
    if (now < w->nextPump)
        return 0;
    w->nextPump = now + NLOG_WCOM_PUMP_PERIOD;
    for (int32_t i = 0; i < NLOG_WCOM_LINES_PER_TURN; i++) {
        // Repeated for each line, because sending the previous one may have changed the ring.
        NLogWCom_Resync(w);
        if (w->sendSeq == w->baseSeq + (uint32_t)w->count)
            break;
        if (!NLogWCom_SendOne(w))
            break;
    }
    return 0;
}

/* ---- The session ----------------------------------------------------------------- */

int NLog_Sink_WCom_Start(void)
{
    NLogWCom *w = &g_NLog_WCom;
    if (w->session)
        return 1;
    ComValue channel;
    ComValue_Clear(&channel);
    ComValue_SetString(&channel, "NLog", 0);
    wComSession *session = NULL;
    int result = VaruRori_SpawnSession(&channel, NLOG_WCOM_UTILIZER, &session);
    if (result != 0 || !session) {
        NLOG_ERR(TAG, "NLog_Sink_WCom_Start: VaruRori_SpawnSession failed: %i", result);
        return -1;
    }
    session->handlers.context = w;
    session->handlers.NextMessage = NULL;
    session->handlers.MessageReceived = NULL;
    session->handlers.JSONMessageReceived = NLog_Sink_WCom_JSONMessageReceived;
    w->session = session;
    w->task = StateMachineWorker_CreateTask(NULL, NLog_Sink_WCom_TaskFunc, "NLogWCom", "");
    return 0;
}

void NLog_Sink_WCom_Dispose(void)
{
    NLogWCom *w = &g_NLog_WCom;
    // The task goes first, so it cannot run against a session being taken down. Ring contents and
    // counters stay.
    if (w->task)
        StateMachineWorker_DeleteTask(w->task);
    w->task = NULL;
    if (w->session)
        VaruRori_UnSpawnSession(w->session);
    w->session = NULL;
    w->streaming = 0;
    w->sendFails = 0;
    ComValue_Clear(&w->streamDestination);
}

/* Only a signer the session layer validated is a peer the log may go to;
 * the source field alone would let any sender point the stream at a third
 * device. */
static int NLogWCom_StartStream(NLogWCom *w, ComMessage *message)
{
    if (message->cryptography.RSA_Validated != 1)
        return -403;
    ComValue_Clear(&w->streamDestination);
    w->streamDestination.type = UUID;
    w->streamDestination.length = UUID_SIZE;
    memcpy(w->streamDestination.value, message->signerId, UUID_SIZE);
    // Each read rewinds to the oldest record kept, so a second request repeats lines already sent;
    // the latest requester replaces the previous destination.
    w->sendSeq = w->baseSeq;
    w->sendOffset = w->tail;
    w->sendFails = 0;
    w->streaming = 1;
    return 0;
}

/* 0 a level in *level; -1 not a level this firmware can run at. */
static int NLogWCom_ReadLevel(json_t *value, int32_t *level)
{
    if (json_is_string(value)) {
        if (NLog_LevelFromString(json_string_value(value), level) != 0)
            return -1;
    } else if (json_is_number(value)) {
        /* A level is a whole number; 4.5 names none. */
        double number = json_number_value(value);
        // The range is tested first, so the cast to int32_t cannot overflow; 4.5 then becomes 4
        // and differs from the original.
        if (number < NLOG_LEVEL_TRC || number > NLOG_LEVEL_OFF || number != (double)(int32_t)number)
            return -1;
        *level = (int32_t)number;
    } else {
        return -1;
    }
    return *level < NLOG_COMPILE_LEVEL || *level > NLOG_LEVEL_FTL ? -1 : 0;
}

static int NLogWCom_SetLevel(json_t *request, json_t **reply)
{
    json_t *value = json_is_object(request) ? json_object_get(request, "level") : NULL;
    // A missing level is not an error: the reply stays unset and the caller answers with the
    // status, which shows the current level.
    if (!value)
        return 0;
    int32_t level = 0;
    if (NLogWCom_ReadLevel(value, &level) != 0) {
        *reply = json_string("Invalid log level, or below the level this firmware was compiled with");
        return -1;
    }
    if (VaruRori_SetLogLevel(level) != 0) {
        *reply = json_string("Could not save the log level to config.json");
        return -1;
    }
    return 0;
}

/* The method's result; a reply it sets replaces the status object. */
static int NLogWCom_Method(NLogWCom *w, const char *method, ComMessage *message, json_t *request, json_t **reply)
{
    int ownerLevel = strcmp(method, "clear") == 0 || strcmp(method, "level") == 0;
    // Clearing and changing the level alter shared state beyond the requester's own stream, so
    // they need owner scope on top of the access scope checked by the caller.
    if (ownerLevel && OwnerTrust_AuthorizeMessage(message, OWNERTRUST_SCOPE_OWNER) != 1)
        return -403;
    if (strcmp(method, "read") == 0 || strcmp(method, "load") == 0)
        return NLogWCom_StartStream(w, message);
    if (strcmp(method, "clear") == 0) {
        NLog_Sink_WCom_Clear();
        return 0;
    }
    if (strcmp(method, "stop") == 0) {
        w->streaming = 0;
        return 0;
    }
    if (strcmp(method, "status") == 0)
        return 0;
    if (strcmp(method, "level") == 0)
        return NLogWCom_SetLevel(request, reply);
    *reply = json_string("Unknown method");
    return -1;
}

int NLog_Sink_WCom_JSONMessageReceived(void *context, ComMessage *message, json_t *request, json_t **reply,
                                       uint64_t now)
{
    (void)context;
    NLogWCom *w = &g_NLog_WCom;
    if (!message || !reply)
        return 0;
    if (!message->cryptography.RSA_Decrypted && !message->cryptography.AES_Decrypted)
        return -1;
    if (message->type != ComMessage_Type_Request)
        return 0;
    if (message->method.type != STRING)
        return -1;
    if (OwnerTrust_AuthorizeMessage(message, OWNERTRUST_SCOPE_ACCESS) != 1)
        return -403;
    // Set after authorization, so refused senders cannot keep a stream alive; past this point even
    // an unknown method counts as a sign of life.
    w->clientLastSeen = now;
    char method[COMVALUE_STRING_MAX + 1];
    strcpy_utf8(method, (const char *)message->method.value, COMVALUE_STRING_MAX);
    int result = NLogWCom_Method(w, method, message, request, reply);
    // A reply set by the method is kept; an error without one, such as -403, goes back with *reply
    // untouched.
    if (result == 0 && !*reply)
        *reply = NLog_WCom_StatusJSON();
    return result;
}
