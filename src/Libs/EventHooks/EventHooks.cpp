#include "Libs/EventHooks/EventHooks.h"

#include <stddef.h>

#include "Libs/WAllocator/WAllocator.h"

int EventHooks_Initialize(EventHooks *list, uintptr_t owner)
{
    LinkedList_Initialize(&list->hooks);
    list->owner = owner;
    list->raising = 0;
    return 0;
}

EventHook *EventHooks_HookEvent(EventHooks *list, int32_t event, void *ctx, EventHookFunc function)
{
    if (function == NULL)
        return NULL;
    EventHook *hook = (EventHook *)WAllocator_Alloc(sizeof(EventHook));
    if (hook == NULL)
        return NULL;
    hook->event = event;
    hook->ctx = ctx;
    hook->function = function;
    hook->unhooked = 0;
    if (LinkedList_AddLast(&list->hooks, hook) != 0) {
        WAllocator_Free(hook);
        return NULL;
    }
    return hook;
}

EventHook *EventHooks_Hook(EventHooks *list, void *ctx, EventHookFunc function)
{
    return EventHooks_HookEvent(list, EVENTHOOKS_ALL_EVENTS, ctx, function);
}

int EventHooks_Unhook(EventHooks *list, EventHook *hook)
{
    /* A handle that is no longer in the list was freed already; touching
     * it would be a use after free. */
    if (hook == NULL || LinkedList_IndexOf(&list->hooks, hook) < 0)
        return 0;
    /* While an event walks the list its node must stay: the walk reads the
     * successor from it after the call. */
    if (list->raising > 0) {
        hook->unhooked = 1;
        return 0;
    }
    LinkedList_Remove(&list->hooks, hook);
    WAllocator_Free(hook);
    return 0;
}

static void EventHooks_FreeUnhooked(EventHooks *list)
{
    LinkedListNode *node = LinkedList_GetFirstNode(&list->hooks);
    while (node != NULL) {
        LinkedListNode *next = node->next;
        EventHook *hook = (EventHook *)node->data;
        if (hook->unhooked) {
            LinkedList_Remove(&list->hooks, hook);
            WAllocator_Free(hook);
        }
        node = next;
    }
}

static int EventHooks_Fold(int result, int answer)
{
    if (answer < 0)
        return answer < result ? answer : result;
    if (result >= 0 && answer > result)
        return answer;
    return result;
}

int EventHooks_NewEvent(EventHooks *list, int32_t event, void *data)
{
    int result = 0;
    list->raising++;
    LinkedListNode *node = LinkedList_GetFirstNode(&list->hooks);
    while (node != NULL) {
        EventHook *hook = (EventHook *)node->data;
        if (!hook->unhooked && (hook->event == event || hook->event == EVENTHOOKS_ALL_EVENTS))
            result = EventHooks_Fold(result, hook->function(list, event, hook, data));
        /* Read after the call, so hooks appended by it are reached too. */
        node = node->next;
    }
    list->raising--;
    if (list->raising == 0)
        EventHooks_FreeUnhooked(list);
    return result;
}

void EventHooks_Dispose(EventHooks *list)
{
    if (list->raising > 0) {
        /* Disposed from inside one of its own events: the walk still needs
         * the nodes, so the hooks go when the outermost event ends. */
        LinkedListNode *node = LinkedList_GetFirstNode(&list->hooks);
        for (; node != NULL; node = node->next)
            ((EventHook *)node->data)->unhooked = 1;
        return;
    }
    void *hook;
    while ((hook = LinkedList_RemoveFirst(&list->hooks)) != NULL)
        WAllocator_Free(hook);
    LinkedList_Dispose(&list->hooks);
}
