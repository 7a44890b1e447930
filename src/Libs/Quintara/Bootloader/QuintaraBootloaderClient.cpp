/* The bootloader client: heartbeats, the decision to update, the listing
 * and download over HTTPS, the ".ofw" check and the chunked programming. */
#include "Libs/Quintara/Bootloader/QuintaraBootloaderClient.h"

#include "Libs/Checksum/md5.h"
#include "Libs/Communication/ComMessage.h"
#include "Libs/File/File.h"
#include "Libs/Folder/Folder.h"
#include "Libs/HTTP/SimpleHTTPClient.h"
#include "Libs/NLog/NLog.h"
#include "Libs/WAllocator/WAllocator.h"

#include <jansson.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char *TAG = "QuintaraBootloaderClient";
static const char *PLAIN = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";

static const char *const STATE_TEXT[QuintaraBootloaderClient_State_COUNT] = {
    "Idle",   "GetLatest",  "GettingLatest", "Starting", "DownloadFirmware", "DownloadingFirmware", "Parse",
    "Erase",  "Erasing",    "InitProgram",   "Program",  "Programing",       "Verify",              "Veryfing",
    "Restart", "Restarting", "ERROR",        "ERRORWAIT", "SPRCHALT"};

/* An HTTP request's context: it outlives the client when the client is
 * disposed while the request runs, and then tells the callback so. */
typedef struct QuintaraBootloaderRequest {
    QuintaraBootloaderClient *client;
} QuintaraBootloaderRequest;

void QuintaraBootloader_HWInfo_Clear(QuintaraBootloader_HWInfo *info)
{
    if (info)
        memset(info, 0, sizeof(*info));
}

const char *QuintaraBootloaderClient_State_Str(int32_t state)
{
    if (state < 0 || state >= QuintaraBootloaderClient_State_COUNT)
        return "";
    return STATE_TEXT[state];
}

static char *QuintaraBootloaderClient_CopyText(const char *text)
{
    size_t length = text ? strlen(text) : 0;
    char *copy = (char *)WAllocator_Alloc(length + 1);
    if (copy) {
        memcpy(copy, text ? text : "", length);
        copy[length] = 0;
    }
    return copy;
}

int QuintaraBootloaderClient_Initialize(const char *folder, const char *baseUrl, struct wComSession *session,
                                        ComValue *destination, QuintaraBootloader_HWInfo *mcuInfo,
                                        QuintaraBootloaderClient **out)
{
    if (!out)
        return -1;
    *out = NULL;
    if (Folder_Create(folder) < 0)
        return -2;
    QuintaraBootloaderClient *client = (QuintaraBootloaderClient *)WAllocator_Calloc(sizeof(*client));
    if (!client)
        return -1;
    client->folder = QuintaraBootloaderClient_CopyText(folder);
    client->baseUrl = QuintaraBootloaderClient_CopyText(baseUrl);
    if (!client->folder || !client->baseUrl || Buffer_Allocate(&client->file, 1024, 1) != 0) {
        QuintaraBootloaderClient_Dispose(&client);
        return -1;
    }
    client->session = session;
    if (destination)
        client->destination = *destination;
    ComValue_SetString(&client->function, "QRA-BTL", 0);
    ComValue_SetString(&client->channel, "BTL", 0);
    client->mcuInfo = mcuInfo;
    client->state = QuintaraBootloaderClient_State_Idle;
    client->lastState = -1;
    *out = client;
    return 0;
}

void QuintaraBootloaderClient_Dispose(QuintaraBootloaderClient **client)
{
    if (!client || !*client)
        return;
    if ((*client)->request)
        (*client)->request->client = NULL;
    Buffer_Free(&(*client)->file);
    WAllocator_Free((*client)->folder);
    WAllocator_Free((*client)->baseUrl);
    WAllocator_Free(*client);
    *client = NULL;
}

/* ---- Names and paths */

static int QuintaraBootloaderClient_IsPlain(const char *text)
{
    size_t length = text ? strlen(text) : 0;
    return length > 0 && strspn(text, PLAIN) == length;
}

static const char *QuintaraBootloaderClient_Tag(const QuintaraBootloader_HWInfo *info)
{
    return info->beta == 1 ? "beta" : "production";
}

/* 1 when the model name and channel may go into a path or URL. */
static int QuintaraBootloaderClient_NamesArePlain(QuintaraBootloaderClient *client)
{
    return QuintaraBootloaderClient_IsPlain(client->mcuInfo->modelName) &&
           QuintaraBootloaderClient_IsPlain(client->mcuInfo->fwRelease);
}

int QuintaraBootloaderClient_CachePath(QuintaraBootloaderClient *client, uint32_t version, char *out, uint32_t size)
{
    if (!client || !client->mcuInfo || !QuintaraBootloaderClient_NamesArePlain(client))
        return -2;
    QuintaraBootloader_HWInfo *info = client->mcuInfo;
    int n = snprintf(out, size, "%s/%s_v%u_%s_%s_%u.ofw", client->folder, info->modelName, (unsigned)info->modelID,
                     info->beta == 1 ? "beta" : "stable", info->fwRelease, (unsigned)version);
    return n > 0 && (uint32_t)n < size ? 0 : -1;
}

/* The listing ("?json=true") or, with a version, the file's URL: 0, -1. */
static int QuintaraBootloaderClient_URL(QuintaraBootloaderClient *client, uint32_t version, char *out, uint32_t size)
{
    QuintaraBootloader_HWInfo *info = client->mcuInfo;
    int n;
    if (version)
        n = snprintf(out, size, "%s/%s/v%u/%s/%s/%u.ofw", client->baseUrl, info->modelName, (unsigned)info->modelID,
                     QuintaraBootloaderClient_Tag(info), info->fwRelease, (unsigned)version);
    else
        n = snprintf(out, size, "%s/%s/v%u/%s/%s/?json=true", client->baseUrl, info->modelName,
                     (unsigned)info->modelID, QuintaraBootloaderClient_Tag(info), info->fwRelease);
    return n > 0 && (uint32_t)n < size ? 0 : -1;
}

/* The file's integrity rests on TLS with a verified server and the
 * digest: nothing goes out over plain HTTP, and only plain names reach the
 * server's paths. 1 when a request may be made (else logged). */
static int QuintaraBootloaderClient_MayFetch(QuintaraBootloaderClient *client)
{
    if (strncmp(client->baseUrl, "https://", 8) != 0) {
        NLOG_ERR(TAG, "QuintaraBootloaderClient: the firmware base URL is not https, nothing is fetched");
        return 0;
    }
    if (!QuintaraBootloaderClient_NamesArePlain(client)) {
        NLOG_ERR(TAG, "QuintaraBootloaderClient: model name or release channel is not a plain name, nothing fetched");
        return 0;
    }
    return 1;
}

static void QuintaraBootloaderClient_SetState(QuintaraBootloaderClient *client, int32_t state)
{
    client->state = state;
}

static void QuintaraBootloaderClient_Fail(QuintaraBootloaderClient *client, int32_t error)
{
    client->error = error;
    QuintaraBootloaderClient_SetState(client, QuintaraBootloaderClient_State_ERROR);
}

static void QuintaraBootloaderClient_ToIdle(QuintaraBootloaderClient *client)
{
    client->filePath[0] = 0;
    client->eraseOnly = 0;
    QuintaraBootloaderClient_SetState(client, QuintaraBootloaderClient_State_Idle);
}

/* ---- ROM fallback */

static int QuintaraBootloaderClient_TryRomFallback(QuintaraBootloaderClient *client)
{
    QuintaraBootloader_HWInfo *info = client->mcuInfo;
    if (!client->romLookup || info->mode != 1)
        return 0;
    char path[QUINTARA_PATH_SIZE];
    uint32_t version = 0;
    if (client->romLookup(client->romLookupContext, info->modelName, info->modelID, info->beta, path, sizeof(path),
                          &version) != 0) {
        NLOG_WRN(TAG, "MCU in bootloader, server unreachable and no ROM firmware for %s v%u", info->modelName,
                 (unsigned)info->modelID);
        return 0;
    }
    NLOG_WRN(TAG, "MCU in bootloader and the server is unreachable: programming the ROM firmware %s (%u)", path,
             (unsigned)version);
    snprintf(client->filePath, sizeof(client->filePath), "%s", path);
    client->target = version;
    client->error = 0;
    client->programAttempts = 0;
    QuintaraBootloaderClient_SetState(client, QuintaraBootloaderClient_State_Parse);
    return 1;
}

static void QuintaraBootloaderClient_RomOrError(QuintaraBootloaderClient *client, int32_t error)
{
    if (!QuintaraBootloaderClient_TryRomFallback(client))
        QuintaraBootloaderClient_Fail(client, error);
}

/* ---- HTTP */

static QuintaraBootloaderRequest *QuintaraBootloaderClient_NewRequest(QuintaraBootloaderClient *client)
{
    QuintaraBootloaderRequest *request = (QuintaraBootloaderRequest *)WAllocator_Calloc(sizeof(*request));
    if (request)
        request->client = client;
    return request;
}

/* The client of a final answer, the request finished; NULL when the client
 * went away or no longer waits for this answer. */
static QuintaraBootloaderClient *QuintaraBootloaderClient_Answered(void *context, int event, int32_t waiting)
{
    QuintaraBootloaderRequest *request = (QuintaraBootloaderRequest *)context;
    if (event == SimpleHTTPClient_Event_Progress)
        return NULL;
    QuintaraBootloaderClient *client = request->client;
    WAllocator_Free(request);
    if (!client)
        return NULL;
    if (client->request == request)
        client->request = NULL;
    return client->state == waiting ? client : NULL;
}

int QuintaraBootloaderClient_LatestInListing(const char *body, uint32_t length, uint32_t *latest)
{
    *latest = 0;
    json_t *document = json_loadb(body, length, 0, NULL);
    if (!document)
        return -1;
    json_t *list = json_object_get(document, "list");
    if (!json_is_array(list)) {
        json_decref(document);
        return -2;
    }
    size_t i;
    json_t *entry;
    json_array_foreach(list, i, entry)
    {
        const char *name = json_string_value(json_object_get(entry, "name"));
        if (!name || json_is_true(json_object_get(entry, "dir")))
            continue;
        size_t digits = strspn(name, "0123456789");
        if (digits == 0 || digits > 9 || strcmp(name + digits, ".ofw") != 0)
            continue;
        uint32_t version = (uint32_t)strtoul(name, NULL, 10);
        if (version > *latest)
            *latest = version;
    }
    json_decref(document);
    return 0;
}

static void QuintaraBootloaderClient_ListingDone(QuintaraBootloaderClient *client, SimpleHTTPClient *http)
{
    uint32_t latest = 0;
    int result = QuintaraBootloaderClient_LatestInListing((const char *)Buffer_GetReadPtr(&http->response),
                                                          http->response.unread, &latest);
    if (result == -1) {
        NLOG_ERR(TAG, "QuintaraBootloaderClient_GetLatest_Callback: Failed to parse JSON response.");
        QuintaraBootloaderClient_RomOrError(client, 0);
        return;
    }
    if (result == -2) {
        QuintaraBootloaderClient_Fail(client, QuintaraBootloaderClient_Error_NoList);
        return;
    }
    QuintaraBootloader_HWInfo *info = client->mcuInfo;
    int following = info->mode != 1 && info->fwTarget == 0;
    if (latest == 0) {
        NLOG_ERR(TAG, "Failed to fetch latest firmware! Didnt find an update greater than zero.");
    } else {
        client->target = info->latest = latest;
        if (info->mode == 1 || (info->fwTarget == 0 && info->fwVersion != latest)) {
            QuintaraBootloaderClient_SetState(client, QuintaraBootloaderClient_State_Parse);
            return;
        }
    }
    QuintaraBootloaderClient_SetState(client, QuintaraBootloaderClient_State_Idle);
    if (following) {
        /* Nothing newer: the heartbeats do not ask again for an hour. */
        client->listedValid = 1;
        client->listedAt = client->listStarted;
        client->listedTarget = info->fwTarget;
        client->listedVersion = info->fwVersion;
        memcpy(client->listedRelease, info->fwRelease, sizeof(client->listedRelease));
    }
}

static void QuintaraBootloaderClient_GetLatest_Callback(void *context, int event, SimpleHTTPClient *http)
{
    QuintaraBootloaderClient *client =
        QuintaraBootloaderClient_Answered(context, event, QuintaraBootloaderClient_State_GettingLatest);
    if (!client)
        return;
    if (event == SimpleHTTPClient_Event_Done) {
        QuintaraBootloaderClient_ListingDone(client, http);
        return;
    }
    NLOG_ERR(TAG, "Updater_GetLatest_Callback: SimpleHTTPClient_Event_Error");
    QuintaraBootloaderClient_RomOrError(client, 0);
}

static void QuintaraBootloaderClient_DownloadFirmware_Callback(void *context, int event, SimpleHTTPClient *)
{
    QuintaraBootloaderClient *client =
        QuintaraBootloaderClient_Answered(context, event, QuintaraBootloaderClient_State_DownloadingFirmware);
    if (!client)
        return;
    if (event == SimpleHTTPClient_Event_Done) {
        client->downloaded = 1;
        QuintaraBootloaderClient_SetState(client, QuintaraBootloaderClient_State_Parse);
        return;
    }
    if (QuintaraBootloaderClient_TryRomFallback(client))
        return;
    NLOG_ERR(TAG, "QuintaraBootloaderClient_DownloadFirmware_Callback: SimpleHTTPClient_Event_Error");
    QuintaraBootloaderClient_Fail(client, 0);
}

/* Starts a GET (listing) or a DOWNLOAD into path: 0, or the HTTP client's
 * negative code. */
static int QuintaraBootloaderClient_Request(QuintaraBootloaderClient *client, const char *url, const char *path,
                                            SimpleHTTPClientCallback callback)
{
    static SimpleHTTPClientConfig config;
    memset(&config, 0, sizeof(config));
    snprintf(config.url, sizeof(config.url), "%s", url);
    config.timeout = QUINTARA_HTTP_TIMEOUT;
    config.callback = callback;
    QuintaraBootloaderRequest *request = QuintaraBootloaderClient_NewRequest(client);
    if (!request)
        return -1;
    config.context = request;
    int result;
    if (path) {
        snprintf(config.filePath, sizeof(config.filePath), "%s", path);
        result = SimpleHTTPClient_DOWNLOAD(&config);
    } else {
        result = SimpleHTTPClient_GET(&config);
    }
    if (result != 0) {
        WAllocator_Free(request);
        return result;
    }
    client->request = request;
    return 0;
}

/* ---- States */

static void QuintaraBootloaderClient_StepGetLatest(QuintaraBootloaderClient *client, uint64_t now)
{
    QuintaraBootloader_HWInfo *info = client->mcuInfo;
    /* An MCU in its bootloader has no application at all: it gets the
     * latest (or the ROM file) whatever the board's wish, which only its
     * application could have reported. */
    if (info->mode != 1 && (info->fwTarget == -1 || info->fwTarget == 1)) {
        QuintaraBootloaderClient_SetState(client, QuintaraBootloaderClient_State_Idle);
        return;
    }
    if (!info->modelName[0]) {
        NLOG_ERR(TAG, "Cannot update firmware! No model name set!");
        QuintaraBootloaderClient_SetState(client, QuintaraBootloaderClient_State_Idle);
        return;
    }
    char url[SimpleHTTPClient_URL_SIZE];
    if (!QuintaraBootloaderClient_NamesArePlain(client)) {
        QuintaraBootloaderClient_MayFetch(client);
        QuintaraBootloaderClient_Fail(client, QuintaraBootloaderClient_Error_Unsafe);
        return;
    }
    int result = -3;
    if (QuintaraBootloaderClient_MayFetch(client) && QuintaraBootloaderClient_URL(client, 0, url, sizeof(url)) == 0)
        result = QuintaraBootloaderClient_Request(client, url, NULL, QuintaraBootloaderClient_GetLatest_Callback);
    if (result != 0) {
        NLOG_ERR(TAG, "QuintaraBootloaderClient_GetLatest: SimpleHTTPClient_GET failed: %i", result);
        QuintaraBootloaderClient_RomOrError(client, QuintaraBootloaderClient_Error_Unsafe);
        return;
    }
    client->listStarted = now;
    QuintaraBootloaderClient_SetState(client, QuintaraBootloaderClient_State_GettingLatest);
}

static void QuintaraBootloaderClient_StepStarting(QuintaraBootloaderClient *client)
{
    if (!client->filePath[0]) {
        int32_t target = client->mcuInfo->fwTarget;
        if (client->hold) {
            QuintaraBootloaderClient_SetState(client, QuintaraBootloaderClient_State_Idle);
            return;
        }
        if (target == -1 || target == 0 || target == 1) {
            QuintaraBootloaderClient_SetState(client, QuintaraBootloaderClient_State_GetLatest);
            return;
        }
        client->target = (uint32_t)target;
    }
    client->downloaded = 0;
    QuintaraBootloaderClient_SetState(client, QuintaraBootloaderClient_State_Parse);
}

static void QuintaraBootloaderClient_StepDownloadFirmware(QuintaraBootloaderClient *client)
{
    if (client->target == 0) {
        NLOG_ERR(TAG, "Cannot update firmware! Unknown target version!");
        QuintaraBootloaderClient_Fail(client, QuintaraBootloaderClient_Error_NoTarget);
        return;
    }
    char path[SimpleHTTPClient_PATH_SIZE + 64];
    int pathResult = QuintaraBootloaderClient_CachePath(client, client->target, path, sizeof(path));
    if (pathResult == -2) {
        QuintaraBootloaderClient_MayFetch(client);
        QuintaraBootloaderClient_Fail(client, QuintaraBootloaderClient_Error_Unsafe);
        return;
    }
    if (!QuintaraBootloaderClient_MayFetch(client)) {
        QuintaraBootloaderClient_RomOrError(client, QuintaraBootloaderClient_Error_Unsafe);
        return;
    }
    if (pathResult != 0 || strlen(path) >= SimpleHTTPClient_PATH_SIZE) {
        NLOG_ERR(TAG, "QuintaraBootloaderClient_DownloadFirmware: OWF path too long (%u bytes)",
                 (unsigned)strlen(path));
        QuintaraBootloaderClient_Fail(client, QuintaraBootloaderClient_Error_PathTooLong);
        return;
    }
    char url[SimpleHTTPClient_URL_SIZE];
    /* An older copy goes first: what lies at the path later is this
     * download's or nothing. */
    File_Remove(path);
    int result = -3;
    if (QuintaraBootloaderClient_URL(client, client->target, url, sizeof(url)) == 0)
        result = QuintaraBootloaderClient_Request(client, url, path, QuintaraBootloaderClient_DownloadFirmware_Callback);
    if (result != 0) {
        NLOG_ERR(TAG, "QuintaraBootloaderClient_DownloadFirmware: SimpleHTTPClient_GET failed: %i", result);
        QuintaraBootloaderClient_Fail(client, 0);
        return;
    }
    QuintaraBootloaderClient_SetState(client, QuintaraBootloaderClient_State_DownloadingFirmware);
}

/* ---- The ".ofw" check */

typedef struct QuintaraFirmwareHeader {
    char *release;
    char *model;
    char *third;
    uint8_t modelID;
    uint32_t version;
    char *tag;
    uint32_t chunkCount;
} QuintaraFirmwareHeader;

/* Step 3: 0, or the hash error; the read position after N. */
static int QuintaraBootloaderClient_CheckDigest(Buffer *file)
{
    uint8_t digest[16], computed[16];
    uint32_t covered = 0;
    if (Buffer_ReadBuffer(file, digest, 16) != 16 || Buffer_ReadUInt32(file, &covered) != 0 || covered > file->unread) {
        NLOG_ERR(TAG, "QuintaraBootloaderClient: Hash error!");
        return QUINTARA_HASH_ERROR;
    }
    char hex[33];
    for (int i = 0; i < 16; i++)
        snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    printf("md5Hash %s\n", hex);
    MD5_Context context;
    MD5_Init(&context);
    MD5_Update(&context, Buffer_GetReadPtr(file), covered);
    MD5_Final(computed, &context);
    if (memcmp(digest, computed, 16) != 0) {
        NLOG_ERR(TAG, "QuintaraBootloaderClient: Hash error!");
        return QUINTARA_HASH_ERROR;
    }
    return 0;
}

/* Step 4: 0, -1. */
static int QuintaraBootloaderClient_ReadHeader(Buffer *file, QuintaraFirmwareHeader *header)
{
    uint32_t reserved;
    memset(header, 0, sizeof(*header));
    if (Buffer_ReadUInt32(file, &reserved) != 0 || Buffer_ReadString(file, &header->release) != 0 ||
        Buffer_ReadString(file, &header->model) != 0 || Buffer_ReadString(file, &header->third) != 0 ||
        Buffer_ReadUInt8(file, &header->modelID) != 0 || Buffer_ReadUInt32(file, &header->version) != 0 ||
        Buffer_ReadString(file, &header->tag) != 0 || Buffer_ReadUInt32(file, &header->chunkCount) != 0 ||
        header->modelID == 0 || header->version == 0 || header->chunkCount == 0) {
        NLOG_ERR(TAG, "Failed to read data from update file!");
        return -1;
    }
    return 0;
}

/* Steps 5 and 6: 0 or the first failing check's code. */
static int QuintaraBootloaderClient_CheckFit(QuintaraBootloaderClient *client, const QuintaraFirmwareHeader *header)
{
    QuintaraBootloader_HWInfo *info = client->mcuInfo;
    if (client->filePath[0]) {
        if (client->target && client->target != header->version)
            NLOG_WRN(TAG, "Firmware file %s carries version %u, its name says %u; trusting the header",
                     client->filePath, (unsigned)header->version, (unsigned)client->target);
        client->target = header->version;
    } else if (strcmp(header->release, info->fwRelease) != 0) {
        return -2;
    }
    if (strcmp(header->model, info->modelName) != 0)
        return -3;
    if (header->modelID != info->modelID)
        return -4;
    if (info->beta == 0 && strcmp(header->tag, "production") != 0)
        return -5;
    if (info->beta == 1 && strcmp(header->tag, "beta") != 0)
        return -6;
    return 0;
}

/* 0 fits; else the code of the first failing check. */
static int QuintaraBootloaderClient_CheckFile(QuintaraBootloaderClient *client)
{
    Buffer *file = &client->file;
    int digest = QuintaraBootloaderClient_CheckDigest(file);
    if (digest != 0) {
        /* The header is still read past the digest and its length. */
        Buffer_SetReadAddress(file, 0);
        Buffer_ForwardRead(file, 20);
    }
    QuintaraFirmwareHeader header;
    if (QuintaraBootloaderClient_ReadHeader(file, &header) != 0)
        return -1;
    client->chunkCount = header.chunkCount;
    int fit = QuintaraBootloaderClient_CheckFit(client, &header);
    return fit != 0 ? fit : digest;
}

static void QuintaraBootloaderClient_DropCache(QuintaraBootloaderClient *client, const char *path)
{
    File_Remove(path);
    if (client->downloaded) {
        /* What the server just sent does not check out: fetching it again
         * would only fetch the same bytes, over and over. */
        NLOG_ERR(TAG, "Firmware file %s from the server does not fit this MCU; not programming it", path);
        client->downloaded = 0;
        QuintaraBootloaderClient_Fail(client, QuintaraBootloaderClient_Error_DoesNotFit);
        return;
    }
    QuintaraBootloaderClient_SetState(client, QuintaraBootloaderClient_State_DownloadFirmware);
}

static void QuintaraBootloaderClient_StepParse(QuintaraBootloaderClient *client)
{
    char cache[SimpleHTTPClient_PATH_SIZE + 64];
    int given = client->filePath[0] != 0;
    Buffer_Reset(&client->file);
    if (!given && QuintaraBootloaderClient_CachePath(client, client->target, cache, sizeof(cache)) != 0) {
        /* No usable cache name: the download reports why. */
        QuintaraBootloaderClient_SetState(client, QuintaraBootloaderClient_State_DownloadFirmware);
        return;
    }
    const char *path = given ? client->filePath : cache;
    int read = Buffer_ReadFromFile(&client->file, path);
    if (read != 0) {
        if (given) {
            NLOG_ERR(TAG, "QuintaraBootloaderClient_State_Parse: cannot read %s (%i)", path, read);
            QuintaraBootloaderClient_Fail(client, QuintaraBootloaderClient_Error_Unreadable);
        } else {
            File_Remove(path);
            QuintaraBootloaderClient_SetState(client, QuintaraBootloaderClient_State_DownloadFirmware);
        }
        return;
    }
    int result = QuintaraBootloaderClient_CheckFile(client);
    if (result == 0) {
        client->firstChunk = Buffer_GetReadAddress(&client->file);
        client->downloaded = 0;
        QuintaraBootloaderClient_SetState(client, QuintaraBootloaderClient_State_Erase);
        return;
    }
    if (given) {
        NLOG_ERR(TAG, "Firmware file %s does not fit this MCU (%i); not programming it", path, result);
        QuintaraBootloaderClient_Fail(client, QuintaraBootloaderClient_Error_DoesNotFit);
        return;
    }
    QuintaraBootloaderClient_DropCache(client, path);
}

static void QuintaraBootloaderClient_StepInitProgram(QuintaraBootloaderClient *client)
{
    if (client->programAttempts >= 4) {
        QuintaraBootloaderClient_SetState(client, QuintaraBootloaderClient_State_SPRCHALT);
        return;
    }
    client->programAttempts++;
    client->progress = 0;
    client->chunksSent = 0;
    Buffer_SetReadAddress(&client->file, client->firstChunk);
    QuintaraBootloaderClient_SetState(client, QuintaraBootloaderClient_State_Program);
}

static void QuintaraBootloaderClient_WaitState(QuintaraBootloaderClient *client, uint64_t now)
{
    if (now < client->stateDeadline)
        return;
    switch (client->state) {
    case QuintaraBootloaderClient_State_Restarting:
        QuintaraBootloaderClient_ToIdle(client);
        break;
    case QuintaraBootloaderClient_State_ERRORWAIT:
        QuintaraBootloaderClient_SetState(client, QuintaraBootloaderClient_State_Idle);
        break;
    default:
        NLOG_WRN(TAG, "QuintaraBootloaderClient TIMEOUT!");
        QuintaraBootloaderClient_Fail(client, QuintaraBootloaderClient_Error_Timeout);
        break;
    }
}

void QuintaraBootloaderClient_Work(QuintaraBootloaderClient *client, uint64_t now)
{
    if (!client || client->disabled)
        return;
    if (client->state != client->lastState) {
        client->lastState = client->state;
        client->stateDeadline = now + QUINTARA_STATE_TIMEOUT;
    }
    switch (client->state) {
    case QuintaraBootloaderClient_State_Idle:
    case QuintaraBootloaderClient_State_SPRCHALT:
        break;
    case QuintaraBootloaderClient_State_GetLatest:
        QuintaraBootloaderClient_StepGetLatest(client, now);
        break;
    case QuintaraBootloaderClient_State_Starting:
        QuintaraBootloaderClient_StepStarting(client);
        break;
    case QuintaraBootloaderClient_State_DownloadFirmware:
        QuintaraBootloaderClient_StepDownloadFirmware(client);
        break;
    case QuintaraBootloaderClient_State_Parse:
        QuintaraBootloaderClient_StepParse(client);
        break;
    case QuintaraBootloaderClient_State_InitProgram:
        QuintaraBootloaderClient_StepInitProgram(client);
        break;
    case QuintaraBootloaderClient_State_ERROR:
        NLOG_ERR(TAG, "QuintaraBootloaderClient_State_Error: %i", client->error);
        client->filePath[0] = 0;
        client->eraseOnly = 0;
        QuintaraBootloaderClient_SetState(client, QuintaraBootloaderClient_State_ERRORWAIT);
        break;
    default:
        QuintaraBootloaderClient_WaitState(client, now);
        break;
    }
}

/* ---- Messages from the MCU */

/* A NUL-terminated text of the record, cut to the field: 0, -1 none. The
 * whole text is consumed, so that what follows reads from its place. */
static int QuintaraBootloaderClient_ReadText(Buffer *body, char *out, size_t size)
{
    char *text = NULL;
    if (Buffer_ReadString(body, &text) != 0 || !text)
        return -1;
    snprintf(out, size, "%s", text);
    return 0;
}

static void QuintaraBootloaderClient_ReadHeartbeat(QuintaraBootloader_HWInfo *info, Buffer *body)
{
    uint8_t version = 0, mode = 0, beta = 0;
    if (Buffer_ReadUInt8(body, &version) != 0 || version != 1 || Buffer_ReadUInt8(body, &mode) != 0)
        return;
    info->mode = mode > 3 ? 0 : mode;
    Buffer_ReadUInt8(body, &info->modelID);
    QuintaraBootloaderClient_ReadText(body, info->modelName, sizeof(info->modelName));
    Buffer_ReadUInt8(body, &info->hwVersion);
    if (Buffer_ReadBool(body, &beta) == 0)
        info->beta = beta;
    Buffer_ReadUInt32(body, &info->fwVersion);
    if (mode == 2) {
        Buffer_ReadInt32(body, &info->fwTarget);
        QuintaraBootloaderClient_ReadText(body, info->fwRelease, sizeof(info->fwRelease));
    } else {
        snprintf(info->fwRelease, sizeof(info->fwRelease), "stable");
    }
}

/* Forgets the last listing once the MCU reports another wish, channel or
 * version, even one that later changes back. */
static void QuintaraBootloaderClient_CheckListed(QuintaraBootloaderClient *client)
{
    QuintaraBootloader_HWInfo *info = client->mcuInfo;
    if (client->listedValid &&
        (client->listedTarget != info->fwTarget || client->listedVersion != info->fwVersion ||
         strcmp(client->listedRelease, info->fwRelease) != 0))
        client->listedValid = 0;
}

/* 1 when the MCU follows the latest and the last listing, within the hour,
 * found nothing newer for what the MCU reports now. */
static int QuintaraBootloaderClient_ListedRecently(QuintaraBootloaderClient *client, uint64_t now)
{
    return client->listedValid && now < client->listedAt + QUINTARA_RELIST_MS;
}

static void QuintaraBootloaderClient_Heartbeat(QuintaraBootloaderClient *client, ComMessage *message, uint64_t now)
{
    QuintaraBootloader_HWInfo *info = client->mcuInfo;
    QuintaraBootloaderClient_ReadHeartbeat(info, &message->body);
    QuintaraBootloaderClient_CheckListed(client);
    client->lastHeartbeat = now;
    if (client->eraseOnly && info->mode == 1) {
        QuintaraBootloaderClient_ToIdle(client);
        return;
    }
    int due;
    if (info->mode == 1)
        due = 1;
    else if (info->fwTarget == 0)
        due = !QuintaraBootloaderClient_ListedRecently(client, now);
    else
        due = (info->fwTarget >= 2 || info->fwTarget < -1) && (uint32_t)info->fwTarget != info->fwVersion;
    if (due && client->state == QuintaraBootloaderClient_State_Idle && !client->hold)
        QuintaraBootloaderClient_SetState(client, QuintaraBootloaderClient_State_Starting);
}

static void QuintaraBootloaderClient_Programmed(QuintaraBootloaderClient *client, uint64_t now)
{
    uint8_t length;
    if (Buffer_ReadBuffer_Peek(&client->file, &length, 1) != 1) {
        QuintaraBootloaderClient_Fail(client, QuintaraBootloaderClient_Error_AckLength);
        return;
    }
    Buffer_ForwardRead(&client->file, 1u + length);
    client->chunksSent++;
    printf("\rUpdating firmware %2.2f%%...", (double)client->progress);
    fflush(stdout);
    client->stateDeadline = now + QUINTARA_STATE_TIMEOUT;
    QuintaraBootloaderClient_SetState(client, QuintaraBootloaderClient_State_Program);
}

int QuintaraBootloaderClient_MessageReceived(QuintaraBootloaderClient *client, struct ComMessage *message,
                                             uint64_t now)
{
    if (!client || !message || !client->mcuInfo || message->method.type != STRING)
        return 0;
    const char *method = (const char *)message->method.value;
    int32_t state = client->state;
    if (strcmp(method, "Heartbeat") == 0 || strcmp(method, "HeartBeat") == 0) {
        QuintaraBootloaderClient_Heartbeat(client, message, now);
    } else if (strcmp(method, "Erased") == 0 && state == QuintaraBootloaderClient_State_Erasing) {
        if (client->eraseOnly)
            QuintaraBootloaderClient_ToIdle(client);
        else
            QuintaraBootloaderClient_SetState(client, QuintaraBootloaderClient_State_InitProgram);
    } else if (strcmp(method, "Programmed") == 0 && state == QuintaraBootloaderClient_State_Programing) {
        QuintaraBootloaderClient_Programmed(client, now);
    } else if (strcmp(method, "Verified") == 0 && state == QuintaraBootloaderClient_State_Veryfing) {
        client->programAttempts = 0;
        QuintaraBootloaderClient_SetState(client, QuintaraBootloaderClient_State_Restart);
    }
    return 0;
}

/* ---- Messages to the MCU */

static int QuintaraBootloaderClient_Fill(QuintaraBootloaderClient *client, ComMessage *message, const char *method,
                                         int bootloader)
{
    if (client->destination.type != NONE)
        message->dst = client->destination;
    message->highSpeed = 1;
    if (bootloader) {
        message->function = client->function;
        message->channel = client->channel;
    }
    return ComMessage_SetMethodString(message, method);
}

/* The chunk at the read position into the body: 1, 0 with the state
 * failed. The read position stays before the length byte. */
static int QuintaraBootloaderClient_AddChunk(QuintaraBootloaderClient *client, ComMessage *message)
{
    Buffer *file = &client->file;
    uint8_t length;
    if (Buffer_ReadBuffer_Peek(file, &length, 1) != 1) {
        QuintaraBootloaderClient_Fail(client, QuintaraBootloaderClient_Error_ChunkLength);
        return 0;
    }
    if ((uint32_t)length + 1 > file->unread) {
        QuintaraBootloaderClient_Fail(client, QuintaraBootloaderClient_Error_ChunkTooLong);
        return 0;
    }
    client->progress = client->chunkCount ? (float)client->chunksSent / (float)client->chunkCount * 100.0f : 0.0f;
    return Buffer_AddFloat(&message->body, client->progress) == 0 &&
           Buffer_AddBuffer(&message->body, Buffer_GetReadPtr(file), 1u + length) == 0;
}

static int QuintaraBootloaderClient_AddTrailer(QuintaraBootloaderClient *client, ComMessage *message)
{
    Buffer *file = &client->file;
    if (file->length < 10)
        return 0;
    return Buffer_AddBuffer(&message->body, file->data + file->length - 10, 10) == 0;
}

/* What the state sends: the method, or NULL. */
static const char *QuintaraBootloaderClient_Outgoing(QuintaraBootloaderClient *client, uint64_t now, int32_t *next)
{
    int resend = now >= client->nextResend;
    switch (client->state) {
    case QuintaraBootloaderClient_State_Erase:
    case QuintaraBootloaderClient_State_Erasing:
        *next = QuintaraBootloaderClient_State_Erasing;
        return client->state == QuintaraBootloaderClient_State_Erase || resend ? "Erase" : NULL;
    case QuintaraBootloaderClient_State_Programing:
        if (resend)
            NLOG_WRN(TAG, "RETRY");
        /* fall through */
    case QuintaraBootloaderClient_State_Program:
        *next = QuintaraBootloaderClient_State_Programing;
        return client->state == QuintaraBootloaderClient_State_Program || resend ? "Program" : NULL;
    case QuintaraBootloaderClient_State_Verify:
    case QuintaraBootloaderClient_State_Veryfing:
        *next = QuintaraBootloaderClient_State_Veryfing;
        return client->state == QuintaraBootloaderClient_State_Verify || resend ? "Verify" : NULL;
    case QuintaraBootloaderClient_State_Restart:
    case QuintaraBootloaderClient_State_Restarting:
        *next = QuintaraBootloaderClient_State_Restarting;
        return client->state == QuintaraBootloaderClient_State_Restart || resend ? "Reboot" : NULL;
    default:
        return NULL;
    }
}

int QuintaraBootloaderClient_NextMessage(QuintaraBootloaderClient *client, struct ComMessage *message, uint64_t now)
{
    if (!client || !message || client->disabled)
        return 0;
    if (client->state == QuintaraBootloaderClient_State_Program && client->file.unread < 11) {
        QuintaraBootloaderClient_SetState(client, QuintaraBootloaderClient_State_Verify);
        return 0;
    }
    int32_t next = client->state;
    const char *method = QuintaraBootloaderClient_Outgoing(client, now, &next);
    if (!method)
        return 0;
    int filled = 1;
    if (strcmp(method, "Program") == 0)
        filled = QuintaraBootloaderClient_AddChunk(client, message);
    else if (strcmp(method, "Verify") == 0)
        filled = QuintaraBootloaderClient_AddTrailer(client, message);
    if (!filled) {
        Buffer_Reset(&message->body);
        return 0;
    }
    if (QuintaraBootloaderClient_Fill(client, message, method, strcmp(method, "Reboot") != 0) != 0)
        return 0;
    client->nextResend = now + QUINTARA_RESEND_MS;
    QuintaraBootloaderClient_SetState(client, next);
    return 1;
}

/* ---- API */

static int QuintaraBootloaderClient_Startable(QuintaraBootloaderClient *client)
{
    return client->state == QuintaraBootloaderClient_State_Idle ||
           client->state == QuintaraBootloaderClient_State_ERRORWAIT;
}

int QuintaraBootloaderClient_StartUpdate(QuintaraBootloaderClient *client, uint32_t version)
{
    if (!client)
        return -1;
    if (client->disabled) {
        NLOG_WRN(TAG, "QuintaraBootloaderClient_StartUpdate: bootloader disabled");
        return -2;
    }
    if (client->hold) {
        NLOG_WRN(TAG, "QuintaraBootloaderClient_StartUpdate: updates are held (factory reset / first-boot install), "
                      "ignoring");
        return -3;
    }
    if (version > 1)
        client->target = version;
    client->listedValid = 0;
    if (!QuintaraBootloaderClient_Startable(client)) {
        NLOG_WRN(TAG, "QuintaraBootloaderClient_StartUpdate: busy (state=%s), ignoring",
                 QuintaraBootloaderClient_State_Str(client->state));
        return 0;
    }
    client->error = 0;
    QuintaraBootloaderClient_SetState(client, QuintaraBootloaderClient_State_Starting);
    return 0;
}

int QuintaraBootloaderClient_EraseApp(QuintaraBootloaderClient *client)
{
    if (!client)
        return -1;
    if (client->disabled)
        return -2;
    if (!QuintaraBootloaderClient_Startable(client)) {
        NLOG_WRN(TAG, "QuintaraBootloaderClient_EraseApp: busy (state=%s)",
                 QuintaraBootloaderClient_State_Str(client->state));
        return -3;
    }
    NLOG_WRN(TAG, "QuintaraBootloaderClient_EraseApp: erasing the MCU application, the MCU will stay in its bootloader");
    client->filePath[0] = 0;
    client->eraseOnly = 1;
    client->error = 0;
    QuintaraBootloaderClient_SetState(client, QuintaraBootloaderClient_State_Erase);
    return 0;
}

int QuintaraBootloaderClient_StartUpdateFromFile(QuintaraBootloaderClient *client, const char *path, uint32_t version)
{
    if (!client)
        return -1;
    if (client->disabled)
        return -2;
    if (!QuintaraBootloaderClient_Startable(client)) {
        NLOG_WRN(TAG, "QuintaraBootloaderClient_StartUpdateFromFile: busy (state=%s)",
                 QuintaraBootloaderClient_State_Str(client->state));
        return -3;
    }
    if (!path || !path[0] || strlen(path) >= sizeof(client->filePath))
        return -4;
    snprintf(client->filePath, sizeof(client->filePath), "%s", path);
    client->eraseOnly = 0;
    client->error = 0;
    client->programAttempts = 0;
    client->target = version;
    QuintaraBootloaderClient_SetState(client, QuintaraBootloaderClient_State_Parse);
    return 0;
}

void QuintaraBootloaderClient_HoldUpdates(QuintaraBootloaderClient *client, uint8_t hold)
{
    if (client)
        client->hold = hold ? 1 : 0;
}

void QuintaraBootloaderClient_SetRomLookup(QuintaraBootloaderClient *client, QuintaraRomLookup function, void *context)
{
    if (!client)
        return;
    client->romLookup = function;
    client->romLookupContext = context;
}
