/* One non-blocking BSD socket of an outgoing connection: created and set
 * connecting in one call, then read and written without ever waiting. A
 * connect that has not finished yet shows as writes of 0 (and reads of 0);
 * one that failed makes the next read or write fail.
 *
 * A read of 0 bytes on a stream is the peer's end-of-stream and comes back
 * as Socket_END_OF_STREAM, never as "nothing yet"; on a datagram socket it
 * is an empty datagram and comes back as 0. Sends use MSG_NOSIGNAL, so a
 * broken connection never raises SIGPIPE.
 *
 * The record is owned by the client that created it. Single thread. */
#pragma once

#include <stdint.h>

#include <sys/socket.h>

#include "Libs/TCP/ClientTransport.h"

enum Socket_State : int32_t {
    Socket_State_Failed = -1,           /* a read or write failed with a real error */
    Socket_State_Idle = 0,              /* new or disconnected */
    Socket_State_Connecting = 1,        /* connect started */
    Socket_State_InUse = 2              /* adopted, or read from */
};

constexpr int Socket_END_OF_STREAM = ClientTransport_END_OF_STREAM;
constexpr uint32_t Socket_ADDRESS_SIZE = 128;
constexpr uint32_t Socket_PEER_STRING_SIZE = 128;

typedef struct Socket {
    int32_t fd;                         /* -1 closed */
    int32_t state;                      /* Socket_State */
    int32_t type;                       /* SOCK_STREAM, SOCK_DGRAM, ...: what a 0-byte read means */
    struct sockaddr_storage address;    /* the peer; 128 bytes, any family */
    int32_t addressLength;              /* 0 no address given */
} Socket;

/* adopted: NULL, or a pointer to an open descriptor the record takes over
 * (state 2, no address; family, protocol and address are then unused).
 * Otherwise creates the socket, keeps an address of 1 to 128 bytes, turns
 * it non-blocking and starts the connect when there is an address (state
 * 1). 0, -1 the socket cannot be created. */
int Socket_InitializeAddr(Socket *sock, int family, int type, int protocol, const struct sockaddr *address,
                          int32_t addressLength, const int *adopted);
/* The same to an IPv4 address and port, both in host byte order. */
int Socket_Initialize(Socket *sock, int type, int protocol, uint32_t address, uint16_t port, const int *adopted);
/* Allocated: 0 (stored in *out), -1 no memory, -2 initialisation failed
 * (nothing left allocated). */
int Socket_InitializePtr(int type, int protocol, uint32_t address, uint16_t port, const int *adopted, Socket **out);
int Socket_InitializeAddrPtr(int family, int type, int protocol, const struct sockaddr *address, int32_t addressLength,
                             const int *adopted, Socket **out);
/* An AF_UNIX stream or datagram socket connected to path; the record is
 * made only once the connect has succeeded. 0, -1 no argument or a path of
 * 108 characters or more, -2 socket creation failed, -3 connect failed,
 * -4 no memory (the socket is closed on every failure). */
int Socket_ConnectUnixPtr(const char *path, int type, Socket **out);

/* Resolves host (Vexa_DNSClient_Resolve) and, with an address, replaces
 * *sock by a new socket connecting to it (host byte order port). 0 created,
 * 1 the name is being resolved, -1 it did not resolve, -2 the socket could
 * not be made. detail (may be NULL) gets the resolver's result, or with -2
 * Socket_InitializePtr's. */
int Socket_ConnectHost(Socket **sock, const char *host, uint16_t port, int type, int protocol, int *detail);

/* One recv: bytes read; 0 would block (or an empty datagram, or capacity
 * 0); Socket_END_OF_STREAM the peer closed a stream; -1 error (state -1)
 * or a closed record. Any result but -1 leaves the state 2. */
int Socket_Read(Socket *sock, uint8_t *buffer, int capacity);
/* One send: bytes sent, 0 would block (or length 0), -1 error (state -1)
 * or a closed record. */
int Socket_Write(Socket *sock, const uint8_t *data, int length);

int Socket_Disconnect(Socket *sock);            /* closes, state 0; 1 */
int Socket_Dispose(Socket *sock);               /* as Disconnect */
void Socket_DisposePtr(Socket **sock);          /* disconnects, frees, clears; nothing for an empty pointer */

int Socket_GetFD(const Socket *sock);           /* -1 no record */
/* The peer address as text in a shared 128-byte buffer valid until the
 * next call: dotted IPv4, IPv6 text, the AF_UNIX path or "unix:unnamed",
 * "unknown" for another family, "" for no record. */
const char *Socket_PeerString(const Socket *sock);
int Socket_SetNonBlocking(int fd);              /* 0, -1 */
