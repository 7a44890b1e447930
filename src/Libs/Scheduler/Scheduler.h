/* Timed callbacks. The scheduler keeps a list of entries and calls each one
 * when it falls due, once or repeatedly, on the monotonic or the wall clock,
 * optionally aligned to calendar boundaries (second, minute, hour, UTC day,
 * seven days from a Thursday, thirty days). It runs as the one ordinary
 * task "Scheduler" of the task worker, so the precision of a due time is one
 * cycle of the ordinary tasks.
 *
 * The scheduler owns the entries; a creator keeps the returned entry only as
 * a handle and never frees it. A callback may create entries (also for its
 * own context, to retry) and remove any entry, its own included: an entry
 * removed during its own call is freed once the call has returned.
 *
 * A repeating entry that fell behind by a few intervals runs at consecutive
 * turns until it has caught up, keeping its phase; one that fell behind by
 * SCHEDULER_CATCH_UP_LIMIT intervals or more (a clock step, the wall clock
 * set forward by hours) runs once and resumes at its next phase after now. */
#pragma once

#include <stdint.h>

#include "Libs/LinkedList/LinkedList.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"

/* next is the entry's next due time, 0 when this was its last call. The
 * result is ignored. */
typedef int (*SchedulerCallback)(void *ctx, uint64_t now, uint64_t wall, uint64_t next);

typedef uint8_t SchedulerFlags;
constexpr SchedulerFlags SCHEDULER_FLAG_WALLCLOCK = 0x01;  /* else the monotonic clock */
constexpr SchedulerFlags SCHEDULER_FLAG_REPEAT = 0x02;     /* else one shot */
constexpr SchedulerFlags SCHEDULER_FLAG_ALIGN = 0x04;      /* due times on calendar boundaries */

/* Missed intervals beyond which a repeating entry no longer catches up. */
constexpr uint64_t SCHEDULER_CATCH_UP_LIMIT = 10;

typedef struct SchedulerEntry {
    void *ctx;                  /* the creator's context and the entry's key */
    SchedulerCallback callback;
    uint64_t interval;          /* ms */
    uint64_t due;               /* on the entry's clock; 0 = finished */
    SchedulerFlags flags;
} SchedulerEntry;

typedef struct Scheduler {
    StateMachineTask *task;
    LinkedList entries;         /* SchedulerEntry, creation order */
    SchedulerEntry *calling;    /* the entry whose callback runs now, or NULL */
    uint8_t callingRemoved;     /* 1: calling was removed during its call */
} Scheduler;

/* NULL before Scheduler_Initialize and after Scheduler_Dispose. */
extern Scheduler *g_Scheduler;

int Scheduler_Initialize(void);          /* 0, 1 exists already, -1 no memory, -2 no task */
/* The first due time is the entry's clock now + interval, or with
 * SCHEDULER_FLAG_ALIGN the next aligned boundary. NULL when memory is
 * exhausted, there is no scheduler, callback is NULL, or an aligned entry
 * has interval 0. */
SchedulerEntry *Scheduler_New(void *ctx, SchedulerCallback callback, uint64_t interval, SchedulerFlags flags);
SchedulerEntry *Scheduler_Get(void *ctx);        /* first entry with ctx, or NULL */
int Scheduler_Remove(void *ctx);                 /* first entry with ctx: 0 removed, 1 none */
/* The next boundary after time: the next multiple of interval counted from
 * the start of the shortest calendar period holding interval, at most the
 * end of that period. 0 when interval is 0 or longer than thirty days. */
uint64_t Scheduler_Align(uint64_t time, uint64_t interval);
/* The task's callback: calls the entries that are due. */
int Scheduler_Work(StateMachineTask *task, uint64_t now);
void Scheduler_Dispose(void);                    /* nothing when there is none */
