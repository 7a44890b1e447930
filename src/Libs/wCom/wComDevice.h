/* One addressable endpoint on a wComTransport: a device id and a network
 * id, the sessions that talk through it and the segment senders and
 * receivers of its large messages. The transport owns the devices it
 * creates, steps them, asks them for outgoing messages and offers them the
 * received messages addressed to them.
 *
 * Received messages: a ServiceRequest "Discover" or "Sign" is answered by
 * the device itself (and then still routed), segment traffic goes to the
 * segment receivers, everything else to the first session of equal
 * function and channel (an AES-encrypted message also to a session of that
 * function without a channel), else to the upper record (never Service
 * traffic, types 1 to 4).
 *
 * Sent messages get the device id as src; a body longer than the
 * transport's maximum size minus 12 goes through a segment sender.
 *
 * Ownership: the device does not own its sessions (their creators dispose
 * them; cleaning the device only detaches them); it owns its segment
 * senders and receivers. Every message the device produces carries its
 * device id as src and its network id as network. */
#pragma once

#include "Libs/Communication/ComMessage.h"
#include "Libs/Communication/ComValue.h"
#include "Libs/LinkedList/LinkedList.h"
#include "Libs/wCom/wComLayer.h"

#include <stdint.h>

struct wComTransport;
struct wComSession;
struct wComSegmentSender;
struct wComSegmentReceiver;

/* Body bytes a message gives up to the segment header before a body counts
 * as too long for one transport message. */
constexpr int32_t wComDevice_SEGMENT_HEADROOM = 12;
constexpr uint64_t wComDevice_SESSION_WORK_INTERVAL = 100;   /* ms between the sessions' work steps */
constexpr uint64_t wComDevice_REPLY_TIMEOUT = 1000;          /* "Discover" and "Sign" replies */
constexpr uint32_t wComDevice_SIGNATURE_ROOM = 1024;
constexpr uint32_t wComDevice_SIGNATURE_LONG = 256;        /* travels with the length byte 0 */
/* Segment receivers one device keeps at a time: each may hold an announced
 * body, so a peer opening transfers it never finishes cannot take more. */
constexpr int32_t wComDevice_MAX_RECEIVERS = 8;

typedef struct wComDevice {
    uint8_t removed;                    /* set by wComDevice_Dispose; the transport then frees it */
    struct wComTransport *transport;    /* none: every send fails */
    ComValue networkId;                 /* NONE unless given */
    ComValue deviceId;                  /* given, or a random UUID */
    wComUpperLayer upper;               /* filled by the device's owner; Hook is never called */
    uint8_t answersDeviceRequests;      /* "Discover" and "Sign" */
    LinkedList sessions;                /* wComSession, creation order, not owned */
    LinkedListNode *sessionCursor;      /* next session asked by NextMessage; NULL: the upper layer */
    uint64_t nextSessionWork;           /* monotonic ms */
    LinkedList receivers;               /* wComSegmentReceiver, owned */
    LinkedList senders;                 /* wComSegmentSender, owned */
} wComDevice;

/* Life cycle */
/* 0. A NULL or NONE device id becomes a new random UUID. */
int wComDevice_Initialize(wComDevice *device, struct wComTransport *transport, ComValue *deviceId, ComValue *networkId);
/* 0, -1 no memory, -2 initialisation failed. */
int wComDevice_InitializePtr(struct wComTransport *transport, ComValue *deviceId, ComValue *networkId, wComDevice **out);
/* Marks the device for removal only; the transport's work step frees it. */
void wComDevice_Dispose(wComDevice *device);
/* Detaches the sessions (their device becomes NULL), frees the segment
 * senders and receivers, clears the removal mark. */
void wComDevice_Cleanup(wComDevice *device);
/* Cleanup, then frees the record and clears the pointer. */
void wComDevice_DisposePtr(wComDevice **device);
/* Replaces the network id; every session sends its keep-alive next. */
void wComDevice_SetNetworkID(wComDevice *device, ComValue *networkId);

/* Layer calls made by the transport.
 * NextMessage: 1 when out holds a produced message, else 0.
 * MessageReceived: 1 a session or segment receiver took it, the upper
 * layer's result when it went there, else 0. */
void wComDevice_Work(wComDevice *device, uint64_t now);
int wComDevice_NextMessage(wComDevice *device, ComMessage *out, uint64_t now);
int wComDevice_MessageReceived(wComDevice *device, ComMessage *message, uint64_t now);

/* Messages */
/* A queued message with protocol 1, src the device id, network the network
 * id. 0, -1 the transport refused (queue full, no memory), -2 no transport. */
int wComDevice_CreateMessage(wComDevice *device, int32_t type, int32_t bodySize, ComMessage **out);
/* The reply to a received request: 0, -2 no transport, else the transport's
 * wComTransport_CreateReponseMessage result. */
int wComDevice_CreateResponseMessage(wComDevice *device, int32_t bodySize, ComMessage *request, ComMessage **out);
/* Gives an unsent message back to the transport. */
void wComDevice_DestroyMessage(wComDevice *device, ComMessage *message);
/* 0 queued or handed to a segment sender (the message is then theirs);
 * 1 not in state INIT; 2 needs segmenting and the device id is NONE; 3
 * needs segmenting and the destination is NONE; -1 no segment sender; -2
 * no transport; -3 the transport refused. On any result but 0 the message
 * is still the caller's. */
int wComDevice_SendMessage(wComDevice *device, ComMessage *message, uint64_t timeout, int32_t retries);
/* Frees this context's callback slots on every message in flight: the
 * segment senders' messages, the receivers' pending requests, the queue. */
void wComDevice_RemoveCallbacks(wComDevice *device, void *context);

/* Sessions. Function, channel and remote may be NULL (NONE). */
/* 0, -1 no session made, -2 listing failed (the session is disposed). */
int wComDevice_CreateSession(wComDevice *device, const char *utilizer, ComValue *function, ComValue *channel,
                             ComValue *remote, struct wComSession **out);
/* 0 found, 1 none: utilizer text (when given), function, channel and remote equal. */
int wComDevice_GetSession(wComDevice *device, const char *utilizer, ComValue *function, ComValue *channel,
                          ComValue *remote, struct wComSession **out);
/* Unlinks the session (not disposed) and restarts the NextMessage cycle. */
void wComDevice_RemoveSession(wComDevice *device, struct wComSession *session);
/* RemoveSession, then wComSession_Dispose. */
void wComDevice_DestroySession(wComDevice *device, struct wComSession *session);

/* Segments */
/* 0; -1 not a first segment request, a receiver too many, or no memory;
 * -2 listing failed (disposed). */
int wComDevice_CreateReceiverSegment(wComDevice *device, ComMessage *segment, struct wComSegmentReceiver **out);
/* 0 found, 1 none: the receiver of the same segment id and source. */
int wComDevice_GetReceiverSegment(wComDevice *device, ComMessage *segment, struct wComSegmentReceiver **out);
/* 0, -1 no sender made, -2 listing failed or no transport. A NULL segment id
 * takes the transport's next one. */
int wComDevice_CreateSenderSegment(wComDevice *device, ComValue *segmentId, ComMessage *message,
                                   struct wComSegmentSender **out);
/* 0 found, 1 none. */
int wComDevice_GetSenderSegment(wComDevice *device, ComValue *segmentId, struct wComSegmentSender **out);
