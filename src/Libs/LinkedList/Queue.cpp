/*
 * Appends nodes at tail and takes them from head, so neither end needs a walk; Queue_Init must run
 * before the other calls.
 */
#include "Libs/LinkedList/Queue.h"

#include "Libs/WAllocator/WAllocator.h"

#include <stddef.h>

void Queue_Init(Queue *queue)
{
    queue->head = NULL;
    queue->tail = NULL;
    queue->count = 0;
}

QueueNode *Queue_Enqueue(Queue *queue, void *data)
{
    QueueNode *node = (QueueNode *)WAllocator_Alloc(sizeof(QueueNode));
    if (!node)
        return NULL;
    node->data = data;
    node->next = NULL;
    // Tests head, not tail: after the last element is popped, tail still holds the address of the
    // freed node and must not be followed.
    if (queue->head)
        queue->tail->next = node;
    else
        queue->head = node;
    queue->tail = node;
    queue->count++;
    return node;
}

void *Queue_Pop(Queue *queue)
{
    QueueNode *node = queue->head;
    if (!node)
        return NULL;
    void *data = node->data;
    queue->head = node->next;
    queue->count--;
    WAllocator_Free(node);
    return data;
}

void *Queue_Peek(Queue *queue)
{
    return queue->head ? queue->head->data : NULL;
}

void Queue_Clear(Queue *queue)
{
    while (queue->head)
        Queue_Pop(queue);
    Queue_Init(queue);
}

void Queue_Dispose(Queue *queue)
{
    (void)queue;
}
