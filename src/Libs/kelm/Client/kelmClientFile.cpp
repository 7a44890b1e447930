#include "Libs/kelm/Client/kelmClient.h"

#include "Libs/Codec/StringBuffer.h"
#include "Libs/Codec/hex.h"
#include "Libs/File/File.h"
#include "Libs/HTTP/SimpleHTTPClient.h"
#include "Libs/HTTP/yuarel.h"
#include "Libs/NLog/NLog.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wCom/Client/CloudClient.h"
#include "Libs/wCom/wComSession.h"

#include <stdio.h>
#include <string.h>

static const char *TAG = "kelmClientFile";

constexpr uint32_t kelmClientFile_TEXT_STEP = 64;
constexpr uint8_t kelmClientFile_VERSION = 1;
constexpr uint8_t kelmClientFile_DIGEST_MD5 = 1;

/* ---- Creation -------------------------------------------------------------------- */

static void kelmClientFile_Clear(kelmClientFile *transfer, kelmClient *client)
{
    memset(transfer, 0, sizeof(*transfer));
    transfer->owner = client;
    LinkedList_Initialize(&transfer->holders);
    wString_Initialize(&transfer->localPath, kelmClientFile_TEXT_STEP);
    wString_Initialize(&transfer->url, kelmClientFile_TEXT_STEP);
}

static const char *kelmClientFile_Path(const kelmClientFile *transfer)
{
    return transfer->localPath.text ? transfer->localPath.text : "";
}

static int kelmClientFile_Exists(const char *path)
{
    FILE *file = NULL;
    if (!path || !path[0] || File_Open(&file, path, "rb") != 0)
        return 0;
    File_Close(file);
    return 1;
}

/* The size of the file opened for update; 0 when it cannot be opened. */
static int64_t kelmClientFile_SizeOf(const char *path)
{
    FILE *file = NULL;
    if (!path || File_Open(&file, path, "r+b") != 0)
        return 0;
    int64_t size = File_GetSize(file);
    File_Close(file);
    return size < 0 ? 0 : size;
}

int kelmClientFile_Initialize(kelmClientFile *transfer, kelmClient *client, const char *localPath)
{
    kelmClientFile_Clear(transfer, client);
    if (kelmClient_QueueFile(transfer) != 0)
        return -1;
    if (localPath)
        wString_Set(&transfer->localPath, localPath);
    else
        transfer->noFile = 1;
    int64_t size = kelmClientFile_SizeOf(localPath);
    if (size > kelmClientFile_MAX_SIZE) {
        kelmClient_DequeueFile(transfer);
        return -2;
    }
    transfer->fileSize = (int32_t)size;
    transfer->direction = kelmClientFile_SEND;
    transfer->state = kelmClientFile_Exists(localPath) ? kelmClientFile_CREATED : kelmClientFile_WAIT_FILE;
    kelmClientFile_Send(transfer);
    return 0;
}

static int kelmClientFile_Made(kelmClientFile *transfer, int result, kelmClientFile **out)
{
    if (result == 0) {
        *out = transfer;
        return 0;
    }
    kelmClientFile_DisposePtr(&transfer);
    return -2;
}

int kelmClientFile_InitializePtr(kelmClient *client, const char *localPath, kelmClientFile **out)
{
    if (!out)
        return -1;
    *out = NULL;
    kelmClientFile *transfer = (kelmClientFile *)WAllocator_Calloc(sizeof(kelmClientFile));
    if (!transfer)
        return -1;
    return kelmClientFile_Made(transfer, kelmClientFile_Initialize(transfer, client, localPath), out);
}

int kelmClientFile_InitializeReceive(kelmClientFile *transfer, kelmClient *client, const char *localPath,
                                     const char *url)
{
    kelmClientFile_Clear(transfer, client);
    if (!localPath || !localPath[0] || !url || !url[0])
        return -3;
    if (kelmClient_QueueFile(transfer) != 0)
        return -1;
    wString_Set(&transfer->localPath, localPath);
    wString_Set(&transfer->url, url);
    transfer->direction = kelmClientFile_RECEIVE;
    transfer->state = kelmClientFile_DOWNLOAD;
    return 0;
}

int kelmClientFile_InitializeReceivePtr(kelmClient *client, const char *localPath, const char *url,
                                        kelmClientFile **out)
{
    if (!out)
        return -1;
    *out = NULL;
    kelmClientFile *transfer = (kelmClientFile *)WAllocator_Calloc(sizeof(kelmClientFile));
    if (!transfer)
        return -1;
    return kelmClientFile_Made(transfer, kelmClientFile_InitializeReceive(transfer, client, localPath, url), out);
}

int kelmClientFile_Send(kelmClientFile *transfer)
{
    int32_t state = transfer->state;
    if (state == kelmClientFile_REQUEST || state == kelmClientFile_WAIT_REPLY || state == kelmClientFile_UPLOADING)
        return 1;
    if (state == kelmClientFile_WAIT_FILE)
        return -2;
    transfer->state = kelmClientFile_REQUEST;
    return 0;
}

int kelmClientFile_Receive(kelmClientFile *transfer)
{
    if (transfer->direction != kelmClientFile_RECEIVE)
        return -1;
    if (transfer->state == kelmClientFile_DOWNLOAD || transfer->state == kelmClientFile_DOWNLOADING)
        return 1;
    transfer->state = kelmClientFile_DOWNLOAD;
    return 0;
}

int kelmClientFile_Attach(kelmClientFile *transfer, FileTransferHandle *handle)
{
    transfer->deadline = 0;
    if (LinkedList_IndexOf(&transfer->holders, handle) < 0)
        LinkedList_AddLast(&transfer->holders, handle);
    *handle = transfer;
    return 0;
}

void kelmClientFile_Detach(kelmClientFile *transfer, FileTransferHandle *handle)
{
    LinkedList_Remove(&transfer->holders, handle);
    *handle = NULL;
}

const char *kelmClientFile_GetURL(kelmClientFile *transfer, int which)
{
    char hex[2 * kelmClientFile_KEY_SIZE + 1];
    snprintf(hex, sizeof(hex), "%s", hex_toString(which == 1 ? transfer->writeKey : transfer->readKey,
                                                  kelmClientFile_KEY_SIZE));
    snprintf(g_StringBuffer, sizeof(g_StringBuffer), "%s?key=%s", transfer->url.text ? transfer->url.text : "", hex);
    return g_StringBuffer;
}

/* The holders' words are left alone: a holder frees a transfer only once
 * none is left, and a word whose holder has gone may no longer be written.
 * The callbacks of a request still under way find the transfer gone. */
void kelmClientFile_Dispose(kelmClientFile *transfer)
{
    if (!transfer)
        return;
    LinkedList_Dispose(&transfer->holders);
    if (transfer->request)
        transfer->request->transfer = NULL;
    kelmClient *client = transfer->owner;
    if (client && client->session && client->session->session)
        wComSession_RemoveCallbacks(client->session->session, transfer);
    kelmClient_DequeueFile(transfer);
    wString_Dispose(&transfer->localPath);
    wString_Dispose(&transfer->url);
    memset(transfer, 0, sizeof(*transfer));
}

void kelmClientFile_DisposePtr(kelmClientFile **transfer)
{
    if (!transfer || !*transfer)
        return;
    kelmClientFile_Dispose(*transfer);
    WAllocator_Free(*transfer);
    *transfer = NULL;
}

/* ---- The "req" exchange ------------------------------------------------------------ */

static wComSession *kelmClientFile_EncryptedSession(kelmClientFile *transfer)
{
    kelmClient *client = transfer->owner;
    if (!client || !client->session || !client->session->session)
        return NULL;
    wComSession *session = client->session->session;
    return session->encryptState == wComSessionEncrypt_CHILD ? session : NULL;
}

/* 0 the body holds the request; -1 the file could not be opened, sized or
 * hashed, or the body not written. */
static int kelmClientFile_WriteRequest(kelmClientFile *transfer, Buffer *body)
{
    const char *path = kelmClientFile_Path(transfer);
    FILE *file = NULL;
    if (File_Open(&file, path, "r+b") != 0) {
        NLOG_ERR(TAG, "File_Open(\"%s\") failed! (%i)", path, -1);
        return -1;
    }
    uint8_t digest[16];
    int64_t size = File_GetSize(file);
    int result = size >= 0 && size <= (int64_t)UINT32_MAX && File_Hash(file, NULL, digest) == 0 ? 0 : -1;
    File_Close(file);
    if (result != 0)
        return -1;
    if (Buffer_AddUInt8(body, kelmClientFile_VERSION) != 0 || Buffer_AddUInt32(body, (uint32_t)size) != 0 ||
        Buffer_AddUInt8(body, kelmClientFile_DIGEST_MD5) != 0 || Buffer_AddBuffer(body, digest, sizeof(digest)) != 0 ||
        Buffer_AddString(body, path) != 0)
        return -1;
    transfer->fileSize = (int32_t)size;
    return 0;
}

static void kelmClientFile_SendRequest(kelmClientFile *transfer)
{
    wComSession *session = kelmClientFile_EncryptedSession(transfer);
    if (!session)
        return;
    CloudClientSession *cloudSession = transfer->owner->session;
    ComMessage *message = NULL;
    if (CloudClientSession_CreateMessage(cloudSession, ComMessage_Type_Request, "req", -1, &message) != 0 || !message)
        return;
    if (kelmClientFile_WriteRequest(transfer, &message->body) != 0) {
        wComSession_DestroyMessage(session, message);
        transfer->state = kelmClientFile_FAILED;
        return;
    }
    if (CloudClientSession_SendMessage(cloudSession, message, kelmClientFile_REQUEST_TIMEOUT,
                                       kelmClientFile_REQUEST_RETRIES, kelmClientFile_req_callback, transfer) != 0) {
        wComSession_DestroyMessage(session, message);
        transfer->state = kelmClientFile_FAILED;
        return;
    }
    transfer->state = kelmClientFile_WAIT_REPLY;
}

/* 0 read; -1 missing (logged as the field's name). */
static int kelmClientFile_ReadKey(Buffer *body, uint8_t *key, const char *name)
{
    if (Buffer_ReadBuffer(body, key, kelmClientFile_KEY_SIZE) == kelmClientFile_KEY_SIZE)
        return 0;
    NLOG_ERR(TAG, "Failed to read %s from kelmServer response!", name);
    return -1;
}

/* The next state for the service's answer. */
static int32_t kelmClientFile_ReadReply(kelmClientFile *transfer, Buffer *body)
{
    uint8_t version = 0;
    int8_t code = 0;
    if (Buffer_ReadUInt8(body, &version) != 0 || version != kelmClientFile_VERSION)
        return kelmClientFile_ERROR;
    if (Buffer_ReadInt8(body, &code) != 0)
        return kelmClientFile_ERROR;
    if (code != 0 && code != 1) {
        NLOG_ERR(TAG, "Failed to request a kelmTransfer! Server returned errorcode: %i", (int)code);
        return kelmClientFile_ERROR;
    }
    memset(transfer->readKey, 0, sizeof(transfer->readKey));
    memset(transfer->writeKey, 0, sizeof(transfer->writeKey));
    char *url = NULL;
    if (Buffer_ReadString(body, &url) != 0 || !url) {
        NLOG_ERR(TAG, "Failed to read url from kelmServer response!");
        return kelmClientFile_ERROR;
    }
    wString_Set(&transfer->url, url);
    if (kelmClientFile_ReadKey(body, transfer->readKey, "readKey") != 0)
        return kelmClientFile_ERROR;
    if (code == 1)
        return kelmClientFile_HELD;
    if (kelmClientFile_ReadKey(body, transfer->writeKey, "writeKey") != 0)
        return kelmClientFile_ERROR;
    return kelmClientFile_WRITE_KEY;
}

int kelmClientFile_req_callback(void *context, int32_t event, ComMessage *message, ComMessage *reply, uint64_t now)
{
    (void)message;
    (void)now;
    kelmClientFile *transfer = (kelmClientFile *)context;
    if (!transfer)
        return 0;
    switch (event) {
    case ComMessage_Event_TIMEOUT:
        transfer->state = kelmClientFile_REQUEST_TIMEOUT_STATE;
        return 0;
    case ComMessage_Event_ERROR:
        transfer->state = kelmClientFile_FAILED;
        return 0;
    case ComMessage_Event_RESPONSE:
        transfer->state = reply ? kelmClientFile_ReadReply(transfer, &reply->body) : kelmClientFile_ERROR;
        return 1;
    default:
        return 0;
    }
}

/* ---- HTTP ------------------------------------------------------------------------- */

int kelmClientFile_UploadURL(const char *url, const uint8_t writeKey[kelmClientFile_KEY_SIZE], char *out,
                             uint32_t size)
{
    yuarel parts;
    if (yuarel_init(&parts, url) != 0 || !parts.scheme || !parts.host) {
        yuarel_dispose(&parts);
        return -1;
    }
    char hex[2 * kelmClientFile_KEY_SIZE + 1];
    snprintf(hex, sizeof(hex), "%s", hex_toString(writeKey, kelmClientFile_KEY_SIZE));
    int written = snprintf(out, size, "%s://%s:%d/%s?key=%s", parts.scheme, parts.host, (int)parts.port,
                           parts.path ? parts.path : "", hex);
    yuarel_dispose(&parts);
    return written < 0 || (uint32_t)written >= size ? -2 : 0;
}

static kelmClientFileRequest *kelmClientFile_NewRequest(kelmClientFile *transfer)
{
    kelmClientFileRequest *request = (kelmClientFileRequest *)WAllocator_Calloc(sizeof(kelmClientFileRequest));
    if (request)
        request->transfer = transfer;
    return request;
}

/* After an HTTP start: under way in the running state with its context, or
 * an error retried later (a request that did not start calls back never). */
static void kelmClientFile_Started(kelmClientFile *transfer, kelmClientFileRequest *request, int result,
                                   int32_t running)
{
    if (result != 0) {
        WAllocator_Free(request);
        transfer->state = kelmClientFile_ERROR;
        return;
    }
    transfer->request = request;
    transfer->progress = 0;
    transfer->state = running;
}

static void kelmClientFile_StartUpload(kelmClientFile *transfer)
{
    char url[SimpleHTTPClient_URL_SIZE];
    kelmClientFileRequest *request = NULL;
    if (kelmClientFile_UploadURL(transfer->url.text, transfer->writeKey, url, sizeof(url)) != 0 ||
        !(request = kelmClientFile_NewRequest(transfer))) {
        transfer->state = kelmClientFile_ERROR;
        return;
    }
    int result = SimpleHTTPClient_PUT(url, kelmClientFile_Path(transfer), kelmClientFile_HTTP_TIMEOUT,
                                      kelmClientFile_UPLOAD_Callback, request);
    memset(url, 0, sizeof(url));
    kelmClientFile_Started(transfer, request, result, kelmClientFile_UPLOADING);
}

static void kelmClientFile_StartDownload(kelmClientFile *transfer)
{
    SimpleHTTPClientConfig *config = (SimpleHTTPClientConfig *)WAllocator_Calloc(sizeof(SimpleHTTPClientConfig));
    kelmClientFileRequest *request = config ? kelmClientFile_NewRequest(transfer) : NULL;
    const char *url = transfer->url.text ? transfer->url.text : "";
    const char *path = kelmClientFile_Path(transfer);
    int result = -1;
    if (request && strlen(url) < sizeof(config->url) && strlen(path) < sizeof(config->filePath)) {
        snprintf(config->url, sizeof(config->url), "%s", url);
        snprintf(config->filePath, sizeof(config->filePath), "%s", path);
        config->timeout = kelmClientFile_HTTP_TIMEOUT;
        config->callback = kelmClientFile_DOWNLOAD_Callback;
        config->context = request;
        result = SimpleHTTPClient_DOWNLOAD(config);
    }
    if (config)
        memset(config->url, 0, sizeof(config->url));
    WAllocator_Free(config);
    kelmClientFile_Started(transfer, request, result, kelmClientFile_DOWNLOADING);
}

/* Progress only while the length is known: a response whose header has not
 * given one holds -1. The final event ends the request's context. */
static void kelmClientFile_HttpEvent(void *context, int event, SimpleHTTPClient *client, int32_t doneState)
{
    kelmClientFileRequest *request = (kelmClientFileRequest *)context;
    kelmClientFile *transfer = request ? request->transfer : NULL;
    if (event == SimpleHTTPClient_Event_Progress) {
        if (transfer && client && client->contentLength > 0)
            transfer->progress = (float)client->transferred / (float)client->contentLength * 100.0f;
        return;
    }
    if (event != SimpleHTTPClient_Event_Done && event != SimpleHTTPClient_Event_Error)
        return;
    if (transfer) {
        transfer->request = NULL;
        if (event == SimpleHTTPClient_Event_Done) {
            transfer->progress = 100.0f;
            transfer->state = doneState;
        } else {
            transfer->state = kelmClientFile_ERROR;
        }
    }
    WAllocator_Free(request);
}

void kelmClientFile_UPLOAD_Callback(void *context, int event, SimpleHTTPClient *client)
{
    kelmClientFile_HttpEvent(context, event, client, kelmClientFile_UPLOADED);
}

void kelmClientFile_DOWNLOAD_Callback(void *context, int event, SimpleHTTPClient *client)
{
    kelmClientFile_HttpEvent(context, event, client, kelmClientFile_DOWNLOADED);
}

/* ---- The step ----------------------------------------------------------------------- */

static void kelmClientFile_Step(kelmClientFile *transfer, uint64_t now)
{
    switch (transfer->state) {
    case kelmClientFile_WAIT_FILE:
        if (!transfer->noFile && kelmClientFile_Exists(kelmClientFile_Path(transfer)))
            transfer->state = kelmClientFile_REQUEST;
        break;
    case kelmClientFile_REQUEST:
        kelmClientFile_SendRequest(transfer);
        break;
    case kelmClientFile_REQUEST_TIMEOUT_STATE:
        NLOG_ERR(TAG, "kelmClient failed to send file! Timeout occured when requesting to send file!");
        transfer->state = kelmClientFile_REQUEST;
        break;
    case kelmClientFile_WRITE_KEY:
        kelmClientFile_StartUpload(transfer);
        break;
    case kelmClientFile_HELD:
    case kelmClientFile_UPLOADED:
    case kelmClientFile_DOWNLOADED:
        transfer->state = kelmClientFile_DONE;
        break;
    case kelmClientFile_ERROR:
        transfer->retryTime = now + kelmClientFile_RETRY_WAIT;
        transfer->state = kelmClientFile_RETRY;
        break;
    case kelmClientFile_RETRY:
        transfer->state = transfer->direction == kelmClientFile_RECEIVE ? kelmClientFile_DOWNLOAD : kelmClientFile_REQUEST;
        break;
    case kelmClientFile_DOWNLOAD:
        kelmClientFile_StartDownload(transfer);
        break;
    default:
        break;
    }
}

static void kelmClientFile_CheckDeadline(kelmClientFile *transfer, uint64_t now)
{
    if (transfer->holders.count > 0 || now < transfer->deadline)
        return;
    int32_t state = transfer->state;
    if (state == kelmClientFile_WAIT_REPLY || state == kelmClientFile_UPLOADING || state == kelmClientFile_DOWNLOADING) {
        transfer->deadline = now + kelmClientFile_DEADLINE;
        NLOG_WRN(TAG, "Pushed kelmFile timeout 10 seconds forward!");
        return;
    }
    transfer->state = kelmClientFile_FREE;
}

void kelmClientFile_Work(kelmClientFile *transfer, uint64_t now)
{
    if (transfer->deadline == 0)
        transfer->deadline = now + kelmClientFile_DEADLINE;
    if (transfer->retryTime != 0) {
        if (now < transfer->retryTime)
            return;
        transfer->retryTime = 0;
    }
    kelmClientFile_Step(transfer, now);
    kelmClientFile_CheckDeadline(transfer, now);
}
