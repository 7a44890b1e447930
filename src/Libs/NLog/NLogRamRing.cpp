/*
 * Keeps the most recent log lines in a fixed 10240-byte ring in memory and replays them into
 * another sink on request. Each write appends one record at head and first drops whole records
 * from tail until the new one fits. A dump walks from tail towards head without removing anything.
 * The logger can reach the ring once Initialize has registered it as a sink.
 */
#include "Libs/NLog/NLog.h"

#include "Libs/NLog/NLogLine.h"
#include "Libs/SystemTime/SystemTime.h"

#include <string.h>

constexpr uint32_t RAMRING_SIZE = 10240;
constexpr uint32_t RAMRING_RECORD_HEADER = NLOG_RECORD_HEADER;
constexpr uint32_t RAMRING_MAX_LINE = RAMRING_SIZE - RAMRING_RECORD_HEADER;

// head equal to tail means either empty or full, and used tells which.
typedef struct NLogRamRing {
    uint8_t data[RAMRING_SIZE];
    uint32_t head;
    uint32_t tail;
    uint32_t used;
    int32_t count;
    uint32_t dropped;
} NLogRamRing;

static NLogRamRing s_Ring;
static char s_RingLine[NLOG_LINE_SIZE];
static char s_DumpLine[NLOG_LINE_SIZE];

NLogSink g_NLog_Sink_RamRing = {"ramring", 0, NLog_Sink_RamRing_Write, NULL, NULL};

// dropped is left alone, so the total survives a reset forced by inconsistent counters.
static void RamRing_Reset(void)
{
    s_Ring.head = 0;
    s_Ring.tail = 0;
    s_Ring.used = 0;
    s_Ring.count = 0;
}

static uint32_t RamRing_LineLength(uint32_t offset)
{
    return NLogRing_LineLength(s_Ring.data, RAMRING_SIZE, offset);
}

/* 0 removed, -1 the counters held no complete record */
static int RamRing_DropOldest(void)
{
    if (s_Ring.count <= 0 || s_Ring.used < RAMRING_RECORD_HEADER)
        return -1;
    uint32_t record = RamRing_LineLength(s_Ring.tail) + RAMRING_RECORD_HEADER;
    if (record > s_Ring.used)
        return -1;
    // With tail at 10238 and a 5-byte line, the record is 8 bytes and the tail wraps to 6.
    s_Ring.tail = (s_Ring.tail + record) % RAMRING_SIZE;
    s_Ring.used -= record;
    s_Ring.count--;
    s_Ring.dropped++;
    return 0;
}

void NLog_Sink_RamRing_Initialize(int32_t minLevel)
{
    g_NLog_Sink_RamRing.minLevel = minLevel;
    RamRing_Reset();
    s_Ring.dropped = 0;
    NLog_AddSink(&g_NLog_Sink_RamRing);
}

void NLog_Sink_RamRing_Write(NLogSink *sink, const NLogEntry *entry)
{
    (void)sink;
    if (!entry)
        return;
    size_t length;
    const char *line = NLog_EntryLine(entry, s_RingLine, sizeof(s_RingLine), &length);
    // A longer line could not fit even an empty ring, so it is counted as dropped before older
    // records are given up for it.
    if (length > RAMRING_MAX_LINE) {
        s_Ring.dropped++;
        return;
    }

    uint32_t record = (uint32_t)length + RAMRING_RECORD_HEADER;
    // With 10200 bytes used, a 50-byte line needs 53 and finds 40, so the oldest records go until
    // 53 are free.
    while (RAMRING_SIZE - s_Ring.used < record) {
        if (RamRing_DropOldest() != 0) {
            RamRing_Reset();
            break;
        }
    }

    NLogRing_PutRecord(s_Ring.data, RAMRING_SIZE, s_Ring.head, entry->level, line, (uint32_t)length);
    s_Ring.head = (s_Ring.head + record) % RAMRING_SIZE;
    s_Ring.used += record;
    s_Ring.count++;
}

int32_t NLog_Sink_RamRing_Count(void)
{
    return s_Ring.count;
}

uint32_t NLog_Sink_RamRing_DroppedCount(void)
{
    return s_Ring.dropped;
}

void NLog_Sink_RamRing_Dump(NLogSink *target, int32_t minLevel)
{
    /* Replaying into the ring itself would overwrite the records being read. */
    if (!target || !target->Write || target == &g_NLog_Sink_RamRing)
        return;

    NLogEntry entry;
    memset(&entry, 0, sizeof(entry));
    // A record holds just level and line, so the replayed entries carry the time of the dump.
    entry.monotonic = SystemMonotonicMS(NULL);
    entry.wall = SystemTimeMS(NULL);
    entry.message = s_DumpLine;

    uint32_t offset = s_Ring.tail;
    uint32_t remaining = s_Ring.used;
    for (int32_t i = 0; i < s_Ring.count; i++) {
        if (remaining < RAMRING_RECORD_HEADER)
            return;
        uint8_t level = s_Ring.data[offset];
        uint32_t length = RamRing_LineLength(offset);
        uint32_t record = length + RAMRING_RECORD_HEADER;
        if (record > remaining)
            return;
        if ((int32_t)level >= minLevel) {
            // Leaves room for the terminator; a longer line is cut, while record still spans all
            // of it.
            uint32_t copy = length < NLOG_LINE_SIZE - 1 ? length : NLOG_LINE_SIZE - 1;
            NLogRing_Get(s_Ring.data, RAMRING_SIZE, (offset + RAMRING_RECORD_HEADER) % RAMRING_SIZE, (uint8_t *)s_DumpLine,
                         copy);
            s_DumpLine[copy] = '\0';
            entry.level = level;
            entry.messageLength = (uint16_t)copy;
            target->Write(target, &entry);
        }
        offset = (offset + record) % RAMRING_SIZE;
        remaining -= record;
    }
}
