#include "Libs/Bridge/BridgeHandler.h"

#include "Libs/NLog/NLog.h"
#include "Libs/WAllocator/WAllocator.h"

#include <string.h>

static const char *const TAG = "BridgeHandler";
static const char *const MAIN_BUS_NAME = "MainBus";

BridgeHandler *g_BusHandler = NULL;

static void BridgeHandler_Free(void)
{
    if (g_BusHandler->task)
        StateMachineWorker_DeleteTask(g_BusHandler->task);
    LinkedList_Dispose(&g_BusHandler->buses);
    WAllocator_Free(g_BusHandler);
    g_BusHandler = NULL;
}

int BridgeHandler_Initialize(void)
{
    if (g_BusHandler)
        return 1;
    g_BusHandler = (BridgeHandler *)WAllocator_Calloc(sizeof(BridgeHandler));
    if (!g_BusHandler)
        return -1;
    LinkedList_Initialize(&g_BusHandler->buses);
    ComValue_SetString(&g_BusHandler->name, MAIN_BUS_NAME, 0);
    g_BusHandler->task = StateMachineWorker_CreateTask(g_BusHandler, BridgeHandler_TaskWork, TAG, NULL);
    if (!g_BusHandler->task || BridgeHandler_GetOrCreateBus(&g_BusHandler->name, &g_BusHandler->mainBus) < 0) {
        BridgeHandler_Free();
        return -1;
    }
    return 0;
}

int BridgeHandler_GetBus(ComValue *name, Bridge **out)
{
    if (out)
        *out = NULL;
    if (!g_BusHandler || !name)
        return 1;
    for (LinkedListNode *node = LinkedList_GetFirstNode(&g_BusHandler->buses); node; node = node->next) {
        Bridge *bus = (Bridge *)node->data;
        if (ComValue_Compare(&bus->name, name) != 0)
            continue;
        if (out)
            *out = bus;
        return 0;
    }
    return 1;
}

int BridgeHandler_GetOrCreateBus(ComValue *name, Bridge **out)
{
    if (out)
        *out = NULL;
    if (!g_BusHandler)
        return -1;
    Bridge *bus = NULL;
    if (BridgeHandler_GetBus(name, &bus) == 0) {
        if (out)
            *out = bus;
        return 1;
    }
    if (Bridge_InitializePtr(name, &bus) != 0)
        return -1;
    if (LinkedList_AddLast(&g_BusHandler->buses, bus) != 0) {
        NLOG_ERR(TAG, "FAILED7!");
        Bridge_DisposePtr(&bus);
        return -2;
    }
    if (out)
        *out = bus;
    return 0;
}

void BridgeHandler_DestroyBus(Bridge *bus)
{
    if (!bus)
        return;
    if (g_BusHandler) {
        LinkedList_Remove(&g_BusHandler->buses, bus);
        if (g_BusHandler->mainBus == bus)
            g_BusHandler->mainBus = NULL;
    }
    Bridge_DisposePtr(&bus);
}

LinkedList *BridgeHandler_GetList(void)
{
    return g_BusHandler ? &g_BusHandler->buses : NULL;
}

void BridgeHandler_Work(uint64_t now)
{
    if (!g_BusHandler)
        return;
    LinkedListNode *node = LinkedList_GetFirstNode(&g_BusHandler->buses);
    while (node) {
        LinkedListNode *next = node->next;
        Bridge_Work((Bridge *)node->data, now);
        node = next;
    }
}

int BridgeHandler_TaskWork(StateMachineTask *task, uint64_t now)
{
    (void)task;
    BridgeHandler_Work(now);
    return 0;
}

int BridgeHandler_Dispose(void)
{
    if (!g_BusHandler)
        return 0;
    Bridge *bus;
    while ((bus = (Bridge *)LinkedList_RemoveFirst(&g_BusHandler->buses)) != NULL)
        Bridge_DisposePtr(&bus);
    g_BusHandler->mainBus = NULL;
    int remained = g_BusHandler->buses.count != 0 ? 1 : 0;
    BridgeHandler_Free();
    return remained;
}
