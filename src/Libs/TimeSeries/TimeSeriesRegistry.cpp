/*
 * Counts the holds on each open series in one linked list and mirrors the descriptors of the open
 * files in a flat table for the signal handler. Acquire finds the record or opens it, and Release
 * closes it with the last hold; both opening and closing rebuild the table afterwards. The handler
 * reads only that table and the sync function pointer, never the list. Dispose empties the table
 * first and then closes whatever is still open.
 */
#include "TimeSeriesRegistry.h"

#include "Libs/NLog/NLog.h"
#include "Libs/WAllocator/WAllocator.h"

#include <atomic>
#include <signal.h>
#include <string.h>
#include <unistd.h>

static const char *TAG = "TimeSeriesRegistry";

TimeSeriesRegistry *g_TimeSeriesRegistry = NULL;
int (*g_TimeSeriesRegistry_SignalSync)(int fd) = fsync;

/* The descriptors the signal handler syncs. The handler may interrupt any
 * change of the list, so it never walks it: it reads this table, which is
 * rebuilt whole and swapped in with one atomic store, and freed only after
 * the swap (the handler runs to its end before the interrupted code goes
 * on, so it never sees a freed table). */
typedef struct TimeSeriesSignalTable {
    // The number of descriptors filled in, which can be lower than the number of open series, as
    // those without a descriptor are left out.
    int32_t count;
    int descriptors[1];
} TimeSeriesSignalTable;

static std::atomic<TimeSeriesSignalTable *> s_SignalTable{nullptr};
// The value 2 means lock-free in every case. An atomic built on a lock could hang the process if
// the signal arrived while the interrupted code held that lock.
static_assert(ATOMIC_POINTER_LOCK_FREE == 2, "the signal handler needs a lock-free pointer");

static const int s_Signals[] = {SIGINT, SIGTERM, SIGHUP};

static void TimeSeriesRegistry_SignalHandler(int signal)
{
    // Loaded once, so the count and the descriptors come from the same table. It is NULL before
    // the first series is opened and after Dispose, and the loop then does nothing.
    TimeSeriesSignalTable *table = s_SignalTable.load();
    for (int32_t i = 0; table && i < table->count; i++)
        g_TimeSeriesRegistry_SignalSync(table->descriptors[i]);
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    // Without the default action back in place, raise would lead into this handler again. The
    // signal is blocked while its handler runs, so the raised one takes effect on return and the
    // process ends as killed by that signal.
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, NULL);
    raise(signal);
}

/* Only a signal nobody has claimed: an ignored one or one with a handler
 * of its own is left alone. */
static void TimeSeriesRegistry_InstallSignal(int signal)
{
    struct sigaction current;
    // With NULL as the new action, sigaction only reports the current one.
    if (sigaction(signal, NULL, &current) != 0)
        return;
    // SA_SIGINFO is tested first because sa_handler is not the valid member when it is set. After
    // a Dispose and a new Initialize, this finds the registry's own handler still installed and
    // leaves it.
    if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL)
        return;
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = TimeSeriesRegistry_SignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(signal, &action, NULL);
}

static void TimeSeriesRegistry_SwapTable(TimeSeriesSignalTable *table)
{
    TimeSeriesSignalTable *old = s_SignalTable.exchange(table);
    WAllocator_Free(old);
}

/* After every change of the open files. When memory is short the old table
 * stays: a stale descriptor costs the handler one failed fsync. */
static void TimeSeriesRegistry_RebuildTable(void)
{
    if (!g_TimeSeriesRegistry) {
        TimeSeriesRegistry_SwapTable(NULL);
        return;
    }
    int32_t count = g_TimeSeriesRegistry->entries.count;
    // The struct already holds one descriptor, so 3 entries get room for 4. The zeroed memory
    // starts table->count at 0, and the loop below raises it with each descriptor stored.
    TimeSeriesSignalTable *table = (TimeSeriesSignalTable *)WAllocator_Calloc(
        sizeof(TimeSeriesSignalTable) + sizeof(int) * (size_t)(count > 0 ? count : 0));
    if (!table)
        return;
    for (LinkedListNode *node = g_TimeSeriesRegistry->entries.head; node; node = node->next) {
        TimeSeriesRegistryEntry *entry = (TimeSeriesRegistryEntry *)node->data;
        int descriptor = FileEEPROM_GetDescriptor(&entry->series->storage);
        if (descriptor >= 0)
            table->descriptors[table->count++] = descriptor;
    }
    TimeSeriesRegistry_SwapTable(table);
}

int TimeSeriesRegistry_Initialize(void)
{
    // Acquire calls this every time and stops only on a negative result, so 0 and 1 both let it go
    // on.
    if (g_TimeSeriesRegistry)
        return 1;
    g_TimeSeriesRegistry = (TimeSeriesRegistry *)WAllocator_Calloc(sizeof(TimeSeriesRegistry));
    if (!g_TimeSeriesRegistry)
        return -1;
    LinkedList_Initialize(&g_TimeSeriesRegistry->entries);
    for (int signal : s_Signals)
        TimeSeriesRegistry_InstallSignal(signal);
    return 0;
}

static TimeSeriesRegistryEntry *TimeSeriesRegistry_FindEntry(const char *uuidText)
{
    if (!g_TimeSeriesRegistry || !uuidText)
        return NULL;
    for (LinkedListNode *node = g_TimeSeriesRegistry->entries.head; node; node = node->next) {
        TimeSeriesRegistryEntry *entry = (TimeSeriesRegistryEntry *)node->data;
        if (strcmp(entry->id.text, uuidText) == 0)
            return entry;
    }
    return NULL;
}

static int TimeSeriesRegistry_Hold(TimeSeriesRegistryEntry *entry, uint8_t writer)
{
    // A writer shuts out only another writer: readers may join while it holds the series, and it
    // may join while they do.
    if (writer) {
        if (entry->writer)
            return -1;
        entry->writer = 1;
    } else {
        entry->readers++;
    }
    return 0;
}

/* Opens the series and enters it with one hold: its open result, or -2. */
static int TimeSeriesRegistry_Open(const char *uuidText, uint8_t writer, TimeSeries **out)
{
    TimeSeries *series = NULL;
    int result = TimeSeries_InitializePtr(uuidText, &series);
    // Only negative results are failures; 1, a new empty file, goes through to the caller, who has
    // to format it.
    if (result < 0) {
        NLOG_ERR(TAG, "TimeSeriesRegistry: Failed to open TimeSeries %s: %i", uuidText, result);
        return -2;
    }
    TimeSeriesRegistryEntry *entry = (TimeSeriesRegistryEntry *)WAllocator_Calloc(sizeof(*entry));
    // On failure the series is closed again, as no entry is left to own it.
    if (!entry || LinkedList_AddLast(&g_TimeSeriesRegistry->entries, entry) != 0) {
        WAllocator_Free(entry);
        TimeSeries_DisposePtr(&series);
        return -2;
    }
    entry->series = series;
    // The key comes from the opened series, not from the caller's text.
    uuid_Copy(&entry->id, &series->id);
    // Cannot be refused, since the zeroed entry has no writer yet.
    TimeSeriesRegistry_Hold(entry, writer);
    // Has to follow the assignment of entry->series, because the rebuild reads the storage of
    // every entry in the list.
    TimeSeriesRegistry_RebuildTable();
    *out = series;
    return result;
}

int TimeSeriesRegistry_Acquire(const char *uuidText, uint8_t writer, TimeSeries **out)
{
    if (!uuidText || !out)
        return -3;
    if (TimeSeriesRegistry_Initialize() < 0)
        return -2;
    TimeSeriesRegistryEntry *entry = TimeSeriesRegistry_FindEntry(uuidText);
    if (!entry)
        return TimeSeriesRegistry_Open(uuidText, writer, out);
    // A refused writer leaves *out untouched and the entry's counts as they were.
    if (TimeSeriesRegistry_Hold(entry, writer) != 0)
        return -1;
    *out = entry->series;
    return 0;
}

int TimeSeriesRegistry_Release(const char *uuidText, uint8_t writer)
{
    if (!uuidText)
        return -1;
    TimeSeriesRegistryEntry *entry = TimeSeriesRegistry_FindEntry(uuidText);
    if (!entry) {
        NLOG_ERR(TAG, "TimeSeriesRegistry: Release for unknown UUID %s", uuidText);
        return -1;
    }
    // Giving back a hold of a kind that is not held changes nothing. With one writer and two
    // readers, the series stays open through the first two releases, in whatever order, and closes
    // on the third.
    if (writer) {
        if (!entry->writer)
            return -2;
        entry->writer = 0;
    } else {
        if (entry->readers <= 0)
            return -3;
        entry->readers--;
    }
    if (entry->writer || entry->readers > 0)
        return 0;
    // Taken off the list first, because the rebuild walks the list and would otherwise put this
    // descriptor back in the table.
    LinkedList_Remove(&g_TimeSeriesRegistry->entries, entry);
    /* out of the handler's table before its descriptor is closed */
    TimeSeriesRegistry_RebuildTable();
    TimeSeries_DisposePtr(&entry->series);
    WAllocator_Free(entry);
    return 0;
}

int TimeSeriesRegistry_Find(const char *uuidText, TimeSeries **out)
{
    TimeSeriesRegistryEntry *entry = TimeSeriesRegistry_FindEntry(uuidText);
    if (!entry)
        return 1;
    // The pointer is borrowed: it ends with the last hold, which this call does not add to. When
    // the series is not open, *out is left as it was.
    if (out)
        *out = entry->series;
    return 0;
}

int TimeSeriesRegistry_HasWriter(const char *uuidText)
{
    TimeSeriesRegistryEntry *entry = TimeSeriesRegistry_FindEntry(uuidText);
    return entry && entry->writer ? 1 : 0;
}

void TimeSeriesRegistry_FlushAll(void)
{
    if (!g_TimeSeriesRegistry)
        return;
    // Results are not looked at, so one series that fails to sync does not keep the rest from
    // being tried.
    for (LinkedListNode *node = g_TimeSeriesRegistry->entries.head; node; node = node->next)
        TimeSeries_Sync(((TimeSeriesRegistryEntry *)node->data)->series);
}

void TimeSeriesRegistry_Dispose(void)
{
    if (!g_TimeSeriesRegistry)
        return;
    // Emptied before the first file is closed, so a signal during the loop finds no descriptor
    // that is already closed.
    TimeSeriesRegistry_SwapTable(NULL);
    TimeSeriesRegistryEntry *entry;
    // Closes each series whatever holds remain, so pointers handed out by Acquire or Find end
    // here.
    while ((entry = (TimeSeriesRegistryEntry *)LinkedList_RemoveFirst(&g_TimeSeriesRegistry->entries))) {
        NLOG_WRN(TAG, "Dangling entry for %s at shutdown (writer=%i, readers=%i)", entry->id.text,
                 entry->writer, entry->readers);
        TimeSeries_DisposePtr(&entry->series);
        WAllocator_Free(entry);
    }
    LinkedList_Dispose(&g_TimeSeriesRegistry->entries);
    WAllocator_Free(g_TimeSeriesRegistry);
    // NULL again, so a later Initialize or Acquire builds a fresh registry.
    g_TimeSeriesRegistry = NULL;
}
