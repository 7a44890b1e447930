/* The reliability layer of a wCom stack. The transport owns the queue of
 * messages its endpoints create: it gives each an id, sends them in order,
 * resends them on a timer, pairs every received reply with the request it
 * answers, reports to the request's callbacks, times requests out and
 * confirms the replies and acknowledgements it receives. Received messages
 * that answer nothing go to the devices on the transport, or else to its
 * upper layer.
 *
 * Exchanges (queued type -> the type that answers it):
 *   2 ServiceRequest -> 3 ServiceResponse -> 4 ConfirmServiceResponse
 *   6 Ack -> 7 ConfirmAck
 *   8 Request -> 9 Response -> 10 ConfirmResponse
 *   11 SegmentRequest -> 12 SegmentResponse -> 13 ConfirmSegmentResponse
 *      (12 and 13 only with an equal segment id)
 *
 * Ownership: every message made by wComTransport_CreateMessage,
 * wComTransport_CreateReponseMessage or wComTransport_CopyMessage sits in
 * the queue and belongs to the transport; the work step frees it once it is
 * REMOVE. A message whose send fails (result 1) is still the caller's to
 * give back with wComTransport_DestroyMessage; never free a queued message
 * directly.
 *
 * Events on a queued message, in order: SENT, RESENT for each resend, then
 * one of RESPONSE (possibly several for a request sent to everyone),
 * CONFIRMED, TIMEOUT, DONE or ERROR, and last REMOVED. A request whose last
 * resend goes unanswered ends with TIMEOUT at its deadline, never with a
 * bare REMOVED. Receivers confirm only responses of the wCom protocol, so a
 * response (3, 9, 12) of any other protocol is done once it is sent (DONE
 * after its last resend when it has tries) instead of waiting for a
 * confirmation that never comes. A request answered while it is SEGMENTED
 * is marked answered; its segment sender then ends it.
 *
 * Single thread: callbacks run inside NextMessage, MessageReceived and
 * Work; a callback may create and send messages but must not free the
 * message it is called for. Every time is monotonic ms as 64 bits, taken
 * from the now each call is given. */
#pragma once

#include "Libs/Communication/ComMessage.h"
#include "Libs/Communication/ComValue.h"
#include "Libs/LinkedList/LinkedList.h"
#include "Libs/wCom/wComLayer.h"

#include <stdint.h>

struct wComDevice;

constexpr int32_t wComTransport_QUEUE_LIMIT = 256;
/* Places only service traffic (types 1 to 4) may take, so that a flood of
 * requests never blocks the confirmations and service answers. */
constexpr int32_t wComTransport_SERVICE_RESERVE = 32;
constexpr uint64_t wComTransport_MIN_TIMEOUT = 100;
constexpr uint64_t wComTransport_CONFIRM_TIMEOUT = 1000;
/* Body of the scratch message the upper layer or a device fills when the
 * queue is idle. */
constexpr int32_t wComTransport_UPPER_BODY_SIZE = 500;

typedef struct wComTransport {
    wComUpperLayer upper;           /* last resort for outgoing and incoming messages */
    wComLowerLayer lower;           /* GetMaxSize; empty: 500 */
    LinkedList queue;               /* ComMessage, owned, creation order (resends move to the end) */
    int32_t queueLimit;             /* 256 */
    uint16_t nextMessageId;         /* wraps */
    ComValue segmentId;             /* UI16, last given out */
    LinkedList devices;             /* wComDevice, owned */
    LinkedListNode *deviceCursor;   /* device asked next by NextMessage; NULL: the upper layer first */
} wComTransport;

/* 0. */
int wComTransport_Initialize(wComTransport *transport);
/* 0, -1 no memory, -2 failed. */
int wComTransport_InitializePtr(wComTransport **transport);

/* The lower layer's answer, 500 when the lower record is empty. */
int wComTransport_GetMaxSize(wComTransport *transport, ComMessage *message);
/* nextMessageId, then increments it. */
uint16_t wComTransport_GetNextMessageID(wComTransport *transport);
/* Increments segmentId and copies it out; the first id is UI16 1. */
void wComTransport_GetNextSegmentID(wComTransport *transport, ComValue *out);

/* A queued message in state INIT with the next id (UI16). Body size: 0 none,
 * negative a 64-byte growing body, positive a fixed body.
 * 0, 1 queue full, -1 no memory, -2 could not be queued. */
int wComTransport_CreateMessage(wComTransport *transport, int32_t type, int32_t bodySize, ComMessage **out);
/* The queued reply to a received Request (-> Response), SegmentRequest
 * (-> SegmentResponse) or ServiceRequest (-> ServiceResponse): the request's
 * id, src and dst swapped, and its sequence, network, function, channel,
 * method and segment fields. 0, 1 queue full, -1 no memory, -2 the request
 * is of another type, -3 could not be queued. */
int wComTransport_CreateReponseMessage(wComTransport *transport, int32_t bodySize, ComMessage *request, ComMessage **out);
/* A queued copy of message, id included (ComMessage_Copy). 0, -1. */
int wComTransport_CopyMessage(wComTransport *transport, ComMessage *message, ComMessage **out);

/* Queues a message created here for sending: time = the monotonic clock
 * now, time-out at least 100 ms, tries kept when 2 or more (else 0: no
 * resends; above 255 held to 255, what the resend count holds), the first
 * resend at time + time-out / tries. 0 queued; 1 the message is not in
 * state INIT or is not in this transport's queue (it stays the caller's). */
int wComTransport_SendMessage(wComTransport *transport, ComMessage *message, uint64_t timeout, int32_t tries);
/* State REMOVE; the next work step fires REMOVED and frees it. Nothing for
 * a message that is not queued here. */
void wComTransport_DestroyMessage(wComTransport *transport, ComMessage *message);
/* Frees every callback slot with this context on every queued message. */
void wComTransport_RemoveCallbacks(wComTransport *transport, void *context);

/* The queued request a reply answers: 0 found, 1 none. */
int wComTransport_GetRequestMessage(wComTransport *transport, ComMessage *reply, ComMessage **request);

/* wComUpperLayer slots for the layer below; the context is the transport.
 * NextMessage: 1 when out holds a message to send, else 0.
 * MessageReceived: 1 taken, 0 an unmatched reply, -3 nobody took it. */
int wComTransport_NextMessage(void *transport, ComMessage *out, uint64_t now);
int wComTransport_MessageReceived(void *transport, ComMessage *message, uint64_t now);

/* The queue step (resends, time-outs, removals), then the devices' steps. */
void wComTransport_Work(wComTransport *transport, uint64_t now);

/* Devices. Ids are ComValues; NONE (or NULL) is "none".
 * Create: 0, -1 no device, -2 could not be listed (released again).
 * Get: 0 found, 1 none (a device marked for removal is not found).
 * Remove: marks the device and clears the caller's pointer; the next work
 * step cleans, unlinks and releases it. Until then it neither sends nor
 * receives. */
int wComTransport_CreateDevice(wComTransport *transport, ComValue *deviceId, ComValue *networkId, struct wComDevice **out);
int wComTransport_GetDevice(wComTransport *transport, ComValue *deviceId, ComValue *networkId, struct wComDevice **out);
void wComTransport_RemoveDevice(wComTransport *transport, struct wComDevice **device);

/* Releases every device and frees every queued message without events. */
void wComTransport_Dispose(wComTransport *transport);
void wComTransport_DisposePtr(wComTransport **transport);
