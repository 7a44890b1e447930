/* The point exchange: the record, trust and rate limit, what other
 * controllers ask of us, announcing, the directory and its queries. */
#include "Libs/VirtualDevice/RemotePoints.h"

#include "Libs/Auth/Auth_Client.h"
#include "Libs/Codec/Random.h"
#include "Libs/Communication/ComMessage.h"
#include "Libs/Communication/ComPrivateKey.h"
#include "Libs/Communication/ComPublicKey.h"
#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/VirtualDevice/VirtualManager.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wCom/wComDevice.h"
#include "Libs/wCom/wComSession.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char *TAG = "RemotePoints";

RemotePoints *g_RemotePoints = nullptr;

// These times are milliseconds, compared with the monotonic now that is handed down through the
// work step and the callbacks. A deadline is stored as now plus one of them.
constexpr uint64_t ANNOUNCE_FIRST = 2000;
constexpr uint64_t ANNOUNCE_SOON = 1000;
constexpr uint64_t ANNOUNCE_PERIOD = 60000;
constexpr uint64_t ANNOUNCE_RETRY = 5000;
constexpr uint64_t SYNC_TIMEOUT = 5000;
constexpr uint64_t SYNC_RETRY = 5000;
constexpr uint64_t QUERY_TIMEOUT = 3000;
constexpr uint64_t QUERY_RETRY = 1000;
constexpr uint64_t QUERY_NEGATIVE = 30000;
constexpr uint64_t QUERY_IDLE = 60000;
constexpr uint64_t MAINTENANCE_PERIOD = 1000;
constexpr uint64_t BAD_SET_LOG_GAP = 30000;

/* ---- life cycle ---- */

int RemotePoints_Initialize(wComSession *session)
{
    // Returns 0 when the module runs, -1 without a session and -2 without memory. After -2
    // g_RemotePoints stays NULL; the public functions test for that, so the rest of the program
    // can go on calling them.
    if (!session)
        return -1;
    // The old instance goes first. Its Dispose clears the handlers of its session, and if that
    // were the same session a later call would wipe the handler installed below.
    if (g_RemotePoints)
        RemotePoints_Dispose();
    // Zeroed memory is the valid empty state: used 0 marks each peer, entry and query slot as
    // free, and a time of 0 means not yet set.
    RemotePoints *rp = (RemotePoints *)WAllocator_Calloc(sizeof(RemotePoints));
    if (!rp) {
        NLOG_ERR(TAG, "RemotePoints: out of memory (%u bytes), module disabled", (unsigned)sizeof(RemotePoints));
        return -2;
    }
    rp->session = session;
    rp->lastResolveResult = -1000;
    rp->nextTicket = 1;
    session->handlers = {nullptr, nullptr, nullptr, RemotePoints_JSON_Received};
    g_RemotePoints = rp;
    return 0;
}

void RemotePoints_Dispose(void)
{
    RemotePoints *rp = g_RemotePoints;
    if (!rp)
        return;
    if (rp->session)
        rp->session->handlers = {nullptr, nullptr, nullptr, nullptr};
    g_RemotePoints = nullptr;
    WAllocator_Free(rp);
}

// Only raises a flag; nothing is sent from here. The next work step sees it and brings the
// announcement forward, so a burst of changes costs one message.
void RemotePoints_NotifyLocalChange(void)
{
    if (g_RemotePoints)
        g_RemotePoints->localChange = 1;
}

uint32_t RemotePoints_Ticket(RemotePoints *rp)
{
    // Ticket 0 is never given out. After 4294967295 the counter wraps to 0, and the next call
    // starts again at 1, so a NULL callback context cannot name a query that was sent.
    if (rp->nextTicket == 0)
        rp->nextTicket = 1;
    return rp->nextTicket++;
}

/* ---- sending ---- */

static void RemotePoints_UuidValue(const uuid *id, ComValue *out)
{
    ComValue_Clear(out);
    out->type = UUID;
    out->length = UUID_SIZE;
    memcpy(out->value, id->data, UUID_SIZE);
}

/* This controller's device key, so that peers can tell our messages from
 * anyone else's; NULL when it has none that unlocks. */
static ComPrivateKey *RemotePoints_OwnKey(RemotePoints *rp)
{
    wComDevice *device = rp->session->device;
    if (!g_AuthClient || !device || device->deviceId.type != UUID)
        return nullptr;
    char id[UUID_STRING_SIZE];
    uuid_ToString(device->deviceId.value, id);
    Auth_ClientKey *own = nullptr;
    if (Auth_Client_GetKey(id, &own) != 0 || !own || !ComPrivateKey_IsValid(&own->privateKey) ||
        !ComPrivateKey_SoftUnlock(&own->privateKey))
        return nullptr;
    return &own->privateKey;
}

// Takes over the caller's reference to body on every path, failures included, so callers pass
// json_pack results straight in and must not touch them afterwards. A NULL body, as from a failed
// json_pack, gives -1. With peer NULL the message has no destination and goes to the whole
// network. Returns 0 when handed to the session, -1 when no message could be built and -2 when
// sending failed.
int RemotePoints_SendBody(json_t *body, const uuid *peer, int32_t type, uint64_t timeout, ComMessageCallbackFunc callback,
                          void *context)
{
    RemotePoints *rp = g_RemotePoints;
    if (!rp || !body) {
        json_decref(body);
        return -1;
    }
    ComValue destination;
    if (peer)
        RemotePoints_UuidValue(peer, &destination);
    ComMessage *message = nullptr;
    int result = wComSession_CreateJSONMessage(rp->session, peer ? &destination : nullptr, type, REMOTEPOINTS_METHOD,
                                               body, &message);
    json_decref(body);
    if (result != 0)
        return -1;
    // Without a usable key the message still goes out, but unsigned. A receiver that runs this
    // same code ignores it, since RemotePoints_PeerTrusted asks for a validated signature.
    ComPrivateKey *key = RemotePoints_OwnKey(rp);
    if (key)
        result = wComSession_SendSignedMessage(rp->session, key, message, timeout, 1, callback, context);
    else
        result = wComSession_SendMessage(rp->session, message, timeout, 1, callback, context);
    // A message the session did not accept is still ours and has to be destroyed here; after a
    // successful send it must not be touched.
    if (result != 0) {
        wComSession_DestroyMessage(rp->session, message);
        return -2;
    }
    return 0;
}

/* ---- peers and the directory ---- */

RemotePointsPeer *RemotePoints_FindPeer(RemotePoints *rp, const uint8_t *id)
{
    for (RemotePointsPeer &peer : rp->peers)
        if (peer.used && memcmp(peer.id.data, id, UUID_SIZE) == 0)
            return &peer;
    return nullptr;
}

static void RemotePoints_DropEntriesOf(RemotePoints *rp, const uuid *peer)
{
    for (RemotePointsEntry &entry : rp->directory)
        if (entry.used && memcmp(entry.peer.data, peer->data, UUID_SIZE) == 0)
            memset(&entry, 0, sizeof(entry));
}

/* The first free slot, else the peer heard from longest ago; with live 0
 * that one only when it has been silent past the expiry (NULL otherwise),
 * so that new senders cannot push out peers that are still talking. */
RemotePointsPeer *RemotePoints_AllocPeer(RemotePoints *rp, const uint8_t *id, uint64_t now, int live)
{
    // A known peer is returned as it is, with lastSeen, hash and rate window untouched; callers
    // refresh what they need.
    RemotePointsPeer *found = RemotePoints_FindPeer(rp, id);
    if (found)
        return found;
    RemotePointsPeer *slot =
        RemotePoints_FreeOrOldest(rp->peers, [](const RemotePointsPeer &peer) { return peer.lastSeen; });
    if (slot->used && !live && now <= slot->lastSeen + REMOTEPOINTS_PEER_EXPIRY)
        return nullptr;
    // Clearing the slot also drops the hash and the rate window of an evicted peer. Its directory
    // entries stay, and leave later through their own expiry or when another peer lists the
    // device.
    memset(slot, 0, sizeof(*slot));
    slot->used = 1;
    uuid_Set(&slot->id, id);
    slot->lastSeen = now;
    return slot;
}

// Forgets a peer and all devices homed on it. The stored hash goes too, so once the peer has a
// record again its next announcement leads to a full list request, even if its devices have not
// changed.
void RemotePoints_Invalidate(const uuid *peer)
{
    RemotePoints *rp = g_RemotePoints;
    if (!rp || !peer)
        return;
    RemotePoints_DropEntriesOf(rp, peer);
    RemotePointsPeer *record = RemotePoints_FindPeer(rp, peer->data);
    if (record)
        memset(record, 0, sizeof(*record));
}

// Matches the exact text, so callers pass the text of a parsed uuid and not the string as it was
// received.
static RemotePointsEntry *RemotePoints_FindEntry(RemotePoints *rp, const char *deviceText)
{
    for (RemotePointsEntry &entry : rp->directory)
        if (entry.used && strcmp(entry.device.text, deviceText) == 0)
            return &entry;
    return nullptr;
}

static RemotePointsQuery *RemotePoints_FindQuery(RemotePoints *rp, const char *deviceText)
{
    for (RemotePointsQuery &query : rp->queries)
        if (query.used && strcmp(query.device.text, deviceText) == 0)
            return &query;
    return nullptr;
}

static RemotePointsEntry *RemotePoints_NewEntry(RemotePoints *rp)
{
    return RemotePoints_FreeOrOldest(rp->directory, [](const RemotePointsEntry &entry) { return entry.lastSeen; });
}

static int RemotePoints_IsLocal(const char *deviceText)
{
    VirtualDevice *device;
    return VirtualManager_GetDeviceByID(deviceText, &device) == 0;
}

/* A device already homed on another live peer stays there: a second
 * controller listing it is either a copy or an impostor, and moving the
 * values silently would send them to the wrong place. It moves once the
 * first peer stops listing it or goes silent. */
static int RemotePoints_KeepsOtherHome(RemotePoints *rp, RemotePointsEntry *entry, const uuid *peer, uint64_t now)
{
    if (memcmp(entry->peer.data, peer->data, UUID_SIZE) == 0)
        return 0;
    RemotePointsPeer *home = RemotePoints_FindPeer(rp, entry->peer.data);
    // The entry's own lastSeen decides here, not the peer's. It is renewed by each list and each
    // announcement of the home peer, so a home that has stopped both gives the device up after the
    // expiry.
    if (!home || now > entry->lastSeen + REMOTEPOINTS_PEER_EXPIRY)
        return 0;
    NLOG_WRN(TAG, "RemotePoints: %s is listed by %s and by %s, kept on %s", entry->device.text, entry->peer.text,
             peer->text, entry->peer.text);
    return 1;
}

static void RemotePoints_TakeId(RemotePoints *rp, const uuid *peer, const uuid *device, uint64_t now)
{
    RemotePointsEntry *entry = RemotePoints_FindEntry(rp, device->text);
    if (entry && RemotePoints_KeepsOtherHome(rp, entry, peer, now))
        return;
    if (!entry) {
        // With a full directory this takes over the entry seen longest ago, whichever peer it
        // belongs to, hence the full clear before use.
        entry = RemotePoints_NewEntry(rp);
        memset(entry, 0, sizeof(*entry));
        entry->used = 1;
        uuid_Copy(&entry->device, device);
    }
    uuid_Copy(&entry->peer, peer);
    entry->lastSeen = now;
    // Shields the entry from the sweep at the end of RemotePoints_IngestPeerSet, which removes
    // what is still marked 0.
    entry->mark = 1;
    // The question is settled, so its slot is freed even while the request is still out. The later
    // time-out or further answers carry a ticket that no longer matches and are ignored.
    RemotePointsQuery *query = RemotePoints_FindQuery(rp, device->text);
    if (query)
        memset(query, 0, sizeof(*query));
}

// Makes the directory agree with a peer's complete list by mark and sweep. The peer's entries are
// marked 0 and all others 1, each listed device is set to 1, and what is still 0 is removed. If
// the peer had A and B and now lists B and C, B is renewed, C is added and A goes. An empty list
// therefore removes all of the peer's devices.
static void RemotePoints_IngestPeerSet(RemotePoints *rp, const uuid *peerId, json_t *ids, const char *hash,
                                       uint64_t now)
{
    // With live 1 the call always yields a slot, if need be by evicting the peer heard from
    // longest ago, so the result needs no NULL check.
    RemotePointsPeer *peer = RemotePoints_AllocPeer(rp, peerId->data, now, 1);
    for (RemotePointsEntry &entry : rp->directory)
        if (entry.used)
            entry.mark = memcmp(entry.peer.data, peerId->data, UUID_SIZE) == 0 ? 0 : 1;
    size_t index;
    json_t *item;
    json_array_foreach(ids, index, item) {
        uuid device;
        if (!json_is_string(item) || uuid_tryParse(&device, json_string_value(item)) != 1)
            continue;
        // Devices of this controller never enter the directory, whatever a peer claims, so their
        // values are not routed away.
        if (!RemotePoints_IsLocal(device.text))
            RemotePoints_TakeId(rp, peerId, &device, now);
    }
    for (RemotePointsEntry &entry : rp->directory)
        if (entry.used && entry.mark == 0)
            memset(&entry, 0, sizeof(entry));
    peer->lastSeen = now;
    // The hash is kept only after the list has been taken in. Without one the old hash stays, and
    // an announcement with a different hash asks for the list again.
    if (hash && hash[0]) {
        peer->hash = (uint32_t)strtoul(hash, nullptr, 16);
        peer->hashValid = 1;
    }
}

/* ---- trust and the rate limit ---- */

/* The signer's device key record, as the auth server gave it, signed by
 * one of this controller's owners. */
static int RemotePoints_OwnerSigned(const uuid *signer)
{
    Auth_ClientKey *record = nullptr;
    if (!g_AuthClient || Auth_Client_GetKey(signer->text, &record) != 0 || !record ||
        !ComPublicKey_IsValid(&record->publicKey) || record->publicKey.keyType != OWNERTRUST_KEY_DEVICE)
        return 0;
    const uuid *owner = &record->publicKey.signerId;
    // Naming an owner as signer proves nothing by itself, as that field is part of the record
    // being judged. The signature is therefore checked below against the owner's key held by
    // OwnerTrust.
    if (OwnerTrust_IsOwnerUuid(owner) != 1)
        return 0;
    ComKey *ownerKey = OwnerTrust_GetPinnedSignerKey(owner);
    return ownerKey && ComPublicKey_Verify(&record->publicKey, ownerKey) == 0;
}

int RemotePoints_PeerTrusted(ComMessage *message)
{
    // The signer must also be the sender: a valid signature of one device does not vouch for a
    // message that gives another as its source. The type test comes first because only a UUID
    // source holds the 16 bytes compared here.
    if (!message || message->cryptography.RSA_Validated != 1 || message->src.type != UUID ||
        memcmp(message->signerId, message->src.value, UUID_SIZE) != 0)
        return 0;
    /* Only a controller of the same owner: a share grant or the rights
     * list lets a person in, never another controller's writes. */
    uuid signer;
    uuid_Set(&signer, message->signerId);
    return RemotePoints_OwnerSigned(&signer);
}

// A fixed window: the first message starts it, and the count begins again with the first message
// after its end. A start of 0 means no window yet. Refused messages are not counted and do not
// prolong the window.
static int RemotePoints_TakeInWindow(uint64_t *start, uint16_t *count, uint64_t now)
{
    if (*start == 0 || now > *start + REMOTEPOINTS_RATE_WINDOW) {
        *start = now;
        *count = 0;
    }
    if (*count >= REMOTEPOINTS_RATE_LIMIT)
        return 0;
    (*count)++;
    return 1;
}

static int RemotePoints_RateAllows(RemotePoints *rp, const uint8_t *src, uint64_t now)
{
    RemotePointsPeer *peer = RemotePoints_FindPeer(rp, src);
    if (peer)
        return RemotePoints_TakeInWindow(&peer->windowStart, &peer->windowCount, now);
    // Senders without a peer record share this single window, so many new ones together get no
    // more than one known peer does.
    return RemotePoints_TakeInWindow(&rp->strangerWindowStart, &rp->strangerWindowCount, now);
}

/* ---- what other controllers ask ---- */

static const char *RemotePoints_Text(json_t *object, const char *key)
{
    return json_string_value(json_object_get(object, key));
}

/* The local point a peer names: a uuid, a "." and a name after it. */
static VirtualPoint *RemotePoints_LocalPoint(const char *pointId)
{
    // The part after the first dot is the point name and must not be empty. The name may itself
    // contain dots, since only the first one splits.
    const char *dot = pointId ? strchr(pointId, '.') : nullptr;
    uuid device;
    if (!dot || !dot[1] || uuid_tryParse(&device, pointId) != 1)
        return nullptr;
    VirtualDevice *local;
    VirtualPoint *point;
    if (VirtualManager_GetDeviceByID(device.text, &local) != 0 || VirtualDevice_GetPoint(local, dot + 1, &point) != 0)
        return nullptr;
    return point;
}

// Writes out only on success. The length limit leaves room for the terminating zero within
// REMOTEPOINTS_VALUE_TEXT, and the type range keeps out results that are not plain values.
static int RemotePoints_ParseValueText(const char *text, ComValue *out)
{
    if (!text || strlen(text) > REMOTEPOINTS_VALUE_TEXT - 1)
        return -1;
    ComValue parsed;
    if (ComValue_Parse(text, &parsed) <= 0 || parsed.type < UI8 || parsed.type > IP)
        return -1;
    *out = parsed;
    return 0;
}

static void RemotePoints_OnSet(RemotePoints *rp, const uuid *peer, json_t *request, uint64_t now)
{
    const char *dst = RemotePoints_Text(request, "dst");
    json_t *valueJson = json_object_get(request, "value");
    if (!dst || !valueJson)
        return;
    VirtualPoint *point = RemotePoints_LocalPoint(dst);
    if (!point)
        return;
    ComValue value;
    // The value must be a JSON string: "5" is parsed, while the bare number 5 gives a NULL text
    // here and is dropped as a bad value.
    if (RemotePoints_ParseValueText(json_string_value(valueJson), &value) != 0) {
        // One gate serves all peers: after a warning, further bad values are dropped silently for
        // 30 seconds, so a misbehaving sender cannot flood the log.
        if (now >= rp->badSetLogGate) {
            NLOG_WRN(TAG, "RemotePoints: set from %s: bad value for %s, dropped", peer->text, dst);
            rp->badSetLogGate = now + BAD_SET_LOG_GAP;
        }
        return;
    }
    VirtualPoint_ReceivedValue(point, &value);
}

static json_t *RemotePoints_OnGet(json_t *request)
{
    const char *src = RemotePoints_Text(request, "src");
    VirtualPoint *point = RemotePoints_LocalPoint(src);
    if (!point)
        return nullptr;
    ComValue value;
    VirtualPoint_PeekValue(point, &value);
    const char *text = ComValue_ToString(&value);
    // The same limit as in RemotePoints_ParseValueText, so no value is sent that the reader there
    // would refuse for its length. The asker gets no reply in that case.
    if (strlen(text) > REMOTEPOINTS_VALUE_TEXT - 1)
        return nullptr;
    const char *echoed = RemotePoints_EvilEcho() ? "ffffffff-ffff-4fff-8fff-ffffffffffff.X" : src;
    return json_pack("{s:i, s:s, s:s, s:s}", "v", 1, "cmd", "value", "src", echoed, "value", text);
}

static void RemotePoints_OnAnnounce(RemotePoints *rp, const uuid *peerId, json_t *request, uint64_t now)
{
    const char *hashText = RemotePoints_Text(request, "hash");
    uint32_t hash = hashText ? (uint32_t)strtoul(hashText, nullptr, 16) : 0;
    RemotePointsPeer *peer = RemotePoints_FindPeer(rp, peerId->data);
    if (!peer)
        return;
    // Any announcement proves the peer alive, so its devices are renewed even when the hash is
    // unchanged. Otherwise a peer with a stable set would expire, as its list is fetched only on a
    // change.
    peer->lastSeen = now;
    for (RemotePointsEntry &entry : rp->directory)
        if (entry.used && memcmp(entry.peer.data, peerId->data, UUID_SIZE) == 0)
            entry.lastSeen = now;
    // Equal hashes mean the list we hold is current. A fresh record has hashValid 0 and always
    // goes on to ask, even if the announced hash happens to be 0.
    if (peer->hashValid && peer->hash == hash)
        return;
    // At most one list request per peer is out, and a failed one holds back the next for 5
    // seconds. Nothing is queued: a later announcement that still differs tries again.
    if (peer->resolveInFlight || now < peer->resolveRetryTime)
        return;
    json_t *body = json_pack("{s:i, s:s}", "v", 1, "cmd", "resolve");
    if (RemotePoints_SendBody(body, peerId, ComMessage_Type_Request, SYNC_TIMEOUT, RemotePoints_SyncCallback, nullptr) ==
        0)
        peer->resolveInFlight = 1;
    else
        peer->resolveRetryTime = now + SYNC_RETRY;
}

static json_t *RemotePoints_AnnounceBody(uint32_t *hash)
{
    *hash = VirtualManager_GetHash();
    char hashText[12];
    snprintf(hashText, sizeof(hashText), "%08x", (unsigned)*hash);
    int count = g_VirtualManager ? (int)g_VirtualManager->devices.count : 0;
    return json_pack("{s:i, s:s, s:s, s:i}", "v", 1, "cmd", "announce", "hash", hashText, "count", count);
}

/* A trusted controller heard for the first time gets a peer record and
 * our announcement at once, addressed to it: answers to our questions
 * are believed only from controllers that proved themselves by a signed
 * message, and the next network-wide announcement may be a minute away. */
static void RemotePoints_MeetPeer(RemotePoints *rp, const uuid *peer, uint64_t now)
{
    // With live 0 a full table of peers that are still talking gives no slot. The newcomer then
    // gets no record and no announcement, and is tried again at its next message.
    if (RemotePoints_FindPeer(rp, peer->data) || !RemotePoints_AllocPeer(rp, peer->data, now, 0))
        return;
    // The hash is not stored here, because lastAnnouncedHash stands for the announcement to the
    // whole network.
    uint32_t hash;
    RemotePoints_SendBody(RemotePoints_AnnounceBody(&hash), peer, ComMessage_Type_UnAck, 0, nullptr, nullptr);
}

// The list is always complete, even when one device was asked for, because the receiver removes
// every device of ours that is missing from it. The id is only echoed.
static json_t *RemotePoints_LocalList(const char *id)
{
    json_t *ids = json_array();
    int count = 0;
    for (LinkedListNode *node = g_VirtualManager ? g_VirtualManager->devices.head : nullptr; node; node = node->next) {
        json_array_append_new(ids, json_string(((VirtualDevice *)node->data)->id.text));
        count++;
    }
    char hash[12];
    snprintf(hash, sizeof(hash), "%08x", (unsigned)VirtualManager_GetHash());
    // The "o" format hands our reference to ids over to the reply, so ids is not released here.
    json_t *reply = json_pack("{s:i, s:s, s:o, s:s, s:i}", "v", 1, "cmd", "resolved", "ids", ids, "hash", hash,
                              "count", count);
    if (reply && id && id[0])
        json_object_set_new(reply, "id", json_string(id));
    return reply;
}

// A question about one device is answered only by the controller that has it, so a network-wide
// question does not bring a reply from everyone. Without an id the list is always sent.
static json_t *RemotePoints_OnResolve(json_t *request)
{
    const char *id = RemotePoints_Text(request, "id");
    if (id && id[0]) {
        uuid device;
        if (uuid_tryParse(&device, id) != 1 || !RemotePoints_IsLocal(device.text))
            return nullptr;
    }
    return RemotePoints_LocalList(id);
}

/* 1 the message is from a trusted controller of our network and within
 * its rate; the peer's uuid in peer. */
static int RemotePoints_Admit(RemotePoints *rp, ComMessage *message, json_t *request, uuid *peer, uint64_t now)
{
    wComDevice *device = rp->session->device;
    // Our own messages to the whole network may come back to us; they are dropped before any
    // further work.
    if (!device || ComValue_Compare(&message->src, &device->deviceId) == 0)
        return 0;
    if (message->src.type != UUID || device->networkId.type != UUID ||
        ComValue_Compare(&message->network, &device->networkId) != 0)
        return 0;
    // A missing version is accepted, as is an integer up to 1; higher or non-integer versions are
    // refused.
    json_t *version = json_object_get(request, "v");
    if (!json_is_object(request) || (version && (!json_is_integer(version) || json_integer_value(version) > 1)))
        return 0;
    /* The window is the proven sender's: charged before the signer check,
     * forged src ids would spend a known peer's window. */
    if (!RemotePoints_PeerTrusted(message))
        return 0;
    if (!RemotePoints_RateAllows(rp, message->src.value, now))
        return 0;
    uuid_Set(peer, message->src.value);
    return 1;
}

int RemotePoints_JSON_Received(void *context, ComMessage *message, json_t *request, json_t **reply, uint64_t now)
{
    (void)context;
    RemotePoints *rp = g_RemotePoints;
    if (!rp || !message || message->method.type != STRING ||
        strncmp((const char *)message->method.value, REMOTEPOINTS_METHOD, COMVALUE_STRING_MAX) != 0)
        return 0;
    uuid peer;
    if (!RemotePoints_Admit(rp, message, request, &peer, now))
        return 0;
    const char *cmd = RemotePoints_Text(request, "cmd");
    if (!cmd)
        return 0;
    // Must run before the command: RemotePoints_OnAnnounce ignores senders without a record, so a
    // new peer's first announcement would otherwise be lost.
    RemotePoints_MeetPeer(rp, &peer, now);
    if (strcmp(cmd, "ping") == 0)
        *reply = json_pack("{s:i, s:s, s:s}", "v", 1, "cmd", "pong", "id",
                           ComValue_ToString_ex(&rp->session->device->deviceId));
    else if (strcmp(cmd, "set") == 0)
        RemotePoints_OnSet(rp, &peer, request, now);
    else if (strcmp(cmd, "get") == 0)
        *reply = RemotePoints_OnGet(request);
    else if (strcmp(cmd, "announce") == 0)
        RemotePoints_OnAnnounce(rp, &peer, request, now);
    else if (strcmp(cmd, "resolve") == 0)
        *reply = RemotePoints_OnResolve(request);
    return 0;
}

/* ---- answers to our requests ---- */

/* The reply's "data", a new reference, or NULL. */
static json_t *RemotePoints_ReplyData(ComMessage *reply)
{
    json_t *document = reply ? ComMessage_ReadJSON(reply) : nullptr;
    json_t *data = json_object_get(document, "data");
    // data is only borrowed from the document, so it needs its own reference before the document
    // is released. The caller releases it; the jansson calls here accept NULL.
    json_incref(data);
    json_decref(document);
    return data;
}

static int RemotePoints_IsResolved(json_t *data)
{
    const char *cmd = RemotePoints_Text(data, "cmd");
    return cmd && strcmp(cmd, "resolved") == 0 && json_is_array(json_object_get(data, "ids"));
}

// Requests carry a ticket instead of a slot pointer because a slot can be cleared and reused while
// its request is out. A late callback then finds no match and does not disturb the new query.
static RemotePointsQuery *RemotePoints_QueryByTicket(RemotePoints *rp, void *context)
{
    uint32_t ticket = (uint32_t)(uintptr_t)context;
    for (RemotePointsQuery &query : rp->queries)
        if (query.used && query.ticket == ticket)
            return &query;
    return nullptr;
}

// Waits 1 second after the first question and 2 after the second. After the third the device
// counts as unknown for 30 seconds and the attempts start over. Clearing inFlight makes one
// question count once, however many answers arrive.
static void RemotePoints_AdvanceBackoff(RemotePointsQuery *query, uint64_t now)
{
    query->inFlight = 0;
    if (query->attempts < 3) {
        query->retryTime = now + (query->attempts == 2 ? 2 * QUERY_RETRY : QUERY_RETRY);
        return;
    }
    query->negativeEnd = now + QUERY_NEGATIVE;
    query->retryTime = now + QUERY_NEGATIVE;
    NLOG_WRN(TAG, "RemotePoints: %s unresolved after %d queries, negative-cached for %llus", query->device.text,
             (int)query->attempts, (unsigned long long)(QUERY_NEGATIVE / 1000));
    query->attempts = 0;
}

/* A question to the whole network is answered by whoever hears it; only
 * a controller that proved itself to us by a signed message (it has a
 * peer record) may place devices in the directory this way. */
int RemotePoints_ResolveCallback(void *context, int32_t event, ComMessage *message, ComMessage *reply, uint64_t now)
{
    (void)message;
    RemotePoints *rp = g_RemotePoints;
    if (!rp)
        return 0;
    if (event == ComMessage_Event_TIMEOUT) {
        RemotePointsQuery *query = RemotePoints_QueryByTicket(rp, context);
        if (query && query->inFlight)
            RemotePoints_AdvanceBackoff(query, now);
        return 0;
    }
    if (event != ComMessage_Event_RESPONSE || !reply || reply->src.type != UUID ||
        !RemotePoints_FindPeer(rp, reply->src.value))
        return 0;
    json_t *data = RemotePoints_ReplyData(reply);
    if (!RemotePoints_IsResolved(data)) {
        json_decref(data);
        return 0;
    }
    uuid peer;
    uuid_Set(&peer, reply->src.value);
    RemotePoints_IngestPeerSet(rp, &peer, json_object_get(data, "ids"), RemotePoints_Text(data, "hash"), now);
    json_decref(data);
    // Looked up only after the ingest, which clears the query if the device was listed. A query
    // still in flight here means this answer did not contain the device, so it counts as a failed
    // attempt.
    RemotePointsQuery *query = RemotePoints_QueryByTicket(rp, context);
    if (query && query->inFlight)
        RemotePoints_AdvanceBackoff(query, now);
    return 1;
}

int RemotePoints_SyncCallback(void *context, int32_t event, ComMessage *message, ComMessage *reply, uint64_t now)
{
    (void)context;
    RemotePoints *rp = g_RemotePoints;
    if (!rp || !message || message->dst.type != UUID)
        return 0;
    // The peer is found by whom we asked, since these requests carry no context. Its record may be
    // gone by now, hence the NULL checks.
    RemotePointsPeer *peer = RemotePoints_FindPeer(rp, message->dst.value);
    if (event == ComMessage_Event_TIMEOUT) {
        if (peer) {
            peer->resolveInFlight = 0;
            peer->resolveRetryTime = now + SYNC_RETRY;
        }
        return 0;
    }
    if (event != ComMessage_Event_RESPONSE)
        return 0;
    if (peer)
        peer->resolveInFlight = 0;
    json_t *data = RemotePoints_ReplyData(reply);
    if (reply && reply->src.type == UUID && RemotePoints_IsResolved(data)) {
        uuid from;
        uuid_Set(&from, reply->src.value);
        RemotePoints_IngestPeerSet(rp, &from, json_object_get(data, "ids"), RemotePoints_Text(data, "hash"), now);
    }
    json_decref(data);
    return 1;
}

int RemotePoints_PingCallback(void *context, int32_t event, ComMessage *message, ComMessage *reply, uint64_t now)
{
    (void)context;
    (void)message;
    (void)now;
    if (event == ComMessage_Event_TIMEOUT) {
        NLOG_WRN(TAG, "RemotePoints: rpoint ping timed out");
        return 0;
    }
    if (event != ComMessage_Event_RESPONSE)
        return 0;
    json_t *document = reply ? ComMessage_ReadJSON(reply) : nullptr;
    if (!document) {
        NLOG_WRN(TAG, "RemotePoints: rpoint response was not JSON");
        return 0;
    }
    const char *cmd = RemotePoints_Text(json_object_get(document, "data"), "cmd");
    if (!cmd || strcmp(cmd, "pong") != 0)
        NLOG_WRN(TAG, "RemotePoints: rpoint response without pong (cmd \"%s\")", cmd ? cmd : "");
    // cmd points into the document, so the document is released only after the warning is written.
    json_decref(document);
    return 0;
}

/* ---- resolving ---- */

static RemotePointsQuery *RemotePoints_QueryFor(RemotePoints *rp, const uuid *device)
{
    RemotePointsQuery *query = RemotePoints_FindQuery(rp, device->text);
    if (query)
        return query;
    RemotePointsQuery *oldest =
        RemotePoints_FreeOrOldest(rp->queries, [](const RemotePointsQuery &slot) { return slot.lastUsed; });
    // When even the least recently used slot awaits an answer, no new question is started;
    // RemotePoints_Resolve reports 1 and the caller can try again.
    if (oldest->used && oldest->inFlight)
        return nullptr;
    memset(oldest, 0, sizeof(*oldest));
    oldest->used = 1;
    uuid_Copy(&oldest->device, device);
    return oldest;
}

// Never waits: 0 gives the home peer from the directory, 1 means not known yet and to be asked
// again, and negative results are -1 for no id, -2 when the module is not running and -3 for a
// text that is no uuid. Repeated calls drive the retries, as no other code sends these questions.
int RemotePoints_Resolve(const char *deviceId, uuid *peer)
{
    if (!deviceId)
        return -1;
    RemotePoints *rp = g_RemotePoints;
    if (!rp)
        return -2;
    uuid device;
    if (uuid_tryParse(&device, deviceId) != 1)
        return -3;
    RemotePointsEntry *entry = RemotePoints_FindEntry(rp, device.text);
    if (entry) {
        if (peer)
            uuid_Copy(peer, &entry->peer);
        return 0;
    }
    RemotePointsQuery *query = RemotePoints_QueryFor(rp, &device);
    if (!query)
        return 1;
    uint64_t now = SystemMonotonicMS(nullptr);
    query->lastUsed = now;
    if (query->negativeEnd) {
        if (now < query->negativeEnd)
            return 1;
        query->negativeEnd = 0;
        query->attempts = 0;
        query->retryTime = 0;
    }
    if (query->inFlight || now < query->retryTime)
        return 1;
    // Each question gets a new ticket, so a late callback of an earlier one cannot be counted
    // against this one.
    query->ticket = RemotePoints_Ticket(rp);
    json_t *body = json_pack("{s:i, s:s, s:s}", "v", 1, "cmd", "resolve", "id", device.text);
    if (RemotePoints_SendBody(body, nullptr, ComMessage_Type_Request, QUERY_TIMEOUT, RemotePoints_ResolveCallback,
                              (void *)(uintptr_t)query->ticket) == 0) {
        query->inFlight = 1;
        query->attempts++;
    } else {
        // A question that could not be sent is no attempt, so local send trouble does not lead to
        // the 30 second negative result.
        query->retryTime = now + QUERY_RETRY;
    }
    return 1;
}

/* ---- the work step ---- */

static void RemotePoints_Announce(RemotePoints *rp, uint64_t now)
{
    if (rp->nextAnnounceTime == 0)
        rp->nextAnnounceTime = now + ANNOUNCE_FIRST;
    // Only ever moves the announcement closer. With now 10000 and the next one due at 50000 it
    // moves to 11000; one due at 10500 stays. A second change at 10500 cannot push 11000 back, so
    // steady changes do not delay it forever.
    if (rp->localChange) {
        rp->localChange = 0;
        if (now + ANNOUNCE_SOON < rp->nextAnnounceTime)
            rp->nextAnnounceTime = now + ANNOUNCE_SOON;
    }
    if (now < rp->nextAnnounceTime)
        return;
    uint32_t hash;
    json_t *body = RemotePoints_AnnounceBody(&hash);
    if (RemotePoints_SendBody(body, nullptr, ComMessage_Type_UnAck, 0, nullptr, nullptr) == 0) {
        rp->announced = 1;
        rp->lastAnnouncedHash = hash;
        // The random part, up to 10 seconds, keeps controllers that started together from
        // announcing in step.
        rp->nextAnnounceTime = now + ANNOUNCE_PERIOD + getRandomUInt16(0, 10000);
    } else {
        rp->nextAnnounceTime = now + ANNOUNCE_RETRY;
    }
}

static void RemotePoints_Maintenance(RemotePoints *rp, uint64_t now)
{
    for (RemotePointsPeer &peer : rp->peers)
        if (peer.used && now > peer.lastSeen + REMOTEPOINTS_PEER_EXPIRY) {
            // The entries go first, because clearing the record also wipes the id they are matched
            // by.
            RemotePoints_DropEntriesOf(rp, &peer.id);
            memset(&peer, 0, sizeof(peer));
        }
    // Catches entries whose peer record was evicted earlier and which the loop above therefore
    // cannot reach.
    for (RemotePointsEntry &entry : rp->directory)
        if (entry.used && now > entry.lastSeen + REMOTEPOINTS_PEER_EXPIRY)
            memset(&entry, 0, sizeof(entry));
    RemotePoints_SourceMaintenance(rp, now);
    // Queries in flight stay, as their callback still has to find them, and so do running negative
    // results: freeing one early would let the same unknown device be asked for again at once.
    for (RemotePointsQuery &query : rp->queries)
        if (query.used && !query.inFlight && now > query.lastUsed + QUERY_IDLE &&
            (query.negativeEnd == 0 || now >= query.negativeEnd))
            memset(&query, 0, sizeof(query));
}

void RemotePoints_Work(uint64_t now)
{
    RemotePoints *rp = g_RemotePoints;
    if (!rp)
        return;
    RemotePoints_Announce(rp, now);
    RemotePoints_PumpSends(now);
    RemotePoints_PumpGets(rp, now);
    RemotePoints_TestPass(rp, now);
    // The calls above run at every step; the table scans below run at most once a second, the
    // first time right away since the stored time starts at 0.
    if (now < rp->nextMaintenanceTime)
        return;
    rp->nextMaintenanceTime = now + MAINTENANCE_PERIOD;
    RemotePoints_Maintenance(rp, now);
    RemotePoints_TestMaintenance(rp, now);
}
