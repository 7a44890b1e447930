/* Messages too large for one transport message travel in pieces: a
 * wComSegmentSender of the sending device announces the message (type, id,
 * total size, time-out), sends its body in consecutive chunks, each
 * answered before the next goes, and confirms; the wComSegmentReceiver of
 * the receiving device puts the body together and, on the confirm, delivers
 * the whole message through the transport as if it had come in one piece.
 * All pieces are SegmentRequests (11) answered by SegmentResponses (12).
 *
 * Kinds of segment, told apart by the header's segment fields:
 *   request   address 0,              size = body length: 1, type, id, u32 receiver time-out
 *   transfer  address 1 + offset,     size 0:             1, chunk
 *   confirm   address 1,              size = body length: 1
 *
 * The sender reports to the carried message's callbacks: SEGMENTED,
 * REQUESTING, TRANSFERING, then CONFIRMED, TIMEOUT or ERROR; then it hands
 * the message back to the transport (a ServiceRequest, Ack or Request to
 * WAITING for its answer, anything else to REMOVE). A receiver reports
 * SEGMENTEDRESPONSE to the local request a segmented reply answers.
 *
 * Limits: an announced body above 64 KiB is refused, every chunk must lie
 * inside the announced body and continue what was stored, and a body is
 * delivered only when every byte of it arrived.
 *
 * The device owns its senders and receivers and frees them once they reach
 * their Dispose state. Single thread. */
#pragma once

#include "Libs/Communication/ComMessage.h"
#include "Libs/Communication/ComValue.h"

#include <stdint.h>

struct wComDevice;

enum wComSegmentSender_State {
    wComSegmentSender_State_Initiated = 0,
    wComSegmentSender_State_Request = 1,
    wComSegmentSender_State_Requesting = 2,
    wComSegmentSender_State_Transfer = 3,
    wComSegmentSender_State_Transfering = 4,
    wComSegmentSender_State_Confirm = 5,
    wComSegmentSender_State_Confirming = 6,
    wComSegmentSender_State_Done = 7,
    wComSegmentSender_State_Timeout = 8,
    wComSegmentSender_State_Error = 9,
    wComSegmentSender_State_Remove = 10,
    wComSegmentSender_State_Dispose = 11,
    wComSegmentSender_State_COUNT
};
extern const char *const wComSegmentSender_State_PRI[wComSegmentSender_State_COUNT];

enum wComSegmentReceiver_State {
    wComSegmentReceiver_State_Initiated = 0,
    wComSegmentReceiver_State_Requested = 1,
    wComSegmentReceiver_State_Receiving = 2,
    wComSegmentReceiver_State_Done = 3,
    wComSegmentReceiver_State_Timeout = 4,
    wComSegmentReceiver_State_Error = 5,
    wComSegmentReceiver_State_Remove = 6,
    wComSegmentReceiver_State_Dispose = 7,
    wComSegmentReceiver_State_COUNT
};
extern const char *const wComSegmentReceiver_State_PRI[wComSegmentReceiver_State_COUNT];

/* Why a peer denied a request (byte 0, byte 1, reason). */
enum wComSegmentSender_DeniedReason {
    wComSegmentSender_Denied_NoReason = 0,
    wComSegmentSender_Denied_OutOfMemory = 1,
    wComSegmentSender_Denied_TooLarge = 2,
    wComSegmentSender_Denied_UnSupported = 3,
};
extern const char *const wComSegmentSender_DeniedReason_PRI[4];

constexpr uint8_t wComSegment_VERSION = 1;
constexpr int32_t wComSegment_REQUEST_BODY = 128;
constexpr uint64_t wComSegment_DEADLINE_BASE = 2000;    /* + 2 x time-out */
constexpr uint32_t wComSegment_RECEIVER_TIMEOUT = 2000; /* until the request gives its own */
constexpr uint64_t wComSegment_MIN_TIMEOUT = 100;
/* The largest body a receiver reassembles: the receiver allocates what the
 * request announces before a byte of it has arrived. */
constexpr uint32_t wComSegment_MAX_SIZE = 64 * 1024;

/* Request answers (one byte after a refusal). */
enum wComSegment_RequestAnswer {
    wComSegment_Request_OK = 0,
    wComSegment_Request_NO_VERSION = 2,
    wComSegment_Request_BAD_VERSION = 3,
    wComSegment_Request_BAD_TYPE = 4,
    wComSegment_Request_NO_MEMORY = 5,
    wComSegment_Request_NO_REQUEST = 6,   /* no pending request for a reply, or the exchange is past receiving */
};
enum wComSegment_TransferAnswer {
    wComSegment_Transfer_OK = 0,
    wComSegment_Transfer_NO_VERSION = 1,
    wComSegment_Transfer_BAD_VERSION = 2,
    wComSegment_Transfer_NOT_STORED = 3,
};
enum wComSegment_ConfirmAnswer {
    wComSegment_Confirm_OK = 0,
    wComSegment_Confirm_MISSING = 1,      /* no version byte, or body bytes never arrived */
    wComSegment_Confirm_BAD_VERSION = 2,
};

typedef struct wComSegmentSender {
    uint8_t inFlight;               /* one of its segments is in the transport */
    struct wComDevice *device;
    ComValue segmentId;
    ComMessage *carried;            /* in the transport's queue, SEGMENTED until handed back */
    int32_t state;                  /* wComSegmentSender_State */
    uint64_t nextActionAt;          /* 0 none */
    uint64_t deadline;              /* 0 not armed */
    uint32_t chunk;                 /* bytes of the transfer in flight; an answer never moves on further */
} wComSegmentSender;

typedef struct wComSegmentReceiver {
    struct wComDevice *device;
    ComMessage *message;            /* the reassembled message, owned */
    int32_t state;                  /* wComSegmentReceiver_State */
    uint64_t deadline;              /* 0 not armed */
    uint32_t timeout;               /* ms */
    ComMessage *pendingRequest;     /* the local request a segmented reply answers */
    uint8_t requestHeld;            /* this receiver put that request into SEGMENTED */
    uint32_t received;              /* body bytes stored from the start without a gap */
    uint8_t delivered;              /* the whole message went to the transport */
} wComSegmentReceiver;

/* Sender */
/* 0, -1 no segment id or message. Puts the message into SEGMENTED. */
int wComSegmentSender_Initialize(wComSegmentSender *sender, struct wComDevice *device, ComValue *segmentId,
                                 ComMessage *carried);
/* 0, -1 no memory, -2 initialisation failed. */
int wComSegmentSender_InitializePtr(struct wComDevice *device, ComValue *segmentId, ComMessage *carried,
                                    wComSegmentSender **out);
void wComSegmentSender_Work(wComSegmentSender *sender, uint64_t now);
int wComSegmentSender_RequestCallback(void *context, int32_t event, ComMessage *message, ComMessage *reply,
                                      uint64_t now);
int wComSegmentSender_TransferCallback(void *context, int32_t event, ComMessage *message, ComMessage *reply,
                                       uint64_t now);
int wComSegmentSender_ConfirmCallback(void *context, int32_t event, ComMessage *message, ComMessage *reply,
                                      uint64_t now);
void wComSegmentSender_RemoveCallbacks(wComSegmentSender *sender, void *context);
void wComSegmentSender_Dispose(wComSegmentSender *sender);       /* state 11 only */
void wComSegmentSender_DisposePtr(wComSegmentSender **sender);   /* never frees the carried message */

/* Receiver */
/* 0, -1 the segment is not a request (address not 0 or size 0). */
int wComSegmentReceiver_Initialize(wComSegmentReceiver *receiver, struct wComDevice *device, ComMessage *segment);
/* 0, -1 no memory, -2 not a request. */
int wComSegmentReceiver_InitializePtr(struct wComDevice *device, ComMessage *segment, wComSegmentReceiver **out);
/* 1 handled; -2 no answer could be made; -3 the device refused the answer
 * (both logged). */
int wComSegmentReceiver_MessageReceived(wComSegmentReceiver *receiver, ComMessage *segment, uint64_t now);
void wComSegmentReceiver_Work(wComSegmentReceiver *receiver, uint64_t now);
void wComSegmentReceiver_RemoveCallbacks(wComSegmentReceiver *receiver, void *context);
/* Gives a request it held back to WAITING and releases the message. */
void wComSegmentReceiver_Dispose(wComSegmentReceiver *receiver);
void wComSegmentReceiver_DisposePtr(wComSegmentReceiver **receiver);
