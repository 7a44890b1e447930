/*
 * Runs TLS over one non-blocking Socket with mbedTLS. Connect is polled and passes through seeding
 * the random generator, parsing the CA certificates, resolving the name, waiting for the TCP
 * connect and setting up the TLS context; state records how far it got. The handshake itself runs
 * inside the first reads and writes, which reach the socket through the two bio callbacks, so a
 * refused certificate shows there and not in Connect. TLSClient_SetCABundle must come after
 * initialising and before Connect. After a failed read or write the owner disconnects before
 * connecting again.
 */
#include "Libs/TCP/TLSClient.h"

#include <errno.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>

#include "Libs/NLog/NLog.h"
#include "Libs/WAllocator/WAllocator.h"

static const char *const TLS_TAG = "TLSClient";
static const uint32_t TLSCLIENT_HOST_CAPACITY = 64;
/* The DRBG's personalisation: the same for every client. */
static const unsigned char TLSCLIENT_PERSONALISATION[] = "VexaTLSv1";
// Leaves out the terminating zero of the array.
static const size_t TLSCLIENT_PERSONALISATION_LENGTH = 9;
static const size_t TLSCLIENT_REASON_SIZE = 512;

int TLSClient_Initialize(TLSClient *client, const char *host, uint16_t port)
{
    if (client == NULL || host == NULL)
        return -1;
    memset(client, 0, sizeof(*client));
    // The host comes first: when it fails, no mbedTLS context has been set up that would need
    // freeing.
    if (wString_Initialize(&client->host, TLSCLIENT_HOST_CAPACITY) != 0 || wString_Set(&client->host, host) != 0) {
        wString_Dispose(&client->host);
        return -1;
    }
    client->port = port;
    client->state = TLSClient_State_New;
    mbedtls_ssl_init(&client->ssl);
    mbedtls_ssl_config_init(&client->conf);
    mbedtls_ctr_drbg_init(&client->drbg);
    mbedtls_entropy_init(&client->entropy);
    mbedtls_x509_crt_init(&client->ca);
    return 0;
}

int TLSClient_InitializePtr(const char *host, uint16_t port, TLSClient **out)
{
    if (out == NULL)
        return -1;
    TLSClient *client = (TLSClient *)WAllocator_Calloc(sizeof(TLSClient));
    if (client == NULL)
        return -1;
    if (TLSClient_Initialize(client, host, port) != 0) {
        WAllocator_Free(client);
        return -1;
    }
    *out = client;
    return 0;
}

// A path longer than the field is cut. Once a bundle has been parsed, a new path has no effect on
// this client.
void TLSClient_SetCABundle(TLSClient *client, const char *path)
{
    if (client == NULL || path == NULL)
        return;
    snprintf(client->caPath, sizeof(client->caPath), "%s", path);
}

/* 1 the TCP connect has finished, 0 not yet, -1 it failed. poll rather
 * than select: select cannot take a descriptor past FD_SETSIZE. */
static int tlsclient_tcp_connected(Socket *sock)
{
    struct pollfd p = {Socket_GetFD(sock), POLLOUT, 0};
    // A time-out of 0 only looks. A refused connect also makes the descriptor ready, so SO_ERROR
    // below decides between success and failure.
    int ready = poll(&p, 1, 0);
    if (ready < 0)
        return -1;
    if (ready == 0)
        return 0;
    int pending = 0;
    socklen_t length = sizeof(pending);
    if (getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0 || pending != 0)
        return -1;
    return 1;
}

static int tlsclient_bio_recv(void *ctx, unsigned char *buffer, size_t length)
{
    Socket *sock = (Socket *)ctx;
    // mbedTLS passes a size_t and Socket_Read takes an int, so larger lengths are capped; mbedTLS
    // accepts fewer bytes than it asked for.
    int got = Socket_Read(sock, buffer, length > INT_MAX ? INT_MAX : (int)length);
    // Saved before the poll and getsockopt below can change it, for the log line.
    int error = errno;
    if (got > 0)
        return got;
    if (got == 0)
        return MBEDTLS_ERR_SSL_WANT_READ;
    /* mbedTLS takes 0 from here as the peer's end-of-stream. */
    if (got == Socket_END_OF_STREAM)
        return 0;
    // A read that fails while the connect is still under way is no error yet; mbedTLS is told to
    // try again.
    if (tlsclient_tcp_connected(sock) == 0)
        return MBEDTLS_ERR_SSL_WANT_READ;
    NLOG_ERR(TLS_TAG, "TLSClient: recv failed, errno %d", error);
    return MBEDTLS_ERR_SSL_INTERNAL_ERROR;
}

static int tlsclient_bio_send(void *ctx, const unsigned char *data, size_t length)
{
    Socket *sock = (Socket *)ctx;
    int sent = Socket_Write(sock, data, length > INT_MAX ? INT_MAX : (int)length);
    int error = errno;
    if (sent > 0)
        return sent;
    // mbedTLS gets want-write instead of 0 when nothing was sent, so it keeps the record and tries
    // again later.
    if (sent == 0 || tlsclient_tcp_connected(sock) == 0)
        return MBEDTLS_ERR_SSL_WANT_WRITE;
    NLOG_ERR(TLS_TAG, "TLSClient: send failed, errno %d", error);
    return MBEDTLS_ERR_SSL_INTERNAL_ERROR;
}

// Leaves any socket in place; a later Connect finds a state other than connecting and replaces it.
static int tlsclient_fail(TLSClient *client, const char *call, int code)
{
    NLOG_ERR(TLS_TAG, "TLSClient: %s failed: %d", call, code);
    client->state = TLSClient_State_Failed;
    return ClientTransport_FAILED;
}

/* Once per object: the DRBG seeded, the CA bundle parsed. 0 or FAILED. */
static int tlsclient_prepare(TLSClient *client)
{
    // Seeding and parsing serve later connections too, as TLSClient_Disconnect and tlsclient_reset
    // leave drbg and ca alone.
    if (!client->drbgSeeded) {
        int rc = mbedtls_ctr_drbg_seed(&client->drbg, mbedtls_entropy_func, &client->entropy,
                                       TLSCLIENT_PERSONALISATION, TLSCLIENT_PERSONALISATION_LENGTH);
        if (rc != 0)
            return tlsclient_fail(client, "mbedtls_ctr_drbg_seed", rc);
        client->drbgSeeded = 1;
    }
    if (client->caParsed)
        return 0;
    // The certificate check is mandatory, so without a bundle no connection is tried.
    if (client->caPath[0] == '\0') {
        client->state = TLSClient_State_Failed;
        return ClientTransport_FAILED;
    }
    /* A positive result counts certificates of the bundle that did not
     * parse; the others are used. */
    int rc = mbedtls_x509_crt_parse_file(&client->ca, client->caPath);
    if (rc < 0) {
        // Drops what was parsed up to the error, so a repeated Connect does not add to a
        // half-filled list.
        mbedtls_x509_crt_free(&client->ca);
        mbedtls_x509_crt_init(&client->ca);
        return tlsclient_fail(client, "mbedtls_x509_crt_parse_file", rc);
    }
    client->caParsed = 1;
    return 0;
}

/* Resolve and start the TCP connect: 0 started, else the Connect result. */
static int tlsclient_open(TLSClient *client)
{
    int detail = 0;
    int opened = Socket_ConnectHost(&client->socket, client->host.text, client->port, SOCK_STREAM, IPPROTO_TCP, &detail);
    if (opened == 1) {
        // In this state Connect comes back here, so the name is asked for again on the next poll.
        client->state = TLSClient_State_Resolving;
        return ClientTransport_NOT_YET;
    }
    if (opened == -1) {
        NLOG_ERR(TLS_TAG, "TLSClient: DNS resolve failed: %i", detail);
        client->state = TLSClient_State_Failed;
        return ClientTransport_FAILED;
    }
    if (opened != 0)
        return tlsclient_fail(client, "Socket_InitializePtr", detail);
    client->state = TLSClient_State_Connecting;
    return 0;
}

/* A context that served an earlier connection is set up again from fresh:
 * mbedtls_ssl_setup on a used context would leak its buffers. */
static void tlsclient_reset(TLSClient *client)
{
    if (!client->sslSetUp)
        return;
    // ssl refers to conf, so it is freed first.
    mbedtls_ssl_free(&client->ssl);
    mbedtls_ssl_init(&client->ssl);
    mbedtls_ssl_config_free(&client->conf);
    mbedtls_ssl_config_init(&client->conf);
    client->sslSetUp = 0;
}

static int tlsclient_setup(TLSClient *client)
{
    tlsclient_reset(client);
    // Set before the first call that can fail, so that a half-done set-up is also cleared by the
    // next one.
    client->sslSetUp = 1;
    int rc = mbedtls_ssl_config_defaults(&client->conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                         MBEDTLS_SSL_PRESET_DEFAULT);
    if (rc != 0)
        return tlsclient_fail(client, "mbedtls_ssl_config_defaults", rc);
    mbedtls_ssl_conf_authmode(&client->conf, MBEDTLS_SSL_VERIFY_REQUIRED);
    mbedtls_ssl_conf_rng(&client->conf, mbedtls_ctr_drbg_random, &client->drbg);
    mbedtls_ssl_conf_ca_chain(&client->conf, &client->ca, NULL);
    // 3 and 3 are the protocol's own numbers for TLS 1.2, the lowest version accepted.
    mbedtls_ssl_conf_min_version(&client->conf, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
    rc = mbedtls_ssl_setup(&client->ssl, &client->conf);
    if (rc != 0)
        return tlsclient_fail(client, "mbedtls_ssl_setup", rc);
    // The name is sent to the server (SNI) and compared with the certificate, so the host text
    // must be a name the certificate covers.
    rc = mbedtls_ssl_set_hostname(&client->ssl, client->host.text);
    if (rc != 0)
        return tlsclient_fail(client, "mbedtls_ssl_set_hostname", rc);
    // Binds the current socket pointer, so a new socket needs a new set-up. The NULL is the
    // receive function with a time-out, not needed because tlsclient_bio_recv does not wait.
    mbedtls_ssl_set_bio(&client->ssl, client->socket, tlsclient_bio_send, tlsclient_bio_recv, NULL);
    client->state = TLSClient_State_Ready;
    return ClientTransport_CONNECTED;
}

int TLSClient_Connect(void *ctx)
{
    TLSClient *client = (TLSClient *)ctx;
    if (client == NULL)
        return ClientTransport_FAILED;
    if (client->state == TLSClient_State_Ready)
        return ClientTransport_CONNECTED;
    if (tlsclient_prepare(client) != 0)
        return ClientTransport_FAILED;
    // A connect under way keeps its socket; opening again would start over on every poll. After a
    // fresh start the check below runs in the same call.
    if (client->state != TLSClient_State_Connecting || client->socket == NULL) {
        int opened = tlsclient_open(client);
        if (opened != 0)
            return opened;
    }
    int connected = tlsclient_tcp_connected(client->socket);
    if (connected == 0)
        return ClientTransport_NOT_YET;
    if (connected < 0) {
        NLOG_ERR(TLS_TAG, "TLSClient: TCP connect to %s:%u failed", client->host.text, (unsigned)client->port);
        Socket_DisposePtr(&client->socket);
        client->state = TLSClient_State_Failed;
        return ClientTransport_FAILED;
    }
    return tlsclient_setup(client);
}

/* The failure line, and for a refused certificate a second one that says
 * why (expired, wrong name, unknown issuer, ...). */
static void tlsclient_log_failure(TLSClient *client, const char *call, int code)
{
    // mbedTLS error codes are negative and listed in hex: -9984 is logged as -0x2700.
    NLOG_ERR(TLS_TAG, "TLSClient: %s failed: -0x%04X", call, (unsigned)-code);
    if (code != MBEDTLS_ERR_X509_CERT_VERIFY_FAILED)
        return;
    char reason[TLSCLIENT_REASON_SIZE];
    int length = mbedtls_x509_crt_verify_info(reason, sizeof(reason), "", mbedtls_ssl_get_verify_result(&client->ssl));
    if (length <= 0)
        snprintf(reason, sizeof(reason), "unknown reason");
    // mbedTLS ends each reason with a line break. Those at the end are removed and the inner ones
    // become semicolons, so several reasons stay on one log line.
    for (int i = (int)strlen(reason) - 1; i >= 0 && reason[i] == '\n'; i--)
        reason[i] = '\0';
    for (char *c = reason; *c; c++)
        if (*c == '\n')
            *c = ';';
    NLOG_ERR(TLS_TAG, "TLSClient: certificate verification failed: %s", reason);
}

static int tlsclient_ready(const TLSClient *client)
{
    return client != NULL && client->state == TLSClient_State_Ready && client->socket != NULL;
}

int TLSClient_Read(void *ctx, uint8_t *buffer, int capacity)
{
    TLSClient *client = (TLSClient *)ctx;
    if (!tlsclient_ready(client) || buffer == NULL)
        return -1;
    if (capacity <= 0)
        return 0;
    int rc = mbedtls_ssl_read(&client->ssl, buffer, (size_t)capacity);
    if (rc > 0)
        return rc;
    /* mbedtls_ssl_read gives 0 for a connection closed without a close
     * notify; that is the end of the stream, not "nothing yet". */
    if (rc == 0)
        rc = MBEDTLS_ERR_SSL_CONN_EOF;
    // A read can also want to write, because handshake records are sent from inside it.
    if (rc == MBEDTLS_ERR_SSL_WANT_READ || rc == MBEDTLS_ERR_SSL_WANT_WRITE)
        return 0;
    if (rc != MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY)
        tlsclient_log_failure(client, "mbedtls_ssl_read", rc);
    return rc;
}

int TLSClient_Write(void *ctx, const uint8_t *data, int length)
{
    TLSClient *client = (TLSClient *)ctx;
    if (!tlsclient_ready(client) || data == NULL)
        return -1;
    if (length <= 0)
        return 0;
    // After a 0 the owner must offer the same data and length again, as mbedTLS may still hold the
    // record it could not send. A positive result can be smaller than length.
    int rc = mbedtls_ssl_write(&client->ssl, data, (size_t)length);
    if (rc >= 0)
        return rc;
    if (rc == MBEDTLS_ERR_SSL_WANT_READ || rc == MBEDTLS_ERR_SSL_WANT_WRITE)
        return 0;
    tlsclient_log_failure(client, "mbedtls_ssl_write", rc);
    return rc;
}

int TLSClient_Disconnect(void *ctx)
{
    TLSClient *client = (TLSClient *)ctx;
    if (client == NULL)
        return 1;
    /* Only a ready client's context writes to its current socket; in any
     * other state it may still point at the socket of an earlier
     * connection, long freed. */
    if (tlsclient_ready(client))
        mbedtls_ssl_close_notify(&client->ssl);
    // Comes after the close notify, which is sent through this socket. The notify is tried once
    // and its result ignored, so closing does not wait for the peer.
    Socket_DisposePtr(&client->socket);
    client->state = TLSClient_State_Disconnected;
    return 1;
}

void TLSClient_Dispose(TLSClient *client)
{
    if (client == NULL)
        return;
    // Goes first, because the close notify still needs ssl and the socket.
    TLSClient_Disconnect(client);
    mbedtls_x509_crt_free(&client->ca);
    mbedtls_ssl_free(&client->ssl);
    mbedtls_ssl_config_free(&client->conf);
    mbedtls_ctr_drbg_free(&client->drbg);
    mbedtls_entropy_free(&client->entropy);
    wString_Dispose(&client->host);
    // From here the record needs TLSClient_Initialize before it can be used again.
    memset(client, 0, sizeof(*client));
}

void TLSClient_DisposePtr(TLSClient **client)
{
    if (client == NULL || *client == NULL)
        return;
    TLSClient_Dispose(*client);
    WAllocator_Free(*client);
    *client = NULL;
}
