/*
 * Builds a logic program from its JSON document, wires its blocks and runs them turn by turn.
 * Loading goes in a fixed order: header fields, blocks, wiring, then the task of a top-level
 * program. Wiring stores the address of a source's output in the reader's input slot, so a turn
 * passes no values around; it just calls the blocks in list order. The rest serves the blocks:
 * lookups, the full name and the storage files in the owner's folder.
 */
#include "Libs/Logics/Logic.h"

#include "Libs/Folder/Folder.h"
#include "Libs/JSON/JSON.h"
#include "Libs/Logics/LogicBlock.h"
#include "Libs/Logics/Logics.h"
#include "Libs/NLog/NLog.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/WAllocator/WAllocator.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int Logic_Initialize(Logics *owner, VirtualDevice *device, json_t *document, Logic *parent, Logic **out)
{
    if (!owner)
        return -1;
    Logic *logic = (Logic *)WAllocator_Calloc(sizeof(Logic));
    if (!logic)
        return -1;
    // Until the name exists, a failure has only the record to free. Later failures go through
    // Logic_Dispose, which walks the block list, so that list must be initialised before the
    // document is read.
    if (wString_Initialize(&logic->name, 16) != 0) {
        WAllocator_Free(logic);
        return -1;
    }
    logic->owner = owner;
    logic->device = device;
    logic->parent = parent;
    logic->document = json_incref(document);
    logic->period = LOGIC_PERIOD;
    logic->storageInterval = LOGIC_STORAGE_INTERVAL;
    uuid_Clear(&logic->uuid);
    LinkedList_Initialize(&logic->blocks);
    int result = Logic_Read(logic);
    if (result < 0) {
        NLOG_ERR(LOGIC_TAG, "Failed to read Logics application! Errorcode: %i", result);
        Logic_Dispose(logic);
        return -3;
    }
    // All blocks must exist before wiring, since an entry may name a source that stands later in
    // the document. The task comes last, when the program is complete.
    Logic_ReadBlocks(logic);
    Logic_ConnectBlocks(logic);
    if (!parent) {
        logic->task = StateMachineWorker_CreateTask(logic, Logic_TaskWork, LOGIC_TASK_NAME, logic->uuid.text);
        if (!logic->task) {
            Logic_Dispose(logic);
            return -6;
        }
    }
    *out = logic;
    return 0;
}

int Logic_Read(Logic *logic)
{
    json_t *document = logic->document;
    if (!document)
        return -1;
    if (JSON_getInt(document, "version", 0, nullptr) != LOGIC_VERSION)
        return -2;
    // A nested program takes its timing from the parent and keeps the cleared uuid. A top-level
    // program whose "id" is missing or does not parse gets a generated one, held in the record and
    // not written into the document.
    if (logic->parent) {
        logic->period = logic->parent->period;
        logic->storageInterval = logic->parent->storageInterval;
    } else if (uuid_Parse(&logic->uuid, JSON_getString(document, "id", "", nullptr)) != 0) {
        uuid_Generate(&logic->uuid);
    }
    logic->enabled = JSON_getBool(document, "enabled", 1, nullptr) ? 1 : 0;
    wString_Set(&logic->name, JSON_getString(document, "name", LOGIC_DEFAULT_NAME, nullptr));
    // The array is required only of an enabled program. A disabled one without it loads with no
    // blocks, because reading an element of a missing array gives NULL and ends the loop.
    if (logic->enabled && !json_is_array(json_object_get(document, "block")))
        return -4;
    return 0;
}

int Logic_ReadBlocks(Logic *logic)
{
    json_t *blocks = json_object_get(logic->document, "block");
    json_t *object;
    for (size_t i = 0; (object = json_array_get(blocks, i)) != nullptr; i++) {
        LogicBlock *block;
        // A refused block is left out and the rest still load; entries naming it as source later
        // find nothing and are skipped.
        if (LogicBlock_Initialize(logic, object, &block) != 0)
            continue;
        if (LinkedList_AddLast(&logic->blocks, block) != 0)
            LogicBlock_Dispose(block);
    }
    return 0;
}

/* The program's blocks sorted by id, first in document order among equal
 * ids: wiring a large program looks each source up in it instead of
 * walking the list once per entry. */
typedef struct LogicBlockIndex {
    LogicBlock *block;
    int32_t position;
} LogicBlockIndex;

// qsort does not keep equal elements in order, so the position breaks ties. The ids are compared,
// not subtracted, because an unsigned difference does not fit the int result.
static int LogicBlockIndex_Compare(const void *a, const void *b)
{
    const LogicBlockIndex *x = (const LogicBlockIndex *)a, *y = (const LogicBlockIndex *)b;
    if (x->block->id != y->block->id)
        return x->block->id < y->block->id ? -1 : 1;
    return x->position < y->position ? -1 : x->position > y->position;
}

// Finds the lowest index whose id is not below the one sought, so duplicates give the first block
// in document order, as Logic_GetBlock does. For ids 3, 7, 7, 9 and a search for 7, the middles 2,
// 1 and 0 leave low at 1.
static LogicBlock *LogicBlockIndex_Find(const LogicBlockIndex *index, int32_t count, uint32_t id)
{
    int32_t low = 0, high = count;
    while (low < high) {
        int32_t middle = low + (high - low) / 2;
        if (index[middle].block->id < id)
            low = middle + 1;
        else
            high = middle;
    }
    return low < count && index[low].block->id == id ? index[low].block : nullptr;
}

static void Logic_ConnectEntry(Logic *logic, LogicBlock *block, json_t *entry, const LogicBlockIndex *index);

static void Logic_ConnectWith(Logic *logic, LogicBlock *block, const LogicBlockIndex *index)
{
    json_t *entry;
    for (size_t i = 0; (entry = json_array_get(block->input, i)) != nullptr; i++)
        Logic_ConnectEntry(logic, block, entry, index);
}

int Logic_ConnectBlocks(Logic *logic)
{
    int32_t count = logic->blocks.count;
    // An empty program still asks for one element, so that NULL means lack of memory. In that case
    // the wiring goes on with the slower list search.
    LogicBlockIndex *index = (LogicBlockIndex *)WAllocator_Alloc(sizeof(LogicBlockIndex) * (count ? count : 1));
    int32_t n = 0;
    for (LinkedListNode *node = logic->blocks.head; index && node; node = node->next, n++)
        index[n] = {(LogicBlock *)node->data, n};
    if (index)
        qsort(index, (size_t)count, sizeof(LogicBlockIndex), LogicBlockIndex_Compare);
    for (LinkedListNode *node = logic->blocks.head; node; node = node->next)
        Logic_ConnectWith(logic, (LogicBlock *)node->data, index);
    WAllocator_Free(index);
    return 0;
}

/* One wiring entry; incomplete entries and missing sources are skipped
 * without a word, declined names are logged. Without an index the list is
 * searched. */
static void Logic_ConnectEntry(Logic *logic, LogicBlock *block, json_t *entry, const LogicBlockIndex *index)
{
    const char *kind, *name, *output;
    if (jansson_extend_getStringValueByName(entry, "type", &kind) != 0 ||
        jansson_extend_getStringValueByName(entry, "name", &name) != 0 ||
        jansson_extend_getStringValueByName(entry, "output", &output) != 0 ||
        !json_is_integer(json_object_get(entry, "block")))
        return;
    uint32_t source = (uint32_t)json_integer_value(json_object_get(entry, "block"));
    LogicBlock *from = index ? LogicBlockIndex_Find(index, logic->blocks.count, source) : Logic_GetBlock(logic, source);
    if (!from)
        return;
    // slot receives the address of the reader's pointer field, and the last line of the function
    // writes through it. The same kind is asked of input and output, so a slot never gets the
    // address of a field of another kind.
    void **slot = nullptr;
    if (!LogicBlock_GetInput(block, kind, name, (void **)&slot)) {
        NLOG_ERR(LOGIC_TAG,
                 "Failed to connect output \"%s\" from block #%u to input \"%s\" of block #%u (GetInput returned False)",
                 output, from->id, name, block->id);
        return;
    }
    void *address = nullptr;
    if (!LogicBlock_GetOutput(from, kind, output, &address)) {
        NLOG_ERR(LOGIC_TAG,
                 "Failed to connect output \"%s\" from block #%u to input \"%s\" of block #%u (GetOutput returned False)",
                 output, from->id, name, block->id);
        // A declined output clears the slot, which makes the input unconnected. A missing source
        // returned earlier and leaves the slot as it was.
        address = nullptr;
    }
    *slot = address;
}

int Logic_ConnectBlock(Logic *logic, LogicBlock *block)
{
    Logic_ConnectWith(logic, block, nullptr);
    return 0;
}

int Logic_TaskWork(StateMachineTask *task, uint64_t now)
{
    Logic *logic = (Logic *)task->ctx;
    if (!logic->enabled) {
        // A disabled program keeps its task but asks to be woken only once a period, 1000 ms for a
        // period of 1 second.
        StateMachineWorker_SuspendTask(task, (uint64_t)(logic->period * 1000.0));
        return 0;
    }
    double seconds = (double)now / 1000.0;
    int32_t tick = -1;
    // The next tick is set from the present time and not from the missed due time. With a period
    // of 1 and a tick due at 11, a stall until 14.3 gives one tick and the next is due at 15.3.
    // nextTick starts at 0, so the first turn ticks, with number 1.
    if (logic->nextTick <= seconds) {
        logic->nextTick = seconds + logic->period;
        tick = ++logic->tick;
    }
    Logic_Work(logic, seconds, tick);
    return 0;
}

/* A program switched off by its "enabled" is loaded, wired and seen by
 * clients, and none of its blocks runs. */
void Logic_Work(Logic *logic, double now, int32_t tick)
{
    // Checked here as well because a nested program is run without passing through Logic_TaskWork.
    if (!logic->enabled)
        return;
    // Order matters for values: a block sees this turn's output of a source that stands before it,
    // and the previous turn's output of one that stands after it.
    for (LinkedListNode *node = logic->blocks.head; node; node = node->next)
        LogicBlock_Work((LogicBlock *)node->data, now, tick);
}

LogicBlock *Logic_GetBlock(Logic *logic, uint32_t id)
{
    for (LinkedListNode *node = logic->blocks.head; node; node = node->next)
        if (((LogicBlock *)node->data)->id == id)
            return (LogicBlock *)node->data;
    return nullptr;
}

LogicBlock *Logic_GetBlockByUUID(Logic *logic, const char *uuidText)
{
    for (LinkedListNode *node = logic->blocks.head; uuidText && node; node = node->next)
        if (strcmp(((LogicBlock *)node->data)->uuid.text, uuidText) == 0)
            return (LogicBlock *)node->data;
    return nullptr;
}

void *Logic_GetBlockByTypeAndName(Logic *logic, uint32_t type, const char *name)
{
    for (LinkedListNode *node = logic->blocks.head; name && node; node = node->next) {
        LogicBlock *block = (LogicBlock *)node->data;
        json_t *value;
        // GetConstant must come first, as value is set only when it finds the key. It prefers
        // "persistent", so a "Name" there that is no text hides one in "constant".
        if (block->type == type && LogicBlock_GetConstant(block, "Name", &value) && json_is_string(value) &&
            strcmp(json_string_value(value), name) == 0)
            return block->instance;
    }
    return nullptr;
}

// Built once, parents first, and then kept, so the caller must not free it. "Home" and "Light"
// need 5 + 4 + 1 + 1 = 11 bytes for "Home/Light" with its end.
const char *Logic_GetFullName(Logic *logic)
{
    if (logic->fullName)
        return logic->fullName;
    const char *own = logic->name.text ? logic->name.text : "";
    const char *parent = logic->parent ? Logic_GetFullName(logic->parent) : nullptr;
    size_t size = strlen(own) + (parent ? strlen(parent) + 1 : 0) + 1;
    logic->fullName = (char *)WAllocator_Alloc(size);
    if (!logic->fullName)
        return "";
    if (parent)
        snprintf(logic->fullName, size, "%s/%s", parent, own);
    else
        snprintf(logic->fullName, size, "%s", own);
    return logic->fullName;
}

static int Logic_StoragePath(Logic *logic, const char *uuidText, char *path, size_t size)
{
    const char *folder = logic->owner->folder.text ? logic->owner->folder.text : "";
    int n = snprintf(path, size, "%s/%s.json", folder, uuidText);
    // snprintf returns the length it needed, so a result of size or more means the path was cut.
    // It is refused, since a cut path would name a different file.
    return n > 0 && (size_t)n < size ? 0 : -1;
}

json_t *Logic_GetBlockStorage(Logic *logic, const char *uuidText)
{
    char path[512];
    if (Logic_StoragePath(logic, uuidText, path, sizeof(path)) != 0)
        return nullptr;
    int fromCopy;
    return jansson_load_store(path, JSON_OBJECT, "block storage", &fromCopy);
}

int Logic_SetBlockStorage(Logic *logic, const char *uuidText, json_t *document)
{
    char path[512];
    if (Logic_StoragePath(logic, uuidText, path, sizeof(path)) != 0)
        return -1;
    // Only a result of -1 leads to creating the folder and one second attempt; any other failure
    // is reported as -1 straight away.
    int result = jansson_dump_file_atomic(document, path, JSON_INDENT(1));
    /* The folder goes with a factory reset or a new card. */
    if (result == -1 && Folder_Create(logic->owner->folder.text) >= 0)
        result = jansson_dump_file_atomic(document, path, JSON_INDENT(1));
    return result == 0 ? 0 : -1;
}

void Logic_Dispose(Logic *logic)
{
    if (!logic)
        return;
    // Blocks go first: their disposal may still write storage through this record and its owner,
    // and their settings point into the document released below. The owner must therefore still
    // exist here.
    LogicBlock *block;
    while ((block = (LogicBlock *)LinkedList_RemoveFirst(&logic->blocks)) != nullptr)
        LogicBlock_Dispose(block);
    LinkedList_Dispose(&logic->blocks);
    json_decref(logic->document);
    if (logic->task)
        StateMachineWorker_DeleteTask(logic->task);
    wString_Dispose(&logic->name);
    WAllocator_Free(logic->fullName);
    WAllocator_Free(logic);
}
