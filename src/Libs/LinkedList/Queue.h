/* A singly linked first-in first-out queue of pointers; it owns its nodes,
 * never the data. tail is meaningful only while head is not NULL. */
#pragma once

#include <stdint.h>

typedef struct QueueNode {
    void *data;
    struct QueueNode *next;
} QueueNode;

typedef struct Queue {
    QueueNode *head;
    QueueNode *tail;
    int32_t count;
} Queue;

void Queue_Init(Queue *queue);
QueueNode *Queue_Enqueue(Queue *queue, void *data);  /* node, or NULL (queue unchanged) */
void *Queue_Pop(Queue *queue);                       /* data, or NULL when empty */
void *Queue_Peek(Queue *queue);
void Queue_Clear(Queue *queue);                      /* data untouched */
/* Does nothing: the owner empties the queue (and frees what it held) first. */
void Queue_Dispose(Queue *queue);
