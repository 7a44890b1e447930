/*
 * Drives the linked list and the queue through their public functions and compares the order of
 * the elements, the return codes and the bookkeeping fields after each change. The list tests pass
 * their results through Contents, which walks the nodes and checks the links, count, head and tail
 * together, so a broken link shows up even when the order looks right. The two containers treat
 * tail differently: a list with one element has a NULL tail, while a queue with one element points
 * both head and tail at it.
 */
#include "Libs/LinkedList/LinkedList.h"
#include "Libs/LinkedList/Queue.h"

#include <gtest/gtest.h>
#include <vector>

// Only the addresses of these variables matter, as distinct payloads. Their values are never read.
static int a, b, c, d;

/* Walks the list both ways and checks every invariant the owners rely on. */
static std::vector<void *> Contents(LinkedList *list)
{
    std::vector<void *> forward;
    LinkedListNode *last = nullptr;
    for (LinkedListNode *n = LinkedList_GetFirstNode(list); n; n = n->next) {
        // Since last starts as NULL, the first pass also checks that the head has no predecessor.
        EXPECT_EQ(n->prev, last);
        forward.push_back(n->data);
        last = n;
    }
    EXPECT_EQ((int)forward.size(), list->count);
    EXPECT_EQ(list->head == nullptr, list->count == 0);
    // The tail is set only from two elements on. With one element it stays NULL and the element is
    // reached through head, so code that reads tail directly must handle that case;
    // LinkedList_GetLastNode does.
    EXPECT_EQ(list->tail == nullptr, list->count < 2);
    if (list->count >= 2) {
        EXPECT_EQ(list->tail, last);
    }
    EXPECT_EQ(LinkedList_GetLastNode(list), last);
    return forward;
}

// Lists with several elements are written in parentheses inside EXPECT_EQ, because the
// preprocessor would take the commas between the braces for macro argument separators.
typedef std::vector<void *> V;

// Inserting at the head must leave the tail on c. The AddLast that follows proves it: with a wrong
// tail the new node would be linked in at the wrong place and elements would be lost.
TEST(LinkedList, InsertBeforeHeadOfThreeKeepsTheLastElement)
{
    LinkedList list;
    LinkedList_Initialize(&list);
    LinkedList_AddLast(&list, &a);
    LinkedList_AddLast(&list, &b);
    LinkedList_AddLast(&list, &c);
    EXPECT_EQ(LinkedList_InsertBefore(&list, list.head, &d), 0);
    EXPECT_EQ(Contents(&list), (V{&d, &a, &b, &c}));
    EXPECT_EQ(LinkedList_GetLast(&list), &c);
    LinkedList_AddLast(&list, &a);
    EXPECT_EQ(Contents(&list), (V{&d, &a, &b, &c, &a}));
    LinkedList_Dispose(&list);
    EXPECT_EQ(list.count, 0);
    // Dispose also clears the modified flag that the insertions had set.
    EXPECT_EQ(list.modified, 0);
}

TEST(LinkedList, SingleElementIsReachedThroughHead)
{
    LinkedList list;
    LinkedList_Initialize(&list);
    LinkedList_AddFirst(&list, &a);
    EXPECT_EQ(list.tail, nullptr);
    EXPECT_EQ(LinkedList_GetLast(&list), &a);
    EXPECT_EQ(LinkedList_GetLastNode(&list), list.head);
    // Removing the only element has to go through head, as there is no tail to follow. After it,
    // both pointers are NULL and further removals return NULL.
    EXPECT_EQ(LinkedList_RemoveLast(&list), &a);
    EXPECT_EQ(Contents(&list), V{});
    EXPECT_EQ(LinkedList_RemoveLast(&list), nullptr);
    EXPECT_EQ(LinkedList_RemoveFirst(&list), nullptr);
    EXPECT_EQ(LinkedList_GetFirst(&list), nullptr);

    /* inserting before the only node makes a proper two-element list */
    LinkedList_AddFirst(&list, &a);
    LinkedList_InsertBefore(&list, list.head, &b);
    EXPECT_EQ(Contents(&list), (V{&b, &a}));
    EXPECT_EQ(LinkedList_RemoveLast(&list), &a);
    EXPECT_EQ(Contents(&list), V{&b});
    LinkedList_Dispose(&list);
}

// Add accepts indexes from 0 to count and returns -2 beyond that. With a and c stored, adding b at
// 1 moves c to 2; count is then 3, so index 4 is refused.
TEST(LinkedList, IndexedAddGetAndRemove)
{
    LinkedList list;
    LinkedList_Initialize(&list);
    EXPECT_EQ(LinkedList_Add(&list, &a, 1), -2);
    EXPECT_EQ(LinkedList_Add(&list, &a, 0), 0);
    EXPECT_EQ(LinkedList_Add(&list, &c, 1), 0);      /* index == count appends */
    EXPECT_EQ(LinkedList_Add(&list, &b, 1), 0);      /* middle: ends up at that index */
    EXPECT_EQ(LinkedList_Add(&list, &d, 4), -2);
    EXPECT_EQ(Contents(&list), (V{&a, &b, &c}));

    EXPECT_EQ(LinkedList_Get(&list, 1), &b);
    EXPECT_EQ(LinkedList_Get(&list, 2), &c);
    // Index 3 equals count here: a valid position for Add, but not for Get or RemoveAt, which
    // return NULL.
    EXPECT_EQ(LinkedList_Get(&list, 3), nullptr);
    EXPECT_EQ(LinkedList_RemoveAt(&list, 3), nullptr);
    EXPECT_EQ(LinkedList_IndexOf(&list, &c), 2);
    EXPECT_EQ(LinkedList_IndexOf(&list, &d), -1);

    EXPECT_EQ(LinkedList_RemoveAt(&list, 1), &b);
    EXPECT_EQ(Contents(&list), (V{&a, &c}));
    EXPECT_EQ(LinkedList_RemoveLast(&list), &c);     /* two → one: tail cleared */
    EXPECT_EQ(Contents(&list), V{&a});
    LinkedList_Dispose(&list);
}

// Elements are matched by address, and the same address may be stored more than once. From a, b, a
// the first a goes and the later one stays.
TEST(LinkedList, RemoveTakesFirstOccurrenceOnly)
{
    LinkedList list;
    LinkedList_Initialize(&list);
    LinkedList_AddLast(&list, &a);
    LinkedList_AddLast(&list, &b);
    LinkedList_AddLast(&list, &a);
    EXPECT_EQ(LinkedList_Remove(&list, &a), &a);
    EXPECT_EQ(Contents(&list), (V{&b, &a}));
    EXPECT_EQ(LinkedList_Remove(&list, &c), nullptr);
    LinkedList_Dispose(&list);
}

TEST(LinkedList, MovesToStartAndEnd)
{
    LinkedList list;
    LinkedList_Initialize(&list);
    LinkedList_AddLast(&list, &a);
    LinkedList_AddLast(&list, &b);
    LinkedList_AddLast(&list, &c);

    // The insertions have set the flag, so it is cleared to show that moving the last element to
    // the end does not set it again.
    list.modified = 0;
    EXPECT_EQ(LinkedList_MoveToEnd(&list, &c), 0);
    EXPECT_EQ(list.modified, 0);                     /* already last: no change */
    // A result of 1 means the element is not in the list; it is not added.
    EXPECT_EQ(LinkedList_MoveToEnd(&list, &d), 1);
    EXPECT_EQ(LinkedList_MoveToStart(&list, &d), 1);

    EXPECT_EQ(LinkedList_MoveToEnd(&list, &a), 0);
    EXPECT_EQ(Contents(&list), (V{&b, &c, &a}));
    EXPECT_EQ(LinkedList_MoveToStart(&list, &a), 0);
    EXPECT_EQ(Contents(&list), (V{&a, &b, &c}));
    EXPECT_EQ(LinkedList_MoveToStart(&list, &c), 0);
    EXPECT_EQ(Contents(&list), (V{&c, &a, &b}));
    LinkedList_Dispose(&list);
}

TEST(Queue, FifoOrderAndReuseAfterEmpty)
{
    Queue q;
    Queue_Init(&q);
    EXPECT_EQ(Queue_Pop(&q), nullptr);
    EXPECT_EQ(Queue_Peek(&q), nullptr);
    ASSERT_NE(Queue_Enqueue(&q, &a), nullptr);
    ASSERT_NE(Queue_Enqueue(&q, &b), nullptr);
    EXPECT_EQ(Queue_Peek(&q), &a);
    EXPECT_EQ(Queue_Pop(&q), &a);
    EXPECT_EQ(Queue_Pop(&q), &b);
    EXPECT_EQ(q.count, 0);

    // The queue has just been drained, so no stale tail may be used. The new node must become head
    // and tail at once.
    QueueNode *n = Queue_Enqueue(&q, &c);
    EXPECT_EQ(q.head, n);
    EXPECT_EQ(q.tail, n);
    Queue_Enqueue(&q, &d);
    Queue_Clear(&q);
    EXPECT_EQ(q.count, 0);
    EXPECT_EQ(q.head, nullptr);
    // Disposing after Clear must cope with a queue that is already empty.
    Queue_Dispose(&q);
}
