/*
 * Keeps caller pointers in nodes taken from WAllocator and chained in both directions. Insertion
 * creates a node first and touches the list only once that has succeeded; removal goes through
 * LinkedList_RemoveNode, which unlinks, frees the node and returns its pointer. Since tail is NULL
 * for a single element, code that needs the end asks LinkedList_LastNode, and code that changes
 * the chain has to set or clear tail as the count crosses two. The list has no locking of its own.
 */
#include "Libs/LinkedList/LinkedList.h"

#include "Libs/WAllocator/WAllocator.h"

#include <stddef.h>

// Must run before the other calls. On a filled list it would drop the nodes without freeing them.
int LinkedList_Initialize(LinkedList *list)
{
    list->head = NULL;
    list->tail = NULL;
    list->count = 0;
    list->modified = 0;
    return 0;
}

// Both links start as NULL, and the link helpers rely on it: each sets only the one link that gets
// a neighbour.
LinkedListNode *LinkedList_Create(void *data)
{
    LinkedListNode *node = (LinkedListNode *)WAllocator_Alloc(sizeof(LinkedListNode));
    if (!node)
        return NULL;
    node->data = data;
    node->prev = NULL;
    node->next = NULL;
    return node;
}

static LinkedListNode *LinkedList_LastNode(LinkedList *list)
{
    return list->tail ? list->tail : list->head;
}

// Walks from head, so the cost grows with index. A negative index yields head and one past the end
// yields NULL; callers check the range first.
static LinkedListNode *LinkedList_NodeAt(LinkedList *list, int32_t index)
{
    LinkedListNode *node = list->head;
    while (node && index-- > 0)
        node = node->next;
    return node;
}

int LinkedList_IndexOf(LinkedList *list, void *data)
{
    int index = 0;
    for (LinkedListNode *node = list->head; node; node = node->next, index++) {
        if (node->data == data)
            return index;
    }
    return -1;
}

static void LinkedList_LinkFirst(LinkedList *list, LinkedListNode *node)
{
    if (!list->head) {
        list->head = node;
    } else {
        node->next = list->head;
        list->head->prev = node;
        // The old head becomes the last of two elements, so tail starts here. With A alone, adding
        // B gives head B and tail A.
        if (!list->tail)
            list->tail = list->head;
        list->head = node;
    }
    list->count++;
    list->modified = 1;
}

static void LinkedList_LinkLast(LinkedList *list, LinkedListNode *node)
{
    if (!list->head) {
        list->head = node;
    } else {
        LinkedListNode *last = LinkedList_LastNode(list);
        last->next = node;
        node->prev = last;
        // A first element never gets here, which leaves tail NULL. Adding A, then B, finds A
        // through head and sets tail to B.
        list->tail = node;
    }
    list->count++;
    list->modified = 1;
}

/* Takes a node out of the list and repairs head, tail and count. */
static void LinkedList_Unlink(LinkedList *list, LinkedListNode *node)
{
    if (node->prev)
        node->prev->next = node->next;
    else
        list->head = node->next;
    if (node->next)
        node->next->prev = node->prev;
    // Steps tail back before the count test below may clear it. Taking C from A, B, C leaves tail
    // at B; taking B next sets it to A, then to NULL because one element remains.
    if (node == list->tail)
        list->tail = node->prev;
    list->count--;
    list->modified = 1;
    if (list->count < 2)
        list->tail = NULL;
    node->prev = NULL;
    node->next = NULL;
}

// The node is freed here, so a caller walking the list must fetch the next node before removing.
static void *LinkedList_RemoveNode(LinkedList *list, LinkedListNode *node)
{
    void *data = node->data;
    LinkedList_Unlink(list, node);
    WAllocator_Free(node);
    return data;
}

int LinkedList_AddFirst(LinkedList *list, void *data)
{
    LinkedListNode *node = LinkedList_Create(data);
    if (!node)
        return -1;
    LinkedList_LinkFirst(list, node);
    return 0;
}

int LinkedList_AddLast(LinkedList *list, void *data)
{
    LinkedListNode *node = LinkedList_Create(data);
    if (!node)
        return -1;
    LinkedList_LinkLast(list, node);
    return 0;
}

// The node given must belong to this list and not be NULL; neither is checked.
int LinkedList_InsertBefore(LinkedList *list, LinkedListNode *before, void *data)
{
    LinkedListNode *node = LinkedList_Create(data);
    if (!node)
        return -1;
    node->prev = before->prev;
    node->next = before;
    if (before->prev)
        before->prev->next = node;
    before->prev = node;
    // Only an insertion before head changes the ends. If that head was the sole element, it is now
    // the last of two and tail must name it.
    if (list->head == before) {
        if (!list->tail)
            list->tail = before;
        list->head = node;
    }
    list->count++;
    list->modified = 1;
    return 0;
}

int LinkedList_Add(LinkedList *list, void *data, int32_t index)
{
    // The count itself is a valid index and appends: with three elements, 0 to 3 are accepted and
    // 4 gives -2. The append case must be split off below, as LinkedList_NodeAt would return NULL
    // for it and LinkedList_InsertBefore dereferences its node.
    if (index < 0 || index > list->count)
        return -2;
    if (index == 0)
        return LinkedList_AddFirst(list, data);
    if (index == list->count)
        return LinkedList_AddLast(list, data);
    return LinkedList_InsertBefore(list, LinkedList_NodeAt(list, index), data);
}

void *LinkedList_GetFirst(LinkedList *list)
{
    return list->head ? list->head->data : NULL;
}

void *LinkedList_GetLast(LinkedList *list)
{
    LinkedListNode *last = LinkedList_LastNode(list);
    return last ? last->data : NULL;
}

LinkedListNode *LinkedList_GetFirstNode(LinkedList *list)
{
    return list->head;
}

LinkedListNode *LinkedList_GetLastNode(LinkedList *list)
{
    return LinkedList_LastNode(list);
}

void *LinkedList_Get(LinkedList *list, int32_t index)
{
    if (index < 0 || index >= list->count)
        return NULL;
    if (index == list->count - 1)
        return LinkedList_GetLast(list);
    LinkedListNode *node = LinkedList_NodeAt(list, index);
    return node ? node->data : NULL;
}

void *LinkedList_RemoveFirst(LinkedList *list)
{
    return list->head ? LinkedList_RemoveNode(list, list->head) : NULL;
}

void *LinkedList_RemoveLast(LinkedList *list)
{
    LinkedListNode *last = LinkedList_LastNode(list);
    return last ? LinkedList_RemoveNode(list, last) : NULL;
}

void *LinkedList_RemoveAt(LinkedList *list, int32_t index)
{
    if (index < 0 || index >= list->count)
        return NULL;
    if (index == list->count - 1)
        return LinkedList_RemoveLast(list);
    LinkedListNode *node = LinkedList_NodeAt(list, index);
    return node ? LinkedList_RemoveNode(list, node) : NULL;
}

// The search starts at head, so with duplicates LinkedList_Remove and both moves act on the
// earliest one.
static LinkedListNode *LinkedList_Find(LinkedList *list, void *data)
{
    for (LinkedListNode *node = list->head; node; node = node->next) {
        if (node->data == data)
            return node;
    }
    return NULL;
}

void *LinkedList_Remove(LinkedList *list, void *data)
{
    LinkedListNode *node = LinkedList_Find(list, data);
    return node ? LinkedList_RemoveNode(list, node) : NULL;
}

/* Both moves allocate the new node before the old one is unlinked, so a
 * failed allocation never drops the element from the list. */
int LinkedList_MoveToStart(LinkedList *list, void *data)
{
    // An element that is already first still gets a new node, so node pointers held from before
    // become invalid.
    LinkedListNode *old = LinkedList_Find(list, data);
    if (!old)
        return 1;
    LinkedListNode *node = LinkedList_Create(data);
    if (!node)
        return -1;
    LinkedList_RemoveNode(list, old);
    LinkedList_LinkFirst(list, node);
    return 0;
}

int LinkedList_MoveToEnd(LinkedList *list, void *data)
{
    LinkedListNode *old = LinkedList_Find(list, data);
    if (!old)
        return 1;
    // Returns without replacing the node or setting modified. Only the first occurrence is
    // compared: in A, B, A a move of A gives B, A, A.
    if (old == LinkedList_LastNode(list))
        return 0;
    LinkedListNode *node = LinkedList_Create(data);
    if (!node)
        return -1;
    LinkedList_RemoveNode(list, old);
    LinkedList_LinkLast(list, node);
    return 0;
}

void LinkedList_Clear(LinkedList *list)
{
    while (list->count > 0 && list->head)
        LinkedList_RemoveFirst(list);
}

void LinkedList_Dispose(LinkedList *list)
{
    // Clearing comes first because LinkedList_Initialize only resets the fields. The list can be
    // used again afterwards; its own storage is not freed.
    LinkedList_Clear(list);
    LinkedList_Initialize(list);
}
