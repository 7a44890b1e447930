/* The point exchange between controllers of one cloud network: a point
 * connection may name a point of another controller's device, and the
 * values then travel as "rpoint" messages on the manager's point-exchange
 * session. It lives inside the device manager, which creates it on that
 * session, steps it in its work and tells it of local device changes.
 *
 * A directory maps other controllers' device uuids to the controller (the
 * peer) that holds them: filled from the peers' announcements ("announce",
 * answered by a "resolve" to that peer) and on demand by asking the whole
 * network ("resolve" without destination). Values go out as "set" (newest
 * value per destination wins) and come in through a cache that a "get"
 * every 2000 ms keeps filled; each peer gets at most 4 value messages at a
 * time, 20 ms apart.
 *
 * Trust: every message this controller sends is signed with its device key
 * (when it has one). A received "rpoint" message is acted on only when its
 * signature was validated, its signer is the sending controller itself and
 * that controller's device key record is signed by one of this controller's
 * owners (RemotePoints_PeerTrusted): controllers of the same owner only,
 * whatever ordinary access the rights list or a share grant gives. Answers
 * to our own requests are taken only from the peer asked, or, for a
 * question to the whole network, from a peer that proved itself so.
 * Inbound messages that passed those checks are rate-limited per known peer
 * and, for trusted senders without a peer record together, in one shared
 * window, so new senders cannot crowd out the known peers.
 *
 * All state is one fixed-size record with fixed tables; nothing is
 * allocated after creation except messages. Single thread. */
#pragma once

#include "Libs/Communication/ComValue.h"
#include "Libs/uuid/uuid.h"

#include <jansson.h>
#include <stdint.h>

struct ComMessage;
struct wComSession;
struct VirtualManagerModel;
struct VirtualDevice;

constexpr int32_t REMOTEPOINTS_ENTRIES = 32;
constexpr int32_t REMOTEPOINTS_PEERS = 8;
constexpr int32_t REMOTEPOINTS_QUERIES = 16;
constexpr int32_t REMOTEPOINTS_SENDS = 32;
constexpr int32_t REMOTEPOINTS_SOURCES = 32;
constexpr uint32_t REMOTEPOINTS_ID_TEXT = 128;         /* point id: 127 characters and a NUL */
constexpr uint32_t REMOTEPOINTS_VALUE_TEXT = 161;      /* value text: 160 characters and a NUL */
constexpr uint32_t REMOTEPOINTS_RATE_LIMIT = 64;       /* messages per sender per window */
constexpr uint64_t REMOTEPOINTS_RATE_WINDOW = 1000;
constexpr uint64_t REMOTEPOINTS_PEER_EXPIRY = 210000;
constexpr uint64_t REMOTEPOINTS_FRESH = 10000;         /* a cached value younger than this is served */
constexpr uint64_t REMOTEPOINTS_GET_INTERVAL = 2000;
constexpr uint8_t REMOTEPOINTS_PEER_IN_FLIGHT = 4;
constexpr uint64_t REMOTEPOINTS_PEER_SPACING = 20;
constexpr const char *REMOTEPOINTS_METHOD = "rpoint";
constexpr const char *REMOTEPOINTS_LAB_MODEL = "RPLAB";

typedef struct RemotePointsEntry {
    uint8_t used;
    uuid device;
    uuid peer;
    uint64_t lastSeen;              /* monotonic ms */
    uint8_t mark;                   /* only while a peer's list is taken in */
} RemotePointsEntry;

typedef struct RemotePointsPeer {
    uint8_t used;
    uuid id;
    uint32_t hash;                  /* device-list hash of its last "resolved" */
    uint8_t hashValid;
    uint64_t lastSeen;              /* last "announce" or "resolved" from it */
    uint8_t resolveInFlight;
    uint64_t resolveRetryTime;
    uint8_t inFlight;               /* "get" and "set" not yet removed by the transport */
    uint64_t lastSendTime;
    uint64_t windowStart;           /* inbound rate limit */
    uint16_t windowCount;
} RemotePointsPeer;

typedef struct RemotePointsQuery {
    uint8_t used;
    uuid device;
    uint8_t attempts;
    uint8_t inFlight;
    uint64_t retryTime;
    uint64_t negativeEnd;           /* 0 = not negatively cached */
    uint64_t lastUsed;
    uint32_t ticket;                /* names the query to its answer's callback */
} RemotePointsQuery;

typedef struct RemotePointsSend {
    uint8_t used;
    uuid device;                    /* the target device */
    char dst[REMOTEPOINTS_ID_TEXT];
    char value[REMOTEPOINTS_VALUE_TEXT];
    uint64_t queuedTime;
} RemotePointsSend;

typedef struct RemotePointsSource {
    uint8_t used;
    uuid device;
    char src[REMOTEPOINTS_ID_TEXT];     /* as the caller gave it */
    ComValue value;
    uint64_t valueTime;             /* last good answer; 0 none yet */
    uint64_t lastGetTime;
    uint64_t lastUsedTime;          /* last RemotePoints_GetCached for it */
    uint8_t inFlight;
    uint8_t stale;                  /* the staleness warning was written */
    uint32_t ticket;                /* names the source to its answer's callback */
} RemotePointsSource;

typedef struct RemotePoints {
    struct wComSession *session;
    RemotePointsEntry directory[REMOTEPOINTS_ENTRIES];
    RemotePointsPeer peers[REMOTEPOINTS_PEERS];
    RemotePointsQuery queries[REMOTEPOINTS_QUERIES];
    uint64_t nextAnnounceTime;      /* 0 until the first work step */
    uint8_t localChange;
    uint32_t lastAnnouncedHash;
    uint8_t announced;
    RemotePointsSend sends[REMOTEPOINTS_SENDS];
    uint32_t dropCount;             /* diagnostic only */
    uint64_t dropWindow;
    uint64_t badSetLogGate;
    RemotePointsSource sources[REMOTEPOINTS_SOURCES];
    uint64_t nextMaintenanceTime;
    /* test modes */
    uint64_t dumpNextTime;
    uint64_t pingNextTime;
    int32_t lastResolveResult;      /* -1000 at creation */
    uuid labDevice;
    uint64_t labCreateTime;
    uint8_t labReady;
    uint8_t labFailed;
    uint64_t driveNextTime;
    uint32_t driveCounter;
    uint32_t watchMode;             /* 0 not read yet, 1 on, 2 off */
    uint64_t pullDropTime;
    uint8_t pullDropped;
    uint64_t fuzzNextTime;
    uint32_t fuzzCounter;
    /* One inbound window shared by every sender without a peer record. */
    uint64_t strangerWindowStart;
    uint16_t strangerWindowCount;
    uint32_t nextTicket;
} RemotePoints;

extern RemotePoints *g_RemotePoints;

/* 0; -1 no session; -2 no memory (logged). An existing instance goes first. */
int RemotePoints_Initialize(struct wComSession *session);
void RemotePoints_Dispose(void);            /* clears the session's handlers, frees the record */
/* The session's JSON handler: 0. Only method "rpoint" is looked at. */
int RemotePoints_JSON_Received(void *context, struct ComMessage *message, json_t *request, json_t **reply,
                               uint64_t now);
void RemotePoints_Work(uint64_t now);
void RemotePoints_NotifyLocalChange(void);  /* the next announcement goes out within 1000 ms */
/* 0 with the peer (may be NULL) when the directory knows the device; 1 not
 * known yet (a query runs, waits or is negatively cached); -1 NULL text;
 * -2 no instance; -3 the text does not begin with a uuid. */
int RemotePoints_Resolve(const char *deviceId, uuid *peer);
void RemotePoints_Invalidate(const uuid *peer);     /* forgets a peer and its directory entries */
/* 1 a received message may be acted on: validated signature of the
 * sending controller itself, vouched for by ownership. */
int RemotePoints_PeerTrusted(struct ComMessage *message);

/* Values. Send: 0 queued or dropped; -1 an argument NULL; -2 no instance;
 * -3 not a point id (logged). GetCached: 0 a value younger than 10000 ms;
 * -100 none, stale or no instance; -1 an argument NULL; -2 not a point id. */
int RemotePoints_Send(const char *pointId, const ComValue *value);
int RemotePoints_GetCached(const char *pointId, ComValue *out);
void RemotePoints_PumpSends(uint64_t now);

/* Message callbacks. */
int RemotePoints_ResolveCallback(void *context, int32_t event, struct ComMessage *message, struct ComMessage *reply,
                                 uint64_t now);
int RemotePoints_SyncCallback(void *context, int32_t event, struct ComMessage *message, struct ComMessage *reply,
                              uint64_t now);
int RemotePoints_PingCallback(void *context, int32_t event, struct ComMessage *message, struct ComMessage *reply,
                              uint64_t now);
int RemotePoints_SendCallback(void *context, int32_t event, struct ComMessage *message, struct ComMessage *reply,
                              uint64_t now);
int RemotePoints_GetCallback(void *context, int32_t event, struct ComMessage *message, struct ComMessage *reply,
                             uint64_t now);

/* Test modes, switched on by the "rp-" command-line options (name=value,
 * on when the value is not empty). "rp-fuzz" and "rp-evil-echo" send
 * hostile traffic and exist only in builds with tests. */
void RemotePoints_TestPass(RemotePoints *rp, uint64_t now);         /* every work pass */
void RemotePoints_TestMaintenance(RemotePoints *rp, uint64_t now);  /* every 1000 ms */
int RemotePoints_EvilEcho(void);                                    /* 1 "get" answers carry a wrong "src" */
int RemotePoints_LabModelCreate(struct VirtualManagerModel *model, void *context, json_t *data,
                                struct VirtualDevice *device);      /* 0 */
/* The peer's lab device id: the text itself when it is a uuid, else the
 * hash of "rp-lab-<text>". 0, -1 no text. */
int RemotePoints_LabPeerID(const char *text, uuid *out);

/* The first free slot of a table, else the one whose age(slot) is least
 * (the first of equals): how every full table of the exchange makes room. */
template <typename Slot, int N, typename Age> Slot *RemotePoints_FreeOrOldest(Slot (&table)[N], Age age)
{
    Slot *oldest = &table[0];
    for (Slot &slot : table) {
        if (!slot.used)
            return &slot;
        if (age(slot) < age(*oldest))
            oldest = &slot;
    }
    return oldest;
}

/* Shared by the exchange's sources. FindPeer: by the 16 bytes, or NULL.
 * AllocPeer: found, else a free slot or the peer heard from longest ago
 * (with live 0 only when that one is silent past the expiry, else NULL).
 * Ticket: a non-zero number naming a query or source to its callback. */
RemotePointsPeer *RemotePoints_FindPeer(RemotePoints *rp, const uint8_t *id);
RemotePointsPeer *RemotePoints_AllocPeer(RemotePoints *rp, const uint8_t *id, uint64_t now, int live);
uint32_t RemotePoints_Ticket(RemotePoints *rp);
void RemotePoints_PumpGets(RemotePoints *rp, uint64_t now);                 /* the "get" loop */
void RemotePoints_SourceMaintenance(RemotePoints *rp, uint64_t now);        /* staleness and expiry */

/* Sending, for the test modes: body is taken over; peer NULL sends without
 * destination. 0 sent; -1 not made; -2 not sent. */
int RemotePoints_SendBody(json_t *body, const uuid *peer, int32_t type, uint64_t timeout,
                          int (*callback)(void *, int32_t, struct ComMessage *, struct ComMessage *, uint64_t),
                          void *context);
