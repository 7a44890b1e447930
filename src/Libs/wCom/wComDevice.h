/* One addressable endpoint on a wComTransport: a device id and a network
 * id, the sessions that talk through it and the segment senders and
 * receivers of its large messages. The transport owns the devices it
 * creates, steps them, asks them for outgoing messages and offers them the
 * received messages addressed to them.
 *
 * Every message the device produces carries its device id as src and its
 * network id as network. */
#pragma once

#include "Libs/Communication/ComMessage.h"
#include "Libs/Communication/ComValue.h"
#include "Libs/LinkedList/LinkedList.h"
#include "Libs/wCom/wComLayer.h"

#include <stdint.h>

struct wComTransport;

typedef struct wComDevice {
    uint8_t removed;                    /* set by wComDevice_Dispose; the transport then frees it */
    struct wComTransport *transport;    /* none: every send fails */
    ComValue networkId;                 /* NONE unless given */
    ComValue deviceId;                  /* given, or a random UUID */
    wComUpperLayer upper;               /* filled by the device's owner */
    uint8_t answersDeviceRequests;      /* "Discover" and "Sign" */
    LinkedList sessions;                /* wComSession, not owned */
    LinkedListNode *sessionCursor;      /* next session asked by NextMessage; NULL: the upper layer */
    uint64_t nextSessionWork;           /* monotonic ms */
    LinkedList receivers;               /* wComSegmentReceiver, owned */
    LinkedList senders;                 /* wComSegmentSender, owned */
} wComDevice;

/* 0. A NULL or NONE device id becomes a new random UUID. */
int wComDevice_Initialize(wComDevice *device, struct wComTransport *transport, ComValue *deviceId, ComValue *networkId);
/* 0, -1 no memory, -2 initialisation failed. */
int wComDevice_InitializePtr(struct wComTransport *transport, ComValue *deviceId, ComValue *networkId, wComDevice **out);
/* Marks the device for removal only; the transport's work step frees it. */
void wComDevice_Dispose(wComDevice *device);
/* Detaches the sessions, frees the segment senders and receivers, clears
 * the removal mark. */
void wComDevice_Cleanup(wComDevice *device);
/* Cleanup, then frees the record and clears the pointer. */
void wComDevice_DisposePtr(wComDevice **device);

/* Layer calls made by the transport.
 * NextMessage: 1 when out holds a produced message, else 0.
 * MessageReceived: 1 taken, the upper layer's result when it went there,
 * else 0. */
void wComDevice_Work(wComDevice *device, uint64_t now);
int wComDevice_NextMessage(wComDevice *device, ComMessage *out, uint64_t now);
int wComDevice_MessageReceived(wComDevice *device, ComMessage *message, uint64_t now);
