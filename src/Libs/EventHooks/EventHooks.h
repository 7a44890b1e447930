/* A small observer list. Components hook a function with a context to one
 * event id of a source, or to all of its events; the source raises numbered
 * events that call the matching hooks in registration order and fold their
 * answers into one: the most negative answer when any hook answered
 * negatively (a refusal of what the event announces), else the largest.
 *
 * The list owns its hook records; a registrant keeps the returned record
 * only as the handle it gives back to EventHooks_Unhook.
 *
 * Single thread. A hook function may hook and unhook any hook of the list,
 * its own included, while it is being called: a hook unhooked during an
 * event is not called again and is freed once the outermost event on the
 * list has finished; hooks added during an event are called in that same
 * event when they match. */
#pragma once

#include <stdint.h>

#include "Libs/LinkedList/LinkedList.h"

struct EventHooks;
struct EventHook;

/* data is the event's argument (for session events, the session). The
 * function reads its context from the hook record. */
typedef int (*EventHookFunc)(struct EventHooks *list, int event, struct EventHook *hook, void *data);

/* The event id of a hook that is called for every event. */
constexpr int32_t EVENTHOOKS_ALL_EVENTS = 0x7fffffff;

typedef struct EventHook {
    int32_t event;              /* EVENTHOOKS_ALL_EVENTS: every event */
    void *ctx;
    EventHookFunc function;
    uint8_t unhooked;           /* 1: unhooked during an event, freed when the event ends */
} EventHook;

typedef struct EventHooks {
    LinkedList hooks;           /* EventHook records, registration order */
    uintptr_t owner;            /* kept for the list's owner, never read here */
    int32_t raising;            /* events under way on this list (they may nest) */
} EventHooks;

int EventHooks_Initialize(EventHooks *list, uintptr_t owner);                    /* 0 */
/* The hook record, or NULL when memory is exhausted or function is NULL. */
EventHook *EventHooks_HookEvent(EventHooks *list, int32_t event, void *ctx, EventHookFunc function);
EventHook *EventHooks_Hook(EventHooks *list, void *ctx, EventHookFunc function); /* every event */
int EventHooks_Unhook(EventHooks *list, EventHook *hook);                        /* 0 */
/* Calls every hook of that event id or of every event; the folded answer,
 * 0 when no hook matches. */
int EventHooks_NewEvent(EventHooks *list, int32_t event, void *data);
void EventHooks_Dispose(EventHooks *list);
