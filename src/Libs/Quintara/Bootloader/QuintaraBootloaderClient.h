/* The controller's side of the I/O board's bootloader protocol: it learns
 * the MCU's identity from its heartbeats, decides when the MCU needs other
 * firmware, fetches and checks the ".ofw" file and programs it chunk by
 * chunk (erase, program, verify, reboot). It runs on the board's wCom
 * session, which hands it every message of the function "QRA-BTL" and asks
 * it first for every message to send; while it is in an update state
 * (Erase 7 to Restarting 15) nothing else goes to the board.
 *
 * Single thread: stepped from the board link's step; the API is called
 * from model handlers, the factory reset and the first-boot installer
 * between steps. */
#pragma once

#include "Libs/Communication/Buffer.h"
#include "Libs/Communication/ComValue.h"

#include <stdint.h>

struct ComMessage;
struct wComSession;

constexpr int QUINTARA_MODEL_NAME_MAX = 32;
constexpr int QUINTARA_RELEASE_MAX = 16;
constexpr int QUINTARA_PATH_SIZE = 512;
constexpr uint64_t QUINTARA_STATE_TIMEOUT = 15000;
constexpr uint64_t QUINTARA_RESEND_MS = 500;
constexpr uint64_t QUINTARA_HTTP_TIMEOUT = 5000;
/* A listing that found nothing newer for an MCU following the latest
 * firmware is asked again at most this often (unless something changed). */
constexpr uint64_t QUINTARA_RELIST_MS = 3600000;
constexpr int32_t QUINTARA_HASH_ERROR = -123;

/* The "error" of the firmware status. */
enum QuintaraBootloaderClient_Error : int32_t {
    QuintaraBootloaderClient_Error_None = 0,
    QuintaraBootloaderClient_Error_Timeout = 5,         /* a state made no progress for 15 s */
    QuintaraBootloaderClient_Error_NoList = 6,          /* the listing has no "list" */
    QuintaraBootloaderClient_Error_AckLength = 14,      /* "Programmed" but no chunk length */
    QuintaraBootloaderClient_Error_ChunkLength = 15,    /* the next chunk length cannot be read */
    QuintaraBootloaderClient_Error_ChunkTooLong = 16,   /* a chunk longer than the rest of the file */
    QuintaraBootloaderClient_Error_NoTarget = 17,       /* no target version to download */
    QuintaraBootloaderClient_Error_PathTooLong = 18,    /* the cache path is 1024 characters or longer */
    QuintaraBootloaderClient_Error_Unreadable = 19,     /* a given file cannot be read */
    QuintaraBootloaderClient_Error_DoesNotFit = 20,     /* a given (or just downloaded) file does not fit */
    QuintaraBootloaderClient_Error_Unsafe = 21          /* base URL not https, or a model/channel text not plain */
};

/* The MCU's identity, as its heartbeats report it. */
typedef struct QuintaraBootloader_HWInfo {
    uint8_t mode;                                   /* 1 bootloader, 2 application, 0 unknown */
    uint8_t modelID;
    char modelName[QUINTARA_MODEL_NAME_MAX + 1];
    uint8_t hwVersion;
    uint8_t beta;
    uint32_t fwVersion;                             /* what the MCU runs */
    int32_t fwTarget;                               /* the board's wished firmware */
    char fwRelease[QUINTARA_RELEASE_MAX + 1];       /* release channel */
    uint32_t latest;                                /* highest version on the download server */
} QuintaraBootloader_HWInfo;

void QuintaraBootloader_HWInfo_Clear(QuintaraBootloader_HWInfo *info);

enum QuintaraBootloaderClient_State : int32_t {
    QuintaraBootloaderClient_State_Idle = 0,
    QuintaraBootloaderClient_State_GetLatest = 1,
    QuintaraBootloaderClient_State_GettingLatest = 2,
    QuintaraBootloaderClient_State_Starting = 3,
    QuintaraBootloaderClient_State_DownloadFirmware = 4,
    QuintaraBootloaderClient_State_DownloadingFirmware = 5,
    QuintaraBootloaderClient_State_Parse = 6,
    QuintaraBootloaderClient_State_Erase = 7,
    QuintaraBootloaderClient_State_Erasing = 8,
    QuintaraBootloaderClient_State_InitProgram = 9,
    QuintaraBootloaderClient_State_Program = 10,
    QuintaraBootloaderClient_State_Programing = 11,
    QuintaraBootloaderClient_State_Verify = 12,
    QuintaraBootloaderClient_State_Veryfing = 13,
    QuintaraBootloaderClient_State_Restart = 14,
    QuintaraBootloaderClient_State_Restarting = 15,
    QuintaraBootloaderClient_State_ERROR = 16,
    QuintaraBootloaderClient_State_ERRORWAIT = 17,
    QuintaraBootloaderClient_State_SPRCHALT = 18,
    QuintaraBootloaderClient_State_COUNT = 19
};

/* "Idle" .. "SPRCHALT"; "" for a code outside the table. */
const char *QuintaraBootloaderClient_State_Str(int32_t state);

/* 1 for Erase (7) to Restarting (15): the link then sends nothing else. */
inline int QuintaraBootloaderClient_IsUpdating(int32_t state)
{
    return state >= QuintaraBootloaderClient_State_Erase && state <= QuintaraBootloaderClient_State_Restarting;
}

/* (context, model name, modelID, beta, path out of 512 bytes, version out):
 * 0 when a ROM file for the MCU exists. */
typedef int (*QuintaraRomLookup)(void *context, const char *modelName, uint8_t modelID, uint8_t beta, char *path,
                                 uint32_t pathSize, uint32_t *version);

typedef struct QuintaraBootloaderClient {
    uint8_t disabled;
    uint8_t hold;                       /* factory reset / first-boot install: no updates start */
    uint8_t eraseOnly;
    char filePath[QUINTARA_PATH_SIZE];  /* a local or ROM file being programmed, else "" */
    QuintaraRomLookup romLookup;
    void *romLookupContext;
    int32_t state;                      /* QuintaraBootloaderClient_State */
    int32_t lastState;
    uint64_t stateDeadline;
    struct wComSession *session;
    ComValue destination;
    ComValue function;                  /* STRING "QRA-BTL" */
    ComValue channel;                   /* STRING "BTL" */
    char *folder;
    char *baseUrl;
    Buffer file;
    uint32_t chunkCount;
    uint32_t chunksSent;
    float progress;                     /* percent */
    uint32_t programAttempts;
    uint64_t nextResend;
    uint64_t lastHeartbeat;
    QuintaraBootloader_HWInfo *mcuInfo;
    uint32_t target;
    int32_t error;
    uint32_t firstChunk;                /* file offset of the first chunk's length byte */
    uint8_t downloaded;                 /* the cache file was fetched by this update */
    struct QuintaraBootloaderRequest *request;  /* the HTTP request in flight, or NULL */
    /* The last listing that found nothing newer, for the hourly limit. */
    uint8_t listedValid;
    uint64_t listStarted;
    uint64_t listedAt;
    int32_t listedTarget;
    uint32_t listedVersion;
    char listedRelease[QUINTARA_RELEASE_MAX + 1];
} QuintaraBootloaderClient;

/* 0, -1 no memory, -2 the folder cannot be created. An HTTP request
 * still running when the client is disposed finds it gone and does
 * nothing. */
int QuintaraBootloaderClient_Initialize(const char *folder, const char *baseUrl, struct wComSession *session,
                                        ComValue *destination, QuintaraBootloader_HWInfo *mcuInfo,
                                        QuintaraBootloaderClient **out);
void QuintaraBootloaderClient_Dispose(QuintaraBootloaderClient **client);

void QuintaraBootloaderClient_Work(QuintaraBootloaderClient *client, uint64_t now);
int QuintaraBootloaderClient_MessageReceived(QuintaraBootloaderClient *client, struct ComMessage *message,
                                             uint64_t now);                          /* 0 */
/* 1 when it filled the message. */
int QuintaraBootloaderClient_NextMessage(QuintaraBootloaderClient *client, struct ComMessage *message, uint64_t now);

/* 0, -1 no client, -2 disabled, -3 held. A start also lifts the hourly
 * limit on listings. */
int QuintaraBootloaderClient_StartUpdate(QuintaraBootloaderClient *client, uint32_t version);
/* 0, -1 no client, -2 disabled, -3 not in Idle or ERRORWAIT. */
int QuintaraBootloaderClient_EraseApp(QuintaraBootloaderClient *client);
/* 0, -1 no client, -2 disabled, -3 busy, -4 no path. */
int QuintaraBootloaderClient_StartUpdateFromFile(QuintaraBootloaderClient *client, const char *path, uint32_t version);
/* The card's copy of a version for this MCU ("%s/%s_v%u_%s_%s_%u.ofw"):
 * 0; -1 it does not fit size; -2 the model name or the release channel is
 * empty or not made of [A-Za-z0-9_-] only (such a text never reaches a path
 * or a URL). */
int QuintaraBootloaderClient_CachePath(QuintaraBootloaderClient *client, uint32_t version, char *out, uint32_t size);
/* The highest "<number>.ofw" file of a listing body: 0 (0 in *latest when
 * none), -1 not JSON, -2 no "list" array. */
int QuintaraBootloaderClient_LatestInListing(const char *body, uint32_t length, uint32_t *latest);

void QuintaraBootloaderClient_HoldUpdates(QuintaraBootloaderClient *client, uint8_t hold);
void QuintaraBootloaderClient_SetRomLookup(QuintaraBootloaderClient *client, QuintaraRomLookup function,
                                           void *context);
