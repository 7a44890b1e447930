#include "Libs/Bridge/Bridge.h"

#include "Libs/NLog/NLog.h"
#include "Libs/WAllocator/WAllocator.h"

#include <string.h>

static const char *const INTERFACE_TAG = "BridgeInterface";
static const char *const LOCAL_NAME = "BUS";
static const char *const DEFAULT_INTERFACE_NAME = "interface";
static const char *const DEFAULT_BUS_NAME = "MainBus";

static void Bridge_SetUInt64(ComValue *value, uint64_t number)
{
    ComValue_Clear(value);
    value->type = UI64;
    value->length = sizeof(number);
    memcpy(value->value, &number, sizeof(number));
}

static uint64_t Bridge_GetUInt64(const ComValue *value)
{
    uint64_t number;
    memcpy(&number, value->value, sizeof(number));
    return number;
}

static char *Bridge_CopyText(const char *text)
{
    size_t length = strlen(text);
    char *copy = (char *)WAllocator_Alloc(length + 1);
    if (copy)
        memcpy(copy, text, length + 1);
    return copy;
}

/* ---- Interface ---------------------------------------------------------- */

int BridgeInterface_Initialize(BridgeInterface *interface, Bridge *bus, const char *name, int32_t isLocal)
{
    if (!interface)
        return -1;
    memset(interface, 0, sizeof(*interface));
    interface->name = Bridge_CopyText(name && name[0] ? name : DEFAULT_INTERFACE_NAME);
    if (!interface->name)
        return -1;
    if (ComMessage_Initialize(&interface->pulled, ComMessage_Type_NONE, -1) != 0) {
        WAllocator_Free(interface->name);
        interface->name = NULL;
        return -1;
    }
    interface->bus = bus;
    interface->isLocal = isLocal;
    interface->queueLimit = BridgeInterface_QUEUE_LIMIT;
    interface->enabled = 1;
    Queue_Init(&interface->outbound);
    LinkedList_Initialize(&interface->routes);
    Bridge_SetUInt64(&interface->sequence, 0);
    return 0;
}

int BridgeInterface_InitializePtr(Bridge *bus, const char *name, int32_t isLocal, BridgeInterface **out)
{
    if (!out)
        return -2;
    *out = NULL;
    BridgeInterface *interface = (BridgeInterface *)WAllocator_Alloc(sizeof(BridgeInterface));
    if (!interface)
        return -1;
    if (BridgeInterface_Initialize(interface, bus, name, isLocal) != 0) {
        WAllocator_Free(interface);
        return -2;
    }
    *out = interface;
    return 0;
}

void BridgeInterface_SetEnabled(BridgeInterface *interface, uint8_t enabled)
{
    if (interface)
        interface->enabled = enabled ? 1 : 0;
}

void BridgeInterface_SetNetworkID(BridgeInterface *interface, ComValue *networkId)
{
    if (!interface)
        return;
    if (networkId)
        interface->networkId = *networkId;
    else
        ComValue_Clear(&interface->networkId);
}

int BridgeInterface_MessageReceived(void *context, ComMessage *message, uint64_t now)
{
    BridgeInterface *interface = (BridgeInterface *)context;
    if (!interface || !message || !interface->enabled || !interface->bus)
        return 0;
    /* A message that has crossed four links is never forwarded again, so a
     * loop of buses cannot circulate it for ever. */
    if (message->hops >= Bridge_HOP_LIMIT)
        return 0;
    return Bridge_MessageReceived(interface->bus, interface, message, now);
}

int BridgeInterface_NextMessage(void *context, ComMessage *out, uint64_t now)
{
    (void)now;
    BridgeInterface *interface = (BridgeInterface *)context;
    if (!interface || !out || !interface->enabled)
        return 0;
    ComMessage *copy = (ComMessage *)Queue_Pop(&interface->outbound);
    if (!copy)
        return 0;
    int copied = ComMessage_Copy(out, copy);
    ComMessage_DisposePtr(&copy);
    if (copied != 0) {
        ComMessage_Reset(out);
        interface->dropped++;
        return 0;
    }
    return 1;
}

int BridgeInterface_GetMaxSize(void *context, ComMessage *message)
{
    BridgeInterface *interface = (BridgeInterface *)context;
    return wComLowerLayer_GetMaxSize(interface ? &interface->lower : NULL, message);
}

static void BridgeInterface_DropOldest(BridgeInterface *interface)
{
    ComMessage *oldest = (ComMessage *)Queue_Pop(&interface->outbound);
    if (!oldest)
        return;
    ComMessage_DisposePtr(&oldest);
    interface->dropped++;
}

/* The copy holds only what is left to read, so a message handed on after its
 * header was parsed carries just its payload. */
static ComMessage *BridgeInterface_CopyUnread(ComMessage *message)
{
    uint32_t unread = message->body.unread;
    ComMessage *copy = NULL;
    if (ComMessage_InitializePtr(message->type, (int32_t)unread, &copy) != 0)
        return NULL;
    ComMessage_Set(copy, message);
    if (unread && Buffer_AddBuffer(&copy->body, Buffer_GetReadPtr(&message->body), unread) != 0) {
        ComMessage_DisposePtr(&copy);
        return NULL;
    }
    return copy;
}

int BridgeInterface_QueueMessage(BridgeInterface *interface, ComMessage *message, uint64_t now)
{
    if (!interface || !message || !interface->enabled)
        return 0;
    if (interface->upper.MessageReceived)
        return interface->upper.MessageReceived(interface->upper.context, message, now);
    ComMessage *copy = BridgeInterface_CopyUnread(message);
    if (!copy) {
        interface->dropped++;
        return 0;
    }
    /* A far side that stopped fetching loses its oldest messages first; the
     * newest are the ones still worth sending when it comes back. */
    if (interface->queueLimit > 0 && interface->outbound.count >= interface->queueLimit)
        BridgeInterface_DropOldest(interface);
    if (!Queue_Enqueue(&interface->outbound, copy)) {
        NLOG_ERR(INTERFACE_TAG, "BridgeInput message lost! Failed to queue!");
        ComMessage_DisposePtr(&copy);
        interface->dropped++;
        return 0;
    }
    return 1;
}

/* The pulled message is reused for every pull; nothing of the previous
 * message's header may go out with the next one. */
static void BridgeInterface_ClearPulled(BridgeInterface *interface)
{
    Buffer body = interface->pulled.body;
    ComMessage_Clear(&interface->pulled);
    interface->pulled.body = body;
    Buffer_Reset(&interface->pulled.body);
}

void BridgeInterface_Work(BridgeInterface *interface, uint64_t now)
{
    if (!interface || !interface->enabled || !interface->upper.NextMessage || !interface->bus)
        return;
    BridgeInterface_ClearPulled(interface);
    if (interface->upper.NextMessage(interface->upper.context, &interface->pulled, now) < 1)
        return;
    interface->pulled.sequence = interface->sequence;
    ComValue_Increment(&interface->sequence, 1.0);
    Bridge_MessageReceived(interface->bus, interface, &interface->pulled, now);
}

void BridgeInterface_ClearQueue(BridgeInterface *interface)
{
    if (!interface)
        return;
    ComMessage *copy;
    while ((copy = (ComMessage *)Queue_Pop(&interface->outbound)) != NULL)
        ComMessage_DisposePtr(&copy);
}

int BridgeInterface_GetRoute(BridgeInterface *interface, ComValue *network, ComValue *source, BridgeRoute **out)
{
    if (out)
        *out = NULL;
    if (!interface || !network || !source)
        return 1;
    for (LinkedListNode *node = LinkedList_GetFirstNode(&interface->routes); node; node = node->next) {
        BridgeRoute *route = (BridgeRoute *)node->data;
        if (ComValue_Compare(&route->network, network) != 0 || ComValue_Compare(&route->source, source) != 0)
            continue;
        if (out)
            *out = route;
        return 0;
    }
    return 1;
}

int BridgeInterface_SetRoute(BridgeInterface *interface, ComMessage *message, BridgeRoute **out)
{
    if (out)
        *out = NULL;
    if (!interface || !message || message->network.type == NONE || message->src.type == NONE)
        return -1;
    uint64_t sequence = message->sequence.type == UI64 ? Bridge_GetUInt64(&message->sequence) : 0;
    BridgeRoute *route = NULL;
    if (BridgeInterface_GetRoute(interface, &message->network, &message->src, &route) == 0) {
        if (out)
            *out = route;
        if (sequence < route->sequence)
            return 2;
        if (message->hops < route->hops) {
            route->hops = message->hops;
            route->sequence = sequence;
            route->time = message->time;
            ComMessage_Print("Updated route", message);
        }
        return 1;
    }
    route = (BridgeRoute *)WAllocator_Alloc(sizeof(BridgeRoute));
    if (!route)
        return -2;
    route->network = message->network;
    route->source = message->src;
    route->hops = message->hops;
    route->sequence = sequence;
    route->time = message->time;
    if (LinkedList_AddLast(&interface->routes, route) != 0) {
        WAllocator_Free(route);
        return -2;
    }
    ComMessage_Print("Adding route", message);
    if (out)
        *out = route;
    return 0;
}

void BridgeInterface_RemoveRoute(BridgeInterface *interface, BridgeRoute *route)
{
    if (!interface || !route)
        return;
    if (LinkedList_Remove(&interface->routes, route))
        WAllocator_Free(route);
}

static void BridgeInterface_ClearRoutes(BridgeInterface *interface)
{
    BridgeRoute *route;
    while ((route = (BridgeRoute *)LinkedList_RemoveFirst(&interface->routes)) != NULL)
        WAllocator_Free(route);
    LinkedList_Dispose(&interface->routes);
}

void BridgeInterface_Dispose(BridgeInterface *interface)
{
    if (!interface)
        return;
    ComMessage_Dispose(&interface->pulled);
    BridgeInterface_ClearQueue(interface);
    Queue_Dispose(&interface->outbound);
    BridgeInterface_ClearRoutes(interface);
    WAllocator_Free(interface->name);
    interface->name = NULL;
    memset(&interface->upper, 0, sizeof(interface->upper));
    memset(&interface->lower, 0, sizeof(interface->lower));
    interface->bus = NULL;
}

void BridgeInterface_DisposePtr(BridgeInterface **interface)
{
    if (!interface || !*interface)
        return;
    BridgeInterface_Dispose(*interface);
    WAllocator_Free(*interface);
    *interface = NULL;
}

/* ---- Bus ---------------------------------------------------------------- */

int Bridge_Initialize(Bridge *bus, ComValue *name)
{
    if (!bus)
        return -1;
    memset(bus, 0, sizeof(*bus));
    if (name && name->type != NONE)
        bus->name = *name;
    else
        ComValue_SetString(&bus->name, DEFAULT_BUS_NAME, 0);
    LinkedList_Initialize(&bus->interfaces);
    if (Bridge_CreateInterface(bus, LOCAL_NAME, 1, &bus->local) != 0)
        return -1;
    if (wComTransport_InitializePtr(&bus->transport) != 0) {
        Bridge_DestroyInterface(bus, &bus->local);
        return -2;
    }
    bus->local->upper.context = bus->transport;
    bus->local->upper.NextMessage = wComTransport_NextMessage;
    bus->local->upper.MessageReceived = wComTransport_MessageReceived;
    bus->local->upper.Hook = NULL;
    bus->transport->lower.context = bus;
    bus->transport->lower.GetMaxSize = Bridge_GetMaxSize;
    return 0;
}

int Bridge_InitializePtr(ComValue *name, Bridge **out)
{
    if (!out)
        return -2;
    *out = NULL;
    Bridge *bus = (Bridge *)WAllocator_Alloc(sizeof(Bridge));
    if (!bus)
        return -1;
    if (Bridge_Initialize(bus, name) != 0) {
        LinkedList_Dispose(&bus->interfaces);
        WAllocator_Free(bus);
        return -2;
    }
    *out = bus;
    return 0;
}

int Bridge_CreateInterface(Bridge *bus, const char *name, int32_t isLocal, BridgeInterface **out)
{
    if (out)
        *out = NULL;
    if (!bus)
        return -1;
    BridgeInterface *interface = NULL;
    if (BridgeInterface_InitializePtr(bus, name, isLocal, &interface) != 0)
        return -1;
    if (LinkedList_AddLast(&bus->interfaces, interface) != 0) {
        BridgeInterface_DisposePtr(&interface);
        return -2;
    }
    if (out)
        *out = interface;
    return 0;
}

void Bridge_DestroyInterface(Bridge *bus, BridgeInterface **interface)
{
    if (!interface || !*interface)
        return;
    BridgeInterface *gone = *interface;
    *interface = NULL;
    if (bus) {
        LinkedList_Remove(&bus->interfaces, gone);
        if (bus->local == gone)
            bus->local = NULL;
    }
    BridgeInterface_DisposePtr(&gone);
}

int Bridge_MessageReceived(Bridge *bus, BridgeInterface *from, ComMessage *message, uint64_t now)
{
    if (!bus || !message)
        return 0;
    if (message->network.type == NONE && message->dst.type == NONE)
        return 0;
    uint32_t readAt = Buffer_GetReadAddress(&message->body);
    LinkedListNode *node = LinkedList_GetFirstNode(&bus->interfaces);
    while (node) {
        LinkedListNode *next = node->next;
        BridgeInterface *interface = (BridgeInterface *)node->data;
        if (interface != from) {
            BridgeInterface_QueueMessage(interface, message, now);
            Buffer_SetReadAddress(&message->body, readAt);
        }
        node = next;
    }
    return 1;
}

int Bridge_GetMaxSize(void *context, ComMessage *message)
{
    Bridge *bus = (Bridge *)context;
    int smallest = Bridge_MAX_SIZE;
    if (!bus)
        return smallest;
    for (LinkedListNode *node = LinkedList_GetFirstNode(&bus->interfaces); node; node = node->next) {
        int size = BridgeInterface_GetMaxSize(node->data, message);
        if (size < smallest)
            smallest = size;
    }
    return smallest;
}

int Bridge_NextMessage(void *bus, ComMessage *out, uint64_t now)
{
    (void)bus;
    (void)out;
    (void)now;
    return 0;
}

void Bridge_Work(Bridge *bus, uint64_t now)
{
    if (!bus)
        return;
    wComTransport_Work(bus->transport, now);
    LinkedListNode *node = LinkedList_GetFirstNode(&bus->interfaces);
    while (node) {
        LinkedListNode *next = node->next;
        BridgeInterface_Work((BridgeInterface *)node->data, now);
        node = next;
    }
}

int Bridge_GetBestInterface(Bridge *bus, ComMessage *message, BridgeInterface **out)
{
    if (out)
        *out = NULL;
    if (!bus || !message)
        return 1;
    BridgeInterface *best = NULL;
    BridgeRoute *bestRoute = NULL;
    for (LinkedListNode *node = LinkedList_GetFirstNode(&bus->interfaces); node; node = node->next) {
        BridgeInterface *interface = (BridgeInterface *)node->data;
        BridgeRoute *route = NULL;
        if (interface->isLocal || BridgeInterface_GetRoute(interface, &message->network, &message->dst, &route) != 0)
            continue;
        if (bestRoute && (route->hops > bestRoute->hops || (route->hops == bestRoute->hops && route->time >= bestRoute->time)))
            continue;
        best = interface;
        bestRoute = route;
    }
    if (!best)
        return 1;
    if (out)
        *out = best;
    return 0;
}

void Bridge_Dispose(Bridge *bus)
{
    if (!bus)
        return;
    Bridge_DestroyInterface(bus, &bus->local);
    wComTransport_DisposePtr(&bus->transport);
    /* The owners of the remaining interfaces destroy them later; they must
     * not reach back into a bus that is gone. */
    BridgeInterface *interface;
    while ((interface = (BridgeInterface *)LinkedList_RemoveFirst(&bus->interfaces)) != NULL)
        interface->bus = NULL;
    LinkedList_Dispose(&bus->interfaces);
}

void Bridge_DisposePtr(Bridge **bus)
{
    if (!bus || !*bus)
        return;
    Bridge_Dispose(*bus);
    WAllocator_Free(*bus);
    *bus = NULL;
}
