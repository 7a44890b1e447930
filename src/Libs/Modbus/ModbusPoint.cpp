#include "Libs/Modbus/ModbusPoint.h"

#include "Libs/JSON/JSON.h"
#include "Libs/NLog/NLog.h"
#include "Libs/VirtualDevice/VirtualDevice.h"
#include "Libs/VirtualDevice/VirtualPoint.h"

#include <jansson.h>
#include <math.h>
#include <string.h>

static const char *TAG = "ModbusMasterDevice";

typedef struct ModbusCombineName {
    const char *text;
    int32_t code;
} ModbusCombineName;

static const ModbusCombineName ModbusCombine_Names[] = {
    {"raw16", MODBUSCOMBINE_RAW16},           {"raw16s", MODBUSCOMBINE_RAW16S},
    {"uint32_be", MODBUSCOMBINE_UINT32_BE},   {"uint32_le", MODBUSCOMBINE_UINT32_LE},
    {"int32_be", MODBUSCOMBINE_INT32_BE},     {"int32_le", MODBUSCOMBINE_INT32_LE},
    {"float32_be", MODBUSCOMBINE_FLOAT32_BE}, {"float32_le", MODBUSCOMBINE_FLOAT32_LE},
    {"uint64_be", MODBUSCOMBINE_UINT64_BE},   {"uint64_le", MODBUSCOMBINE_UINT64_LE},
    {"int64_be", MODBUSCOMBINE_INT64_BE},     {"int64_le", MODBUSCOMBINE_INT64_LE},
    {"float64_be", MODBUSCOMBINE_FLOAT64_BE}, {"float64_le", MODBUSCOMBINE_FLOAT64_LE},
};

int ModbusCombine_Parse(const char *text)
{
    if (!text)
        return MODBUSCOMBINE_RAW16;
    for (const ModbusCombineName &name : ModbusCombine_Names) {
        if (strcmp(name.text, text) == 0)
            return name.code;
    }
    NLOG_ERR(TAG, "ModbusCombine_Parse: Unknown combine mode '%s', defaulting to raw16", text);
    return MODBUSCOMBINE_RAW16;
}

int ModbusCombine_RegisterCount(int combine)
{
    if (combine >= MODBUSCOMBINE_UINT64_BE)
        return 4;
    return combine >= MODBUSCOMBINE_UINT32_BE ? 2 : 1;
}

static int ModbusCombine_IsLittle(int combine)
{
    return combine >= MODBUSCOMBINE_UINT32_BE && (combine % 2) == 1;
}

static int ModbusCombine_IsSigned(int combine)
{
    switch (combine) {
    case MODBUSCOMBINE_RAW16S:
    case MODBUSCOMBINE_INT32_BE:
    case MODBUSCOMBINE_INT32_LE:
    case MODBUSCOMBINE_INT64_BE:
    case MODBUSCOMBINE_INT64_LE:
        return 1;
    default:
        return 0;
    }
}

/* ---- configuration ------------------------------------------------------- */

static void ModbusPoint_AddRegister(ModbusPoint *point, int function, int address)
{
    ModbusRegister *r = &point->registers[point->registerCount++];
    r->function = (uint8_t)function;
    r->address = (uint16_t)address;
    r->value = 0;
    r->valid = 0;
}

int ModbusPoint_Configure(ModbusPoint *point, json_t *definition)
{
    struct VirtualPoint *keep = point->point;
    memset(point, 0, sizeof(*point));
    point->point = keep;
    point->pollInterval = JSON_getUInt32(definition, "poll_interval", MODBUSPOINT_DEFAULT_POLL, NULL);
    point->combine = ModbusCombine_Parse(JSON_getString(definition, "combine", NULL, NULL));
    point->scale = (float)JSON_getDouble(definition, "scale", 1.0, NULL);
    if (point->scale == 0.0f)
        point->scale = 1.0f;
    point->offset = (float)JSON_getDouble(definition, "offset", 0.0, NULL);
    json_t *registers = JSON_getArray(definition, "registers", NULL, NULL);
    size_t index;
    json_t *entry;
    json_array_foreach(registers, index, entry) {
        if (point->registerCount == MODBUSPOINT_REGISTERS)
            break;
        ModbusPoint_AddRegister(point, JSON_getInt(entry, "function", 3, NULL), JSON_getInt(entry, "address", 0, NULL));
    }
    if (point->registerCount == 0)
        ModbusPoint_AddRegister(point, JSON_getInt(definition, "modbus_function", 3, NULL),
                                JSON_getInt(definition, "modbus_address", 0, NULL));
    return point->registerCount;
}

int ModbusPoint_IsContiguous(const ModbusPoint *point)
{
    for (int i = 1; i < point->registerCount; i++) {
        if (point->registers[i].function != point->registers[0].function ||
            point->registers[i].address != point->registers[0].address + i)
            return 0;
    }
    return 1;
}

int ModbusPoint_IsComplete(const ModbusPoint *point)
{
    if (point->registerCount == 0)
        return 0;
    for (int i = 0; i < point->registerCount; i++) {
        if (!point->registers[i].valid)
            return 0;
    }
    return 1;
}

/* ---- values from registers ----------------------------------------------- */

static ModbusRegister *ModbusPoint_FindRegister(ModbusPoint *point, uint8_t function, uint16_t address)
{
    for (int i = 0; i < point->registerCount; i++) {
        if (point->registers[i].function == function && point->registers[i].address == address)
            return &point->registers[i];
    }
    return NULL;
}

uint64_t ModbusPoint_StoreBlock(ModbusPoint *points, int count, uint64_t eligible,
                                const ModbusRegisterBlock *block)
{
    uint64_t touched = 0;
    if (count > 64)
        count = 64;
    for (uint32_t i = 0; i < block->count && block->start + i <= 0xFFFF; i++) {
        uint16_t address = (uint16_t)(block->start + i);
        for (int p = 0; p < count; p++) {
            if (!(eligible & (1ULL << p)))
                continue;
            ModbusRegister *r = ModbusPoint_FindRegister(&points[p], block->function, address);
            if (!r)
                continue;
            r->value = ModbusRegisterBlock_Value(block, (uint16_t)i);
            r->valid = 1;
            touched |= 1ULL << p;
            break;
        }
    }
    return touched;
}

/* The registers as one word, r0 the most significant for "_be" modes. */
static uint64_t ModbusPoint_Raw(const ModbusPoint *point, int words)
{
    uint64_t raw = 0;
    int little = ModbusCombine_IsLittle(point->combine);
    for (int i = 0; i < words; i++) {
        int index = little ? words - 1 - i : i;
        uint16_t word = index < point->registerCount ? point->registers[index].value : 0;
        raw = (raw << 16) | word;
    }
    return raw;
}

static float ModbusPoint_RawSingle(const ModbusPoint *point)
{
    uint64_t raw = ModbusPoint_Raw(point, ModbusCombine_RegisterCount(point->combine));
    switch (point->combine) {
    case MODBUSCOMBINE_RAW16:
        return (float)(uint16_t)raw;
    case MODBUSCOMBINE_RAW16S:
        return (float)(int16_t)(uint16_t)raw;
    case MODBUSCOMBINE_INT32_BE:
    case MODBUSCOMBINE_INT32_LE:
        return (float)(int32_t)(uint32_t)raw;
    case MODBUSCOMBINE_FLOAT32_BE:
    case MODBUSCOMBINE_FLOAT32_LE: {
        uint32_t bits = (uint32_t)raw;
        float f;
        memcpy(&f, &bits, sizeof(f));
        return f;
    }
    default:
        return (float)(uint32_t)raw;
    }
}

static void ModbusPoint_CombineInteger64(const ModbusPoint *point, ComValue *out)
{
    uint64_t raw = ModbusPoint_Raw(point, 4);
    int isSigned = ModbusCombine_IsSigned(point->combine);
    out->type = isSigned ? I64 : UI64;
    out->length = 8;
    if (point->scale == 1.0f && point->offset == 0.0f) {
        memcpy(out->value, &raw, sizeof(raw));
        return;
    }
    double number = isSigned ? (double)(int64_t)raw : (double)raw;
    ComValue_SetFloat(out, (float)(number * point->scale + point->offset), 0);
}

int ModbusPoint_CombineToComValue(const ModbusPoint *point, uint8_t type, ComValue *out)
{
    if (!ModbusPoint_IsComplete(point))
        return -1;
    ComValue_Clear(out);
    out->type = type;
    if (point->combine >= MODBUSCOMBINE_FLOAT64_BE) {
        uint64_t bits = ModbusPoint_Raw(point, 4);
        double d;
        memcpy(&d, &bits, sizeof(d));
        ComValue_SetDouble(out, d * point->scale + point->offset, 1);
    } else if (point->combine >= MODBUSCOMBINE_UINT64_BE) {
        ModbusPoint_CombineInteger64(point, out);
    } else {
        ComValue_SetFloat(out, ModbusPoint_RawSingle(point) * point->scale + point->offset, type == NONE);
    }
    return 0;
}

/* ---- registers from values ----------------------------------------------- */

static int ModbusPoint_IsIntegerType(uint8_t type)
{
    return type >= UI8 && type <= I64;
}

/* Nearest integer within [min, max]; NaN gives 0. */
static int64_t ModbusPoint_RoundSigned(double d, int64_t min, int64_t max)
{
    if (isnan(d))
        return 0;
    if (d <= (double)min)
        return min;
    if (d >= (double)max)
        return max;
    return llround(d);
}

static uint64_t ModbusPoint_RoundUnsigned(double d, uint64_t max)
{
    if (isnan(d) || d <= 0.0)
        return 0;
    if (d >= (double)max)
        return max;
    return d < 9223372036854775808.0 ? (uint64_t)llround(d) : (uint64_t)d;
}

/* The value itself as an integer of the mode's width, without scaling. */
static uint64_t ModbusPoint_IntegerBits(const ComValue *value, int bits, int isSigned)
{
    int64_t min = bits == 64 ? INT64_MIN : -(1LL << (bits - 1));
    int64_t max = bits == 64 ? INT64_MAX : (1LL << (bits - 1)) - 1;
    uint64_t umax = bits == 64 ? UINT64_MAX : (1ULL << bits) - 1;
    if (!ModbusPoint_IsIntegerType(value->type)) {
        double d = ComValue_ToDouble(value);
        return isSigned ? (uint64_t)ModbusPoint_RoundSigned(d, min, max) : ModbusPoint_RoundUnsigned(d, umax);
    }
    if (value->type >= I8) {
        int64_t v = ComValue_ToInt64(value);
        if (isSigned)
            return (uint64_t)(v < min ? min : v > max ? max : v);
        return v < 0 ? 0 : ((uint64_t)v > umax ? umax : (uint64_t)v);
    }
    uint64_t v = ComValue_ToUInt64(value);
    if (isSigned)
        return v > (uint64_t)max ? (uint64_t)max : v;
    return v > umax ? umax : v;
}

static void ModbusPoint_Split(const ModbusPoint *point, uint64_t raw, int words, uint16_t out[MODBUSPOINT_REGISTERS])
{
    int little = ModbusCombine_IsLittle(point->combine);
    for (int i = 0; i < words; i++) {
        uint16_t word = (uint16_t)(raw >> (16 * (words - 1 - i)));
        out[little ? words - 1 - i : i] = word;
    }
}

static double ModbusPoint_Unscale(const ModbusPoint *point, const ComValue *value)
{
    double d = ComValue_ToDouble(value) - point->offset;
    return point->scale != 0.0f ? d / point->scale : d;
}

int ModbusPoint_DecomposeFromComValue(const ModbusPoint *point, const ComValue *value,
                                      uint16_t out[MODBUSPOINT_REGISTERS])
{
    int words = ModbusCombine_RegisterCount(point->combine);
    int isSigned = ModbusCombine_IsSigned(point->combine);
    uint64_t raw;
    memset(out, 0, sizeof(uint16_t) * MODBUSPOINT_REGISTERS);
    if (point->combine <= MODBUSCOMBINE_RAW16S) {
        double d = ModbusPoint_Unscale(point, value);
        raw = isSigned ? (uint64_t)ModbusPoint_RoundSigned(d, INT16_MIN, INT16_MAX) : ModbusPoint_RoundUnsigned(d, 0xFFFF);
    } else if (point->combine == MODBUSCOMBINE_FLOAT32_BE || point->combine == MODBUSCOMBINE_FLOAT32_LE) {
        float f = (float)ModbusPoint_Unscale(point, value);
        uint32_t bits;
        memcpy(&bits, &f, sizeof(bits));
        raw = bits;
    } else if (point->combine >= MODBUSCOMBINE_FLOAT64_BE) {
        double d = ModbusPoint_Unscale(point, value);
        memcpy(&raw, &d, sizeof(raw));
    } else {
        raw = ModbusPoint_IntegerBits(value, 16 * words, isSigned);
    }
    ModbusPoint_Split(point, raw, words, out);
    return words;
}

/* ---- frames -------------------------------------------------------------- */

static int ModbusPoint_SendRun(ModbusDaemon *daemon, int subscribe, uint8_t slaveId, const ModbusRegister *first,
                               uint16_t count, uint32_t interval)
{
    uint8_t payload[MODBUSFRAME_SUBSCRIBE_SIZE];
    if (subscribe) {
        ModbusFrame_BuildSubscribe(payload, slaveId, first->function, first->address, count, interval);
        return ModbusDaemon_SendSubscribe(daemon, payload);
    }
    ModbusFrame_BuildUnsubscribe(payload, slaveId, first->function, first->address, count);
    return ModbusDaemon_SendUnsubscribe(daemon, payload);
}

static int ModbusPoint_SendRuns(const ModbusPoint *point, int subscribe, const char *name, uint8_t slaveId,
                                ModbusDaemon *daemon)
{
    if (point->registerCount == 0)
        return 0;
    if (ModbusPoint_IsContiguous(point))
        return ModbusPoint_SendRun(daemon, subscribe, slaveId, &point->registers[0], point->registerCount,
                                   point->pollInterval);
    if (subscribe)
        NLOG_WRN(TAG, "Point '%s' has non-contiguous or mixed-fc registers — falling back to per-register subscribe",
                 name ? name : "");
    for (int i = 0; i < point->registerCount; i++) {
        int rc = ModbusPoint_SendRun(daemon, subscribe, slaveId, &point->registers[i], 1, point->pollInterval);
        if (rc != 0)
            return rc;
    }
    return 0;
}

int ModbusPoint_Subscribe(const ModbusPoint *point, const char *name, uint8_t slaveId, ModbusDaemon *daemon)
{
    return ModbusPoint_SendRuns(point, 1, name, slaveId, daemon);
}

int ModbusPoint_Unsubscribe(const ModbusPoint *point, uint8_t slaveId, ModbusDaemon *daemon)
{
    return ModbusPoint_SendRuns(point, 0, NULL, slaveId, daemon);
}

/* Reading codes become the matching single-write codes. */
static uint8_t ModbusPoint_WriteFunction(uint8_t function)
{
    if (function == 1)
        return 5;
    if (function == 3)
        return 6;
    return function;
}

int ModbusPoint_Write(const ModbusPoint *point, uint8_t slaveId, const ComValue *value, ModbusDaemon *daemon,
                      uint16_t *failedAddress)
{
    uint16_t words[MODBUSPOINT_REGISTERS];
    ModbusPoint_DecomposeFromComValue(point, value, words);
    for (int i = 0; i < point->registerCount; i++) {
        const ModbusRegister *r = &point->registers[i];
        uint8_t payload[8];
        ModbusFrame_BuildWrite(payload, sizeof(payload), slaveId, ModbusPoint_WriteFunction(r->function), r->address,
                               1, &words[i]);
        int rc = ModbusDaemon_SendWrite(daemon, payload);
        if (rc != 0) {
            if (failedAddress)
                *failedAddress = r->address;
            return rc;
        }
    }
    return 0;
}

int ModbusPoint_Publish(const ModbusPoint *point, const ComValue *value, ModbusDaemon *daemon,
                        uint16_t *failedAddress)
{
    uint16_t words[MODBUSPOINT_REGISTERS];
    ModbusPoint_DecomposeFromComValue(point, value, words);
    for (int i = 0; i < point->registerCount; i++) {
        const ModbusRegister *r = &point->registers[i];
        uint8_t payload[7];
        ModbusFrame_BuildSetRegister(payload, sizeof(payload), r->function, r->address, 1, &words[i]);
        int rc = ModbusDaemon_SendSetRegister(daemon, payload);
        if (rc != 0) {
            if (failedAddress)
                *failedAddress = r->address;
            return rc;
        }
    }
    return 0;
}

/* ---- a device's points ---------------------------------------------------- */

static int ModbusPoint_CreateOne(struct VirtualDevice *device, json_t *definition, ModbusPoint *slot,
                                 const char *owner, int plural)
{
    const char *name = JSON_getString(definition, "name", NULL, NULL);
    json_t *copy = json_deep_copy(definition);
    VirtualPoint *point = NULL;
    int rc = copy ? VirtualDevice_CreatePoint(device, copy, &point) : -2;
    if (rc != 0) {
        json_decref(copy);
        NLOG_ERR(owner, "%s: CreatePoint(%s) failed: %d", owner, name, rc);
        return -1;
    }
    memset(slot, 0, sizeof(*slot));
    slot->point = point;
    int count = ModbusPoint_Configure(slot, definition);
    int expected = ModbusCombine_RegisterCount(slot->combine);
    if (count != expected)
        NLOG_WRN(owner, plural ? "Point '%s' combine mode expects %d register(s) but got %d"
                               : "Point '%s' combine mode expects %d registers but got %d",
                 name, expected, count);
    return 0;
}

int ModbusPoint_CreatePoints(struct VirtualDevice *device, json_t *definitions, ModbusPoint *points, int capacity,
                             const char *owner, int plural)
{
    int count = 0;
    size_t index;
    json_t *definition;
    json_array_foreach(definitions, index, definition) {
        if (count >= capacity)
            break;
        if (!JSON_getString(definition, "name", NULL, NULL))
            continue;
        if (ModbusPoint_CreateOne(device, definition, &points[count], owner, plural) == 0)
            count++;
    }
    return count;
}

void ModbusPoint_DestroyPoints(struct VirtualDevice *device, ModbusPoint *points, int count)
{
    for (int i = 0; i < count; i++) {
        VirtualPoint *point = points[i].point;
        if (point)
            VirtualDevice_DestroyPoint(device, &point);
        memset(&points[i], 0, sizeof(points[i]));
    }
}

uint64_t ModbusPoint_OutputMask(const ModbusPoint *points, int count)
{
    uint64_t mask = 0;
    for (int i = 0; i < count && i < 64; i++) {
        if (!points[i].point || points[i].point->direction == VirtualPointDirection_OUTPUT)
            mask |= 1ULL << i;
    }
    return mask;
}

void ModbusPoint_TakeBlock(ModbusPoint *points, int count, const ModbusRegisterBlock *block,
                           ModbusPointDeliverFunc deliver, void *context)
{
    uint64_t touched = ModbusPoint_StoreBlock(points, count, ModbusPoint_OutputMask(points, count), block);
    for (int i = 0; i < count && touched; i++) {
        if (!(touched & (1ULL << i)))
            continue;
        touched &= ~(1ULL << i);
        ComValue value;
        if (points[i].point && ModbusPoint_Combine(&points[i], &value) == 0)
            deliver(&points[i], &value, context);
    }
}

int ModbusPoint_Combine(const ModbusPoint *point, ComValue *out)
{
    uint8_t type = point->point ? point->point->currentValue.type : (uint8_t)NONE;
    return ModbusPoint_CombineToComValue(point, type, out);
}

const char *ModbusPoint_Name(const ModbusPoint *point)
{
    return point->point && point->point->name ? point->point->name : "";
}
