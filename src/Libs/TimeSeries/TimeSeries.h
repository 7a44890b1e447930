/* A fixed-interval value log on the card: the file "TS/<uuid>.ts" holds at
 * most one ComValue per slot of the interval, counted from the series'
 * start. A series is linear (the file grows as later slots are written) or
 * a ring of a fixed number of slots in which writing past the newest group
 * drops the oldest.
 *
 * File layout (a stored format, big-endian): a 68-byte header of version 3
 * (version, uuid, start, end, interval, ring slots, ring offset, type, unit,
 * CRC-16/X-25 of bytes 1..65), or the 52-byte header of versions 1 and 2
 * without the ring fields, which is always written back in that layout.
 * Then groups of eight slots: the eight values (W bits each, W the type's
 * bit size), the valid mask and a second mask, one bit per slot. A new
 * value and its masks go out in one pwrite when they share a 512-byte
 * sector (which the card writes whole or not at all), else the value is
 * synced before its valid bit is written; either way a power cut leaves a
 * slot empty or holding a value that was written, and a stored value is
 * synced before SetValue returns.
 *
 * Reads take whole groups: one pread fills a window of groups (ahead of a
 * forward read, behind a backward search), and later slots of it cost no
 * call. The window belongs to the record and every write through the record
 * goes into it too; the registry keeps one record per series, so it never
 * goes stale.
 *
 * A header is checked against the file before it is used: a ring of more
 * than TIMESERIES_MAX_RING_SLOTS slots, a ring file longer than its ring or
 * a ring range that does not fit it counts as damaged. A linear file
 * shorter than its header's end is logged once with the slots missing and
 * used as it is. Searches are bounded by the file: slots past its end are
 * passed over in one step, never one by one.
 *
 * The wall clock at the first value of a run, moved on by the monotonic
 * clock, is what the series can reach: a value stamped further past it than
 * TIMESERIES_REACH_SLACK_MS is a wall clock that jumped; it is refused (-3)
 * with one WRN line until a value within reach is stored again. The first
 * value of a run has no such bound (the controller may have been off for
 * months); a far gap before it
 * costs one write and takes no room (the file system keeps a hole).
 *
 * Offsets are checked 64-bit arithmetic: a slot whose place does not fit a
 * file offset is refused, never wrapped over the header, and a ring never
 * grows past the groups its slot count gives.
 *
 * A series is opened only through the registry (TimeSeriesRegistry.h),
 * which shares one record between its writer and readers. */
#pragma once

#include "Libs/Communication/Buffer.h"
#include "Libs/Communication/ComValue.h"
#include "Libs/FileEEPROM/FileEEPROM.h"
#include "Libs/uuid/uuid.h"

#include <stdint.h>

constexpr uint8_t TIMESERIES_VERSION = 3;
constexpr uint32_t TIMESERIES_HEADER_SIZE = 68;      /* version 3 */
constexpr uint32_t TIMESERIES_HEADER_SIZE_OLD = 52;  /* versions 1 and 2 */
constexpr uint32_t TIMESERIES_UNIT_SIZE = 8;
constexpr uint16_t TIMESERIES_CRC_SEED = 0xFFFF;
constexpr uint32_t TIMESERIES_GROUP_SLOTS = 8;
extern const char *const TIMESERIES_FOLDER;         /* "TS" */
/* The largest ring a header may name: a one-second ring of 136 years. */
constexpr uint64_t TIMESERIES_MAX_RING_SLOTS = 1ULL << 32;
/* How far past the wall clock the run began with (moved on by the
 * monotonic clock) a value may lie: day-ahead prices and a clock set right
 * by a few weeks still go in. */
constexpr uint64_t TIMESERIES_REACH_SLACK_MS = 31ULL * 24 * 3600 * 1000;
/* Bytes of one read window (at least one group). */
constexpr uint32_t TIMESERIES_WINDOW_BYTES = 4096;

typedef struct TimeSeries {
    uuid id;                    /* names the file */
    char *path;                 /* "TS/<uuid>.ts" */
    uint8_t version;            /* 3; 1 or 2 for an older file */
    uint8_t storedId[UUID_SIZE];/* the uuid in the header; kept, never used */
    uint64_t start;             /* wall-clock ms of slot 0 */
    uint64_t end;               /* exclusive end of the stored range */
    uint64_t interval;          /* ms per slot */
    uint64_t ringSlots;         /* 0 linear, else a multiple of 8 */
    uint64_t ringOffset;        /* ring: groups dropped since it was set up */
    uint8_t type;               /* ComValue type code of every value */
    char unit[TIMESERIES_UNIT_SIZE + 1];
    uint16_t crc;               /* of the header as last read or written */
    uint32_t dataOffset;        /* 68, or 52 for the older layout */
    FileEEPROM storage;
    uint8_t *window;            /* groups last read, allocated at the first read; NULL none */
    uint64_t windowOffset;      /* file offset of window[0] */
    uint32_t windowLength;      /* bytes of the window that hold file bytes */
    uint64_t reachTime;         /* wall clock at the first value of this run; 0 none */
    uint64_t reachMonotonic;    /* the monotonic clock then */
    uint8_t reachWarned;        /* a value out of reach was logged */
} TimeSeries;

/* Creates "TS", parses the uuid (exactly 36 characters) and opens the file:
 * 0 an existing sound series, 1 a new or empty file, or one a format was
 * cut short in (only zeros, no longer than a header; every header field 0,
 * data offset 68: format it with TimeSeries_Create), -1 the folder cannot be
 * made, -2 no memory, -3 the file cannot be opened, -4 the header failed its
 * check or does not fit the file (the file is kept as "<path>.corrupt", the
 * uuid is free for a new series), -6 not a uuid. On failure the record holds nothing. */
int TimeSeries_Initialize(TimeSeries *series, const char *uuidText);
/* -1 no memory, -2 any failure above (record freed), else 0 or 1 with the
 * record through out. */
int TimeSeries_InitializePtr(const char *uuidText, TimeSeries **out);

/* An empty linear version-3 series; start 0 means now, aligned down to the
 * interval. 0, -1 the file could not be cut to the header, -2 start 0 while
 * the wall clock has not been set, -3 interval 0. */
int TimeSeries_Create(TimeSeries *series, uint64_t start, uint64_t interval, uint8_t type);
/* An empty ring of ringSlots (rounded up to a multiple of 8; 0 linear);
 * every stored value is gone. -1 interval 0, -2 the file could not be cut,
 * -3 start 0 while the wall clock has not been set or a ring too large for
 * file offsets, else the header write's result. */
int TimeSeries_SetCircular(TimeSeries *series, uint64_t ringSlots, uint64_t start);
int TimeSeries_SetUnit(TimeSeries *series, const char *text);   /* first 8 characters; WriteHeader's result */

/* Stores value in the slot of *time (now when time is NULL or 0).
 * 0 written, 1 the slot held an equal value, 2 it held a value and
 * overwrite was 0 (nothing written), -1 the value's type does not fit,
 * -2 the series' type is above 17, -3 before the start, outside the ring,
 * the wall clock not set for "now", a place past the largest offset, a
 * time out of reach (a clock jump, logged once), or the header write
 * failed, -4 the write failed. On 0..2 *time becomes the
 * slot time. DOUBLE for a FLOAT series (and FLOAT for DOUBLE) is converted. */
int TimeSeries_SetValue(TimeSeries *series, uint64_t *time, const ComValue *value, uint8_t overwrite);

/* Mode 0: the slot of *time only; mode 1: that slot or the latest earlier
 * one holding a value. 0 found (value copied, *time the slot time), 1 the
 * budget of slots ran out (*time the next slot to look at), -1 type above
 * 17, -2 a slot outside the ring, -3 empty (mode 0) or unreadable, -4 the
 * search reached a time before the start. count gets the slots looked at;
 * budget 0 is unlimited. Empty groups are passed over with one mask read,
 * and a search from past the stored end starts at the newest slot. */
int TimeSeries_GetValueBudgeted(TimeSeries *series, uint64_t *time, ComValue *value, uint8_t mode,
                                uint32_t budget, uint32_t *count);
int TimeSeries_GetValue(TimeSeries *series, uint64_t *time, ComValue *value, uint8_t mode);

uint64_t TimeSeries_GetEndTime(TimeSeries *series);
/* Ring: the header's end; linear: start + 8 * interval * (whole groups - 7),
 * start when there are 7 or fewer. */
uint64_t TimeSeries_GetMinEndTime(TimeSeries *series);
/* The monotonic time of the next slot boundary after the wall-clock now. */
uint64_t TimeSeries_GetNextMonTime(TimeSeries *series, uint64_t monotonicNow);

int TimeSeries_WriteHeaderToMemory(TimeSeries *series, uint8_t *out, uint32_t room); /* length, -1 room too small */
int TimeSeries_WriteHeader(TimeSeries *series);     /* 0, -1 serialising failed, -2 short write */
int TimeSeries_ExportHeaderToBuffer(TimeSeries *series, Buffer *buffer);   /* -1, or Buffer_AddBuffer's */
int TimeSeries_ReadHeader(TimeSeries *series);      /* 0, -1 short, -2 version above 3, -3 CRC (logged) */

void TimeSeries_Sync(TimeSeries *series);           /* FileEEPROM_Flush; NULL ignored */
int TimeSeries_Delete(TimeSeries *series);          /* file and side file: 0, -1 (logged) */
void TimeSeries_Dispose(TimeSeries *series);        /* syncs, closes, frees the path */
void TimeSeries_DisposePtr(TimeSeries **series);

/* Copying part of a series into a new one, in steps so a long range never
 * stalls the loop: for every target time t from the range start below its
 * end, in steps of the new interval, the latest source value at or before
 * t is stored in the target at that value's own slot time. */
typedef struct TimeSeriesExport {
    TimeSeries *source;
    TimeSeries *target;
    uint64_t next;              /* the next target time */
    uint64_t end;               /* exclusive end of the range */
    uint64_t step;              /* the new interval */
    uint64_t floor;             /* source values before this are already stored */
    uint64_t cursor;            /* where a search cut short goes on; 0 none */
} TimeSeriesExport;

/* The range is from (at least the source start) to to (at most the source
 * end). 0, -1 empty range or interval 0, -2 creating the target failed. */
int TimeSeries_ExportBegin(TimeSeriesExport *job, TimeSeries *source, uint64_t from, uint64_t to,
                           uint64_t interval, TimeSeries *target);
/* Goes on for at most budget source slots (0 unlimited): 0 done, 1 more to do. */
int TimeSeries_ExportStep(TimeSeriesExport *job, uint32_t budget);
/* The whole copy in one call: 0, -1, -2 as ExportBegin. */
int TimeSeries_Export(TimeSeries *source, uint64_t from, uint64_t to, uint64_t interval, TimeSeries *target);

void TimeSeries_Print(TimeSeries *series);          /* logs only an unknown type */
/* Scales a size in bits for display and returns its unit. */
const char *TimeSeries_BitsToPrint(double *size);
