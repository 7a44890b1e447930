/* The client update push: a ring of point values waiting for the client
 * session, pumped a few at a time while a client is active. */
#include "Libs/VirtualDevice/VirtualManager.h"

#include "Libs/Communication/ComMessage.h"
#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/wCom/wComSession.h"
#include "Libs/wString/StringHelpers.h"

#include <stdio.h>
#include <string.h>

// Keeps point values for the client session in a ring and pushes them out one head entry at a
// time. Producers add or overwrite entries through the enqueue functions; the pump checks that a
// client is active and still authorized, sends from the head and advances. A finished message
// comes back through the callback, which frees its in-flight place and pumps again. Ring entries
// and points refer to each other (entry->point, point->updateSlot), and both sides must be changed
// together. All state lives in the global manager, and without one the public functions do
// nothing.
static const char *TAG = "VirtualManager";
static const uint32_t TEXT_MAX = VIRTUALMANAGER_UPDATE_TEXT - 1;

// Cuts the link on both sides, so the point's next update looks for a new entry instead of writing
// into a slot that may by then belong to another point. The texts stay behind, but entries outside
// queueCount are not read.
static void VirtualManager_Release(VirtualManagerUpdate *entry)
{
    if (entry->point)
        entry->point->updateSlot = 0;
    entry->point = nullptr;
}

// Each queued point must lose its slot before the indexes are reset, or it would keep overwriting
// an entry that is no longer queued. inFlight stays as it is, because messages already sent still
// report back.
static void VirtualManager_ClearQueue(VirtualManager *manager)
{
    for (int32_t i = 0; i < manager->queueCount; i++)
        VirtualManager_Release(&manager->queue[(manager->queueHead + i) % VIRTUALMANAGER_UPDATE_QUEUE]);
    manager->queueHead = 0;
    manager->queueTail = 0;
    manager->queueCount = 0;
}

/* The entry of the point, found by its slot or, for text producers and a
 * point without one, by id; point may be NULL. 0, -2 full. */
static int VirtualManager_Enqueue(VirtualManager *manager, const char *pointId, const char *value, uint32_t kind,
                                  VirtualPoint *point)
{
    // updateSlot is index + 1, so slot 1 is queue[0]. Only the value is replaced: the entry keeps
    // its place in the ring, and a fast-changing point is pushed once with its latest value.
    if (point && point->updateSlot) {
        strcpy_utf8(manager->queue[point->updateSlot - 1].value, value, TEXT_MAX);
        return 0;
    }
    // The id is cut to the stored length before comparing. Compared uncut, an id longer than the
    // limit would never match its own entry and would fill the ring with duplicates.
    char id[VIRTUALMANAGER_UPDATE_TEXT];
    strcpy_utf8(id, pointId, TEXT_MAX);
    for (int32_t i = 0; i < manager->queueCount; i++) {
        int32_t slot = (manager->queueHead + i) % VIRTUALMANAGER_UPDATE_QUEUE;
        VirtualManagerUpdate *entry = &manager->queue[slot];
        if (strcmp(entry->pointId, id) == 0) {
            strcpy_utf8(entry->value, value, TEXT_MAX);
            return 0;
        }
    }
    if (manager->queueCount >= VIRTUALMANAGER_UPDATE_QUEUE)
        return -2;
    VirtualManagerUpdate *entry = &manager->queue[manager->queueTail];
    memcpy(entry->pointId, id, sizeof(id));
    strcpy_utf8(entry->value, value, TEXT_MAX);
    entry->kind = kind;
    entry->point = point;
    // Index 0 is stored as 1, since 0 means no entry. The slot must be taken from queueTail before
    // the tail moves on.
    if (point)
        point->updateSlot = (int16_t)(manager->queueTail + 1);
    manager->queueTail = (manager->queueTail + 1) % VIRTUALMANAGER_UPDATE_QUEUE;
    manager->queueCount++;
    return 0;
}

// Only queues the update; it leaves when something next calls the pump. A second update for the
// same id overwrites the first one's value.
int VirtualManager_EnqueueUpdate(const char *pointId, const char *value, uint32_t kind)
{
    if (!g_VirtualManager || !pointId || !value)
        return -1;
    return VirtualManager_Enqueue(g_VirtualManager, pointId, value, kind, nullptr);
}

int VirtualManager_PointUpdate(VirtualPoint *point, const ComValue *value)
{
    VirtualManager *manager = g_VirtualManager;
    if (!manager || !point || !value || !point->device)
        return -1;
    // A point that already has an entry passes even when the ring is full, because its value is
    // replaced in place and needs no room.
    if (!point->updateSlot && manager->queueCount >= VIRTUALMANAGER_UPDATE_QUEUE)
        return -2;
    char id[VIRTUALMANAGER_UPDATE_TEXT * 2];
    snprintf(id, sizeof(id), "%s.%s", point->device->id.text, point->name);
    ComValue copy = *value;
    int result = VirtualManager_Enqueue(manager, id, ComValue_ToString(&copy), 0, point);
    if (result != 0)
        return result;
    VirtualManager_PumpUpdates();
    return 0;
}

/* The sender of the last authorized request, asked again: rights taken
 * away end the pushes at once, not 15000 ms later. */
static int VirtualManager_ClientStillAuthorized(VirtualManager *manager)
{
    ComMessage sender;
    ComMessage_Clear(&sender);
    sender.cryptography.RSA_Validated = manager->authorizedSigned;
    memcpy(sender.signerId, manager->authorizedSigner, sizeof(sender.signerId));
    return OwnerTrust_AuthorizeMessage(&sender, OWNERTRUST_SCOPE_ACCESS) == 1;
}

// Returns a new reference the caller must release. json_pack gives NULL when memory runs out or a
// text is not valid UTF-8.
static json_t *VirtualManager_UpdateBody(const VirtualManagerUpdate *entry)
{
    if (entry->kind == 0)
        return json_pack("{s:s, s:s}", "src", entry->pointId, "value", entry->value);
    return json_pack("{s:s, s:s, s:s}", "cmd", "set", "id", entry->pointId, "value", entry->value);
}

// Needs queueCount > 0. The entry is released while queueHead still points at it.
static void VirtualManager_Advance(VirtualManager *manager)
{
    VirtualManager_Release(&manager->queue[manager->queueHead]);
    manager->queueHead = (manager->queueHead + 1) % VIRTUALMANAGER_UPDATE_QUEUE;
    manager->queueCount--;
}

/* 1 pushed or dropped (go on), 0 stop. */
static int VirtualManager_PushHead(VirtualManager *manager, uint64_t now)
{
    VirtualManagerUpdate *entry = &manager->queue[manager->queueHead];
    json_t *body = VirtualManager_UpdateBody(entry);
    if (!body) {
        /* An entry whose body cannot be made would block the ring for good. */
        NLOG_ERR(TAG, "VirtualManager_PumpUpdates: no message body for %s, dropped", entry->pointId);
        VirtualManager_Advance(manager);
        return 1;
    }
    /* Addressed to the client that is authorized: without an address the
     * cloud hands a push to every device of the network. */
    ComValue *client = manager->authorizedSource.type != NONE ? &manager->authorizedSource : nullptr;
    ComMessage *message = nullptr;
    int result = wComSession_CreateJSONMessage(manager->clientSession, client, ComMessage_Type_UnAck,
                                               entry->kind == 0 ? "value" : "point", body, &message);
    // The reference from VirtualManager_UpdateBody ends here, whether or not the message was
    // created.
    json_decref(body);
    if (result != 0) {
        NLOG_ERR(TAG, "VirtualManager_PumpUpdates: wComSession_CreateJSONMessage failed for %s", entry->pointId);
        return 0;
    }
    result = wComSession_SendMessage(manager->clientSession, message, 0, 1, VirtualManager_PointUpdateCallback,
                                     nullptr);
    // The entry stays at the head, so the next pump tries it again and the order is kept.
    if (result != 0) {
        wComSession_DestroyMessage(manager->clientSession, message);
        NLOG_ERR(TAG, "VirtualManager_PumpUpdates: wComSession_SendMessage failed with error code: %d", result);
        return 0;
    }
    manager->inFlight++;
    manager->lastPushTime = now;
    VirtualManager_Advance(manager);
    return 1;
}

int VirtualManager_PumpUpdates(void)
{
    VirtualManager *manager = g_VirtualManager;
    // The pumping flag stops recursion: should a send run the callback at once, the callback's own
    // pump returns here instead of pushing the same head twice.
    if (!manager || manager->pumping)
        return 0;
    uint64_t now = SystemMonotonicMS(nullptr);
    // Without an active client the waiting values are dropped, so a client that comes later does
    // not receive outdated ones.
    if (manager->authorizedTime == 0 || now > manager->authorizedTime + VIRTUALMANAGER_CLIENT_ACTIVE) {
        VirtualManager_ClearQueue(manager);
        return 0;
    }
    manager->pumping = 1;
    while (manager->queueCount > 0 && manager->inFlight < VIRTUALMANAGER_UPDATE_IN_FLIGHT &&
           now >= manager->lastPushTime + VIRTUALMANAGER_UPDATE_SPACING) {
        // Asked before each push, not once per pump. Zeroing authorizedTime makes later pumps
        // leave at the check above until it is set again.
        if (!manager->clientSession || !VirtualManager_ClientStillAuthorized(manager)) {
            VirtualManager_ClearQueue(manager);
            manager->authorizedTime = 0;
            break;
        }
        if (!VirtualManager_PushHead(manager, now))
            break;
    }
    manager->pumping = 0;
    return 0;
}

int VirtualManager_PointUpdateCallback(void *context, int32_t event, ComMessage *message, ComMessage *reply,
                                       uint64_t now)
{
    (void)context;
    (void)message;
    (void)reply;
    (void)now;
    VirtualManager *manager = g_VirtualManager;
    // Only the removal of a message frees its in-flight place; counting another event too would
    // let more messages out than the limit.
    if (event != ComMessage_Event_REMOVED || !manager)
        return 0;
    if (manager->inFlight > 0)
        manager->inFlight--;
    VirtualManager_PumpUpdates();
    return 0;
}
