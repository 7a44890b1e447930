/*
 * Gives every block type the same life: build from JSON, answer wiring, run, store, dispose. The
 * type table supplies the constructor, which fills the function slots that the calls here go
 * through. Settings are read straight from the program's document, while stored values live in a
 * separate JSON object that is loaded on demand. Setters only mark that object as changed; the
 * file is written on a later run or at disposal.
 */
#include "Libs/Logics/LogicBlock.h"

#include "Libs/JSON/JSON.h"
#include "Libs/Logics/Logic.h"
#include "Libs/Logics/Logics.h"
#include "Libs/NLog/NLog.h"
#include "Libs/WAllocator/WAllocator.h"

#include <errno.h>

#include <math.h>
#include <string.h>

static int LogicBlock_ReadIdentity(LogicBlock *block, json_t *object)
{
    json_t *id = json_object_get(object, "id");
    json_t *type = json_object_get(object, "type");
    json_t *text = json_object_get(object, "uuid");
    // All three fields are required with the right JSON kind. The id keeps its low 32 bits, so
    // 4294967297 would become 1.
    if (!json_is_integer(id) || !json_is_integer(type) || !json_is_string(text))
        return -2;
    block->id = (uint32_t)json_integer_value(id);
    block->type = (uint32_t)json_integer_value(type);
    /* A block without an identity of its own would share the all-zero
     * storage file with every other such block. */
    if (uuid_Parse(&block->uuid, json_string_value(text)) != 0) {
        NLOG_ERR(LOGIC_TAG, "LogicBlock_Initialize: Block #%u has no valid uuid \"%s\"", block->id,
                 json_string_value(text));
        return -2;
    }
    return 0;
}

int LogicBlock_Initialize(Logic *logic, json_t *object, LogicBlock **out)
{
    LogicBlock *block = (LogicBlock *)WAllocator_Calloc(sizeof(LogicBlock));
    if (!block)
        return -1;
    // The settings must be in place before the type's constructor runs, because it reads them
    // through the GetConstant functions. These pointers are borrowed from the document, so
    // disposal does not release them.
    block->logic = logic;
    block->json = object;
    block->input = json_object_get(object, "input");
    block->constant = json_object_get(object, "constant");
    block->persistent = json_object_get(object, "persistent");
    uuid_Clear(&block->uuid);
    if (LogicBlock_ReadIdentity(block, object) != 0) {
        WAllocator_Free(block);
        return -2;
    }
    const LogicBlockType *type = LogicBlockType_Find(block->type);
    if (!type || !type->Initialize || type->Initialize(block, &block->instance) != 0) {
        WAllocator_Free(block);
        return -2;
    }
    *out = block;
    return 0;
}

int LogicBlock_GetOutput(LogicBlock *block, const char *kind, const char *name, void **address)
{
    if (!block || !block->instance || !block->GetOutputPtr)
        return 0;
    return block->GetOutputPtr(block->instance, kind, name, address) == 1;
}

int LogicBlock_GetInput(LogicBlock *block, const char *kind, const char *name, void **slot)
{
    // A type without inputs may leave its slot NULL; every name is then declined.
    if (!block || !block->instance || !block->GetInputPtr)
        return 0;
    return block->GetInputPtr(block->instance, kind, name, slot) == 1;
}

static int LogicBlock_WriteStorage(LogicBlock *block)
{
    int result = Logic_SetBlockStorage(block->logic, block->uuid.text, block->storage);
    if (result == 0) {
        // The flags fall only after a successful write, so a refused one stays pending and is
        // tried again.
        block->dirty = 0;
        block->writeNow = 0;
    }
    return result;
}

/* A card that refuses block storage is not tried on every pass (a
 * write-now change would ask for that): the storage says once that it
 * cannot be written, and every block waits out the back-off. */
static void LogicBlock_WriteStorageDue(LogicBlock *block, double now)
{
    FileRetry *retry = &block->logic->owner->storageRetry;
    // A negative double has no defined conversion to an unsigned integer, so such a time becomes
    // 0.
    uint64_t nowMs = now > 0 ? (uint64_t)(now * 1000.0) : 0;
    if (!FileRetry_Due(retry, nowMs))
        return;
    // Set before the write, so a failed interval write waits a full interval too.
    block->nextWrite = now + block->logic->storageInterval;
    // The result is taken in a statement of its own because the order in which arguments are
    // evaluated is not fixed; errno has to be read after the write. The retry record belongs to
    // the owner, so one failure holds back the blocks of all its programs.
    int result = LogicBlock_WriteStorage(block);
    FileRetry_Report(retry, block->logic->owner->folder.text, result, errno, nowMs);
}

void LogicBlock_Work(LogicBlock *block, double now, int32_t tick)
{
    // nextWrite starts at 0, so a first change is written on the next run. With an interval of 60,
    // a write at 100 lets a change made at 110 wait until 160, unless it asked for write-now.
    if (block->storage && (block->writeNow || (block->dirty && block->nextWrite <= now)))
        LogicBlock_WriteStorageDue(block, now);
    // The divider comes after the storage check, so a slow block still writes on time. A divider
    // of 5 runs on ticks 5, 10, 15 and never on turns between ticks, which carry -1.
    if (block->divider > 0 && (tick < 0 || tick % block->divider != 0))
        return;
    if (block->Work && block->instance)
        block->Work(block->instance, now, tick);
}

void LogicBlock_Dispose(LogicBlock *block)
{
    if (!block)
        return;
    // The type goes first, as its Dispose may still store values that the write below then
    // includes. This write does not ask the back-off.
    if (block->Dispose && block->instance)
        block->Dispose(block->instance);
    /* An orderly stop keeps what the block stored since its last write. */
    if (block->storage && (block->dirty || block->writeNow))
        LogicBlock_WriteStorage(block);
    json_decref(block->storage);
    WAllocator_Free(block);
}

int LogicBlock_GetConstant(LogicBlock *block, const char *key, json_t **value)
{
    // A key counts as found whatever its value is, even a JSON null, so such an entry in
    // "persistent" hides the one in "constant".
    json_t *found = json_object_get(block->persistent, key);
    if (found) {
        *value = found;
        return 2;
    }
    found = json_object_get(block->constant, key);
    if (found) {
        *value = found;
        return 1;
    }
    return 0;
}

/* A number, or a text that is wholly one; "" is no number. */
static int LogicBlock_ReadDouble(json_t *value, double *out)
{
    if (json_is_string(value) && json_string_length(value) == 0)
        return -3;
    return jansson_extend_getDblValueByName(value, nullptr, out);
}

int LogicBlock_GetConstant_WLDEC(LogicBlock *block, const char *key, double *out)
{
    json_t *value;
    int found = LogicBlock_GetConstant(block, key, &value);
    // An empty text fails the conversion, so a "Time" of "" leaves the caller's default standing,
    // such as the 1.0 of Timer.
    return found && LogicBlock_ReadDouble(value, out) == 0 ? found : 0;
}

int LogicBlock_GetConstant_BOOL(LogicBlock *block, const char *key, uint8_t *out)
{
    json_t *value;
    int found = LogicBlock_GetConstant(block, key, &value);
    return found && jansson_extend_getBoolValueByName(value, nullptr, out) == 0 ? found : 0;
}

int LogicBlock_GetConstant_STRING(LogicBlock *block, const char *key, const char **out)
{
    json_t *value;
    int found = LogicBlock_GetConstant(block, key, &value);
    return found && jansson_extend_getStringValueByName(value, nullptr, out) == 0 ? found : 0;
}

int LogicBlock_GetConstant_UINT(LogicBlock *block, const char *key, uint32_t *out)
{
    json_t *value;
    int found = LogicBlock_GetConstant(block, key, &value);
    return found && jansson_extend_getUIntValueByName(value, nullptr, out) == 0 ? found : 0;
}

int LogicBlock_GetConstant_ENUM(LogicBlock *block, const char *key, uint32_t *out)
{
    return LogicBlock_GetConstant_UINT(block, key, out);
}

/* Loads the document once; a damaged file has been set aside by the
 * load, and counts as none. */
static json_t *LogicBlock_LoadStorage(LogicBlock *block)
{
    if (block->storage)
        return block->storage;
    json_t *document = Logic_GetBlockStorage(block->logic, block->uuid.text);
    if (document && !json_is_object(document)) {
        json_decref(document);
        document = nullptr;
    }
    block->storage = document;
    return document;
}

int LogicBlock_GetStorageValue(LogicBlock *block, const char *key, json_t **value)
{
    json_t *document = LogicBlock_LoadStorage(block);
    if (!document)
        return -1;
    // The value is borrowed from the stored object. Setting the same key again releases it, so it
    // must not be kept across a set.
    json_t *found = json_object_get(document, key);
    if (!found)
        return -2;
    *value = found;
    return 0;
}

int LogicBlock_SetStorageValue(LogicBlock *block, const char *key, json_t *value, uint8_t writeNow)
{
    // Loading first keeps the keys already in the file; a fresh object is made only when there is
    // nothing to load.
    if (!LogicBlock_LoadStorage(block))
        block->storage = json_object();
    if (!block->storage || !value || json_object_set_new(block->storage, key, value) != 0) {
        // json_object_set_new takes over the value even when it fails. Only without an object was
        // it never called, and then the reference is released here.
        if (!block->storage)
            json_decref(value);
        return -1;
    }
    block->dirty = 1;
    // The latest call decides: a write-now change followed by an ordinary one before the next run
    // waits for the interval.
    block->writeNow = writeNow;
    return 0;
}

int LogicBlock_GetStorage_WLDEC(LogicBlock *block, const char *key, double *out)
{
    json_t *value;
    if (LogicBlock_GetStorageValue(block, key, &value) != 0)
        return -1;
    return LogicBlock_ReadDouble(value, out) == 0 ? 0 : -2;
}

int LogicBlock_GetStorage_Bool(LogicBlock *block, const char *key, uint8_t *out)
{
    json_t *value;
    if (LogicBlock_GetStorageValue(block, key, &value) != 0)
        return -1;
    return jansson_extend_getBoolValueByName(value, nullptr, out) == 0 ? 0 : -2;
}

int LogicBlock_SetStorage_WLDEC(LogicBlock *block, const char *key, double value, uint8_t writeNow)
{
    /* JSON has no NaN or infinity: a file holding one would not load back. */
    if (!isfinite(value))
        return -1;
    // An equal number causes no write, even with write-now asked for, which spares the storage
    // when a block sets the same value every turn. An integer 5 in the file equals 5.0, but a text
    // "5" is replaced. Without a document the lookup gives NULL, which is no number, so the value
    // is set.
    json_t *held = json_object_get(LogicBlock_LoadStorage(block), key);
    if (json_is_number(held) && json_number_value(held) == value)
        return 1;
    return LogicBlock_SetStorageValue(block, key, json_real(value), writeNow);
}
