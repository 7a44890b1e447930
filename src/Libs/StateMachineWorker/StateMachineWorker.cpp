/*
 * Runs cooperative tasks from a caller's loop: one StateMachineWorker_Work call goes through the
 * priority tasks and then gives a turn to one ordinary task. A cursor in the global worker
 * remembers the next ordinary task, and its reaching NULL marks the end of a cycle, when the
 * throttle measures, the idle function runs and statistics may be closed. Callbacks run to
 * completion on the calling thread, so a slow one delays the rest. Deletion just sets a flag, and
 * the worker frees the task when it next reaches it. StateMachineWorker_Initialize must come
 * first, since it zeroes the whole worker.
 */
#include "Libs/StateMachineWorker/StateMachineWorker.h"

#include "Libs/SystemTime/SystemTime.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Platform/Platform.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

StateMachineWorker g_StateMachineWorker;

/* A sleep below this is never shortened further, so the loop always yields. */
static constexpr uint32_t THROTTLE_MIN_REDUCIBLE = 11;
static constexpr uint32_t THROTTLE_START_MICROS = 100;
static constexpr uint32_t STATS_TEXT_CAPACITY = 1024;
static constexpr uint32_t STATS_WINDOW = 60;
static constexpr uint32_t STATS_AVG_SECONDS = 10;

/* Processor time of the process in clock() ticks (microseconds). Read as a
 * 64-bit count, so it does not wrap between the two readings of a call. */
static int64_t StateMachineWorker_CpuNow(void)
{
    struct timespec ts;
    if (g_PlatformClock.GetTime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0)
        return 0;
    // Whole microseconds: 2 s and 500000 ns give 2000500.
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

/* A reading that went backwards (a failed read) counts nothing, and the sum
 * saturates instead of overflowing when a statistics second runs long. */
static void StateMachineWorker_AddTicks(int32_t *sum, int64_t ticks)
{
    if (ticks <= 0)
        return;
    // Added in 64 bits so that the sum itself cannot overflow before it is compared. The cap of
    // INT32_MAX microseconds is about 2147 s of processor time.
    int64_t total = (int64_t)*sum + ticks;
    *sum = total > INT32_MAX ? INT32_MAX : (int32_t)total;
}

static void StateMachineWorker_ClearConsole(void)
{
    if (system("clear") == -1)
        return;
}

static void StateMachineWorker_FreeTask(StateMachineTask *task)
{
    wString_Dispose(&task->name);
    WAllocator_Free(task);
}

// Frees the tasks along with the list, whether or not they were flagged as deleted, so task
// pointers held elsewhere are invalid afterwards.
static void StateMachineWorker_FreeList(LinkedList *list)
{
    StateMachineTask *task;
    while ((task = (StateMachineTask *)LinkedList_RemoveFirst(list)) != NULL)
        StateMachineWorker_FreeTask(task);
    LinkedList_Dispose(list);
}

int StateMachineWorker_Initialize(void)
{
    StateMachineWorker *w = &g_StateMachineWorker;
    // This also clears the disposed flag, so the worker can run again after a
    // StateMachineWorker_Dispose. Tasks still in the lists would be lost, not freed.
    memset(w, 0, sizeof(*w));
    LinkedList_Initialize(&w->tasks);
    LinkedList_Initialize(&w->prioTasks);
    w->nextStatsSecond = SystemMonotonic() + 1;
    return wString_Initialize(&w->statsText, STATS_TEXT_CAPACITY);
}

void StateMachineWorker_SetThrottle(int enabled, int targetRate, int tolerance, int step, uint64_t period)
{
    StateMachineWorker *w = &g_StateMachineWorker;
    // Switching off zeroes the settings too, so a later enable starts from its own arguments and
    // not from a sleep learned earlier.
    if (!enabled) {
        w->throttleEnabled = 0;
        w->targetRate = 0;
        w->period = 0;
        w->tolerance = 0;
        w->step = 0;
        w->nextMeasure = 0;
        w->cycleCount = 0;
        w->sleepMicros = 0;
        return;
    }
    w->targetRate = targetRate;
    w->tolerance = tolerance;
    w->step = step;
    w->period = period;
    // The first measurement waits a full period, because the rate is computed as if exactly one
    // period had been counted.
    w->nextMeasure = SystemMonotonicMS(NULL) + period;
    w->sleepMicros = THROTTLE_START_MICROS;
    w->cycleCount = 0;
    w->throttleEnabled = 1;
}

void StateMachineWorker_SetIdleFunc(StateMachineIdleFunc func)
{
    g_StateMachineWorker.idleFunc = func;
}

void StateMachineWorker_EnableStats(void)
{
    StateMachineWorker_ClearConsole();
    g_StateMachineWorker.statsEnabled = 1;
    g_StateMachineWorker.statsPrint = 1;
}

void StateMachineWorker_DisableStats(void)
{
    g_StateMachineWorker.statsEnabled = 0;
    g_StateMachineWorker.statsPrint = 0;
    StateMachineWorker_ClearConsole();
}

void StateMachineWorker_ToggleStats(void)
{
    if (g_StateMachineWorker.statsEnabled == 1)
        StateMachineWorker_DisableStats();
    else
        StateMachineWorker_EnableStats();
}

// Builds a task that is in no list yet; StateMachineWorker_AddTask takes it over. The name becomes
// "name/text" when text is not empty, otherwise just name. A failure on the way frees what was
// made and returns NULL.
static StateMachineTask *StateMachineWorker_NewTask(void *ctx, StateMachineTaskFunc callback, const char *name, const char *text)
{
    if (!name)
        name = "";
    StateMachineTask *task = (StateMachineTask *)WAllocator_Calloc(sizeof(StateMachineTask));
    if (!task)
        return NULL;
    task->ctx = ctx;
    task->context = ctx;
    task->callback = callback;
    if (wString_Initialize(&task->name, (uint32_t)strlen(name) + 4) != 0) {
        WAllocator_Free(task);
        return NULL;
    }
    int rc = (text && text[0]) ? wString_sprintf(&task->name, "%s/%s", name, text) : wString_Put(&task->name, name);
    if (rc != 0) {
        StateMachineWorker_FreeTask(task);
        return NULL;
    }
    return task;
}

// Takes ownership of the task: if it cannot be appended it is freed here. NULL is passed through,
// so the result of StateMachineWorker_NewTask can be handed in unchecked.
static StateMachineTask *StateMachineWorker_AddTask(LinkedList *list, StateMachineTask *task)
{
    if (!task)
        return NULL;
    if (LinkedList_AddLast(list, task) != 0) {
        StateMachineWorker_FreeTask(task);
        return NULL;
    }
    // Ordinary and priority tasks draw from the same counter, so an id is not shared between the
    // two lists.
    task->id = g_StateMachineWorker.nextTaskId++;
    return task;
}

StateMachineTask *StateMachineWorker_CreateTask(void *ctx, StateMachineTaskFunc callback, const char *name, const char *text)
{
    return StateMachineWorker_AddTask(&g_StateMachineWorker.tasks,
                                      StateMachineWorker_NewTask(ctx, callback, name, text));
}

StateMachineTask *StateMachineWorker_CreatePrio(void *ctx, StateMachineTaskFunc callback)
{
    return StateMachineWorker_AddTask(&g_StateMachineWorker.prioTasks,
                                      StateMachineWorker_NewTask(ctx, callback, "", NULL));
}

// A duration of 0 does not mean "no pause": it suspends the task until it is resumed. Other values
// count from the current monotonic time, so changes of the wall clock do not move the end.
void StateMachineWorker_SuspendTask(StateMachineTask *task, uint64_t ms)
{
    if (!task)
        return;
    task->suspendUntilMono = ms ? SystemMonotonicMS(NULL) + ms : STATEMACHINE_SUSPEND_FOREVER;
}

void StateMachineWorker_SuspendTaskUntil(StateMachineTask *task, uint64_t wallMs)
{
    if (!task)
        return;
    // The monotonic limit is set to the forever value because a nonzero one is what marks a task
    // as suspended; the wall time then decides the wake-up. A wallMs of 0 is ignored by
    // StateMachineWorker_StillSuspended, which leaves the task waiting for a resume.
    task->suspendUntilMono = STATEMACHINE_SUSPEND_FOREVER;
    task->suspendUntilWall = wallMs;
}

void StateMachineWorker_ResumeTask(StateMachineTask *task)
{
    if (!task || task->suspendUntilMono == 0)
        return;
    task->suspendUntilMono = 0;
    task->suspendUntilWall = 0;
}

// Only flags the task, so a callback may delete itself while it is still running. The memory goes
// when the worker next visits the task, and the pointer must not be used after that.
void StateMachineWorker_DeleteTask(StateMachineTask *task)
{
    if (task)
        task->deleted = 1;
}

void StateMachineWorker_Abort(StateMachineTask *task)
{
    StateMachineWorker_DeleteTask(task);
}

static void StateMachineWorker_RunPrio(uint64_t now)
{
    LinkedList *list = &g_StateMachineWorker.prioTasks;
    LinkedListNode *node = LinkedList_GetFirstNode(list);
    while (node) {
        /* the successor is taken first, so a call may append or delete */
        LinkedListNode *next = node->next;
        StateMachineTask *task = (StateMachineTask *)node->data;
        if (task->deleted) {
            LinkedList_Remove(list, task);
            StateMachineWorker_FreeTask(task);
        } else {
            // Priority tasks are called directly: suspension is not looked at, and their processor
            // time is not part of the statistics.
            task->callback(task, now);
        }
        node = next;
    }
}

static uint8_t StateMachineWorker_StillSuspended(StateMachineTask *task, uint64_t now, uint64_t wall)
{
    if (task->suspendUntilMono == 0)
        return 0;
    // Whichever limit is reached first wakes the task. The monotonic one counts on equality, the
    // wall one only once it has passed: a wall limit of 5000 wakes at 5001. Both are cleared so
    // that the next turn takes the short way out above.
    if (now >= task->suspendUntilMono || (task->suspendUntilWall != 0 && wall > task->suspendUntilWall)) {
        task->suspendUntilMono = 0;
        task->suspendUntilWall = 0;
        return 0;
    }
    return 1;
}

static void StateMachineWorker_Call(StateMachineTask *task, uint64_t now)
{
    StateMachineWorker *w = &g_StateMachineWorker;
    // The clock is read only while statistics are on, which spares two clock readings per turn
    // otherwise.
    if (!w->statsEnabled) {
        task->callback(task, now);
        return;
    }
    int64_t before = StateMachineWorker_CpuNow();
    task->callback(task, now);
    int64_t ticks = StateMachineWorker_CpuNow() - before;
    StateMachineWorker_AddTicks(&task->cpuTicks, ticks);
    StateMachineWorker_AddTicks(&w->cpuTotal, ticks);
}

/* One ordinary task's turn. The cursor moves on before the call, so the
 * callback may delete itself or append tasks; a task appended during the
 * last call of a cycle is reached in the next cycle. */
static void StateMachineWorker_RunOrdinary(uint64_t now, uint64_t wall)
{
    StateMachineWorker *w = &g_StateMachineWorker;
    LinkedListNode *node = w->cursor;
    // A NULL successor is kept as it is: StateMachineWorker_Work reads it as the end of the cycle
    // and starts again from the first node on its next call.
    w->cursor = node->next;
    StateMachineTask *task = (StateMachineTask *)node->data;
    // Tested before the suspension, so a task deleted while suspended forever is still freed.
    if (task->deleted) {
        LinkedList_Remove(&w->tasks, task);
        StateMachineWorker_FreeTask(task);
        return;
    }
    if (StateMachineWorker_StillSuspended(task, now, wall))
        return;
    StateMachineWorker_Call(task, now);
}

/* The rate is taken over the configured period, not the time that really
 * passed, and only at the end of a cycle. */
static void StateMachineWorker_Measure(uint64_t now)
{
    StateMachineWorker *w = &g_StateMachineWorker;
    w->cycleCount++;
    if (now < w->nextMeasure)
        return;
    w->nextMeasure = now + w->period;
    // Cycles per second from a period in milliseconds: 5000 cycles in a period of 2000 give 2500.
    // With a target of 2000 and a tolerance of 100 the difference of 500 is too large, and the
    // sleep grows by one step.
    float rate = (float)w->cycleCount / ((float)w->period / 1000.0f);
    w->cycleCount = 0;
    float diff = rate - (float)w->targetRate;
    if (diff < 0)
        diff = -diff;
    if (diff <= (float)w->tolerance)
        return;
    // Signed 64-bit arithmetic lets the result go below zero or above the unsigned range before it
    // is clamped: 11 less a step of 20 is -9, which becomes 0.
    int64_t sleep = w->sleepMicros;
    if ((float)w->targetRate > rate) {
        if (w->sleepMicros < THROTTLE_MIN_REDUCIBLE)
            return;
        sleep -= w->step;
    } else {
        sleep += w->step;
    }
    /* an unsigned sleep must not wrap to an hour-long one */
    if (sleep < 0)
        sleep = 0;
    w->sleepMicros = sleep > (int64_t)UINT32_MAX ? UINT32_MAX : (uint32_t)sleep;
}

// The sleep follows each ordinary turn, not each cycle, so its effect on the cycle rate grows with
// the number of tasks. When an idle function is set nothing sleeps here; the measuring still goes
// on.
static void StateMachineWorker_Throttle(uint64_t now, uint8_t cycleDone)
{
    StateMachineWorker *w = &g_StateMachineWorker;
    if (w->throttleEnabled == 1) {
        if (cycleDone)
            StateMachineWorker_Measure(now);
        if (!w->idleFunc)
            g_PlatformClock.Sleep(w->sleepMicros);
        return;
    }
    if (!w->idleFunc)
        g_PlatformClock.Sleep(0);
}

static void StateMachineWorker_CloseSecondCounters(void)
{
    StateMachineWorker *w = &g_StateMachineWorker;
    w->cyclesPerSecond = w->cyclesThisSecond;
    w->stepsPerSecond = w->stepsThisSecond;
    w->avgSum += w->stepsPerSecond;
    w->avgSamples++;
    // The average is taken once the count exceeds the constant, thus at the eleventh sample, and
    // divides by the real count. Sum and count then restart, and the old average stays on show
    // meanwhile.
    if (w->avgSamples > STATS_AVG_SECONDS) {
        w->avgStepsPerSecond = w->avgSum / w->avgSamples;
        // Zero is reserved for "no average yet", which the report prints as a question mark.
        if (w->avgStepsPerSecond == 0)
            w->avgStepsPerSecond = 1;
        w->avgSum = 0;
        w->avgSamples = 0;
    }
    w->cyclesThisSecond = 0;
    w->stepsThisSecond = 0;
}

static void StateMachineWorker_TaskLine(StateMachineTask *task, float *sumAct, float *sumAvg, float *sumMax)
{
    StateMachineWorker *w = &g_StateMachineWorker;
    // The share is relative to the time of the ordinary tasks, not to the whole second: 250 ticks
    // of a total of 1000 give 25%. The test for less than one tick also keeps a total of 0 out of
    // the division.
    task->act = task->cpuTicks < 1 ? 0.0f : (float)task->cpuTicks / (float)w->cpuTotal * 100.0f;
    if (task->act > task->maxWindow)
        task->maxWindow = task->act;
    if (task->act > task->maxShown)
        task->maxShown = task->act;
    task->sum += task->act;
    task->samples++;
    // After 60 samples the average is renewed; until the first time it shows 0. The shown maximum
    // drops to that of the window just closed, and the new window is seeded with the current
    // share, so a spike stays visible until a full window has passed without it.
    if (task->samples >= STATS_WINDOW) {
        task->avg = task->sum / (float)task->samples;
        task->sum = 0;
        task->samples = 0;
        task->maxShown = task->maxWindow;
        task->maxWindow = task->act;
    }
    const char *name = task->name.text && task->name.text[0] ? task->name.text : "NoName";
    wString_sprintf(&w->statsText, "T%03u:\t%05.2f%%\t%05.2f%%\t\t%05.2f%%\t\t%s\r\n",
                    (unsigned)task->id, (double)task->act, (double)task->avg, (double)task->maxShown, name);
    // Restarted per report, as StateMachineWorker_Statistics does with the total; the two must
    // cover the same span for the shares to be right.
    task->cpuTicks = 0;
    *sumAct += task->act;
    *sumAvg += task->avg;
    *sumMax += task->maxShown;
}

static void StateMachineWorker_BuildStats(void)
{
    StateMachineWorker *w = &g_StateMachineWorker;
    wString *text = &w->statsText;
    wString_Clear(text);
    wString_sprintf(text, "Main: %u/s                   \r\n", w->stepsPerSecond);
    if (w->avgStepsPerSecond)
        wString_sprintf(text, "Avg: %u/s                   \r\n", w->avgStepsPerSecond);
    else
        wString_Put(text, "Avg: ?/s                   \r\n");
    if (w->throttleEnabled)
        wString_sprintf(text, "Throttling: %i (%2.3fms)\r\n", w->targetRate, w->sleepMicros / 1000.0);
    else
        wString_Put(text, "Throttling: OFF\r\n");
    wString_sprintf(text, "---------------- Tasks (%u/s) ----------------\r\n", w->cyclesPerSecond);
    wString_Put(text, "ID\tACT\tAVG (60s)\tMAX (60s)\tNAME\r\n");

    float sumAct = 0, sumAvg = 0, sumMax = 0;
    // Runs even when nothing is to be printed, because the lines also advance the averages and
    // reset the tick counts of the tasks.
    for (LinkedListNode *node = LinkedList_GetFirstNode(&w->tasks); node; node = node->next)
        StateMachineWorker_TaskLine((StateMachineTask *)node->data, &sumAct, &sumAvg, &sumMax);

    if (w->statsPrint != 1)
        return;
    wString_sprintf(text, "     \t%05.2f%%\t%05.2f%%\t\t%05.2f%%\r\n", (double)sumAct, (double)sumAvg, (double)sumMax);
    wString_Put(text, "----------------------------------------------\r\n");
    StateMachineWorker_ClearConsole();
    printf("%s", text->text ? text->text : "");
    fflush(stdout);
}

// A step is one ordinary turn and a cycle one pass through the list. The second is closed at the
// end of a cycle, so a long cycle can stretch it: with 13 as the next second, a cycle ending at
// 12999 ms waits and one ending at 13004 ms reports and sets 14.
static void StateMachineWorker_Statistics(uint64_t now, uint8_t cycleDone)
{
    StateMachineWorker *w = &g_StateMachineWorker;
    w->stepsThisSecond++;
    if (!cycleDone)
        return;
    w->cyclesThisSecond++;
    uint32_t second = (uint32_t)(now / 1000);
    if (second < w->nextStatsSecond)
        return;
    StateMachineWorker_CloseSecondCounters();
    StateMachineWorker_BuildStats();
    // Cleared after the report, which divides by it.
    w->cpuTotal = 0;
    w->nextStatsSecond = second + 1;
}

uint64_t StateMachineWorker_Work(const uint64_t *nowIn)
{
    StateMachineWorker *w = &g_StateMachineWorker;
    if (w->disposed)
        return 0;
    uint64_t now = nowIn ? *nowIn : SystemMonotonicMS(NULL);
    uint64_t wall = SystemTimeMS(NULL);

    StateMachineWorker_RunPrio(now);

    if (!w->cursor)
        w->cursor = LinkedList_GetFirstNode(&w->tasks);
    // Without ordinary tasks the call ends here, so there is no sleep, no idle call and no
    // statistics.
    if (!w->cursor)
        return now;
    StateMachineWorker_RunOrdinary(now, wall);
    uint8_t cycleDone = w->cursor == NULL;

    StateMachineWorker_Throttle(now, cycleDone);
    // The idle function runs once per cycle, after the last task's turn, and does so whether or
    // not throttling is on.
    if (w->idleFunc && cycleDone)
        w->idleFunc(now);
    if (w->statsEnabled == 1)
        StateMachineWorker_Statistics(now, cycleDone);
    return now;
}

void StateMachineWorker_Dispose(void)
{
    StateMachineWorker *w = &g_StateMachineWorker;
    wString_Dispose(&w->statsText);
    StateMachineWorker_FreeList(&w->tasks);
    StateMachineWorker_FreeList(&w->prioTasks);
    // The node it pointed to is gone with the list. The flag set next makes later work calls
    // return 0 before they touch the lists.
    w->cursor = NULL;
    w->disposed = 1;
}
