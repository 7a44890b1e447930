/* TLS over a non-blocking TCP connection, with mbedTLS: the server must
 * present a chain that leads to a certificate of the CA bundle file and a
 * certificate for the host name; TLS 1.2 is the lowest version spoken.
 * There is no way to connect without that check: without a CA bundle the
 * connect fails.
 *
 * Connect is polled: it resolves the name, opens the TCP connection, and
 * once that is established sets TLS up (result 0, state ready). The
 * handshake itself, with the certificate check, runs inside the first
 * Read or Write; a failed check comes back as that call's negative
 * mbedTLS code, and the log names the reason ("certificate verification
 * failed: ..."). Read gives MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY when the
 * server closed the session and MBEDTLS_ERR_SSL_CONN_EOF when it closed
 * the connection without saying so; never 0.
 *
 * One object serves one connection: the DRBG is seeded and the CA bundle
 * parsed once per object, on its first Connect. The client owns its
 * socket and its mbedTLS objects. Single thread. */
#pragma once

#include <stdint.h>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include "Libs/TCP/ClientTransport.h"
#include "Libs/TCP/Socket.h"
#include "Libs/wString/wString.h"

/* The CA bundle the controller's own HTTPS clients use (through Platform_Path). */
constexpr const char *TLSClient_DEFAULT_CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt";
constexpr uint32_t TLSClient_CA_PATH_SIZE = 256;        /* at most 255 characters */

enum TLSClient_State : int32_t {
    TLSClient_State_Failed = -1,
    TLSClient_State_New = 0,
    TLSClient_State_Resolving = 1,
    TLSClient_State_Ready = 3,          /* TLS set up; the handshake runs in the first Read or Write */
    TLSClient_State_Disconnected = 4,
    TLSClient_State_Connecting = 5      /* TCP connect under way */
};

typedef struct TLSClient {
    wString host;                       /* also the name sent for SNI and checked in the certificate */
    uint16_t port;
    int32_t state;                      /* TLSClient_State */
    char caPath[TLSClient_CA_PATH_SIZE];/* empty until TLSClient_SetCABundle */
    Socket *socket;                     /* owned; NULL none */
    mbedtls_ssl_context ssl;
    mbedtls_ssl_config conf;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_entropy_context entropy;
    mbedtls_x509_crt ca;
    uint8_t drbgSeeded;
    uint8_t caParsed;
    uint8_t sslSetUp;                   /* ssl and conf hold a set-up from an earlier connection */
} TLSClient;

/* 0, -1 the host text cannot be set up. */
int TLSClient_Initialize(TLSClient *client, const char *host, uint16_t port);
/* 0 (stored in *out), -1 no memory or set-up failed (nothing left allocated). */
int TLSClient_InitializePtr(const char *host, uint16_t port, TLSClient **out);
/* Copies at most 255 characters of path. */
void TLSClient_SetCABundle(TLSClient *client, const char *path);

/* ClientTransport. Connect: 0 ready, 2 not yet (resolving or TCP
 * connecting), 3 failed (logged, except a missing CA bundle path). Read and
 * Write: bytes moved, 0 nothing now, negative mbedTLS code (logged, except
 * PEER_CLOSE_NOTIFY), -1 when not ready. Disconnect: close notify, socket
 * freed, state 4, 1. */
int TLSClient_Connect(void *client);
int TLSClient_Read(void *client, uint8_t *buffer, int capacity);
int TLSClient_Write(void *client, const uint8_t *data, int length);
int TLSClient_Disconnect(void *client);

/* Disconnects, frees the mbedTLS objects and the host text, zero-fills. */
void TLSClient_Dispose(TLSClient *client);
void TLSClient_DisposePtr(TLSClient **client);  /* disposes, frees, clears; nothing for NULL or an empty pointer */
