/* Software update. The configured target ("software"/"version" of
 * config.json) says what should run: the running version means no update,
 * 0 the newest on the download server, any other number that version. The
 * task "OTA" looks at the target once a minute and, while no update runs,
 * fetches the server's version list for the configured channel and starts
 * the chosen image through the hook record g_OTA; the session
 * "STRING(OTA)" lets an owner start, stop, pause and resume an update and
 * anyone with access read its status.
 *
 * The hooks carry the update itself; an empty hook means the operation is
 * not offered. The controller fills Start at its start-up with its
 * download-and-restart routine. While the record exists the core reports
 * that software update is offered.
 *
 * Everything is fetched over https from the one configured host, whose
 * certificate and name the TLS client checks: the list and the image URLs
 * are built here from the host, the channel and the version, never taken
 * from the list. The host is the program argument "download_host" (a host
 * name with an optional ":port"), which remote clients cannot change, so
 * that no one who may write config.json can point the controller at
 * another server; it defaults to OTA_DEFAULT_HOST. A digest ("hash") is
 * exactly 32 hex digits wherever it comes from.
 *
 * Single thread: the session handler, the task and the list request's
 * callback run on the cooperative worker; the running flag orders them. */
#pragma once

#include "Libs/Communication/ComMessage.h"

#include <stdint.h>

typedef struct json_t json_t;
struct SimpleHTTPClient;
struct StateMachineTask;
struct wComSession;

constexpr const char *OTA_SESSION_UTILIZER = "0b02c2fc-309c-41fe-aa13-7ca7e3bd1e0a";
constexpr const char *OTA_DEFAULT_HOST = "download.vexa.io";
constexpr const char *OTA_HOST_ARGUMENT = "download_host";
constexpr const char *OTA_DEFAULT_CHANNEL = "stable";
constexpr int32_t OTA_HARDWARE_REVISION = 1;
constexpr uint64_t OTA_CHECK_INTERVAL_MS = 60000;
constexpr uint64_t OTA_LIST_TIMEOUT_MS = 15000;
constexpr uint32_t OTA_CHANNEL_MAX = 64;        /* characters of a channel name */
constexpr uint32_t OTA_HOST_MAX = 255;          /* characters of the host setting */
constexpr uint32_t OTA_URL_SIZE = 1024;

/* Status states that mean the update failed; the others are the hooks'. */
constexpr int OTA_STATE_FAILED = 8;
constexpr int OTA_STATE_FAILED_OTHER = 10;

typedef struct OTAHooks {
    int (*Start)(const char *url, const uint8_t md5[16]);  /* 0 started */
    int (*Pause)(void);                                    /* 0 paused */
    int (*Resume)(void);                                   /* 0 resumed */
    int (*Stop)(void);                                     /* 0 abandoned */
    int (*Status)(int32_t *progress);                      /* the state; 8 and 10: failed */
    void (*Work)(uint64_t now);                            /* every turn of the task */
    int32_t target;                                        /* version of the last start */
    struct wComSession *session;                           /* "STRING(OTA)", NULL when none could be spawned */
    struct StateMachineTask *task;                         /* "OTA" */
    uint64_t nextCheck;                                    /* monotonic ms of the next look at the target */
    uint8_t running;                                       /* 1 from a successful start until a stop or a failure */
} OTAHooks;

/* NULL until OTA_Initialize made it. */
extern OTAHooks *g_OTA;

/* 0, 1 already initialized, -1 no memory. A session that cannot be
 * spawned leaves the record without one. */
int OTA_Initialize(void);
void OTA_Dispose(void);         /* stops, deletes the task, frees the record */

/* 0 started; -1 no record; -2 a running update failed to stop; -3 no
 * Start hook (the target is stored all the same); -4 the hook failed;
 * -5 no image URL can be built (no usable host or channel). */
int OTA_Start(int32_t version, const uint8_t md5[16]);
int OTA_Stop(void);             /* 0 stopped, 1 nothing running, -1 no record, -2 the Stop hook failed */
int OTA_Pause(void);            /* 0, -1 no record or hook, -2 the hook failed */
int OTA_Resume(void);           /* 0, -1 no record or hook, -2 the hook failed */
int OTA_Status(int32_t *progress);  /* the Status hook's state, -1 no record or hook */

/* The URL of path under the host: 0, -1 the host setting is unusable, -2
 * it does not fit. */
int OTA_BuildURL(char *out, uint32_t size, const char *path);
/* The configured channel, or NULL (logged) when it is not a plain name. */
const char *OTA_Channel(json_t *config);
/* 1 when text is exactly 32 hex digits, md5 (may be NULL) then the 16 bytes; else 0. */
int OTA_ParseHash(const char *text, uint8_t md5[16]);

/* The task's step. 0, always. */
int OTA_TaskFunc(struct StateMachineTask *task, uint64_t now);
/* The list request's callback (context: the record). */
void OTA_CheckLatestCallback(void *context, int event, struct SimpleHTTPClient *client);
/* The session's JSON handler: -1 not decrypted or no method text, -403
 * refused (owner level for "start", "stop", "pause" and "resume", access
 * for the others), else the method's code. */
int OTA_JSONMessageReceived(void *context, ComMessage *message, json_t *request, json_t **reply, uint64_t now);
