/* The one cooperative task worker of the process.
 *
 * All work runs as short steps of tasks that the worker calls
 * from the main loop. A step calls every priority task, then the next
 * ordinary task in turn, then sleeps a little so that complete cycles of
 * the ordinary tasks run at about a target rate. Ordinary tasks can be
 * suspended for a time; priority tasks run on every step, whatever their
 * suspension fields hold.
 *
 * The worker owns every task record and its name; the creator owns the
 * context. A deleted task stays valid until the worker reaches it, so an
 * owner clears its handle when it deletes the task and never touches the
 * record afterwards. Callbacks may create, suspend, resume and delete any
 * task, their own included, during their call. */
#pragma once

#include <stdint.h>

#include "Libs/LinkedList/LinkedList.h"
#include "Libs/wString/wString.h"

struct StateMachineTask;

/* Called with the monotonic ms of the current worker step; must return
 * quickly. The result is ignored. */
typedef int (*StateMachineTaskFunc)(struct StateMachineTask *task, uint64_t now);

/* Called with now after every complete cycle of the ordinary tasks; while
 * one is set the worker never sleeps. */
typedef void (*StateMachineIdleFunc)(uint64_t now);

/* suspendUntilMono: all ones = until resumed or until suspendUntilWall passes. */
constexpr uint64_t STATEMACHINE_SUSPEND_FOREVER = UINT64_MAX;

typedef struct StateMachineTask {
    void *ctx;                      /* the creator's context ... */
    void *context;                  /* ... held twice; the worker never changes either */
    uint8_t deleted;                /* 1: never called again, freed when reached */
    StateMachineTaskFunc callback;
    uint64_t suspendUntilMono;      /* 0 runnable; monotonic ms; all ones until resumed */
    uint64_t suspendUntilWall;      /* wall ms, used only while suspendUntilMono != 0; 0 none */
    int32_t cpuTicks;               /* processor ticks (us) in the current statistics second */
    wString name;                   /* "name" or "name/text"; empty for priority tasks */
    int32_t id;                     /* from the worker's counter, shared by both kinds */
    float act;                      /* percent of the ordinary tasks' CPU, last second */
    float maxShown;
    float maxWindow;
    float avg;                      /* mean over the last complete 60-sample window */
    float sum;
    uint32_t samples;
} StateMachineTask;

typedef struct StateMachineWorker {
    LinkedList tasks;               /* ordinary tasks, creation order */
    LinkedList prioTasks;           /* priority tasks, creation order */
    LinkedListNode *cursor;         /* next ordinary task; NULL: start at the head */
    uint8_t statsEnabled;
    uint8_t statsPrint;             /* the screen; set and cleared with statsEnabled */
    uint32_t stepsThisSecond;
    uint32_t cyclesThisSecond;
    uint32_t cyclesPerSecond;
    uint32_t stepsPerSecond;
    uint32_t avgSamples;
    uint32_t avgSum;
    uint32_t avgStepsPerSecond;     /* mean over 11 seconds; 0 none yet */
    int32_t cpuTotal;
    uint32_t nextStatsSecond;       /* monotonic second that closes the statistics second */
    wString statsText;
    uint8_t disposed;
    int32_t nextTaskId;
    StateMachineIdleFunc idleFunc;
    uint8_t throttleEnabled;
    int32_t targetRate;             /* cycles per second */
    uint64_t period;                /* ms between measurements */
    int32_t tolerance;
    int32_t step;                   /* us per correction */
    uint64_t nextMeasure;
    int32_t cycleCount;
    uint32_t sleepMicros;           /* slept after every step */
} StateMachineWorker;

extern StateMachineWorker g_StateMachineWorker;

int StateMachineWorker_Initialize(void);                 /* 0, -1 no memory for statsText */
/* enabled 0 turns the throttle off and clears it; otherwise the sleep
 * starts at 100 us and the first measurement is one period from now. */
void StateMachineWorker_SetThrottle(int enabled, int targetRate, int tolerance, int step, uint64_t period);
void StateMachineWorker_SetIdleFunc(StateMachineIdleFunc func);   /* NULL clears */

/* The statistics screen of the interactive console. */
void StateMachineWorker_EnableStats(void);
void StateMachineWorker_DisableStats(void);
void StateMachineWorker_ToggleStats(void);

/* The task, or NULL when memory runs out (nothing is left behind). text may
 * be NULL or empty; otherwise the name is "name/text". */
StateMachineTask *StateMachineWorker_CreateTask(void *ctx, StateMachineTaskFunc callback, const char *name, const char *text);
StateMachineTask *StateMachineWorker_CreatePrio(void *ctx, StateMachineTaskFunc callback);

/* ms 0 suspends until resumed; otherwise until monotonic now + ms. */
void StateMachineWorker_SuspendTask(StateMachineTask *task, uint64_t ms);
/* Runs again at its first turn after the wall clock has passed wallMs. */
void StateMachineWorker_SuspendTaskUntil(StateMachineTask *task, uint64_t wallMs);
void StateMachineWorker_ResumeTask(StateMachineTask *task);   /* nothing when not suspended */
/* Marks the task; the worker frees it when it reaches it. Safe from the
 * task's own callback. */
void StateMachineWorker_DeleteTask(StateMachineTask *task);
void StateMachineWorker_Abort(StateMachineTask *task);        /* same as DeleteTask */

/* One step; returns its monotonic ms (NULL: read the clock), 0 after Dispose. */
uint64_t StateMachineWorker_Work(const uint64_t *now);
/* Frees every task without calling it; later steps do nothing. */
void StateMachineWorker_Dispose(void);
