/* One HTTP/1.1 request per call, run in the background as a cooperative
 * task "SimpleHTTPClient": the caller fills a zero-filled config (or passes
 * a URL and a file), calls an entry point, and later gets exactly one final
 * callback, done (2xx) or error, possibly after progress callbacks. The
 * request goes over TCP, or over TLS with a verified server certificate for
 * the scheme "https". Redirects are not followed; a 401 answer to a GET
 * with credentials is retried once with Basic or Digest authorization.
 *
 * Framing is strict: Content-Length and chunk sizes are decimal and hex
 * digits only; a body with neither is read to the connection's close; a
 * connection that closes before a framed body is complete is an error, not
 * a wait for the time-out. A header above 16 KiB and an in-memory body
 * above 4 MiB are refused.
 *
 * A download goes to "<path>.tmp", created anew (an existing file or link
 * there is removed, never followed), and is synced and renamed over the
 * path only after a 2xx status and a matching digest; an error page never
 * reaches the file. Nothing from a URL or an extra header can add a header
 * line: parts or values holding CR, LF or other control characters are
 * refused. Logs and task names show a URL without its user information and
 * query. A time-out of 0 means 10000 ms.
 *
 * The client is valid only during a callback; it is freed in the task's
 * next turn after the final one. Single thread. */
#pragma once

#include "Libs/Checksum/md5.h"
#include "Libs/Communication/Buffer.h"
#include "Libs/HTTP/yuarel.h"
#include "Libs/TCP/ClientTransport.h"

#include <stdint.h>
#include <stdio.h>

struct StateMachineTask;
struct SimpleHTTPClient;

constexpr uint32_t SimpleHTTPClient_URL_SIZE = 1024;
constexpr uint32_t SimpleHTTPClient_PATH_SIZE = 1024;
constexpr uint32_t SimpleHTTPClient_MAX_HEADERS = 32;
constexpr uint32_t SimpleHTTPClient_CREDENTIAL_SIZE = 64;
constexpr uint64_t SimpleHTTPClient_DEFAULT_TIMEOUT = 10000;
constexpr uint32_t SimpleHTTPClient_HEADER_READ = 64;        /* bytes asked of one header read */
constexpr uint32_t SimpleHTTPClient_BODY_READ = 10240;       /* bytes of one body read or file piece */
constexpr uint32_t SimpleHTTPClient_MAX_HEADER_BYTES = 16384;
constexpr uint32_t SimpleHTTPClient_MAX_MEMORY_BODY = 4u << 20;
constexpr uint32_t SimpleHTTPClient_AUTH_SIZE = 700;         /* Authorization value and its NUL */

enum SimpleHTTPClient_Event : int {
    SimpleHTTPClient_Event_Done = 0,
    SimpleHTTPClient_Event_Error = 1,
    SimpleHTTPClient_Event_Progress = 2
};

/* Client errors; an HTTP status is the error of a request it failed. */
enum SimpleHTTPClient_Error : int32_t {
    SimpleHTTPClient_Error_Timeout = 1,
    SimpleHTTPClient_Error_ConnectionFailed = 2,
    SimpleHTTPClient_Error_WriteFailed = 3,
    SimpleHTTPClient_Error_ReadFailed = 4,
    SimpleHTTPClient_Error_OutOfMemory = 5,
    SimpleHTTPClient_Error_InvalidCode = 6,
    SimpleHTTPClient_Error_InvalidHeader = 7,
    SimpleHTTPClient_Error_InvalidContentType = 9,
    SimpleHTTPClient_Error_InvalidJSON = 10,
    SimpleHTTPClient_Error_FailedOnSave = 11,
    SimpleHTTPClient_Error_LocalFileNotExists = 12
};

/* 0 none, 1 Basic (with the first request over https; over http only in
 * answer to a challenge), 2 Digest only, 3 Digest when the challenge is
 * one, else Basic. Basic never answers a Digest challenge. */
enum SimpleHTTPClient_Auth : int32_t {
    SimpleHTTPClient_Auth_None = 0,
    SimpleHTTPClient_Auth_Basic = 1,
    SimpleHTTPClient_Auth_Digest = 2,
    SimpleHTTPClient_Auth_Any = 3
};

enum SimpleHTTPClient_State : int32_t {
    SimpleHTTPClient_State_New = 0,
    SimpleHTTPClient_State_Prepare = 1,
    SimpleHTTPClient_State_Connect = 2,
    SimpleHTTPClient_State_Connected = 3,
    SimpleHTTPClient_State_Send = 4,
    SimpleHTTPClient_State_ReadHeader = 5,
    SimpleHTTPClient_State_ParseHeader = 6,
    SimpleHTTPClient_State_OpenFile = 7,
    SimpleHTTPClient_State_Body = 8,
    SimpleHTTPClient_State_Chunked = 9,
    SimpleHTTPClient_State_Validate = 10,
    SimpleHTTPClient_State_Done = 11,
    SimpleHTTPClient_State_Error = 12,
    SimpleHTTPClient_State_Dispose = 13,
    SimpleHTTPClient_State_AuthRetry = 14
};

/* (context, event, client); the client is valid only during the call. */
typedef void (*SimpleHTTPClientCallback)(void *context, int event, struct SimpleHTTPClient *client);

typedef struct SimpleHTTPClientHeader {
    char *name;                 /* NULL: the pair is free */
    char *value;
} SimpleHTTPClientHeader;

typedef struct SimpleHTTPClientConfig {
    char url[SimpleHTTPClient_URL_SIZE];
    void *context;
    SimpleHTTPClientCallback callback;
    uint64_t timeout;                           /* ms of inactivity; 0: 10000 */
    char filePath[SimpleHTTPClient_PATH_SIZE];  /* DOWNLOAD: the target; PUTEx: the file sent */
    uint8_t md5[16];                            /* DOWNLOAD: all zero means no check */
    SimpleHTTPClientHeader headers[SimpleHTTPClient_MAX_HEADERS];   /* heap texts */
    int32_t authType;                           /* SimpleHTTPClient_Auth */
    char user[SimpleHTTPClient_CREDENTIAL_SIZE];
    char password[SimpleHTTPClient_CREDENTIAL_SIZE];
    uint8_t quiet;                              /* no error log line */
} SimpleHTTPClientConfig;

/* The carrier under a request: the ClientTransport operations of the
 * client it holds, and a Dispose that disconnects and frees it and clears
 * *ctx. Read gives SimpleHTTPClient_READ_CLOSED at the end of the stream
 * (the TLS carrier maps its close codes onto it). */
constexpr int SimpleHTTPClient_READ_CLOSED = ClientTransport_END_OF_STREAM;

typedef struct SimpleHTTPClientTransport {
    void *ctx;
    ClientTransport_ConnectFunc Connect;
    ClientTransport_ReadFunc Read;
    ClientTransport_WriteFunc Write;
    ClientTransport_DisconnectFunc Disconnect;
    void (*Dispose)(void **ctx);
} SimpleHTTPClientTransport;

/* Makes the carrier for a split URL: 0, or a negative code. The default
 * opens TLS for "https" and TCP for every other scheme. */
typedef int (*SimpleHTTPClientTransportFactory)(const yuarel *url, SimpleHTTPClientTransport *out);
/* Replaces the carrier maker for later requests (NULL: the default). */
void SimpleHTTPClient_SetTransportFactory(SimpleHTTPClientTransportFactory factory);
/* The default: TLS with the CA bundle "/etc/ssl/certs/ca-certificates.crt"
 * for "https", else TCP. */
int SimpleHTTPClient_DefaultTransport(const yuarel *url, SimpleHTTPClientTransport *out);

typedef struct SimpleHTTPClient {
    yuarel url;
    SimpleHTTPClientTransport transport;
    uint8_t bodyDirection;          /* 0 GET, DOWNLOAD; 1 POST, UPLOAD, PUT */
    SimpleHTTPClientCallback callback;
    void *context;
    uint64_t lastActivity;          /* monotonic ms */
    uint64_t timeout;
    uint8_t quiet;
    char *filePath;                 /* download target or upload source, mapped */
    char *tempPath;                 /* download: filePath + ".tmp" while it exists */
    char *headerText;               /* the response header, a heap copy the pointers below point into */
    char *statusLine;
    char *reason;
    int32_t error;                  /* client error or HTTP status */
    int32_t status;                 /* validated HTTP status */
    int32_t authType;
    char *user;                     /* heap, only with an auth type and a user */
    char *password;
    uint8_t retried;
    int32_t state;                  /* SimpleHTTPClient_State */
    struct StateMachineTask *task;
    uint8_t md5[16];
    SimpleHTTPClientHeader responseHeaders[SimpleHTTPClient_MAX_HEADERS];   /* into the header text */
    uint32_t requestHeaderLength;
    uint32_t transferred;           /* body bytes sent (file uploads) or received */
    Buffer request;
    Buffer response;                /* read position: the first body byte */
    Buffer chunk;
    uint8_t chunked;
    int32_t chunkState;             /* 0 size line, 1 data, 2 line end */
    uint32_t chunkSize;
    uint32_t chunkDone;
    int32_t contentLength;          /* request: body or file size; response: -1 until a header gives it */
    FILE *file;
    uint8_t headerSent;             /* the request header has gone out */
    uint8_t anySent;                /* some request byte has gone out */
    uint32_t uploadRemaining;       /* file bytes still to read and send */
    uint8_t toFile;                 /* the response body goes to the file */
    uint8_t closeFramed;            /* the body ends with the connection */
    MD5_Context fileDigest;         /* of the bytes written to the file */
} SimpleHTTPClient;

/* 0 started; -1 the client could not be made; -2 the request text could
 * not be built (a header refused). The config's extra headers are freed. */
int SimpleHTTPClient_GET(SimpleHTTPClientConfig *config);
int SimpleHTTPClient_DOWNLOAD(SimpleHTTPClientConfig *config);
/* Sends exactly length bytes of body. 0, -1, -2, -3 the body could not be
 * added. */
int SimpleHTTPClient_POST(SimpleHTTPClientConfig *config, const char *body, uint32_t length);
/* The file as the body. 0 or -2. A file that cannot be opened still
 * starts the request, which ends with error 4. */
int SimpleHTTPClient_PUT(const char *url, const char *path, uint64_t timeout, SimpleHTTPClientCallback callback,
                         void *context);
/* As PUT with POST: 0, -1 client not made, -2. */
int SimpleHTTPClient_UPLOAD(const char *url, const char *path, uint64_t timeout, SimpleHTTPClientCallback callback,
                            void *context);
/* PUT of config->filePath with the config's extra headers, which it does
 * not free: 0 or -2. */
int SimpleHTTPClient_PUTEx(SimpleHTTPClientConfig *config);

/* 0; -2 all pairs taken; -1 no memory (nothing kept); -3 a name that is not
 * a token or a value with a control character other than TAB. */
int SimpleHTTPClient_Config_AddHeader(SimpleHTTPClientConfig *config, const char *name, const char *value);
void SimpleHTTPClient_Config_FreeHeaders(SimpleHTTPClientConfig *config);

const char *SimpleHTTPClient_GetErrorString(SimpleHTTPClient *client);   /* "Unknown error" for others */
int32_t SimpleHTTPClient_GetCode(SimpleHTTPClient *client);
/* The first response header of that name (any case, cut to 63
 * characters), or NULL. */
const char *SimpleHTTPClient_GetHeader(SimpleHTTPClient *client, const char *name);
int SimpleHTTPClient_HTTPStatusValidateCode(int32_t code);               /* 1 accepted, 0 */

/* Internal steps, named for the task statistics and the tests. */
SimpleHTTPClient *SimpleHTTPClient_Initiate(uint8_t bodyDirection, const char *url);
int SimpleHTTPClient_SetupTransport(SimpleHTTPClient *client);   /* 0 or the factory's code */
int SimpleHTTPClient_TaskFunc(struct StateMachineTask *task, uint64_t now);
void SimpleHTTPClient_Dispose(SimpleHTTPClient *client);

/* The URL as logs and task names show it: no user information, query or
 * fragment, control characters as "?". */
void SimpleHTTPClient_RedactURL(const char *url, char *out, uint32_t size);
/* The text percent-encoded for a URL: every byte but the unreserved
 * letters, digits and "-._~" as "%XX" (RFC 3986), so that a value cannot
 * add a path, query or header byte. An escape that does not fit is left
 * out whole. Returns the characters written (out always terminated when
 * size > 0). */
uint32_t SimpleHTTPClient_PercentEncode(const char *text, char *out, uint32_t size);
