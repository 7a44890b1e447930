#include "Libs/wCom/wComDevice.h"

#include "Libs/Auth/Auth_Client.h"
#include "Libs/Encryption/ComKey.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wCom/wComSegment.h"
#include "Libs/wCom/wComSession.h"
#include "Libs/wCom/wComTransport.h"
#include "VaruRori.h"

#include <jansson.h>
#include <string.h>

/* "Sign" answers. */
constexpr int8_t wComDevice_SIGN_TOO_LONG = -4;
constexpr int8_t wComDevice_SIGN_FAILED = -3;

int wComDevice_Initialize(wComDevice *device, struct wComTransport *transport, ComValue *deviceId, ComValue *networkId)
{
    if (!device)
        return -1;
    memset(device, 0, sizeof(*device));
    device->transport = transport;
    if (networkId)
        device->networkId = *networkId;
    if (deviceId && deviceId->type != NONE) {
        device->deviceId = *deviceId;
    } else {
        ComValue_Randomize(&device->deviceId, UUID);
        device->deviceId.length = UUID_SIZE;
    }
    device->answersDeviceRequests = 1;
    LinkedList_Initialize(&device->sessions);
    LinkedList_Initialize(&device->receivers);
    LinkedList_Initialize(&device->senders);
    return 0;
}

int wComDevice_InitializePtr(struct wComTransport *transport, ComValue *deviceId, ComValue *networkId, wComDevice **out)
{
    if (!out)
        return -2;
    wComDevice *device = (wComDevice *)WAllocator_Alloc(sizeof(wComDevice));
    if (!device)
        return -1;
    if (wComDevice_Initialize(device, transport, deviceId, networkId) != 0) {
        WAllocator_Free(device);
        return -2;
    }
    *out = device;
    return 0;
}

void wComDevice_Dispose(wComDevice *device)
{
    if (device)
        device->removed = 1;
}

void wComDevice_Cleanup(wComDevice *device)
{
    if (!device)
        return;
    wComSession *session;
    while ((session = (wComSession *)LinkedList_RemoveFirst(&device->sessions)) != NULL) {
        session->device = NULL;
        /* A closed session (an answer session or encrypted child that
         * ended) has no owner left but its own work step, which will not
         * run again. */
        if (session->closed)
            wComSession_Dispose(session);
    }
    wComSegmentReceiver *receiver;
    while ((receiver = (wComSegmentReceiver *)LinkedList_RemoveFirst(&device->receivers)) != NULL)
        wComSegmentReceiver_DisposePtr(&receiver);
    wComSegmentSender *sender;
    while ((sender = (wComSegmentSender *)LinkedList_RemoveFirst(&device->senders)) != NULL)
        wComSegmentSender_DisposePtr(&sender);
    device->sessionCursor = NULL;
    device->removed = 0;
}

void wComDevice_DisposePtr(wComDevice **device)
{
    if (!device || !*device)
        return;
    wComDevice_Cleanup(*device);
    LinkedList_Dispose(&(*device)->sessions);
    LinkedList_Dispose(&(*device)->receivers);
    LinkedList_Dispose(&(*device)->senders);
    WAllocator_Free(*device);
    *device = NULL;
}

void wComDevice_SetNetworkID(wComDevice *device, ComValue *networkId)
{
    if (!device)
        return;
    if (networkId)
        device->networkId = *networkId;
    else
        ComValue_Clear(&device->networkId);
    for (LinkedListNode *node = LinkedList_GetFirstNode(&device->sessions); node; node = node->next)
        ((wComSession *)node->data)->keepAliveDue = 0;
}

/* ---- Work ---------------------------------------------------------------- */

static void wComDevice_WorkSessions(wComDevice *device, uint64_t now)
{
    if (now < device->nextSessionWork)
        return;
    device->nextSessionWork = now + wComDevice_SESSION_WORK_INTERVAL;
    LinkedListNode *node = LinkedList_GetFirstNode(&device->sessions);
    while (node) {
        /* A session may remove itself during its step, and a disposed one
         * takes its answer sessions and encrypted child with it: after a
         * change the next session is looked up again, and the walk ends
         * for this turn when it is gone. */
        void *next = node->next ? node->next->data : NULL;
        device->sessions.modified = 0;
        wComSession_Work((wComSession *)node->data, now);
        if (!next)
            return;
        if (!device->sessions.modified) {
            node = node->next;
            continue;
        }
        for (node = LinkedList_GetFirstNode(&device->sessions); node && node->data != next; node = node->next)
            ;
    }
}

static void wComDevice_WorkReceivers(wComDevice *device, uint64_t now)
{
    for (LinkedListNode *node = LinkedList_GetFirstNode(&device->receivers); node; node = node->next) {
        wComSegmentReceiver *receiver = (wComSegmentReceiver *)node->data;
        wComSegmentReceiver_Work(receiver, now);
        if (receiver->state == wComSegmentReceiver_State_Dispose) {
            LinkedList_Remove(&device->receivers, receiver);
            wComSegmentReceiver_DisposePtr(&receiver);
            return;
        }
    }
}

static void wComDevice_WorkSenders(wComDevice *device, uint64_t now)
{
    for (LinkedListNode *node = LinkedList_GetFirstNode(&device->senders); node; node = node->next) {
        wComSegmentSender *sender = (wComSegmentSender *)node->data;
        wComSegmentSender_Work(sender, now);
        if (sender->state == wComSegmentSender_State_Dispose) {
            LinkedList_Remove(&device->senders, sender);
            wComSegmentSender_DisposePtr(&sender);
            return;
        }
    }
}

void wComDevice_Work(wComDevice *device, uint64_t now)
{
    if (!device)
        return;
    wComDevice_WorkSessions(device, now);
    wComDevice_WorkReceivers(device, now);
    wComDevice_WorkSenders(device, now);
}

/* ---- Producing ------------------------------------------------------------ */

int wComDevice_NextMessage(wComDevice *device, ComMessage *out, uint64_t now)
{
    if (!device || !out)
        return 0;
    int produced = 0;
    if (!device->sessionCursor) {
        device->sessionCursor = LinkedList_GetFirstNode(&device->sessions);
        if (device->upper.NextMessage)
            produced = device->upper.NextMessage(device->upper.context, out, now) == 1;
    } else {
        while (device->sessionCursor && !produced) {
            wComSession *session = (wComSession *)device->sessionCursor->data;
            device->sessionCursor = device->sessionCursor->next;
            produced = wComSession_NextMessage(session, out, now) == 1;
        }
    }
    if (!produced)
        return 0;
    out->src = device->deviceId;
    out->network = device->networkId;
    return 1;
}

/* ---- Messages -------------------------------------------------------------- */

int wComDevice_CreateMessage(wComDevice *device, int32_t type, int32_t bodySize, ComMessage **out)
{
    if (out)
        *out = NULL;
    if (!device || !device->transport)
        return -2;
    ComMessage *message = NULL;
    if (wComTransport_CreateMessage(device->transport, type, bodySize, &message) != 0)
        return -1;
    message->proto = ComMessage_ProtoType_WCOM;
    message->src = device->deviceId;
    message->network = device->networkId;
    *out = message;
    return 0;
}

int wComDevice_CreateResponseMessage(wComDevice *device, int32_t bodySize, ComMessage *request, ComMessage **out)
{
    if (out)
        *out = NULL;
    if (!device || !device->transport)
        return -2;
    return wComTransport_CreateReponseMessage(device->transport, bodySize, request, out);
}

void wComDevice_DestroyMessage(wComDevice *device, ComMessage *message)
{
    if (device && device->transport)
        wComTransport_DestroyMessage(device->transport, message);
}

static int wComDevice_Segment(wComDevice *device, ComMessage *message, uint64_t timeout, int32_t retries)
{
    if (device->deviceId.type == NONE)
        return 2;
    if (message->dst.type == NONE)
        return 3;
    /* The receiver confirms what it was given only for an Ack. */
    if (message->type == ComMessage_Type_UnAck)
        message->type = ComMessage_Type_Ack;
    message->time = SystemMonotonicMS(NULL);
    message->timeout = timeout < wComSegment_MIN_TIMEOUT ? wComSegment_MIN_TIMEOUT : timeout;
    message->tries = retries < 2 ? 0 : retries;
    if (wComDevice_CreateSenderSegment(device, NULL, message, NULL) != 0)
        return -1;
    return 0;
}

int wComDevice_SendMessage(wComDevice *device, ComMessage *message, uint64_t timeout, int32_t retries)
{
    if (!device || !device->transport)
        return -2;
    if (!message || message->state != ComMessage_State_INIT)
        return 1;
    message->src = device->deviceId;
    int32_t room = wComTransport_GetMaxSize(device->transport, message) - wComDevice_SEGMENT_HEADROOM;
    if (room <= 0 || message->body.length <= (uint32_t)room)
        return wComTransport_SendMessage(device->transport, message, timeout, retries) == 0 ? 0 : -3;
    return wComDevice_Segment(device, message, timeout, retries);
}

void wComDevice_RemoveCallbacks(wComDevice *device, void *context)
{
    if (!device)
        return;
    for (LinkedListNode *node = LinkedList_GetFirstNode(&device->senders); node; node = node->next)
        wComSegmentSender_RemoveCallbacks((wComSegmentSender *)node->data, context);
    for (LinkedListNode *node = LinkedList_GetFirstNode(&device->receivers); node; node = node->next)
        wComSegmentReceiver_RemoveCallbacks((wComSegmentReceiver *)node->data, context);
    if (device->transport)
        wComTransport_RemoveCallbacks(device->transport, context);
}

/* ---- Sessions -------------------------------------------------------------- */

int wComDevice_CreateSession(wComDevice *device, const char *utilizer, ComValue *function, ComValue *channel,
                             ComValue *remote, struct wComSession **out)
{
    if (out)
        *out = NULL;
    if (!device)
        return -1;
    wComSession *session = NULL;
    if (wComSession_InitializePtr(device, utilizer, function, channel, remote, &session) != 0)
        return -1;
    if (LinkedList_AddLast(&device->sessions, session) != 0) {
        session->device = NULL;
        wComSession_Dispose(session);
        return -2;
    }
    if (out)
        *out = session;
    return 0;
}

static int wComDevice_SameValue(const ComValue *given, const ComValue *held)
{
    ComValue none;
    ComValue_Clear(&none);
    return ComValue_Compare(given ? given : &none, held) == 0;
}

int wComDevice_GetSession(wComDevice *device, const char *utilizer, ComValue *function, ComValue *channel,
                          ComValue *remote, struct wComSession **out)
{
    if (out)
        *out = NULL;
    if (!device)
        return 1;
    for (LinkedListNode *node = LinkedList_GetFirstNode(&device->sessions); node; node = node->next) {
        wComSession *session = (wComSession *)node->data;
        if (utilizer && strcmp(utilizer, session->utilizer.text) != 0)
            continue;
        if (!wComDevice_SameValue(function, &session->function) || !wComDevice_SameValue(channel, &session->channel) ||
            !wComDevice_SameValue(remote, &session->remote))
            continue;
        if (out)
            *out = session;
        return 0;
    }
    return 1;
}

void wComDevice_RemoveSession(wComDevice *device, struct wComSession *session)
{
    if (!device || !session)
        return;
    LinkedList_Remove(&device->sessions, session);
    device->sessionCursor = NULL;
}

void wComDevice_DestroySession(wComDevice *device, struct wComSession *session)
{
    if (!session)
        return;
    wComDevice_RemoveSession(device, session);
    wComSession_Dispose(session);
}

/* ---- Segments -------------------------------------------------------------- */

/* The transfers under way from src, and the oldest of them. */
static int wComDevice_ReceiversOf(wComDevice *device, const ComValue *src, LinkedListNode **oldest)
{
    int count = 0;
    for (LinkedListNode *node = LinkedList_GetFirstNode(&device->receivers); node; node = node->next) {
        wComSegmentReceiver *receiver = (wComSegmentReceiver *)node->data;
        if (!receiver->message || ComValue_Compare(&receiver->message->src, src) != 0)
            continue;
        if (count++ == 0 && oldest)
            *oldest = node;
    }
    return count;
}

/* At the limit, a newcomer takes the place of the oldest transfer of the
 * sender that holds the most, when that sender holds at least two more
 * than the newcomer: one sender's burst (or flood) of transfers cannot keep
 * every other sender out, and a lone sender still has every place.
 * 0 a place was made, -1 none. */
static int wComDevice_MakeRoomForReceiver(wComDevice *device, const ComMessage *segment)
{
    int own = wComDevice_ReceiversOf(device, &segment->src, NULL);
    LinkedListNode *victim = NULL;
    int most = own + 1;
    for (LinkedListNode *node = LinkedList_GetFirstNode(&device->receivers); node; node = node->next) {
        wComSegmentReceiver *receiver = (wComSegmentReceiver *)node->data;
        LinkedListNode *oldest = NULL;
        int held = receiver->message ? wComDevice_ReceiversOf(device, &receiver->message->src, &oldest) : 0;
        if (held > most) {
            most = held;
            victim = oldest;
        }
    }
    if (!victim)
        return -1;
    wComSegmentReceiver *receiver = (wComSegmentReceiver *)victim->data;
    LinkedList_Remove(&device->receivers, receiver);
    wComSegmentReceiver_DisposePtr(&receiver);
    return 0;
}

int wComDevice_CreateReceiverSegment(wComDevice *device, ComMessage *segment, struct wComSegmentReceiver **out)
{
    if (out)
        *out = NULL;
    if (!device || !segment || segment->type != ComMessage_Type_SegmentRequest)
        return -1;
    if (device->receivers.count >= wComDevice_MAX_RECEIVERS && wComDevice_MakeRoomForReceiver(device, segment) != 0)
        return -1;
    wComSegmentReceiver *receiver = NULL;
    if (wComSegmentReceiver_InitializePtr(device, segment, &receiver) != 0)
        return -1;
    if (LinkedList_AddLast(&device->receivers, receiver) != 0) {
        wComSegmentReceiver_DisposePtr(&receiver);
        return -2;
    }
    if (out)
        *out = receiver;
    return 0;
}

int wComDevice_GetReceiverSegment(wComDevice *device, ComMessage *segment, struct wComSegmentReceiver **out)
{
    if (out)
        *out = NULL;
    if (!device || !segment)
        return 1;
    for (LinkedListNode *node = LinkedList_GetFirstNode(&device->receivers); node; node = node->next) {
        wComSegmentReceiver *receiver = (wComSegmentReceiver *)node->data;
        if (!receiver->message)
            continue;
        if (ComValue_Compare(&receiver->message->segment.id, &segment->segment.id) != 0 ||
            ComValue_Compare(&receiver->message->src, &segment->src) != 0)
            continue;
        if (out)
            *out = receiver;
        return 0;
    }
    return 1;
}

int wComDevice_CreateSenderSegment(wComDevice *device, ComValue *segmentId, ComMessage *message,
                                   struct wComSegmentSender **out)
{
    if (out)
        *out = NULL;
    if (!device || !device->transport)
        return -2;
    ComValue id;
    if (segmentId && segmentId->type != NONE)
        id = *segmentId;
    else
        wComTransport_GetNextSegmentID(device->transport, &id);
    wComSegmentSender *sender = NULL;
    if (wComSegmentSender_InitializePtr(device, &id, message, &sender) != 0)
        return -1;
    if (LinkedList_AddLast(&device->senders, sender) != 0) {
        /* The message stays the caller's. */
        message->state = ComMessage_State_INIT;
        sender->carried = NULL;
        wComSegmentSender_DisposePtr(&sender);
        return -2;
    }
    if (out)
        *out = sender;
    return 0;
}

int wComDevice_GetSenderSegment(wComDevice *device, ComValue *segmentId, struct wComSegmentSender **out)
{
    if (out)
        *out = NULL;
    if (!device || !segmentId)
        return 1;
    for (LinkedListNode *node = LinkedList_GetFirstNode(&device->senders); node; node = node->next) {
        wComSegmentSender *sender = (wComSegmentSender *)node->data;
        if (ComValue_Compare(&sender->segmentId, segmentId) != 0)
            continue;
        if (out)
            *out = sender;
        return 0;
    }
    return 1;
}

/* ---- Device requests -------------------------------------------------------- */

static int wComDevice_MethodIs(ComMessage *message, const char *name)
{
    return message->method.type == STRING && strcmp((const char *)message->method.value, name) == 0;
}

/* A configuration text, "" when absent or not a text. */
static const char *wComDevice_ConfigText(const char *key)
{
    json_t *value = g_VaruRori.config ? json_object_get(g_VaruRori.config, key) : NULL;
    return json_is_string(value) ? json_string_value(value) : "";
}

static int wComDevice_AddSessionEntry(ComMessage *reply, wComSession *session)
{
    if (Buffer_AddBuffer(&reply->body, session->utilizer.data, UUID_SIZE) != 0)
        return -1;
    if (Buffer_AddComValue(&reply->body, &session->function) != 0)
        return -1;
    return Buffer_AddComValue(&reply->body, &session->channel);
}

static void wComDevice_AnswerDiscover(wComDevice *device, ComMessage *request)
{
    ComMessage *reply = NULL;
    if (wComDevice_CreateResponseMessage(device, -1, request, &reply) != 0)
        return;
    /* The device has no identifier of its own for this field; it sends
     * zeros, never unset memory. */
    static const uint8_t identifier[UUID_SIZE] = {0};
    int failed = Buffer_AddUInt8(&reply->body, 1) != 0;
    failed |= Buffer_AddBuffer(&reply->body, identifier, sizeof(identifier)) != 0;
    failed |= Buffer_AddString(&reply->body, wComDevice_ConfigText("name")) != 0;
    failed |= Buffer_AddString(&reply->body, wComDevice_ConfigText("area")) != 0;
    for (LinkedListNode *node = LinkedList_GetFirstNode(&device->sessions); node && !failed; node = node->next) {
        wComSession *session = (wComSession *)node->data;
        if (session->remote.type != NONE && ComValue_Compare(&session->remote, &request->src) != 0)
            continue;
        failed |= wComDevice_AddSessionEntry(reply, session) != 0;
    }
    if (failed || wComDevice_SendMessage(device, reply, wComDevice_REPLY_TIMEOUT, 1) != 0)
        wComDevice_DestroyMessage(device, reply);
}

/* The signature, or the code that replaces it. The length byte states
 * 128 as itself and 256 as 0, as in a signed body: the device keys of this
 * system have 2048 bits, and a challenge they could never answer would
 * leave every controller unproven to its peers. The length is known from
 * the key before anything is signed: one the byte cannot state costs no
 * private-key operation. */
static int wComDevice_LengthFits(uint32_t length)
{
    return length <= UINT8_MAX || length == wComDevice_SIGNATURE_LONG;
}

static int8_t wComDevice_Sign(ComKey *key, const uint8_t *data, uint32_t length, uint8_t *signature,
                              uint32_t *signatureLength)
{
    if (!wComDevice_LengthFits(ComKey_Sign_Size_Value[ComKey_GetSizeIndex(key)]))
        return wComDevice_SIGN_TOO_LONG;
    *signatureLength = wComDevice_SIGNATURE_ROOM;
    if (ComKey_CreateSignature(key, data, length, signature, signatureLength) != 0)
        return wComDevice_SIGN_FAILED;
    return wComDevice_LengthFits(*signatureLength) ? 0 : wComDevice_SIGN_TOO_LONG;
}

static void wComDevice_AnswerSign(wComDevice *device, ComMessage *request, const uint8_t *data, uint8_t length)
{
    if (device->deviceId.type != UUID)
        return;
    char id[UUID_STRING_SIZE];
    uuid_ToString(device->deviceId.value, id);
    ComKey *key = Auth_Client_AddAndUnlockKey(id, 0);
    if (!key)
        return;
    ComMessage *reply = NULL;
    if (wComDevice_CreateResponseMessage(device, -1, request, &reply) != 0)
        return;
    uint8_t signature[wComDevice_SIGNATURE_ROOM];
    uint32_t signatureLength = 0;
    int8_t code = wComDevice_Sign(key, data, length, signature, &signatureLength);
    int failed = Buffer_AddInt8(&reply->body, code) != 0;
    if (code == 0) {
        failed |= Buffer_AddUInt8(&reply->body, (uint8_t)signatureLength) != 0;
        failed |= Buffer_AddBuffer(&reply->body, signature, signatureLength) != 0;
    }
    if (failed || wComDevice_SendMessage(device, reply, wComDevice_REPLY_TIMEOUT, 1) != 0)
        wComDevice_DestroyMessage(device, reply);
}

/* 0: route the message on; 1: it ends here (a "Sign" of another version). */
static int wComDevice_HandleSign(wComDevice *device, ComMessage *request)
{
    Buffer *body = &request->body;
    uint8_t version = 0, length = 0;
    Buffer_ReadUInt8(body, &version);
    if (version != 1)
        return 1;
    if (Buffer_ReadUInt8(body, &length) != 0 || body->unread < length)
        return 0;
    uint8_t data[UINT8_MAX];
    Buffer_ReadBuffer(body, data, length);
    wComDevice_AnswerSign(device, request, data, length);
    return 0;
}

/* 0: route the message on; 1: it ends here. */
static int wComDevice_HandleDeviceRequest(wComDevice *device, ComMessage *message)
{
    if (message->type != ComMessage_Type_ServiceRequest || !device->answersDeviceRequests ||
        message->method.type != STRING)
        return 0;
    uint32_t readAt = Buffer_GetReadAddress(&message->body);
    int ends = 0;
    if (wComDevice_MethodIs(message, "Discover"))
        wComDevice_AnswerDiscover(device, message);
    else if (wComDevice_MethodIs(message, "Sign"))
        ends = wComDevice_HandleSign(device, message);
    /* The sessions read the body from where the device found it. */
    Buffer_SetReadAddress(&message->body, readAt);
    return ends;
}

/* ---- Receiving ------------------------------------------------------------- */

static int wComDevice_ReceiveSegment(wComDevice *device, ComMessage *message, uint64_t now, int *handled)
{
    wComSegmentReceiver *receiver = NULL;
    *handled = 0;
    if (wComDevice_GetReceiverSegment(device, message, &receiver) != 0 &&
        wComDevice_CreateReceiverSegment(device, message, &receiver) != 0)
        return 0;
    *handled = 1;
    return wComSegmentReceiver_MessageReceived(receiver, message, now);
}

static wComSession *wComDevice_FindSession(wComDevice *device, ComMessage *message)
{
    for (LinkedListNode *node = LinkedList_GetFirstNode(&device->sessions); node; node = node->next) {
        wComSession *session = (wComSession *)node->data;
        if (ComValue_Compare(&session->function, &message->function) != 0)
            continue;
        /* Encrypted sessions have no channel and take encrypted traffic of
         * any channel of their function. */
        if (message->cryptography.AES_Encrypted == 1 && session->channel.type == NONE)
            return session;
        if (ComValue_Compare(&session->channel, &message->channel) == 0)
            return session;
    }
    return NULL;
}

static int wComDevice_IsServiceClass(int32_t type)
{
    return type >= ComMessage_Type_Service && type <= ComMessage_Type_ConfirmServiceResponse;
}

int wComDevice_MessageReceived(wComDevice *device, ComMessage *message, uint64_t now)
{
    if (!device || !message)
        return 0;
    if (wComDevice_HandleDeviceRequest(device, message))
        return 0;
    if (message->type == ComMessage_Type_SegmentRequest) {
        int handled = 0;
        int result = wComDevice_ReceiveSegment(device, message, now, &handled);
        if (handled)
            return result;
    }
    wComSession *session = wComDevice_FindSession(device, message);
    if (session) {
        wComSession_MessageReceived(session, message, now);
        return 1;
    }
    if (wComDevice_IsServiceClass(message->type) || !device->upper.MessageReceived)
        return 0;
    return device->upper.MessageReceived(device->upper.context, message, now);
}
