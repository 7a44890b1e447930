/* A point mapped to up to four Modbus registers, and the combine modes
 * that turn register contents into a value and back.
 *
 * Registers are named r0 (first) to r3; "_be" modes put the most
 * significant word in r0, "_le" modes in the last register. Reading
 * scales (raw x scale + offset); writing undoes the scale, rounds to the
 * nearest integer and saturates to the register's range (NaN gives 0), so
 * writing back a value just read never changes the register.
 *
 * The frames a point sends go through a ModbusDaemon: subscriptions and
 * writes to a master daemon, set-register frames to a slave daemon. */
#pragma once

#include <stdint.h>

#include "Libs/Communication/ComValue.h"
#include "Libs/Modbus/ModbusDaemon.h"
#include "Libs/Modbus/ModbusFrame.h"

struct VirtualDevice;
struct VirtualPoint;
typedef struct json_t json_t;

constexpr int MODBUSPOINT_REGISTERS = 4;
constexpr uint32_t MODBUSPOINT_DEFAULT_POLL = 1000;

enum ModbusCombine {
    MODBUSCOMBINE_RAW16 = 0,
    MODBUSCOMBINE_RAW16S = 1,
    MODBUSCOMBINE_UINT32_BE = 10,
    MODBUSCOMBINE_UINT32_LE = 11,
    MODBUSCOMBINE_INT32_BE = 12,
    MODBUSCOMBINE_INT32_LE = 13,
    MODBUSCOMBINE_FLOAT32_BE = 20,
    MODBUSCOMBINE_FLOAT32_LE = 21,
    MODBUSCOMBINE_UINT64_BE = 30,
    MODBUSCOMBINE_UINT64_LE = 31,
    MODBUSCOMBINE_INT64_BE = 32,
    MODBUSCOMBINE_INT64_LE = 33,
    MODBUSCOMBINE_FLOAT64_BE = 40,
    MODBUSCOMBINE_FLOAT64_LE = 41
};

typedef struct ModbusRegister {
    uint8_t function;               /* Modbus function code that reads it (1 to 4) */
    uint16_t address;
    uint16_t value;                 /* last contents received */
    uint8_t valid;                  /* 1 once a value arrived; stays set */
} ModbusRegister;

typedef struct ModbusPoint {
    struct VirtualPoint *point;     /* the device model's point; the owner sets it */
    int32_t combine;                /* ModbusCombine */
    float scale;                    /* never 0 once configured */
    float offset;
    uint32_t pollInterval;          /* ms */
    ModbusRegister registers[MODBUSPOINT_REGISTERS];
    uint8_t registerCount;
} ModbusPoint;

/* The code of a combine text; NULL is raw16, an unknown text is logged and
 * raw16. */
int ModbusCombine_Parse(const char *text);
int ModbusCombine_RegisterCount(int combine);           /* 1, 2 or 4 */

/* Fills the point's settings and registers from a point definition
 * ("poll_interval", "combine", "scale", "offset", "registers" or
 * "modbus_function"/"modbus_address"); the virtual point is kept. Returns
 * the register count; the caller warns when it differs from
 * ModbusCombine_RegisterCount. */
int ModbusPoint_Configure(ModbusPoint *point, json_t *definition);

/* 1 when every register has r0's function code and the addresses follow
 * r0's one by one. */
int ModbusPoint_IsContiguous(const ModbusPoint *point);
int ModbusPoint_IsComplete(const ModbusPoint *point);   /* 1 every register valid */

/* Stores the block's values into the points: for each value, the first
 * eligible point (bit i of eligible for points[i]) with a register of that
 * function and address takes it. Returns the mask of points that took a
 * value; each is combined once after the whole block, never from half of
 * it. count is at most 64. */
uint64_t ModbusPoint_StoreBlock(ModbusPoint *points, int count, uint64_t eligible,
                                const ModbusRegisterBlock *block);

/* The value of a complete point, into out of the given ComValue type
 * (modes up to float32 convert as ComValue_SetFloat does; 64-bit integer
 * modes give UI64 or I64, 64-bit float modes DOUBLE). 0, -1 not complete. */
int ModbusPoint_CombineToComValue(const ModbusPoint *point, uint8_t type, ComValue *out);

/* The registers of a value, r0 first; the mode's register count. */
int ModbusPoint_DecomposeFromComValue(const ModbusPoint *point, const ComValue *value,
                                      uint16_t out[MODBUSPOINT_REGISTERS]);

/* Subscribes (or unsubscribes) the point's registers for a slave id: one
 * frame for a contiguous run, else one per register with a logged warning
 * naming the point. 0, or the first failing send's code. */
int ModbusPoint_Subscribe(const ModbusPoint *point, const char *name, uint8_t slaveId, ModbusDaemon *daemon);
int ModbusPoint_Unsubscribe(const ModbusPoint *point, uint8_t slaveId, ModbusDaemon *daemon);

/* One write frame per register of the decomposed value (function 1 goes
 * out as 5, 3 as 6). 0, or the failing send's code with its address. */
int ModbusPoint_Write(const ModbusPoint *point, uint8_t slaveId, const ComValue *value, ModbusDaemon *daemon,
                      uint16_t *failedAddress);

/* One set-register frame per register of the decomposed value, into a
 * slave daemon's tables. 0, or the failing send's code with its address. */
int ModbusPoint_Publish(const ModbusPoint *point, const ComValue *value, ModbusDaemon *daemon,
                        uint16_t *failedAddress);

/* ---- a device's points ---------------------------------------------------- */

/* Builds the device's points from its "points" definitions: every entry
 * with a "name" while fewer than capacity exist becomes a device-model
 * point (from a copy of the entry) and a configured slot. A point the
 * device model refuses is logged under owner and skipped; a register count
 * that differs from the combine mode's is warned about ("register(s)" in
 * the text when plural is 1). Returns the number of points made. */
int ModbusPoint_CreatePoints(struct VirtualDevice *device, json_t *definitions, ModbusPoint *points, int capacity,
                             const char *owner, int plural);
/* Removes the device-model points of the slots and clears the slots. */
void ModbusPoint_DestroyPoints(struct VirtualDevice *device, ModbusPoint *points, int count);

/* Bit i set for every point among points[0..count) that is not an input of
 * the device model: an output (direction 1), or a slot without a device
 * point, whose registers a link keeps for its owner. */
uint64_t ModbusPoint_OutputMask(const ModbusPoint *points, int count);
/* Stores the block into the points that are not inputs (StoreBlock with
 * ModbusPoint_OutputMask) and hands every device-model point it made
 * complete, once, with its combined value to deliver. */
typedef void (*ModbusPointDeliverFunc)(ModbusPoint *point, const ComValue *value, void *context);
void ModbusPoint_TakeBlock(ModbusPoint *points, int count, const ModbusRegisterBlock *block,
                           ModbusPointDeliverFunc deliver, void *context);
/* The combined value of a complete point in its device-model point's type. */
int ModbusPoint_Combine(const ModbusPoint *point, ComValue *out);     /* 0, -1 not complete */
const char *ModbusPoint_Name(const ModbusPoint *point);                /* "" without a point */
