/*
 * Queues outgoing messages, matches incoming replies to them and hands other incoming messages to
 * devices or an upper layer. A message is created into the queue in INIT, is sent only after
 * wComTransport_SendMessage, and then moves through ENQUEUED and WAITING to REMOVE. The layer
 * below pulls one message per call with wComTransport_NextMessage and delivers with
 * wComTransport_MessageReceived. wComTransport_Work must run regularly: it raises time-outs,
 * schedules resends and frees what others have only marked. The queue owns its messages and the
 * device list its devices, so callers hold borrowed pointers.
 */
#include "Libs/wCom/wComTransport.h"

#include "Libs/NLog/NLog.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wCom/wComDevice.h"

#include <string.h>

static const char *const TAG = "wComTransport";

// Stores the two bytes in the host's byte order, with type and length set to match, so that ids
// built here compare equal as values.
static void wComTransport_SetUInt16(ComValue *value, uint16_t number)
{
    ComValue_Clear(value);
    value->type = UI16;
    value->length = sizeof(number);
    memcpy(value->value, &number, sizeof(number));
}

// Relies on the service types having consecutive values, from Service to ConfirmServiceResponse.
static int wComTransport_IsServiceType(int32_t type)
{
    return type >= ComMessage_Type_Service && type <= ComMessage_Type_ConfirmServiceResponse;
}

/* The type that answers a queued message of this type; NONE when nothing does. */
static int32_t wComTransport_AnswerType(int32_t type)
{
    // The same table serves both directions: it tells whether a sent message must wait, which
    // reply type fits a queued message, and which confirmation to send for a received response.
    switch (type) {
    case ComMessage_Type_ServiceRequest: return ComMessage_Type_ServiceResponse;
    case ComMessage_Type_ServiceResponse: return ComMessage_Type_ConfirmServiceResponse;
    case ComMessage_Type_Ack: return ComMessage_Type_ConfirmAck;
    case ComMessage_Type_Request: return ComMessage_Type_Response;
    case ComMessage_Type_Response: return ComMessage_Type_ConfirmResponse;
    case ComMessage_Type_SegmentRequest: return ComMessage_Type_SegmentResponse;
    case ComMessage_Type_SegmentResponse: return ComMessage_Type_ConfirmSegmentResponse;
    default: return ComMessage_Type_NONE;
    }
}

static int wComTransport_WaitsForAnswer(int32_t type)
{
    return wComTransport_AnswerType(type) != ComMessage_Type_NONE;
}

static int wComTransport_IsResponse(int32_t type)
{
    return type == ComMessage_Type_ServiceResponse || type == ComMessage_Type_Response ||
           type == ComMessage_Type_SegmentResponse;
}

/* A receiver confirms only responses of the wCom protocol; waiting for the
 * confirmation of any other response would report a reply that reached its
 * requester as a time-out. */
static int wComTransport_MessageWaits(const ComMessage *message)
{
    // A response of another protocol then counts as finished once sent, unless it was queued with
    // several tries.
    if (wComTransport_IsResponse(message->type) && message->proto != ComMessage_ProtoType_WCOM)
        return 0;
    return wComTransport_WaitsForAnswer(message->type);
}

static int wComTransport_IsConfirmation(int32_t type)
{
    return type == ComMessage_Type_ConfirmServiceResponse || type == ComMessage_Type_ConfirmAck ||
           type == ComMessage_Type_ConfirmResponse || type == ComMessage_Type_ConfirmSegmentResponse;
}

// Types that can only belong to a message already in the queue. wComTransport_MessageReceived
// sends these to the waiting request and does not offer them to devices.
static int wComTransport_IsReply(int32_t type)
{
    return wComTransport_IsConfirmation(type) || type == ComMessage_Type_ServiceResponse ||
           type == ComMessage_Type_Response || type == ComMessage_Type_SegmentResponse;
}

static int wComTransport_IsQueued(wComTransport *transport, ComMessage *message)
{
    return message && LinkedList_IndexOf(&transport->queue, message) >= 0;
}

static int wComTransport_QueueFull(wComTransport *transport, int32_t type)
{
    // Messages in every state count, including those marked REMOVE but not yet freed by
    // wComTransport_Work. Other types are refused earlier than service types: with a limit of 100
    // and a reserve of 10, a Request would be refused at 90 queued messages and a ServiceRequest
    // at 100.
    int32_t limit = transport->queueLimit;
    if (!wComTransport_IsServiceType(type))
        limit -= wComTransport_SERVICE_RESERVE;
    return transport->queue.count >= limit;
}

static ComMessage *wComTransport_NewMessage(int32_t type, int32_t bodySize)
{
    ComMessage *message = NULL;
    if (ComMessage_InitializePtr(type, bodySize, &message) != 0)
        return NULL;
    message->state = ComMessage_State_INIT;
    return message;
}

/* Saturates, so that a time-out meant as "for ever" never wraps into the past. */
static uint64_t wComTransport_Deadline(const ComMessage *message)
{
    // Unsigned addition wraps, so a sum below the start time shows an overflow. With time 1000 and
    // timeout UINT64_MAX the sum is 999, and the deadline becomes UINT64_MAX.
    uint64_t deadline = message->time + message->timeout;
    return deadline < message->time ? UINT64_MAX : deadline;
}

// Starts the clock for both deadline and resends. The timeout covers all tries together: 3000 ms
// with 3 tries puts the first resend 1000 ms after now, provided 3000 is not below the minimum.
// Fewer than two tries are stored as 0, and nextResend 0 means no resend is planned.
static void wComTransport_Enqueue(ComMessage *message, uint64_t timeout, int32_t tries, uint64_t now)
{
    message->time = now;
    message->timeout = timeout < wComTransport_MIN_TIMEOUT ? wComTransport_MIN_TIMEOUT : timeout;
    /* The resend count is 8 bits: more tries than it can count would wrap
     * it back to what looks like a first send. */
    message->tries = tries < 2 ? 0 : tries > UINT8_MAX ? UINT8_MAX : tries;
    message->retry = 0;
    message->nextResend = message->tries ? message->time + message->timeout / (uint64_t)message->tries : 0;
    message->state = ComMessage_State_ENQUEUED;
}

// Clears the whole structure without freeing anything, so it must not be called on a transport
// that still holds messages or devices. The upper layer's function pointers start as null, which
// the code below takes as no upper layer.
int wComTransport_Initialize(wComTransport *transport)
{
    if (!transport)
        return -1;
    memset(transport, 0, sizeof(*transport));
    LinkedList_Initialize(&transport->queue);
    LinkedList_Initialize(&transport->devices);
    transport->queueLimit = wComTransport_QUEUE_LIMIT;
    transport->nextMessageId = 0;
    wComTransport_SetUInt16(&transport->segmentId, 0);
    transport->deviceCursor = NULL;
    return 0;
}

// Writes the pointer only on success. Returns -1 when memory runs out and -2 for a null argument
// or a failed initialization.
int wComTransport_InitializePtr(wComTransport **transport)
{
    if (!transport)
        return -2;
    wComTransport *created = (wComTransport *)WAllocator_Alloc(sizeof(wComTransport));
    if (!created)
        return -1;
    if (wComTransport_Initialize(created) != 0) {
        WAllocator_Free(created);
        return -2;
    }
    *transport = created;
    return 0;
}

int wComTransport_GetMaxSize(wComTransport *transport, ComMessage *message)
{
    return wComLowerLayer_GetMaxSize(transport ? &transport->lower : NULL, message);
}

// Hands out the current value and then advances, so the first id is 0. Ids are 16 bits and start
// over at 0 after 65535, which is why a reply is matched on addresses and type as well.
uint16_t wComTransport_GetNextMessageID(wComTransport *transport)
{
    return transport->nextMessageId++;
}

// Advances before copying, unlike the message id, so the starting value is not handed out. With
// out null the counter still moves.
void wComTransport_GetNextSegmentID(wComTransport *transport, ComValue *out)
{
    ComValue_Increment(&transport->segmentId, 1.0);
    if (out)
        *out = transport->segmentId;
}

// The new message takes a queue slot at once and stays in INIT, where no deadline applies. The
// caller must therefore pass it to wComTransport_SendMessage or wComTransport_DestroyMessage, or
// the slot stays taken. Returns 1 when the queue is full and a negative value on failure; out is
// null in both cases.
int wComTransport_CreateMessage(wComTransport *transport, int32_t type, int32_t bodySize, ComMessage **out)
{
    if (out)
        *out = NULL;
    if (!transport || !out)
        return -1;
    if (wComTransport_QueueFull(transport, type))
        return 1;
    ComMessage *message = wComTransport_NewMessage(type, bodySize);
    if (!message)
        return -1;
    wComTransport_SetUInt16(&message->id, wComTransport_GetNextMessageID(transport));
    if (LinkedList_AddLast(&transport->queue, message) != 0) {
        NLOG_ERR(TAG, "FAILED 1!");
        ComMessage_DisposePtr(&message);
        return -2;
    }
    *out = message;
    return 0;
}

static int32_t wComTransport_ReplyTypeOf(int32_t requestType)
{
    switch (requestType) {
    case ComMessage_Type_Request: return ComMessage_Type_Response;
    case ComMessage_Type_SegmentRequest: return ComMessage_Type_SegmentResponse;
    case ComMessage_Type_ServiceRequest: return ComMessage_Type_ServiceResponse;
    default: return ComMessage_Type_NONE;
    }
}

// The reply keeps the request's id instead of drawing a new one, and swaps source and destination.
// The requester finds its request by these fields, and a later confirmation finds this reply in
// the same way. Only the three request types can be answered; others give -2.
int wComTransport_CreateReponseMessage(wComTransport *transport, int32_t bodySize, ComMessage *request, ComMessage **out)
{
    if (out)
        *out = NULL;
    if (!transport || !out || !request)
        return -1;
    int32_t type = wComTransport_ReplyTypeOf(request->type);
    if (type == ComMessage_Type_NONE)
        return -2;
    if (wComTransport_QueueFull(transport, type))
        return 1;
    ComMessage *reply = wComTransport_NewMessage(type, bodySize);
    if (!reply)
        return -1;
    reply->id = request->id;
    reply->dst = request->src;
    reply->src = request->dst;
    reply->sequence = request->sequence;
    reply->network = request->network;
    reply->function = request->function;
    reply->channel = request->channel;
    reply->method = request->method;
    reply->segment.id = request->segment.id;
    reply->segment.address = request->segment.address;
    reply->segment.size = request->segment.size;
    if (LinkedList_AddLast(&transport->queue, reply) != 0) {
        NLOG_ERR(TAG, "FAILED 2!");
        ComMessage_DisposePtr(&reply);
        return -3;
    }
    *out = reply;
    return 0;
}

int wComTransport_CopyMessage(wComTransport *transport, ComMessage *message, ComMessage **out)
{
    if (out)
        *out = NULL;
    if (!transport || !message || !out)
        return -1;
    int32_t bodySize = 0;
    // Minus one asks for a body that can grow, as the original's can; a fixed body gets the same
    // capacity, and a message without a body gets size 0.
    if (message->body.data)
        bodySize = message->body.autoExpand ? -1 : (int32_t)message->body.capacity;
    ComMessage *copy = NULL;
    if (wComTransport_CreateMessage(transport, message->type, bodySize, &copy) != 0)
        return -1;
    // The copy is already queued here, so on failure it is marked for removal and not freed
    // directly.
    if (ComMessage_Copy(copy, message) != 0) {
        wComTransport_DestroyMessage(transport, copy);
        return -1;
    }
    *out = copy;
    return 0;
}

// Accepts a message once: after the first call its state is no longer INIT and a second call
// returns 1. Nothing is transmitted here; the message waits for wComTransport_NextMessage, with
// its timeout running from this call.
int wComTransport_SendMessage(wComTransport *transport, ComMessage *message, uint64_t timeout, int32_t tries)
{
    if (!transport || !message || message->state != ComMessage_State_INIT)
        return 1;
    /* A message the queue does not hold would never be sent nor freed here,
     * so it stays the caller's. */
    if (!wComTransport_IsQueued(transport, message))
        return 1;
    wComTransport_Enqueue(message, timeout, tries, SystemMonotonicMS(NULL));
    return 0;
}

// Only marks the message. It is freed by a later wComTransport_Work, after its callbacks got the
// REMOVED event, so this may be called from a callback while the queue is being walked.
void wComTransport_DestroyMessage(wComTransport *transport, ComMessage *message)
{
    if (!transport || !wComTransport_IsQueued(transport, message))
        return;
    message->state = ComMessage_State_REMOVE;
}

// Detaches one context from every queued message. The messages stay queued and are still sent,
// resent or timed out.
void wComTransport_RemoveCallbacks(wComTransport *transport, void *context)
{
    if (!transport)
        return;
    for (LinkedListNode *node = LinkedList_GetFirstNode(&transport->queue); node; node = node->next)
        ComMessage_RemoveCallback((ComMessage *)node->data, context);
}

static int wComTransport_Answers(ComMessage *request, ComMessage *reply)
{
    if (wComTransport_AnswerType(request->type) != reply->type)
        return 0;
    // Segment exchanges must also agree on the segment id, so that an answer is not credited to
    // another segment's message.
    if (reply->type == ComMessage_Type_SegmentResponse || reply->type == ComMessage_Type_ConfirmSegmentResponse)
        return ComValue_Compare(&request->segment.id, &reply->segment.id) == 0;
    return 1;
}

// Finds the first queued message that the reply fits: sent from the address the reply goes to, of
// the answering type, with the same id, and addressed to the replying side. Returns 0 when found,
// else 1. The state is not checked, so the result may already be marked REMOVE.
int wComTransport_GetRequestMessage(wComTransport *transport, ComMessage *reply, ComMessage **request)
{
    if (request)
        *request = NULL;
    if (!transport || !reply)
        return 1;
    for (LinkedListNode *node = LinkedList_GetFirstNode(&transport->queue); node; node = node->next) {
        ComMessage *candidate = (ComMessage *)node->data;
        if (ComValue_Compare(&candidate->src, &reply->dst) != 0)
            continue;
        if (!wComTransport_Answers(candidate, reply))
            continue;
        if (ComValue_Compare(&candidate->id, &reply->id) != 0)
            continue;
        // A message without a destination went to everyone, so a reply from any source fits it.
        if (candidate->dst.type != NONE && ComValue_Compare(&candidate->dst, &reply->src) != 0)
            continue;
        if (request)
            *request = candidate;
        return 0;
    }
    return 1;
}

/* Sends the first queued message that is due. A body larger than what the
 * layer below gave room for is never cut: the message fails with ERROR. */
static int wComTransport_NextQueued(wComTransport *transport, ComMessage *out, uint64_t now)
{
    for (LinkedListNode *node = LinkedList_GetFirstNode(&transport->queue); node; node = node->next) {
        ComMessage *message = (ComMessage *)node->data;
        if (message->state != ComMessage_State_ENQUEUED)
            continue;
        // An expired message is not sent any more; wComTransport_Work raises its deadline event
        // and removes it.
        if (wComTransport_Deadline(message) <= now)
            continue;
        if (ComMessage_Copy(out, message) != 0) {
            ComMessage_Reset(out);
            message->state = ComMessage_State_ERROR;
            continue;
        }
        out->timeout = message->timeout;
        // A message with several tries stays queued even if nothing answers it, because it must be
        // sent again. One that is sent once and expects no answer is finished here.
        int waits = message->tries > 0 || wComTransport_MessageWaits(message);
        // The state is set before the callback runs, so a state the callback chooses is not
        // overwritten.
        message->state = waits ? ComMessage_State_WAITING : ComMessage_State_REMOVE;
        ComMessage_EventCallback(message, message->retry != 0 ? ComMessage_Event_RESENT : ComMessage_Event_SENT, NULL, now);
        return 1;
    }
    return 0;
}

/* The upper layer and the devices produce into a message of the
 * transport's own, so that what out held before, or what a device wrote
 * before it found nothing to send, never goes out with the message. */
static int wComTransport_ProduceInto(ComMessage *out, int (*produce)(void *, ComMessage *, uint64_t), void *context,
                                     uint64_t now)
{
    // The body lives on this stack frame, so the result has to be copied into out before
    // returning. A failed copy counts as nothing produced.
    uint8_t area[wComTransport_UPPER_BODY_SIZE];
    ComMessage local;
    ComMessage_Clear(&local);
    Buffer_Set(&local.body, area, sizeof(area));
    int produced = produce(context, &local, now) == 1 && ComMessage_Copy(out, &local) == 0;
    /* Frees nothing unless the producer swapped in a body of its own. */
    ComMessage_Dispose(&local);
    return produced;
}

static int wComTransport_DeviceNextMessage(void *device, ComMessage *out, uint64_t now)
{
    return wComDevice_NextMessage((wComDevice *)device, out, now);
}

static int wComTransport_NextFromUpper(wComTransport *transport, ComMessage *out, uint64_t now)
{
    if (!transport->upper.NextMessage)
        return 0;
    return wComTransport_ProduceInto(out, transport->upper.NextMessage, transport->upper.context, now);
}

static int wComTransport_NextFromDevices(wComTransport *transport, ComMessage *out, uint64_t now)
{
    while (transport->deviceCursor) {
        wComDevice *device = (wComDevice *)transport->deviceCursor->data;
        // Moved on before the device is asked, so that the next call continues with the following
        // device whether or not this one produces.
        transport->deviceCursor = transport->deviceCursor->next;
        if (device->removed)
            continue;
        if (wComTransport_ProduceInto(out, wComTransport_DeviceNextMessage, device, now))
            return 1;
    }
    return 0;
}

int wComTransport_NextMessage(void *context, ComMessage *out, uint64_t now)
{
    wComTransport *transport = (wComTransport *)context;
    if (!transport || !out)
        return 0;
    if (wComTransport_NextQueued(transport, out, now))
        return 1;
    // With devices A and B and an empty queue, call 1 asks the upper layer, call 2 A, call 3 B,
    // and call 4 the upper layer again. A device with nothing to send is passed over within the
    // same call. A result of 0 can therefore come while a device still has a message, which a
    // later call picks up.
    if (transport->deviceCursor)
        return wComTransport_NextFromDevices(transport, out, now);
    /* The upper layer and every device take turns, one message per call. */
    int produced = wComTransport_NextFromUpper(transport, out, now);
    transport->deviceCursor = LinkedList_GetFirstNode(&transport->devices);
    return produced;
}

static void wComTransport_SetReplyAddress(ComMessage *message, ComMessage *received)
{
    message->id = received->id;
    message->sequence = received->sequence;
    message->network = received->network;
    message->function = received->function;
    message->channel = received->channel;
    message->src = received->dst;
    message->dst = received->src;
}

// Sent once and then dropped, since nothing answers a confirmation. If the queue is full, no
// confirmation goes out.
static void wComTransport_Confirm(wComTransport *transport, ComMessage *response, uint64_t now)
{
    int32_t type = wComTransport_AnswerType(response->type);
    ComMessage *confirm = NULL;
    if (wComTransport_CreateMessage(transport, type, 0, &confirm) != 0)
        return;
    wComTransport_SetReplyAddress(confirm, response);
    confirm->proto = ComMessage_ProtoType_NONE;
    confirm->segment.id = response->segment.id;
    confirm->segment.address = response->segment.address;
    confirm->segment.size = response->segment.size;
    wComTransport_Enqueue(confirm, wComTransport_CONFIRM_TIMEOUT, 0, now);
}

static int wComTransport_ReplyReceived(wComTransport *transport, ComMessage *reply, uint64_t now)
{
    ComMessage *request = NULL;
    // A repeated response to a request already marked REMOVE ends here with 0: no second callback
    // and no second confirmation.
    if (wComTransport_GetRequestMessage(transport, reply, &request) != 0 || request->state == ComMessage_State_REMOVE)
        return 0;
    int confirmation = wComTransport_IsConfirmation(reply->type);
    int result = ComMessage_EventCallback(request, confirmation ? ComMessage_Event_CONFIRMED : ComMessage_Event_RESPONSE, reply, now);
    // Read after the callback, because the callback may have changed the state. A SEGMENTED
    // message keeps that state, and its removal is left to other code.
    int segmented = request->state == ComMessage_State_SEGMENTED;
    if (confirmation) {
        if (!segmented)
            request->state = ComMessage_State_REMOVE;
        request->answered = 1;
        return 1;
    }
    if (reply->proto == ComMessage_ProtoType_WCOM)
        wComTransport_Confirm(transport, reply, now);
    if (request->dst.type == NONE) {
        /* Sent to everyone: more responses may come until a callback says 1. */
        if (result == 1) {
            request->state = ComMessage_State_REMOVE;
            request->answered = 1;
        }
        return 1;
    }
    // The callback's result decides what happens to an addressed request: 2 leaves it as it is,
    // still unanswered; 3 keeps it waiting until its deadline but stops the resends; other values
    // finish it.
    if (result == 2)
        return 1;
    if (result == 3) {
        if (!segmented)
            request->state = ComMessage_State_WAITING;
        request->nextResend = 0;
        return 1;
    }
    if (!segmented)
        request->state = ComMessage_State_REMOVE;
    request->answered = 1;
    return 1;
}

static int wComTransport_DeviceAccepts(wComDevice *device, ComMessage *message)
{
    if (device->removed)
        return 0;
    // Networks are compared only when both sides name one; a device or message without a network
    // matches any.
    if (device->networkId.type != NONE && message->network.type != NONE &&
        ComValue_Compare(&device->networkId, &message->network) != 0)
        return 0;
    /* A device never receives its own messages. */
    if (device->deviceId.type != NONE && ComValue_Compare(&device->deviceId, &message->src) == 0)
        return 0;
    if (message->dst.type != NONE && ComValue_Compare(&message->dst, &device->deviceId) != 0)
        return 0;
    return 1;
}

static int wComTransport_OfferToDevices(wComTransport *transport, ComMessage *message, uint64_t now)
{
    int taken = 0;
    // Each accepting device reads the same body, so the read position is put back after every one.
    // Without this the second device would start where the first stopped. The offer does not end
    // at the first taker.
    uint32_t readAt = Buffer_GetReadAddress(&message->body);
    LinkedListNode *node = LinkedList_GetFirstNode(&transport->devices);
    while (node) {
        LinkedListNode *next = node->next;
        wComDevice *device = (wComDevice *)node->data;
        if (wComTransport_DeviceAccepts(device, message)) {
            if (wComDevice_MessageReceived(device, message, now) == 1)
                taken = 1;
            if (Buffer_SetReadAddress(&message->body, readAt) != 0)
                ComMessage_Print("1. Bridge_MessageReceived", message);
        }
        node = next;
    }
    return taken;
}

static int wComTransport_ConfirmAck(wComTransport *transport, ComMessage *ack, uint64_t now)
{
    ComMessage *confirm = NULL;
    if (wComTransport_CreateMessage(transport, ComMessage_Type_ConfirmAck, 0, &confirm) != 0)
        return -3;
    wComTransport_SetReplyAddress(confirm, ack);
    wComTransport_Enqueue(confirm, wComTransport_CONFIRM_TIMEOUT, 0, now);
    return 1;
}

// Replies go to the queued request they answer. Anything else is offered to the devices, and to
// the upper layer only when no device took it. Returns 1 when handled, 0 for a reply that matches
// no open request, and -3 when nobody took the message or an Ack could not be confirmed.
int wComTransport_MessageReceived(void *context, ComMessage *message, uint64_t now)
{
    wComTransport *transport = (wComTransport *)context;
    if (!transport || !message)
        return -3;
    if (wComTransport_IsReply(message->type))
        return wComTransport_ReplyReceived(transport, message, now);
    int taken = wComTransport_OfferToDevices(transport, message, now);
    if (!taken && transport->upper.MessageReceived)
        taken = transport->upper.MessageReceived(transport->upper.context, message, now) == 1;
    if (!taken)
        return -3;
    if (message->type == ComMessage_Type_Ack)
        return wComTransport_ConfirmAck(transport, message, now);
    return 1;
}

static void wComTransport_Free(wComTransport *transport, ComMessage *message)
{
    LinkedList_Remove(&transport->queue, message);
    ComMessage_DisposePtr(&message);
}

static int32_t wComTransport_DeadlineEvent(ComMessage *message)
{
    if (wComTransport_MessageWaits(message))
        return ComMessage_Event_TIMEOUT;
    // A message that expects no answer succeeds by having been sent often enough. With 3 tries,
    // retry is 2 after the third send, and 2 + 1 >= 3 gives DONE; at retry 1 a send is still
    // missing and the result is TIMEOUT.
    if (message->tries >= 1 && (int32_t)message->retry + 1 >= message->tries)
        return ComMessage_Event_DONE;
    return ComMessage_Event_TIMEOUT;
}

static void wComTransport_Resend(wComTransport *transport, ComMessage *message, uint64_t now)
{
    message->retry++;
    if ((int32_t)message->retry < message->tries) {
        message->nextResend = now + message->timeout / (uint64_t)message->tries;
        message->state = ComMessage_State_ENQUEUED;
        // Going to the end lets the other queued messages be sent before this repeat.
        LinkedList_MoveToEnd(&transport->queue, message);
        return;
    }
    /* Every send is out: the message waits for its answer until the
     * deadline, which reports the outcome (TIMEOUT or DONE), so a failure
     * is never a bare removal. */
    message->nextResend = 0;
}

// Moves one message a single step. An error or a passed deadline first raises its own event and
// only marks the message; REMOVED follows in a later pass, directly before the memory is freed, so
// it is the last event a callback gets from here.
static void wComTransport_StepMessage(wComTransport *transport, ComMessage *message, uint64_t now)
{
    switch (message->state) {
    case ComMessage_State_INIT:
    case ComMessage_State_SEGMENTED:
        return;
    case ComMessage_State_REMOVE:
        ComMessage_EventCallback(message, ComMessage_Event_REMOVED, NULL, now);
        wComTransport_Free(transport, message);
        return;
    case ComMessage_State_ERROR:
        ComMessage_EventCallback(message, ComMessage_Event_ERROR, NULL, now);
        message->state = ComMessage_State_REMOVE;
        return;
    default:
        break;
    }
    // Tested before the resend, so a resend due at the same moment as the deadline does not
    // happen.
    if (now >= wComTransport_Deadline(message)) {
        ComMessage_EventCallback(message, wComTransport_DeadlineEvent(message), NULL, now);
        message->state = ComMessage_State_REMOVE;
        return;
    }
    if (message->state == ComMessage_State_WAITING && message->nextResend != 0 && now >= message->nextResend)
        wComTransport_Resend(transport, message, now);
}

static void wComTransport_WorkDevices(wComTransport *transport, uint64_t now)
{
    LinkedListNode *node = LinkedList_GetFirstNode(&transport->devices);
    while (node) {
        LinkedListNode *next = node->next;
        wComDevice *device = (wComDevice *)node->data;
        if (device->removed) {
            /* The cursor may sit on this node; the next cycle starts afresh. */
            transport->deviceCursor = NULL;
            // Removes one device per pass and stops, leaving the devices behind it without their
            // work until the next call.
            LinkedList_Remove(&transport->devices, device);
            wComDevice_DisposePtr(&device);
            return;
        }
        wComDevice_Work(device, now);
        node = next;
    }
}

void wComTransport_Work(wComTransport *transport, uint64_t now)
{
    if (!transport)
        return;
    LinkedListNode *node = LinkedList_GetFirstNode(&transport->queue);
    while (node) {
        // Fetched first, because the step may free the message or move it to the end of the queue.
        LinkedListNode *next = node->next;
        wComTransport_StepMessage(transport, (ComMessage *)node->data, now);
        node = next;
    }
    wComTransport_WorkDevices(transport, now);
}

// The list keeps the device, so out may be null. Existing devices with the same ids are not looked
// for; wComTransport_GetDevice would then return the earlier one.
int wComTransport_CreateDevice(wComTransport *transport, ComValue *deviceId, ComValue *networkId, wComDevice **out)
{
    if (out)
        *out = NULL;
    if (!transport)
        return -1;
    wComDevice *device = NULL;
    if (wComDevice_InitializePtr(transport, deviceId, networkId, &device) != 0)
        return -1;
    if (LinkedList_AddLast(&transport->devices, device) != 0) {
        wComDevice_DisposePtr(&device);
        return -2;
    }
    if (out)
        *out = device;
    return 0;
}

int wComTransport_GetDevice(wComTransport *transport, ComValue *deviceId, ComValue *networkId, wComDevice **out)
{
    if (out)
        *out = NULL;
    if (!transport)
        return 1;
    ComValue none;
    ComValue_Clear(&none);
    // A null id stands for an empty value and not for any value: it finds only devices that have
    // no such id themselves.
    const ComValue *wantedDevice = deviceId ? deviceId : &none;
    const ComValue *wantedNetwork = networkId ? networkId : &none;
    for (LinkedListNode *node = LinkedList_GetFirstNode(&transport->devices); node; node = node->next) {
        wComDevice *device = (wComDevice *)node->data;
        if (device->removed)
            continue;
        if (ComValue_Compare(&device->deviceId, wantedDevice) != 0 || ComValue_Compare(&device->networkId, wantedNetwork) != 0)
            continue;
        if (out)
            *out = device;
        return 0;
    }
    return 1;
}

// Clears the caller's pointer but leaves the device in the list. wComTransport_WorkDevices takes
// it out and frees it once its removed flag is set, so a walk over the devices keeps its nodes.
void wComTransport_RemoveDevice(wComTransport *transport, wComDevice **device)
{
    (void)transport;
    if (!device || !*device)
        return;
    wComDevice_Dispose(*device);
    *device = NULL;
}

// Devices go first, while the queue still exists for anything their disposal does with it.
// Messages are freed directly here and not through wComTransport_StepMessage, which is what raises
// REMOVED.
void wComTransport_Dispose(wComTransport *transport)
{
    if (!transport)
        return;
    wComDevice *device;
    while ((device = (wComDevice *)LinkedList_RemoveFirst(&transport->devices)) != NULL)
        wComDevice_DisposePtr(&device);
    ComMessage *message;
    while ((message = (ComMessage *)LinkedList_RemoveFirst(&transport->queue)) != NULL)
        ComMessage_DisposePtr(&message);
    LinkedList_Dispose(&transport->devices);
    LinkedList_Dispose(&transport->queue);
    transport->deviceCursor = NULL;
}

void wComTransport_DisposePtr(wComTransport **transport)
{
    if (!transport || !*transport)
        return;
    wComTransport_Dispose(*transport);
    WAllocator_Free(*transport);
    *transport = NULL;
}
