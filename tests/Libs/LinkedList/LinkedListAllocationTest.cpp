#include "Libs/LinkedList/LinkedList.h"
#include "Libs/LinkedList/Queue.h"

#include "AllocWrap.h"

#include <gtest/gtest.h>
#include <vector>

/* The lists' node allocations are routed here (the link step wraps
 * WAllocator_Alloc), so a test can make the next one fail. */
static bool s_FailAlloc;

void *WAllocator_WrapAlloc(size_t size)
{
    if (s_FailAlloc)
        return nullptr;
    return WAllocator_RealAlloc(size);
}

struct FailAlloc {
    FailAlloc() { s_FailAlloc = true; }
    ~FailAlloc() { s_FailAlloc = false; }
};

static int a, b, c, d;

static std::vector<void *> Items(LinkedList *list)
{
    std::vector<void *> out;
    for (LinkedListNode *n = LinkedList_GetFirstNode(list); n; n = n->next)
        out.push_back(n->data);
    return out;
}

typedef std::vector<void *> V;

/* Every operation that needs a node reports -1 and leaves the list, its
 * tail and its modified flag as they were. */
TEST(LinkedListAllocation, FailedNodeLeavesTheListAsItWas)
{
    struct Case {
        const char *name;
        int (*run)(LinkedList *list);
    } cases[] = {
        {"AddFirst", [](LinkedList *l) { return LinkedList_AddFirst(l, &d); }},
        {"AddLast", [](LinkedList *l) { return LinkedList_AddLast(l, &d); }},
        {"Add middle", [](LinkedList *l) { return LinkedList_Add(l, &d, 1); }},
        {"InsertBefore head", [](LinkedList *l) { return LinkedList_InsertBefore(l, l->head, &d); }},
        {"MoveToEnd", [](LinkedList *l) { return LinkedList_MoveToEnd(l, &a); }},
        /* Allocating before unlinking keeps the element in its place. */
        {"MoveToStart", [](LinkedList *l) { return LinkedList_MoveToStart(l, &c); }},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        LinkedList list;
        LinkedList_Initialize(&list);
        LinkedList_AddLast(&list, &a);
        LinkedList_AddLast(&list, &b);
        LinkedList_AddLast(&list, &c);
        list.modified = 0;
        LinkedListNode *tail = list.tail;
        {
            FailAlloc fail;
            EXPECT_EQ(t.run(&list), -1);
        }
        EXPECT_EQ(Items(&list), (V{&a, &b, &c}));
        EXPECT_EQ(list.count, 3);
        EXPECT_EQ(list.tail, tail);
        EXPECT_EQ(list.modified, 0);
        LinkedList_Dispose(&list);
    }

    /* The checks that need no node still answer as usual. */
    LinkedList list;
    LinkedList_Initialize(&list);
    LinkedList_AddLast(&list, &a);
    FailAlloc fail;
    EXPECT_EQ(LinkedList_Add(&list, &d, 2), -2);
    EXPECT_EQ(LinkedList_MoveToEnd(&list, &d), 1);
    EXPECT_EQ(LinkedList_MoveToEnd(&list, &a), 0) << "already last needs no node";
    EXPECT_EQ(LinkedList_Create(&d), nullptr);
    EXPECT_EQ(Items(&list), V{&a});
    LinkedList_Dispose(&list);
}

TEST(LinkedListAllocation, FailedEnqueueLeavesTheQueueAsItWas)
{
    Queue q;
    Queue_Init(&q);
    ASSERT_NE(Queue_Enqueue(&q, &a), nullptr);
    QueueNode *tail = q.tail;
    {
        FailAlloc fail;
        EXPECT_EQ(Queue_Enqueue(&q, &b), nullptr);
    }
    EXPECT_EQ(q.count, 1);
    EXPECT_EQ(q.tail, tail);
    EXPECT_EQ(tail->next, nullptr);
    EXPECT_EQ(Queue_Pop(&q), &a);
    EXPECT_EQ(Queue_Pop(&q), nullptr);
    Queue_Clear(&q);
}
