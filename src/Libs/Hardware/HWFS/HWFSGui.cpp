/* The bench shell over the board file system: one command a line, words
 * split at blanks outside double quotes. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Libs/Hardware/HWFS/HWFS.h"
#include "Libs/NLog/NLog.h"

static const char *HWFS_TAG = "HWFS";
static const int MAX_WORDS = 4;
static const int LINE_SIZE = 256;

// file is -1 while no file is open; directory holds a handle on the root from the start. If the
// root does not open, error is set to HWFS_ROOT_NOT_FOUND over whatever HWFS_Open left there.
int HWFS_NewGUI(HWFSGUI *gui, HWFS *fs)
{
    gui->fs = fs;
    gui->file = -1;
    gui->directory = HWFS_Open(fs, "/", "d");
    if (gui->directory < 0) {
        fs->error = HWFS_ROOT_NOT_FOUND;
        return -1;
    }
    return 0;
}

/* Splits line into at most MAX_WORDS words in buffer. */
static int Words_Split(const char *line, char *buffer, char **words)
{
    // strncpy leaves no terminator when the line fills the space, so the last byte is set by hand;
    // of a longer line the first 255 characters count.
    strncpy(buffer, line, LINE_SIZE - 1);
    buffer[LINE_SIZE - 1] = 0;
    int count = 0;
    char *p = buffer;
    while (*p && count < MAX_WORDS) {
        while (*p == ' ')
            p++;
        if (!*p)
            break;
        // A quoted word starts behind its quote and runs to the next one, or to the end of the
        // line if none follows: write "a b" gives two words, write and a b.
        int quoted = *p == '"';
        if (quoted)
            p++;
        words[count++] = p;
        while (*p && (quoted ? *p != '"' : *p != ' '))
            p++;
        if (*p)
            *p++ = 0;
    }
    return count;
}

// Scans the whole table for entries whose parent is directory and descends into a directory right
// after printing it. counts gathers files, directories and free entries over all levels.
static void List_Directory(HWFS *fs, int directory, int depth, int counts[3])
{
    for (int e = 1; e < HWFS_ENTRIES && depth < HWFS_ENTRIES; e++) {
        const HWFSEntry *entry = &fs->entries[e];
        if (entry->kind == HWFS_KIND_FREE) {
            // Each level scans the same table, so free entries are counted at the top one alone.
            if (depth == 0)
                counts[2]++;
            continue;
        }
        if (entry->parent != directory)
            continue;
        printf("%*s%s%s %u\n", depth * 2, "", entry->name, entry->kind == HWFS_KIND_DIRECTORY ? "/" : "",
               (unsigned)entry->size);
        if (entry->kind == HWFS_KIND_DIRECTORY) {
            counts[1]++;
            List_Directory(fs, e, depth + 1, counts);
        } else {
            counts[0]++;
        }
    }
}

// The new directory is opened before the old handle is closed, so a failed cd leaves the current
// directory as it was. name is joined to the current path; ".." is the one case handled apart.
static int Command_Cd(HWFSGUI *gui, const char *name)
{
    HWFS *fs = gui->fs;
    char path[HWFS_PATH_SIZE];
    snprintf(path, sizeof path, "%s", HWFS_GetPath(fs, gui->directory));
    if (strcmp(name, "..") == 0)
        snprintf(path, sizeof path, "%s", HWFS_GetParentPath(fs, gui->directory));
    else
        snprintf(path + strlen(path), sizeof path - strlen(path), "/%s", name);
    int handle = HWFS_Open(fs, path, "d");
    if (handle < 0)
        return -1;
    HWFS_Close(fs, gui->directory);
    gui->directory = handle;
    return 0;
}

static int Command_Open(HWFSGUI *gui, const char *name, const char *mode)
{
    char path[HWFS_PATH_SIZE];
    snprintf(path, sizeof path, "%s/%s", HWFS_GetPath(gui->fs, gui->directory), name);
    if (gui->file >= 0)
        HWFS_Close(gui->fs, gui->file);
    // A failed open leaves a negative handle here, so the shell then has no file, the earlier one
    // being closed already.
    gui->file = HWFS_Open(gui->fs, path, mode);
    return gui->file < 0 ? -1 : 0;
}

static int Command_Read(HWFSGUI *gui, uint32_t count)
{
    uint8_t bytes[LINE_SIZE];
    uint32_t left = HWFS_GetSize(gui->fs, gui->file) - HWFS_GetOffset(gui->fs, gui->file);
    // Cut first to what is left in the file, then to the buffer: read 1000 at offset 0 of a
    // 600-byte file gives 600, then 256.
    if (count > left)
        count = left;
    if (count > sizeof bytes)
        count = sizeof bytes;
    int32_t got = HWFS_Read(gui->fs, gui->file, bytes, count);
    if (got < 0)
        return -1;
    for (int32_t i = 0; i < got; i++)
        printf("%02X%s", bytes[i], (i % 16 == 15 || i + 1 == got) ? "\n" : " ");
    return 0;
}

// A command short of its words matches no branch and ends as unknown. That case returns 0, since a
// negative result makes the caller print the file system's last error.
static int Command_Run(HWFSGUI *gui, char **w, int n)
{
    HWFS *fs = gui->fs;
    const char *c = w[0];
    if (strcmp(c, "format") == 0)
        return HWFS_Format(fs);
    if (strcmp(c, "ls") == 0) {
        int counts[3] = {0, 0, 0};
        List_Directory(fs, 0, 0, counts);
        printf("%d files, %d directories, %d free entries\n", counts[0], counts[1], counts[2]);
        return 0;
    }
    if (strcmp(c, "free") == 0) {
        printf("%u free blocks\n", (unsigned)HardwareMemory_CountFreeBlocks(fs->memory));
        return 0;
    }
    if (strcmp(c, "cd") == 0 && n > 1)
        return Command_Cd(gui, w[1]);
    if (strcmp(c, "mkdir") == 0 && n > 1)
        return HWFS_TableFindPath(fs, gui->directory >= 0 ? fs->handles[gui->directory].entry : 0, w[1], 1, 1) < 0
                   ? -1 : 0;
    if (strcmp(c, "open") == 0 && n > 2)
        return Command_Open(gui, w[1], w[2]);
    if (strcmp(c, "write") == 0 && n > 1)
        return HWFS_Write(fs, gui->file, w[1], (uint32_t)strlen(w[1]));
    if (strcmp(c, "read") == 0 && n > 1)
        return Command_Read(gui, (uint32_t)strtoul(w[1], NULL, 10));
    if (strcmp(c, "seek") == 0 && n > 1)
        return HWFS_Seek(fs, gui->file, (int32_t)strtol(w[1], NULL, 10));
    if (strcmp(c, "fill") == 0 && n > 2)
        return HWFS_Fill(fs, gui->file, (uint8_t)strtoul(w[1], NULL, 0), (uint32_t)strtoul(w[2], NULL, 10));
    // A failed delete keeps the handle, whereas close below drops it whatever the result.
    if (strcmp(c, "delete") == 0) {
        int result = HWFS_Delete(fs, gui->file);
        if (result == 0)
            gui->file = -1;
        return result;
    }
    if (strcmp(c, "close") == 0) {
        int result = HWFS_Close(fs, gui->file);
        gui->file = -1;
        return result;
    }
    NLOG_ERR(HWFS_TAG, "Unknown command \"%s\"", c);
    return 0;
}

// 1 ends the shell, -1 is a failed command, 0 anything else. The words point into buffer and so
// live no longer than this call.
int HWFS_GUI_RunCommand(HWFSGUI *gui, const char *line)
{
    char buffer[LINE_SIZE];
    char *words[MAX_WORDS];
    int n = Words_Split(line, buffer, words);
    if (n == 0)
        return 0;
    static const char *const quits[] = {"q", "quit", "exit"};
    for (const char *q : quits)
        if (strcmp(words[0], q) == 0)
            return 1;
    // These words are accepted and do nothing; off this list they would be logged as unknown.
    static const char *const idle[] = {"offset", "size", "block", "file", "directory"};
    for (const char *i : idle)
        if (strcmp(words[0], i) == 0)
            return 0;
    if (Command_Run(gui, words, n) < 0) {
        NLOG_ERR(HWFS_TAG, "error: %s", HWFS_Error_String(gui->fs->error));
        return -1;
    }
    return 0;
}
