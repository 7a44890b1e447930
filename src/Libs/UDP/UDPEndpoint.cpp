#include "Libs/UDP/UDPEndpoint.h"

#include "Libs/Communication/ComMessage.h"
#include "Libs/NLog/NLog.h"
#include "Libs/WAllocator/WAllocator.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static const char *TAG_MULTICAST = "UDPMulticast";
static const char *TAG_BROADCAST = "UDPBroadcast";

constexpr uint32_t UDPEndpoint_ADDRESS_CAPACITY = 16;

static const char *UDPEndpoint_Tag(const UDPEndpoint *endpoint)
{
    return endpoint->kind == UDPEndpoint_Kind_Multicast ? TAG_MULTICAST : TAG_BROADCAST;
}

int UDPEndpoint_Initialize(UDPEndpoint *endpoint, uint8_t kind, const char *address, uint16_t port,
                           StateMachineTaskFunc taskFunc)
{
    memset(endpoint, 0, sizeof(*endpoint));
    endpoint->kind = kind;
    endpoint->state = UDPEndpoint_State_Start;
    endpoint->port = port;
    endpoint->receiveSocket = -1;
    endpoint->sendSocket = -1;
    if (wString_Initialize(&endpoint->address, UDPEndpoint_ADDRESS_CAPACITY) != 0 ||
        wString_Set(&endpoint->address, address) != 0) {
        wString_Dispose(&endpoint->address);
        return -1;
    }
    endpoint->task = StateMachineWorker_CreateTask(endpoint, taskFunc, UDPEndpoint_Tag(endpoint), nullptr);
    if (endpoint->task == nullptr) {
        wString_Dispose(&endpoint->address);
        return -1;
    }
    return 0;
}

static void UDPEndpoint_CloseSocket(int32_t *socketFd, int shutDown)
{
    if (*socketFd < 0)
        return;
    if (shutDown)
        shutdown(*socketFd, SHUT_RDWR);
    close(*socketFd);
    *socketFd = -1;
}

void UDPEndpoint_Dispose(UDPEndpoint *endpoint)
{
    if (endpoint == nullptr)
        return;
    UDPEndpoint_CloseSocket(&endpoint->receiveSocket, 1);
    UDPEndpoint_CloseSocket(&endpoint->sendSocket, 1);
    if (endpoint->task != nullptr)
        StateMachineWorker_DeleteTask(endpoint->task);
    endpoint->task = nullptr;
    wString_Dispose(&endpoint->address);
}

void UDPEndpoint_DisposePtr(UDPEndpoint **endpoint)
{
    if (endpoint == nullptr || *endpoint == nullptr)
        return;
    UDPEndpoint_Dispose(*endpoint);
    WAllocator_Free(*endpoint);
    *endpoint = nullptr;
}

int UDPEndpoint_GetMaxSize(void *context, struct ComMessage *message)
{
    UDPEndpoint *endpoint = (UDPEndpoint *)context;
    if (endpoint->sizeOverride.GetMaxSize != nullptr)
        return endpoint->sizeOverride.GetMaxSize(endpoint->sizeOverride.context, message);
    return UDPEndpoint_DEFAULT_MAX_SIZE;
}

void UDPEndpoint_HandlePacket(UDPEndpoint *endpoint, uint8_t *body, uint32_t length, uint64_t now)
{
    if (endpoint->upper.MessageReceived == nullptr)
        return;
    ComMessage message;
    ComMessage_Clear(&message);
    message.state = ComMessage_State_RECEIVED;
    Buffer_Set(&message.body, body, length);
    Buffer_ForwardWrite(&message.body, length);
    endpoint->upper.MessageReceived(endpoint->upper.context, &message, now);
}

/* ---- set-up ---- */

static void UDPEndpoint_Fail(UDPEndpoint *endpoint, int32_t stage)
{
    endpoint->errorStage = stage;
    endpoint->errorCode = errno;
    endpoint->state = UDPEndpoint_State_Error;
}

static void UDPEndpoint_OpenReceive(UDPEndpoint *endpoint)
{
    if (endpoint->receiveSocket >= 0) {
        endpoint->state = UDPEndpoint_State_Close;
        return;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        UDPEndpoint_Fail(endpoint, UDPEndpoint_Error_ReceiveSocket);
        return;
    }
    endpoint->receiveSocket = fd;
    int on = 1;
    int option = endpoint->kind == UDPEndpoint_Kind_Multicast ? SO_REUSEADDR : SO_BROADCAST;
    if (setsockopt(fd, SOL_SOCKET, option, &on, sizeof(on)) != 0) {
        UDPEndpoint_Fail(endpoint, UDPEndpoint_Error_ReceiveOption);
        return;
    }
    if (bind(fd, (const struct sockaddr *)&endpoint->bindAddress, endpoint->bindAddressLength) != 0) {
        UDPEndpoint_Fail(endpoint, UDPEndpoint_Error_Bind);
        return;
    }
    if (endpoint->kind == UDPEndpoint_Kind_Multicast) {
        struct ip_mreq membership;
        membership.imr_multiaddr = endpoint->destination.sin_addr;
        membership.imr_interface.s_addr = htonl(INADDR_ANY);
        if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) != 0) {
            UDPEndpoint_Fail(endpoint, UDPEndpoint_Error_Join);
            return;
        }
    }
    endpoint->state = UDPEndpoint_State_OpenSend;
}

static void UDPEndpoint_OpenSend(UDPEndpoint *endpoint)
{
    if (endpoint->sendSocket >= 0) {
        endpoint->state = UDPEndpoint_State_Close;
        return;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        UDPEndpoint_Fail(endpoint, UDPEndpoint_Error_SendSocket);
        return;
    }
    endpoint->sendSocket = fd;
    int on = 1;
    if (endpoint->kind == UDPEndpoint_Kind_Multicast) {
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    } else if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0) {
        UDPEndpoint_Fail(endpoint, UDPEndpoint_Error_SendSocket);
        return;
    }
    endpoint->state = UDPEndpoint_State_Receive;
}

/* ---- traffic ---- */

static uint16_t UDPEndpoint_ReadU16(const uint8_t *at)
{
    return (uint16_t)(((uint16_t)at[0] << 8) | at[1]);
}

/* 1 when the datagram is exactly one good data frame; else its first fault
 * is logged. size is the datagram's true size, which may exceed what was
 * read into bytes. */
static int UDPEndpoint_CheckDatagram(const UDPEndpoint *endpoint, const uint8_t *bytes, size_t size)
{
    const char *tag = UDPEndpoint_Tag(endpoint);
    if (size < UDPEndpoint_MIN_DATAGRAM) {
        if (size > 0 || endpoint->kind == UDPEndpoint_Kind_Multicast)
            NLOG_ERR(tag, "Read size error (%i)!", (int)size);
        return 0;
    }
    if (bytes[0] != wComLink_MARKER_DATA) {
        NLOG_ERR(tag, "Preamble error!");
        return 0;
    }
    if (UDPEndpoint_ReadU16(bytes + 3) != wComLink_FrameCRC(bytes, 3)) {
        NLOG_ERR(tag, "CRC_HEADER ERROR!");
        return 0;
    }
    uint32_t length = UDPEndpoint_ReadU16(bytes + 1);
    size_t frameSize = length == 0 ? wComLink_HEADER_SIZE : length + wComLink_HEADER_SIZE + wComLink_CRC_SIZE;
    if (size != frameSize || size > UDPEndpoint_MAX_DATAGRAM) {
        NLOG_ERR(tag, "Size error!");
        return 0;
    }
    const uint8_t *body = bytes + wComLink_HEADER_SIZE;
    if (length != 0 && UDPEndpoint_ReadU16(body + length) != wComLink_FrameCRC(body, length)) {
        NLOG_ERR(tag, "CRC_BODY ERROR!");
        return 0;
    }
    return 1;
}

static void UDPEndpoint_Receive(UDPEndpoint *endpoint, uint64_t now)
{
    endpoint->state = UDPEndpoint_State_Send;
    uint8_t datagram[UDPEndpoint_MAX_DATAGRAM];
    /* MSG_TRUNC: the result is the datagram's whole size, so one a byte too
     * long is not mistaken for the frame it starts with. */
    ssize_t size = recv(endpoint->receiveSocket, datagram, sizeof(datagram), MSG_TRUNC);
    if (size < 0)
        return;
    if (!UDPEndpoint_CheckDatagram(endpoint, datagram, (size_t)size))
        return;
    uint32_t length = UDPEndpoint_ReadU16(datagram + 1);
    UDPEndpoint_HandlePacket(endpoint, datagram + wComLink_HEADER_SIZE, length, now);
}

static void UDPEndpoint_Send(UDPEndpoint *endpoint, uint64_t now)
{
    endpoint->state = UDPEndpoint_State_Receive;
    wComLinkBuffer frame;
    if (!wComLink_ProduceFrame(&endpoint->upper, &frame, now))
        return;
    ssize_t sent = sendto(endpoint->sendSocket, frame.bytes, frame.length, 0,
                          (const struct sockaddr *)&endpoint->destination, endpoint->destinationLength);
    /* An outright failure loses the message, as any datagram may be lost;
     * a partial one means the socket is not what it should be. */
    if (sent >= 0 && (size_t)sent != frame.length)
        endpoint->state = UDPEndpoint_State_Error;
}

/* ---- the state machine ---- */

static void UDPEndpoint_ReportError(UDPEndpoint *endpoint, uint64_t now)
{
    const char *tag = UDPEndpoint_Tag(endpoint);
    NLOG_ERR(tag, "%s_State_Error: %i (%s)", tag, (int)endpoint->errorStage, strerror(endpoint->errorCode));
    uint64_t pause = endpoint->kind == UDPEndpoint_Kind_Multicast ? UDPMulticast_RETRY_MS : UDPBroadcast_RETRY_MS;
    endpoint->retryAt = now + pause;
    endpoint->state = UDPEndpoint_State_Wait;
}

void UDPEndpoint_Work(UDPEndpoint *endpoint, uint64_t now)
{
    switch (endpoint->state) {
    case UDPEndpoint_State_Start:
        endpoint->state = UDPEndpoint_State_OpenReceive;
        break;
    case UDPEndpoint_State_OpenReceive:
        UDPEndpoint_OpenReceive(endpoint);
        break;
    case UDPEndpoint_State_OpenSend:
        UDPEndpoint_OpenSend(endpoint);
        break;
    case UDPEndpoint_State_Receive:
        UDPEndpoint_Receive(endpoint, now);
        break;
    case UDPEndpoint_State_Send:
        UDPEndpoint_Send(endpoint, now);
        break;
    case UDPEndpoint_State_Error:
        UDPEndpoint_ReportError(endpoint, now);
        break;
    case UDPEndpoint_State_Wait:
        if (now >= endpoint->retryAt)
            endpoint->state = UDPEndpoint_State_Close;
        break;
    case UDPEndpoint_State_Close:
        UDPEndpoint_CloseSocket(&endpoint->receiveSocket, 0);
        UDPEndpoint_CloseSocket(&endpoint->sendSocket, 0);
        endpoint->state = UDPEndpoint_State_Start;
        break;
    default:
        endpoint->state = UDPEndpoint_State_Error;
        break;
    }
}
