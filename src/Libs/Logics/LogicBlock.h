/* One block of a logic program (Logic.h): the engine's generic record and
 * the small interface every block type fills.
 *
 * A block type has one source under Blocks/<folder>/ with the functions
 * Logics_<name>_Initialize, _GetOutputPtr, _GetInputPtr, _Work and
 * _Dispose, and one line in the type table (LogicBlockTypes.cpp). Its
 * Initialize allocates the type's instance record, whose first field is
 * the LogicBlock pointer, fills the four slots and may set the divider.
 *
 * Values between blocks: each output is a field of the instance record;
 * each input is a pointer field (a slot) that wiring sets to the address
 * of a source block's output, NULL while unconnected. Instances never move,
 * so the addresses hold for the program's life. Kinds and their fields:
 * "BOOL" uint8_t 0 or 1 (a reader takes 1 as true), "DEC" double,
 * "STRING" wString, "CARRIER_LINE" CarrierLine, "NETWORK_LINE"
 * NetworkLine. A type answers only the exact (kind, name) pairs it has.
 *
 * Settings: "persistent" wins over "constant" of the block object. Storage:
 * the block's own JSON object, loaded on first use, written back by
 * LogicBlock_Work at once after the first change, then at most once a
 * storage interval (60 s), at once when a change asked for write-now, and
 * on disposal when changes are pending.
 *
 * Numbers taken from documents or inputs into integers go through
 * LogicBlock_DoubleTo*: a plain cast of NaN or of a value out of range is
 * undefined, and documents come from clients. */
#pragma once

#include "Libs/JSON/JsonNumber.h"
#include "Libs/uuid/uuid.h"

#include <jansson.h>
#include <stdint.h>

struct Logic;

constexpr const char *LOGICBLOCK_KIND_BOOL = "BOOL";
constexpr const char *LOGICBLOCK_KIND_DEC = "DEC";
constexpr const char *LOGICBLOCK_KIND_STRING = "STRING";
constexpr const char *LOGICBLOCK_KIND_CARRIER_LINE = "CARRIER_LINE";
constexpr const char *LOGICBLOCK_KIND_NETWORK_LINE = "NETWORK_LINE";

/* GetOutputPtr: *address = the output field; GetInputPtr: *address = the
 * slot field (a pointer the engine sets). 1 given, 0 declined. */
typedef int (*LogicBlock_GetPtrFunc)(void *instance, const char *kind, const char *name, void **address);
typedef void (*LogicBlock_WorkFunc)(void *instance, double now, int32_t tick);
typedef void (*LogicBlock_DisposeFunc)(void *instance);

typedef struct LogicBlock {
    uint8_t dirty;                      /* storage changed since it was last written */
    uint8_t writeNow;                   /* write storage at the next run, whatever the interval */
    struct Logic *logic;
    json_t *json;                       /* the block object; the program's reference covers it */
    json_t *input;                      /* "input" or NULL */
    json_t *constant;                   /* "constant" or NULL */
    json_t *persistent;                 /* "persistent" or NULL */
    json_t *storage;                    /* own reference, an object, or NULL */
    double nextWrite;                   /* seconds; earliest next interval write */
    struct uuid uuid;                        /* its text names the storage file */
    uint32_t id;
    uint32_t type;
    int32_t divider;                    /* 0 every run; n > 0 only on ticks that are multiples of n */
    void *instance;                     /* the type's record */
    LogicBlock_GetPtrFunc GetOutputPtr;
    LogicBlock_GetPtrFunc GetInputPtr;
    LogicBlock_WorkFunc Work;
    LogicBlock_DisposeFunc Dispose;
} LogicBlock;

/* A type's constructor: 0 built (instance through out), else refused. */
typedef int (*LogicBlock_InitializeFunc)(LogicBlock *block, void **instance);

/* 0 (the block through out); -1 no memory; -2 refused: "id", "type" or
 * "uuid" missing or of another kind, a "uuid" that does not parse (logged:
 * no two blocks may share the all-zero storage file), an unknown type, or
 * the type's Initialize failed. */
int LogicBlock_Initialize(struct Logic *logic, json_t *object, LogicBlock **out);
/* 1 given, 0 declined (also without the slot or instance). */
int LogicBlock_GetOutput(LogicBlock *block, const char *kind, const char *name, void **address);
int LogicBlock_GetInput(LogicBlock *block, const char *kind, const char *name, void **slot);
/* Storage write-back, then the divider, then the type's Work. */
void LogicBlock_Work(LogicBlock *block, double now, int32_t tick);
/* The type's Dispose, pending storage written, storage released, record
 * freed. NULL ignored. */
void LogicBlock_Dispose(LogicBlock *block);

/* Settings: 2 "persistent" holds the key, 1 only "constant", 0 neither;
 * the value is borrowed from the document. */
int LogicBlock_GetConstant(LogicBlock *block, const char *key, json_t **value);
/* Typed readers: the LogicBlock_GetConstant result when the key exists and
 * converts (out set), else 0 (out untouched). A key in "persistent" of the
 * wrong kind gives 0 even when "constant" holds a good one.
 *  WLDEC  integer, real, or a text that is wholly a number
 *  BOOL   true, false, integer (> 0 true), real (> 0.0 true); no texts
 *  STRING text, borrowed from the document for the program's life
 *  UINT   integer (low 32 bits) or real (saturated, NaN 0); ENUM the same */
int LogicBlock_GetConstant_WLDEC(LogicBlock *block, const char *key, double *out);
int LogicBlock_GetConstant_BOOL(LogicBlock *block, const char *key, uint8_t *out);
int LogicBlock_GetConstant_STRING(LogicBlock *block, const char *key, const char **out);
int LogicBlock_GetConstant_UINT(LogicBlock *block, const char *key, uint32_t *out);
int LogicBlock_GetConstant_ENUM(LogicBlock *block, const char *key, uint32_t *out);

/* Storage. GetStorageValue: 0 (borrowed value), -1 no document (a missing
 * or unreadable file is tried again on the next call), -2 key absent.
 * SetStorageValue takes the value's reference: 0, -1 not set (the value
 * released); sets dirty and writeNow := flag. */
int LogicBlock_GetStorageValue(LogicBlock *block, const char *key, json_t **value);
int LogicBlock_SetStorageValue(LogicBlock *block, const char *key, json_t *value, uint8_t writeNow);
/* 0; -1 no document or no key; -2 another kind. Kinds as the readers above. */
int LogicBlock_GetStorage_WLDEC(LogicBlock *block, const char *key, double *out);
int LogicBlock_GetStorage_Bool(LogicBlock *block, const char *key, uint8_t *out);
/* 1 the document holds an equal number already (nothing changes); -1 NaN
 * or infinite (refused, the stored value kept, so every file loads back),
 * else SetStorageValue's result. */
int LogicBlock_SetStorage_WLDEC(LogicBlock *block, const char *key, double value, uint8_t writeNow);

/* Double to integer, truncated toward zero and saturated at the target's
 * limits, NaN giving 0. Every setting or input turned into an integer goes
 * through these. */
inline int32_t LogicBlock_DoubleToInt32(double value) { return JsonNumber_DoubleToInt32(value); }
inline uint32_t LogicBlock_DoubleToUInt32(double value) { return JsonNumber_DoubleToUInt32(value); }
inline int64_t LogicBlock_DoubleToInt64(double value) { return JsonNumber_DoubleToInt64(value); }
inline uint64_t LogicBlock_DoubleToUInt64(double value) { return JsonNumber_DoubleToUInt64(value); }

/* The type table. Find: the entry of a code, NULL for a code the engine
 * does not know; an entry without Initialize is a type not built yet. */
typedef struct LogicBlockType {
    uint32_t code;
    const char *name;                   /* Logics_<name>_... */
    LogicBlock_InitializeFunc Initialize;
} LogicBlockType;

const LogicBlockType *LogicBlockType_Find(uint32_t code);
