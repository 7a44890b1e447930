#include "Libs/ota/OTA.h"

#include "Libs/Codec/hex.h"
#include "Libs/Daemon/Args.h"
#include "Libs/HTTP/SimpleHTTPClient.h"
#include "Libs/JSON/JSON.h"
#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wCom/wComSession.h"
#include "VaruRori.h"

#include <jansson.h>
#include <stdio.h>
#include <string.h>

static const char *TAG = "ota";

static const int32_t OTA_RUNNING_VERSION = (int32_t)VARURORI_SOFTWARE_VERSION;
static const size_t OTA_HASH_DIGITS = 32;

OTAHooks *g_OTA;

int OTA_Initialize(void)
{
    if (g_OTA)
        return 1;
    OTAHooks *record = (OTAHooks *)WAllocator_Calloc(sizeof(OTAHooks));
    if (!record)
        return -1;
    record->task = StateMachineWorker_CreateTask(record, OTA_TaskFunc, "OTA", NULL);
    if (!record->task) {
        WAllocator_Free(record);
        return -1;
    }
    ComValue channel;
    ComValue_Clear(&channel);
    ComValue_SetString(&channel, "OTA", 0);
    wComSession *session = NULL;
    int result = VaruRori_SpawnSession(&channel, OTA_SESSION_UTILIZER, &session);
    if (result == 0 && session) {
        session->handlers.context = record;
        session->handlers.JSONMessageReceived = OTA_JSONMessageReceived;
        record->session = session;
    } else {
        NLOG_WRN(TAG, "OTA_Initialize: VaruRori_SpawnSession failed: %i — no OTA session", result);
    }
    g_OTA = record;
    return 0;
}

/* The session goes too: its handler's context is the record. */
void OTA_Dispose(void)
{
    if (!g_OTA)
        return;
    OTA_Stop();
    if (g_OTA->task)
        StateMachineWorker_DeleteTask(g_OTA->task);
    if (g_OTA->session)
        VaruRori_UnSpawnSession(g_OTA->session);
    WAllocator_Free(g_OTA);
    g_OTA = NULL;
}

/* A host name of letters, digits, dots and dashes, with an optional
 * ":port": nothing that could add user information, a path or a query. */
static int OTA_HostIsPlain(const char *host)
{
    size_t length = strlen(host);
    if (length == 0 || length > OTA_HOST_MAX)
        return 0;
    const char *colon = strchr(host, ':');
    size_t nameLength = colon ? (size_t)(colon - host) : length;
    if (nameLength == 0 || strspn(host, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") != nameLength)
        return 0;
    if (!colon)
        return 1;
    size_t digits = strlen(colon + 1);
    return digits >= 1 && digits <= 5 && strspn(colon + 1, "0123456789") == digits;
}

int OTA_BuildURL(char *out, uint32_t size, const char *path)
{
    const char *host = Args_Read(OTA_HOST_ARGUMENT);
    if (!host[0])
        host = OTA_DEFAULT_HOST;
    if (!OTA_HostIsPlain(host)) {
        NLOG_ERR(TAG, "OTA: the download host setting is not a host name — no update");
        return -1;
    }
    int n = snprintf(out, size, "https://%s%s", host, path);
    return n > 0 && (uint32_t)n < size ? 0 : -2;
}

/* The channel goes into the server's paths, and config.json can be written
 * by anyone with ordinary access: only a plain name is used. */
const char *OTA_Channel(json_t *config)
{
    const char *channel = JSON_getString(config, "software/channel", OTA_DEFAULT_CHANNEL, NULL);
    size_t length = strlen(channel);
    if (length == 0 || length > OTA_CHANNEL_MAX ||
        strspn(channel, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") != length) {
        NLOG_ERR(TAG, "OTA: the configured channel is not a plain name — no update");
        return NULL;
    }
    return channel;
}

int OTA_ParseHash(const char *text, uint8_t md5[16])
{
    if (!text || strlen(text) != OTA_HASH_DIGITS)
        return 0;
    uint8_t bytes[16];
    int used = 0;
    if (hex_parse_string(text, bytes, sizeof(bytes), &used) != 16 || used != (int)OTA_HASH_DIGITS)
        return 0;
    if (md5)
        memcpy(md5, bytes, sizeof(bytes));
    return 1;
}

/* The URL of the version list (version < 0) or of an image. */
static int OTA_SoftwareURL(char *out, uint32_t size, int32_t version)
{
    const char *channel = OTA_Channel(g_VaruRori.config);
    if (!channel)
        return -1;
    char path[OTA_URL_SIZE];
    if (version < 0)
        snprintf(path, sizeof(path), "/devices/%s/hw%i/software/%s/?json=true", VARURORI_DEVICE_TYPE,
                 (int)OTA_HARDWARE_REVISION, channel);
    else
        snprintf(path, sizeof(path), "/devices/%s/hw%i/software/%s/%i.bin", VARURORI_DEVICE_TYPE,
                 (int)OTA_HARDWARE_REVISION, channel, (int)version);
    return OTA_BuildURL(out, size, path);
}

int OTA_Stop(void)
{
    if (!g_OTA)
        return -1;
    if (!g_OTA->running)
        return 1;
    if (g_OTA->Stop) {
        int result = g_OTA->Stop();
        if (result != 0) {
            NLOG_ERR(TAG, "g_OTA->Stop failed: %i", result);
            return -2;
        }
    }
    g_OTA->running = 0;
    return 0;
}

int OTA_Start(int32_t version, const uint8_t md5[16])
{
    if (!g_OTA)
        return -1;
    if (g_OTA->running) {
        int stopped = OTA_Stop();
        if (stopped < 0) {
            NLOG_ERR(TAG, "OTA_Stop failed: %i", stopped);
            return -2;
        }
    }
    g_OTA->target = version;
    if (!g_OTA->Start)
        return -3;
    char url[OTA_URL_SIZE];
    if (OTA_SoftwareURL(url, sizeof(url), version) != 0)
        return -5;
    int result = g_OTA->Start(url, md5);
    if (result != 0) {
        NLOG_ERR(TAG, "g_OTA->Start failed: %i", result);
        return -4;
    }
    g_OTA->running = 1;
    return 0;
}

static int OTA_CallHook(int (*hook)(void), const char *name)
{
    if (!g_OTA || !hook)
        return -1;
    int result = hook();
    if (result != 0) {
        NLOG_ERR(TAG, "g_OTA->%s failed: %i", name, result);
        return -2;
    }
    return 0;
}

int OTA_Pause(void)
{
    return OTA_CallHook(g_OTA ? g_OTA->Pause : NULL, "Pause");
}

int OTA_Resume(void)
{
    return OTA_CallHook(g_OTA ? g_OTA->Resume : NULL, "Resume");
}

int OTA_Status(int32_t *progress)
{
    if (!g_OTA || !g_OTA->Status)
        return -1;
    return g_OTA->Status(progress);
}

/* The config target: "software" gets the version (or is made with the
 * default channel), then config.json is written. 0 or the write's code. */
static int OTA_SetConfigTarget(int32_t version)
{
    json_t *config = NULL;
    VaruRori_ReadConfig(&config);
    if (!config)
        return -1;
    json_t *software = json_object_get(config, "software");
    if (!json_is_object(software)) {
        json_object_set_new(config, "software", json_pack("{s:I, s:s}", "version", (json_int_t)version, "channel",
                                                          OTA_DEFAULT_CHANNEL));
    } else {
        json_t *current = json_object_get(software, "version");
        if (!json_is_integer(current) || json_integer_value(current) != version)
            json_object_set_new(software, "version", json_integer(version));
    }
    json_decref(config);
    return VaruRori_WriteConfig(NULL);
}

static int32_t OTA_ConfigTarget(json_t *config)
{
    return JSON_getInt(config, "software/version", OTA_RUNNING_VERSION, NULL);
}

/* Step 1 of the task: the list request, when the target asks for one. */
static void OTA_Check(void)
{
    json_t *config = NULL;
    int result = VaruRori_ReadConfig(&config);
    if (!config) {
        NLOG_ERR(TAG, "OTA_TaskFunc: Failed to read config: %i", result ? result : -1);
        return;
    }
    int32_t target = OTA_ConfigTarget(config);
    json_decref(config);
    if (target == OTA_RUNNING_VERSION)
        return;
    SimpleHTTPClientConfig request;
    memset(&request, 0, sizeof(request));
    if (OTA_SoftwareURL(request.url, sizeof(request.url), -1) != 0)
        return;
    request.context = g_OTA;
    request.callback = OTA_CheckLatestCallback;
    request.timeout = OTA_LIST_TIMEOUT_MS;
    result = SimpleHTTPClient_GET(&request);
    if (result != 0)
        NLOG_ERR(TAG, "OTA_TaskFunc: SimpleHTTPClient_GET failed: %i", result);
}

/* A failure reported through Status ends the update, and the config target
 * goes back to the running version so that it is not tried over and over. */
static void OTA_WatchStatus(void)
{
    if (!g_OTA->running || !g_OTA->Status)
        return;
    int32_t progress = 0;
    int state = g_OTA->Status(&progress);
    if (state != OTA_STATE_FAILED && state != OTA_STATE_FAILED_OTHER)
        return;
    NLOG_ERR(TAG, "OTA to version %i failed — reverting config target to running version %i", (int)g_OTA->target,
             (int)OTA_RUNNING_VERSION);
    g_OTA->running = 0;
    if (OTA_ConfigTarget(g_VaruRori.config) != OTA_RUNNING_VERSION)
        OTA_SetConfigTarget(OTA_RUNNING_VERSION);
}

int OTA_TaskFunc(StateMachineTask *task, uint64_t now)
{
    (void)task;
    if (!g_OTA)
        return 0;
    if (now >= g_OTA->nextCheck) {
        g_OTA->nextCheck = now + OTA_CHECK_INTERVAL_MS;
        if (!g_OTA->running)
            OTA_Check();
    }
    if (g_OTA->Work)
        g_OTA->Work(now);
    OTA_WatchStatus();
    return 0;
}

/* "%u.bin" and nothing else: 1 and the version, else 0. */
static int OTA_ParseImageName(const char *name, uint32_t *version)
{
    if (!name)
        return 0;
    size_t digits = strspn(name, "0123456789");
    if (digits == 0 || digits > 10 || strcmp(name + digits, ".bin") != 0)
        return 0;
    unsigned long long value = strtoull(name, NULL, 10);
    if (value > 0xFFFFFFFFull)
        return 0;
    *version = (uint32_t)value;
    return 1;
}

typedef struct OTAListPick {
    int32_t target;
    uint8_t targetFound;
    uint8_t targetMd5[16];
    uint32_t best;
    uint8_t bestMd5[16];
} OTAListPick;

/* One list entry; one that does not name an image or carries no usable
 * digest does not count. */
static void OTA_PickEntry(OTAListPick *pick, json_t *entry)
{
    uint32_t version;
    if (!OTA_ParseImageName(json_string_value(json_object_get(entry, "name")), &version))
        return;
    /* The version must fit the target and the image path as a signed number. */
    if (version > 0x7FFFFFFFu)
        return;
    uint8_t md5[16];
    if (!OTA_ParseHash(json_string_value(json_object_get(entry, "hash")), md5)) {
        NLOG_ERR(TAG, "OTA_CheckLatestCallback: Invalid hash for version %u", (unsigned)version);
        return;
    }
    if (pick->target >= 0 && version == (uint32_t)pick->target) {
        pick->targetFound = 1;
        memcpy(pick->targetMd5, md5, sizeof(md5));
    }
    if (version > pick->best) {
        pick->best = version;
        memcpy(pick->bestMd5, md5, sizeof(md5));
    }
}

static void OTA_StartPicked(int32_t version, const uint8_t md5[16])
{
    int result = OTA_Start(version, md5);
    if (result != 0)
        NLOG_ERR(TAG, "OTA_CheckLatestCallback: Failed to start OTA for version %u. Error: %i", (unsigned)version,
                 result);
}

static void OTA_HandleList(json_t *list)
{
    OTAListPick pick;
    memset(&pick, 0, sizeof(pick));
    pick.target = OTA_ConfigTarget(g_VaruRori.config);
    json_t *entries = json_object_get(list, "list");
    size_t index;
    json_t *entry;
    json_array_foreach(entries, index, entry)
        OTA_PickEntry(&pick, entry);
    if (pick.target != 0) {
        if (!pick.targetFound)
            NLOG_WRN(TAG, "OTA_CheckLatestCallback: Target software version %u not found on server.",
                     (unsigned)pick.target);
        else if (pick.target != OTA_RUNNING_VERSION)
            OTA_StartPicked(pick.target, pick.targetMd5);
        return;
    }
    if (pick.best > (uint32_t)OTA_RUNNING_VERSION)
        OTA_StartPicked((int32_t)pick.best, pick.bestMd5);
}

void OTA_CheckLatestCallback(void *context, int event, SimpleHTTPClient *client)
{
    (void)context;
    if (event == SimpleHTTPClient_Event_Error) {
        NLOG_ERR(TAG, "OTA_CheckLatestCallback error: %s", SimpleHTTPClient_GetErrorString(client));
        return;
    }
    if (event != SimpleHTTPClient_Event_Done || !g_OTA)
        return;
    /* An update started while the list was on its way is not replaced by
     * what the list says. */
    if (g_OTA->running)
        return;
    json_error_t error;
    json_t *list = json_loadb((const char *)client->response.readPtr, client->response.unread, 0, &error);
    if (!list) {
        NLOG_ERR(TAG, "OTA_CheckLatestCallback: Failed to parse JSON");
        return;
    }
    OTA_HandleList(list);
    json_decref(list);
}

/* Owner level changes what runs on the board; reading the state is
 * ordinary access. */
static int32_t OTA_MethodScope(const char *method)
{
    static const char *const owner[] = {"start", "stop", "pause", "resume"};
    for (const char *name : owner)
        if (strcmp(method, name) == 0)
            return OWNERTRUST_SCOPE_OWNER;
    return OWNERTRUST_SCOPE_ACCESS;
}

static int OTA_Fail(json_t **reply, const char *text, int code)
{
    *reply = json_string(text);
    return code;
}

static int OTA_HandleStart(json_t *request, json_t **reply)
{
    json_t *version = json_object_get(request, "version");
    if (!json_is_integer(version) || json_integer_value(version) < 0 || json_integer_value(version) > 0x7FFFFFFF)
        return OTA_Fail(reply, "Invalid version", -1);
    uint8_t md5[16];
    if (!OTA_ParseHash(json_string_value(json_object_get(request, "hash")), md5))
        return OTA_Fail(reply, "Invalid hash", -1);
    int32_t target = (int32_t)json_integer_value(version);
    if (target == OTA_RUNNING_VERSION)
        return OTA_Fail(reply, "Version is already installed", -1);
    int result = OTA_Start(target, md5);
    if (result != 0)
        return OTA_Fail(reply, "OTA_Start failed", result);
    OTA_SetConfigTarget(target);
    *reply = json_object();
    return 0;
}

static int OTA_HandleStatus(json_t **reply)
{
    int32_t progress = 0;
    int state = OTA_Status(&progress);
    *reply = json_pack("{s:i, s:i, s:i}", "state", state, "progress", (int)progress, "version", (int)g_OTA->target);
    return 0;
}

static int OTA_HandleMethod(const char *method, json_t *request, json_t **reply)
{
    if (strcmp(method, "start") == 0)
        return OTA_HandleStart(request, reply);
    if (strcmp(method, "stop") == 0) {
        int result = OTA_Stop();
        if (result != 0)
            return OTA_Fail(reply, "OTA_Stop failed", result);
        OTA_SetConfigTarget(OTA_RUNNING_VERSION);
        *reply = json_object();
        return 0;
    }
    if (strcmp(method, "pause") == 0 || strcmp(method, "resume") == 0) {
        int pause = method[0] == 'p';
        int result = pause ? OTA_Pause() : OTA_Resume();
        if (result != 0)
            return OTA_Fail(reply, pause ? "OTA_Pause failed" : "OTA_Resume failed", result);
        *reply = json_object();
        return 0;
    }
    if (strcmp(method, "status") == 0)
        return OTA_HandleStatus(reply);
    return OTA_Fail(reply, "Unknown method", -1);
}

int OTA_JSONMessageReceived(void *context, ComMessage *message, json_t *request, json_t **reply, uint64_t now)
{
    (void)context;
    (void)now;
    *reply = NULL;
    if (!message->cryptography.RSA_Decrypted && !message->cryptography.AES_Decrypted)
        return -1;
    if (message->method.type != STRING || !g_OTA)
        return -1;
    const char *method = (const char *)message->method.value;
    if (OwnerTrust_AuthorizeMessage(message, OTA_MethodScope(method)) != 1)
        return -403;
    return OTA_HandleMethod(method, request, reply);
}
