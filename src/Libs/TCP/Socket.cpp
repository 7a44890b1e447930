/*
 * Opens sockets, starts their connects and moves bytes with one system call per read or write. The
 * creating calls fill a Socket record with the descriptor, its type and the peer address; the Ptr
 * forms allocate the record and store it in *out only on success. A host name goes through the
 * resolver first, and the caller repeats the call while the name is pending. Read and write turn
 * errno into 0 for a later retry or into -1 with the failed state. Disposing closes the descriptor
 * before the record is freed.
 */
#include "Libs/TCP/Socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/un.h>
#include <unistd.h>

#include "Libs/Vexa_DNSClient/Vexa_DNSClient.h"
#include "Libs/WAllocator/WAllocator.h"

int Socket_SetNonBlocking(int fd)
{
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return -1;
    return fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 ? -1 : 0;
}

static void Socket_Clear(Socket *sock)
{
    memset(sock, 0, sizeof(*sock));
    // Must be -1 and not the zero of the memset, because 0 is a valid descriptor that
    // Socket_Disconnect would close.
    sock->fd = -1;
    sock->state = Socket_State_Idle;
}

// The record owns the descriptor from here on: Socket_Disconnect closes it.
static int Socket_Adopt(Socket *sock, int fd)
{
    int type = 0;
    socklen_t length = sizeof(type);
    // Without a known type the descriptor is taken for a stream, so a 0-byte read counts as its
    // end.
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0)
        type = SOCK_STREAM;
    sock->fd = fd;
    sock->type = type;
    sock->state = Socket_State_InUse;
    return 0;
}

int Socket_InitializeAddr(Socket *sock, int family, int type, int protocol, const struct sockaddr *address,
                          int32_t addressLength, const int *adopted)
{
    if (sock == NULL)
        return -1;
    Socket_Clear(sock);
    if (adopted != NULL)
        return Socket_Adopt(sock, *adopted);
    int fd = ::socket(family, type, protocol);
    if (fd < 0)
        return -1;
    sock->fd = fd;
    sock->type = type;
    // An address of another length is ignored and no connect is started; the copy must fit the 128
    // bytes of the field.
    if (address != NULL && addressLength >= 1 && addressLength <= (int32_t)Socket_ADDRESS_SIZE) {
        memcpy(&sock->address, address, (size_t)addressLength);
        sock->addressLength = addressLength;
    }
    // Comes before connect, which would otherwise wait for the peer's answer.
    Socket_SetNonBlocking(fd);
    /* An unfinished connect is the normal outcome here; how it ends shows
     * in the first reads and writes. */
    if (sock->addressLength > 0)
        (void)connect(fd, (const struct sockaddr *)&sock->address, (socklen_t)sock->addressLength);
    sock->state = Socket_State_Connecting;
    return 0;
}

int Socket_Initialize(Socket *sock, int type, int protocol, uint32_t address, uint16_t port, const int *adopted)
{
    struct sockaddr_in in;
    memset(&in, 0, sizeof(in));
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(address);
    in.sin_port = htons(port);
    return Socket_InitializeAddr(sock, AF_INET, type, protocol, (const struct sockaddr *)&in, sizeof(in), adopted);
}

static int Socket_Allocate(Socket **out, Socket **sock)
{
    if (out == NULL)
        return -1;
    *sock = (Socket *)WAllocator_Alloc(sizeof(Socket));
    return *sock == NULL ? -1 : 0;
}

int Socket_InitializePtr(int type, int protocol, uint32_t address, uint16_t port, const int *adopted, Socket **out)
{
    Socket *sock = NULL;
    if (Socket_Allocate(out, &sock) != 0)
        return -1;
    if (Socket_Initialize(sock, type, protocol, address, port, adopted) != 0) {
        // A failed set-up leaves no open descriptor, so freeing the record is enough.
        WAllocator_Free(sock);
        return -2;
    }
    *out = sock;
    return 0;
}

int Socket_InitializeAddrPtr(int family, int type, int protocol, const struct sockaddr *address, int32_t addressLength,
                             const int *adopted, Socket **out)
{
    Socket *sock = NULL;
    if (Socket_Allocate(out, &sock) != 0)
        return -1;
    if (Socket_InitializeAddr(sock, family, type, protocol, address, addressLength, adopted) != 0) {
        WAllocator_Free(sock);
        return -2;
    }
    *out = sock;
    return 0;
}

int Socket_ConnectUnixPtr(const char *path, int type, Socket **out)
{
    struct sockaddr_un un;
    // At most 107 characters, which keeps a terminating zero in sun_path after the memset.
    if (path == NULL || out == NULL || strlen(path) >= sizeof(un.sun_path))
        return -1;
    memset(&un, 0, sizeof(un));
    un.sun_family = AF_UNIX;
    memcpy(un.sun_path, path, strlen(path));
    int fd = ::socket(AF_UNIX, type, 0);
    if (fd < 0)
        return -2;
    // The descriptor still blocks here, so the outcome is known on return and the record can start
    // as in use. It turns non-blocking only after that.
    if (connect(fd, (struct sockaddr *)&un, sizeof(un)) != 0) {
        close(fd);
        return -3;
    }
    Socket *sock = (Socket *)WAllocator_Alloc(sizeof(Socket));
    if (sock == NULL) {
        close(fd);
        return -4;
    }
    Socket_Clear(sock);
    sock->fd = fd;
    sock->type = type;
    sock->state = Socket_State_InUse;
    memcpy(&sock->address, &un, sizeof(un));
    sock->addressLength = (int32_t)sizeof(un);
    Socket_SetNonBlocking(fd);
    *out = sock;
    return 0;
}

int Socket_ConnectHost(Socket **sock, const char *host, uint16_t port, int type, int protocol, int *detail)
{
    uint32_t address = 0;
    int resolved = Vexa_DNSClient_Resolve(host, &address);
    if (detail != NULL)
        *detail = resolved;
    if (resolved == DNSResolve_Pending)
        return 1;
    if (resolved != DNSResolve_Valid && resolved != DNSResolve_Stale)
        return -1;
    // The old socket stays in place while the name is pending or when it does not resolve; it goes
    // only once there is an address. If the new one cannot be made, *sock is left NULL.
    Socket_DisposePtr(sock);
    int created = Socket_InitializePtr(type, protocol, address, port, NULL, sock);
    if (created == 0)
        return 0;
    if (detail != NULL)
        *detail = created;
    return -2;
}

static int Socket_WouldBlock(int error)
{
    // An interrupted call moved nothing, so it is retried on a later poll just like one that would
    // block.
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

int Socket_Read(Socket *sock, uint8_t *buffer, int capacity)
{
    if (sock == NULL || sock->fd < 0 || buffer == NULL)
        return -1;
    /* recv of 0 bytes returns 0, which would read as end-of-stream. */
    if (capacity <= 0)
        return 0;
    ssize_t got = recv(sock->fd, buffer, (size_t)capacity, 0);
    if (got < 0 && !Socket_WouldBlock(errno)) {
        sock->state = Socket_State_Failed;
        return -1;
    }
    // Set when the read would block too, so this state does not prove that the connect has
    // finished.
    sock->state = Socket_State_InUse;
    if (got < 0)
        return 0;
    if (got == 0)
        return sock->type == SOCK_STREAM ? Socket_END_OF_STREAM : 0;
    return (int)got;
}

int Socket_Write(Socket *sock, const uint8_t *data, int length)
{
    if (sock == NULL || sock->fd < 0 || data == NULL) {
        if (sock != NULL)
            sock->state = Socket_State_Failed;
        return -1;
    }
    if (length <= 0)
        return 0;
    // May take fewer bytes than offered; the caller must send the rest itself.
    ssize_t sent = send(sock->fd, data, (size_t)length, MSG_NOSIGNAL);
    if (sent >= 0)
        return (int)sent;
    if (Socket_WouldBlock(errno))
        return 0;
    sock->state = Socket_State_Failed;
    return -1;
}

int Socket_Disconnect(Socket *sock)
{
    if (sock == NULL)
        return 1;
    if (sock->fd >= 0)
        close(sock->fd);
    // Keeps a second call from closing a descriptor number that has been given out again. The
    // address stays, so Socket_PeerString still works.
    sock->fd = -1;
    sock->state = Socket_State_Idle;
    return 1;
}

int Socket_Dispose(Socket *sock)
{
    return Socket_Disconnect(sock);
}

void Socket_DisposePtr(Socket **sock)
{
    if (sock == NULL || *sock == NULL)
        return;
    Socket_Disconnect(*sock);
    WAllocator_Free(*sock);
    *sock = NULL;
}

int Socket_GetFD(const Socket *sock)
{
    return sock == NULL ? -1 : sock->fd;
}

const char *Socket_PeerString(const Socket *sock)
{
    static char text[Socket_PEER_STRING_SIZE];
    text[0] = '\0';
    if (sock == NULL)
        return text;
    const struct sockaddr *address = (const struct sockaddr *)&sock->address;
    if (sock->addressLength == 0 || address->sa_family == AF_UNSPEC) {
        snprintf(text, sizeof(text), "unknown");
    } else if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &((const struct sockaddr_in *)address)->sin_addr, text, sizeof(text));
    } else if (address->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &((const struct sockaddr_in6 *)address)->sin6_addr, text, sizeof(text));
    } else if (address->sa_family == AF_UNIX) {
        const char *path = ((const struct sockaddr_un *)address)->sun_path;
        // sun_path need not end in a zero, so the precision stops at its size. A first byte of
        // zero gives the fixed text.
        snprintf(text, sizeof(text), "%.*s", (int)sizeof(((const struct sockaddr_un *)address)->sun_path),
                 path[0] ? path : "unix:unnamed");
    } else {
        snprintf(text, sizeof(text), "unknown");
    }
    return text;
}
