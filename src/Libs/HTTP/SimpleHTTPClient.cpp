/* Entry points: the client's life, its request text and its carrier. The
 * task's steps are in SimpleHTTPClientTask.cpp. */
#include "Libs/HTTP/SimpleHTTPClient.h"

#include "Libs/File/File.h"
#include "Libs/Folder/Folder.h"
#include "Libs/HTTP/SimpleHTTPAuth.h"
#include "Libs/HTTP/SimpleHTTPClientInternal.h"
#include "Libs/NLog/NLog.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wString/StringHelpers.h"

#include <string.h>
#include <unistd.h>

const char *const SimpleHTTPClient_TAG = "SimpleHTTPClient";

static SimpleHTTPClientTransportFactory s_TransportFactory;

void SimpleHTTPClient_SetTransportFactory(SimpleHTTPClientTransportFactory factory)
{
    s_TransportFactory = factory;
}

/* ---- texts that reach the wire or the log ---- */

static int SimpleHTTPClient_IsUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

uint32_t SimpleHTTPClient_PercentEncode(const char *text, char *out, uint32_t size)
{
    static const char digits[] = "0123456789ABCDEF";
    uint32_t n = 0;
    if (size == 0)
        return 0;
    for (const unsigned char *p = (const unsigned char *)(text ? text : ""); *p; p++) {
        if (SimpleHTTPClient_IsUnreserved(*p)) {
            if (n + 1 >= size)
                break;
            out[n++] = (char)*p;
            continue;
        }
        if (n + 3 >= size)
            break;
        out[n++] = '%';
        out[n++] = digits[*p >> 4];
        out[n++] = digits[*p & 15];
    }
    out[n] = 0;
    return n;
}

void SimpleHTTPClient_RedactURL(const char *url, char *out, uint32_t size)
{
    if (!out || size == 0)
        return;
    out[0] = 0;
    if (!url)
        return;
    const char *start = url;
    const char *authority = strstr(url, "://");
    uint32_t used = 0;
    if (authority) {
        authority += 3;
        const char *hostEnd = authority + strcspn(authority, "/?#");
        const char *at = (const char *)memchr(authority, '@', (size_t)(hostEnd - authority));
        for (const char *p = url; p < authority && used + 1 < size; p++)
            out[used++] = *p;
        start = at ? at + 1 : authority;
    }
    for (const char *p = start; *p && *p != '?' && *p != '#' && used + 1 < size; p++)
        out[used++] = ((unsigned char)*p < ' ' || *p == 0x7F) ? '?' : *p;
    out[used] = 0;
}

static int SimpleHTTPClient_IsTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c && strchr("!#$%&'*+-.^_`|~", c));
}

/* A header line the caller asks for must stay one line: a name of token
 * characters, a value without CR, LF or another control character. */
int SimpleHTTPClient_HeaderIsSafe(const char *name, const char *value)
{
    if (!name || !name[0] || !value)
        return 0;
    for (const char *p = name; *p; p++)
        if (!SimpleHTTPClient_IsTokenChar(*p))
            return 0;
    for (const unsigned char *p = (const unsigned char *)value; *p; p++)
        if ((*p < ' ' && *p != '\t') || *p == 0x7F)
            return 0;
    return 1;
}

int SimpleHTTPClient_Config_AddHeader(SimpleHTTPClientConfig *config, const char *name, const char *value)
{
    if (!config || !SimpleHTTPClient_HeaderIsSafe(name, value))
        return -3;
    for (uint32_t i = 0; i < SimpleHTTPClient_MAX_HEADERS; i++) {
        SimpleHTTPClientHeader *h = &config->headers[i];
        if (h->name)
            continue;
        h->name = strdup_(name);
        h->value = strdup_(value);
        if (!h->name || !h->value) {
            WAllocator_Free(h->name);
            WAllocator_Free(h->value);
            h->name = h->value = NULL;
            return -1;
        }
        return 0;
    }
    return -2;
}

void SimpleHTTPClient_Config_FreeHeaders(SimpleHTTPClientConfig *config)
{
    if (!config)
        return;
    for (uint32_t i = 0; i < SimpleHTTPClient_MAX_HEADERS; i++) {
        WAllocator_Free(config->headers[i].name);
        WAllocator_Free(config->headers[i].value);
        config->headers[i].name = config->headers[i].value = NULL;
    }
}

static const char *Part(const char *text)
{
    return text ? text : "";
}

/* "METHOD /path[?query] HTTP/1.1\r\nHost: host\r\n": 0 or -1. */
int SimpleHTTPClient_AddRequestLine(SimpleHTTPClient *client, const char *method)
{
    const yuarel *u = &client->url;
    return Buffer_Addsprintf(&client->request, "%s /%s%s%s HTTP/1.1\r\nHost: %s\r\n", method, Part(u->path),
                             u->query ? "?" : "", Part(u->query), Part(u->host)) < 0
               ? -1
               : 0;
}

/* The caller's headers in pair order: 0, -1 a header refused or no room. */
static int SimpleHTTPClient_AddHeaders(SimpleHTTPClient *client, const SimpleHTTPClientHeader *headers)
{
    for (uint32_t i = 0; i < SimpleHTTPClient_MAX_HEADERS; i++) {
        const SimpleHTTPClientHeader *h = &headers[i];
        if (!h->name)
            continue;
        if (!SimpleHTTPClient_HeaderIsSafe(h->name, h->value))
            return -1;
        if (Buffer_Addsprintf(&client->request, "%s: %s\r\n", h->name, h->value) < 0)
            return -1;
    }
    return 0;
}

static uint64_t SimpleHTTPClient_Timeout(uint64_t timeout)
{
    return timeout ? timeout : SimpleHTTPClient_DEFAULT_TIMEOUT;
}

/* ---- life ---- */

static void SimpleHTTPClient_DisposeTransport(SimpleHTTPClient *client)
{
    /* Dispose disconnects as well; a carrier without one is only closed. */
    SimpleHTTPClientTransport *t = &client->transport;
    if (t->ctx && t->Dispose)
        t->Dispose(&t->ctx);
    else if (t->ctx && t->Disconnect)
        t->Disconnect(t->ctx);
    memset(t, 0, sizeof(*t));
}

int SimpleHTTPClient_SetupTransport(SimpleHTTPClient *client)
{
    SimpleHTTPClient_DisposeTransport(client);
    SimpleHTTPClientTransportFactory factory = s_TransportFactory ? s_TransportFactory : SimpleHTTPClient_DefaultTransport;
    int result = factory(&client->url, &client->transport);
    if (result != 0)
        memset(&client->transport, 0, sizeof(client->transport));
    return result;
}

SimpleHTTPClient *SimpleHTTPClient_Initiate(uint8_t bodyDirection, const char *url)
{
    char shown[SimpleHTTPClient_URL_SIZE];
    SimpleHTTPClient_RedactURL(url, shown, sizeof(shown));
    SimpleHTTPClient *client = (SimpleHTTPClient *)WAllocator_Calloc(sizeof(SimpleHTTPClient));
    if (!client) {
        NLOG_ERR(SimpleHTTPClient_TAG, "SimpleHTTPClient: Failed to allocate memory for client");
        return NULL;
    }
    int result = yuarel_init(&client->url, url);
    if (result != 0) {
        NLOG_ERR(SimpleHTTPClient_TAG, "SimpleHTTPClient: Failed to initialize URL (%i): \"%s\"", result, shown);
        WAllocator_Free(client);
        return NULL;
    }
    client->bodyDirection = bodyDirection;
    client->lastActivity = SystemMonotonicMS(NULL);
    client->timeout = SimpleHTTPClient_DEFAULT_TIMEOUT;
    client->contentLength = 0;
    result = SimpleHTTPClient_SetupTransport(client);
    if (result != 0) {
        NLOG_ERR(SimpleHTTPClient_TAG, "SimpleHTTPClient: Failed to initialize transport(%i): %s, port: %u", result,
                 Part(client->url.host), (unsigned)client->url.port);
        yuarel_dispose(&client->url);
        WAllocator_Free(client);
        return NULL;
    }
    if (Buffer_Allocate(&client->request, 32, 1) != 0 || Buffer_Allocate(&client->response, 32, 1) != 0 ||
        !(client->task = StateMachineWorker_CreateTask(client, SimpleHTTPClient_TaskFunc, "SimpleHTTPClient", shown))) {
        NLOG_ERR(SimpleHTTPClient_TAG, "SimpleHTTPClient: Failed to allocate memory for client");
        SimpleHTTPClient_Dispose(client);
        return NULL;
    }
    return client;
}

void SimpleHTTPClient_RemoveTemp(SimpleHTTPClient *client)
{
    if (!client->tempPath)
        return;
    unlink(client->tempPath);
    WAllocator_Free(client->tempPath);
    client->tempPath = NULL;
}

void SimpleHTTPClient_Dispose(SimpleHTTPClient *client)
{
    if (!client)
        return;
    if (client->task)
        StateMachineWorker_DeleteTask(client->task);
    if (client->file)
        fclose(client->file);
    SimpleHTTPClient_RemoveTemp(client);
    WAllocator_Free(client->filePath);
    WAllocator_Free(client->headerText);
    if (client->password)
        memset(client->password, 0, strlen(client->password));
    WAllocator_Free(client->user);
    WAllocator_Free(client->password);
    Buffer_Free(&client->request);
    Buffer_Free(&client->response);
    Buffer_Free(&client->chunk);
    SimpleHTTPClient_DisposeTransport(client);
    yuarel_dispose(&client->url);
    WAllocator_Free(client);
}

/* A path of the file module's tree (relative to the working folder,
 * absolute ones under the platform root), in a heap copy. */
static char *SimpleHTTPClient_MapPath(const char *path)
{
    const char *mapped = Folder_GetFullPath(path);
    return mapped && mapped[0] ? strdup_(mapped) : NULL;
}

static void SimpleHTTPClient_TakeCommon(SimpleHTTPClient *client, const SimpleHTTPClientConfig *config)
{
    client->callback = config->callback;
    client->context = config->context;
    client->timeout = SimpleHTTPClient_Timeout(config->timeout);
    client->quiet = config->quiet;
    memcpy(client->md5, config->md5, sizeof(client->md5));
}

/* A fixed-size config text, terminated even when the caller filled it. */
static char *SimpleHTTPClient_CopyField(const char *field, size_t size)
{
    char *copy = (char *)WAllocator_Alloc(size);
    if (!copy)
        return NULL;
    memcpy(copy, field, size - 1);
    copy[size - 1] = 0;
    return copy;
}

static int SimpleHTTPClient_TakeCredentials(SimpleHTTPClient *client, const SimpleHTTPClientConfig *config)
{
    if (config->authType == SimpleHTTPClient_Auth_None || !config->user[0])
        return 0;
    client->authType = config->authType;
    client->user = SimpleHTTPClient_CopyField(config->user, sizeof(config->user));
    client->password = SimpleHTTPClient_CopyField(config->password, sizeof(config->password));
    return client->user && client->password ? 0 : -1;
}

/* Basic credentials go out unasked only where nobody on the way can read
 * them; over plain http they wait for the server's challenge. */
static int SimpleHTTPClient_AddFirstAuthorization(SimpleHTTPClient *client)
{
    if (client->authType != SimpleHTTPClient_Auth_Basic || !client->user)
        return 0;
    if (!client->url.scheme || strcmp(client->url.scheme, "https") != 0)
        return 0;
    char value[SimpleHTTPClient_AUTH_SIZE];
    if (SimpleHTTPAuth_BuildBasic(client->user, client->password, value, sizeof(value)) != 0)
        return -1;
    int result = Buffer_Addsprintf(&client->request, "Authorization: %s\r\n", value);
    memset(value, 0, sizeof(value));
    return result < 0 ? -1 : 0;
}

int SimpleHTTPClient_GET(SimpleHTTPClientConfig *config)
{
    if (!config)
        return -1;
    SimpleHTTPClient *client = SimpleHTTPClient_Initiate(0, config->url);
    if (!client) {
        char shown[SimpleHTTPClient_URL_SIZE];
        SimpleHTTPClient_RedactURL(config->url, shown, sizeof(shown));
        NLOG_ERR(SimpleHTTPClient_TAG, "SimpleHTTPClient: Failed to initiate GET request for URL: %s", shown);
        SimpleHTTPClient_Config_FreeHeaders(config);
        return -1;
    }
    SimpleHTTPClient_TakeCommon(client, config);
    int failed = SimpleHTTPClient_TakeCredentials(client, config) != 0 ||
                 SimpleHTTPClient_AddRequestLine(client, "GET") != 0 ||
                 SimpleHTTPClient_AddHeaders(client, config->headers) != 0 ||
                 SimpleHTTPClient_AddFirstAuthorization(client) != 0 ||
                 Buffer_AddBuffer(&client->request, "\r\n", 2) != 0;
    SimpleHTTPClient_Config_FreeHeaders(config);
    if (failed) {
        NLOG_ERR(SimpleHTTPClient_TAG, "SimpleHTTPClient: Failed to create request buffer for GET request");
        SimpleHTTPClient_Dispose(client);
        return -2;
    }
    return 0;
}

int SimpleHTTPClient_DOWNLOAD(SimpleHTTPClientConfig *config)
{
    if (!config)
        return -1;
    SimpleHTTPClient_Config_FreeHeaders(config);
    SimpleHTTPClient *client = SimpleHTTPClient_Initiate(0, config->url);
    if (!client) {
        char shown[SimpleHTTPClient_URL_SIZE];
        SimpleHTTPClient_RedactURL(config->url, shown, sizeof(shown));
        NLOG_ERR(SimpleHTTPClient_TAG, "SimpleHTTPClient: Failed to initiate DOWNLOAD request for URL: %s", shown);
        return -1;
    }
    SimpleHTTPClient_TakeCommon(client, config);
    client->filePath = SimpleHTTPClient_MapPath(config->filePath);
    if (!client->filePath || SimpleHTTPClient_AddRequestLine(client, "GET") != 0 ||
        Buffer_AddBuffer(&client->request, "\r\n", 2) != 0) {
        NLOG_ERR(SimpleHTTPClient_TAG, "SimpleHTTPClient: Failed to create request buffer for DOWNLOAD request");
        SimpleHTTPClient_Dispose(client);
        return -2;
    }
    return 0;
}

/* The caller's headers, then Host and Content-Length; the body is exactly
 * length bytes, whatever the text holds past them. */
static int SimpleHTTPClient_BuildPost(SimpleHTTPClient *client, SimpleHTTPClientConfig *config, const char *body,
                                      uint32_t length)
{
    const yuarel *u = &client->url;
    if (Buffer_Addsprintf(&client->request, "POST /%s%s%s HTTP/1.1\r\n", Part(u->path), u->query ? "?" : "",
                          Part(u->query)) < 0) {
        NLOG_ERR(SimpleHTTPClient_TAG, "SimpleHTTPClient: Failed to create request buffer for POST request");
        return -2;
    }
    if (SimpleHTTPClient_AddHeaders(client, config->headers) != 0 ||
        Buffer_Addsprintf(&client->request, "Host: %s\r\nContent-Length: %u\r\n\r\n", Part(u->host),
                          (unsigned)length) < 0) {
        NLOG_ERR(SimpleHTTPClient_TAG, "SimpleHTTPClient: Failed to add header to request buffer for POST request");
        return -2;
    }
    if (length > 0 && (!body || Buffer_AddBuffer(&client->request, body, length) != 0)) {
        NLOG_ERR(SimpleHTTPClient_TAG, "SimpleHTTPClient: Failed to add body to request buffer for POST request > %i",
                 (int)length);
        return -3;
    }
    client->contentLength = (int32_t)length;
    return 0;
}

int SimpleHTTPClient_POST(SimpleHTTPClientConfig *config, const char *body, uint32_t length)
{
    if (!config)
        return -1;
    SimpleHTTPClient *client = SimpleHTTPClient_Initiate(1, config->url);
    if (!client) {
        char shown[SimpleHTTPClient_URL_SIZE];
        SimpleHTTPClient_RedactURL(config->url, shown, sizeof(shown));
        NLOG_ERR(SimpleHTTPClient_TAG, "SimpleHTTPClient: Failed to initiate POST request for URL: %s", shown);
        SimpleHTTPClient_Config_FreeHeaders(config);
        return -1;
    }
    SimpleHTTPClient_TakeCommon(client, config);
    int result = SimpleHTTPClient_BuildPost(client, config, body, length);
    SimpleHTTPClient_Config_FreeHeaders(config);
    if (result != 0) {
        SimpleHTTPClient_Dispose(client);
        return result;
    }
    return 0;
}

/* Opens the file to send and notes its size; a file that cannot be opened
 * leaves the request to end with "Read failed" through the callback. */
static void SimpleHTTPClient_OpenUpload(SimpleHTTPClient *client, const char *path)
{
    client->filePath = SimpleHTTPClient_MapPath(path);
    FILE *file = client->filePath ? fopen(client->filePath, "rb") : NULL;
    int64_t size = file ? File_GetSize(file) : -1;
    if (!file || size < 0 || size > INT32_MAX) {
        NLOG_ERR(SimpleHTTPClient_TAG, "SimpleHTTPClient: Failed to open file (%i): %s", (int)(file ? -2 : -1),
                 Part(path));
        if (file)
            fclose(file);
        client->error = SimpleHTTPClient_Error_ReadFailed;
        client->state = SimpleHTTPClient_State_Error;
        return;
    }
    client->file = file;
    client->contentLength = (int32_t)size;
    client->uploadRemaining = (uint32_t)size;
}

static int SimpleHTTPClient_StartUpload(const char *method, const char *url, const char *path, uint64_t timeout,
                                        SimpleHTTPClientCallback callback, void *context,
                                        const SimpleHTTPClientHeader *headers, uint8_t quiet, int notMadeCode)
{
    SimpleHTTPClient *client = SimpleHTTPClient_Initiate(1, url);
    if (!client) {
        char shown[SimpleHTTPClient_URL_SIZE];
        SimpleHTTPClient_RedactURL(url, shown, sizeof(shown));
        NLOG_ERR(SimpleHTTPClient_TAG, "SimpleHTTPClient: Failed to initiate %s request for URL: %s",
                 headers ? "PUT" : "UPLOAD", shown);
        return notMadeCode;
    }
    client->callback = callback;
    client->context = context;
    client->timeout = SimpleHTTPClient_Timeout(timeout);
    client->quiet = quiet;
    SimpleHTTPClient_OpenUpload(client, path);
    int failed = SimpleHTTPClient_AddRequestLine(client, method) != 0 ||
                 Buffer_Addsprintf(&client->request, "Content-Length: %u\r\n", (unsigned)client->contentLength) < 0 ||
                 (headers && SimpleHTTPClient_AddHeaders(client, headers) != 0) ||
                 Buffer_AddBuffer(&client->request, "\r\n", 2) != 0;
    if (failed) {
        NLOG_ERR(SimpleHTTPClient_TAG, "SimpleHTTPClient: Failed to create request buffer for %s request",
                 headers ? "PUT" : "UPLOAD");
        SimpleHTTPClient_Dispose(client);
        return -2;
    }
    return 0;
}

int SimpleHTTPClient_PUT(const char *url, const char *path, uint64_t timeout, SimpleHTTPClientCallback callback,
                         void *context)
{
    return SimpleHTTPClient_StartUpload("PUT", url, path, timeout, callback, context, NULL, 0, -2);
}

int SimpleHTTPClient_UPLOAD(const char *url, const char *path, uint64_t timeout, SimpleHTTPClientCallback callback,
                            void *context)
{
    return SimpleHTTPClient_StartUpload("POST", url, path, timeout, callback, context, NULL, 0, -1);
}

int SimpleHTTPClient_PUTEx(SimpleHTTPClientConfig *config)
{
    if (!config)
        return -2;
    return SimpleHTTPClient_StartUpload("PUT", config->url, config->filePath, config->timeout, config->callback,
                                        config->context, config->headers, config->quiet, -2);
}
