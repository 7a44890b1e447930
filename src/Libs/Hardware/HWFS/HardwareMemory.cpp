/*
 * Reads, checks and writes 64-byte blocks through two callbacks, with a single buffer in the store
 * for both directions. To write, a caller takes the zeroed buffer from
 * HardwareMemory_GetWriteBuffer, fills it and calls HardwareMemory_WriteBlock, which seals and
 * stores it and then reads it back through HardwareMemory_ReadBlock. The free-block search reads
 * headers alone and leaves that buffer untouched. Commits pass through to a third callback, or
 * wait for the last release while the store is held.
 */
#include "Libs/Hardware/HWFS/HardwareMemory.h"

#include <string.h>

#include "Libs/Checksum/crc16.h"
#include "Libs/WAllocator/WAllocator.h"

int HardwareMemory_Initialize(HardwareMemory *memory, void *context, uint32_t size, HardwareMemoryIO read,
                              HardwareMemoryIO write)
{
    memset(memory, 0, sizeof(*memory));
    memory->context = context;
    memory->read = read;
    memory->write = write;
    memory->size = size;
    // A remainder is left unused: 100 bytes make one block. The commit and progress callbacks are
    // NULL after the memset, so they have to be set after this call.
    memory->count = size / HARDWARE_MEMORY_BLOCK_SIZE;
    return 0;
}

int HardwareMemory_InitializePtr(void *context, uint32_t size, HardwareMemoryIO read, HardwareMemoryIO write,
                                 HardwareMemory **out)
{
    HardwareMemory *memory = (HardwareMemory *)WAllocator_Alloc(sizeof(HardwareMemory));
    if (!memory)
        return -1;
    HardwareMemory_Initialize(memory, context, size, read, write);
    *out = memory;
    return 0;
}

void HardwareMemory_Dispose(HardwareMemory *memory)
{
    if (memory)
        memset(memory, 0, sizeof(*memory));
}

void HardwareMemory_DisposePtr(HardwareMemory **memory)
{
    if (!memory || !*memory)
        return;
    HardwareMemory_Dispose(*memory);
    WAllocator_Free(*memory);
    *memory = NULL;
}

static uint16_t Block_Check(const uint8_t *block)
{
    return crc16(HARDWARE_MEMORY_SEED, block, HARDWARE_MEMORY_BLOCK_SIZE - 2);
}

HardwareMemoryHeader *HardwareMemory_ReadBlockHeader(HardwareMemory *memory, uint32_t block)
{
    // A local array, not the block buffer, so that a search for a free block may run between
    // filling the buffer and writing it.
    uint8_t bytes[3];
    if (block >= memory->count)
        return NULL;
    if (memory->read(memory->context, block * HARDWARE_MEMORY_BLOCK_SIZE, bytes, sizeof bytes) != 0)
        return NULL;
    memory->header.magic = (uint16_t)(bytes[0] << 8 | bytes[1]);
    memory->header.flags = bytes[2];
    return &memory->header;
}

int HardwareMemory_ReadBlock(HardwareMemory *memory, uint32_t block, uint8_t **data)
{
    uint8_t *b = memory->block;
    if (block >= memory->count)
        return -6;
    if (memory->read(memory->context, block * HARDWARE_MEMORY_BLOCK_SIZE, b, HARDWARE_MEMORY_BLOCK_SIZE) != 0)
        return -1;
    uint16_t stored = (uint16_t)(b[62] << 8 | b[63]);
    if (stored != Block_Check(b))
        return -3;
    memory->header.magic = (uint16_t)(b[0] << 8 | b[1]);
    memory->header.flags = b[2];
    if (memory->header.magic != HARDWARE_MEMORY_MAGIC)
        return -5;
    // Compared as a number: 0x60 passes this and the tests below, 0x70 ends at -8, and 0x40, a
    // cleared block, at -7.
    if (memory->header.flags < HARDWARE_MEMORY_FORMATTED)
        return -4;
    if (memory->header.flags & HARDWARE_MEMORY_BAD)
        return -8;
    if (!(memory->header.flags & HARDWARE_MEMORY_IN_USE))
        return -7;
    if (data)
        *data = b + 3;
    return 0;
}

uint8_t *HardwareMemory_GetWriteBuffer(HardwareMemory *memory)
{
    memset(memory->block, 0, sizeof(memory->block));
    return memory->block + 3;
}

/* Seals the buffer with magic, flags and check and writes it whole. */
static int Block_Store(HardwareMemory *memory, uint32_t block, uint8_t flags)
{
    uint8_t *b = memory->block;
    b[0] = (uint8_t)(HARDWARE_MEMORY_MAGIC >> 8);
    b[1] = (uint8_t)(HARDWARE_MEMORY_MAGIC & 0xFF);
    b[2] = flags;
    // The check covers magic and flags too, so it is taken after they are set.
    uint16_t check = Block_Check(b);
    b[62] = (uint8_t)(check >> 8);
    b[63] = (uint8_t)(check & 0xFF);
    if (memory->write(memory->context, block * HARDWARE_MEMORY_BLOCK_SIZE, b, HARDWARE_MEMORY_BLOCK_SIZE) != 0)
        return -2;
    return 0;
}

// The read-back lands in the same buffer, so the caller's data pointer then shows what the store
// returned.
int HardwareMemory_WriteBlock(HardwareMemory *memory, uint32_t block)
{
    if (Block_Store(memory, block, HARDWARE_MEMORY_FORMATTED | HARDWARE_MEMORY_IN_USE) != 0)
        return -2;
    if (HardwareMemory_ReadBlock(memory, block, NULL) != 0)
        return -10;
    return 0;
}

int HardwareMemory_ClearBlock(HardwareMemory *memory, uint32_t block)
{
    HardwareMemory_GetWriteBuffer(memory);
    // HardwareMemory_ReadBlock answers -7 for a block not in use, so it could not confirm this
    // write.
    return Block_Store(memory, block, HARDWARE_MEMORY_FORMATTED);
}

int HardwareMemory_Format(HardwareMemory *memory)
{
    for (uint32_t block = 0; block < memory->count; block++) {
        if (memory->progress)
            memory->progress(memory->progressContext, block + 1, memory->count);
        HardwareMemory_ClearBlock(memory, block);
    }
    return 0;
}

static int Block_IsFree(HardwareMemory *memory, uint32_t block)
{
    HardwareMemoryHeader *header = HardwareMemory_ReadBlockHeader(memory, block);
    // A header that cannot be read counts as not free.
    return header && !(header->flags & (HARDWARE_MEMORY_IN_USE | HARDWARE_MEMORY_BAD));
}

uint32_t HardwareMemory_GetFreeBlock(HardwareMemory *memory, uint32_t hint)
{
    if (memory->count < 2)
        return 0;
    uint32_t block = (hint == 0 || hint >= memory->count) ? 1 : hint;
    // count - 1 steps visit each block but 0 once: with 4 blocks and hint 3 the order is 3, 1, 2.
    for (uint32_t visited = 0; visited < memory->count - 1; visited++) {
        if (Block_IsFree(memory, block))
            return block;
        block = block + 1 < memory->count ? block + 1 : 1;
    }
    return 0;
}

uint32_t HardwareMemory_CountFreeBlocks(HardwareMemory *memory)
{
    uint32_t free = 0;
    for (uint32_t block = 0; block < memory->count; block++)
        free += Block_IsFree(memory, block);
    return free;
}

void HardwareMemory_SetCommit(HardwareMemory *memory, HardwareMemoryCommit commit)
{
    memory->commit = commit;
}

int HardwareMemory_Commit(HardwareMemory *memory)
{
    if (!memory || !memory->commit)
        return 0;
    if (memory->held) {
        memory->commitHeld = 1;
        return 0;
    }
    return memory->commit(memory->context) == 0 ? 0 : -1;
}

void HardwareMemory_Hold(HardwareMemory *memory)
{
    if (memory)
        memory->held++;
}

int HardwareMemory_Release(HardwareMemory *memory)
{
    // held is tested for 0 before it is lowered, since the unsigned count would wrap. With two
    // holds the first release leaves 1 and returns; the second commits if a commit was asked for.
    if (!memory || memory->held == 0 || --memory->held > 0 || !memory->commitHeld)
        return 0;
    memory->commitHeld = 0;
    return HardwareMemory_Commit(memory);
}
