/* Signed bundles: one ZIP file carrying logic programs (".logic"), panel
 * pages (".oled") and panel fonts (".font"), signed by a publisher whose
 * key record the built-in master key signed.
 *
 * A bundle installs only when the publisher key verifies under the master
 * key, "signature.bin" verifies over the exact bytes of "manifest.json",
 * and each asset's SHA-256 equals the digest the manifest lists for its
 * path; an asset that fails is skipped and the rest installs. Programs go
 * to the logic service as "LOGIC" devices, then pages and fonts to the
 * panel service under the bundle id, page points naming a program of the
 * bundle by its file name rewritten to the program's id.
 *
 * Every size is taken from the archive's directory and checked before an
 * entry is read, and no entry is ever read past the size checked: a
 * bundle comes from outside, and a lying directory or a deflate bomb must
 * not exhaust the board's memory.
 *
 * The store keeps the bundle files in "bundles" (one "<uuid>.bundle" per
 * bundle, the uuid in its canonical lower-case text), installs all of them
 * at every start, takes new and replacement bundles from the cloud file
 * service (only from the configured one), hands bundle files and icons
 * back through it and answers the session "STRING(Bundles)".
 *
 * Single thread: the session handler, the task "Bundles"/"uploads" and the
 * file transfers meet only in the upload records and transfer states. */
#pragma once

#include "Libs/Communication/ComMessage.h"
#include "Libs/LinkedList/LinkedList.h"
#include "Libs/kelm/Client/kelmClient.h"

#include <stddef.h>
#include <stdint.h>

typedef struct json_t json_t;
struct ComPublicKey;
struct StateMachineTask;
struct wComSession;

constexpr const char *BUNDLES_FOLDER = "bundles";
constexpr const char *BUNDLES_STAGING_FOLDER = "bundles/.staging";
constexpr const char *BUNDLES_ORDER_FILE = "bundles/_order.json";
constexpr const char *BUNDLES_FACTORY_MARKER = "bundles/_factory.json";
constexpr const char *BUNDLES_FACTORY_STAGING = "bundles/.staging/_factory.bundle";
constexpr const char *BUNDLES_SESSION_CHANNEL = "STRING(Bundles)";
constexpr const char *BUNDLES_SESSION_UTILIZER = "00000000-0000-0000-0000-000000000000";

/* Entry and archive limits, from the directory, before anything is read. */
constexpr uint64_t BUNDLES_MANIFEST_MAX = 64 * 1024;
constexpr uint64_t BUNDLES_PUBLICKEY_MAX = 8 * 1024;
constexpr uint64_t BUNDLES_SIGNATURE_MAX = 512;
constexpr uint64_t BUNDLES_ASSET_MAX = 4 * 1024 * 1024;
constexpr uint64_t BUNDLES_ARCHIVE_MAX = 16 * 1024 * 1024;  /* the file, and the sum of its entries */

/* Uploads: at most this many receive at once; finished records beyond the
 * second limit are dropped oldest first. */
constexpr int32_t BUNDLES_UPLOADS_ACTIVE_MAX = 4;
constexpr int32_t BUNDLES_UPLOADS_KEPT_MAX = 16;

/* The file service uploads come from: config.json "fileservice/url", an
 * origin ("https://host[:port]"); a "create" or "update" URL must be on it. */
constexpr const char *BUNDLES_FILE_SERVICE_SETTING = "fileservice/url";
constexpr const char *BUNDLES_FILE_SERVICE_DEFAULT = "https://kelm.vexa.cloud";

typedef struct Bundle {
    char *id;                   /* manifest "uuid", canonical lower-case text */
    char *name;
    char *version;
    char *description;
    char *entry;
    char *path;                 /* "bundles/<file>" it was installed from */
    uint8_t autostart;
    char **authors;
    uint32_t authorCount;
    LinkedList logicIds;        /* char *, registration order, owned */
    char *iconPath;             /* the extracted icon while it exists */
    FileTransferHandle iconTransfer;
    FileTransferHandle bundleTransfer;
} Bundle;

enum BundleUpload_State : int32_t { BundleUpload_WORKING = 0, BundleUpload_READY = 1, BundleUpload_FAILED = 2 };

typedef struct BundleUpload {
    char *url;
    int64_t size;               /* as the client gave it; not used */
    char *stagingPath;          /* "bundles/.staging/upload-<fnv1a64 of url>[-n].bundle" */
    FileTransferHandle transfer;
    uint8_t isUpdate;
    char *targetId;             /* the bundle an update replaces */
    int32_t state;              /* BundleUpload_State */
    int32_t code;               /* when failed */
    char *id, *name, *version;  /* when ready */
} BundleUpload;

typedef struct Bundles {
    struct wComSession *session;    /* NULL when spawning failed */
    LinkedList bundles;             /* Bundle *, install order */
    LinkedList uploads;             /* BundleUpload *, oldest first */
    uint8_t started;                /* Bundles_Initialize ran */
} Bundles;

extern Bundles *g_Bundles;
extern struct StateMachineTask *g_Bundles_UploadTask;

/* Install. 0 installed (appended to the store, also through out); -1 no
 * master key; -2 the archive cannot be opened or is over its limits; -3
 * no "publickey.cpk"; -4 no "manifest.json"; -5 no "signature.bin" (each
 * also when over its limit); -6 key record not prepared; -7 it does not
 * parse; -8 it is not signed; -9 not signed by the master key; -10 the
 * manifest signature fails; -11 the manifest does not parse; -12 no
 * "files" array; -13 no memory; -14 no "uuid" or not UUID text; -15 a
 * bundle of that id is installed. Nothing is registered on a failure. */
int Bundles_ProcessFile(const char *path, struct ComPublicKey *masterKey, Bundle **out);
/* Steps up to and including -14 without installing anything: whether the
 * file would install; the canonical id into idOut (37 bytes) when given. */
int Bundles_VerifyFile(const char *path, struct ComPublicKey *masterKey, char *idOut);
/* Panel content first, then the programs in registration order; removes
 * the bundle from the store and disposes it. The file stays. */
void Bundles_UnregisterLogicsAndRemove(Bundle *bundle);
void Bundle_Dispose(Bundle *bundle);
/* 0; -1 no path; -2 not openable; -3 no "manifest.json"; -4 it does not
 * parse; -5 "uuid" missing or empty. No signature check. */
int Bundles_PeekManifestIdentity(const char *path, char *uuidOut, size_t uuidCapacity, char *versionOut,
                                 size_t versionCapacity);
const char *Bundles_LookupManifestHash(json_t *files, const char *archivePath);  /* inside files, or NULL */
void Bundles_Sha256Hex(const uint8_t *bytes, size_t length, char out[65]);
int Bundles_EndsWithCI(const char *text, const char *suffix);                   /* 1, 0 */
int Bundles_AssetNameFromPath(const char *path, char *out, size_t capacity);    /* 1 not empty, 0 */
/* The page's "elements" points that name a program of the bundle by its
 * asset name become "<logic id>.<rest>"; map: asset name -> logic id. */
void Bundles_RewritePagePoints(const char *bundleId, json_t *page, json_t *logicNames);

/* Store. 0, 1 already initialized, -1 no memory. */
int Bundles_Initialize(void);
Bundles *Bundles_GetStore(void);        /* made on first use (no task, no session); NULL no memory */
int Bundles_ScanFolder(struct ComPublicKey *masterKey);      /* 0, -1 "bundles" cannot be listed */
Bundle *Bundles_FindByID(const char *id);
void Bundles_Dispose(void);
/* The master key record to free with ComPublicKey_DisposePtr, or NULL
 * when it is not usable (*result gets the load's result). */
struct ComPublicKey *Bundles_LoadMasterKey(int *result, char *uuidText);
json_t *Bundle_ToSummaryJSON(const Bundle *bundle);
/* -1, 0, 1 by major, minor, patch ("%d.%d.%d", missing numbers 0). */
int Bundles_CompareVersions(const char *a, const char *b);
/* 0 placed; 1 the same or a newer version is there; -1 no blob; -2/-3
 * folders; -4 cannot open; -5 short write; -6 no readable manifest; -7
 * the move failed. */
int Bundles_SeedFactoryDefault(const uint8_t *blob, uint32_t size);
int Bundles_WriteFactoryMarker(const char *uuid, const char *version);       /* File_WriteAtomic's code */

/* Uploads */
BundleUpload *BundleUpload_FindByURL(const char *url);
/* 1 when the URL is on the configured file service, else 0. */
int BundleUpload_IsAllowedURL(const char *url);
BundleUpload *BundleUpload_CreateAndStart(const char *url, int64_t size, uint8_t isUpdate, const char *targetId);
void BundleUpload_Install(BundleUpload *upload);
json_t *BundleUpload_BuildResponse(const BundleUpload *upload);
void BundleUpload_Dispose(BundleUpload *upload);
int Bundles_UploadWorkTask(struct StateMachineTask *task, uint64_t now);       /* 0 */

/* Session: 0 without reply for a method that is not a STRING or unknown;
 * -403 refused; 0 or -1 with the method's reply. */
int Bundles_JSONMessageReceived(void *context, ComMessage *message, json_t *request, json_t **reply,
                                uint64_t now);
/* An authorized request by method name. */
int Bundles_Request(const char *method, json_t *request, json_t **reply);
/* Closes a transfer handle; a transfer left with no holders is freed. */
void Bundles_ReleaseTransfer(FileTransferHandle *handle);
