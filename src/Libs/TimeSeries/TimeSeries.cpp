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

/* The largest group: eight STRING slots of 128 bytes and the two masks. */
static const uint32_t TIMESERIES_MAX_GROUP = 8 * 128 + 2;
/* What the card writes whole or not at all, as databases rely on for
 * their control records: a slot whose value and masks share one goes out
 * in one write. */
static const uint64_t TIMESERIES_SECTOR = 512;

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

/* 1 when the ring the header names fits itself and the file: a header can
 * pass its CRC and still name a ring no file could hold (a slot count near
 * 2^43 would make every search walk for ever). */
static int TimeSeries_RingIsSane(const TimeSeries *series)
{
    if (series->ringSlots > TIMESERIES_MAX_RING_SLOTS)
        return 0;
    uint64_t groups = TimeSeries_RingGroups(series);
    uint64_t span, dropped, room, ringBytes;
    if (groups == 0 || __builtin_mul_overflow(series->interval, (uint64_t)TIMESERIES_GROUP_SLOTS, &span))
        return groups == 0;   /* no place for any slot: every value is refused */
    if (TimeSeries_MulAdd(groups, TimeSeries_GroupSize(series), series->dataOffset, &ringBytes) != 0 ||
        series->storage.size > ringBytes)
        return 0;   /* a ring never grows past its groups */
    if (__builtin_mul_overflow(series->ringOffset, span, &dropped) || dropped > series->start ||
        series->end < series->start || __builtin_mul_overflow(groups, span, &room))
        return 0;
    return series->end - series->start <= room;
}

/* A linear file cut short has lost every slot past its end: said once. */
static void TimeSeries_ReportMissing(const TimeSeries *series, uint64_t headerEnd)
{
    uint64_t end = series->end;
    if (series->ringSlots || series->interval == 0 || headerEnd <= end)
        return;
    NLOG_ERR(TAG, "%s: the file ends %llu slots before its header says; those values are lost", series->path,
             (unsigned long long)((headerEnd - end) / series->interval));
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
    if (series->ringSlots && !TimeSeries_RingIsSane(series))
        return -4;
    uint64_t headerEnd = series->end;
    if (!series->ringSlots)
        series->end = TimeSeries_GetEndTime(series);
    TimeSeries_ReportMissing(series, headerEnd);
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
    int header = TimeSeries_ReadHeader(series);
    if (header == 0)
        return 0;
    FileEEPROM_Dispose(&series->storage);
    File_SetAside(series->path, header == -4 ? "the series header names a ring the file cannot be"
                                             : "the series header fails its check");
    return -4;
}

int TimeSeries_Initialize(TimeSeries *series, const char *uuidText)
{
    if (!series)
        return -2;
    memset(series, 0, sizeof(*series));
    int folder = Folder_Create(TIMESERIES_FOLDER);
    if (folder < 0)
        return -1;
    if (folder == 0)
        File_SyncFolder(Folder_GetFullPath(TIMESERIES_FOLDER));   /* its entry, so it outlives a power cut */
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

/* The file cut to a bare header of zeros; what the record knew of the old
 * content goes with it. 0, -1. */
static int TimeSeries_CutToHeader(TimeSeries *series)
{
    series->windowLength = 0;
    series->reachTime = 0;
    series->reachWarned = 0;
    return FileEEPROM_Format(&series->storage, 0, TIMESERIES_HEADER_SIZE) == 0 ? 0 : -1;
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
    if (TimeSeries_CutToHeader(series) != 0)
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
    if (TimeSeries_CutToHeader(series) != 0)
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
    WAllocator_Free(series->window);
    series->window = NULL;
    series->windowLength = 0;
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
    /* a BUFFER slot keeps no count: it reads as the whole slot; a STRING
     * is as long as its text, every other type as wide as its slot */
    if (series->type == STRING)
        value->length = (uint8_t)ComValue_GetSize(value);
    else
        value->length = (uint8_t)TimeSeries_SlotWidth(series);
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

/* ---- the read window */

static uint32_t TimeSeries_WindowCapacity(const TimeSeries *series)
{
    uint32_t group = (uint32_t)TimeSeries_GroupSize(series);
    uint32_t groups = TIMESERIES_WINDOW_BYTES / group;
    return (groups ? groups : 1) * group;
}

static int TimeSeries_EnsureWindow(TimeSeries *series)
{
    if (!series->window)
        series->window = (uint8_t *)WAllocator_Alloc(TimeSeries_WindowCapacity(series));
    return series->window ? 0 : -1;
}

/* 1 when the window holds the whole group at offset. */
static int TimeSeries_InWindow(const TimeSeries *series, uint64_t offset)
{
    uint64_t group = TimeSeries_GroupSize(series);
    return series->window && offset >= series->windowOffset &&
           offset - series->windowOffset + group <= series->windowLength;
}

/* One pread of a window of groups: from the group at offset on, or (for a
 * search going back) ending with it, never before the first group. */
static void TimeSeries_FillWindow(TimeSeries *series, uint64_t offset, int backward)
{
    uint64_t group = TimeSeries_GroupSize(series);
    uint32_t capacity = TimeSeries_WindowCapacity(series);
    uint64_t first = offset;
    if (backward) {
        uint64_t before = capacity - group;
        uint64_t room = (offset - series->dataOffset) / group * group;
        first = offset - (before < room ? before : room);
    }
    int64_t n = FileEEPROM_Read(&series->storage, first, series->window, capacity);
    series->windowOffset = first;
    series->windowLength = n > 0 ? (uint32_t)n : 0;
}

/* The group at offset into out, zeros for what the file does not hold,
 * for a writer: from the window, else one read of only the group (its next
 * slots land in the same group). 1 the group is whole, 0 the file ends
 * before its masks, -1 no memory. */
static int TimeSeries_LoadGroup(TimeSeries *series, uint64_t offset, uint8_t *out)
{
    uint64_t group = TimeSeries_GroupSize(series);
    if (group > TIMESERIES_MAX_GROUP)
        return -1;
    if (!TimeSeries_InWindow(series, offset)) {
        if (TimeSeries_EnsureWindow(series) != 0)
            return -1;
        int64_t n = offset < series->storage.size
                        ? FileEEPROM_Read(&series->storage, offset, series->window, (uint32_t)group)
                        : 0;
        series->windowOffset = offset;
        series->windowLength = n > 0 ? (uint32_t)n : 0;
    }
    memset(out, 0, (size_t)group);
    if (offset < series->windowOffset || offset >= series->windowOffset + series->windowLength)
        return 0;
    uint64_t at = offset - series->windowOffset;
    uint64_t have = series->windowLength - at;
    memcpy(out, series->window + at, (size_t)(have < group ? have : group));
    return have >= group ? 1 : 0;
}

/* The whole group at offset where the window holds it, a window read
 * around it first when it does not; a reader looks at it in place, so a
 * slot costs no copy. 1 with *group set, 0 the file ends before its masks,
 * -1 no memory. */
static int TimeSeries_ViewGroup(TimeSeries *series, uint64_t offset, int backward, const uint8_t **group)
{
    if (!TimeSeries_InWindow(series, offset)) {
        if (TimeSeries_GroupSize(series) > TIMESERIES_MAX_GROUP || TimeSeries_EnsureWindow(series) != 0)
            return -1;
        TimeSeries_FillWindow(series, offset, backward);
        if (!TimeSeries_InWindow(series, offset))
            return 0;
    }
    *group = series->window + (offset - series->windowOffset);
    return 1;
}

/* Bytes written at offset go into the window where it holds them. */
static void TimeSeries_PatchWindow(TimeSeries *series, uint64_t offset, const uint8_t *bytes, uint32_t count)
{
    uint64_t from = series->windowOffset, to = series->windowOffset + series->windowLength;
    for (uint32_t i = 0; i < count; i++)
        if (offset + i >= from && offset + i < to)
            series->window[offset + i - from] = bytes[i];
}

/* A whole group as the file now holds it becomes the window, unless the
 * window holds it already (then it was patched). */
static void TimeSeries_KeepGroup(TimeSeries *series, uint64_t offset, const uint8_t *group)
{
    if (!series->window || TimeSeries_InWindow(series, offset))
        return;
    memcpy(series->window, group, (size_t)TimeSeries_GroupSize(series));
    series->windowOffset = offset;
    series->windowLength = (uint32_t)TimeSeries_GroupSize(series);
}

/* One pwrite, mirrored into the window: 0, -1. */
static int TimeSeries_Put(TimeSeries *series, uint64_t offset, const uint8_t *bytes, uint32_t count)
{
    if (FileEEPROM_Write(&series->storage, offset, bytes, count) != (int64_t)count) {
        series->windowLength = 0;   /* what reached the file is not known */
        return -1;
    }
    TimeSeries_PatchWindow(series, offset, bytes, count);
    return 0;
}

/* ---- one slot */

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

/* 1 when a new slot's value and its masks lie in one sector of the card,
 * which reaches it whole or not at all: one write then commits both. */
static int TimeSeries_OneSector(const TimeSeriesSlot *slot)
{
    return slot->valueOffset / TIMESERIES_SECTOR == slot->secondOffset / TIMESERIES_SECTOR;
}

/* Writes the encoded value (already in the group) and the masks a new slot
 * needs: one write when they share a sector, else the value synced before
 * its valid bit, so a power cut never leaves a valid bit over bytes that
 * did not arrive. Over a valid slot only the value (and a second-mask bit
 * this system never sets) is written. 0, or -6..-8 as the step that failed. */
static int TimeSeries_PutSlot(TimeSeries *series, const TimeSeriesSlot *slot, uint8_t *group, uint32_t size,
                              int valid, int second)
{
    uint8_t *value = group + (slot->valueOffset - slot->groupOffset);
    uint8_t *masks = group + (slot->validOffset - slot->groupOffset);
    if (valid) {
        if (size > 0 && TimeSeries_Put(series, slot->valueOffset, value, size) != 0)
            return -6;
        return second && TimeSeries_Put(series, slot->secondOffset, masks + 1, 1) != 0 ? -7 : 0;
    }
    if (TimeSeries_OneSector(slot))
        return TimeSeries_Put(series, slot->valueOffset, value,
                              (uint32_t)(slot->secondOffset + 1 - slot->valueOffset)) == 0 ? 0 : -8;
    if (size > 0) {
        if (TimeSeries_Put(series, slot->valueOffset, value, size) != 0)
            return -6;
        FileEEPROM_Flush(&series->storage);
    }
    /* both masks: a group ends with its second mask, and only whole groups count */
    return TimeSeries_Put(series, slot->validOffset, masks, 2) == 0 ? 0 : -8;
}

/* 0 written and synced, 1 equal (nothing written), -4..-8 as the step that failed. */
static int TimeSeries_WriteValue(TimeSeries *series, const TimeSeriesSlot *slot, const ComValue *value)
{
    uint8_t group[TIMESERIES_MAX_GROUP];
    int whole = TimeSeries_LoadGroup(series, slot->groupOffset, group);
    if (whole < 0)
        return -4;
    uint8_t bit = (uint8_t)(1u << slot->bit);
    uint8_t *masks = group + TimeSeries_Bits(series);
    int valid = whole && (masks[0] & bit);
    uint8_t *stored = group + (slot->valueOffset - slot->groupOffset);
    if (valid) {
        int equal = TimeSeries_HoldsEqual(series, slot, stored, value);
        if (equal != 0)
            return equal;
    }
    uint8_t bytes[COMVALUE_AREA_SIZE];
    int size = TimeSeries_Encode(series, value, slot->bit, stored[0], bytes);
    if (size < 0)
        return -5;
    memcpy(stored, bytes, (size_t)size);
    int second = (masks[1] & bit) != 0;
    masks[0] |= bit;
    masks[1] &= (uint8_t)~bit;
    int result = TimeSeries_PutSlot(series, slot, group, (uint32_t)size, valid, second);
    if (result != 0)
        return result;
    FileEEPROM_Flush(&series->storage);
    TimeSeries_KeepGroup(series, slot->groupOffset, group);
    return 0;
}

/* 0 a value, 1 the file ends before the slot's masks, 2 the slot is empty,
 * -2 no memory for the window, -3 the bytes do not decode. validMask gets
 * the group's valid mask (0 when unreadable); value is written only for a
 * slot holding one. */
static int TimeSeries_ReadValue(TimeSeries *series, const TimeSeriesSlot *slot, ComValue *value,
                                uint8_t *validMask, int backward)
{
    const uint8_t *group = NULL;
    *validMask = 0;
    int whole = TimeSeries_ViewGroup(series, slot->groupOffset, backward, &group);
    if (whole < 0)
        return -2;
    if (!whole)
        return 1;
    *validMask = group[TimeSeries_Bits(series)];
    if (!(*validMask & (1u << slot->bit)))
        return 2;
    const uint8_t *bytes = group + (slot->valueOffset - slot->groupOffset);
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
    if (TimeSeries_Put(series, offset + TimeSeries_Bits(series), zeros, 2) != 0)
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
    /* a jump of more than a whole ring only reuses each place once, and
     * groups below the ring's size take places never used: nothing to clear */
    uint64_t first = target + 1 - used > groups ? target + 1 - groups : used;
    for (uint64_t group = first > groups ? first : groups; group <= target; group++)
        if (TimeSeries_ClearPlace(series, group) != 0)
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
    uint8_t group[TIMESERIES_MAX_GROUP];
    if (TimeSeries_LoadGroup(series, slot->groupOffset, group) != 1)
        return 0;
    return (group[TimeSeries_Bits(series)] >> slot->bit) & 1;
}

/* The wall clock is taken at the first value of a run, and moved on by the
 * monotonic clock from then on: a value stamped further past that than the
 * slack is a wall clock that jumped, and taking it would zero a ring or put
 * the series' end years ahead. Values of any time up to there (history,
 * tomorrow's prices) go in. 0 it may go in, -1 refused (said once until a
 * value goes in again). */
static int TimeSeries_CheckReach(TimeSeries *series, uint64_t time, uint64_t monotonic)
{
    if (!series->reachTime)
        return 0;
    uint64_t passed = monotonic > series->reachMonotonic ? monotonic - series->reachMonotonic : 0;
    uint64_t clock, reach;
    if (__builtin_add_overflow(series->reachTime, passed, &clock) ||
        __builtin_add_overflow(clock, TIMESERIES_REACH_SLACK_MS, &reach) || time <= reach)
        return 0;
    if (!series->reachWarned)
        NLOG_WRN(TAG, "%s: a value for %llu lies %llu ms past what the clock can read since this run began "
                      "(%llu); the wall clock jumped, values are refused until it is back",
                 series->path, (unsigned long long)time, (unsigned long long)(time - clock),
                 (unsigned long long)clock);
    series->reachWarned = 1;
    return -1;
}

static void TimeSeries_NoteReach(TimeSeries *series, uint64_t wall, uint64_t monotonic)
{
    series->reachWarned = 0;
    if (series->reachTime)
        return;
    series->reachTime = wall;
    series->reachMonotonic = monotonic;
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
    uint64_t wall = SystemTimeMS(NULL);
    if (t == 0) {
        if (!g_SystemTimeMS_IsSet)
            return -3;
        t = wall;
    }
    uint64_t monotonic = SystemMonotonicMS(NULL);
    if (TimeSeries_CheckReach(series, t, monotonic) != 0)
        return -3;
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
    if (g_SystemTimeMS_IsSet)
        TimeSeries_NoteReach(series, wall, monotonic);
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

/* Ring places from the slot's group down to the last place the file
 * holds read as empty: how many whole groups below the slot's own that
 * covers (0 when the file holds the place). */
static uint64_t TimeSeries_GroupsPastFile(const TimeSeries *series, const TimeSeriesSlot *slot)
{
    if (!series->ringSlots)
        return 0;
    uint64_t group = TimeSeries_GroupSize(series);
    uint64_t place = (slot->groupOffset - series->dataOffset) / group;
    uint64_t size = series->storage.size;
    uint64_t held = size > series->dataOffset ? (size - series->dataOffset + group - 1) / group : 0;
    return place >= held ? place - held : 0;
}

/* Slots from an empty one that a mode-1 search passes over in one step:
 * the rest of its group down to a lower value, and past a group the file
 * does not hold, every place down to the last one it holds. So a search
 * costs at most a step per group the file holds, whatever the header says. */
static uint64_t TimeSeries_PassOver(const TimeSeries *series, const TimeSeriesSlot *slot, uint8_t validMask,
                                    int pastEnd)
{
    uint64_t run = TimeSeries_EmptyRun(validMask, slot->bit);
    if (pastEnd)
        run += TimeSeries_GroupsPastFile(series, slot) * TIMESERIES_GROUP_SLOTS;
    return run;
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
        uint8_t validMask;
        int result = TimeSeries_ReadValue(series, &slot, value, &validMask, mode == 1);
        if (result == 0) {
            (*count)++;
            *time = slot.slotTime;
            return 0;
        }
        if (mode != 1 || result < 0) {
            (*count)++;
            return -3;
        }
        uint64_t run = TimeSeries_PassOver(series, &slot, validMask, result == 1);
        if (budget && run > budget - *count)
            run = budget - *count;
        *count = run > UINT32_MAX - *count ? UINT32_MAX : *count + (uint32_t)run;
        if (run > slot.slot)
            return -4;
        t = slot.slotTime - run * series->interval;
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
