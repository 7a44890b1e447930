/*
 * Keeps the open schedules in one linked list and ties it to a worker task and a client session.
 * Opening looks the uuid up first, so a registered schedule is shared instead of loaded twice.
 * Blocks count their holds on a schedule, and the record is freed either by the last hold given
 * back or by a delete that finds no hold. A held schedule that gets deleted leaves the list but
 * stays allocated, marked so that the last release does not unlink it again.
 */
#include "Libs/wScheduleV2/wSchedulesV2.h"

#include "Libs/Communication/ComValue.h"
#include "Libs/Folder/Folder.h"
#include "Libs/NLog/NLog.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wCom/wComSession.h"
#include "VaruRori.h"

#include <string.h>

static const char *TAG = "wSchedulesV2";

wSchedulesV2 *g_wSchedulesV2 = NULL;

int wSchedulesV2_InitializeGlobal(void)
{
    if (g_wSchedulesV2)
        return 1;
    // The global is set only on success, so after a failure it stays NULL and the next call tries
    // the whole set-up again.
    return wSchedulesV2_Initialize(&g_wSchedulesV2);
}

/* The clients' session; 0, or the spawn's code (-1 when it gave none). */
static int wSchedulesV2_Spawn(wSchedulesV2 *registry)
{
    ComValue channel;
    ComValue_Clear(&channel);
    ComValue_Parse(WSCHEDULESV2_CHANNEL, &channel);
    wComSession *session = NULL;
    // A spawn that reports 0 but hands out no session counts as a failure too, since the handlers
    // below are written through the pointer.
    int result = VaruRori_SpawnSession(&channel, WSCHEDULESV2_UTILIZER, &session);
    if (result != 0 || !session)
        return result != 0 ? result : -1;
    session->handlers.context = registry;
    session->handlers.NextMessage = NULL;
    session->handlers.MessageReceived = NULL;
    session->handlers.JSONMessageReceived = wSchedulesV2_JSON_Received;
    registry->session = session;
    return 0;
}

int wSchedulesV2_Initialize(wSchedulesV2 **out)
{
    // Zeroed memory leaves session NULL until the spawn succeeds, and wSchedulesV2_Dispose tests
    // for that.
    wSchedulesV2 *registry = (wSchedulesV2 *)WAllocator_Calloc(sizeof(*registry));
    if (!registry)
        return -1;
    LinkedList_Initialize(&registry->schedules);
    registry->task = StateMachineWorker_CreateTask(registry, wSchedulesV2_Work, WSCHEDULESV2_TASK_NAME, "");
    if (!registry->task) {
        WAllocator_Free(registry);
        return -2;
    }
    if (Folder_Create(WSCHEDULEV2_FOLDER) < 0) {
        StateMachineWorker_DeleteTask(registry->task);
        WAllocator_Free(registry);
        return -3;
    }
    int result = wSchedulesV2_Spawn(registry);
    // Each failure exit undoes the steps before it in reverse: the task goes before the registry
    // that it carries as its context.
    if (result != 0) {
        NLOG_ERR(TAG, "wSchedulesV2_Initialize: VaruRori_SpawnSession failed: %i", result);
        StateMachineWorker_DeleteTask(registry->task);
        WAllocator_Free(registry);
        return -4;
    }
    *out = registry;
    return 0;
}

int wSchedulesV2_Work(struct StateMachineTask *task, uint64_t now)
{
    wSchedulesV2 *registry = (wSchedulesV2 *)task->ctx;
    // node->next is read after the schedule's work returns, so that work must not take its own
    // schedule out of this list.
    for (LinkedListNode *node = registry->schedules.head; node; node = node->next)
        wScheduleV2_Work((wScheduleV2 *)node->data, now);
    return 0;
}

int wSchedulesV2_GetSchedule(wSchedulesV2 *registry, const char *uuidText, wScheduleV2 **out)
{
    // A NULL text skips the loop and counts as not found. The comparison is exact, letter case
    // included, and *out is left alone on a miss.
    for (LinkedListNode *node = registry->schedules.head; uuidText && node; node = node->next) {
        wScheduleV2 *schedule = (wScheduleV2 *)node->data;
        if (strcmp(schedule->id.text, uuidText) == 0) {
            *out = schedule;
            return 0;
        }
    }
    return 1;
}

int wSchedulesV2_Open(wSchedulesV2 *registry, const char *uuidText, const char *name,
                      const char outputNames[WSCHEDULEV2_OUTPUTS][WSCHEDULEV2_NAME_SIZE], wScheduleV2 **out)
{
    if (wSchedulesV2_GetSchedule(registry, uuidText, out) == 0)
        return 1;
    wScheduleV2 *schedule = NULL;
    if (wScheduleV2_Initialize(registry, uuidText, name, outputNames, &schedule) != 0)
        return -1;
    // Until it is in the list nothing else refers to the new schedule, so a failed append frees it
    // here.
    if (LinkedList_AddLast(&registry->schedules, schedule) != 0) {
        wScheduleV2_Dispose(schedule);
        return -1;
    }
    *out = schedule;
    return 0;
}

int wSchedulesV2_OpenOrCreate(wSchedulesV2 *registry, const char *uuidText, const char *name,
                              const char outputNames[WSCHEDULEV2_OUTPUTS][WSCHEDULEV2_NAME_SIZE], wScheduleV2 **out)
{
    wScheduleV2 *schedule = NULL;
    int result = wSchedulesV2_Open(registry, uuidText, name, outputNames, &schedule);
    if (result < 0)
        return result;
    // Both results, 0 and 1, take a hold, so each successful call needs its own
    // wSchedulesV2_RemoveSchedule. Two blocks on one uuid make holders 2: the first release leaves
    // 1 and returns, the second reaches 0 and frees.
    schedule->holders++;
    *out = schedule;
    return result;
}

void wSchedulesV2_RemoveSchedule(wSchedulesV2 *registry, wScheduleV2 *schedule)
{
    if (!schedule)
        return;
    if (schedule->holders > 0)
        schedule->holders--;
    if (schedule->holders > 0)
        return;
    /* A deleted schedule is no longer the registry's. */
    if (!schedule->deleted)
        LinkedList_Remove(&registry->schedules, schedule);
    wScheduleV2_Dispose(schedule);
}

void wSchedulesV2_DeleteSchedule(wSchedulesV2 *registry, wScheduleV2 *schedule)
{
    // A second delete of a schedule still held by a block does nothing, as it is already out of
    // the list.
    if (!schedule || schedule->deleted)
        return;
    LinkedList_Remove(&registry->schedules, schedule);
    if (schedule->holders == 0) {
        wScheduleV2_Dispose(schedule);
        return;
    }
    /* What the holding block reads from now on: nothing current, every
     * output off. */
    schedule->deleted = 1;
    schedule->hasCurrent = 0;
    schedule->started = 0;
    schedule->currentItem = NULL;
    schedule->timeToStart = WSCHEDULEV2_NO_TIME;
    schedule->timeToEnd = WSCHEDULEV2_NO_TIME;
    schedule->outputsByte = 0;
    for (wScheduleV2Output &output : schedule->outputs)
        output.state = 0;
}

void wSchedulesV2_Dispose(wSchedulesV2 *registry)
{
    if (!registry)
        return;
    // The order matters: the session goes first because its handler uses the registry, then the
    // task because it walks the list, and only then the schedules. They are freed whatever their
    // holders count says.
    if (registry->session)
        VaruRori_UnSpawnSession(registry->session);
    StateMachineWorker_DeleteTask(registry->task);
    wScheduleV2 *schedule;
    while ((schedule = (wScheduleV2 *)LinkedList_RemoveFirst(&registry->schedules)) != NULL)
        wScheduleV2_Dispose(schedule);
    LinkedList_Dispose(&registry->schedules);
    WAllocator_Free(registry);
}

void wSchedulesV2_DisposeGlobal(void)
{
    wSchedulesV2_Dispose(g_wSchedulesV2);
    g_wSchedulesV2 = NULL;
}
