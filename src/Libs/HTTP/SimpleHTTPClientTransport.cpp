/* The carriers of a request: TLS for "https", TCP for every other scheme.
 * Each request gets a carrier of its own (and a new one for its
 * authorization retry); Dispose disconnects and frees it. */
#include "Libs/HTTP/SimpleHTTPClient.h"

#include "Libs/TCP/TCPClient.h"
#include "Libs/TCP/TLSClient.h"
#include "Platform/Platform.h"

#include <mbedtls/ssl.h>
#include <string.h>

static void TCPClient_Interface_DisposePtr(void **ctx)
{
    TCPClient_DisposePtr((TCPClient **)ctx);
}

static void TLSClient_Interface_DisposePtr(void **ctx)
{
    TLSClient_DisposePtr((TLSClient **)ctx);
}

/* TLS reports a closed session as its own codes; the client reads one
 * end-of-stream for both carriers. */
static int SimpleHTTPClient_TLSRead(void *ctx, uint8_t *buffer, int capacity)
{
    int n = TLSClient_Read(ctx, buffer, capacity);
    if (n == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY || n == MBEDTLS_ERR_SSL_CONN_EOF)
        return SimpleHTTPClient_READ_CLOSED;
    return n;
}

int SimpleHTTPClient_DefaultTransport(const yuarel *url, SimpleHTTPClientTransport *out)
{
    const char *host = url->host ? url->host : "";
    uint16_t port = (uint16_t)url->port;
    memset(out, 0, sizeof(*out));
    if (url->scheme && strcmp(url->scheme, "https") == 0) {
        TLSClient *tls = NULL;
        int result = TLSClient_InitializePtr(host, port, &tls);
        if (result != 0)
            return result;
        TLSClient_SetCABundle(tls, Platform_Path(TLSClient_DEFAULT_CA_BUNDLE));
        *out = {tls, TLSClient_Connect, SimpleHTTPClient_TLSRead, TLSClient_Write, TLSClient_Disconnect,
                TLSClient_Interface_DisposePtr};
        return 0;
    }
    TCPClient *tcp = NULL;
    int result = TCPClient_InitializePtr(host, port, &tcp);
    if (result != 0)
        return result;
    *out = {tcp, TCPClient_Connect, TCPClient_Read, TCPClient_Write, TCPClient_Disconnect, TCPClient_Interface_DisposePtr};
    return 0;
}
