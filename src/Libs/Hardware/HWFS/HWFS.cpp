/*
 * Keeps files and directories in a fixed entry table, mirrored in memory, and in chains of data
 * blocks on a block store. Paths are resolved to table entries, HWFS_Open binds an entry to a
 * handle, and reads and writes walk the entry's chain from its first block to the handle's offset.
 * Writes go to the store block by block, but become final only at a commit, which for a written
 * file happens in HWFS_Close. Failures pass through Fail, which leaves a code in fs->error; since
 * most successful calls do not clear it, the code means something only after a call has failed.
 */
#include "Libs/Hardware/HWFS/HWFS.h"

#include <string.h>

#include "Libs/WAllocator/WAllocator.h"

// Indexed by the HWFS_ error codes, so the order must match that enum: code 14, for example, is
// "File already open".
static const char *const s_ErrorTexts[] = {
    "OK", "General error", "Out of table", "No such file or directory", "Out of space", "Name too long",
    "Invalid mode", "Invalid path", "Invalid parent", "Out of memory", "IO write error", "IO read error",
    "Unknown block version", "Wrong sanity bytes", "File already open", "Invalid operation",
    "Invalid block type", "End of file", "Start of file", "Root not found", "Too many files",
    "Index out of range",
};

// On the store an entry is kind (byte 0), parent (1 to 2), first block (3 to 4), name (5 to 12)
// and size (13 to 16). Three of them take 51 of a block's 64 bytes.
static const uint32_t ENTRY_BYTES = 17;
static const uint32_t ENTRIES_PER_BLOCK = 3;

const char *HWFS_Error_String(int32_t code)
{
    if (code < 0 || code >= (int32_t)(sizeof(s_ErrorTexts) / sizeof(s_ErrorTexts[0])))
        return "Unknown error";
    return s_ErrorTexts[code];
}

// Records the code and hands back the result, so that a caller can fail in a single return
// statement.
static int Fail(HWFS *fs, int32_t code, int result = -1)
{
    fs->error = code;
    return result;
}

// Numbers are stored high byte first, whatever the byte order of the processor: 0x0102 is written
// as 01 02.
static uint16_t Get16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }
static uint32_t Get32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
static void Put16(uint8_t *p, uint16_t v) { p[0] = (uint8_t)(v >> 8); p[1] = (uint8_t)v; }
static void Put32(uint8_t *p, uint32_t v) { Put16(p, (uint16_t)(v >> 16)); Put16(p + 2, (uint16_t)v); }

/* ---- table ---- */

static void Entry_Clear(HWFSEntry *entry)
{
    memset(entry, 0, sizeof(*entry));
}

static void Entry_Decode(HWFSEntry *entry, const uint8_t *p)
{
    entry->kind = p[0];
    entry->parent = Get16(p + 1);
    entry->firstBlock = Get16(p + 3);
    memcpy(entry->name, p + 5, HWFS_NAME_LENGTH);
    // A name of the full 8 characters has no terminator on the store, so one is added here.
    entry->name[HWFS_NAME_LENGTH] = 0;
    entry->size = Get32(p + 13);
}

static void Entry_Encode(const HWFSEntry *entry, uint8_t *p)
{
    p[0] = entry->kind;
    Put16(p + 1, entry->parent);
    Put16(p + 3, entry->firstBlock);
    // strncpy suits the fixed field: it pads shorter names with NULs and writes no terminator
    // after 8 characters, which would land in the size.
    strncpy((char *)p + 5, entry->name, HWFS_NAME_LENGTH);
    Put32(p + 13, entry->size);
}

// Entries 0 to 2 are in block 1, and entry 125 is in block 125 / 3 + 1 = 42.
static uint32_t Table_BlockOf(int entry)
{
    return (uint32_t)entry / ENTRIES_PER_BLOCK + 1;
}

// Writes all three entries of the block from memory, because a block is the smallest unit written.
// The entries in memory must therefore be up to date before any one of them is saved.
static int Table_WriteBlock(HWFS *fs, uint32_t block)
{
    uint8_t *data = HardwareMemory_GetWriteBuffer(fs->memory);
    for (uint32_t i = 0; i < ENTRIES_PER_BLOCK; i++)
        Entry_Encode(&fs->entries[(block - 1) * ENTRIES_PER_BLOCK + i], data + i * ENTRY_BYTES);
    if (HardwareMemory_WriteBlock(fs->memory, block) != 0)
        return Fail(fs, HWFS_WRITE_ERROR);
    return 0;
}

static int Table_WriteEntry(HWFS *fs, int entry)
{
    return Table_WriteBlock(fs, Table_BlockOf(entry));
}

static void Table_Load(HWFS *fs)
{
    for (uint32_t block = 1; block <= HWFS_TABLE_BLOCKS; block++) {
        uint8_t *data;
        if (HardwareMemory_ReadBlock(fs->memory, block, &data) != 0) {
            /* What the block held is lost; its chains stay marked in use. */
            fs->repaired = 1;
            // The entries of this block are still zero from HWFS_Reset, so this stores three free
            // entries in place of the unreadable ones.
            Table_WriteBlock(fs, block);
            continue;
        }
        for (uint32_t i = 0; i < ENTRIES_PER_BLOCK; i++)
            Entry_Decode(&fs->entries[(block - 1) * ENTRIES_PER_BLOCK + i], data + i * ENTRY_BYTES);
    }
}

/* ---- data chains ---- */

typedef struct DataBlock {
    uint8_t kind;
    uint16_t next;
    uint8_t bytes[HWFS_BLOCK_DATA];
} DataBlock;

// The end marker 0 fails this test as well, so callers that extend a chain use it to detect both a
// missing and a damaged next pointer.
static int Chain_IsDataBlock(const HWFS *fs, uint32_t block)
{
    return block >= HWFS_FIRST_DATA_BLOCK && block < fs->memory->count;
}

/* 0, or -1 with code 11 (unreadable or outside the data blocks) or 16
 * (not a data block). */
static int Chain_Read(HWFS *fs, uint32_t block, DataBlock *out)
{
    uint8_t *data;
    if (!Chain_IsDataBlock(fs, block) || HardwareMemory_ReadBlock(fs->memory, block, &data) != 0)
        return Fail(fs, HWFS_READ_ERROR);
    if (data[0] != HWFS_KIND_DATA)
        return Fail(fs, HWFS_INVALID_BLOCK);
    out->kind = data[0];
    out->next = Get16(data + 1);
    // Copied out, so that callers can alter the block and hold it across further calls on the
    // memory.
    memcpy(out->bytes, data + 3, HWFS_BLOCK_DATA);
    return 0;
}

static int Chain_Write(HWFS *fs, uint32_t block, const DataBlock *in)
{
    uint8_t *data = HardwareMemory_GetWriteBuffer(fs->memory);
    data[0] = HWFS_KIND_DATA;
    Put16(data + 1, in->next);
    memcpy(data + 3, in->bytes, HWFS_BLOCK_DATA);
    if (HardwareMemory_WriteBlock(fs->memory, block) != 0)
        return Fail(fs, HWFS_WRITE_ERROR);
    return 0;
}

/* A new empty data block at the end of a chain: its number, or 0 (code 4
 * or 10). */
static uint32_t Chain_Allocate(HWFS *fs, uint32_t hint)
{
    // The hint is the block the new one will follow, or 0 for the start of a chain.
    uint32_t block = HardwareMemory_GetFreeBlock(fs->memory, hint);
    if (block < HWFS_FIRST_DATA_BLOCK) {
        /* The table and start blocks are in use once formatted; a free one
         * among them means a damaged store, which is never handed out. */
        Fail(fs, HWFS_OUT_OF_SPACE);
        return 0;
    }
    // A next pointer of 0 makes the new block a valid chain end before anything links to it.
    DataBlock empty = {};
    if (Chain_Write(fs, block, &empty) != 0)
        return 0;
    return block;
}

/* Clears every block of a chain; -1 (code 11) when a block on the way
 * cannot be read, after clearing the ones before it. */
static int Chain_Free(HWFS *fs, uint16_t first)
{
    uint32_t block = first;
    for (uint32_t steps = 0; block != 0; steps++) {
        DataBlock data;
        // A chain cannot have more blocks than the store, so reaching the count means a loop. The
        // code is set to 11 even where Chain_Read reported 16.
        if (steps >= fs->memory->count || Chain_Read(fs, block, &data) != 0)
            return Fail(fs, HWFS_READ_ERROR);
        HardwareMemory_ClearBlock(fs->memory, block);
        // The next pointer comes from the copy in data, since the block itself has just been
        // cleared.
        block = data.next;
    }
    return 0;
}

/* ---- start, format ---- */

static void HWFS_Reset(HWFS *fs, HardwareMemory *memory)
{
    memset(fs, 0, sizeof(*fs));
    fs->memory = memory;
    for (int h = 0; h < HWFS_HANDLES; h++)
        fs->handles[h].entry = -1;
}

// Decides whether the store holds this file system at all. On any failure HWFS_Initialize formats
// the store.
static int StartBlock_Read(HWFS *fs)
{
    uint8_t *data;
    if (HardwareMemory_ReadBlock(fs->memory, 0, &data) != 0)
        return Fail(fs, HWFS_GENERAL);
    fs->version = data[0];
    fs->magic = Get32(data + 1);
    if (fs->version != HWFS_VERSION)
        return Fail(fs, HWFS_UNKNOWN_VERSION);
    if (fs->magic != HWFS_MAGIC)
        return Fail(fs, HWFS_WRONG_SANITY);
    return 0;
}

// Builds an empty file system: the start block, then 42 blocks of free entries, then the root.
// Block 1 is written twice, the second time with the root in entry 0. Nothing is committed here;
// that is left to the caller.
static int Store_Format(HWFS *fs)
{
    HardwareMemory_Format(fs->memory);
    uint8_t *data = HardwareMemory_GetWriteBuffer(fs->memory);
    data[0] = HWFS_VERSION;
    Put32(data + 1, HWFS_MAGIC);
    if (HardwareMemory_WriteBlock(fs->memory, 0) != 0)
        return Fail(fs, HWFS_WRITE_ERROR);
    fs->version = HWFS_VERSION;
    fs->magic = HWFS_MAGIC;
    for (int e = 0; e < HWFS_ENTRIES; e++)
        Entry_Clear(&fs->entries[e]);
    for (uint32_t block = 1; block <= HWFS_TABLE_BLOCKS; block++)
        if (Table_WriteBlock(fs, block) != 0)
            return -1;
    HWFSEntry *root = &fs->entries[0];
    root->kind = HWFS_KIND_DIRECTORY;
    // The root being its own parent is why searches for children have to skip the directory
    // itself.
    root->parent = 0;
    strcpy(root->name, "/");
    return Table_WriteEntry(fs, 0);
}

int HWFS_Format(HWFS *fs)
{
    if (Store_Format(fs) != 0)
        return -1;
    return HardwareMemory_Commit(fs->memory) == 0 ? 0 : Fail(fs, HWFS_WRITE_ERROR);
}

/* Nothing is committed here: a repair replaces what the store held, and
 * the owner keeps a copy of that before the repaired store reaches the card
 * (fs->repaired). */
int HWFS_Initialize(HWFS *fs, HardwareMemory *memory)
{
    HWFS_Reset(fs, memory);
    if (StartBlock_Read(fs) != 0) {
        fs->repaired = 1;
        return Store_Format(fs) == 0 ? 0 : -1;
    }
    Table_Load(fs);
    return 0;
}

int HWFS_InitializePtr(HardwareMemory *memory, HWFS **out)
{
    HWFS *fs = (HWFS *)WAllocator_Alloc(sizeof(HWFS));
    if (!fs)
        return -1;
    // A failed start still hands out the object through out, so the caller has to release it with
    // HWFS_DisposePtr. Only when the allocation fails does out stay unset.
    int result = HWFS_Initialize(fs, memory);
    *out = fs;
    return result;
}

// Only clears the record: nothing is written or committed, so files being written must be closed
// first.
void HWFS_Dispose(HWFS *fs)
{
    if (fs)
        HWFS_Reset(fs, NULL);
}

void HWFS_DisposePtr(HWFS **fs)
{
    if (!fs || !*fs)
        return;
    HWFS_Dispose(*fs);
    WAllocator_Free(*fs);
    *fs = NULL;
}

/* ---- paths ---- */

int HWFS_TableFindName(HWFS *fs, int parent, const char *name)
{
    for (int e = 0; e < HWFS_ENTRIES; e++) {
        const HWFSEntry *entry = &fs->entries[e];
        // Names are compared exactly, including case. The test against parent keeps the root from
        // being found as its own child.
        if (e != parent && entry->kind != HWFS_KIND_FREE && entry->parent == parent && strcmp(entry->name, name) == 0)
            return e;
    }
    return -1;
}

// Takes the first free entry and saves it without committing. It does not look for an existing
// entry of the same name; HWFS_TableFindPath does that before calling.
int HWFS_Make(HWFS *fs, int parent, const char *name, int directory)
{
    if (parent < 0 || parent >= HWFS_ENTRIES)
        return Fail(fs, HWFS_INVALID_PARENT, -1);
    if (strlen(name) > (size_t)HWFS_NAME_LENGTH)
        return Fail(fs, HWFS_NAME_TOO_LONG, -2);
    // Entry 0 is reserved for the root.
    for (int e = 1; e < HWFS_ENTRIES; e++) {
        HWFSEntry *entry = &fs->entries[e];
        if (entry->kind != HWFS_KIND_FREE)
            continue;
        Entry_Clear(entry);
        entry->kind = directory ? HWFS_KIND_DIRECTORY : HWFS_KIND_FILE;
        entry->parent = (uint16_t)parent;
        // The length check above guarantees that the name and its terminator fit the 9 bytes.
        strcpy(entry->name, name);
        if (Table_WriteEntry(fs, e) != 0)
            return -4;
        return e;
    }
    return Fail(fs, HWFS_OUT_OF_TABLE, -3);
}

/* The next component after *path into name; 0 at the end, -1 too long. */
static int Path_NextComponent(const char **path, char *name)
{
    const char *p = *path;
    // Leading and repeated slashes are skipped, so "/PIO//3.pio" gives "PIO", "3.pio" and then the
    // end.
    while (*p == '/')
        p++;
    size_t n = strcspn(p, "/");
    if (n == 0) {
        *path = p;
        return 0;
    }
    if (n > (size_t)HWFS_NAME_LENGTH)
        return -1;
    memcpy(name, p, n);
    name[n] = 0;
    *path = p + n;
    return 1;
}

// Walks the path one component at a time, each looked up among the children of the one before. A
// leading slash does not lead back to the root: except for the path "/" itself, the walk begins at
// start. With create set, "/PIO/3.pio" makes the directory "PIO" if needed and then "3.pio", of
// the kind that directory selects. Whatever was made before a later component fails stays in the
// table.
int HWFS_TableFindPath(HWFS *fs, int start, const char *path, int create, int directory)
{
    if (!path || !*path)
        return Fail(fs, HWFS_INVALID_PATH);
    if (strcmp(path, "/") == 0)
        return 0;
    int current = start;
    char name[HWFS_NAME_LENGTH + 1];
    for (;;) {
        int got = Path_NextComponent(&path, name);
        if (got < 0)
            return Fail(fs, HWFS_NAME_TOO_LONG);
        if (got == 0)
            return current;
        int found = HWFS_TableFindName(fs, current, name);
        if (found < 0) {
            if (!create)
                return Fail(fs, HWFS_NOT_FOUND);
            /* More of the path, or a trailing slash, makes a directory. */
            int isDirectory = *path == '/' ? 1 : directory;
            found = HWFS_Make(fs, current, name, isDirectory);
            if (found < 0)
                return -1;
        }
        current = found;
    }
}

// Commits even when the result passed in is a failure, so the steps that did succeed become final
// too. A failed commit replaces the result with -1 and code 10.
static int Operation_Commit(HWFS *fs, int result)
{
    if (HardwareMemory_Commit(fs->memory) != 0)
        return Fail(fs, HWFS_WRITE_ERROR);
    return result;
}

// Missing directories on the way are made as well, and a path that already exists gives 0.
int HWFS_MakeDir(HWFS *fs, const char *path)
{
    return Operation_Commit(fs, HWFS_TableFindPath(fs, 0, path, 1, 1) < 0 ? -1 : 0);
}

// Climbs from the entry to the root, then joins the names in reverse. An index outside the table
// gives "/", the same as the root.
const char *HWFS_GetPathFromTableIndex(HWFS *fs, int entry)
{
    int chain[HWFS_ENTRIES];
    int depth = 0;
    /* Parents are followed at most once per table entry: a damaged table
     * could hold a loop. */
    while (entry > 0 && entry < HWFS_ENTRIES && depth < HWFS_ENTRIES) {
        chain[depth++] = entry;
        entry = fs->entries[entry].parent;
    }
    fs->path[0] = 0;
    size_t used = 0;
    for (int i = depth - 1; i >= 0; i--) {
        const char *name = fs->entries[chain[i]].name;
        size_t n = strlen(name);
        // Whole names only: a path too long for the buffer stops after the last one that fits.
        // With 8-character names that is 28 levels, 252 characters.
        if (used + 1 + n >= sizeof(fs->path))
            break;
        fs->path[used++] = '/';
        memcpy(fs->path + used, name, n);
        used += n;
        fs->path[used] = 0;
    }
    if (used == 0)
        strcpy(fs->path, "/");
    return fs->path;
}

/* ---- handles ---- */

static HWFSHandle *Handle_Get(HWFS *fs, int handle)
{
    if (handle < 0 || handle >= HWFS_HANDLES) {
        Fail(fs, HWFS_INDEX_OUT_OF_RANGE);
        return NULL;
    }
    if (fs->handles[handle].entry < 0) {
        Fail(fs, HWFS_INVALID_OPERATION);
        return NULL;
    }
    return &fs->handles[handle];
}

static int Mode_Has(const char *mode, char c)
{
    return strchr(mode, c) != NULL;
}

/* The highest-numbered closed handle; -1 with code 14 or 20. */
static int Handle_Take(HWFS *fs, int entry, int writable)
{
    int taken = -1;
    for (int h = 0; h < HWFS_HANDLES; h++) {
        const HWFSHandle *other = &fs->handles[h];
        if (other->entry < 0)
            taken = h;
        else if (writable && other->writable && other->entry == entry)
            return Fail(fs, HWFS_ALREADY_OPEN);
    }
    if (taken < 0)
        return Fail(fs, HWFS_TOO_MANY_FILES);
    return taken;
}

/* "w": the file starts again from one empty data block. */
static int Open_Truncate(HWFS *fs, HWFSHandle *handle)
{
    HWFSEntry *entry = &fs->entries[handle->entry];
    if (entry->firstBlock)
        Chain_Free(fs, entry->firstBlock);
    // Allocated after the old chain is freed, so its blocks can be used again even when the store
    // was full.
    uint32_t block = Chain_Allocate(fs, 0);
    entry->firstBlock = (uint16_t)block;
    entry->size = 0;
    handle->offset = 0;
    if (!block) {
        // The old chain is gone, so the entry must be saved without it; otherwise the table would
        // still point at cleared blocks.
        Table_WriteEntry(fs, handle->entry);
        return -1;
    }
    return Table_WriteEntry(fs, handle->entry);
}

// Resolves the path, takes a handle and sets its offset. The mode is searched for letters, so
// their order does not matter, and "d" together with "w" or "a" makes a missing directory.
int HWFS_Open(HWFS *fs, const char *path, const char *mode)
{
    if (!mode || !(Mode_Has(mode, 'w') || Mode_Has(mode, 'r') || Mode_Has(mode, 'a') || Mode_Has(mode, 'd')))
        return Fail(fs, HWFS_INVALID_MODE);
    int directory = Mode_Has(mode, 'd');
    int writable = Mode_Has(mode, 'w') || Mode_Has(mode, 'a');
    int entry = HWFS_TableFindPath(fs, 0, path, 0, directory);
    // Creation is a second pass, tried only when the first found nothing; an empty path or a name
    // that is too long fails without making entries.
    if (entry < 0 && fs->error == HWFS_NOT_FOUND && writable)
        entry = HWFS_TableFindPath(fs, 0, path, 1, directory);
    if (entry < 0)
        return -1;
    int h = Handle_Take(fs, entry, writable);
    if (h < 0)
        return -1;
    HWFSHandle *handle = &fs->handles[h];
    handle->entry = entry;
    handle->directory = (uint8_t)directory;
    handle->writable = (uint8_t)writable;
    handle->offset = 0;
    // Directories return before the truncation, so "w" never empties one.
    if (directory)
        return h;
    if (Mode_Has(mode, 'w') && Open_Truncate(fs, handle) != 0) {
        // Gives the handle back, since the caller gets no number to close.
        handle->entry = -1;
        return -1;
    }
    // Appending starts at the size: in a file of 100 bytes the first write goes to offset 100.
    if (Mode_Has(mode, 'a'))
        handle->offset = fs->entries[entry].size;
    return h;
}

int HWFS_Close(HWFS *fs, int handle)
{
    if (handle < 0 || handle >= HWFS_HANDLES)
        return Fail(fs, HWFS_INDEX_OUT_OF_RANGE);
    // Must be worked out before the entry is set to -1. Closing a handle that is already closed
    // gives 0 and commits nothing.
    int wrote = fs->handles[handle].entry >= 0 && fs->handles[handle].writable;
    fs->handles[handle].entry = -1;
    /* a file written through a handle reaches the card whole at its close */
    return wrote ? Operation_Commit(fs, 0) : 0;
}

/* ---- reading ---- */

int32_t HWFS_Read(HWFS *fs, int h, void *buffer, uint32_t length)
{
    HWFSHandle *handle = Handle_Get(fs, h);
    if (!handle)
        return -1;
    if (handle->directory || handle->writable)
        return Fail(fs, HWFS_INVALID_OPERATION);
    const HWFSEntry *entry = &fs->entries[handle->entry];
    if (handle->offset >= entry->size)
        return Fail(fs, HWFS_END_OF_FILE);
    if (length > entry->size - handle->offset)
        length = entry->size - handle->offset;

    // Fixed before the loop, because the offset moves during it. Reading 30 bytes at offset 100
    // skips one block, takes 12 bytes from position 44 of the second and 18 from the start of the
    // third.
    uint32_t skip = HWFS_GetBlockIndexByOffset(handle->offset);
    uint32_t block = entry->firstBlock;
    uint32_t copied = 0;
    DataBlock data;
    for (uint32_t steps = 0; block != 0 && copied < length; steps++) {
        if (steps >= fs->memory->count || Chain_Read(fs, block, &data) != 0) {
            // Chain_Read was not called when the step limit was hit, so the code has to be set
            // here.
            if (steps >= fs->memory->count)
                Fail(fs, HWFS_READ_ERROR);
            // Bytes already copied are reported as a short count, with the failure only in
            // fs->error; the next read meets the bad block again and returns -1 if nothing could
            // be copied.
            return copied ? (int32_t)copied : -1;
        }
        if (steps >= skip) {
            uint32_t within = (handle->offset) % HWFS_BLOCK_DATA;
            uint32_t piece = HWFS_BLOCK_DATA - within;
            if (piece > length - copied)
                piece = length - copied;
            memcpy((uint8_t *)buffer + copied, data.bytes + within, piece);
            copied += piece;
            handle->offset += piece;
        }
        block = data.next;
    }
    // A chain that ends before the recorded size also gives a short count, but sets no code.
    return (int32_t)copied;
}

/* ---- writing ---- */

/* Links a new block after cur (whose data is kept unless it could not be
 * read): the new block's number, or 0. */
static uint32_t Chain_Extend(HWFS *fs, uint32_t cur, DataBlock *curData)
{
    uint32_t block = Chain_Allocate(fs, cur);
    if (!block)
        return 0;
    curData->next = (uint16_t)block;
    if (Chain_Write(fs, cur, curData) != 0)
        return 0;
    return block;
}

/* The block that holds the handle's offset, extending or mending the chain
 * on the way; 0 on failure. */
static uint32_t Write_FindBlock(HWFS *fs, HWFSHandle *handle)
{
    HWFSEntry *entry = &fs->entries[handle->entry];
    // Covers a file that has no chain yet as well as a first block outside the data area.
    if (!Chain_IsDataBlock(fs, entry->firstBlock)) {
        uint32_t first = Chain_Allocate(fs, 0);
        if (!first)
            return 0;
        entry->firstBlock = (uint16_t)first;
        if (Table_WriteEntry(fs, handle->entry) != 0)
            return 0;
    }
    uint32_t cur = entry->firstBlock;
    // The walk takes one step per full block before the offset: offset 112 needs two steps and
    // ends in the third block.
    uint32_t target = HWFS_GetBlockIndexByOffset(handle->offset);
    for (uint32_t i = 0; i < target; i++) {
        DataBlock data;
        if (Chain_Read(fs, cur, &data) != 0) {
            // A block of another kind is not this file's to overwrite, so the write stops. An
            // unreadable one is replaced by zeros; its next pointer becomes 0, so Chain_Extend
            // gives the chain a new continuation.
            if (fs->error == HWFS_INVALID_BLOCK)
                return 0;
            memset(&data, 0, sizeof data);   /* unreadable: its old data is lost */
        }
        uint32_t next = data.next;
        if (!Chain_IsDataBlock(fs, next))
            next = Chain_Extend(fs, cur, &data);
        if (!next)
            return 0;
        cur = next;
    }
    return cur;
}

// Writes at the handle's offset, first raising the size in the table if the data reaches past it,
// then going block by block. 60 bytes at offset 50 put 6 in the first block and 54 in the second.
int HWFS_Write(HWFS *fs, int h, const void *bytes, uint32_t length)
{
    HWFSHandle *handle = Handle_Get(fs, h);
    if (!handle)
        return -1;
    if (handle->directory || !handle->writable)
        return Fail(fs, HWFS_INVALID_OPERATION);
    HWFSEntry *entry = &fs->entries[handle->entry];
    // Added in 64 bits: offset 4294967290 plus 10 would wrap to 4 in 32 bits and pass as a small
    // file.
    if ((uint64_t)handle->offset + length > entry->size) {
        if ((uint64_t)handle->offset + length > UINT32_MAX)
            return Fail(fs, HWFS_OUT_OF_SPACE);
        entry->size = handle->offset + length;
        if (Table_WriteEntry(fs, handle->entry) != 0)
            return -1;
    }
    if (length == 0)
        return 0;
    uint32_t cur = Write_FindBlock(fs, handle);
    const uint8_t *in = (const uint8_t *)bytes;
    uint32_t written = 0;
    while (cur) {
        DataBlock data;
        // The block is read first so that the bytes around the new piece and the next pointer
        // survive the rewrite.
        if (Chain_Read(fs, cur, &data) != 0) {
            if (fs->error == HWFS_INVALID_BLOCK)
                return -1;
            memset(&data, 0, sizeof data);
        }
        uint32_t within = handle->offset % HWFS_BLOCK_DATA;
        uint32_t piece = HWFS_BLOCK_DATA - within;
        if (piece > length - written)
            piece = length - written;
        memcpy(data.bytes + within, in + written, piece);
        written += piece;
        int more = written < length;
        // A next block is allocated only when bytes remain. A write ending exactly at a block's
        // edge leaves the chain as it is, and the next write has Write_FindBlock extend it.
        if (more && !Chain_IsDataBlock(fs, data.next)) {
            uint32_t next = Chain_Allocate(fs, cur);
            if (!next)
                return -1;
            // Set before the block is written, so one write stores both the data and the link.
            data.next = (uint16_t)next;
        }
        if (Chain_Write(fs, cur, &data) != 0)
            return -1;
        // Moved only after the block is stored, so after a failure the offset stands behind the
        // last piece written.
        handle->offset += piece;
        if (!more)
            return 0;
        cur = data.next;
    }
    // Reached only when Write_FindBlock failed; it has already set the code.
    return -1;
}

int HWFS_Fill(HWFS *fs, int handle, uint8_t value, uint32_t count)
{
    uint8_t piece[HWFS_BLOCK_DATA];
    memset(piece, value, sizeof piece);
    while (count > 0) {
        // A count of 130 goes out as 56, 56 and 18 bytes. The pieces need not line up with the
        // blocks, as HWFS_Write splits them again.
        uint32_t n = count < HWFS_BLOCK_DATA ? count : HWFS_BLOCK_DATA;
        if (HWFS_Write(fs, handle, piece, n) != 0)
            return -1;
        count -= n;
    }
    return 0;
}

// Moves relative to the current offset; the end of the file itself is a valid target. A target
// before the start or past the end puts the offset at the end and fails: from 90 in a file of 100
// bytes, both +20 and -95 leave it at 100.
int HWFS_Seek(HWFS *fs, int h, int32_t delta)
{
    HWFSHandle *handle = Handle_Get(fs, h);
    if (!handle)
        return -1;
    if (handle->directory)
        return Fail(fs, HWFS_INVALID_OPERATION);
    uint32_t size = fs->entries[handle->entry].size;
    int64_t target = (int64_t)handle->offset + delta;
    if (target < 0 || target > (int64_t)size) {
        handle->offset = size;
        return Fail(fs, HWFS_END_OF_FILE);
    }
    handle->offset = (uint32_t)target;
    // Success clears the code here, unlike in opening, reading and writing.
    fs->error = HWFS_OK;
    return 0;
}

/* ---- deleting ---- */

static int Directory_HasEntries(const HWFS *fs, int directory)
{
    for (int e = 0; e < HWFS_ENTRIES; e++)
        if (e != directory && fs->entries[e].kind != HWFS_KIND_FREE && fs->entries[e].parent == directory)
            return 1;
    return 0;
}

// Frees the chain, clears the entry, saves its table block and commits. The handle is closed on
// the way, so no HWFS_Close has to follow.
int HWFS_Delete(HWFS *fs, int h)
{
    HWFSHandle *handle = Handle_Get(fs, h);
    if (!handle)
        return -1;
    // Kept in a local, because the entry number is still needed for the table write after the
    // handle is closed.
    int e = handle->entry;
    HWFSEntry *entry = &fs->entries[e];
    if (handle->directory || entry->kind == HWFS_KIND_DIRECTORY) {
        /* Children of a removed directory would hang on a free parent and
         * could be adopted by whatever takes the entry next. */
        if (e == 0 || Directory_HasEntries(fs, e))
            return Fail(fs, HWFS_INVALID_OPERATION);
    } else {
        if (!handle->writable)
            return Fail(fs, HWFS_INVALID_OPERATION);
        // The chain goes before the entry, which holds the only reference to its first block.
        if (entry->firstBlock && Chain_Free(fs, entry->firstBlock) != 0)
            return -1;
    }
    Entry_Clear(entry);
    handle->entry = -1;
    return Operation_Commit(fs, Table_WriteEntry(fs, e));
}

/* ---- accessors ---- */

static const HWFSHandle *Handle_Peek(const HWFS *fs, int handle)
{
    if (handle < 0 || handle >= HWFS_HANDLES || fs->handles[handle].entry < 0)
        return NULL;
    return &fs->handles[handle];
}

uint32_t HWFS_GetSize(HWFS *fs, int handle)
{
    const HWFSHandle *h = Handle_Peek(fs, handle);
    return h ? fs->entries[h->entry].size : 0;
}

uint32_t HWFS_GetOffset(HWFS *fs, int handle)
{
    const HWFSHandle *h = Handle_Peek(fs, handle);
    return h ? h->offset : 0;
}

uint16_t HWFS_GetStartBlock(HWFS *fs, int handle)
{
    const HWFSHandle *h = Handle_Peek(fs, handle);
    return h ? fs->entries[h->entry].firstBlock : 0;
}

int HWFS_IsRoot(HWFS *fs, int handle)
{
    const HWFSHandle *h = Handle_Peek(fs, handle);
    return h && h->entry == 0;
}

const char *HWFS_GetName(HWFS *fs, int handle)
{
    const HWFSHandle *h = Handle_Peek(fs, handle);
    // Uses the same buffer as the path functions, so a name has to be copied before a path is
    // asked for.
    strcpy(fs->path, h ? fs->entries[h->entry].name : "");
    return fs->path;
}

const char *HWFS_GetPath(HWFS *fs, int handle)
{
    const HWFSHandle *h = Handle_Peek(fs, handle);
    return HWFS_GetPathFromTableIndex(fs, h ? h->entry : 0);
}

// The root is its own parent, so its parent path is "/" as well.
const char *HWFS_GetParentPath(HWFS *fs, int handle)
{
    const HWFSHandle *h = Handle_Peek(fs, handle);
    return HWFS_GetPathFromTableIndex(fs, h ? fs->entries[h->entry].parent : 0);
}

uint32_t HWFS_GetBlockIndexByOffset(uint32_t offset)
{
    // Offsets 0 to 55 are in block 0 of the chain, and 56 starts block 1.
    return offset / HWFS_BLOCK_DATA;
}

// Returns the store's block number for position n, with n = 0 being the first block. Even with
// allocate the file must already have a first block. Blocks added here hold zeros; the file's size
// is not changed and nothing is committed.
int32_t HWFS_GetBlockByIndex(HWFS *fs, int h, uint32_t n, int allocate)
{
    HWFSHandle *handle = Handle_Get(fs, h);
    if (!handle)
        return -1;
    uint32_t cur = fs->entries[handle->entry].firstBlock;
    if (!Chain_IsDataBlock(fs, cur))
        return Fail(fs, HWFS_READ_ERROR);
    for (uint32_t i = 0; i < n; i++) {
        DataBlock data;
        if (i >= fs->memory->count || Chain_Read(fs, cur, &data) != 0)
            return -1;
        uint32_t next = data.next;
        if (!Chain_IsDataBlock(fs, next)) {
            if (!allocate)
                return Fail(fs, HWFS_READ_ERROR);
            // Passes on data as just read, so linking the new block keeps the contents of the
            // current one.
            next = Chain_Extend(fs, cur, &data);
            if (!next)
                return -1;
        }
        cur = next;
    }
    return (int32_t)cur;
}
