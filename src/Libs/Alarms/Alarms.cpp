/*
 * Keeps the alarm definitions in one list behind g_Alarms and moves them between memory and one
 * JSON file each. Starting up fills the list from the folder, opens the client session and creates
 * the worker task. From then on that task evaluates the definitions that are due and writes
 * changed ones back, at a limited rate. The logic blocks' calls find a definition by id and change
 * it in place, leaving the writing to the task, except that removing a definition saves it first.
 * Two dirty flags work together: the definition's own says what to write, the registry's says that
 * a save pass is worth making.
 */
#include "Libs/Alarms/Alarms.h"

#include <stdio.h>
#include <string.h>

#include "Libs/Communication/ComValue.h"
#include "Libs/File/File.h"
#include "Libs/Folder/Folder.h"
#include "Libs/JSON/JSON.h"
#include "Libs/NLog/NLog.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wCom/wComSession.h"
#include "VaruRori.h"

static const char *const TAG = "Alarms";
constexpr size_t ALARMS_NAME_MAX = 255;

Alarms *g_Alarms;

// The id becomes part of a file name, so Folder_IsSafeName must accept it before any path is
// built. The id "pump" gives "alarms/pump.alarm".
int Alarms_Path(const char *id, char path[ALARMS_PATH_SIZE])
{
    if (!id || !Folder_IsSafeName(id))
        return -1;
    int length = snprintf(path, ALARMS_PATH_SIZE, "%s/%s%s", ALARMS_FOLDER, id, ALARMS_EXTENSION);
    // snprintf returns the length the whole text needs, without the terminating zero. 511 still
    // fits the 512 bytes; 512 or more means the path was cut and would name another file, so it is
    // refused.
    return length > 0 && (size_t)length < ALARMS_PATH_SIZE ? 0 : -1;
}

// A linear search with an exact, case-sensitive comparison. Alarms_Add refuses an id already
// listed, so the first match is also the sole one.
AlarmDefinition *Alarms_Find(const char *id)
{
    if (!g_Alarms || !id)
        return NULL;
    for (LinkedListNode *node = g_Alarms->definitions.head; node; node = node->next) {
        AlarmDefinition *definition = (AlarmDefinition *)node->data;
        if (strcmp(definition->id, id) == 0)
            return definition;
    }
    return NULL;
}

/* Appends a definition made from the document: 0; -4 the id exists, -5 it
 * cannot be made or cannot name its file. */
static int Alarms_Add(json_t *document)
{
    AlarmDefinition *definition = NULL;
    if (AlarmDefinition_Create(document, &definition) != 0)
        return -5;
    char path[ALARMS_PATH_SIZE];
    // The path is built just to test the id: a definition that could never be saved is refused now
    // instead of failing at each save. The duplicate test comes first, so a listed id gives -4.
    int result = Alarms_Find(definition->id) ? -4 : Alarms_Path(definition->id, path) != 0 ? -5 : 0;
    if (result == 0 && LinkedList_AddLast(&g_Alarms->definitions, definition) != 0)
        result = -5;
    // The list owns the definition once LinkedList_AddLast has succeeded; on each failing way it
    // still belongs to this function and is released here.
    if (result != 0)
        AlarmDefinition_Dispose(definition);
    return result;
}

/* One file of the folder. One that does not load is set aside with its
 * ERR line (the next save would write over it), or replaced by the whole
 * copy a cut save left; a dynamic one waits for its block. */
static void Alarms_LoadFile(const FolderItem *item)
{
    int fromCopy;
    json_t *document = jansson_load_store(item->path, JSON_OBJECT, "alarm definition", &fromCopy);
    // json_decref accepts NULL, so a file that did not load and a dynamic one can share this exit.
    // Alarms_MergeStored reads the dynamic one again when its block creates it.
    if (!document || json_is_true(json_object_get(document, "dynamic"))) {
        json_decref(document);
        return;
    }
    /* An id of another kind would become a fresh random one at every start,
     * each saved under a new name: such a file goes by its name too. */
    if (!json_is_string(json_object_get(document, "id"))) {
        char id[ALARMS_NAME_MAX + 1];
        snprintf(id, sizeof(id), "%s", item->name);
        // Just the last extension is cut: "pump.1.alarm" becomes the id "pump.1", which leads
        // Alarms_Path back to the same file.
        char *dot = strrchr(id, '.');
        if (dot)
            *dot = 0;
        json_object_set_new(document, "id", json_string(id));
    }
    // A second file carrying an id already listed gets -4 here and stays out of the list; the one
    // read first is kept.
    Alarms_Add(document);
    json_decref(document);
}

void Alarms_LoadFromDisk(void)
{
    if (!g_Alarms)
        return;
    FolderIterator iterator;
    if (Folder_Open(&iterator, ALARMS_FOLDER) != 0)
        return;
    size_t extension = strlen(ALARMS_EXTENSION);
    for (; Folder_HasNext(&iterator); Folder_Next(&iterator)) {
        FolderItem item;
        if (Folder_ReadItem(&iterator, &item) != 0 || item.isDirectory)
            continue;
        size_t length = strlen(item.name);
        // The length must exceed that of the extension, so a file called just ".alarm" is skipped:
        // its id would be empty.
        if (length > extension && strcmp(item.name + length - extension, ALARMS_EXTENSION) == 0)
            Alarms_LoadFile(&item);
    }
    Folder_Close(&iterator);
}

/* A failed write is not retried until the definition changes again. */
static void Alarms_SaveDefinition(AlarmDefinition *definition)
{
    if (!definition->dirty || !definition->id)
        return;
    char path[ALARMS_PATH_SIZE];
    json_t *document = AlarmDefinition_ToJSON(definition);
    if (!document || Alarms_Path(definition->id, path) != 0 ||
        jansson_dump_file_atomic(document, path, JSON_INDENT(1)) != 0)
        NLOG_ERR(TAG, "Alarms: Failed to save definition %s", definition->id);
    json_decref(document);
    definition->dirty = 0;
}

void Alarms_SaveDirtyDefinitions(void)
{
    if (!g_Alarms)
        return;
    for (LinkedListNode *node = g_Alarms->definitions.head; node; node = node->next)
        Alarms_SaveDefinition((AlarmDefinition *)node->data);
}

int Alarms_TaskFunc(StateMachineTask *task, uint64_t now)
{
    (void)task;
    Alarms *alarms = g_Alarms;
    if (!alarms || now < alarms->nextEval)
        return 0;
    // The next look is counted from now, not from the time that was due, so a late call is not
    // followed by a burst of looks catching up.
    alarms->nextEval = now + ALARMS_EVAL_PERIOD;
    for (LinkedListNode *node = alarms->definitions.head; node; node = node->next) {
        AlarmDefinition *definition = (AlarmDefinition *)node->data;
        if (now < definition->nextEval)
            continue;
        AlarmDefinition_Evaluate(definition, now);
        // Alarms_SetState and Alarms_SetDelay do not raise the registry's flag; a definition they
        // leave dirty is noticed here, at its next evaluation.
        if (definition->dirty)
            alarms->dirty = 1;
    }
    // nextSave is 0 at first, so the first change is written in the same pass. After a save at
    // 10000 a change at 10300 waits until 15000, while one at 20000 goes out at once.
    if (alarms->dirty && now >= alarms->nextSave) {
        Alarms_SaveDirtyDefinitions();
        alarms->dirty = 0;
        alarms->nextSave = now + ALARMS_SAVE_PERIOD;
    }
    return 0;
}

static void Alarms_Spawn(Alarms *alarms)
{
    ComValue channel;
    ComValue_Clear(&channel);
    if (ComValue_Parse(ALARMS_CHANNEL, &channel) < 0)
        return;
    wComSession *session = NULL;
    int result = VaruRori_SpawnSession(&channel, ALARMS_UTILIZER, &session);
    if (result != 0 || !session) {
        NLOG_ERR(TAG, "Alarms_Initialize: VaruRori_SpawnSession failed: %i (no session this run)", result);
        return;
    }
    session->handlers.context = alarms;
    session->handlers.NextMessage = NULL;
    session->handlers.MessageReceived = NULL;
    // Set after spawning, on the session the call returned. The handler reaches the registry
    // through g_Alarms and ignores the context.
    session->handlers.JSONMessageReceived = Alarms_JSONMessageReceived;
    alarms->session = session;
}

int Alarms_Initialize(void)
{
    if (g_Alarms)
        return 1;
    Alarms *alarms = (Alarms *)WAllocator_Calloc(sizeof(*alarms));
    if (!alarms)
        return -1;
    LinkedList_Initialize(&alarms->definitions);
    // Must be set before loading: Alarms_LoadFromDisk returns at once while g_Alarms is NULL, and
    // Alarms_Add appends to its list.
    g_Alarms = alarms;
    if (Folder_Create(ALARMS_FOLDER) < 0)
        NLOG_ERR(TAG, "Alarms_Initialize: the folder \"%s\" cannot be made: nothing will be saved", ALARMS_FOLDER);
    Alarms_LoadFromDisk();
    Alarms_Spawn(alarms);
    alarms->task = StateMachineWorker_CreateTask(alarms, Alarms_TaskFunc, ALARMS_TASK_NAME, "");
    if (!alarms->task) {
        // Alarms_Dispose copes with this half-started registry: it skips the missing task and,
        // where there is none, the session.
        Alarms_Dispose();
        return -1;
    }
    return 0;
}

void Alarms_Dispose(void)
{
    Alarms *alarms = g_Alarms;
    if (!alarms)
        return;
    // Saving comes first, because it walks the list through g_Alarms and the loop below releases
    // what the list holds.
    Alarms_SaveDirtyDefinitions();
    AlarmDefinition *definition;
    while ((definition = (AlarmDefinition *)LinkedList_RemoveFirst(&alarms->definitions)) != NULL)
        AlarmDefinition_Dispose(definition);
    LinkedList_Dispose(&alarms->definitions);
    if (alarms->task)
        StateMachineWorker_DeleteTask(alarms->task);
    if (alarms->session)
        VaruRori_UnSpawnSession(alarms->session);
    WAllocator_Free(alarms);
    g_Alarms = NULL;
}

/* The stored form merged under the block's document (its keys win), or
 * a new reference on the document itself. */
static json_t *Alarms_MergeStored(json_t *document, const char *id)
{
    char path[ALARMS_PATH_SIZE];
    int fromCopy;
    json_t *stored =
        Alarms_Path(id, path) == 0 ? jansson_load_store(path, JSON_OBJECT, "alarm definition", &fromCopy) : NULL;
    // The block's keys are written into the stored document: a stored title "A" and a given title
    // "B" end as "B", while stored keys the block leaves out remain. On either return the caller
    // gets one reference to release.
    if (stored && JSON_update(document, stored) == 0)
        return stored;
    json_decref(stored);
    return json_incref(document);
}

int Alarms_CreateDefinition(json_t *document)
{
    if (!g_Alarms)
        return -1;
    if (!document)
        return -2;
    const char *id = json_string_value(json_object_get(document, "id"));
    if (!id)
        return -3;
    if (Alarms_Find(id))
        return -4;
    // For a static definition the document alone counts; a file left under the same id is not
    // read.
    json_t *source = json_is_true(json_object_get(document, "dynamic")) ? Alarms_MergeStored(document, id)
                                                                       : json_incref(document);
    int result = Alarms_Add(source);
    json_decref(source);
    return result;
}

int Alarms_RemoveDefinition(const char *id)
{
    if (!g_Alarms)
        return -1;
    if (!id)
        return -2;
    AlarmDefinition *definition = Alarms_Find(id);
    if (!definition)
        return -3;
    if (!definition->dynamic)
        return -4;
    /* What changed since the last save is what the block's next creation
     * takes back from the file (a logic program reloaded right after an
     * acknowledgement would otherwise raise the alarm again). */
    Alarms_SaveDefinition(definition);
    // Taken out of the list before it is released, so the task never finds a freed definition
    // there.
    LinkedList_Remove(&g_Alarms->definitions, definition);
    AlarmDefinition_Dispose(definition);
    return 0;
}

int Alarms_SetState(const char *id, uint8_t state)
{
    if (!g_Alarms)
        return -1;
    if (!id)
        return -2;
    AlarmDefinition *definition = Alarms_Find(id);
    if (!definition)
        return -3;
    AlarmDefinition_SetState(definition, state);
    return 0;
}

/* The block interface's lookup: 0 with the definition, -1 not started,
 * -2 none. */
static int Alarms_Lookup(const char *id, AlarmDefinition **out)
{
    if (!g_Alarms)
        return -1;
    *out = Alarms_Find(id);
    return *out ? 0 : -2;
}

/* One of the definition's own changes that the registry saves. */
static int Alarms_Change(const char *id, int (*change)(AlarmDefinition *))
{
    AlarmDefinition *definition;
    int result = Alarms_Lookup(id, &definition);
    if (result != 0)
        return result;
    // Whatever error the change gives becomes -2, so signing an alarm that is not on looks the
    // same to the block as an unknown id.
    if (change(definition) != 0)
        return -2;
    // Lets the task save on its next pass without waiting until this definition is due for
    // evaluation.
    g_Alarms->dirty = 1;
    return 0;
}

int Alarms_Sign(const char *id) { return Alarms_Change(id, AlarmDefinition_Sign); }
int Alarms_Unsign(const char *id) { return Alarms_Change(id, AlarmDefinition_Unsign); }
int Alarms_Block(const char *id) { return Alarms_Change(id, AlarmDefinition_Block); }
int Alarms_Unblock(const char *id) { return Alarms_Change(id, AlarmDefinition_Unblock); }

int Alarms_SetDelay(const char *id, uint32_t delay)
{
    AlarmDefinition *definition;
    int result = Alarms_Lookup(id, &definition);
    if (result != 0)
        return result;
    AlarmDefinition_SetDelay(definition, delay);
    return 0;
}

int Alarms_GetStatus(const char *id, uint8_t *alarming, uint8_t *isSigned, uint8_t *blocked, uint32_t *counter)
{
    // On an error none of the given addresses is written, so the caller must look at the result
    // before using them.
    AlarmDefinition *definition;
    int result = Alarms_Lookup(id, &definition);
    if (result != 0)
        return result;
    if (alarming)
        *alarming = definition->alarming;
    if (isSigned)
        *isSigned = definition->isSigned;
    if (blocked)
        *blocked = definition->blocked;
    if (counter)
        *counter = definition->counter;
    return 0;
}

int Alarms_GetRemainingDelay(const char *id, uint64_t now, uint64_t *remaining)
{
    AlarmDefinition *definition;
    int result = Alarms_Lookup(id, &definition);
    if (result != 0)
        return result;
    // now must come from the same monotonic clock as the time the task passes to
    // AlarmDefinition_Evaluate, since the delay is measured against it.
    if (remaining)
        *remaining = AlarmDefinition_GetRemainingDelay(definition, now);
    return 0;
}
