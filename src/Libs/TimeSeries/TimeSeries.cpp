#include "TimeSeries.h"

#include "TimeSeriesMeta.h"

#include "Libs/Checksum/crc16.h"
#include "Libs/Codec/Memory.h"
#include "Libs/File/File.h"
#include "Libs/Folder/Folder.h"
#include "Libs/NLog/NLog.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/WAllocator/WAllocator.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

const char *const TIMESERIES_FOLDER = "TS";

static const char *TAG = "TimeSeries";

/* A damaged file is kept under the first free one of these names; past the
 * last the file stays where it is and the series stays unusable rather
 * than lose an older copy. */

/* Where one time lives. */
typedef struct TimeSeriesSlot {
    uint64_t slot;              /* k, counted from start */
    uint8_t bit;                /* k mod 8 */
    uint64_t groupOffset;
    uint64_t valueOffset;
    uint64_t validOffset;
    uint64_t secondOffset;
    uint64_t slotTime;          /* start + k * interval */
} TimeSeriesSlot;

/* ---- checked arithmetic: every offset and time passes through these */

static int TimeSeries_MulAdd(uint64_t a, uint64_t b, uint64_t c, uint64_t *out)
{
    uint64_t product;
    if (__builtin_mul_overflow(a, b, &product) || __builtin_add_overflow(product, c, out))
        return -1;
    return 0;
}

/* 1 when a group at this offset still ends inside a file offset. */
static int TimeSeries_OffsetFits(uint64_t offset, uint64_t groupSize)
{
    return offset <= (uint64_t)INT64_MAX && groupSize <= (uint64_t)INT64_MAX - offset;
}

/* ---- geometry */

static uint32_t TimeSeries_Bits(const TimeSeries *series)
{
    return ComValue_GetBitSize(series->type);
}

/* W bytes of values (eight slots of W bits), then the two masks. */
static uint64_t TimeSeries_GroupSize(const TimeSeries *series)
{
    return (uint64_t)TimeSeries_Bits(series) + 2;
}

static uint32_t TimeSeries_SlotWidth(const TimeSeries *series)
{
    return TimeSeries_Bits(series) / 8;
}

static uint64_t TimeSeries_RingGroups(const TimeSeries *series)
{
    return series->ringSlots / TIMESERIES_GROUP_SLOTS;
}

/* 1 when a ring of that many groups fits file offsets. */
static int TimeSeries_RingFits(const TimeSeries *series, uint64_t groups)
{
    uint64_t size;
    return TimeSeries_MulAdd(groups, TimeSeries_GroupSize(series), TIMESERIES_HEADER_SIZE, &size) == 0 &&
           size <= (uint64_t)INT64_MAX;
}

/* 0; -1 before start or interval 0, -2 outside the ring, -3 the place does
 * not fit a file offset. */
static int TimeSeries_Calculate(TimeSeries *series, uint64_t time, TimeSeriesSlot *slot)
{
    if (series->interval == 0 || time < series->start)
        return -1;
    uint64_t k = (time - series->start) / series->interval;
    uint64_t group = k / TIMESERIES_GROUP_SLOTS;
    uint64_t place = group;
    if (series->ringSlots) {
        uint64_t groups = TimeSeries_RingGroups(series);
        if (group >= groups)
            return -2;
        place = (group + series->ringOffset % groups) % groups;
    }
    uint64_t groupSize = TimeSeries_GroupSize(series);
    uint64_t offset;
    if (TimeSeries_MulAdd(place, groupSize, series->dataOffset, &offset) != 0 ||
        !TimeSeries_OffsetFits(offset, groupSize))
        return -3;
    slot->slot = k;
    slot->bit = (uint8_t)(k % TIMESERIES_GROUP_SLOTS);
    slot->groupOffset = offset;
    slot->valueOffset = offset + (uint64_t)slot->bit * TimeSeries_SlotWidth(series);
    slot->validOffset = offset + TimeSeries_Bits(series);
    slot->secondOffset = slot->validOffset + 1;
    slot->slotTime = series->start + k * series->interval;
    return 0;
}

static uint64_t TimeSeries_WholeGroups(const TimeSeries *series)
{
    uint64_t size = series->storage.size;
    if (size <= series->dataOffset)
        return 0;
    return (size - series->dataOffset) / TimeSeries_GroupSize(series);
}

uint64_t TimeSeries_GetEndTime(TimeSeries *series)
{
    if (!series)
        return 0;
    if (series->ringSlots)
        return series->end;
    uint64_t span, end;
    if (__builtin_mul_overflow(series->interval, (uint64_t)TIMESERIES_GROUP_SLOTS, &span) ||
        TimeSeries_MulAdd(span, TimeSeries_WholeGroups(series), series->start, &end) != 0)
        return UINT64_MAX;
    return end;
}

uint64_t TimeSeries_GetMinEndTime(TimeSeries *series)
{
    if (!series)
        return 0;
    if (series->ringSlots)
        return series->end;
    uint64_t groups = TimeSeries_WholeGroups(series);
    /* fewer than eight whole groups: the formula would go below the start */
    if (groups <= 7)
        return series->start;
    uint64_t span, end;
    if (__builtin_mul_overflow(series->interval, (uint64_t)TIMESERIES_GROUP_SLOTS, &span) ||
        TimeSeries_MulAdd(span, groups - 7, series->start, &end) != 0)
        return UINT64_MAX;
    return end;
}

uint64_t TimeSeries_GetNextMonTime(TimeSeries *series, uint64_t monotonicNow)
{
    if (!series || series->interval == 0)
        return monotonicNow;
    uint64_t wall = SystemTimeMS(NULL);
    if (wall < series->start)
        return monotonicNow + (series->start - wall);
    uint64_t k = (wall - series->start) / series->interval;
    uint64_t next = series->start + (k + 1) * series->interval;
    return monotonicNow + (next - wall);
}

/* ---- header */

static int TimeSeries_IsOldLayout(const TimeSeries *series)
{
    return series->version == 1 || series->version == 2;
}

static uint32_t TimeSeries_HeaderSize(uint8_t version)
{
    return version == TIMESERIES_VERSION ? TIMESERIES_HEADER_SIZE : TIMESERIES_HEADER_SIZE_OLD;
}

int TimeSeries_WriteHeaderToMemory(TimeSeries *series, uint8_t *out, uint32_t room)
{
    if (!series || !out)
        return -1;
    int old = TimeSeries_IsOldLayout(series);
    uint32_t size = old ? TIMESERIES_HEADER_SIZE_OLD : TIMESERIES_HEADER_SIZE;
    if (room < size)
        return -1;
    if (!series->ringSlots)
        series->end = TimeSeries_GetEndTime(series);
    uint8_t *p = out;
    *p++ = old ? series->version : TIMESERIES_VERSION;
    memcpy(p, series->id.data, UUID_SIZE);
    p += UUID_SIZE;
    p += Memory_UInt64ToBuffer(&series->start, p);
    p += Memory_UInt64ToBuffer(&series->end, p);
    p += Memory_UInt64ToBuffer(&series->interval, p);
    if (!old) {
        p += Memory_UInt64ToBuffer(&series->ringSlots, p);
        p += Memory_UInt64ToBuffer(&series->ringOffset, p);
    }
    *p++ = series->type;
    memset(p, 0, TIMESERIES_UNIT_SIZE);
    memcpy(p, series->unit, strnlen(series->unit, TIMESERIES_UNIT_SIZE));
    p += TIMESERIES_UNIT_SIZE;
    series->crc = crc16(TIMESERIES_CRC_SEED, out + 1, size - 3);
    Memory_UInt16ToBuffer(&series->crc, p);
    return (int)size;
}

int TimeSeries_WriteHeader(TimeSeries *series)
{
    uint8_t header[TIMESERIES_HEADER_SIZE];
    int size = TimeSeries_WriteHeaderToMemory(series, header, sizeof(header));
    if (size < 0)
        return -1;
    if (FileEEPROM_Write(&series->storage, 0, header, (uint32_t)size) != size)
        return -2;
    FileEEPROM_Flush(&series->storage);
    return 0;
}

int TimeSeries_ExportHeaderToBuffer(TimeSeries *series, Buffer *buffer)
{
    uint8_t header[TIMESERIES_HEADER_SIZE];
    int size = TimeSeries_WriteHeaderToMemory(series, header, sizeof(header));
    if (size < 0 || !buffer)
        return -1;
    return Buffer_AddBuffer(buffer, header, (uint32_t)size);
}

static void TimeSeries_ParseHeader(TimeSeries *series, const uint8_t *header, uint32_t size)
{
    const uint8_t *p = header;
    series->version = *p++;
    memcpy(series->storedId, p, UUID_SIZE);
    p += UUID_SIZE;
    p += Memory_ParseUInt64(p, &series->start);
    p += Memory_ParseUInt64(p, &series->end);
    p += Memory_ParseUInt64(p, &series->interval);
    series->ringSlots = 0;
    series->ringOffset = 0;
    if (size == TIMESERIES_HEADER_SIZE) {
        p += Memory_ParseUInt64(p, &series->ringSlots);
        p += Memory_ParseUInt64(p, &series->ringOffset);
    }
    series->type = *p++;
    memcpy(series->unit, p, TIMESERIES_UNIT_SIZE);
    series->unit[TIMESERIES_UNIT_SIZE] = 0;
    p += TIMESERIES_UNIT_SIZE;
    Memory_ParseUInt16(p, &series->crc);
    series->dataOffset = size;
}

int TimeSeries_ReadHeader(TimeSeries *series)
{
    uint8_t header[TIMESERIES_HEADER_SIZE];
    if (FileEEPROM_Read(&series->storage, 0, header, 1) != 1)
        return -1;
    if (header[0] > TIMESERIES_VERSION)
        return -2;
    uint32_t size = TimeSeries_HeaderSize(header[0]);
    if (FileEEPROM_Read(&series->storage, 0, header, size) != (int64_t)size)
        return -1;
    uint16_t computed = crc16(TIMESERIES_CRC_SEED, header + 1, size - 3);
    uint16_t stored;
    Memory_ParseUInt16(header + size - 2, &stored);
    if (computed != stored) {
        NLOG_ERR(TAG, "crc error: %u != %u", computed, stored);
        return -3;
    }
    TimeSeries_ParseHeader(series, header, size);
    if (!series->ringSlots)
        series->end = TimeSeries_GetEndTime(series);
    return 0;
}

/* ---- open, create, close */

/* 1 when the file holds only the zeros a format writes before its header:
 * a creation cut short, with nothing stored to keep. */
static int TimeSeries_IsUnfinishedFormat(TimeSeries *series)
{
    uint8_t bytes[TIMESERIES_HEADER_SIZE];
    if (series->storage.size > TIMESERIES_HEADER_SIZE)
        return 0;
    int64_t n = FileEEPROM_Read(&series->storage, 0, bytes, TIMESERIES_HEADER_SIZE);
    if (n != (int64_t)series->storage.size)
        return 0;
    for (int64_t i = 0; i < n; i++)
        if (bytes[i])
            return 0;
    return 1;
}

static int TimeSeries_Open(TimeSeries *series)
{
    int result = FileEEPROM_Initialize(&series->storage, series->path);
    if (result == -1)
        return -2;
    if (result < 0)
        return -3;
    series->dataOffset = TIMESERIES_HEADER_SIZE;
    if (result == 1 || TimeSeries_IsUnfinishedFormat(series))
        return 1;
    if (TimeSeries_ReadHeader(series) == 0)
        return 0;
    FileEEPROM_Dispose(&series->storage);
    File_SetAside(series->path, "the series header fails its check");
    return -4;
}

int TimeSeries_Initialize(TimeSeries *series, const char *uuidText)
{
    if (!series)
        return -2;
    memset(series, 0, sizeof(*series));
    if (Folder_Create(TIMESERIES_FOLDER) < 0)
        return -1;
    /* the text becomes a file name: only a whole uuid, in its own form */
    if (!uuidText || !uuid_Validate(uuidText) || uuid_Parse(&series->id, uuidText) != 0)
        return -6;
    size_t size = strlen(TIMESERIES_FOLDER) + 1 + UUID_STRING_SIZE + 3;
    series->path = (char *)WAllocator_Alloc(size);
    if (!series->path)
        return -2;
    snprintf(series->path, size, "%s/%s.ts", TIMESERIES_FOLDER, series->id.text);
    int result = TimeSeries_Open(series);
    if (result < 0) {
        FileEEPROM_Dispose(&series->storage);
        WAllocator_Free(series->path);
        series->path = NULL;
    }
    return result;
}

int TimeSeries_InitializePtr(const char *uuidText, TimeSeries **out)
{
    TimeSeries *series = (TimeSeries *)WAllocator_Calloc(sizeof(TimeSeries));
    if (!series)
        return -1;
    int result = TimeSeries_Initialize(series, uuidText);
    if (result < 0 || !out) {
        TimeSeries_Dispose(series);
        WAllocator_Free(series);
        return result < 0 ? -2 : result;
    }
    *out = series;
    return result;
}

/* start 0 is now; a board that has not had its time yet reads 1970, and a
 * series started there would put every later value decades past its start. */
static int TimeSeries_ResolveStart(uint64_t *start)
{
    if (*start != 0)
        return 0;
    if (!g_SystemTimeMS_IsSet)
        return -1;
    *start = SystemTimeMS(NULL);
    return 0;
}

/* An empty linear series at start (taken as given, 0 included). */
static int TimeSeries_Format(TimeSeries *series, uint64_t start, uint64_t interval, uint8_t type)
{
    series->version = TIMESERIES_VERSION;
    series->start = start - start % interval;
    series->end = series->start;
    series->interval = interval;
    series->ringSlots = 0;
    series->ringOffset = 0;
    series->type = type;
    memset(series->unit, 0, sizeof(series->unit));
    series->dataOffset = TIMESERIES_HEADER_SIZE;
    if (FileEEPROM_Format(&series->storage, 0, TIMESERIES_HEADER_SIZE) != 0)
        return -1;
    return TimeSeries_WriteHeader(series) == 0 ? 0 : -1;
}

int TimeSeries_Create(TimeSeries *series, uint64_t start, uint64_t interval, uint8_t type)
{
    if (!series)
        return -1;
    if (interval == 0)
        return -3;
    if (TimeSeries_ResolveStart(&start) != 0)
        return -2;
    return TimeSeries_Format(series, start, interval, type);
}

int TimeSeries_SetCircular(TimeSeries *series, uint64_t ringSlots, uint64_t start)
{
    if (!series || series->interval == 0)
        return -1;
    if (TimeSeries_ResolveStart(&start) != 0)
        return -3;
    if (ringSlots > UINT64_MAX - (TIMESERIES_GROUP_SLOTS - 1))
        return -3;
    uint64_t slots = (ringSlots + TIMESERIES_GROUP_SLOTS - 1) / TIMESERIES_GROUP_SLOTS * TIMESERIES_GROUP_SLOTS;
    if (!TimeSeries_RingFits(series, slots / TIMESERIES_GROUP_SLOTS))
        return -3;
    series->ringSlots = slots;
    series->ringOffset = 0;
    series->version = TIMESERIES_VERSION;
    series->start = start - start % series->interval;
    series->end = series->start;
    series->dataOffset = TIMESERIES_HEADER_SIZE;
    if (FileEEPROM_Format(&series->storage, 0, TIMESERIES_HEADER_SIZE) != 0)
        return -2;
    return TimeSeries_WriteHeader(series);
}

int TimeSeries_SetUnit(TimeSeries *series, const char *text)
{
    if (!series)
        return -1;
    memset(series->unit, 0, sizeof(series->unit));
    if (text)
        memcpy(series->unit, text, strnlen(text, TIMESERIES_UNIT_SIZE));
    return TimeSeries_WriteHeader(series);
}

void TimeSeries_Sync(TimeSeries *series)
{
    if (series)
        FileEEPROM_Flush(&series->storage);
}

int TimeSeries_Delete(TimeSeries *series)
{
    if (!series || !series->path)
        return -1;
    if (File_Remove(series->path) != 0) {
        NLOG_ERR(TAG, "TimeSeries Failed to remove file %s", series->path);
        return -1;
    }
    TimeSeriesMeta_Delete(series->id.text);
    return 0;
}

void TimeSeries_Dispose(TimeSeries *series)
{
    if (!series)
        return;
    TimeSeries_Sync(series);
    FileEEPROM_Dispose(&series->storage);
    WAllocator_Free(series->path);
    series->path = NULL;
}

void TimeSeries_DisposePtr(TimeSeries **series)
{
    if (!series || !*series)
        return;
    TimeSeries_Dispose(*series);
    WAllocator_Free(*series);
    *series = NULL;
}

/* ---- one slot */

/* Bytes read for a slot's value: its width, the group's byte for BOOL. */
static uint32_t TimeSeries_ReadWidth(const TimeSeries *series)
{
    uint32_t width = TimeSeries_SlotWidth(series);
    return width ? width : 1;
}

/* The slot bytes as a value of the series' type: 0, -1 they do not decode. */
static int TimeSeries_Decode(const TimeSeries *series, const uint8_t *bytes, uint8_t bit, ComValue *value)
{
    ComValue_Clear(value);
    value->type = series->type;
    if (series->type == BOOL) {
        value->value[0] = (uint8_t)((bytes[0] >> bit) & 1);
        value->length = 1;
        return 0;
    }
    if (ComValue_ReadFromBuffer(value, bytes, TimeSeries_SlotWidth(series)) < 0)
        return -1;
    /* a BUFFER slot keeps no count: it reads as the whole slot */
    if (series->type == BUFFER)
        value->length = (uint8_t)TimeSeries_SlotWidth(series);
    else
        value->length = (uint8_t)ComValue_GetSize(value);
    return 0;
}

/* The raw form cut to the slot (for BOOL the group's byte with bit set or
 * cleared): the bytes to write, or -1. */
static int TimeSeries_Encode(const TimeSeries *series, const ComValue *value, uint8_t bit, uint8_t current,
                             uint8_t *out)
{
    if (series->type == BOOL) {
        out[0] = value->value[0] == 1 ? (uint8_t)(current | (1u << bit)) : (uint8_t)(current & ~(1u << bit));
        return 1;
    }
    uint8_t raw[COMVALUE_AREA_SIZE];
    int size = ComValue_WriteToBuffer(value, raw, sizeof(raw));
    if (size < 0)
        return -1;
    uint32_t width = TimeSeries_SlotWidth(series);
    memcpy(out, raw, width);
    return (int)width;
}

/* The value as a read of its slot would give it back, for comparing. */
static int TimeSeries_Normalize(const TimeSeries *series, const ComValue *value, ComValue *out)
{
    uint8_t bytes[COMVALUE_AREA_SIZE] = {0};
    if (TimeSeries_Encode(series, value, 0, 0, bytes) < 0)
        return -1;
    return TimeSeries_Decode(series, bytes, 0, out);
}

static int TimeSeries_WriteByte(TimeSeries *series, uint64_t offset, uint8_t byte)
{
    if (FileEEPROM_Write(&series->storage, offset, &byte, 1) != 1)
        return -1;
    FileEEPROM_Flush(&series->storage);
    return 0;
}

/* 1 the slot holds an equal value, 0 it does not, -4 what it holds does not decode. */
static int TimeSeries_HoldsEqual(TimeSeries *series, const TimeSeriesSlot *slot, const uint8_t *stored,
                                 const ComValue *value)
{
    ComValue old, fresh;
    if (TimeSeries_Decode(series, stored, slot->bit, &old) != 0)
        return -4;
    if (TimeSeries_Normalize(series, value, &fresh) != 0)
        return 0;
    return ComValue_Compare(&old, &fresh) == 0 ? 1 : 0;
}

/* The value first, then the second mask, then the valid bit, each synced:
 * whatever moment a crash picks, the slot reads either as before or as the
 * new value. 0, 1 equal (nothing written), -4..-8 as the step that failed. */
static int TimeSeries_WriteValue(TimeSeries *series, const TimeSeriesSlot *slot, const ComValue *value)
{
    uint8_t masks[2];
    int haveMasks = FileEEPROM_Read(&series->storage, slot->validOffset, masks, 2) > 0;
    uint8_t bit = (uint8_t)(1u << slot->bit);
    int valid = haveMasks && (masks[0] & bit);
    uint8_t stored[COMVALUE_AREA_SIZE] = {0};
    uint32_t width = TimeSeries_ReadWidth(series);
    if (valid || (haveMasks && series->type == BOOL && masks[0])) {
        /* BOOL slots share one byte: the other seven values must be known */
        if (FileEEPROM_Read(&series->storage, slot->valueOffset, stored, width) != (int64_t)width)
            return -4;
    }
    if (valid) {
        int equal = TimeSeries_HoldsEqual(series, slot, stored, value);
        if (equal != 0)
            return equal;
    }
    uint8_t bytes[COMVALUE_AREA_SIZE];
    int size = TimeSeries_Encode(series, value, slot->bit, stored[0], bytes);
    if (size < 0)
        return -5;
    if (size > 0) {
        if (FileEEPROM_Write(&series->storage, slot->valueOffset, bytes, (uint32_t)size) != size)
            return -6;
        FileEEPROM_Flush(&series->storage);
    }
    if (TimeSeries_WriteByte(series, slot->secondOffset, (uint8_t)(masks[1] & ~bit)) != 0)
        return -7;
    if (TimeSeries_WriteByte(series, slot->validOffset, (uint8_t)(masks[0] | bit)) != 0)
        return -8;
    return 0;
}

/* 0 a value, 1 the masks cannot be read (past the end of the file), 2 the
 * slot is empty, -2 the value bytes are short, -3 they do not decode.
 * validMask gets the group's valid mask (0 when unreadable). */
static int TimeSeries_ReadValue(TimeSeries *series, const TimeSeriesSlot *slot, ComValue *value,
                                uint8_t *validMask)
{
    uint8_t masks[2];
    *validMask = 0;
    if (FileEEPROM_Read(&series->storage, slot->validOffset, masks, 2) <= 0)
        return 1;
    *validMask = masks[0];
    if (!(masks[0] & (1u << slot->bit)))
        return 2;
    uint8_t bytes[COMVALUE_AREA_SIZE];
    uint32_t width = TimeSeries_ReadWidth(series);
    if (FileEEPROM_Read(&series->storage, slot->valueOffset, bytes, width) != (int64_t)width)
        return -2;
    return TimeSeries_Decode(series, bytes, slot->bit, value) == 0 ? 0 : -3;
}

/* ---- storing */

/* Clears both masks of the ring place that absolute group number group
 * takes over; its old value bytes stay but read as empty. */
static int TimeSeries_ClearPlace(TimeSeries *series, uint64_t group)
{
    static const uint8_t zeros[2] = {0, 0};
    uint64_t place = group % TimeSeries_RingGroups(series);
    uint64_t offset;
    if (TimeSeries_MulAdd(place, TimeSeries_GroupSize(series), series->dataOffset, &offset) != 0 ||
        !TimeSeries_OffsetFits(offset, TimeSeries_GroupSize(series)))
        return -1;
    if (FileEEPROM_Write(&series->storage, offset + TimeSeries_Bits(series), zeros, 2) != 2)
        return -1;
    FileEEPROM_Flush(&series->storage);
    return 0;
}

/* Moves the ring forward so that time lies in a group in use: 0, -1. */
static int TimeSeries_RingAdvance(TimeSeries *series, uint64_t time)
{
    uint64_t span, dropped, base;
    if (time < series->start || __builtin_mul_overflow(series->interval, (uint64_t)TIMESERIES_GROUP_SLOTS, &span) ||
        span == 0 || __builtin_mul_overflow(series->ringOffset, span, &dropped) || dropped > series->start ||
        series->end < series->start - dropped)
        return -1;
    base = series->start - dropped;
    uint64_t target = (time - base) / span;
    uint64_t used = (series->end - base) / span;
    if (target < used)
        return 0;
    uint64_t groups = TimeSeries_RingGroups(series);
    if (groups == 0)
        return -1;   /* fewer than eight ring slots (never written here): no place at all */
    /* a jump of more than a whole ring only reuses each place once */
    uint64_t first = target + 1 - used > groups ? target + 1 - groups : used;
    for (uint64_t group = first; group <= target; group++)
        if (group >= groups && TimeSeries_ClearPlace(series, group) != 0)
            return -1;
    if (target - series->ringOffset >= groups)
        series->ringOffset = target + 1 - groups;
    if (TimeSeries_MulAdd(series->ringOffset, span, base, &series->start) != 0 ||
        TimeSeries_MulAdd(target + 1, span, base, &series->end) != 0)
        return -1;
    return TimeSeries_WriteHeader(series) == 0 ? 0 : -1;
}

/* The value in the series' type: 0, -1 it does not fit. */
static int TimeSeries_ConvertValue(const TimeSeries *series, const ComValue *value, ComValue *out)
{
    *out = *value;
    if (value->type == series->type)
        return 0;
    if (series->type == FLOAT && value->type == DOUBLE) {
        ComValue_SetFloat(out, ComValue_ToFloat(value), 1);
        return 0;
    }
    if (series->type == DOUBLE && value->type == FLOAT) {
        ComValue_SetDouble(out, ComValue_ToDouble(value), 1);
        return 0;
    }
    return -1;
}

/* 1 when the slot's valid bit is set. */
static int TimeSeries_IsValid(TimeSeries *series, const TimeSeriesSlot *slot)
{
    uint8_t mask;
    if (FileEEPROM_Read(&series->storage, slot->validOffset, &mask, 1) != 1)
        return 0;
    return (mask >> slot->bit) & 1;
}

int TimeSeries_SetValue(TimeSeries *series, uint64_t *time, const ComValue *value, uint8_t overwrite)
{
    if (!series || !value)
        return -1;
    if (series->type >= COMVALUE_TYPE_COUNT)
        return -2;
    ComValue converted;
    if (TimeSeries_ConvertValue(series, value, &converted) != 0)
        return -1;
    uint64_t t = time ? *time : 0;
    if (t == 0) {
        if (!g_SystemTimeMS_IsSet)
            return -3;
        t = SystemTimeMS(NULL);
    }
    if (series->ringSlots && TimeSeries_RingAdvance(series, t) != 0)
        return -3;
    TimeSeriesSlot slot;
    if (TimeSeries_Calculate(series, t, &slot) != 0)
        return -3;
    int result = 2;
    if (overwrite || !TimeSeries_IsValid(series, &slot)) {
        result = TimeSeries_WriteValue(series, &slot, &converted);
        if (result < 0)
            return -4;
    }
    if (time)
        *time = slot.slotTime;
    return result;
}

/* ---- reading */

/* Where a backward search begins: a time past everything stored starts at
 * the newest slot, for a linear series too (the slots between read as
 * empty, and walking them one by one would cost a read each). 0, or -4 when
 * nothing is stored at all. */
static int TimeSeries_SearchStart(TimeSeries *series, uint64_t *time)
{
    uint64_t end = TimeSeries_GetEndTime(series);
    if (*time < end || *time < series->start)
        return 0;
    if (end <= series->start)
        return series->ringSlots ? 0 : -4;
    *time = end - series->interval;
    return 0;
}

/* Slots a mode-1 search can pass over from an empty slot: down to the next
 * lower slot of the group that holds a value, or the whole rest of it. */
static uint32_t TimeSeries_EmptyRun(uint8_t validMask, uint8_t bit)
{
    uint8_t lower = (uint8_t)(validMask & ((1u << bit) - 1));
    if (!lower)
        return bit + 1u;
    uint32_t highest = 31u - (uint32_t)__builtin_clz(lower);
    return bit - highest;
}

static int TimeSeries_Search(TimeSeries *series, uint64_t *time, ComValue *value, uint8_t mode, uint32_t budget,
                             uint32_t *count)
{
    uint64_t t = *time;
    if (mode == 1 && TimeSeries_SearchStart(series, &t) != 0)
        return -4;
    for (;;) {
        if (t < series->start)
            return -4;
        if (budget && *count >= budget) {
            *time = t;
            return 1;
        }
        TimeSeriesSlot slot;
        if (TimeSeries_Calculate(series, t, &slot) != 0)
            return -2;
        ComValue found;
        uint8_t validMask;
        int result = TimeSeries_ReadValue(series, &slot, &found, &validMask);
        if (result == 0) {
            (*count)++;
            *value = found;
            *time = slot.slotTime;
            return 0;
        }
        if (mode != 1 || result < 0) {
            (*count)++;
            return -3;
        }
        uint32_t run = TimeSeries_EmptyRun(validMask, slot.bit);
        if (budget && run > budget - *count)
            run = budget - *count;
        *count += run;
        if (run > slot.slot)
            return -4;
        t = slot.slotTime - (uint64_t)run * series->interval;
    }
}

int TimeSeries_GetValueBudgeted(TimeSeries *series, uint64_t *time, ComValue *value, uint8_t mode,
                                uint32_t budget, uint32_t *count)
{
    uint32_t looked = 0;
    int result;
    if (!series || !time || !value)
        result = -3;
    else if (series->type >= COMVALUE_TYPE_COUNT)
        result = -1;
    else
        result = TimeSeries_Search(series, time, value, mode, budget, &looked);
    if (count)
        *count = looked;
    return result;
}

int TimeSeries_GetValue(TimeSeries *series, uint64_t *time, ComValue *value, uint8_t mode)
{
    return TimeSeries_GetValueBudgeted(series, time, value, mode, 0, NULL);
}

/* ---- export */

int TimeSeries_ExportBegin(TimeSeriesExport *job, TimeSeries *source, uint64_t from, uint64_t to,
                           uint64_t interval, TimeSeries *target)
{
    if (!job || !source || !target || interval == 0 || source->interval == 0)
        return -1;
    uint64_t low = from > source->start ? from : source->start;
    uint64_t end = TimeSeries_GetEndTime(source);
    uint64_t high = to < end ? to : end;
    if (low >= high)
        return -1;
    uint64_t start = low - low % source->interval;
    if (start < source->start)
        start = source->start;
    if (TimeSeries_Format(target, start, interval, source->type) != 0)
        return -2;
    TimeSeries_SetUnit(target, source->unit);
    job->source = source;
    job->target = target;
    job->next = start;
    job->end = high;
    job->step = interval;
    /* values before the target's start could not be stored in it */
    job->floor = target->start > source->start ? target->start : source->start;
    job->cursor = 0;
    return 0;
}

/* Source slots from the floor's slot to the slot of time, both included;
 * 0 when time lies before the floor's slot. */
static uint32_t TimeSeries_ExportWindow(const TimeSeriesExport *job, uint64_t time)
{
    const TimeSeries *source = job->source;
    uint64_t last = (time - source->start) / source->interval;
    uint64_t first = (job->floor - source->start) / source->interval;
    if (time < job->floor || last < first)
        return 0;
    uint64_t slots = last - first + 1;
    return slots > UINT32_MAX ? UINT32_MAX : (uint32_t)slots;
}

/* One target time, or as much of its search as allowance (0 unlimited)
 * lets: the newest source value since the last target time is stored;
 * older ones are in the target already. A search cut short goes on from
 * job->cursor next time. Slots looked at; *finished 1 when this target
 * time is done. */
static uint32_t TimeSeries_ExportOne(TimeSeriesExport *job, uint32_t allowance, int *finished)
{
    uint64_t from = job->cursor ? job->cursor : job->next;
    uint32_t window = TimeSeries_ExportWindow(job, from);
    uint32_t limit = allowance && allowance < window ? allowance : window;
    uint32_t looked = 0;
    *finished = 1;
    if (window > 0) {
        uint64_t found = from;
        ComValue value;
        int result = TimeSeries_GetValueBudgeted(job->source, &found, &value, 1, limit, &looked);
        if (result == 0) {
            TimeSeries_SetValue(job->target, &found, &value, 1);
        } else if (result == 1 && limit < window) {
            job->cursor = found;
            *finished = 0;
            return looked;
        }
    }
    uint64_t slotTime = job->next - (job->next - job->source->start) % job->source->interval;
    job->floor = slotTime + job->source->interval;
    job->cursor = 0;
    return looked ? looked : 1;
}

int TimeSeries_ExportStep(TimeSeriesExport *job, uint32_t budget)
{
    if (!job || !job->source)
        return 0;
    uint64_t used = 0;
    while (job->next < job->end) {
        if (budget && used >= budget)
            return 1;
        int finished;
        used += TimeSeries_ExportOne(job, budget ? (uint32_t)(budget - used) : 0, &finished);
        if (finished && __builtin_add_overflow(job->next, job->step, &job->next))
            break;
    }
    job->source = NULL;
    return 0;
}

int TimeSeries_Export(TimeSeries *source, uint64_t from, uint64_t to, uint64_t interval, TimeSeries *target)
{
    TimeSeriesExport job;
    int result = TimeSeries_ExportBegin(&job, source, from, to, interval, target);
    if (result != 0)
        return result;
    while (TimeSeries_ExportStep(&job, 0) == 1)
        ;
    return 0;
}

/* ---- diagnostics */

void TimeSeries_Print(TimeSeries *series)
{
    if (series && series->type >= COMVALUE_TYPE_COUNT)
        NLOG_ERR(TAG, "type: UNKNOWN!");
}

const char *TimeSeries_BitsToPrint(double *size)
{
    if (*size < 8)
        return "bits";
    *size *= 0.125;
    if (*size < 1024)
        return "bytes";
    if (*size < 1048576) {
        *size /= 1024;
        return "kB";
    }
    if (*size < 1073741824) {
        *size /= 1048576;
        return "MB";
    }
    *size /= 1073741824;
    return "GB";
}
