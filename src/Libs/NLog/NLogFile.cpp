#include "Libs/NLog/NLog.h"

#include "Libs/File/File.h"
#include "Libs/Folder/Folder.h"
#include "Libs/NLog/NLogLine.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

constexpr uint32_t FILE_BUFFER_SIZE = 8192;
constexpr uint64_t FILE_FLUSH_INTERVAL_MS = 30000;
/* Two files of about 1 MiB bound what the log takes of the card. */
constexpr uint64_t FILE_ROTATE_SIZE = 1048575;
/* A file that cannot be renamed away is emptied once it is twice that size,
 * so a stuck rotation cannot fill the card. */
constexpr uint64_t FILE_TRUNCATE_SIZE = 2097152;
/* An error storm syncs at most once a second: every sync stalls the loop and
 * wears the card. */
constexpr uint64_t FILE_SYNC_INTERVAL_MS = 1000;
constexpr size_t FILE_PATH_SIZE = 1024;

typedef struct NLogFile {
    char buffer[FILE_BUFFER_SIZE];
    uint32_t used;
    uint64_t pendingTime;       /* monotonic time of the oldest buffered line */
    FILE *file;
    uint64_t size;              /* bytes in the open file */
    uint32_t dropped;           /* bytes lost since Initialize */
    uint32_t droppedUnreported; /* bytes lost since the last notice in the file */
    uint8_t writing;
    uint8_t initialized;
    uint8_t synced;             /* lastSync holds a time */
    uint8_t syncPending;        /* an error line has not reached the medium yet */
    uint64_t lastSync;
    /* A card that refuses the file: the sink cannot log while it writes
     * (the logger's buffer is in use), so the work step reports a failed
     * open once, and the first open that takes again. */
    FileRetry retry;
    uint8_t openFailed;         /* the last open failed */
    int openError;
    char currentPath[FILE_PATH_SIZE];
    char previousPath[FILE_PATH_SIZE];
    char line[NLOG_LINE_SIZE];
    char escaped[FILE_BUFFER_SIZE];
} NLogFile;

static NLogFile s_File;

static void NLog_Sink_File_Flush(NLogSink *sink);

NLogSink g_NLog_Sink_File = {"file", 2, NLog_Sink_File_Write, NLog_Sink_File_Flush, NULL};

int (*g_NLog_File_Sync)(int fd) = fsync;

static void NLog_File_ResolvePath(const char *name, char *out)
{
    const char *path = Folder_GetFullPath(name);
    snprintf(out, FILE_PATH_SIZE, "%s", path ? path : name);
}

static void NLog_File_LoseBytes(uint32_t count)
{
    s_File.dropped += count;
    s_File.droppedUnreported += count;
}

static void NLog_File_Rotate(void)
{
    if (s_File.file) {
        /* an error line whose sync was held back would otherwise leave with
         * the old file and never reach the medium */
        if (s_File.syncPending) {
            g_NLog_File_Sync(fileno(s_File.file));
            s_File.syncPending = 0;
        }
        fclose(s_File.file);
        s_File.file = NULL;
    }
    if (rename(s_File.currentPath, s_File.previousPath) == 0) {
        s_File.size = 0;
        return;
    }
    remove(s_File.previousPath);
    if (rename(s_File.currentPath, s_File.previousPath) == 0) {
        s_File.size = 0;
        return;
    }
    if (s_File.size >= FILE_TRUNCATE_SIZE && truncate(s_File.currentPath, 0) == 0) {
        NLog_File_LoseBytes((uint32_t)s_File.size);
        s_File.size = 0;
    }
}

static int NLog_File_OpenOnce(void)
{
    /* "a+": writes append, and the last byte can be read back (a line a
     * failed write left torn is ended before the next one). */
    s_File.file = fopen(s_File.currentPath, "a+");
    if (!s_File.file)
        return -1;
    off_t end = -1;
    if (fseeko(s_File.file, 0, SEEK_END) == 0)
        end = ftello(s_File.file);
    s_File.size = end > 0 ? (uint64_t)end : 0;
    return 0;
}

/* 0 open, -1 the file cannot be opened. A file left too large (by an earlier
 * run or a failed rotation) is rotated first; when that fails too, the lines
 * go on into it and the rotation is tried again after the next flush. */
static int NLog_File_Open(void)
{
    if (NLog_File_OpenOnce() != 0)
        return -1;
    if (s_File.size <= FILE_ROTATE_SIZE)
        return 0;
    NLog_File_Rotate();
    return NLog_File_OpenOnce();
}

static void NLog_File_Sync(uint64_t now)
{
    if (!s_File.file)
        return;
    g_NLog_File_Sync(fileno(s_File.file));
    s_File.synced = 1;
    s_File.lastSync = now;
    s_File.syncPending = 0;
}

static int NLog_File_SyncDue(uint64_t now)
{
    return !s_File.synced || now >= s_File.lastSync + FILE_SYNC_INTERVAL_MS;
}

/* 1 when the file's last byte is not a line feed: a write that failed
 * part-way (a full card) left the start of a line behind. */
static int NLog_File_EndsMidLine(void)
{
    if (s_File.size == 0 || fseeko(s_File.file, -1, SEEK_END) != 0)
        return 0;
    int last = fgetc(s_File.file);
    fseeko(s_File.file, 0, SEEK_END);
    return last != EOF && last != '\n';
}

/* 0 written or nothing to write, -1 the file could not be opened (the lines
 * stay buffered for the next attempt). sync: put the file on the medium once
 * written, before a rotation can close it. */
static int NLog_File_FlushBuffer(int sync, uint64_t now)
{
    if (s_File.used == 0)
        return 0;
    if (!s_File.file && NLog_File_Open() != 0) {
        s_File.openFailed = 1;
        s_File.openError = errno;
        return -1;
    }
    s_File.openFailed = 0;

    int failed = 0;
    int notice = 0;
    if (s_File.droppedUnreported) {
        notice = fprintf(s_File.file, "%s--- NLog: ~%u bytes of buffered log lines lost here ---\n",
                         NLog_File_EndsMidLine() ? "\n" : "", (unsigned)s_File.droppedUnreported);
        failed = notice < 0;
    }
    if (!failed)
        failed = fwrite(s_File.buffer, 1, s_File.used, s_File.file) != s_File.used;
    if (!failed)
        failed = fflush(s_File.file) != 0;

    if (failed) {
        NLog_File_LoseBytes(s_File.used);
        fclose(s_File.file);
        s_File.file = NULL;
    } else {
        s_File.droppedUnreported = 0;
        s_File.size += (uint64_t)notice + s_File.used;
        if (sync)
            NLog_File_Sync(now);
    }
    s_File.used = 0;
    s_File.pendingTime = 0;

    if (s_File.size > FILE_ROTATE_SIZE)
        NLog_File_Rotate();
    return 0;
}

static int NLog_File_PendingSyncDue(uint64_t now)
{
    return s_File.syncPending && NLog_File_SyncDue(now);
}

void NLog_Sink_File_Initialize(int32_t minLevel)
{
    if (s_File.file)
        fclose(s_File.file);
    memset(&s_File, 0, sizeof(s_File));
    g_NLog_Sink_File.minLevel = minLevel;
    NLog_File_ResolvePath("N_cur.log", s_File.currentPath);
    NLog_File_ResolvePath("N_prev.log", s_File.previousPath);
    s_File.initialized = 1;
    NLog_AddSink(&g_NLog_Sink_File);
}

static void NLog_File_Append(const NLogEntry *entry)
{
    size_t length;
    const char *line = NLog_EntryLine(entry, s_File.line, sizeof(s_File.line), &length);
    /* the escaped copy already ends before its line feed and within 8191 bytes */
    length = NLog_EscapeLine(line, length, s_File.escaped, sizeof(s_File.escaped));

    if (s_File.used + length + 1 > FILE_BUFFER_SIZE) {
        NLog_File_FlushBuffer(NLog_File_PendingSyncDue(entry->monotonic), entry->monotonic);
        if (s_File.used + length + 1 > FILE_BUFFER_SIZE) {
            NLog_File_LoseBytes(s_File.used);
            s_File.used = 0;
        }
    }
    if (s_File.used == 0)
        s_File.pendingTime = entry->monotonic;
    memcpy(&s_File.buffer[s_File.used], s_File.escaped, length);
    s_File.used += (uint32_t)length;
    s_File.buffer[s_File.used++] = '\n';
}

void NLog_Sink_File_Write(NLogSink *sink, const NLogEntry *entry)
{
    (void)sink;
    /* a log call from inside the sink (while it writes) would corrupt the buffer */
    if (!entry || !s_File.initialized || s_File.writing)
        return;
    s_File.writing = 1;

    NLog_File_Append(entry);
    uint64_t now = entry->monotonic;
    if (entry->level >= NLOG_LEVEL_ERR) {
        s_File.syncPending = 1;
        NLog_File_FlushBuffer(NLog_File_SyncDue(now), now);
    } else if (now >= s_File.pendingTime + FILE_FLUSH_INTERVAL_MS) {
        NLog_File_FlushBuffer(NLog_File_PendingSyncDue(now), now);
    }

    s_File.writing = 0;
}

/* Called outside the logger's own write, where the sink may log. */
static void NLog_File_Report(uint64_t now)
{
    if (s_File.openFailed && !s_File.retry.failing)
        FileRetry_Report(&s_File.retry, s_File.currentPath, -1, s_File.openError, now);
    else if (!s_File.openFailed && s_File.retry.failing && s_File.file)
        FileRetry_Report(&s_File.retry, s_File.currentPath, 0, 0, now);
}

void NLog_Sink_File_Work(uint64_t now)
{
    if (!s_File.initialized || s_File.writing)
        return;
    s_File.writing = 1;
    NLog_File_Report(now);
    if (s_File.used && now >= s_File.pendingTime + FILE_FLUSH_INTERVAL_MS) {
        NLog_File_FlushBuffer(NLog_File_PendingSyncDue(now), now);
        if (s_File.used)
            s_File.pendingTime = now;
    }
    /* the last error of a storm reaches the medium within a second */
    if (NLog_File_PendingSyncDue(now))
        NLog_File_Sync(now);
    s_File.writing = 0;
}

static void NLog_Sink_File_Flush(NLogSink *sink)
{
    (void)sink;
    if (!s_File.initialized || s_File.writing)
        return;
    s_File.writing = 1;
    /* the last flush before a restart or exit: a held-back sync is done now,
     * keeping the time of the last one as the reference */
    NLog_File_FlushBuffer(s_File.syncPending, s_File.lastSync);
    if (s_File.syncPending)
        NLog_File_Sync(s_File.lastSync);
    s_File.writing = 0;
}

uint32_t NLog_Sink_File_DroppedCount(void)
{
    return s_File.dropped;
}
