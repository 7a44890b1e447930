/* The message bus: a bus (Bridge) joins message paths through its
 * interfaces, and a message that arrives on one interface is offered to all
 * the others (flooding; the route table is kept but not consulted). Every
 * bus has one local interface, "BUS", whose far side is the bus's own
 * wComTransport: the devices and sessions of the controller live there.
 *
 * An interface joins its far side in one of two ways:
 *  - push: the far side's message path sits in the interface's upper
 *    record; messages for it are delivered at once (not copied), messages
 *    from it are pulled by BridgeInterface_Work and stamped with the
 *    interface's UI64 sequence. The local interface works this way.
 *  - poll: the upper record stays empty and the far side calls
 *    BridgeInterface_MessageReceived, BridgeInterface_NextMessage and
 *    BridgeInterface_GetMaxSize itself; messages for it wait as copies in
 *    the outbound queue. The cloud interface works this way.
 *
 * A message handed in from the poll side that has crossed four links (hop
 * count 4 as received) is never forwarded again.
 *
 * Single thread: the bus task and the far sides' own tasks run one after
 * the other on the task worker. */
#pragma once

#include "Libs/Communication/ComMessage.h"
#include "Libs/Communication/ComValue.h"
#include "Libs/LinkedList/LinkedList.h"
#include "Libs/LinkedList/Queue.h"
#include "Libs/wCom/wComLayer.h"
#include "Libs/wCom/wComTransport.h"

#include <stdint.h>

constexpr uint8_t Bridge_HOP_LIMIT = 4;
constexpr int32_t BridgeInterface_QUEUE_LIMIT = 512;
constexpr int Bridge_MAX_SIZE = 500;

struct Bridge;

typedef struct BridgeRoute {
    ComValue network;
    ComValue source;
    uint8_t hops;
    uint64_t sequence;
    uint64_t time;                  /* the message time when the route last improved */
} BridgeRoute;

typedef struct BridgeInterface {
    struct Bridge *bus;
    int32_t isLocal;                /* 1 the local interface "BUS" */
    ComValue networkId;             /* stored for the owner; the bus never reads it */
    char *name;                     /* owned copy; "interface" when none was given */
    int32_t queueLimit;             /* outbound copies held at most; 0 or less: no limit */
    uint8_t enabled;                /* 0: takes and gives nothing */
    wComUpperLayer upper;           /* push side; empty for the poll side */
    wComLowerLayer lower;           /* the far side's size answer */
    Queue outbound;                 /* ComMessage copies, oldest first */
    ComMessage pulled;              /* the message being pulled, growing body */
    LinkedList routes;              /* BridgeRoute, owned */
    ComValue sequence;              /* UI64, the next one to stamp */
    uint32_t dropped;               /* messages lost here: overflow or no memory */
} BridgeInterface;

typedef struct Bridge {
    ComValue name;                  /* STRING, "MainBus" when none was given */
    LinkedList interfaces;          /* BridgeInterface, the local one first */
    BridgeInterface *local;         /* "BUS", owned */
    wComTransport *transport;       /* owned */
} Bridge;

/* Bus.
 * Initialize: 0, -1 the local interface could not be made, -2 no transport.
 * InitializePtr: 0, -1 no memory, -2 failed. */
int Bridge_Initialize(Bridge *bus, ComValue *name);
int Bridge_InitializePtr(ComValue *name, Bridge **bus);
/* Creates and appends an interface: 0, -1 not made, -2 could not be listed. */
int Bridge_CreateInterface(Bridge *bus, const char *name, int32_t isLocal, BridgeInterface **out);
/* Unlinks and disposes the interface and clears the pointer. */
void Bridge_DestroyInterface(Bridge *bus, BridgeInterface **interface);
/* Floods the message to every interface but the one it came from:
 * 1 offered, 0 dropped (neither network nor dst). */
int Bridge_MessageReceived(Bridge *bus, BridgeInterface *from, ComMessage *message, uint64_t now);
/* wComLowerLayer slot for the transport (context: the bus): the smallest
 * size of all interfaces, never above 500. */
int Bridge_GetMaxSize(void *bus, ComMessage *message);
/* A bus itself produces nothing: 0. */
int Bridge_NextMessage(void *bus, ComMessage *out, uint64_t now);
/* The transport's step, then each interface's in list order. */
void Bridge_Work(Bridge *bus, uint64_t now);
/* Destroys the local interface and the transport and empties the interface
 * list; the other interfaces belong to their creators, who must still
 * destroy them (they forget the bus). */
void Bridge_Dispose(Bridge *bus);
void Bridge_DisposePtr(Bridge **bus);

/* Interface.
 * Initialize: 0, -1 no memory for its name or pulled message.
 * InitializePtr: 0, -1 no memory, -2 failed. */
int BridgeInterface_Initialize(BridgeInterface *interface, Bridge *bus, const char *name, int32_t isLocal);
int BridgeInterface_InitializePtr(Bridge *bus, const char *name, int32_t isLocal, BridgeInterface **out);
void BridgeInterface_SetEnabled(BridgeInterface *interface, uint8_t enabled);
void BridgeInterface_SetNetworkID(BridgeInterface *interface, ComValue *networkId);   /* NULL clears */

/* Poll side, as wComUpperLayer slots of the far side (context: the
 * interface) and its size answer.
 * MessageReceived: 1 offered to the bus, 0 not (disabled, or 4 hops).
 * NextMessage: 1 out holds the oldest outbound copy (freed), 0 disabled
 * or empty.
 * GetMaxSize: the lower record's answer, 500 when empty. */
int BridgeInterface_MessageReceived(void *interface, ComMessage *message, uint64_t now);
int BridgeInterface_NextMessage(void *interface, ComMessage *out, uint64_t now);
int BridgeInterface_GetMaxSize(void *interface, ComMessage *message);

/* Delivers a message to the far side: push side the far side's result;
 * poll side 1 copied into outbound (a full queue first drops its oldest
 * copy), 0 disabled or the copy could not be made or queued (counted in
 * dropped). */
int BridgeInterface_QueueMessage(BridgeInterface *interface, ComMessage *message, uint64_t now);
/* Push side: pulls one message, stamps the sequence, offers it to the bus. */
void BridgeInterface_Work(BridgeInterface *interface, uint64_t now);
void BridgeInterface_ClearQueue(BridgeInterface *interface);

/* Route table.
 * GetRoute: 0 found, 1 none.
 * SetRoute: 0 added, 1 known, 2 stale (older sequence), -1 no network or
 * no src, -2 no memory.
 * GetBestInterface: 0 found, 1 none. */
int BridgeInterface_GetRoute(BridgeInterface *interface, ComValue *network, ComValue *source, BridgeRoute **out);
int BridgeInterface_SetRoute(BridgeInterface *interface, ComMessage *message, BridgeRoute **out);
void BridgeInterface_RemoveRoute(BridgeInterface *interface, BridgeRoute *route);
int Bridge_GetBestInterface(Bridge *bus, ComMessage *message, BridgeInterface **out);

/* Frees the pulled body, every outbound copy, the routes and the name, and
 * forgets the bus. */
void BridgeInterface_Dispose(BridgeInterface *interface);
void BridgeInterface_DisposePtr(BridgeInterface **interface);
