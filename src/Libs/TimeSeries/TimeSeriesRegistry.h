/* The process-wide table of open series. Each series file is opened once;
 * its one record is handed to one writer and any number of readers and
 * closed (synced) when the last of them gives it back. Callers pass the
 * lower-case uuid text the uuid functions produce; entries are found by
 * comparing it exactly.
 *
 * Once the registry exists, SIGINT, SIGTERM and SIGHUP whose action is
 * still the default end the process through a handler that first commits
 * every open series to the card. The handler does only what a signal
 * handler may: fsync on the descriptors of a table kept beside the list
 * (every write has already flushed its stream), then the default action
 * back and the signal raised again. */
#pragma once

#include "TimeSeries.h"

#include "Libs/LinkedList/LinkedList.h"
#include "Libs/uuid/uuid.h"

#include <stdint.h>

typedef struct TimeSeriesRegistryEntry {
    TimeSeries *series;         /* owned */
    uuid id;                    /* its text is the key */
    int32_t readers;
    uint8_t writer;             /* 1 while a writer holds it */
} TimeSeriesRegistryEntry;

typedef struct TimeSeriesRegistry {
    LinkedList entries;         /* TimeSeriesRegistryEntry, first opened first */
} TimeSeriesRegistry;

/* NULL before the first Initialize or Acquire and after Dispose. */
extern TimeSeriesRegistry *g_TimeSeriesRegistry;

/* What the signal handler syncs each descriptor with (fsync); tests replace
 * it with something equally async-signal-safe. */
extern int (*g_TimeSeriesRegistry_SignalSync)(int fd);

int TimeSeriesRegistry_Initialize(void);        /* 0 created, 1 exists already, -1 no memory */
/* Takes a writer (1) or reader (0) hold and stores the record through out.
 * 0 an existing series, 1 a new empty file the caller must format
 * (TimeSeries_Create, and TimeSeries_SetCircular for a ring) or release,
 * -1 another writer holds it (no hold taken), -2 it cannot be opened
 * (logged; no entry), -3 no text or no out. */
int TimeSeriesRegistry_Acquire(const char *uuidText, uint8_t writer, TimeSeries **out);
/* 0; -1 no text or not open (logged), -2 no writer hold, -3 no reader hold.
 * The last hold closes the series. */
int TimeSeriesRegistry_Release(const char *uuidText, uint8_t writer);
int TimeSeriesRegistry_Find(const char *uuidText, TimeSeries **out);  /* 0 open (no hold taken), 1 not */
int TimeSeriesRegistry_HasWriter(const char *uuidText);              /* 1 open with a writer, else 0 */
void TimeSeriesRegistry_FlushAll(void);         /* fflush and fsync of every open series */
/* Disposes every entry left (each logged as dangling) and the registry;
 * the signal handlers stay and then find nothing to sync. */
void TimeSeriesRegistry_Dispose(void);
