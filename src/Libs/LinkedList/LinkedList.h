/* A doubly linked list of pointers. The list owns its nodes, never the data:
 * removing an element hands the pointer back to the caller. Elements are
 * compared by pointer identity and are never NULL.
 *
 * tail is kept only while the list holds two or more elements; with one the
 * only node is reached through head. */
#pragma once

#include <stdint.h>

typedef struct LinkedListNode {
    void *data;
    struct LinkedListNode *prev;
    struct LinkedListNode *next;
} LinkedListNode;

typedef struct LinkedList {
    LinkedListNode *head;
    LinkedListNode *tail;
    int32_t count;
    uint8_t modified;   /* set by every change; cleared by Initialize and Dispose */
} LinkedList;

int LinkedList_Initialize(LinkedList *list);                 /* 0 */
LinkedListNode *LinkedList_Create(void *data);               /* node or NULL */
int LinkedList_IndexOf(LinkedList *list, void *data);        /* index or -1 */

/* 0, -1 no memory (list unchanged), -2 index > count (LinkedList_Add) */
int LinkedList_AddFirst(LinkedList *list, void *data);
int LinkedList_AddLast(LinkedList *list, void *data);
int LinkedList_Add(LinkedList *list, void *data, int32_t index);
int LinkedList_InsertBefore(LinkedList *list, LinkedListNode *node, void *data);

void *LinkedList_GetFirst(LinkedList *list);                 /* NULL when empty */
void *LinkedList_GetLast(LinkedList *list);
LinkedListNode *LinkedList_GetFirstNode(LinkedList *list);
LinkedListNode *LinkedList_GetLastNode(LinkedList *list);
void *LinkedList_Get(LinkedList *list, int32_t index);       /* NULL when out of range */

void *LinkedList_RemoveFirst(LinkedList *list);              /* the data, or NULL */
void *LinkedList_RemoveLast(LinkedList *list);
void *LinkedList_RemoveAt(LinkedList *list, int32_t index);
void *LinkedList_Remove(LinkedList *list, void *data);       /* first occurrence */

/* 1 absent; 0 moved (or already there); -1 no memory, list unchanged */
int LinkedList_MoveToStart(LinkedList *list, void *data);
int LinkedList_MoveToEnd(LinkedList *list, void *data);

void LinkedList_Clear(LinkedList *list);                     /* data untouched */
void LinkedList_Dispose(LinkedList *list);
