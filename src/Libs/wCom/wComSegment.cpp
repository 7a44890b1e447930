#include "Libs/wCom/wComSegment.h"

#include "Libs/NLog/NLog.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wCom/wComDevice.h"
#include "Libs/wCom/wComTransport.h"

#include <string.h>

static const char *const TAG = "wComSegment";

const char *const wComSegmentSender_State_PRI[wComSegmentSender_State_COUNT] = {
    "Initiated", "Request", "Requesting", "Transfer", "Transfering", "Confirm",
    "Confirming", "Done", "Timeout", "Error", "Remove", "Dispose"};
const char *const wComSegmentReceiver_State_PRI[wComSegmentReceiver_State_COUNT] = {
    "Initiated", "Requested", "Receiving", "Done", "Timeout", "Error", "Remove", "Dispose"};
const char *const wComSegmentSender_DeniedReason_PRI[4] = {"NoReason", "OutOfMemory", "TooLarge", "UnSupported"};

constexpr uint64_t wComSegment_RETRY_SHORT = 100;
constexpr uint64_t wComSegment_RETRY_LONG = 1000;
constexpr uint64_t wComSegment_ANSWER_TIMEOUT = 1000;

/* Saturating, so that a time-out meant as "for ever" never wraps into the past. */
static uint64_t wComSegment_After(uint64_t now, uint64_t span)
{
    return now + span < now ? UINT64_MAX : now + span;
}

/* ---- Sender ------------------------------------------------------------------ */

int wComSegmentSender_Initialize(wComSegmentSender *sender, struct wComDevice *device, ComValue *segmentId,
                                 ComMessage *carried)
{
    if (!sender || !segmentId || segmentId->type == NONE || !carried)
        return -1;
    memset(sender, 0, sizeof(*sender));
    sender->device = device;
    sender->segmentId = *segmentId;
    sender->carried = carried;
    sender->state = wComSegmentSender_State_Initiated;
    carried->state = ComMessage_State_SEGMENTED;
    return 0;
}

int wComSegmentSender_InitializePtr(struct wComDevice *device, ComValue *segmentId, ComMessage *carried,
                                    wComSegmentSender **out)
{
    if (!out)
        return -2;
    *out = NULL;
    wComSegmentSender *sender = (wComSegmentSender *)WAllocator_Alloc(sizeof(wComSegmentSender));
    if (!sender)
        return -1;
    if (wComSegmentSender_Initialize(sender, device, segmentId, carried) != 0) {
        WAllocator_Free(sender);
        return -2;
    }
    *out = sender;
    return 0;
}

static wComTransport *wComSegmentSender_Transport(wComSegmentSender *sender)
{
    return sender->device ? sender->device->transport : NULL;
}

static void wComSegmentSender_ArmDeadline(wComSegmentSender *sender, uint64_t now)
{
    uint64_t twice = sender->carried->timeout > UINT64_MAX / 2 ? UINT64_MAX : 2 * sender->carried->timeout;
    sender->deadline = wComSegment_After(wComSegment_After(now, wComSegment_DEADLINE_BASE), twice);
}

static void wComSegmentSender_After(wComSegmentSender *sender, int32_t state, uint64_t now, uint64_t delay)
{
    sender->state = state;
    sender->nextActionAt = now + delay;
}

/* A segment message carrying the carried message's header; NULL when the
 * transport made none. */
static ComMessage *wComSegmentSender_NewSegment(wComSegmentSender *sender, int32_t bodySize, uint32_t address,
                                                uint32_t size)
{
    ComMessage *segment = NULL;
    if (wComTransport_CreateMessage(wComSegmentSender_Transport(sender), ComMessage_Type_SegmentRequest, bodySize,
                                    &segment) != 0)
        return NULL;
    ComMessage *carried = sender->carried;
    segment->highSpeed = carried->highSpeed;
    segment->proto = carried->proto;
    segment->content = carried->content;
    segment->sequence = carried->sequence;
    segment->network = carried->network;
    segment->dst = carried->dst;
    segment->function = carried->function;
    segment->channel = carried->channel;
    segment->method = carried->method;
    segment->hops = carried->hops;
    segment->retry = carried->retry;
    segment->cryptography = carried->cryptography;
    memcpy(segment->signerId, carried->signerId, sizeof(segment->signerId));
    segment->src = sender->device->deviceId;
    segment->segment.id = sender->segmentId;
    segment->segment.address = address;
    segment->segment.size = size;
    return segment;
}

static int wComSegmentSender_Send(wComSegmentSender *sender, ComMessage *segment, ComMessageCallbackFunc callback,
                                  int32_t next, uint64_t now)
{
    wComTransport *transport = wComSegmentSender_Transport(sender);
    ComMessage_SetCallback(segment, callback, sender);
    if (wComTransport_SendMessage(transport, segment, sender->carried->timeout, sender->carried->tries) != 0) {
        wComTransport_DestroyMessage(transport, segment);
        NLOG_ERR(TAG, "wComSegmentSender error! State: %s", wComSegmentSender_State_PRI[sender->state]);
        sender->nextActionAt = now + wComSegment_RETRY_LONG;
        return -1;
    }
    sender->state = next;
    sender->inFlight = 1;
    return 0;
}

static void wComSegmentSender_SendRequest(wComSegmentSender *sender, uint64_t now)
{
    ComMessage *carried = sender->carried;
    ComMessage *segment = wComSegmentSender_NewSegment(sender, wComSegment_REQUEST_BODY, 0, carried->body.length);
    if (!segment) {
        sender->nextActionAt = now + wComSegment_RETRY_SHORT;
        return;
    }
    uint32_t receiverTimeout = 2 * ((uint32_t)carried->timeout + 1000);
    Buffer_AddUInt8(&segment->body, wComSegment_VERSION);
    Buffer_AddUInt8(&segment->body, (uint8_t)carried->type);
    Buffer_AddComValue(&segment->body, &carried->id);
    Buffer_AddUInt32(&segment->body, receiverTimeout);
    if (wComSegmentSender_Send(sender, segment, wComSegmentSender_RequestCallback, wComSegmentSender_State_Requesting, now) == 0)
        ComMessage_EventCallback(carried, ComMessage_Event_REQUESTING, segment, now);
}

static void wComSegmentSender_SendTransfer(wComSegmentSender *sender, uint64_t now)
{
    Buffer *body = &sender->carried->body;
    if (body->unread == 0) {
        sender->state = wComSegmentSender_State_Confirm;
        return;
    }
    uint32_t offset = Buffer_GetReadAddress(body);
    ComMessage *segment = wComSegmentSender_NewSegment(sender, -1, 1 + offset, 0);
    if (!segment) {
        sender->nextActionAt = now + wComSegment_RETRY_SHORT;
        return;
    }
    int32_t room = wComTransport_GetMaxSize(wComSegmentSender_Transport(sender), segment) - 1;
    uint32_t chunk = room > 0 && (uint32_t)room < body->unread ? (uint32_t)room : body->unread;
    if (room <= 0 || Buffer_AddUInt8(&segment->body, wComSegment_VERSION) != 0 ||
        Buffer_AddBuffer(&segment->body, Buffer_GetReadPtr(body), chunk) != 0) {
        wComTransport_DestroyMessage(wComSegmentSender_Transport(sender), segment);
        NLOG_ERR(TAG, "wComSegmentSender error! State: %s", wComSegmentSender_State_PRI[sender->state]);
        sender->nextActionAt = now + wComSegment_RETRY_LONG;
        return;
    }
    sender->chunk = chunk;
    if (wComSegmentSender_Send(sender, segment, wComSegmentSender_TransferCallback, wComSegmentSender_State_Transfering, now) == 0)
        ComMessage_EventCallback(sender->carried, ComMessage_Event_TRANSFERING, segment, now);
}

static void wComSegmentSender_SendConfirm(wComSegmentSender *sender, uint64_t now)
{
    ComMessage *segment = wComSegmentSender_NewSegment(sender, 1, 1, sender->carried->body.length);
    if (!segment) {
        sender->nextActionAt = now + wComSegment_RETRY_SHORT;
        return;
    }
    Buffer_AddUInt8(&segment->body, wComSegment_VERSION);
    if (wComSegmentSender_Send(sender, segment, wComSegmentSender_ConfirmCallback, wComSegmentSender_State_Confirming, now) == 0)
        ComMessage_EventCallback(sender->carried, ComMessage_Event_TRANSFERING, segment, now);
}

static void wComSegmentSender_Finish(wComSegmentSender *sender, int32_t event, uint64_t now)
{
    ComMessage_EventCallback(sender->carried, event, NULL, now);
    sender->state = wComSegmentSender_State_Remove;
}

/* The carried message goes back to the transport: a message that waits for
 * an answer waits for it from now on, any other is done. */
static void wComSegmentSender_HandBack(wComSegmentSender *sender, uint64_t now)
{
    if (sender->inFlight)
        return;
    ComMessage *carried = sender->carried;
    if (!carried->answered && (carried->type == ComMessage_Type_ServiceRequest || carried->type == ComMessage_Type_Ack ||
                               carried->type == ComMessage_Type_Request)) {
        carried->state = ComMessage_State_WAITING;
        carried->time = now;
        carried->nextResend = 0;
    } else {
        carried->state = ComMessage_State_REMOVE;
    }
    sender->carried = NULL;
    sender->state = wComSegmentSender_State_Dispose;
}

static void wComSegmentSender_Act(wComSegmentSender *sender, uint64_t now)
{
    switch (sender->state) {
    case wComSegmentSender_State_Initiated:
        wComSegmentSender_ArmDeadline(sender, now);
        ComMessage_EventCallback(sender->carried, ComMessage_Event_SEGMENTED, NULL, now);
        sender->state = wComSegmentSender_State_Request;
        return;
    case wComSegmentSender_State_Request: wComSegmentSender_SendRequest(sender, now); return;
    case wComSegmentSender_State_Transfer: wComSegmentSender_SendTransfer(sender, now); return;
    case wComSegmentSender_State_Confirm: wComSegmentSender_SendConfirm(sender, now); return;
    case wComSegmentSender_State_Done: wComSegmentSender_Finish(sender, ComMessage_Event_CONFIRMED, now); return;
    case wComSegmentSender_State_Timeout: wComSegmentSender_Finish(sender, ComMessage_Event_TIMEOUT, now); return;
    case wComSegmentSender_State_Error: wComSegmentSender_Finish(sender, ComMessage_Event_ERROR, now); return;
    case wComSegmentSender_State_Remove: wComSegmentSender_HandBack(sender, now); return;
    default: return;   /* waiting for an answer, or disposed */
    }
}

void wComSegmentSender_Work(wComSegmentSender *sender, uint64_t now)
{
    if (!sender || sender->state == wComSegmentSender_State_Dispose || !sender->carried)
        return;
    if (sender->deadline == 0) {
        wComSegmentSender_ArmDeadline(sender, now);
    } else if (now < sender->deadline) {
        if (sender->nextActionAt && now < sender->nextActionAt)
            return;
    } else if (sender->state != wComSegmentSender_State_Remove) {
        sender->state = wComSegmentSender_State_Timeout;
    }
    sender->nextActionAt = 0;
    wComSegmentSender_Act(sender, now);
}

static int wComSegmentSender_Removed(wComSegmentSender *sender, int32_t event)
{
    if (event == ComMessage_Event_REMOVED)
        sender->inFlight = 0;
    return 0;
}

static int wComSegmentSender_RequestAnswered(wComSegmentSender *sender, ComMessage *reply, uint64_t now)
{
    uint8_t success = 0, allowed = 0, reason = 0;
    if (Buffer_ReadUInt8(&reply->body, &success) != 0) {
        NLOG_ERR(TAG, "wComSegment_RequestCallback: Buffer_Read success error!");
    } else if (Buffer_ReadUInt8(&reply->body, &allowed) != 0) {
        NLOG_ERR(TAG, "wComSegment_RequestCallback: Buffer_Read allow error!");
    } else if (success == 0 && allowed == 0) {
        wComSegmentSender_ArmDeadline(sender, now);
        sender->state = wComSegmentSender_State_Transfer;
        return 1;
    } else if (Buffer_ReadUInt8(&reply->body, &reason) != 0) {
        NLOG_ERR(TAG, "wComSegment_RequestCallback: Buffer_Read reason error!");
    } else if (success == 0 && allowed == 1 && reason < 4) {
        ComMessage_EventCallback(sender->carried, ComMessage_Event_ERROR, NULL, now);
    }
    wComSegmentSender_After(sender, wComSegmentSender_State_Request, now, wComSegment_RETRY_LONG);
    return 0;
}

int wComSegmentSender_RequestCallback(void *context, int32_t event, ComMessage *message, ComMessage *reply,
                                      uint64_t now)
{
    (void)message;
    wComSegmentSender *sender = (wComSegmentSender *)context;
    if (!sender->carried)
        return wComSegmentSender_Removed(sender, event);
    switch (event) {
    case ComMessage_Event_RESPONSE:
        return reply ? wComSegmentSender_RequestAnswered(sender, reply, now) : 0;
    case ComMessage_Event_ERROR:
        NLOG_ERR(TAG, "wComSegmentSender_RequestCallback: ComMessage_Event_ERROR");
        /* fall through */
    case ComMessage_Event_TIMEOUT:
        wComSegmentSender_After(sender, wComSegmentSender_State_Request, now, wComSegment_RETRY_LONG);
        return 0;
    default:
        return wComSegmentSender_Removed(sender, event);
    }
}

static int wComSegmentSender_TransferAnswered(wComSegmentSender *sender, ComMessage *reply, uint64_t now)
{
    uint8_t success = 0;
    uint32_t stored = 0;
    if (Buffer_ReadUInt8(&reply->body, &success) != 0) {
        NLOG_ERR(TAG, "wComSegmentSender_TransferCallback: Buffer_Read success error!");
    } else if (Buffer_ReadUInt32(&reply->body, &stored) != 0) {
        NLOG_ERR(TAG, "wComSegmentSender_TransferCallback: Buffer_Read bytesWritten error!");
    } else if (success == 0 && stored > 0 && stored <= sender->chunk &&
               Buffer_ForwardRead(&sender->carried->body, stored) == 0) {
        wComSegmentSender_ArmDeadline(sender, now);
        sender->state = wComSegmentSender_State_Transfer;
        return 1;
    }
    /* A refusal, or a count beyond the chunk sent (it would skip bytes the
     * receiver never got). */
    wComSegmentSender_After(sender, wComSegmentSender_State_Error, now, wComSegment_RETRY_SHORT);
    return 0;
}

int wComSegmentSender_TransferCallback(void *context, int32_t event, ComMessage *message, ComMessage *reply,
                                       uint64_t now)
{
    (void)message;
    wComSegmentSender *sender = (wComSegmentSender *)context;
    if (!sender->carried)
        return wComSegmentSender_Removed(sender, event);
    switch (event) {
    case ComMessage_Event_RESPONSE:
        return reply ? wComSegmentSender_TransferAnswered(sender, reply, now) : 0;
    case ComMessage_Event_ERROR:
        NLOG_ERR(TAG, "wComSegmentSender_TransferCallback: ComMessage_Event_ERROR");
        /* fall through */
    case ComMessage_Event_TIMEOUT:
        wComSegmentSender_After(sender, wComSegmentSender_State_Transfer, now, wComSegment_RETRY_SHORT);
        return 0;
    default:
        return wComSegmentSender_Removed(sender, event);
    }
}

int wComSegmentSender_ConfirmCallback(void *context, int32_t event, ComMessage *message, ComMessage *reply,
                                      uint64_t now)
{
    (void)message;
    wComSegmentSender *sender = (wComSegmentSender *)context;
    if (!sender->carried)
        return wComSegmentSender_Removed(sender, event);
    uint8_t answer = 0;
    switch (event) {
    case ComMessage_Event_RESPONSE:
        if (!reply)
            return 0;
        if (Buffer_ReadUInt8(&reply->body, &answer) != 0) {
            NLOG_ERR(TAG, "wComSegmentSender_ConfirmCallback: Buffer_Read success error!");
            wComSegmentSender_After(sender, wComSegmentSender_State_Confirm, now, wComSegment_RETRY_SHORT);
            return 0;
        }
        if (answer == 0) {
            sender->state = wComSegmentSender_State_Done;
            return 1;
        }
        /* The receiver lacks bytes: the exchange starts over from the
         * request and sends the whole body again. */
        Buffer_ResetRead(&sender->carried->body);
        wComSegmentSender_After(sender, wComSegmentSender_State_Request, now, wComSegment_RETRY_SHORT);
        return 1;
    case ComMessage_Event_ERROR:
    case ComMessage_Event_TIMEOUT:
        wComSegmentSender_After(sender, wComSegmentSender_State_Confirm, now, wComSegment_RETRY_SHORT);
        return 0;
    default:
        return wComSegmentSender_Removed(sender, event);
    }
}

void wComSegmentSender_RemoveCallbacks(wComSegmentSender *sender, void *context)
{
    if (sender && sender->carried)
        ComMessage_RemoveCallback(sender->carried, context);
}

void wComSegmentSender_Dispose(wComSegmentSender *sender)
{
    if (sender)
        sender->state = wComSegmentSender_State_Dispose;
}

void wComSegmentSender_DisposePtr(wComSegmentSender **sender)
{
    if (!sender || !*sender)
        return;
    wComSegmentSender *self = *sender;
    wComTransport *transport = wComSegmentSender_Transport(self);
    /* Segments still in the queue must not call back into a freed sender,
     * and a carried message left SEGMENTED would stay queued for ever. */
    if (transport)
        wComTransport_RemoveCallbacks(transport, self);
    if (self->carried && self->carried->state == ComMessage_State_SEGMENTED)
        self->carried->state = ComMessage_State_REMOVE;
    self->state = wComSegmentSender_State_Dispose;
    WAllocator_Free(self);
    *sender = NULL;
}

/* ---- Receiver -------------------------------------------------------------- */

static int wComSegment_IsRequest(const ComMessage *segment)
{
    return segment->segment.address == 0 && segment->segment.size != 0;
}

int wComSegmentReceiver_Initialize(wComSegmentReceiver *receiver, struct wComDevice *device, ComMessage *segment)
{
    if (!receiver || !segment || !wComSegment_IsRequest(segment))
        return -1;
    memset(receiver, 0, sizeof(*receiver));
    receiver->device = device;
    receiver->state = wComSegmentReceiver_State_Initiated;
    receiver->timeout = wComSegment_RECEIVER_TIMEOUT;
    return 0;
}

int wComSegmentReceiver_InitializePtr(struct wComDevice *device, ComMessage *segment, wComSegmentReceiver **out)
{
    if (!out)
        return -2;
    *out = NULL;
    wComSegmentReceiver *receiver = (wComSegmentReceiver *)WAllocator_Alloc(sizeof(wComSegmentReceiver));
    if (!receiver)
        return -1;
    if (wComSegmentReceiver_Initialize(receiver, device, segment) != 0) {
        WAllocator_Free(receiver);
        return -2;
    }
    *out = receiver;
    return 0;
}

static wComTransport *wComSegmentReceiver_Transport(wComSegmentReceiver *receiver)
{
    return receiver->device ? receiver->device->transport : NULL;
}

/* The local request a segmented reply answers, looked up again each time:
 * one the transport no longer holds (or is removing) is forgotten. */
static ComMessage *wComSegmentReceiver_Pending(wComSegmentReceiver *receiver)
{
    if (!receiver->pendingRequest)
        return NULL;
    ComMessage *request = NULL;
    if (wComTransport_GetRequestMessage(wComSegmentReceiver_Transport(receiver), receiver->message, &request) != 0 ||
        request != receiver->pendingRequest || request->state == ComMessage_State_REMOVE) {
        receiver->pendingRequest = NULL;
        receiver->requestHeld = 0;
        return NULL;
    }
    return request;
}

static void wComSegmentReceiver_HoldRequest(wComSegmentReceiver *receiver, uint64_t now)
{
    ComMessage *request = wComSegmentReceiver_Pending(receiver);
    if (!request)
        return;
    if (request->state != ComMessage_State_SEGMENTED) {
        request->state = ComMessage_State_SEGMENTED;
        receiver->requestHeld = 1;
    }
    ComMessage_EventCallback(request, ComMessage_Event_SEGMENTEDRESPONSE, receiver->message, now);
    request->time = now;
}

static void wComSegmentReceiver_ReleaseRequest(wComSegmentReceiver *receiver, uint64_t now)
{
    ComMessage *request = wComSegmentReceiver_Pending(receiver);
    if (request && receiver->requestHeld) {
        request->state = ComMessage_State_WAITING;
        request->time = now;
    }
    receiver->requestHeld = 0;
}

static int wComSegmentReceiver_Answer(wComSegmentReceiver *receiver, ComMessage *segment, const uint8_t *body,
                                      uint32_t length, const char *what)
{
    ComMessage *answer = NULL;
    if (wComDevice_CreateResponseMessage(receiver->device, (int32_t)length, segment, &answer) != 0) {
        NLOG_ERR(TAG, "Failed to initialize wComSegment. Failed to create %s message!", what);
        return -2;
    }
    Buffer_AddBuffer(&answer->body, body, length);
    if (wComDevice_SendMessage(receiver->device, answer, wComSegment_ANSWER_TIMEOUT, 1) != 0) {
        wComDevice_DestroyMessage(receiver->device, answer);
        NLOG_ERR(TAG, "Failed to initialize wComSegment. Failed to add %s message to queue!", what);
        return -3;
    }
    return 1;
}

static void wComSegmentReceiver_CopyHeader(ComMessage *message, const ComMessage *segment)
{
    message->highSpeed = segment->highSpeed;
    message->proto = segment->proto;
    message->content = segment->content;
    message->sequence = segment->sequence;
    message->network = segment->network;
    message->src = segment->src;
    message->dst = segment->dst;
    message->function = segment->function;
    message->channel = segment->channel;
    message->method = segment->method;
    message->segment = segment->segment;
    message->hops = segment->hops;
    message->retry = segment->retry;
    message->cryptography = segment->cryptography;
    memcpy(message->signerId, segment->signerId, sizeof(message->signerId));
}

/* The request answer code (0 accepted). */
static uint8_t wComSegmentReceiver_Open(wComSegmentReceiver *receiver, ComMessage *segment, uint64_t now)
{
    uint8_t version = 0, type = 0;
    if (Buffer_ReadUInt8(&segment->body, &version) != 0)
        return wComSegment_Request_NO_VERSION;
    if (version != wComSegment_VERSION)
        return wComSegment_Request_BAD_VERSION;
    if (Buffer_ReadUInt8(&segment->body, &type) != 0 || type >= ComMessage_Type_COUNT)
        return wComSegment_Request_BAD_TYPE;
    /* The body is allocated before any of it arrives: a size no message of
     * this system reaches is refused as memory it will not give. */
    if (segment->segment.size > wComSegment_MAX_SIZE ||
        ComMessage_InitializePtr(type, (int32_t)segment->segment.size, &receiver->message) != 0)
        return wComSegment_Request_NO_MEMORY;
    ComMessage *message = receiver->message;
    wComSegmentReceiver_CopyHeader(message, segment);
    uint32_t timeout = 0;
    if (Buffer_ReadComValue(&segment->body, &message->id) == 0 && Buffer_ReadUInt32(&segment->body, &timeout) == 0)
        receiver->timeout = timeout;
    receiver->state = wComSegmentReceiver_State_Requested;
    if (message->type != ComMessage_Type_Response)
        return wComSegment_Request_OK;
    ComMessage *request = NULL;
    if (wComTransport_GetRequestMessage(wComSegmentReceiver_Transport(receiver), message, &request) != 0 ||
        request->state == ComMessage_State_REMOVE) {
        receiver->state = wComSegmentReceiver_State_Error;
        return wComSegment_Request_NO_REQUEST;
    }
    receiver->pendingRequest = request;
    wComSegmentReceiver_HoldRequest(receiver, now);
    return wComSegment_Request_OK;
}

static int wComSegmentReceiver_OnRequest(wComSegmentReceiver *receiver, ComMessage *segment, uint64_t now)
{
    uint8_t code;
    if (!receiver->message)
        code = wComSegmentReceiver_Open(receiver, segment, now);
    else if (receiver->state == wComSegmentReceiver_State_Requested || receiver->state == wComSegmentReceiver_State_Receiving)
        code = wComSegment_Request_OK;
    else
        code = wComSegment_Request_NO_REQUEST;
    const uint8_t accepted[2] = {0, 0};
    int result = code == wComSegment_Request_OK ? wComSegmentReceiver_Answer(receiver, segment, accepted, 2, "response")
                                                : wComSegmentReceiver_Answer(receiver, segment, &code, 1, "response");
    if (result == 1) {
        receiver->deadline = wComSegment_After(now, receiver->timeout);
        ComMessage *request = wComSegmentReceiver_Pending(receiver);
        if (request)
            request->time = now;
    }
    return result;
}

/* Sets the reassembled body's content length (within its storage). */
static void wComSegmentReceiver_SetLength(Buffer *body, uint32_t length)
{
    Buffer_Reset(body);
    Buffer_ForwardWrite(body, length);
}

/* Stores a chunk: the bytes written, or 0 when it lies outside the
 * announced body or leaves a gap after what is stored. */
static uint32_t wComSegmentReceiver_Store(wComSegmentReceiver *receiver, uint32_t offset, Buffer *chunk)
{
    ComMessage *message = receiver->message;
    uint64_t end = (uint64_t)offset + chunk->unread;
    if (chunk->unread == 0 || offset > receiver->received || end > message->segment.size)
        return 0;
    int written = Buffer_WriteBuffer(&message->body, offset, Buffer_GetReadPtr(chunk), chunk->unread);
    if (written <= 0)
        return 0;
    if (offset + (uint32_t)written > receiver->received)
        receiver->received = offset + (uint32_t)written;
    wComSegmentReceiver_SetLength(&message->body, offset + (uint32_t)written);
    return (uint32_t)written;
}

static int wComSegmentReceiver_OnTransfer(wComSegmentReceiver *receiver, ComMessage *segment, uint64_t now)
{
    if (!receiver->message) {
        receiver->state = wComSegmentReceiver_State_Error;
        return 1;
    }
    if (receiver->state == wComSegmentReceiver_State_Initiated) {
        NLOG_WRN(TAG, "Warning! SegmentReceiver received transfer segment before request message!");
        receiver->state = wComSegmentReceiver_State_Error;
        return 1;
    }
    if (receiver->state != wComSegmentReceiver_State_Requested && receiver->state != wComSegmentReceiver_State_Receiving) {
        NLOG_WRN(TAG, "Warning! SegmentReceiver received transfer segment when Segment is in state: %s!",
                 wComSegmentReceiver_State_PRI[receiver->state]);
        return 1;
    }
    receiver->state = wComSegmentReceiver_State_Receiving;
    uint8_t version = 0, answer[5] = {0};
    uint32_t length = 1;
    if (Buffer_ReadUInt8(&segment->body, &version) != 0) {
        answer[0] = wComSegment_Transfer_NO_VERSION;
    } else if (version != wComSegment_VERSION) {
        answer[0] = wComSegment_Transfer_BAD_VERSION;
    } else {
        uint32_t stored = wComSegmentReceiver_Store(receiver, segment->segment.address - 1, &segment->body);
        if (stored == 0) {
            NLOG_ERR(TAG, "Failed to write received segment into buffer! Errorocode: %i", -1);
            answer[0] = wComSegment_Transfer_NOT_STORED;
        } else {
            Buffer out;
            Buffer_Set(&out, answer, sizeof(answer));
            Buffer_AddUInt8(&out, wComSegment_Transfer_OK);
            Buffer_AddUInt32(&out, stored);
            length = sizeof(answer);
        }
    }
    int result = wComSegmentReceiver_Answer(receiver, segment, answer, length, "SegmentTransfer response");
    receiver->deadline = wComSegment_After(now, receiver->timeout);
    wComSegmentReceiver_HoldRequest(receiver, now);
    return result;
}

static void wComSegmentReceiver_Deliver(wComSegmentReceiver *receiver, uint64_t now)
{
    ComMessage *message = receiver->message;
    wComSegmentReceiver_SetLength(&message->body, message->segment.size);
    message->state = ComMessage_State_RECEIVED;
    receiver->delivered = 1;
    wComSegmentReceiver_ReleaseRequest(receiver, now);
    wComTransport_MessageReceived(wComSegmentReceiver_Transport(receiver), message, now);
}

static int wComSegmentReceiver_OnConfirm(wComSegmentReceiver *receiver, ComMessage *segment, uint64_t now)
{
    if (!receiver->message) {
        receiver->state = wComSegmentReceiver_State_Error;
        return 1;
    }
    uint8_t version = 0, code = wComSegment_Confirm_OK;
    int open = receiver->state == wComSegmentReceiver_State_Requested || receiver->state == wComSegmentReceiver_State_Receiving;
    if (Buffer_ReadUInt8(&segment->body, &version) != 0)
        code = wComSegment_Confirm_MISSING;
    else if (version != wComSegment_VERSION)
        code = wComSegment_Confirm_BAD_VERSION;
    else if (receiver->delivered)
        code = wComSegment_Confirm_OK;
    else if (!open || receiver->received < receiver->message->segment.size)
        /* Never delivered with bytes that did not arrive, and never
         * reported delivered when it was not. */
        code = wComSegment_Confirm_MISSING;
    else
        wComSegmentReceiver_Deliver(receiver, now);
    int result = wComSegmentReceiver_Answer(receiver, segment, &code, 1, "confirm");
    if (code == wComSegment_Confirm_OK && result == 1) {
        if (open)
            receiver->state = wComSegmentReceiver_State_Done;
        receiver->deadline = wComSegment_After(now, receiver->timeout);
    }
    return result;
}

int wComSegmentReceiver_MessageReceived(wComSegmentReceiver *receiver, ComMessage *segment, uint64_t now)
{
    if (!receiver || !segment)
        return 1;
    uint32_t address = segment->segment.address, size = segment->segment.size;
    if (address == 0 && size != 0)
        return wComSegmentReceiver_OnRequest(receiver, segment, now);
    if (address != 0 && size == 0)
        return wComSegmentReceiver_OnTransfer(receiver, segment, now);
    if (address != 0)
        return wComSegmentReceiver_OnConfirm(receiver, segment, now);
    if (!receiver->message)
        receiver->state = wComSegmentReceiver_State_Error;
    return 1;
}

void wComSegmentReceiver_Work(wComSegmentReceiver *receiver, uint64_t now)
{
    if (!receiver)
        return;
    if (receiver->deadline == 0)
        receiver->deadline = wComSegment_After(now, receiver->timeout);
    else if (now >= receiver->deadline && receiver->state != wComSegmentReceiver_State_Remove &&
             receiver->state != wComSegmentReceiver_State_Dispose)
        receiver->state = wComSegmentReceiver_State_Timeout;
    switch (receiver->state) {
    case wComSegmentReceiver_State_Done:
    case wComSegmentReceiver_State_Timeout:
    case wComSegmentReceiver_State_Error:
        receiver->state = wComSegmentReceiver_State_Remove;
        return;
    case wComSegmentReceiver_State_Remove:
        receiver->state = wComSegmentReceiver_State_Dispose;
        return;
    default:
        return;
    }
}

void wComSegmentReceiver_RemoveCallbacks(wComSegmentReceiver *receiver, void *context)
{
    ComMessage *request = receiver ? wComSegmentReceiver_Pending(receiver) : NULL;
    if (request)
        ComMessage_RemoveCallback(request, context);
}

void wComSegmentReceiver_Dispose(wComSegmentReceiver *receiver)
{
    if (!receiver)
        return;
    ComMessage *request = receiver->message ? wComSegmentReceiver_Pending(receiver) : NULL;
    if (request && receiver->requestHeld)
        request->state = ComMessage_State_WAITING;
    receiver->requestHeld = 0;
    receiver->pendingRequest = NULL;
    ComMessage_DisposePtr(&receiver->message);
}

void wComSegmentReceiver_DisposePtr(wComSegmentReceiver **receiver)
{
    if (!receiver || !*receiver)
        return;
    wComSegmentReceiver_Dispose(*receiver);
    WAllocator_Free(*receiver);
    *receiver = NULL;
}
