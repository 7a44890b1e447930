/* A byte store cut into 64-byte blocks that each carry the magic "VC", a
 * flags byte and a check over the rest, so that a torn or stale block is
 * told from a good one. The I/O board's settings live in a board file
 * system (HWFS.h) over these blocks, in the 32 KiB file "hardware.dat".
 *
 *   offset 0  2  magic "VC"
 *          2  1  flags: 0x40 formatted, 0x20 in use, 0x10 bad
 *          3 59  data
 *         62  2  crc16 seed 1337 over bytes 0..61, big-endian
 *
 * One block buffer serves every operation: a data pointer the store hands
 * out stays valid until the next operation on the same store. */
#pragma once

#include <stdint.h>

constexpr uint32_t HARDWARE_MEMORY_BLOCK_SIZE = 64;
constexpr uint32_t HARDWARE_MEMORY_DATA_SIZE = 59;
constexpr uint16_t HARDWARE_MEMORY_MAGIC = 0x5643;  /* "VC" */
constexpr uint16_t HARDWARE_MEMORY_SEED = 1337;

constexpr uint8_t HARDWARE_MEMORY_FORMATTED = 0x40;
constexpr uint8_t HARDWARE_MEMORY_IN_USE = 0x20;
constexpr uint8_t HARDWARE_MEMORY_BAD = 0x10;

/* 0 when all length bytes moved, else a failure. */
typedef int (*HardwareMemoryIO)(void *context, uint32_t offset, void *buffer, uint32_t length);
/* Puts what the writes since the last commit changed on the card as one
 * whole: 0, else a failure. */
typedef int (*HardwareMemoryCommit)(void *context);
typedef void (*HardwareMemoryProgress)(void *context, uint32_t block, uint32_t count);

typedef struct HardwareMemoryHeader {
    uint16_t magic;
    uint8_t flags;
} HardwareMemoryHeader;

typedef struct HardwareMemory {
    void *context;
    HardwareMemoryIO read;
    HardwareMemoryIO write;
    uint32_t size;                  /* bytes */
    uint32_t count;                 /* blocks: size / 64 */
    uint8_t block[HARDWARE_MEMORY_BLOCK_SIZE];
    HardwareMemoryHeader header;    /* of the last block whose header was read */
    HardwareMemoryProgress progress;
    void *progressContext;
    HardwareMemoryCommit commit;    /* NULL: every write is final as it is made */
    uint32_t held;                  /* HardwareMemory_Hold depth */
    uint8_t commitHeld;             /* a commit was asked for while held */
} HardwareMemory;

int HardwareMemory_Initialize(HardwareMemory *memory, void *context, uint32_t size, HardwareMemoryIO read,
                              HardwareMemoryIO write);                       /* 0 */
int HardwareMemory_InitializePtr(void *context, uint32_t size, HardwareMemoryIO read, HardwareMemoryIO write,
                                 HardwareMemory **out);                      /* 0, -1 no memory */
void HardwareMemory_Dispose(HardwareMemory *memory);
void HardwareMemory_DisposePtr(HardwareMemory **memory);

/* The header of a block (its first three bytes only), or NULL when the
 * read fails or the block does not exist. */
HardwareMemoryHeader *HardwareMemory_ReadBlockHeader(HardwareMemory *memory, uint32_t block);
/* 0 with *data at the 59 data bytes; else the first failing check: -6 no
 * such block, -1 read failed, -3 check, -5 magic, -4 not formatted, -8 bad,
 * -7 not in use. */
int HardwareMemory_ReadBlock(HardwareMemory *memory, uint32_t block, uint8_t **data);
/* The zeroed data area to fill before HardwareMemory_WriteBlock. */
uint8_t *HardwareMemory_GetWriteBuffer(HardwareMemory *memory);
/* Stores the buffer as a block in use and reads it back: 0, -2 the write
 * failed, -10 it does not read back. */
int HardwareMemory_WriteBlock(HardwareMemory *memory, uint32_t block);
int HardwareMemory_ClearBlock(HardwareMemory *memory, uint32_t block);    /* 0, -2; a free block, not read back */
int HardwareMemory_Format(HardwareMemory *memory);                        /* 0; every block cleared */
/* A free block (neither in use nor bad), searched upwards from hint and
 * wrapping; block 0 is never one. 0 when there is none. */
uint32_t HardwareMemory_GetFreeBlock(HardwareMemory *memory, uint32_t hint);
uint32_t HardwareMemory_CountFreeBlocks(HardwareMemory *memory);
/* A store whose writes only become final together (HardwareImage.h) names
 * the call that makes them so; the file system calls HardwareMemory_Commit
 * when an operation of its own is complete. */
void HardwareMemory_SetCommit(HardwareMemory *memory, HardwareMemoryCommit commit);
int HardwareMemory_Commit(HardwareMemory *memory);                        /* 0, -1 */
/* Commits asked for while held are gathered into one at the last release:
 * a burst of saves that is one change (every channel erased) costs one
 * commit instead of one each. Holds nest. Release: the gathered commit's
 * result, 0 when none was due. */
void HardwareMemory_Hold(HardwareMemory *memory);
int HardwareMemory_Release(HardwareMemory *memory);
