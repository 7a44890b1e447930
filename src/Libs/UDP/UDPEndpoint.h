/* wCom messages between controllers on the local network as UDP datagrams:
 * one data frame of the link framing (wComLink.h) per datagram, nothing
 * before or after it. An endpoint takes the place of a link in a wCom
 * stack: its owner puts a network layer on top through upper and gives
 * that layer {endpoint, UDP*_GetMaxSize} as its lower record.
 *
 * The multicast endpoint (UDPMulticast.h) joins a group and sends to it;
 * the broadcast endpoint (UDPBroadcast.h) listens on and sends to
 * 255.255.255.255. Both run the same small socket state machine, one step
 * per call, that receives once or sends once in turn and, after any socket
 * error, closes both sockets and starts over after a pause. There are no
 * keep-alives and no dead time-out; a datagram that cannot be sent is lost.
 *
 * A received datagram is checked in a fixed order (size, marker, header
 * CRC, exact frame size, body CRC) and the first failure is logged and
 * drops it. Its true size is taken from the kernel, so a datagram longer
 * than a frame can be is refused even though only 507 bytes are read.
 *
 * Single thread: the endpoint's task and its owner step it; the sockets
 * are non-blocking. */
#pragma once

#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/wCom/wComLayer.h"
#include "Libs/wCom/wComLink.h"
#include "Libs/wString/wString.h"

#include <netinet/in.h>
#include <stdint.h>

enum UDPEndpoint_Kind : uint8_t {
    UDPEndpoint_Kind_Multicast = 0,
    UDPEndpoint_Kind_Broadcast = 1
};

enum UDPEndpoint_State : int32_t {
    UDPEndpoint_State_Start = 1,
    UDPEndpoint_State_OpenReceive = 2,
    UDPEndpoint_State_OpenSend = 3,
    UDPEndpoint_State_Receive = 4,
    UDPEndpoint_State_Send = 5,
    UDPEndpoint_State_Error = 6,
    UDPEndpoint_State_Wait = 7,
    UDPEndpoint_State_Close = 8
};

/* errorStage: the set-up step that failed last. */
enum UDPEndpoint_ErrorStage : int32_t {
    UDPEndpoint_Error_SendSocket = 1,       /* send socket, or its broadcast option */
    UDPEndpoint_Error_Join = 3,             /* joining the multicast group */
    UDPEndpoint_Error_Bind = 4,
    UDPEndpoint_Error_ReceiveOption = 5,    /* address reuse (multicast), broadcast (broadcast) */
    UDPEndpoint_Error_ReceiveSocket = 6
};

constexpr uint32_t UDPEndpoint_MIN_DATAGRAM = wComLink_HEADER_SIZE;      /* 5 */
constexpr uint32_t UDPEndpoint_MAX_DATAGRAM = wComLink_MAX_FRAME;        /* 507 */
constexpr int UDPEndpoint_DEFAULT_MAX_SIZE = 200;
constexpr uint64_t UDPMulticast_RETRY_MS = 4000;
constexpr uint64_t UDPBroadcast_RETRY_MS = 1000;

typedef struct UDPEndpoint {
    StateMachineTask *task;             /* "UDPMulticast" or "UDPBroadcast" */
    int32_t state;                      /* UDPEndpoint_State */
    wString address;                    /* as given: the group; unused by broadcast */
    uint16_t port;
    uint64_t retryAt;                   /* monotonic ms: a failed endpoint starts over */
    int32_t receiveSocket;              /* -1 closed */
    struct sockaddr_in bindAddress;
    socklen_t bindAddressLength;
    int32_t sendSocket;                 /* -1 closed */
    struct sockaddr_in destination;
    socklen_t destinationLength;
    wComUpperLayer upper;               /* written by the owner */
    wComLinkSizeOverride sizeOverride;  /* empty: 200 */
    int32_t errorStage;                 /* UDPEndpoint_ErrorStage */
    int32_t errorCode;                  /* errno of that failure */
    uint8_t kind;                       /* UDPEndpoint_Kind */
} UDPEndpoint;

/* The shared engine; the kind-named functions of UDPMulticast.h and
 * UDPBroadcast.h are what owners call. */
void UDPEndpoint_Work(UDPEndpoint *endpoint, uint64_t now);
int UDPEndpoint_GetMaxSize(void *endpoint, struct ComMessage *message);   /* override's answer, else 200 */
void UDPEndpoint_HandlePacket(UDPEndpoint *endpoint, uint8_t *body, uint32_t length, uint64_t now);
/* 0; -1 no memory for the address text or the task. Sockets closed, state
 * Start; the destination and bind addresses must be filled by the kind. */
int UDPEndpoint_Initialize(UDPEndpoint *endpoint, uint8_t kind, const char *address, uint16_t port,
                           StateMachineTaskFunc taskFunc);
void UDPEndpoint_Dispose(UDPEndpoint *endpoint);
void UDPEndpoint_DisposePtr(UDPEndpoint **endpoint);      /* also frees the record; nothing for an empty pointer */
