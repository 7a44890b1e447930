#include "Libs/Bundles/Bundles.h"

#include "Libs/Bundles/BundleArchive.h"
#include "Libs/File/File.h"
#include "Libs/Folder/Folder.h"
#include "Libs/JSON/JSON.h"
#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wString/StringHelpers.h"

#include <errno.h>
#include <jansson.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

static const char *TAG = "Bundles";

static int Bundles_Error(json_t **reply, const char *text)
{
    *reply = json_string(text);
    return -1;
}

static const char *Bundles_Text(json_t *request, const char *key)
{
    const char *text = json_string_value(json_object_get(request, key));
    return text && text[0] ? text : NULL;
}

/* The bundle a request's "id" names: 0, or -1 with the error reply. */
static int Bundles_RequestedBundle(json_t *request, json_t **reply, Bundle **bundle)
{
    const char *id = Bundles_Text(request, "id");
    if (!id)
        return Bundles_Error(reply, "Missing id");
    *bundle = Bundles_FindByID(id);
    if (!*bundle)
        return Bundles_Error(reply, "Bundle not found");
    return 0;
}

/* The bundles the order file names, in its order, each once; a listed
 * bundle leaves the array. */
static void Bundles_ListOrdered(json_t *list, Bundle **bundles, int32_t count)
{
    int fromCopy;
    json_t *order = jansson_load_store(BUNDLES_ORDER_FILE, JSON_ARRAY, "bundle order", &fromCopy);
    size_t i;
    json_t *item;
    if (json_is_array(order))
        json_array_foreach(order, i, item) {
            const char *id = json_string_value(item);
            for (int32_t b = 0; id && b < count; b++)
                if (bundles[b] && strcmp(bundles[b]->id, id) == 0) {
                    json_array_append_new(list, Bundle_ToSummaryJSON(bundles[b]));
                    bundles[b] = NULL;
                    break;
                }
        }
    json_decref(order);
}

/* "list": the ids of "bundles/_order.json" first, then the rest in
 * install order; all in install order when there is no memory to sort. */
static json_t *Bundles_List(void)
{
    json_t *list = json_array();
    int32_t count = g_Bundles ? g_Bundles->bundles.count : 0;
    Bundle **bundles = count > 0 ? (Bundle **)WAllocator_Calloc((size_t)count * sizeof(Bundle *)) : NULL;
    int32_t n = 0;
    for (LinkedListNode *node = count > 0 ? LinkedList_GetFirstNode(&g_Bundles->bundles) : NULL; node;
         node = node->next) {
        if (!bundles)
            json_array_append_new(list, Bundle_ToSummaryJSON((Bundle *)node->data));
        else if (n < count)
            bundles[n++] = (Bundle *)node->data;
    }
    if (!bundles)
        return list;
    Bundles_ListOrdered(list, bundles, n);
    for (int32_t b = 0; b < n; b++)
        if (bundles[b])
            json_array_append_new(list, Bundle_ToSummaryJSON(bundles[b]));
    WAllocator_Free(bundles);
    return list;
}

static int Bundles_SetOrder(json_t *request, json_t **reply)
{
    json_t *order = json_object_get(request, "order");
    if (!json_is_array(order))
        return Bundles_Error(reply, "Missing or invalid order array");
    Folder_Create(BUNDLES_FOLDER);
    if (jansson_dump_file_atomic(order, BUNDLES_ORDER_FILE, JSON_INDENT(2)) != 0) {
        NLOG_ERR(TAG, "setOrder: failed to write \"%s\"", BUNDLES_ORDER_FILE);
        return Bundles_Error(reply, "Could not write order file");
    }
    *reply = json_pack("{s:b}", "ok", 1);
    return 0;
}

static int Bundles_Read(json_t *request, json_t **reply)
{
    Bundle *bundle = NULL;
    if (Bundles_RequestedBundle(request, reply, &bundle) != 0)
        return -1;
    *reply = Bundle_ToSummaryJSON(bundle);
    json_object_set_new(*reply, "path", json_string(bundle->path ? bundle->path : ""));
    return 0;
}

static int Bundles_Upload(json_t *request, json_t **reply, uint8_t isUpdate)
{
    const char *url = Bundles_Text(request, "url");
    const char *id = Bundles_Text(request, "id");
    if (isUpdate && (!id || !url))
        return Bundles_Error(reply, "Missing id or url");
    if (!url)
        return Bundles_Error(reply, "Missing url");
    BundleUpload *upload = BundleUpload_FindByURL(url);
    if (!upload) {
        if (!BundleUpload_IsAllowedURL(url)) {
            NLOG_WRN(TAG, "upload: refused a URL that is not on the file service");
            return Bundles_Error(reply, "Upload init failed");
        }
        json_int_t size = json_integer_value(json_object_get(request, "size"));
        upload = BundleUpload_CreateAndStart(url, (int64_t)size, isUpdate, isUpdate ? id : NULL);
    }
    if (!upload)
        return Bundles_Error(reply, "Upload init failed");
    *reply = BundleUpload_BuildResponse(upload);
    return 0;
}

static json_t *Bundles_Failed(int code)
{
    return json_pack("{s:s, s:i}", "state", "failed", "code", code);
}

static json_t *Bundles_TransferStatus(kelmClientFile *transfer)
{
    int32_t state = transfer->state;
    if (state == kelmClientFile_HELD || state == kelmClientFile_UPLOADED || state == kelmClientFile_DONE) {
        const char *url = kelmClientFile_GetURL(transfer, 0);
        if (!url || !url[0])
            return Bundles_Failed(-100);
        return json_pack("{s:s, s:s}", "state", "ready", "url", url);
    }
    if (state == 3 || state == 6 || state == 10 || state == 11 || state == 13)
        return Bundles_Failed(state);
    return json_pack("{s:s, s:f}", "state", "working", "progress", (double)transfer->progress);
}

/* Opens a send transfer of the file: its status, or the failure. */
static json_t *Bundles_Publish(const char *path, FileTransferHandle *handle, const char *what)
{
    int result = kelmClient_OpenFile(path, handle);
    if (result != 0 || !*handle) {
        NLOG_ERR(TAG, "%s: kelmClient_OpenFile(\"%s\") failed: rc=%i", what, path, result);
        return Bundles_Failed(result != 0 ? result : -1);
    }
    return Bundles_TransferStatus(*handle);
}

static int Bundles_WriteIcon(const char *path, const uint8_t *bytes, size_t length)
{
    FILE *file = NULL;
    if (File_Open(&file, path, "wb") != 0) {
        NLOG_ERR(TAG, "icon: File_Open(\"%s\", \"wb\") failed", path);
        return -10;
    }
    int64_t written = length ? File_WriteAll(file, bytes, length) : 0;
    File_Close(file);
    if (written != (int64_t)length) {
        NLOG_ERR(TAG, "icon: File_WriteAll(\"%s\", %zu) failed", path, length);
        File_Remove(path);
        return -11;
    }
    return 0;
}

/* The verified icon bytes of the bundle's archive: 0, or -3 to -8. */
static int Bundles_ReadIcon(const Bundle *bundle, uint8_t **bytes, size_t *length)
{
    BundleArchive archive;
    if (BundleArchive_Open(&archive, bundle->path) != 0) {
        NLOG_ERR(TAG, "icon: mz_zip_reader_init_file(\"%s\") failed", bundle->path);
        return -3;
    }
    uint8_t *manifestBytes = NULL;
    size_t manifestLength = 0;
    int64_t index = BundleArchive_Find(&archive, "manifest.json");
    int result = 0;
    if (index < 0 || BundleArchive_Extract(&archive, index, BUNDLES_MANIFEST_MAX, &manifestBytes, &manifestLength)) {
        NLOG_ERR(TAG, "icon: bundle \"%s\" missing manifest.json", bundle->path);
        BundleArchive_Close(&archive);
        return -4;
    }
    json_error_t error;
    json_t *manifest = json_loadb((const char *)manifestBytes, manifestLength, 0, &error);
    WAllocator_Free(manifestBytes);
    const char *expected = Bundles_LookupManifestHash(json_object_get(manifest, "files"), "icon.svg");
    if (!manifest) {
        NLOG_ERR(TAG, "icon: manifest parse failed at line %i: %s", error.line, error.text);
        result = -5;
    } else if (!expected) {
        result = -6;
    } else if ((index = BundleArchive_Find(&archive, "icon.svg")) < 0 ||
               BundleArchive_Extract(&archive, index, BUNDLES_ASSET_MAX, bytes, length) != 0) {
        NLOG_ERR(TAG, "icon: bundle \"%s\" missing %s entry", bundle->path, "icon.svg");
        result = -7;
    } else {
        char actual[65];
        Bundles_Sha256Hex(*bytes, *length, actual);
        if (strcasecmp(expected, actual) != 0) {
            NLOG_ERR(TAG, "icon: sha256 mismatch for %s in \"%s\" (expected %s, got %s)", "icon.svg", bundle->path,
                     expected, actual);
            WAllocator_Free(*bytes);
            *bytes = NULL;
            result = -8;
        }
    }
    json_decref(manifest);
    BundleArchive_Close(&archive);
    return result;
}

static int Bundles_ExtractIcon(Bundle *bundle)
{
    if (!bundle->path || !bundle->id)
        return -1;
    if (Folder_CreateRecursive(BUNDLES_STAGING_FOLDER) != 0) {
        NLOG_ERR(TAG, "icon: failed to create staging folder \"%s\"", BUNDLES_STAGING_FOLDER);
        return -2;
    }
    uint8_t *bytes = NULL;
    size_t length = 0;
    int result = Bundles_ReadIcon(bundle, &bytes, &length);
    if (result != 0)
        return result;
    char path[128];
    snprintf(path, sizeof(path), "%s/%s.svg", BUNDLES_STAGING_FOLDER, bundle->id);
    char *copy = strdup_(path);
    result = copy ? Bundles_WriteIcon(path, bytes, length) : -9;
    WAllocator_Free(bytes);
    if (result != 0) {
        WAllocator_Free(copy);
        return result;
    }
    bundle->iconPath = copy;
    return 0;
}

static int Bundles_GetIcon(json_t *request, json_t **reply)
{
    Bundle *bundle = NULL;
    if (Bundles_RequestedBundle(request, reply, &bundle) != 0)
        return -1;
    if (bundle->iconTransfer) {
        *reply = Bundles_TransferStatus(bundle->iconTransfer);
        return 0;
    }
    int result = bundle->iconPath ? 0 : Bundles_ExtractIcon(bundle);
    *reply = result != 0 ? Bundles_Failed(result) : Bundles_Publish(bundle->iconPath, &bundle->iconTransfer, "icon");
    return 0;
}

static int Bundles_GetBundle(json_t *request, json_t **reply)
{
    Bundle *bundle = NULL;
    if (Bundles_RequestedBundle(request, reply, &bundle) != 0)
        return -1;
    if (!bundle->path)
        return Bundles_Error(reply, "Bundle not found");
    *reply = bundle->bundleTransfer ? Bundles_TransferStatus(bundle->bundleTransfer)
                                    : Bundles_Publish(bundle->path, &bundle->bundleTransfer, "bundle");
    return 0;
}

static int Bundles_Delete(json_t *request, json_t **reply)
{
    Bundle *bundle = NULL;
    if (Bundles_RequestedBundle(request, reply, &bundle) != 0)
        return -1;
    char id[64], path[128];
    snprintf(id, sizeof(id), "%s", bundle->id);
    snprintf(path, sizeof(path), "%s", bundle->path ? bundle->path : "");
    Bundles_UnregisterLogicsAndRemove(bundle);
    int removed = -1;
    if (!path[0])
        NLOG_WRN(TAG, "delete: bundle %s has no path on record — nothing to unlink", id);
    else if ((removed = File_Remove(path)) != 0)
        NLOG_ERR(TAG, "delete: File_Remove(\"%s\") failed: %s — the bundle will re-register on reboot", path,
                 strerror(errno));
    if (removed != 0) {
        *reply = json_pack("{s:s, s:s}", "error", "file_remove_failed", "path", path);
        return -1;
    }
    *reply = json_pack("{s:s}", "id", id);
    return 0;
}

int Bundles_Request(const char *method, json_t *request, json_t **reply)
{
    if (strcmp(method, "list") == 0) {
        *reply = Bundles_List();
        return 0;
    }
    if (strcmp(method, "setOrder") == 0)
        return Bundles_SetOrder(request, reply);
    if (strcmp(method, "read") == 0)
        return Bundles_Read(request, reply);
    if (strcmp(method, "create") == 0)
        return Bundles_Upload(request, reply, 0);
    if (strcmp(method, "update") == 0)
        return Bundles_Upload(request, reply, 1);
    if (strcmp(method, "getIcon") == 0)
        return Bundles_GetIcon(request, reply);
    if (strcmp(method, "getBundle") == 0)
        return Bundles_GetBundle(request, reply);
    if (strcmp(method, "delete") == 0)
        return Bundles_Delete(request, reply);
    return 0;
}

int Bundles_JSONMessageReceived(void *context, ComMessage *message, json_t *request, json_t **reply, uint64_t now)
{
    (void)context;
    (void)now;
    *reply = NULL;
    if (!message || message->method.type != STRING)
        return 0;
    if (OwnerTrust_AuthorizeMessage(message, OWNERTRUST_SCOPE_ACCESS) != 1)
        return -403;
    return Bundles_Request((const char *)message->method.value, request, reply);
}
