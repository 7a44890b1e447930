/* The one entry and exit of heap memory. Every record, list node, text and
 * the JSON and compression libraries' blocks pass through here, so a
 * tracking or pooled heap can be put in at this one place. */
#pragma once

#include <stddef.h>
#include <stdint.h>

void *WAllocator_Alloc(size_t size);            /* block or NULL */
void WAllocator_Free(void *block);              /* NULL is ignored */
void *WAllocator_Calloc(size_t size);           /* zeroed block or NULL */
/* Grow-only: 0 (also when used >= wanted, nothing changes), -1 when the
 * new block cannot be had (the old block and *block stay). */
int WAllocator_Realloc(void **block, size_t used, size_t wanted);

void *wAlloc(size_t size);
void wFree(void *block);
void *wRealloc(void *block, size_t size);       /* the C library's realloc */
void *wCalloc(size_t count, size_t size);       /* NULL when count*size exceeds 32 bits */

/* Hooks for the compression library. */
void *miniz_walloc(size_t size);
void miniz_wfree(void *block);
void *miniz_wrealloc(void *block, size_t oldSize, size_t newSize);

/* Diagnostic guard: counts file access from code marked as running on an
 * alternate stack (the ownership code's cryptographic steps). */
extern int32_t g_WStackRun_HostDepth;
extern int32_t g_WStackRun_HostViolations;

int WStackRun_OnPsramStack(void);
void WStackRun_GuardFilesystem(const char *operation, const char *path);
