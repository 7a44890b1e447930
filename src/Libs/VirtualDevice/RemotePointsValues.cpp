/* Values between controllers: pending sends to other controllers' points
 * and the cache of their points that local inputs pull from. */
#include "Libs/VirtualDevice/RemotePoints.h"

#include "Libs/Communication/ComMessage.h"
#include "Libs/NLog/NLog.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/VirtualDevice/VirtualManager.h"
#include "Libs/wString/StringHelpers.h"

#include <stdio.h>
#include <string.h>

static const char *TAG = "RemotePoints";

constexpr uint64_t DROP_WINDOW = 5000;
constexpr uint64_t GET_TIMEOUT = 1500;

static int RemotePoints_PeerReady(const RemotePointsPeer *peer, uint64_t now)
{
    if (peer->inFlight >= REMOTEPOINTS_PEER_IN_FLIGHT)
        return 0;
    return peer->lastSendTime == 0 || now >= peer->lastSendTime + REMOTEPOINTS_PEER_SPACING;
}

static void RemotePoints_CountDrop(RemotePoints *rp, uint64_t now)
{
    if (rp->dropWindow == 0 || now > rp->dropWindow + DROP_WINDOW) {
        rp->dropWindow = now;
        rp->dropCount = 0;
    }
    rp->dropCount++;
}

static void RemotePoints_LowerInFlight(RemotePoints *rp, ComMessage *message)
{
    if (!message || message->dst.type != UUID)
        return;
    uuid id;
    uuid_Set(&id, message->dst.value);
    RemotePointsPeer *peer = RemotePoints_FindPeer(rp, id.data);
    if (peer && peer->inFlight > 0)
        peer->inFlight--;
}

/* ---- sending ---- */

static RemotePointsSend *RemotePoints_SendSlot(RemotePoints *rp, const char *dst, uint64_t now)
{
    for (RemotePointsSend &send : rp->sends) {
        if (send.used && strcmp(send.dst, dst) == 0)
            return &send;
    }
    RemotePointsSend *oldest =
        RemotePoints_FreeOrOldest(rp->sends, [](const RemotePointsSend &send) { return send.queuedTime; });
    if (!oldest->used)
        return oldest;
    RemotePoints_CountDrop(rp, now);
    oldest->used = 0;
    return oldest;
}

int RemotePoints_Send(const char *pointId, const ComValue *value)
{
    if (!pointId || !value)
        return -1;
    RemotePoints *rp = g_RemotePoints;
    if (!rp)
        return -2;
    uuid device;
    if (VirtualManager_ParseDestination("RemotePoints_Send", pointId, &device, nullptr) != 0)
        return -3;
    /* A cut destination would name another point. */
    if (strlen(pointId) >= REMOTEPOINTS_ID_TEXT) {
        NLOG_ERR(TAG, "RemotePoints_Send: destination longer than %u characters: \"%.40s...\"",
                 (unsigned)(REMOTEPOINTS_ID_TEXT - 1), pointId);
        return -3;
    }
    uint64_t now = SystemMonotonicMS(nullptr);
    ComValue copy = *value;
    const char *text = ComValue_ToString(&copy);
    if (strlen(text) > REMOTEPOINTS_VALUE_TEXT - 1) {
        RemotePoints_CountDrop(rp, now);
        return 0;
    }
    RemotePointsSend *send = RemotePoints_SendSlot(rp, pointId, now);
    if (!send->used) {
        memset(send, 0, sizeof(*send));
        send->used = 1;
        uuid_Copy(&send->device, &device);
        send->queuedTime = now;
        snprintf(send->dst, sizeof(send->dst), "%s", pointId);
    }
    snprintf(send->value, sizeof(send->value), "%s", text);
    RemotePoints_PumpSends(now);
    return 0;
}

/* 0 sent or waiting, -1 the pump must stop (no body). */
static int RemotePoints_PumpOne(RemotePoints *rp, RemotePointsSend *send, uint64_t now)
{
    uuid peerId;
    int resolved = RemotePoints_Resolve(send->device.text, &peerId);
    if (resolved < 0)
        memset(send, 0, sizeof(*send));
    if (resolved != 0)
        return 0;
    RemotePointsPeer *peer = RemotePoints_AllocPeer(rp, peerId.data, now, 1);
    if (!RemotePoints_PeerReady(peer, now))
        return 0;
    json_t *body = json_pack("{s:i, s:s, s:s, s:s}", "v", 1, "cmd", "set", "dst", send->dst, "value", send->value);
    if (!body)
        return -1;
    if (RemotePoints_SendBody(body, &peerId, ComMessage_Type_UnAck, 0, RemotePoints_SendCallback, nullptr) == 0) {
        peer->inFlight++;
        peer->lastSendTime = now;
        memset(send, 0, sizeof(*send));
    }
    return 0;
}

void RemotePoints_PumpSends(uint64_t now)
{
    RemotePoints *rp = g_RemotePoints;
    if (!rp)
        return;
    for (RemotePointsSend &send : rp->sends)
        if (send.used && RemotePoints_PumpOne(rp, &send, now) != 0)
            return;
}

int RemotePoints_SendCallback(void *context, int32_t event, ComMessage *message, ComMessage *reply, uint64_t now)
{
    (void)context;
    (void)reply;
    (void)now;
    if (event == ComMessage_Event_REMOVED && g_RemotePoints)
        RemotePoints_LowerInFlight(g_RemotePoints, message);
    return 0;
}

/* ---- fetching ---- */

static RemotePointsSource *RemotePoints_NewSource(RemotePoints *rp, const char *pointId)
{
    const char *dot = strchr(pointId, '.');
    uuid device;
    if (!dot || !dot[1] || strlen(pointId) >= REMOTEPOINTS_ID_TEXT || uuid_tryParse(&device, pointId) != 1)
        return nullptr;
    RemotePointsSource *slot =
        RemotePoints_FreeOrOldest(rp->sources, [](const RemotePointsSource &source) { return source.lastUsedTime; });
    memset(slot, 0, sizeof(*slot));
    slot->used = 1;
    uuid_Copy(&slot->device, &device);
    snprintf(slot->src, sizeof(slot->src), "%s", pointId);
    return slot;
}

int RemotePoints_GetCached(const char *pointId, ComValue *out)
{
    if (!pointId || !out)
        return -1;
    RemotePoints *rp = g_RemotePoints;
    if (!rp)
        return -100;
    RemotePointsSource *source = nullptr;
    for (RemotePointsSource &slot : rp->sources)
        if (slot.used && strcmp(slot.src, pointId) == 0) {
            source = &slot;
            break;
        }
    if (!source && !(source = RemotePoints_NewSource(rp, pointId)))
        return -2;
    uint64_t now = SystemMonotonicMS(nullptr);
    source->lastUsedTime = now;
    if (source->valueTime == 0 || now >= source->valueTime + REMOTEPOINTS_FRESH)
        return -100;
    *out = source->value;
    return 0;
}

static RemotePointsSource *RemotePoints_SourceByTicket(RemotePoints *rp, void *context)
{
    uint32_t ticket = (uint32_t)(uintptr_t)context;
    for (RemotePointsSource &source : rp->sources)
        if (source.used && source.ticket == ticket)
            return &source;
    return nullptr;
}

/* 0 asked or waiting, -1 the loop must stop (no body). */
static int RemotePoints_GetOne(RemotePoints *rp, RemotePointsSource *source, uint64_t now)
{
    uuid peerId;
    if (RemotePoints_Resolve(source->device.text, &peerId) != 0)
        return 0;
    RemotePointsPeer *peer = RemotePoints_AllocPeer(rp, peerId.data, now, 1);
    if (!RemotePoints_PeerReady(peer, now))
        return 0;
    json_t *body = json_pack("{s:i, s:s, s:s}", "v", 1, "cmd", "get", "src", source->src);
    if (!body)
        return -1;
    uint32_t ticket = RemotePoints_Ticket(rp);
    if (RemotePoints_SendBody(body, &peerId, ComMessage_Type_Request, GET_TIMEOUT, RemotePoints_GetCallback,
                              (void *)(uintptr_t)ticket) == 0) {
        source->ticket = ticket;
        source->inFlight = 1;
        source->lastGetTime = now;
        peer->lastSendTime = now;
        peer->inFlight++;
    }
    return 0;
}

void RemotePoints_PumpGets(RemotePoints *rp, uint64_t now)
{
    for (RemotePointsSource &source : rp->sources) {
        if (!source.used || source.inFlight ||
            (source.lastGetTime != 0 && now < source.lastGetTime + REMOTEPOINTS_GET_INTERVAL))
            continue;
        if (RemotePoints_GetOne(rp, &source, now) != 0)
            return;
    }
}

/* The answer fills the source that was asked for, whatever "src" the
 * answer itself names. */
int RemotePoints_GetCallback(void *context, int32_t event, ComMessage *message, ComMessage *reply, uint64_t now)
{
    RemotePoints *rp = g_RemotePoints;
    if (!rp)
        return 0;
    RemotePointsSource *source = RemotePoints_SourceByTicket(rp, context);
    if (event == ComMessage_Event_REMOVED) {
        if (source)
            source->inFlight = 0;
        RemotePoints_LowerInFlight(rp, message);
        return 0;
    }
    if (event != ComMessage_Event_RESPONSE)
        return 0;
    json_t *document = reply ? ComMessage_ReadJSON(reply) : nullptr;
    json_t *data = json_object_get(document, "data");
    const char *cmd = json_string_value(json_object_get(data, "cmd"));
    const char *text = json_string_value(json_object_get(data, "value"));
    ComValue value;
    if (source && cmd && strcmp(cmd, "value") == 0 && text && strlen(text) < REMOTEPOINTS_VALUE_TEXT &&
        ComValue_Parse(text, &value) > 0 && value.type >= UI8 && value.type <= IP) {
        source->value = value;
        source->valueTime = now;
        source->stale = 0;
    }
    json_decref(document);
    return 1;
}

void RemotePoints_SourceMaintenance(RemotePoints *rp, uint64_t now)
{
    for (RemotePointsSource &source : rp->sources) {
        if (!source.used)
            continue;
        if (!source.stale && source.valueTime && now > source.valueTime + REMOTEPOINTS_FRESH) {
            source.stale = 1;
            NLOG_WRN(TAG, "RemotePoints: source %s stale (no value for %llus), points hold their last committed value",
                     source.src, (unsigned long long)((now - source.valueTime) / 1000));
        }
        if (now > source.lastUsedTime + REMOTEPOINTS_FRESH)
            memset(&source, 0, sizeof(source));
    }
}
