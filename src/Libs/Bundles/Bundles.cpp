#include "Libs/Bundles/Bundles.h"

#include "Libs/Bundles/BundleArchive.h"
#include "Libs/Checksum/sha256.h"
#include "Libs/Codec/hex.h"
#include "Libs/Communication/ComPublicKey.h"
#include "Libs/File/File.h"
#include "Libs/Logics/LogicsService.h"
#include "Libs/NLog/NLog.h"
#include "Libs/Quintara/Oled/OledService.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/uuid/uuid.h"
#include "Libs/wString/StringHelpers.h"

#include <jansson.h>
#include <string.h>
#include <strings.h>

static const char *TAG = "Bundles";

/* The pieces of one bundle while it is checked, all released together. */
typedef struct BundleCheck {
    BundleArchive archive;
    uint8_t *publicKey;
    size_t publicKeyLength;
    uint8_t *manifestBytes;
    size_t manifestLength;
    uint8_t *signature;
    size_t signatureLength;
    json_t *manifest;
    json_t *files;                  /* inside manifest */
    char id[UUID_STRING_SIZE];      /* canonical */
} BundleCheck;

static void BundleCheck_Release(BundleCheck *check)
{
    BundleArchive_Close(&check->archive);
    WAllocator_Free(check->publicKey);
    WAllocator_Free(check->manifestBytes);
    WAllocator_Free(check->signature);
    json_decref(check->manifest);
    memset(check, 0, sizeof(*check));
}

void Bundles_Sha256Hex(const uint8_t *bytes, size_t length, char out[65])
{
    uint8_t digest[32];
    sha256_hash_context ctx;
    out[0] = 0;
    if (sha256_hash_init(&ctx) != 0 || sha256_hash_update(&ctx, bytes, (uint32_t)length) != 0 ||
        sha256_hash_final(&ctx, digest) != 0)
        return;
    memcpy(out, hex_toString(digest, sizeof(digest)), 64);
    out[64] = 0;
}

int Bundles_EndsWithCI(const char *text, const char *suffix)
{
    if (!text || !suffix)
        return 0;
    size_t length = strlen(text), n = strlen(suffix);
    return n <= length && strcasecmp(text + length - n, suffix) == 0;
}

int Bundles_AssetNameFromPath(const char *path, char *out, size_t capacity)
{
    if (!path || !out || capacity == 0)
        return 0;
    const char *slash = strrchr(path, '/');
    const char *base = slash ? slash + 1 : path;
    size_t length = strlen(base);
    if (length > capacity - 1)
        length = capacity - 1;
    memcpy(out, base, length);
    out[length] = 0;
    char *dot = strrchr(out, '.');
    if (dot)
        *dot = 0;
    return out[0] != 0;
}

const char *Bundles_LookupManifestHash(json_t *files, const char *archivePath)
{
    if (!json_is_array(files) || !archivePath)
        return NULL;
    size_t i;
    json_t *item;
    json_array_foreach(files, i, item) {
        const char *path = json_string_value(json_object_get(item, "path"));
        if (path && strcmp(path, archivePath) == 0)
            return json_string_value(json_object_get(item, "sha256"));
    }
    return NULL;
}

/* 0 with the entry's bytes; otherwise missing (code) with its message. An
 * entry over its limit is as unusable as a missing one. */
static int Bundles_ExtractRequired(BundleCheck *check, const char *path, const char *name, uint64_t limit,
                                   int code, uint8_t **bytes, size_t *length)
{
    int64_t index = BundleArchive_Find(&check->archive, name);
    if (index < 0) {
        NLOG_ERR(TAG, "bundle \"%s\": missing %s", path, name);
        return code;
    }
    int result = BundleArchive_Extract(&check->archive, index, limit, bytes, length);
    if (result == -2)
        NLOG_ERR(TAG, "bundle \"%s\": %s is over its limit of %llu bytes", path, name, (unsigned long long)limit);
    else if (result != 0)
        NLOG_ERR(TAG, "bundle \"%s\": missing %s", path, name);
    return result == 0 ? 0 : code;
}

/* Steps 3 to 6: the publisher key, signed by the master key, signs the
 * manifest. */
static int Bundles_CheckSignatures(BundleCheck *check, const char *path, ComPublicKey *masterKey)
{
    ComPublicKey publisher = {};   /* heap 0: a record on the stack */
    if (ComPublicKey_Initialize(&publisher, NULL, 0) < 0) {
        NLOG_ERR(TAG, "bundle \"%s\": ComPublicKey_Initialize failed", path);
        return -6;
    }
    uint32_t length = (uint32_t)check->publicKeyLength;
    int parsed = ComPublicKey_FromBytes(&publisher, check->publicKey, &length);
    int result = 0;
    if (parsed < 0) {
        NLOG_ERR(TAG, "bundle \"%s\": ComPublicKey_FromBytes failed: %i", path, parsed);
        result = -7;
    } else if (!publisher.isSigned) {
        NLOG_ERR(TAG, "bundle \"%s\": publisher key is not signed by the VexaSystem master key", path);
        result = -8;
    } else if (ComPublicKey_Verify(&publisher, ComPublicKey_GetKey(masterKey)) != 0 || !publisher.isValidated) {
        NLOG_ERR(TAG, "bundle \"%s\": publisher key failed verification against VexaSystem master key", path);
        result = -9;
    } else if (ComKey_VerifySignature(ComPublicKey_GetKey(&publisher), check->manifestBytes,
                                      (uint32_t)check->manifestLength, check->signature,
                                      (uint32_t)check->signatureLength) != 0) {
        NLOG_ERR(TAG, "bundle \"%s\": manifest.json signature verification failed", path);
        result = -10;
    }
    ComPublicKey_Dispose(&publisher);
    return result;
}

/* The manifest "uuid" as its canonical text: 0, or -14. */
static int Bundles_CheckId(BundleCheck *check, const char *path)
{
    const char *text = json_string_value(json_object_get(check->manifest, "uuid"));
    uuid id;
    if (!text || !text[0] || !uuid_Validate(text) || !uuid_tryParse(&id, text)) {
        NLOG_ERR(TAG, "bundle \"%s\": manifest missing required uuid", path);
        return -14;
    }
    memcpy(check->id, id.text, sizeof(check->id));
    return 0;
}

/* Steps 1 to 8 but the last: everything that decides whether the file may
 * install, nothing registered. */
static int Bundles_Check(BundleCheck *check, const char *path, ComPublicKey *masterKey)
{
    memset(check, 0, sizeof(*check));
    if (!masterKey || !ComPublicKey_IsValid(masterKey))
        return -1;
    int opened = path ? BundleArchive_Open(&check->archive, path) : -1;
    if (opened == -2)
        NLOG_ERR(TAG, "bundle \"%s\": the archive is over its limit of %llu bytes", path,
                 (unsigned long long)BUNDLES_ARCHIVE_MAX);
    if (opened != 0) {
        NLOG_ERR(TAG, "bundle \"%s\": mz_zip_reader_init_file failed", path ? path : "");
        return -2;
    }
    int result = Bundles_ExtractRequired(check, path, "publickey.cpk", BUNDLES_PUBLICKEY_MAX, -3, &check->publicKey,
                                         &check->publicKeyLength);
    if (result == 0)
        result = Bundles_ExtractRequired(check, path, "manifest.json", BUNDLES_MANIFEST_MAX, -4,
                                         &check->manifestBytes, &check->manifestLength);
    if (result == 0)
        result = Bundles_ExtractRequired(check, path, "signature.bin", BUNDLES_SIGNATURE_MAX, -5, &check->signature,
                                         &check->signatureLength);
    if (result == 0)
        result = Bundles_CheckSignatures(check, path, masterKey);
    if (result != 0)
        return result;
    json_error_t error;
    check->manifest = json_loadb((const char *)check->manifestBytes, check->manifestLength, 0, &error);
    if (!check->manifest) {
        NLOG_ERR(TAG, "bundle \"%s\": manifest.json parse failed at line %i: %s", path, error.line, error.text);
        return -11;
    }
    check->files = json_object_get(check->manifest, "files");
    if (!json_is_array(check->files)) {
        NLOG_ERR(TAG, "bundle \"%s\": manifest.json missing files[]", path);
        return -12;
    }
    return Bundles_CheckId(check, path);
}

int Bundles_VerifyFile(const char *path, ComPublicKey *masterKey, char *idOut)
{
    BundleCheck check;
    int result = Bundles_Check(&check, path, masterKey);
    if (result == 0 && idOut)
        memcpy(idOut, check.id, sizeof(check.id));
    BundleCheck_Release(&check);
    return result;
}

static char *Bundles_CopyText(json_t *manifest, const char *key)
{
    const char *text = json_string_value(json_object_get(manifest, key));
    return strdup_(text ? text : "");
}

static void Bundle_FreeAuthors(Bundle *bundle)
{
    for (uint32_t i = 0; i < bundle->authorCount; i++)
        WAllocator_Free(bundle->authors[i]);
    WAllocator_Free(bundle->authors);
    bundle->authors = NULL;
    bundle->authorCount = 0;
}

/* A failure here costs the bundle its authors, not its install. */
static void Bundle_TakeAuthors(Bundle *bundle, json_t *authors)
{
    size_t count = json_is_array(authors) ? json_array_size(authors) : 0;
    if (count == 0)
        return;
    bundle->authors = (char **)WAllocator_Calloc(count * sizeof(char *));
    if (!bundle->authors) {
        NLOG_ERR(TAG, "authors: allocation failed for %zu entries — bundle keeps no authors", count);
        return;
    }
    for (size_t i = 0; i < count; i++) {
        const char *text = json_string_value(json_array_get(authors, i));
        if (!text || !text[0])
            continue;
        char *copy = strdup_(text);
        if (!copy) {
            NLOG_ERR(TAG, "authors: strdup_ failed at entry %zu — bundle keeps no authors", i);
            Bundle_FreeAuthors(bundle);
            return;
        }
        bundle->authors[bundle->authorCount++] = copy;
    }
}

static Bundle *Bundle_FromManifest(const BundleCheck *check, const char *path)
{
    Bundle *bundle = (Bundle *)WAllocator_Calloc(sizeof(Bundle));
    if (!bundle)
        return NULL;
    LinkedList_Initialize(&bundle->logicIds);
    bundle->id = strdup_(check->id);
    bundle->name = Bundles_CopyText(check->manifest, "name");
    bundle->version = Bundles_CopyText(check->manifest, "version");
    bundle->description = Bundles_CopyText(check->manifest, "description");
    bundle->entry = Bundles_CopyText(check->manifest, "entry");
    bundle->path = strdup_(path);
    bundle->autostart = json_is_true(json_object_get(check->manifest, "autostart")) ? 1 : 0;
    if (!bundle->id || !bundle->name || !bundle->version || !bundle->description || !bundle->entry ||
        !bundle->path) {
        Bundle_Dispose(bundle);
        return NULL;
    }
    Bundle_TakeAuthors(bundle, json_object_get(check->manifest, "authors"));
    return bundle;
}

/* What the walk over the assets shares. */
typedef struct BundleInstall {
    const char *path;
    Bundle *bundle;
    BundleCheck *check;
    json_t *pendingPages;       /* array */
    json_t *logicNames;         /* asset name -> logic id */
} BundleInstall;

static json_t *Bundles_ParseAsset(BundleInstall *install, const char *entry, const uint8_t *bytes, size_t length)
{
    json_error_t error;
    json_t *doc = json_loadb((const char *)bytes, length, 0, &error);
    if (!doc)
        NLOG_ERR(TAG, "bundle \"%s\": failed to parse \"%s\" as JSON at line %i: %s", install->path, entry,
                 error.line, error.text);
    return doc;
}

static void Bundles_InstallFont(BundleInstall *install, const char *entry, const uint8_t *bytes, size_t length)
{
    char name[256];
    if (!Bundles_AssetNameFromPath(entry, name, sizeof(name))) {
        NLOG_ERR(TAG, "bundle \"%s\": .font \"%s\" yields an empty name", install->path, entry);
        return;
    }
    if (OledService_RegisterFont(install->bundle->id, name, bytes, (uint32_t)length) != 0)
        NLOG_ERR(TAG, "bundle \"%s\": failed to register font \"%s\"", install->path, entry);
}

static void Bundles_StashPage(BundleInstall *install, const char *entry, const uint8_t *bytes, size_t length)
{
    json_t *page = Bundles_ParseAsset(install, entry, bytes, length);
    if (!page)
        return;
    const char *id = json_string_value(json_object_get(page, "id"));
    if (!id || !id[0]) {
        NLOG_ERR(TAG, "bundle \"%s\": page \"%s\" missing required id", install->path, entry);
        json_decref(page);
        return;
    }
    if (json_array_append_new(install->pendingPages, page) != 0)
        NLOG_ERR(TAG, "bundle \"%s\": failed to stash page \"%s\" for deferred registration", install->path, entry);
}

static void Bundles_RecordLogic(BundleInstall *install, const char *id, const char *assetName)
{
    char *copy = strdup_(id);
    if (!copy || LinkedList_AddLast(&install->bundle->logicIds, copy) != 0) {
        /* the program runs but the bundle could not remove it: take it back */
        WAllocator_Free(copy);
        LogicsService_UnregisterLogic(id);
        NLOG_ERR(TAG, "bundle \"%s\": failed to register \"%s\"", install->path, id);
        return;
    }
    if (assetName[0] && !json_object_get(install->logicNames, assetName))
        json_object_set_new(install->logicNames, assetName, json_string(id));
}

static void Bundles_InstallLogic(BundleInstall *install, const char *entry, const uint8_t *bytes, size_t length)
{
    json_t *program = Bundles_ParseAsset(install, entry, bytes, length);
    if (!program)
        return;
    char assetName[256];
    Bundles_AssetNameFromPath(entry, assetName, sizeof(assetName));
    const char *id = json_string_value(json_object_get(program, "id"));
    const char *name = json_string_value(json_object_get(program, "name"));
    if (!name || !name[0])
        name = assetName;
    if (!id || !id[0])
        NLOG_ERR(TAG, "bundle \"%s\": logic \"%s\" missing required id", install->path, entry);
    else if (!name[0])
        NLOG_ERR(TAG, "bundle \"%s\": logic \"%s\" has empty name and unusable filename", install->path, entry);
    else if (LogicsService_RegisterLogic(id, name, program) != 0)
        NLOG_ERR(TAG, "bundle \"%s\": failed to register \"%s\"", install->path, entry);
    else
        Bundles_RecordLogic(install, id, assetName);
    json_decref(program);
}

/* The entry's verified bytes, or NULL (logged) when it is not listed, does
 * not extract or does not match its digest. */
static uint8_t *Bundles_VerifiedAsset(BundleInstall *install, int64_t index, const char *entry, const char *kind,
                                      size_t *length)
{
    const char *expected = Bundles_LookupManifestHash(install->check->files, entry);
    if (!expected) {
        NLOG_ERR(TAG, "bundle \"%s\": %s file \"%s\" not listed in manifest", install->path, kind, entry);
        return NULL;
    }
    uint8_t *bytes = NULL;
    if (BundleArchive_Extract(&install->check->archive, index, BUNDLES_ASSET_MAX, &bytes, length) != 0) {
        NLOG_ERR(TAG, "bundle \"%s\": failed to extract \"%s\"", install->path, entry);
        return NULL;
    }
    char actual[65];
    Bundles_Sha256Hex(bytes, *length, actual);
    if (strcasecmp(expected, actual) != 0) {
        NLOG_ERR(TAG, "bundle \"%s\": sha256 mismatch for \"%s\" (expected %s, got %s)", install->path, entry,
                 expected, actual);
        WAllocator_Free(bytes);
        return NULL;
    }
    return bytes;
}

static void Bundles_InstallEntry(BundleInstall *install, int64_t index)
{
    const char *entry = NULL;
    uint64_t size = 0;
    if (BundleArchive_Stat(&install->check->archive, index, &entry, &size) != 1)
        return;
    static const char *const kinds[] = {".font", ".oled", ".logic"};
    int kind = -1;
    for (int k = 0; k < 3 && kind < 0; k++)
        if (Bundles_EndsWithCI(entry, kinds[k]))
            kind = k;
    if (kind < 0)
        return;
    size_t length = 0;
    uint8_t *bytes = Bundles_VerifiedAsset(install, index, entry, kinds[kind], &length);
    if (!bytes)
        return;
    if (kind == 0)
        Bundles_InstallFont(install, entry, bytes, length);
    else if (kind == 1)
        Bundles_StashPage(install, entry, bytes, length);
    else
        Bundles_InstallLogic(install, entry, bytes, length);
    WAllocator_Free(bytes);
}

/* Pages last, so that their points can name every program of the bundle. */
static void Bundles_InstallAssets(BundleInstall *install)
{
    for (int64_t i = 0; i < install->check->archive.count; i++)
        Bundles_InstallEntry(install, i);
    size_t i;
    json_t *page;
    json_array_foreach(install->pendingPages, i, page) {
        Bundles_RewritePagePoints(install->bundle->id, page, install->logicNames);
        if (OledService_RegisterPage(install->bundle->id, page) != 0)
            NLOG_ERR(TAG, "bundle \"%s\": failed to register deferred page #%zu", install->path, i);
    }
}

static Bundle *Bundles_FindInstalled(const char *id)
{
    Bundles *store = g_Bundles;
    if (!store || !id)
        return NULL;
    for (LinkedListNode *node = LinkedList_GetFirstNode(&store->bundles); node; node = node->next)
        if (strcmp(((Bundle *)node->data)->id, id) == 0)
            return (Bundle *)node->data;
    return NULL;
}

Bundle *Bundles_FindByID(const char *id)
{
    return Bundles_FindInstalled(id);
}

/* After the checks: -13 or -15, else 0 with the bundle in the store. */
static int Bundles_Install(BundleCheck *check, const char *path, Bundle **out)
{
    Bundles *store = Bundles_GetStore();
    Bundle *bundle = store ? Bundle_FromManifest(check, path) : NULL;
    if (!bundle)
        return -13;
    if (Bundles_FindInstalled(bundle->id)) {
        NLOG_ERR(TAG, "bundle \"%s\": id %s already installed", path, bundle->id);
        Bundle_Dispose(bundle);
        return -15;
    }
    BundleInstall install = {path, bundle, check, json_array(), json_object()};
    if (!install.pendingPages || !install.logicNames || LinkedList_AddLast(&store->bundles, bundle) != 0) {
        json_decref(install.pendingPages);
        json_decref(install.logicNames);
        Bundle_Dispose(bundle);
        return -13;
    }
    Bundles_InstallAssets(&install);
    json_decref(install.pendingPages);
    json_decref(install.logicNames);
    if (out)
        *out = bundle;
    return 0;
}

int Bundles_ProcessFile(const char *path, ComPublicKey *masterKey, Bundle **out)
{
    if (out)
        *out = NULL;
    BundleCheck check;
    int result = Bundles_Check(&check, path, masterKey);
    if (result == 0)
        result = Bundles_Install(&check, path, out);
    BundleCheck_Release(&check);
    return result;
}

void Bundles_ReleaseTransfer(FileTransferHandle *handle)
{
    kelmClientFile *transfer = handle ? *handle : NULL;
    if (!transfer)
        return;
    kelmClient_CloseFile(handle);
    if (transfer->holders.count == 0) {
        kelmClient_DequeueFile(transfer);
        kelmClientFile_DisposePtr(&transfer);
    }
}

void Bundle_Dispose(Bundle *bundle)
{
    if (!bundle)
        return;
    Bundles_ReleaseTransfer(&bundle->iconTransfer);
    Bundles_ReleaseTransfer(&bundle->bundleTransfer);
    if (bundle->iconPath)
        File_Remove(bundle->iconPath);
    char *text[] = {bundle->id, bundle->name, bundle->version, bundle->description, bundle->entry, bundle->path,
                    bundle->iconPath};
    for (char *t : text)
        WAllocator_Free(t);
    Bundle_FreeAuthors(bundle);
    while (bundle->logicIds.count > 0)
        WAllocator_Free(LinkedList_RemoveFirst(&bundle->logicIds));
    LinkedList_Dispose(&bundle->logicIds);
    WAllocator_Free(bundle);
}

void Bundles_UnregisterLogicsAndRemove(Bundle *bundle)
{
    if (!bundle)
        return;
    OledService_UnregisterBundle(bundle->id);
    for (LinkedListNode *node = LinkedList_GetFirstNode(&bundle->logicIds); node; node = node->next)
        LogicsService_UnregisterLogic((const char *)node->data);
    if (g_Bundles)
        LinkedList_Remove(&g_Bundles->bundles, bundle);
    Bundle_Dispose(bundle);
}

int Bundles_PeekManifestIdentity(const char *path, char *uuidOut, size_t uuidCapacity, char *versionOut,
                                 size_t versionCapacity)
{
    if (!path)
        return -1;
    BundleArchive archive;
    if (BundleArchive_Open(&archive, path) != 0)
        return -2;
    uint8_t *bytes = NULL;
    size_t length = 0;
    int64_t index = BundleArchive_Find(&archive, "manifest.json");
    int extracted = index < 0 ? -1 : BundleArchive_Extract(&archive, index, BUNDLES_MANIFEST_MAX, &bytes, &length);
    BundleArchive_Close(&archive);
    if (extracted != 0)
        return -3;
    json_t *manifest = json_loadb((const char *)bytes, length, 0, NULL);
    WAllocator_Free(bytes);
    if (!manifest)
        return -4;
    const char *id = json_string_value(json_object_get(manifest, "uuid"));
    const char *version = json_string_value(json_object_get(manifest, "version"));
    int result = id && id[0] ? 0 : -5;
    if (result == 0 && uuidOut && uuidCapacity > 0)
        strcpy_utf8(uuidOut, id, (unsigned)uuidCapacity - 1);
    if (result == 0 && versionOut && versionCapacity > 0)
        strcpy_utf8(versionOut, version ? version : "", (unsigned)versionCapacity - 1);
    json_decref(manifest);
    return result;
}
