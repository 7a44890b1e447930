/* The replay service "STRING(Replay)": a client lists the stored series
 * with their names and chart settings, changes those settings, and asks for
 * a replay session of its own. A replay session is a further spawned
 * session on a random channel, bound to the device that asked, over which
 * the client loads series (each load a reader hold in the registry) and
 * asks for a time frame; the controller then streams the frame's stored
 * values in "Frame" messages, first the ends and the middle and then ever
 * finer, and closes it with "EndFrame".
 *
 * Replay-session messages carry no JSON (big-endian, each body starts with
 * the version byte 1):
 *   "Heartbeat"  anything; a request is answered [1]
 *   "load"       [1][uuid 16] -> [1][0][start 8][end 8][interval 8][type 1][unit NUL], or [1][0xFF]
 *   "SetFrame"   [1][uuid 16][from 8][to 8] -> [1][code]: 0 started, -3 refused, -2 short, -1 version
 *   "Frame"      [1][n][n times: slot time 8, wire ComValue], unacknowledged
 *   "EndFrame"   [1], unacknowledged
 *
 * Bounds: a client holds at most 4 replay sessions and a session at most 16
 * loads; a session lives while heartbeats come at least every 60000 ms. A
 * "Frame" goes at most every 100 ms per session and looks at no more than
 * 255 slots, each a single-slot read, so a frame over any range never stalls
 * the loop. Every series name that reaches a path is a parsed uuid's own
 * lower-case text, and listing the catalogue deletes nothing. Single thread. */
#pragma once

#include "Libs/Communication/ComMessage.h"
#include "Libs/Communication/ComValue.h"
#include "Libs/LinkedList/LinkedList.h"
#include "Libs/TimeSeries/TimeSeries.h"
#include "Libs/uuid/uuid.h"

#include <stdint.h>

typedef struct json_t json_t;
struct wComSession;
struct StateMachineTask;

constexpr const char *REPLAY_SERVICE_UTILIZER = "9a6502d9-71c8-44e6-bc0f-ef05bfca88ff";
constexpr const char *REPLAY_SESSION_UTILIZER = "fdfdfc49-ef74-4e4e-b1a9-aeee8b06c9d4";
constexpr uint8_t REPLAY_VERSION = 1;
constexpr uint64_t REPLAY_SESSION_LIFE_MS = 60000;   /* without a heartbeat the session ends */
constexpr uint64_t REPLAY_FRAME_PACE_MS = 100;       /* at most one "Frame" this often */
constexpr uint32_t REPLAY_FRAME_MAX_SLOTS = 255;     /* slots looked at for one "Frame" */
constexpr int32_t REPLAY_MAX_SESSIONS_PER_CLIENT = 4;
constexpr int32_t REPLAY_MAX_LOADS = 16;             /* per replay session */
constexpr uint64_t REPLAY_SEND_TIMEOUT_MS = 1000;

/* "line", "step", "bars", "area", "points", then NULL. */
extern const char *const g_ReplayVisuals[];

typedef struct ReplayLoadedSeries {
    char *id;                   /* owned uuid text */
    TimeSeries *series;         /* one reader hold */
} ReplayLoadedSeries;

typedef struct ReplaySession {
    uuid id;                    /* random; its text is what the client gets */
    ComValue requester;         /* the device that asked for the session */
    struct wComSession *session;/* channel: the id as a UUID value; remote: the requester */
    uint64_t lifeDeadline;      /* monotonic ms; 0 until the first work step */
    LinkedList loaded;          /* ReplayLoadedSeries, one per successful "load" */
    TimeSeries *frameSeries;
    uint64_t frameStart;        /* aligned to the series interval */
    uint64_t frameEnd;          /* exclusive */
    uint64_t nextSend;          /* monotonic ms */
    uint32_t slotCount;         /* N, at least 2 */
    uint32_t stride;            /* N - 1 while the two ends are due, then the current stride */
    uint32_t index;             /* the next slot of the order */
    uint8_t active;
    uint8_t done;               /* every slot looked at; "EndFrame" is due */
} ReplaySession;

typedef struct Replay {
    struct wComSession *session;    /* NULL when the spawn failed */
    struct StateMachineTask *task;
    LinkedList sessions;            /* ReplaySession, creation order */
} Replay;

extern Replay *g_Replay;

/* 1 the service exists, -1 no memory, else 0 (also when the session could
 * not be spawned: the service then has none). */
int Replay_Initialize(void);
/* The service session's JSON handler: -1 not decrypted or no method text
 * (no data), 0 not a request (nothing done), -403 refused, else the
 * method's code. */
int Replay_MessageReceived(void *context, ComMessage *message, json_t *request, json_t **reply, uint64_t now);
/* A new session appended to the list, or NULL (logged). */
ReplaySession *Replay_NewSession(ComValue *requester);
/* The "List" enumeration callback; user is the JSON array of items. */
void Replay_CatalogEntry(const char *uuidText, const char *name, const char *description, void *user);
/* Works each session in list order; the first whose life ended is removed
 * and disposed, and the pass stops there. 0. */
int Replay_Work(struct StateMachineTask *task, uint64_t now);
/* Deletes the task and frees the record; the sessions and the service
 * session are left to the process end. */
void Replay_Dispose(void);

/* -1 no out, -2 no memory, -3 the session cannot be spawned (logged), else 0. */
int ReplaySession_Initialize(ComValue *requester, ReplaySession **out);
const char *ReplaySession_GetID(ReplaySession *session);   /* NULL for no session */
/* A reader hold recorded in the loaded series, or NULL: the acquire failed
 * (logged), the series did not exist (the hold is released), no memory, or
 * the session holds 16 loads already. */
TimeSeries *ReplaySession_Load(ReplaySession *session, const char *uuidText);
/* 1 handled, 0 not (not a text method, none of the three, a "load" of
 * another version, or a sender other than the requester), -1 a "load"
 * without a 16-byte uuid (logged). */
int ReplaySession_BinaryReceived(void *context, ComMessage *message, uint64_t now);
/* 1 when the session's life has ended, else 0; drives the frame. */
int ReplaySession_Work(ReplaySession *session, uint64_t now);
/* Releases every hold, unspawns the session, frees it, clears *session. */
void ReplaySession_Dispose(ReplaySession **session);
