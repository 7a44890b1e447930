#include "Libs/Scheduler/Scheduler.h"

#include <stddef.h>

#include "Libs/NLog/NLog.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/WAllocator/WAllocator.h"

static const char *const SCHEDULER_TAG = "Scheduler";

Scheduler *g_Scheduler = NULL;

/* A due time past the end of the 64-bit clock means "never", not a wrap
 * back to the past (which would make the entry due at once). */
static uint64_t Scheduler_AddSaturated(uint64_t time, uint64_t interval)
{
    return interval > UINT64_MAX - time ? UINT64_MAX : time + interval;
}

static uint64_t Scheduler_ClockNow(SchedulerFlags flags, uint64_t now, uint64_t wall)
{
    return (flags & SCHEDULER_FLAG_WALLCLOCK) ? wall : now;
}

int Scheduler_Initialize(void)
{
    if (g_Scheduler != NULL)
        return 1;
    Scheduler *scheduler = (Scheduler *)WAllocator_Alloc(sizeof(Scheduler));
    if (scheduler == NULL)
        return -1;
    LinkedList_Initialize(&scheduler->entries);
    scheduler->calling = NULL;
    scheduler->callingRemoved = 0;
    scheduler->task = StateMachineWorker_CreateTask(scheduler, Scheduler_Work, "Scheduler", NULL);
    if (scheduler->task == NULL) {
        WAllocator_Free(scheduler);
        return -2;
    }
    g_Scheduler = scheduler;
    return 0;
}

uint64_t Scheduler_Align(uint64_t time, uint64_t interval)
{
    static const uint64_t periods[] = {
        1000ULL, 60000ULL, 3600000ULL, 86400000ULL, 604800000ULL, 2592000000ULL,
    };
    /* Without an interval there is no next multiple; the division below
     * would be by zero. */
    if (interval == 0 || interval >= (1ULL << 32))
        return 0;
    uint64_t period = 0;
    for (uint64_t candidate : periods) {
        if (candidate >= interval) {
            period = candidate;
            break;
        }
    }
    if (period == 0)
        return 0;
    uint64_t offset = time % period;
    uint64_t next = (offset / interval + 1) * interval;
    return time - offset + (next < period ? next : period);
}

SchedulerEntry *Scheduler_New(void *ctx, SchedulerCallback callback, uint64_t interval, SchedulerFlags flags)
{
    if (g_Scheduler == NULL || callback == NULL)
        return NULL;
    /* An aligned entry of interval 0 would have no boundary to wait for. */
    if ((flags & SCHEDULER_FLAG_ALIGN) && interval == 0) {
        NLOG_ERR(SCHEDULER_TAG, "Scheduler_New: an aligned entry needs an interval above 0!");
        return NULL;
    }
    SchedulerEntry *entry = (SchedulerEntry *)WAllocator_Alloc(sizeof(SchedulerEntry));
    if (entry == NULL)
        return NULL;
    uint64_t t = (flags & SCHEDULER_FLAG_WALLCLOCK) ? SystemTimeMS(NULL) : SystemMonotonicMS(NULL);
    entry->ctx = ctx;
    entry->callback = callback;
    entry->interval = interval;
    entry->flags = flags;
    entry->due = (flags & SCHEDULER_FLAG_ALIGN) ? Scheduler_Align(t, interval) : Scheduler_AddSaturated(t, interval);
    if (LinkedList_AddLast(&g_Scheduler->entries, entry) != 0) {
        WAllocator_Free(entry);
        return NULL;
    }
    return entry;
}

/* An entry removed during its own call is still in the list until the call
 * returns, but is no longer anyone's entry. */
static SchedulerEntry *Scheduler_Find(void *ctx)
{
    LinkedListNode *node = LinkedList_GetFirstNode(&g_Scheduler->entries);
    for (; node != NULL; node = node->next) {
        SchedulerEntry *entry = (SchedulerEntry *)node->data;
        if (entry == g_Scheduler->calling && g_Scheduler->callingRemoved)
            continue;
        if (entry->ctx == ctx)
            return entry;
    }
    return NULL;
}

SchedulerEntry *Scheduler_Get(void *ctx)
{
    if (g_Scheduler == NULL)
        return NULL;
    return Scheduler_Find(ctx);
}

int Scheduler_Remove(void *ctx)
{
    if (g_Scheduler == NULL)
        return 1;
    SchedulerEntry *entry = Scheduler_Find(ctx);
    if (entry == NULL)
        return 1;
    /* The walk reads the entry and its node after the call returns; it
     * frees the entry then. */
    if (entry == g_Scheduler->calling) {
        g_Scheduler->callingRemoved = 1;
        entry->due = 0;
        return 0;
    }
    LinkedList_Remove(&g_Scheduler->entries, entry);
    WAllocator_Free(entry);
    return 0;
}

/* The due time after a call at t. A repeating entry a few intervals behind
 * keeps its phase and runs at the following turns until it has caught up;
 * far behind, those calls would come one per turn for as long as the clock
 * jumped (hours of calls after the wall clock is first set), so it skips
 * to its next phase after t. */
static uint64_t Scheduler_NextDue(const SchedulerEntry *entry, uint64_t t)
{
    if (!(entry->flags & SCHEDULER_FLAG_REPEAT))
        return 0;
    if (entry->flags & SCHEDULER_FLAG_ALIGN)
        return Scheduler_Align(t, entry->interval);
    if (entry->interval == 0)
        return entry->due;
    uint64_t missed = (t - entry->due) / entry->interval;
    if (missed >= SCHEDULER_CATCH_UP_LIMIT)
        return Scheduler_AddSaturated(entry->due, (missed + 1) * entry->interval);
    return Scheduler_AddSaturated(entry->due, entry->interval);
}

int Scheduler_Work(StateMachineTask *task, uint64_t now)
{
    if (g_Scheduler == NULL || task == NULL || task->ctx != g_Scheduler) {
        NLOG_ERR(SCHEDULER_TAG, "Scheduler_Work: Invalid StateMachineTask context!");
        return 0;
    }
    Scheduler *scheduler = g_Scheduler;
    uint64_t wall = SystemTimeMS(NULL);
    LinkedListNode *node = LinkedList_GetFirstNode(&scheduler->entries);
    while (node != NULL) {
        SchedulerEntry *entry = (SchedulerEntry *)node->data;
        uint64_t t = Scheduler_ClockNow(entry->flags, now, wall);
        if (t < entry->due) {
            node = node->next;
            continue;
        }
        entry->due = Scheduler_NextDue(entry, t);
        scheduler->calling = entry;
        scheduler->callingRemoved = 0;
        entry->callback(entry->ctx, now, wall, entry->due);
        scheduler->calling = NULL;
        scheduler->callingRemoved = 0;
        if (entry->due == 0) {
            /* Freeing ends the turn; the entries after it wait for the next. */
            LinkedList_Remove(&scheduler->entries, entry);
            WAllocator_Free(entry);
            return 0;
        }
        /* Read after the call, so entries it appended are reached as well. */
        node = node->next;
    }
    return 0;
}

void Scheduler_Dispose(void)
{
    Scheduler *scheduler = g_Scheduler;
    if (scheduler == NULL)
        return;
    StateMachineWorker_DeleteTask(scheduler->task);
    void *entry;
    while ((entry = LinkedList_RemoveFirst(&scheduler->entries)) != NULL)
        WAllocator_Free(entry);
    LinkedList_Dispose(&scheduler->entries);
    WAllocator_Free(scheduler);
    g_Scheduler = NULL;
}
