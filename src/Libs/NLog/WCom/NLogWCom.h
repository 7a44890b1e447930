/* The log session: a client (the owner's app, a support tool) watches the
 * controller's log remotely. The sink "wcom" keeps the most recent lines in
 * a 128 KiB ring of records [level: 1][length: 2, low byte first][line],
 * numbered by a sequence that runs on from the start of the process
 * (clearing or dropping never reuses a number). The session "STRING(NLog)",
 * a child of the core session, lets an authorized client start and stop
 * streaming, ask for the status, and, at owner level, clear the ring and
 * change the global log level. While a client streams, the task "NLogWCom"
 * sends it the buffered lines oldest first as UnAck "line" messages
 * {"seq", "level", "line"}, at most 8 every 50 ms, until the client has
 * not been heard from for 30 s.
 *
 * The lines go to the signer of the request that started the stream: a
 * request's source is only a header field any sender can fill in, so
 * streaming starts only for a request with a validated signature, and only
 * that identity receives the log.
 *
 * The sink is chained by main with the other sinks, so the ring fills from
 * the first line of the process; the session and its task start once the
 * core is up. Single thread: the sink runs inside NLog_Write, the sender in
 * its task turn, the handler in the session layer's turn. */
#pragma once

#include "Libs/Communication/ComValue.h"
#include "Libs/NLog/NLog.h"

#include <stdint.h>

typedef struct json_t json_t;
struct ComMessage;
struct StateMachineTask;
struct wComSession;

constexpr uint32_t NLOG_WCOM_RING_SIZE = 131072;
constexpr uint32_t NLOG_WCOM_MAX_RECORD_LINE = 65535;
constexpr uint32_t NLOG_WCOM_SEND_LINE = 1151;          /* bytes of a record sent in one "line" */
constexpr int32_t NLOG_WCOM_LINES_PER_TURN = 8;
constexpr uint64_t NLOG_WCOM_PUMP_PERIOD = 50;
constexpr uint64_t NLOG_WCOM_CLIENT_SILENCE = 30000;    /* streaming ends this long after the last request */
constexpr uint64_t NLOG_WCOM_SEND_TIMEOUT = 1000;
constexpr int32_t NLOG_WCOM_SEND_RETRIES = 1;
constexpr uint32_t NLOG_WCOM_MAX_SEND_FAILS = 10;       /* consecutive failures that give a line up */
constexpr const char *NLOG_WCOM_UTILIZER = "f0196c43-bb3f-4b05-a97b-02aed41fe0d8";

typedef struct NLogWCom {
    uint8_t data[NLOG_WCOM_RING_SIZE];
    uint32_t head;                  /* where the next record is written */
    uint32_t tail;                  /* start of the oldest record */
    uint32_t used;                  /* bytes in use */
    int32_t count;                  /* records held */
    uint32_t baseSeq;               /* sequence number of the oldest record */
    uint32_t dropped;               /* records removed for room and lines given up while sending */
    uint32_t sendSeq;               /* sequence number of the next record to send */
    uint32_t sendOffset;            /* its offset in the ring */
    uint8_t streaming;
    uint64_t clientLastSeen;        /* monotonic ms of the streaming client's last request */
    ComValue streamDestination;     /* the validated signer that asked to stream */
    uint32_t sendFails;             /* consecutive failed sends */
    uint64_t nextPump;              /* monotonic ms of the next send turn */
    struct wComSession *session;
    struct StateMachineTask *task;
} NLogWCom;

extern NLogWCom g_NLog_WCom;
extern NLogSink g_NLog_Sink_WCom;

/* Empties the ring (every counter 0), streaming off, no destination, and
 * chains the sink. */
void NLog_Sink_WCom_Initialize(int32_t minLevel);
void NLog_Sink_WCom_Write(NLogSink *sink, const NLogEntry *entry);
/* 0; 1 already started; -1 the session cannot be spawned (logged). */
int NLog_Sink_WCom_Start(void);
/* Deletes the task, unspawns the session, streaming off, no destination. */
void NLog_Sink_WCom_Dispose(void);
/* Forgets every buffered line; the sequence runs on. */
void NLog_Sink_WCom_Clear(void);
int32_t NLog_Sink_WCom_Count(void);
uint32_t NLog_Sink_WCom_DroppedCount(void);
/* {"count", "dropped", "first", "next", "streaming", "level", "compileLevel"}:
 * a new document, NULL without memory. */
json_t *NLog_WCom_StatusJSON(void);

/* The task "NLogWCom": one send turn. */
int NLog_Sink_WCom_TaskFunc(struct StateMachineTask *task, uint64_t now);
/* The session's JSON handler: 0 with the status (or error text) as reply;
 * -1 not decrypted, no method text, an unknown method or a refused level;
 * -403 the sender is refused (owner level for "clear" and "level"; a
 * validated signature for "read" and "load"). Non-requests are ignored (0). */
int NLog_Sink_WCom_JSONMessageReceived(void *context, struct ComMessage *message, json_t *request, json_t **reply,
                                       uint64_t now);
