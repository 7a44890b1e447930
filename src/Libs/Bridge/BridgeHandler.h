/* The registry of message buses, one record in g_BusHandler, with the one
 * ordinary task "BridgeHandler" that steps every bus. Created at start-up
 * with the default bus "MainBus", before the cloud client attaches its
 * interface to it; the cloud client's dispose ends it. */
#pragma once

#include "Libs/Bridge/Bridge.h"
#include "Libs/Communication/ComValue.h"
#include "Libs/LinkedList/LinkedList.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"

#include <stdint.h>

typedef struct BridgeHandler {
    ComValue name;                  /* STRING "MainBus" */
    Bridge *mainBus;
    StateMachineTask *task;         /* "BridgeHandler" */
    LinkedList buses;               /* Bridge, owned */
} BridgeHandler;

extern BridgeHandler *g_BusHandler;

/* 0 created, 1 already there, -1 no memory. */
int BridgeHandler_Initialize(void);
/* By equal name: 0 found, 1 none. */
int BridgeHandler_GetBus(ComValue *name, Bridge **out);
/* 1 found, 0 created, -1 no memory, -2 could not be listed. */
int BridgeHandler_GetOrCreateBus(ComValue *name, Bridge **out);
/* Unlinks and disposes a bus. */
void BridgeHandler_DestroyBus(Bridge *bus);
LinkedList *BridgeHandler_GetList(void);            /* NULL before Initialize */

void BridgeHandler_Work(uint64_t now);
int BridgeHandler_TaskWork(StateMachineTask *task, uint64_t now);

/* 0 done or nothing to do, 1 buses remained. */
int BridgeHandler_Dispose(void);
