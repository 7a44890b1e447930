/* The schedule registry: every open weekly schedule (wScheduleV2) and the
 * task "wSchedulesV2" that evaluates them once a second, in list order.
 *
 * It is not made at start-up: the first schedule block that runs makes it
 * (wSchedulesV2_InitializeGlobal) and it lives until the process ends.
 * Each block opens its schedule with wSchedulesV2_OpenOrCreate, which hands
 * out a hold, and gives it back with wSchedulesV2_RemoveSchedule when the
 * block is disposed. A client's delete (wSchedulesV2_DeleteSchedule) takes
 * the schedule out of the registry at once; while a block still holds it
 * the record stays valid for that block's reads (no current item, outputs
 * off, times all ones) and is freed with the last hold. Files stay on the
 * card either way, so opening the uuid again restores the schedule. */
#pragma once

#include <stdint.h>

#include "Libs/LinkedList/LinkedList.h"
#include "Libs/wScheduleV2/wScheduleV2.h"

struct StateMachineTask;
struct ComMessage;
struct wComSession;
struct json_t;

constexpr const char *WSCHEDULESV2_TASK_NAME = "wSchedulesV2";
constexpr const char *WSCHEDULESV2_UTILIZER = "4d2a3cb9-55cb-4fd2-9f6e-3af8d6d0fde1";
constexpr const char *WSCHEDULESV2_CHANNEL = "STRING(wSchedulesV2)";

/* An "item.events" request is bounded whatever a client asks: at most this
 * many occurrences per item and in the whole answer, over at most this
 * many days from "from" on, and over items whose rules (time windows,
 * month ranges, exclusions, one each for the item itself) add up to at
 * most WSCHEDULESV2_EVENTS_WORK: the listing walks every day of the span
 * through every rule, whether the item has occurrences there or not. */
constexpr int32_t WSCHEDULESV2_EVENTS_PER_ITEM = 200;
constexpr int32_t WSCHEDULESV2_EVENTS_PER_REQUEST = 1000;
constexpr int32_t WSCHEDULESV2_EVENTS_DAYS = 366;
constexpr int32_t WSCHEDULESV2_EVENTS_WORK = 2048;

typedef struct wSchedulesV2 {
    LinkedList schedules;                   /* wScheduleV2, registry order */
    struct StateMachineTask *task;
    struct wComSession *session;            /* "STRING(wSchedulesV2)", spawned from the core session */
} wSchedulesV2;

extern wSchedulesV2 *g_wSchedulesV2;

/* 1 when g_wSchedulesV2 exists, else the wSchedulesV2_Initialize result. */
int wSchedulesV2_InitializeGlobal(void);
/* 0; -1 no memory, -2 the task cannot be made, -3 the folder "Schedules"
 * cannot be made, -4 the session cannot be spawned (logged); on failure
 * nothing is left behind. */
int wSchedulesV2_Initialize(wSchedulesV2 **out);
int wSchedulesV2_Work(struct StateMachineTask *task, uint64_t now);   /* 0 */

/* 0 with the registered schedule whose uuid text equals the text, 1 none. */
int wSchedulesV2_GetSchedule(wSchedulesV2 *registry, const char *uuidText, wScheduleV2 **out);
/* For blocks: 1 with the registered schedule of that uuid (name and
 * outputs ignored), 0 with a newly opened one, both held once more;
 * -1 it cannot be opened (no memory, or a document that is not usable). */
int wSchedulesV2_OpenOrCreate(wSchedulesV2 *registry, const char *uuidText, const char *name,
                              const char outputNames[WSCHEDULEV2_OUTPUTS][WSCHEDULEV2_NAME_SIZE], wScheduleV2 **out);
/* As OpenOrCreate without taking a hold: for clients, whose schedules live
 * in the registry until they delete them. */
int wSchedulesV2_Open(wSchedulesV2 *registry, const char *uuidText, const char *name,
                      const char outputNames[WSCHEDULEV2_OUTPUTS][WSCHEDULEV2_NAME_SIZE], wScheduleV2 **out);
/* Gives back a block's hold; the last one unregisters and frees it. */
void wSchedulesV2_RemoveSchedule(wSchedulesV2 *registry, wScheduleV2 *schedule);
/* A client's delete: unregistered now, freed now unless a block holds it. */
void wSchedulesV2_DeleteSchedule(wSchedulesV2 *registry, wScheduleV2 *schedule);

/* Client requests. The session handler: a method that is not a text gets
 * 0 and no data; the sender must be authorized for ordinary access (else
 * -403, no data); then wSchedulesV2_Request. */
int wSchedulesV2_JSON_Received(void *context, struct ComMessage *message, struct json_t *request, struct json_t **reply,
                               uint64_t now);
/* One authorized request: "discover", "list", "read", "create", "write",
 * "delete", "item.events"; the code, with reply data (an error text as a
 * JSON string) in *reply or none; any other method: 0 and no data. A
 * request that needs a "uuid" text and has none: "Missing uuid", -1. */
int wSchedulesV2_Request(wSchedulesV2 *registry, const char *method, struct json_t *request, struct json_t **reply);

/* Removes the session from the core session, deletes the task and frees
 * every schedule and the registry. */
void wSchedulesV2_Dispose(wSchedulesV2 *registry);
void wSchedulesV2_DisposeGlobal(void);
