/* One logic program: a ".logic" document of numbered function blocks
 * (LogicBlock.h), their settings and the wiring from block outputs to
 * block inputs.
 *
 * Loading reads the document, builds every block in document order
 * (blocks that cannot be built are left out), then wires them once all
 * exist. A top-level program belongs to a "LOGIC" device and has its own
 * ordinary task "Logic/<uuid>"; each turn of it runs every block once in
 * document order with the time in seconds and a tick number that advances
 * at most once a second (-1 on turns between ticks). Ticks never catch up:
 * after a stall there is one tick and the next is due a period later. A
 * program nested in an InlinePage block has no device and no task and runs
 * inside its parent's turn with the parent's time and tick.
 *
 * Block storage: one JSON document per block, "<folder>/<block uuid>.json"
 * in the container's folder, replaced crash-safely (".tmp", sync, rename)
 * so that a power cut leaves the old or the new document.
 *
 * The program holds one reference on its document for its whole life; the
 * blocks' settings point into it. Single thread. */
#pragma once

#include "Libs/LinkedList/LinkedList.h"
#include "Libs/uuid/uuid.h"
#include "Libs/wString/wString.h"

#include <jansson.h>
#include <stdint.h>

struct Logics;
struct LogicBlock;
struct VirtualDevice;
struct StateMachineTask;

constexpr int32_t LOGIC_VERSION = 3;
constexpr double LOGIC_PERIOD = 1.0;                /* seconds between ticks */
constexpr double LOGIC_STORAGE_INTERVAL = 60.0;     /* least seconds between two interval writes of one block */
constexpr const char *LOGIC_TAG = "Logics";
constexpr const char *LOGIC_TASK_NAME = "Logic";
constexpr const char *LOGIC_DEFAULT_NAME = "NoName!";

typedef struct Logic {
    struct Logics *owner;               /* its folder holds block storage */
    struct VirtualDevice *device;       /* the "LOGIC" device; NULL for a nested program */
    struct Logic *parent;               /* the program holding the InlinePage block, or NULL */
    struct uuid uuid;                        /* all zero for a nested program */
    json_t *document;                   /* own reference */
    int32_t tick;                       /* ticks that happened, 0 at load */
    double period;                      /* seconds */
    double nextTick;                    /* seconds, 0 at load */
    double storageInterval;             /* seconds */
    uint8_t enabled;                    /* 0: loaded, and no block runs */
    wString name;
    char *fullName;                     /* built on first request */
    struct StateMachineTask *task;      /* top level only */
    LinkedList blocks;                  /* LogicBlock, document order */
} Logic;

/* Builds a program; parent NULL makes a top-level program with a task.
 * 0 (the program through out); -1 no owner or no memory; -3 the document
 * was refused (logged with Logic_Read's code); -6 the task could not be
 * made (nothing remains). */
int Logic_Initialize(struct Logics *owner, struct VirtualDevice *device, json_t *document, Logic *parent,
                     Logic **out);
/* 0; -1 no document; -2 "version" not 3; -4 "enabled" true and no "block" array. */
int Logic_Read(Logic *logic);
int Logic_ReadBlocks(Logic *logic);                 /* 0 */
/* Wiring may run again: every slot an entry names is set anew, other
 * slots stay. 0. */
int Logic_ConnectBlocks(Logic *logic);
int Logic_ConnectBlock(Logic *logic, struct LogicBlock *block);

/* The task's step; now = monotonic ms. 0. */
int Logic_TaskWork(struct StateMachineTask *task, uint64_t now);
/* Every block once, in document order (none while not enabled); now in
 * seconds, tick -1 between ticks. */
void Logic_Work(Logic *logic, double now, int32_t tick);

/* Lookups: the first match in document order, or NULL. ByTypeAndName gives
 * the block's instance record, matched on its "Name" setting. */
struct LogicBlock *Logic_GetBlock(Logic *logic, uint32_t id);
struct LogicBlock *Logic_GetBlockByUUID(Logic *logic, const char *uuidText);
void *Logic_GetBlockByTypeAndName(Logic *logic, uint32_t type, const char *name);
/* The name, or "<parent's full name>/<name>" for a nested program; owned
 * by the program ("" without memory). */
const char *Logic_GetFullName(Logic *logic);

/* Block storage. Get: a new reference to the loaded document, NULL when
 * the file is missing or not JSON. Set: 0 written, -1 not. */
json_t *Logic_GetBlockStorage(Logic *logic, const char *uuidText);
int Logic_SetBlockStorage(Logic *logic, const char *uuidText, json_t *document);

/* Disposes every block (each writes its pending storage first), the task
 * (freed by the worker at its turn) and the record. NULL ignored. */
void Logic_Dispose(Logic *logic);
