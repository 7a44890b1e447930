#include "Libs/Bundles/Bundles.h"

#include "Libs/Communication/ComPublicKey.h"
#include "Libs/File/File.h"
#include "Libs/Folder/Folder.h"
#include "Libs/JSON/JSON.h"
#include "Libs/NLog/NLog.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/uuid/uuid.h"
#include "Libs/wString/StringHelpers.h"
#include "VaruRori.h"

#include <jansson.h>
#include <stdio.h>
#include <string.h>

static const char *TAG = "Bundles";

constexpr size_t BUNDLES_PATH_MAX = 128;

/* A receive transfer that failed waits in RETRY and then downloads
 * again, without end; seen from the upload it failed (with ERROR's code),
 * since ERROR itself lasts only until the client's next step. */
static int32_t BundleUpload_TransferFailure(int32_t state)
{
    if (state == kelmClientFile_RETRY)
        return kelmClientFile_ERROR;
    return state == 3 || state == 6 || state == 10 || state == 11 || state == 13 ? state : 0;
}

static int BundleUpload_TransferReceived(int32_t state)
{
    return state == kelmClientFile_DONE || state == kelmClientFile_DOWNLOADED;
}

int BundleUpload_IsAllowedURL(const char *url)
{
    const char *origin = JSON_getString(g_VaruRori.config, BUNDLES_FILE_SERVICE_SETTING, BUNDLES_FILE_SERVICE_DEFAULT,
                                        NULL);
    if (!url || !origin || !origin[0])
        return 0;
    size_t length = strlen(origin);
    while (length > 0 && origin[length - 1] == '/')
        length--;
    /* the origin must end where the path starts, so that neither a longer
     * host name nor user info can ride on its prefix */
    if (length == 0 || strncmp(url, origin, length) != 0 || url[length] != '/')
        return 0;
    for (const unsigned char *c = (const unsigned char *)url; *c; c++)
        if (*c <= 0x20 || *c == 0x7f)
            return 0;
    return 1;
}

BundleUpload *BundleUpload_FindByURL(const char *url)
{
    if (!g_Bundles || !url)
        return NULL;
    for (LinkedListNode *node = LinkedList_GetFirstNode(&g_Bundles->uploads); node; node = node->next)
        if (strcmp(((BundleUpload *)node->data)->url, url) == 0)
            return (BundleUpload *)node->data;
    return NULL;
}

void BundleUpload_Dispose(BundleUpload *upload)
{
    if (!upload)
        return;
    Bundles_ReleaseTransfer(&upload->transfer);
    if (upload->state == BundleUpload_WORKING && upload->stagingPath)
        File_Remove(upload->stagingPath);
    char *text[] = {upload->url, upload->stagingPath, upload->targetId, upload->id, upload->name, upload->version};
    for (char *t : text)
        WAllocator_Free(t);
    WAllocator_Free(upload);
}

static uint64_t Bundles_Fnv1a64(const char *text)
{
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const unsigned char *c = (const unsigned char *)text; *c; c++) {
        hash ^= *c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

static int BundleUpload_PathTaken(const char *path)
{
    for (LinkedListNode *node = LinkedList_GetFirstNode(&g_Bundles->uploads); node; node = node->next) {
        BundleUpload *other = (BundleUpload *)node->data;
        if (other->state == BundleUpload_WORKING && strcmp(other->stagingPath, path) == 0)
            return 1;
    }
    /* the file-transfer client hands out a queued transfer of the same
     * path, which would receive another URL into this file */
    kelmClientFile *queued = NULL;
    return kelmClient_GetFile(path, &queued) == 0;
}

/* Two URLs may hash alike: the staging file then gets a suffix. */
static char *BundleUpload_StagingPath(const char *url)
{
    char path[BUNDLES_PATH_MAX];
    unsigned long long hash = (unsigned long long)Bundles_Fnv1a64(url);
    snprintf(path, sizeof(path), "%s/upload-%016llx.bundle", BUNDLES_STAGING_FOLDER, hash);
    for (unsigned n = 1; BundleUpload_PathTaken(path) && n < 1000; n++)
        snprintf(path, sizeof(path), "%s/upload-%016llx-%u.bundle", BUNDLES_STAGING_FOLDER, hash, n);
    return BundleUpload_PathTaken(path) ? NULL : strdup_(path);
}

/* Room for one more: refused while too many receive, else finished
 * records go oldest first. */
static int BundleUpload_MakeRoom(Bundles *store)
{
    int32_t active = 0;
    for (LinkedListNode *node = LinkedList_GetFirstNode(&store->uploads); node; node = node->next)
        active += ((BundleUpload *)node->data)->state == BundleUpload_WORKING;
    if (active >= BUNDLES_UPLOADS_ACTIVE_MAX)
        return -1;
    LinkedListNode *node = LinkedList_GetFirstNode(&store->uploads);
    while (store->uploads.count >= BUNDLES_UPLOADS_KEPT_MAX && node) {
        LinkedListNode *next = node->next;
        BundleUpload *upload = (BundleUpload *)node->data;
        if (upload->state != BundleUpload_WORKING) {
            LinkedList_Remove(&store->uploads, upload);
            BundleUpload_Dispose(upload);
        }
        node = next;
    }
    return 0;
}

static void BundleUpload_Fail(BundleUpload *upload, int32_t code)
{
    upload->state = BundleUpload_FAILED;
    upload->code = code;
    Bundles_ReleaseTransfer(&upload->transfer);
}

static void BundleUpload_Start(BundleUpload *upload)
{
    int result = kelmClient_OpenFileForReceive(upload->stagingPath, upload->url, &upload->transfer);
    if (result != 0 || !upload->transfer) {
        /* the query carries the file's read key: it stays out of the log */
        NLOG_ERR(TAG, "upload: kelmClient_OpenFileForReceive(\"%s\", \"%.*s\") failed: rc=%i", upload->stagingPath,
                 (int)strcspn(upload->url, "?"), upload->url, result);
        BundleUpload_Fail(upload, result != 0 ? result : -1);
    }
}

BundleUpload *BundleUpload_CreateAndStart(const char *url, int64_t size, uint8_t isUpdate, const char *targetId)
{
    Bundles *store = Bundles_GetStore();
    if (!store || !url)
        return NULL;
    if (Folder_CreateRecursive(BUNDLES_STAGING_FOLDER) != 0) {
        NLOG_ERR(TAG, "upload: failed to create staging folder \"%s\"", BUNDLES_STAGING_FOLDER);
        return NULL;
    }
    if (BundleUpload_MakeRoom(store) != 0) {
        NLOG_WRN(TAG, "upload: %i uploads are receiving already", (int)BUNDLES_UPLOADS_ACTIVE_MAX);
        return NULL;
    }
    BundleUpload *upload = (BundleUpload *)WAllocator_Calloc(sizeof(BundleUpload));
    if (!upload)
        return NULL;
    upload->url = strdup_(url);
    upload->size = size;
    upload->isUpdate = isUpdate ? 1 : 0;
    upload->targetId = targetId ? strdup_(targetId) : NULL;
    upload->stagingPath = BundleUpload_StagingPath(url);
    if (!upload->url || !upload->stagingPath || (targetId && !upload->targetId) ||
        LinkedList_AddLast(&store->uploads, upload) != 0) {
        BundleUpload_Dispose(upload);
        return NULL;
    }
    BundleUpload_Start(upload);
    return upload;
}

json_t *BundleUpload_BuildResponse(const BundleUpload *upload)
{
    if (upload->state == BundleUpload_READY)
        return json_pack("{s:s, s:s, s:s, s:s}", "state", "ready", "id", upload->id ? upload->id : "", "name",
                         upload->name ? upload->name : "", "version", upload->version ? upload->version : "");
    if (upload->state == BundleUpload_FAILED)
        return json_pack("{s:s, s:i}", "state", "failed", "code", (int)upload->code);
    double progress = upload->transfer ? (double)upload->transfer->progress : 0.0;
    return json_pack("{s:s, s:f}", "state", "working", "progress", progress);
}

int Bundles_UploadWorkTask(StateMachineTask *task, uint64_t now)
{
    (void)task;
    (void)now;
    if (!g_Bundles)
        return 0;
    for (LinkedListNode *node = LinkedList_GetFirstNode(&g_Bundles->uploads); node; node = node->next) {
        BundleUpload *upload = (BundleUpload *)node->data;
        if (upload->state != BundleUpload_WORKING)
            continue;
        if (!upload->transfer) {
            BundleUpload_Fail(upload, -1);
        } else if (BundleUpload_TransferFailure(upload->transfer->state)) {
            /* the upload has failed for its caller, so the transfer goes
             * rather than download again */
            BundleUpload_Fail(upload, BundleUpload_TransferFailure(upload->transfer->state));
            File_Remove(upload->stagingPath);
        } else if (BundleUpload_TransferReceived(upload->transfer->state)) {
            BundleUpload_Install(upload);
        }
    }
    return 0;
}

/* The received file's uuid as its canonical text: 0, or -21. */
static int BundleUpload_ReadId(BundleUpload *upload, char id[UUID_STRING_SIZE])
{
    char text[64];
    uuid parsed;
    if (Bundles_PeekManifestIdentity(upload->stagingPath, text, sizeof(text), NULL, 0) != 0 ||
        !uuid_Validate(text) || !uuid_tryParse(&parsed, text))
        return -21;
    memcpy(id, parsed.text, UUID_STRING_SIZE);
    return 0;
}

static void BundleUpload_Ready(BundleUpload *upload, const Bundle *bundle)
{
    upload->id = strdup_(bundle->id);
    upload->name = strdup_(bundle->name);
    upload->version = strdup_(bundle->version);
    upload->state = BundleUpload_READY;
    upload->code = 0;
}

/* Moves the received file to its place and installs it: 0 with the
 * bundle, or the failing code (the new file is then gone). */
static int BundleUpload_Place(BundleUpload *upload, ComPublicKey *key, const char *destination, Bundle **bundle)
{
    if (File_Move(upload->stagingPath, destination) != 0) {
        NLOG_ERR(TAG, "upload: File_Move(\"%s\" -> \"%s\") failed", upload->stagingPath, destination);
        return -25;
    }
    Bundles_ReleaseTransfer(&upload->transfer);
    int result = Bundles_ProcessFile(destination, key, bundle);
    if (result == 0 && !*bundle)
        result = -26;
    if (result != 0)
        File_Remove(destination);
    return result;
}

/* The replacement passes every check before the installed bundle is
 * touched, and the old file waits aside until the new one has installed:
 * a bad update leaves the old bundle as it was. */
static int BundleUpload_Replace(BundleUpload *upload, ComPublicKey *key, Bundle *target, const char *destination,
                                Bundle **bundle)
{
    int verified = Bundles_VerifyFile(upload->stagingPath, key, NULL);
    if (verified != 0)
        return verified;
    char oldPath[BUNDLES_PATH_MAX], aside[BUNDLES_PATH_MAX];
    snprintf(oldPath, sizeof(oldPath), "%s", target->path);
    snprintf(aside, sizeof(aside), "%s/%s.bundle.old", BUNDLES_STAGING_FOLDER, target->id);
    Bundles_UnregisterLogicsAndRemove(target);
    if (File_Move(oldPath, aside) != 0) {
        NLOG_ERR(TAG, "upload: File_Move(\"%s\" -> \"%s\") failed", oldPath, aside);
        Bundles_ProcessFile(oldPath, key, NULL);
        return -25;
    }
    int result = BundleUpload_Place(upload, key, destination, bundle);
    if (result == 0) {
        File_Remove(aside);
        return 0;
    }
    NLOG_ERR(TAG, "update: the new bundle failed (%i); reinstalling \"%s\"", result, oldPath);
    if (File_Move(aside, oldPath) == 0)
        Bundles_ProcessFile(oldPath, key, NULL);
    return result;
}

static int BundleUpload_InstallWith(BundleUpload *upload, ComPublicKey *key, Bundle **bundle)
{
    char id[UUID_STRING_SIZE];
    if (BundleUpload_ReadId(upload, id) != 0)
        return -21;
    char destination[BUNDLES_PATH_MAX];
    snprintf(destination, sizeof(destination), "%s/%s.bundle", BUNDLES_FOLDER, id);
    if (!upload->isUpdate) {
        if (Bundles_FindByID(id)) {
            NLOG_ERR(TAG, "create: bundle uuid %s already installed", id);
            return -24;
        }
        return BundleUpload_Place(upload, key, destination, bundle);
    }
    uuid target;
    const char *targetId = upload->targetId && uuid_Validate(upload->targetId) && uuid_tryParse(&target,
                           upload->targetId) ? target.text : upload->targetId;
    if (!targetId || strcmp(id, targetId) != 0) {
        NLOG_ERR(TAG, "update: new bundle uuid %s does not match target %s", id,
                 upload->targetId ? upload->targetId : "(null)");
        return -22;
    }
    Bundle *installed = Bundles_FindByID(id);
    if (!installed)
        return -23;
    return BundleUpload_Replace(upload, key, installed, destination, bundle);
}

void BundleUpload_Install(BundleUpload *upload)
{
    ComPublicKey *key = Bundles_LoadMasterKey(NULL, NULL);
    Bundle *bundle = NULL;
    int result = key ? BundleUpload_InstallWith(upload, key, &bundle) : -20;
    ComPublicKey_DisposePtr(&key);
    if (result == 0) {
        BundleUpload_Ready(upload, bundle);
        Bundles_ReleaseTransfer(&upload->transfer);
        return;
    }
    BundleUpload_Fail(upload, result);
    File_Remove(upload->stagingPath);
}
