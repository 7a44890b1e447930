/* The progress session "STRING(Progress)": a client asks with "read" (or
 * "load") and from then on receives the table (Progress.h) as pushed
 * "update" messages while it changes, for as long as it sends an authorized
 * request at least every 30 seconds. Only one client streams at a time: a
 * later "read" moves the stream to its sender.
 *
 * Pushes are sent by the task "Progress" at most every 250 ms, only when
 * the table's generation moved, and again every 5 seconds when it did not;
 * a push that fails is dropped and tried again 250 ms later. The table is
 * not the service's: Dispose leaves it as it is. Single thread. */
#pragma once

#include "Libs/Communication/ComMessage.h"
#include "Libs/Communication/ComValue.h"

#include <stdint.h>

typedef struct json_t json_t;
struct wComSession;
struct StateMachineTask;

constexpr const char *PROGRESS_SERVICE_UTILIZER = "c6892dcd-2419-48af-8330-159d4a205a4c";
constexpr uint64_t PROGRESS_STREAM_KEEPALIVE_MS = 30000;  /* without a request the stream stops */
constexpr uint64_t PROGRESS_PUMP_MS = 250;                /* at most four pushes a second */
constexpr uint64_t PROGRESS_REPEAT_MS = 5000;             /* an unchanged table is pushed again */

/* Cleared by Dispose. */
extern struct wComSession *g_Progress_Session;
extern struct StateMachineTask *g_Progress_Task;
extern uint8_t g_Progress_Streaming;
extern ComValue g_Progress_StreamDst;           /* the source of the last "read" or "load" */
extern uint64_t g_Progress_ClientSeen;          /* monotonic ms of the last authorized request */
extern uint64_t g_Progress_NextPump;            /* no push before this */
extern uint64_t g_Progress_LastPush;            /* of the last successful push */
extern uint32_t g_Progress_SentGeneration;      /* the generation that push carried */

int ProgressService_Start(void);    /* 0 started, 1 already started, -1 the session or task cannot be made */
void ProgressService_Dispose(void);

/* The table document with "streaming" and "count"; the caller owns it. */
json_t *ProgressService_StatusJSON(void);
/* The session's JSON handler: -1 not decrypted, 0 not a Request (no
 * answer), -1 no method text, -403 refused; else the method's code. */
int ProgressService_JSONMessageReceived(void *context, ComMessage *message, json_t *request, json_t **reply,
                                        uint64_t now);
/* An authorized request: "read" and "load" start streaming to source,
 * "stop" ends it, "status" only answers; each with the status document
 * and 0. Any other method: the text "Unknown method" and -1. */
int ProgressService_Request(const char *method, const ComValue *source, json_t **reply, uint64_t now);
/* The task's step: expiry, then at most one push. 0, always. */
int ProgressService_TaskFunc(struct StateMachineTask *task, uint64_t now);
