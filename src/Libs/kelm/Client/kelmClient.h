/* The file-transfer client: moves files between the controller and the
 * maker's cloud file service. A send transfer asks the service, in a "req"
 * request over an encrypted session of its own cloud network, for a place
 * for a local file, and gets a URL with a read key and, when the service
 * does not hold the file yet, a write key; the file is then uploaded with
 * HTTP PUT to that URL with "?key=" and the write key in hexadecimal, and
 * others fetch it with the read key. A receive transfer downloads a URL the
 * caller gives into a local path.
 *
 * The upload goes to the scheme, host and port the service named: an https
 * URL is uploaded over TLS, never downgraded to plain http where the write
 * key and the file would cross in the clear. URLs carrying keys are never
 * logged (the HTTP client logs them without their query).
 *
 * The client is a singleton (g_KelmClient) made by the first call of any
 * client function, with one task "kelmClient" that steps every queued
 * transfer. Callers hold transfers through FileTransferHandle words and
 * poll their state and progress; a transfer without holders is freed once
 * its deadline passes (pushed on while a request, upload or download runs).
 * A holder that frees a transfer while its request or HTTP exchange runs is
 * safe: the late callbacks find it gone.
 *
 * Single thread: the task, the session callbacks and the HTTP callbacks run
 * one after another on the task worker. */
#pragma once

#include "Libs/Communication/ComMessage.h"
#include "Libs/Communication/ComValue.h"
#include "Libs/LinkedList/LinkedList.h"
#include "Libs/wString/wString.h"

#include <stdint.h>

typedef struct json_t json_t;
struct CloudClientNetwork;
struct CloudClientSession;
struct EventHook;
struct EventHooks;
struct SimpleHTTPClient;
struct StateMachineTask;
struct kelmClientFile;

constexpr const char *kelmClient_NETWORK_ID = "UUID(506e99e1-aea1-4ad0-bc63-3a938a01d1eb)";
constexpr const char *kelmClient_FUNCTION = "STRING(Core)";
constexpr const char *kelmClient_CHANNEL = "STRING(Kelm)";
constexpr const char *kelmClient_SERVER = "UUID(53455256-0000-0000-0000-4b454c4d0a01)";
constexpr int32_t kelmClient_MAX_QUEUED = 1000;             /* a new transfer is refused past this many */
constexpr int64_t kelmClientFile_MAX_SIZE = 10485760;       /* 10 MiB */
constexpr uint64_t kelmClientFile_DEADLINE = 10000;         /* life of a transfer without holders */
constexpr uint64_t kelmClientFile_RETRY_WAIT = 5000;
constexpr uint64_t kelmClientFile_REQUEST_TIMEOUT = 4000;
constexpr int32_t kelmClientFile_REQUEST_RETRIES = 4;
constexpr uint64_t kelmClientFile_HTTP_TIMEOUT = 10000;
constexpr uint32_t kelmClientFile_KEY_SIZE = 16;

enum kelmClientFile_Direction : int32_t { kelmClientFile_SEND = 0, kelmClientFile_RECEIVE = 1 };

/* Transfer states; 7, 9 and 14 mean the read URL can be handed out. */
enum kelmClientFile_State : int32_t {
    kelmClientFile_CREATED = 0,         /* send transfer, file present (2 at once) */
    kelmClientFile_WAIT_FILE = 1,       /* until the local file exists */
    kelmClientFile_REQUEST = 2,         /* "req" once the session is encrypted */
    kelmClientFile_REQUEST_TIMEOUT_STATE = 3,
    kelmClientFile_WAIT_REPLY = 4,
    kelmClientFile_WRITE_KEY = 5,       /* start the upload */
    kelmClientFile_HELD = 7,            /* the service holds the file already */
    kelmClientFile_UPLOADING = 8,
    kelmClientFile_UPLOADED = 9,
    kelmClientFile_FREE = 10,           /* the client's step frees it */
    kelmClientFile_ERROR = 11,          /* wait, then retry */
    kelmClientFile_RETRY = 12,
    kelmClientFile_FAILED = 13,
    kelmClientFile_DONE = 14,
    kelmClientFile_DOWNLOAD = 15,
    kelmClientFile_DOWNLOADING = 16,
    kelmClientFile_DOWNLOADED = 17,
};

/* A caller's word: set to the transfer by the open functions, cleared by
 * kelmClient_CloseFile. */
typedef struct kelmClientFile *FileTransferHandle;

/* What an HTTP request carries as its context, so that a transfer freed
 * while the request runs is never reached from its callbacks; the request's
 * final callback frees it. */
typedef struct kelmClientFileRequest {
    struct kelmClientFile *transfer;    /* NULL once the transfer is gone */
} kelmClientFileRequest;

typedef struct kelmClient {
    ComValue networkId;
    struct StateMachineTask *task;              /* "kelmClient" */
    struct CloudClientNetwork *network;         /* NULL until started */
    struct CloudClientSession *session;
    struct EventHook *hook;                     /* on the session's hooks */
    LinkedList queue;                           /* kelmClientFile, not owned */
} kelmClient;

typedef struct kelmClientFile {
    kelmClient *owner;
    wString localPath;                  /* send: the file published; receive: where it is written */
    wString url;                        /* send: from the service; receive: from the caller */
    uint32_t noFile;                    /* 1: a send transfer made without a local path */
    int32_t direction;                  /* kelmClientFile_Direction */
    int32_t fileSize;
    int32_t state;                      /* kelmClientFile_State */
    uint64_t deadline;                  /* monotonic ms; 0 until the first step */
    uint64_t retryTime;                 /* monotonic ms; 0 no retry wait */
    uint8_t writeKey[kelmClientFile_KEY_SIZE];
    uint8_t readKey[kelmClientFile_KEY_SIZE];
    float progress;                     /* percent of the current upload or download */
    LinkedList holders;                 /* FileTransferHandle *, not owned */
    kelmClientFileRequest *request;     /* the running HTTP request's context, or NULL */
} kelmClientFile;

extern kelmClient *g_KelmClient;

/* Client. Each function below makes the singleton on first use and
 * answers -1 when that fails. */
int kelmClient_Initialize(void);        /* 0 (also when it exists), -1 no memory */
/* 0 session opened, 1 already started, -1 no cloud client or no network or session. */
int kelmClient_Start(void);
void kelmClient_Stop(void);
void kelmClient_Dispose(void);          /* the transfers themselves are not freed */
/* The queued transfer of that path, else a new send transfer; attached. 0, -1. */
int kelmClient_OpenFile(const char *localPath, FileTransferHandle *handle);
/* The queued transfer of that path, else a new receive transfer; attached.
 * 0, -2 missing path or URL, -1. */
int kelmClient_OpenFileForReceive(const char *localPath, const char *url, FileTransferHandle *handle);
void kelmClient_CloseFile(FileTransferHandle *handle);      /* the transfer stays queued */
int kelmClient_QueueFile(kelmClientFile *transfer);         /* 0 (also when queued), -2 full */
void kelmClient_DequeueFile(kelmClientFile *transfer);
int kelmClient_GetFile(const char *localPath, kelmClientFile **out);   /* 0 found, 1 not found */
int kelmClient_Work(struct StateMachineTask *task, uint64_t now);
int kelmClient_SessionEvent(struct EventHooks *hooks, int event, struct EventHook *hook, void *data);   /* 0 */
int kelmClient_MessageReceived(void *context, ComMessage *message, uint64_t now);                        /* 0 */
int kelmClient_JSONMessageReceived(void *context, ComMessage *message, json_t *document, json_t **reply,
                                   uint64_t now);                                                       /* 0 */

/* Transfer */
/* 0; -1 no memory; -2 not created (queue full, or the file is over 10 MiB). */
int kelmClientFile_InitializePtr(kelmClient *client, const char *localPath, kelmClientFile **out);
/* 0; -1 not queued; -2 over 10 MiB. */
int kelmClientFile_Initialize(kelmClientFile *transfer, kelmClient *client, const char *localPath);
/* 0; -1 no memory; -2 not created. */
int kelmClientFile_InitializeReceivePtr(kelmClient *client, const char *localPath, const char *url,
                                        kelmClientFile **out);
/* 0; -3 missing path or URL; -1 not queued. */
int kelmClientFile_InitializeReceive(kelmClientFile *transfer, kelmClient *client, const char *localPath,
                                     const char *url);
int kelmClientFile_Send(kelmClientFile *transfer);      /* 0 (state 2), 1 under way (2, 4, 8), -2 waiting for the file */
int kelmClientFile_Receive(kelmClientFile *transfer);   /* 0 (state 15), 1 under way (15, 16), -1 not a receive */
int kelmClientFile_Attach(kelmClientFile *transfer, FileTransferHandle *handle);   /* 0 */
void kelmClientFile_Detach(kelmClientFile *transfer, FileTransferHandle *handle);
/* "<URL>?key=<32 hex digits>" of the write key (which 1) or the read key,
 * in g_StringBuffer until the next such call. */
const char *kelmClientFile_GetURL(kelmClientFile *transfer, int which);
void kelmClientFile_Dispose(kelmClientFile *transfer);
void kelmClientFile_DisposePtr(kelmClientFile **transfer);
void kelmClientFile_Work(kelmClientFile *transfer, uint64_t now);
int kelmClientFile_req_callback(void *context, int32_t event, ComMessage *message, ComMessage *reply, uint64_t now);
void kelmClientFile_UPLOAD_Callback(void *context, int event, struct SimpleHTTPClient *client);
void kelmClientFile_DOWNLOAD_Callback(void *context, int event, struct SimpleHTTPClient *client);
/* The upload URL: the service's scheme, host, port and path with the write
 * key as the query, into out. 0; -1 the URL does not split or has no
 * scheme or host; -2 it does not fit. */
int kelmClientFile_UploadURL(const char *url, const uint8_t writeKey[kelmClientFile_KEY_SIZE], char *out,
                             uint32_t size);
