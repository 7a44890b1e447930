#include "Libs/Bundles/Bundles.h"

#include "Libs/Communication/ComPublicKey.h"
#include "Libs/Communication/ComValue.h"
#include "Libs/File/File.h"
#include "Libs/Folder/Folder.h"
#include "Libs/JSON/JSON.h"
#include "Libs/NLog/NLog.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/uuid/uuid.h"
#include "Libs/wCom/wComSession.h"
#include "Libs/wString/StringHelpers.h"
#include "VaruRori.h"

#include <inttypes.h>
#include <jansson.h>
#include <stdio.h>
#include <string.h>

static const char *TAG = "Bundles";

Bundles *g_Bundles;
StateMachineTask *g_Bundles_UploadTask;

Bundles *Bundles_GetStore(void)
{
    if (g_Bundles)
        return g_Bundles;
    Bundles *store = (Bundles *)WAllocator_Calloc(sizeof(Bundles));
    if (!store)
        return NULL;
    LinkedList_Initialize(&store->bundles);
    LinkedList_Initialize(&store->uploads);
    g_Bundles = store;
    return store;
}

ComPublicKey *Bundles_LoadMasterKey(int *result, char *uuidText)
{
    uuid id;
    uuid_Clear(&id);
    ComPublicKey_GetMasterUUID(&id);
    if (uuidText)
        memcpy(uuidText, id.text, UUID_STRING_SIZE);
    ComPublicKey *key = NULL;
    int loaded = ComPublicKey_InitializePtr(id.text, 0, &key);
    if (result)
        *result = loaded;
    if (loaded > 0 && ComPublicKey_IsValid(key))
        return key;
    ComPublicKey_DisposePtr(&key);
    return NULL;
}

int Bundles_ScanFolder(ComPublicKey *masterKey)
{
    FolderIterator iterator;
    if (Folder_Open(&iterator, BUNDLES_FOLDER) != 0) {
        NLOG_ERR(TAG, "tinydir_open failed for \"%s\"", BUNDLES_FOLDER);
        return -1;
    }
    for (; Folder_HasNext(&iterator); Folder_Next(&iterator)) {
        FolderItem item;
        if (Folder_ReadItem(&iterator, &item) != 0 || item.isDirectory || !Bundles_EndsWithCI(item.name, ".bundle"))
            continue;
        Bundles_ProcessFile(item.path, masterKey, NULL);
    }
    Folder_Close(&iterator);
    return 0;
}

/* An update puts the installed file aside in the staging folder until its
 * replacement has installed; after a power cut in between, the file aside
 * is the bundle when nothing took its place, and stale when something did.
 * A card that no longer takes writes (as a card may after such a cut)
 * cannot have it put back: it installs from where it lies, or its
 * programs would be gone until the card is mended. */
static void Bundles_RecoverUpdates(ComPublicKey *masterKey)
{
    FolderIterator iterator;
    if (Folder_Open(&iterator, BUNDLES_STAGING_FOLDER) != 0)
        return;
    for (; Folder_HasNext(&iterator); Folder_Next(&iterator)) {
        FolderItem item;
        if (Folder_ReadItem(&iterator, &item) != 0 || !item.isFile || !Bundles_EndsWithCI(item.name, ".bundle.old"))
            continue;
        char target[FOLDER_NAME_SIZE + 16];
        snprintf(target, sizeof(target), "%s/%.*s", BUNDLES_FOLDER, (int)(strlen(item.name) - 4), item.name);
        FILE *file = NULL;
        int taken = File_Open(&file, target, "rb") == 0;
        File_Close(file);
        if (taken) {
            File_Remove(item.path);
        } else {
            NLOG_WRN(TAG, "update: putting \"%s\" back as \"%s\"", item.path, target);
            if (File_Move(item.path, target) != 0) {
                NLOG_WRN(TAG, "update: \"%s\" stays where it is and installs from there", item.path);
                Bundles_ProcessFile(item.path, masterKey, NULL);
            }
        }
    }
    Folder_Close(&iterator);
}

static void Bundles_InstallAtStart(void)
{
    int result = 0;
    char id[UUID_STRING_SIZE];
    ComPublicKey *key = Bundles_LoadMasterKey(&result, id);
    if (!key) {
        NLOG_ERR(TAG, "Master public key (%s) unavailable (result=%i) — .bundle ingest disabled this boot", id,
                 result);
        return;
    }
    if (Folder_Create(BUNDLES_FOLDER) < 0)
        NLOG_ERR(TAG, "Failed to create bundles folder \"%s\"", BUNDLES_FOLDER);
    else {
        Bundles_RecoverUpdates(key);
        Bundles_ScanFolder(key);
    }
    ComPublicKey_DisposePtr(&key);
}

static void Bundles_SpawnSession(Bundles *store)
{
    ComValue channel;
    ComValue_Clear(&channel);
    ComValue_Parse(BUNDLES_SESSION_CHANNEL, &channel);
    wComSession *session = NULL;
    int result = VaruRori_SpawnSession(&channel, BUNDLES_SESSION_UTILIZER, &session);
    if (result != 0 || !session) {
        NLOG_ERR(TAG, "VaruRori_SpawnSession(%s): %i", BUNDLES_SESSION_CHANNEL, result);
        return;
    }
    session->handlers.context = store;
    session->handlers.NextMessage = NULL;
    session->handlers.MessageReceived = NULL;
    session->handlers.JSONMessageReceived = Bundles_JSONMessageReceived;
    store->session = session;
}

int Bundles_Initialize(void)
{
    if (g_Bundles && g_Bundles->started)
        return 1;
    Bundles *store = Bundles_GetStore();
    if (!store)
        return -1;
    g_Bundles_UploadTask = StateMachineWorker_CreateTask(store, Bundles_UploadWorkTask, "Bundles", "uploads");
    if (!g_Bundles_UploadTask)
        return -1;
    store->started = 1;
    Bundles_InstallAtStart();
    Bundles_SpawnSession(store);
    return 0;
}

void Bundles_Dispose(void)
{
    if (g_Bundles_UploadTask)
        StateMachineWorker_DeleteTask(g_Bundles_UploadTask);
    g_Bundles_UploadTask = NULL;
    Bundles *store = g_Bundles;
    if (!store)
        return;
    if (store->session)
        VaruRori_UnSpawnSession(store->session);
    while (store->bundles.count > 0)
        Bundle_Dispose((Bundle *)LinkedList_RemoveFirst(&store->bundles));
    while (store->uploads.count > 0)
        BundleUpload_Dispose((BundleUpload *)LinkedList_RemoveFirst(&store->uploads));
    LinkedList_Dispose(&store->bundles);
    LinkedList_Dispose(&store->uploads);
    WAllocator_Free(store);
    g_Bundles = NULL;
}

json_t *Bundle_ToSummaryJSON(const Bundle *bundle)
{
    json_t *authors = json_array();
    for (uint32_t i = 0; authors && i < bundle->authorCount; i++)
        json_array_append_new(authors, json_string(bundle->authors[i]));
    return json_pack("{s:s, s:s, s:s, s:s, s:s, s:b, s:o*}", "id", bundle->id ? bundle->id : "", "name",
                     bundle->name ? bundle->name : "", "version", bundle->version ? bundle->version : "",
                     "description", bundle->description ? bundle->description : "", "entry",
                     bundle->entry ? bundle->entry : "", "autostart", bundle->autostart ? 1 : 0, "authors", authors);
}

int Bundles_CompareVersions(const char *a, const char *b)
{
    int x[3] = {0, 0, 0}, y[3] = {0, 0, 0};
    if (a)
        sscanf(a, "%d.%d.%d", &x[0], &x[1], &x[2]);
    if (b)
        sscanf(b, "%d.%d.%d", &y[0], &y[1], &y[2]);
    for (int i = 0; i < 3; i++)
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    return 0;
}
