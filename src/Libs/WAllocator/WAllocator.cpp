#include "Libs/WAllocator/WAllocator.h"

#include <stdlib.h>
#include <string.h>

/* Above this the compression library is asking for nonsense; refusing it
 * keeps a size computation that wrapped from reaching the heap. */
static constexpr size_t MINIZ_MAX_BLOCK = 0xFFFFFF00u;

int32_t g_WStackRun_HostDepth;
int32_t g_WStackRun_HostViolations;

void *WAllocator_Alloc(size_t size)
{
    return malloc(size);
}

void WAllocator_Free(void *block)
{
    if (block)
        free(block);
}

void *WAllocator_Calloc(size_t size)
{
    return calloc(1, size);
}

int WAllocator_Realloc(void **block, size_t used, size_t wanted)
{
    if (used >= wanted)
        return 0;
    void *grown = WAllocator_Alloc(wanted);
    if (!grown)
        return -1;
    if (used && *block)
        memcpy(grown, *block, used);
    WAllocator_Free(*block);
    *block = grown;
    return 0;
}

void *wAlloc(size_t size)
{
    return WAllocator_Alloc(size);
}

void wFree(void *block)
{
    WAllocator_Free(block);
}

void *wRealloc(void *block, size_t size)
{
    return realloc(block, size);
}

void *wCalloc(size_t count, size_t size)
{
    uint64_t total = (uint64_t)count * (uint64_t)size;
    if ((count && total / count != size) || total > UINT32_MAX)
        return NULL;
    return WAllocator_Calloc((size_t)total);
}

void *miniz_walloc(size_t size)
{
    if (size > MINIZ_MAX_BLOCK)
        return NULL;
    return WAllocator_Alloc(size ? size : 1);
}

void miniz_wfree(void *block)
{
    if (block)
        WAllocator_Free(block);
}

void *miniz_wrealloc(void *block, size_t oldSize, size_t newSize)
{
    if (oldSize > MINIZ_MAX_BLOCK || newSize > MINIZ_MAX_BLOCK)
        return NULL;
    if (!block)
        return miniz_walloc(newSize);
    if (newSize == 0)
        newSize = 1;
    size_t used = oldSize < newSize ? oldSize : newSize;
    if (WAllocator_Realloc(&block, used, newSize) != 0)
        return NULL;
    return block;
}

int WStackRun_OnPsramStack(void)
{
    return g_WStackRun_HostDepth > 0 ? 1 : 0;
}

void WStackRun_GuardFilesystem(const char *operation, const char *path)
{
    (void)operation;
    (void)path;
    if (g_WStackRun_HostDepth > 0)
        g_WStackRun_HostViolations++;
}
