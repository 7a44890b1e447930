/* A small file system over the 64-byte blocks of HardwareMemory, holding
 * the I/O board's settings: the file "device" and the channel files
 * "/PIO/%u.pio". Block 0 is the start block, blocks 1 to 42 a fixed table
 * of 126 entries (three per block), and blocks from 43 on are data blocks
 * chained by a next pointer, 56 bytes of file data each.
 *
 * The table in memory is the authority between operations; every change
 * of an entry writes that entry's table block at once. What the disk says
 * is never trusted blindly: a parent index out of the table, a chain
 * pointer outside the data blocks, or a chain longer than the store are
 * never followed (code 11).
 *
 * Over a store whose writes become final together (HardwareMemory_Commit),
 * each operation that changes the store commits once it is complete: a
 * writable handle at its close, a format, a directory made, a delete.
 *
 * An operation that fails sets fs->error to one of the codes below (texts
 * by HWFS_Error_String) and returns a negative result. */
#pragma once

#include <stdint.h>

#include "Libs/Hardware/HWFS/HardwareMemory.h"

constexpr int HWFS_ENTRIES = 126;
constexpr int HWFS_HANDLES = 16;
constexpr uint32_t HWFS_TABLE_BLOCKS = 42;          /* blocks 1 .. 42 */
constexpr uint32_t HWFS_FIRST_DATA_BLOCK = 43;
constexpr uint32_t HWFS_BLOCK_DATA = 56;            /* file bytes per data block */
constexpr int HWFS_NAME_LENGTH = 8;
constexpr uint8_t HWFS_VERSION = 1;
constexpr uint32_t HWFS_MAGIC = 0x56455841;         /* "VEXA" */
constexpr int HWFS_PATH_SIZE = 257;

enum {
    HWFS_KIND_FREE = 0,
    HWFS_KIND_DIRECTORY = 1,
    HWFS_KIND_FILE = 2,
    HWFS_KIND_DATA = 3,          /* the kind byte of a data block */
};

enum {
    HWFS_OK = 0, HWFS_GENERAL = 1, HWFS_OUT_OF_TABLE = 2, HWFS_NOT_FOUND = 3, HWFS_OUT_OF_SPACE = 4,
    HWFS_NAME_TOO_LONG = 5, HWFS_INVALID_MODE = 6, HWFS_INVALID_PATH = 7, HWFS_INVALID_PARENT = 8,
    HWFS_OUT_OF_MEMORY = 9, HWFS_WRITE_ERROR = 10, HWFS_READ_ERROR = 11, HWFS_UNKNOWN_VERSION = 12,
    HWFS_WRONG_SANITY = 13, HWFS_ALREADY_OPEN = 14, HWFS_INVALID_OPERATION = 15, HWFS_INVALID_BLOCK = 16,
    HWFS_END_OF_FILE = 17, HWFS_START_OF_FILE = 18, HWFS_ROOT_NOT_FOUND = 19, HWFS_TOO_MANY_FILES = 20,
    HWFS_INDEX_OUT_OF_RANGE = 21,
};

typedef struct HWFSEntry {
    uint8_t kind;
    uint16_t parent;                    /* the root, entry 0, is its own parent */
    uint16_t firstBlock;                /* 0: no chain */
    char name[HWFS_NAME_LENGTH + 1];
    uint32_t size;
} HWFSEntry;

typedef struct HWFSHandle {
    int32_t entry;                      /* -1: closed */
    uint8_t directory;
    uint8_t writable;
    uint32_t offset;
} HWFSHandle;

typedef struct HWFS {
    HardwareMemory *memory;
    uint8_t version;
    uint32_t magic;
    HWFSEntry entries[HWFS_ENTRIES];
    HWFSHandle handles[HWFS_HANDLES];
    int32_t error;
    uint8_t repaired;                   /* the start formatted the store or emptied table blocks */
    char path[HWFS_PATH_SIZE];          /* names and paths handed out, until the next such call */
} HWFS;

const char *HWFS_Error_String(int32_t code);

/* 0, -1 a needed format failed. A start that formats the store or empties
 * unreadable table blocks sets fs->repaired and commits nothing, so that
 * the owner can keep what the store held before that reaches the card. */
int HWFS_Initialize(HWFS *fs, HardwareMemory *memory);
int HWFS_InitializePtr(HardwareMemory *memory, HWFS **out); /* 0, -1 */
void HWFS_Dispose(HWFS *fs);
void HWFS_DisposePtr(HWFS **fs);
int HWFS_Format(HWFS *fs);                                  /* 0, -1 */

/* mode: "r" read, "w" write from an emptied file, "a" append, "d"
 * directory. A handle 0 .. 15, or -1. */
int HWFS_Open(HWFS *fs, const char *path, const char *mode);
int HWFS_Close(HWFS *fs, int handle);                       /* 0, -1 */
/* The bytes copied, at most up to the end of the file; -1. */
int32_t HWFS_Read(HWFS *fs, int handle, void *buffer, uint32_t length);
int HWFS_Write(HWFS *fs, int handle, const void *data, uint32_t length);   /* 0, -1 */
int HWFS_Fill(HWFS *fs, int handle, uint8_t value, uint32_t count);        /* 0, -1 */
int HWFS_Seek(HWFS *fs, int handle, int32_t delta);                        /* 0, -1 */
/* Files need a writable handle; a directory that still holds entries, and
 * the root, are not deleted (code 15). 0, -1. */
int HWFS_Delete(HWFS *fs, int handle);
int HWFS_MakeDir(HWFS *fs, const char *path);                              /* 0, -1 */

int HWFS_TableFindPath(HWFS *fs, int start, const char *path, int create, int directory);  /* entry, -1 */
int HWFS_TableFindName(HWFS *fs, int parent, const char *name);                           /* entry, -1 */
/* The new entry; -1 invalid parent, -2 name too long, -3 table full, -4
 * its table block could not be written. */
int HWFS_Make(HWFS *fs, int parent, const char *name, int directory);

uint32_t HWFS_GetSize(HWFS *fs, int handle);
uint32_t HWFS_GetOffset(HWFS *fs, int handle);
uint16_t HWFS_GetStartBlock(HWFS *fs, int handle);
int HWFS_IsRoot(HWFS *fs, int handle);
const char *HWFS_GetName(HWFS *fs, int handle);
const char *HWFS_GetPath(HWFS *fs, int handle);
const char *HWFS_GetParentPath(HWFS *fs, int handle);
const char *HWFS_GetPathFromTableIndex(HWFS *fs, int entry);
uint32_t HWFS_GetBlockIndexByOffset(uint32_t offset);
/* The n-th block of the handle's chain, extending the chain when allocate
 * is set; -1. */
int32_t HWFS_GetBlockByIndex(HWFS *fs, int handle, uint32_t n, int allocate);

/* A text shell over the file system for the bench; nothing starts it. */
typedef struct HWFSGUI {
    HWFS *fs;
    int directory;      /* handle of the current directory */
    int file;           /* handle of the open file, -1 */
} HWFSGUI;

int HWFS_NewGUI(HWFSGUI *gui, HWFS *fs);              /* 0, -1 (code 19) */
/* 0 done, 1 the shell is to end, -1 the command failed (logged). */
int HWFS_GUI_RunCommand(HWFSGUI *gui, const char *line);
