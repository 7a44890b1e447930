/* The operation set every client transport offers (TCPClient, TLSClient,
 * UDPClient), so that an owner drives a connection without knowing which
 * kind it holds. Each operation takes the client as its context.
 *
 * Connect is polled until it gives 0 or 3; Read and Write give 0 when
 * nothing can move yet, and are asked again on a later poll. A negative
 * Read is final: an error, or end-of-stream (the peer closed its side:
 * ClientTransport_END_OF_STREAM on TCP, MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY
 * or MBEDTLS_ERR_SSL_CONN_EOF on TLS); end-of-stream is never reported as
 * 0, so an owner sees a closed connection at once. The signatures are
 * those of a wComLinkCarrier (Open, Read, Write, Close), so a link can run
 * straight over a client. */
#pragma once

#include <stdint.h>

/* Connect results. */
constexpr int ClientTransport_CONNECTED = 0;    /* connected, or the connect is under way */
constexpr int ClientTransport_NOT_YET = 2;      /* the name is being resolved (TLS: or TCP connecting) */
constexpr int ClientTransport_FAILED = 3;

/* Read: the peer closed a stream connection; nothing more will come. */
constexpr int ClientTransport_END_OF_STREAM = -2;

typedef int (*ClientTransport_ConnectFunc)(void *ctx);
typedef int (*ClientTransport_ReadFunc)(void *ctx, uint8_t *buffer, int capacity);
typedef int (*ClientTransport_WriteFunc)(void *ctx, const uint8_t *data, int length);
typedef int (*ClientTransport_DisconnectFunc)(void *ctx);     /* 1 */

typedef struct ClientTransport {
    void *ctx;                              /* the client */
    ClientTransport_ConnectFunc Connect;
    ClientTransport_ReadFunc Read;
    ClientTransport_WriteFunc Write;
    ClientTransport_DisconnectFunc Disconnect;
} ClientTransport;
