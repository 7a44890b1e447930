/* The controller's logger. A call site asks NLog_ShouldLog whether a level
 * and tag are wanted and then calls NLog_Write; the NLOG_* macros below do
 * both. The message is formatted once into an NLogEntry and handed down a
 * chain of sinks: the console "stdout", the RAM ring "ramring" of recent
 * lines, the log file "file" and the log session ring "wcom", in the order
 * they were added.
 *
 * Levels below NLOG_COMPILE_LEVEL are removed from the program when it is
 * built, so the effective level can never go below WRN.
 *
 * Single thread. NLog_Write formats into one shared buffer and is not
 * reentrant; the file sink ignores a log call made from inside itself. */
#pragma once

#include <stddef.h>
#include <stdint.h>

enum NLogLevel {
    NLOG_LEVEL_TRC = 0,
    NLOG_LEVEL_DBG,
    NLOG_LEVEL_INF,
    NLOG_LEVEL_WRN,
    NLOG_LEVEL_ERR,
    NLOG_LEVEL_FTL,
    NLOG_LEVEL_OFF
};

constexpr int NLOG_COMPILE_LEVEL = 3;

constexpr uint32_t NLOG_MESSAGE_SIZE = 1024;    /* message: at most 1023 characters */
constexpr uint32_t NLOG_LINE_SIZE = 1152;       /* a formatted line: at most 1151 */
constexpr int32_t NLOG_MAX_TAG_LEVELS = 32;

/* What every sink receives. An entry without a tag is a ready-made line in
 * message (a replay of stored lines); sinks print it as it is. */
typedef struct NLogEntry {
    uint64_t monotonic;          /* SystemMonotonicMS at the write */
    uint64_t wall;               /* SystemTimeMS at the write */
    int32_t level;               /* NLogLevel */
    const char *tag;             /* NULL: raw line */
    const char *source;          /* caller's source path, or NULL */
    uint16_t line;               /* caller's source line */
    const char *message;         /* NUL-terminated */
    uint16_t messageLength;
} NLogEntry;

typedef struct NLogSink NLogSink;
typedef void (*NLogSinkWrite)(NLogSink *sink, const NLogEntry *entry);
typedef void (*NLogSinkFlush)(NLogSink *sink);

struct NLogSink {
    const char *name;
    int32_t minLevel;            /* Write is called for entries at this level or above */
    NLogSinkWrite Write;
    NLogSinkFlush Flush;         /* NULL when the sink keeps nothing back */
    NLogSink *next;
};

/* The local sinks; the log session sink "wcom" is added by its own module. */
extern NLogSink g_NLog_Sink_Stdout;
extern NLogSink g_NLog_Sink_RamRing;
extern NLogSink g_NLog_Sink_File;

/* Logger */
int NLog_Initialize(void);                                  /* 0 first call, 1 already initialized */
void NLog_AddSink(NLogSink *sink);                          /* at the end; a sink already chained is left */
int NLog_ShouldLog(int32_t level, const char *tag);         /* 1 wanted, 0 not; overrides match by tag pointer */
void NLog_Write(int32_t level, const char *tag, const char *source, uint16_t line,
                const char *format, ...) __attribute__((format(printf, 5, 6)));
void NLog_FlushAll(void);
void NLog_Shutdown(void);                                   /* flushes, unchains every sink, clears the overrides */

void NLog_SetGlobalLevel(int32_t level);
int32_t NLog_GetGlobalLevel(void);
void NLog_SetTagLevel(const char *tag, int32_t level);      /* ignored once 32 overrides exist */
int NLog_GetCompileLevel(void);                             /* NLOG_COMPILE_LEVEL */

const char *NLog_LevelString(int32_t level);                /* "TRC" .. "OFF", else "???" */
int NLog_LevelFromString(const char *text, int32_t *level); /* 0 exact name matched, -1 otherwise */

/* "{YYYY-MM-DD hh:mm:ss.mmm}{LVL}{tag} message", plus " (source:line)" from
 * WRN up; cut to size. Its length, 0 without entry, buffer or size. */
int NLog_FormatLine(const NLogEntry *entry, char *buffer, size_t size);

/* Console sink: one line per entry, control characters escaped, "\r\n". */
void NLog_Sink_Stdout_Initialize(int32_t minLevel);
void NLog_Sink_Stdout_Write(NLogSink *sink, const NLogEntry *entry);

/* RAM ring: the most recent lines in 10240 bytes, oldest dropped first. */
void NLog_Sink_RamRing_Initialize(int32_t minLevel);
void NLog_Sink_RamRing_Write(NLogSink *sink, const NLogEntry *entry);
int32_t NLog_Sink_RamRing_Count(void);                      /* records held */
uint32_t NLog_Sink_RamRing_DroppedCount(void);              /* lines dropped since Initialize */
/* Replays the held lines from the oldest, as raw entries, into target's Write. */
void NLog_Sink_RamRing_Dump(NLogSink *target, int32_t minLevel);

/* Log file: "N_cur.log" in the working directory, rotated to "N_prev.log"
 * past 1048575 bytes; buffered, written every 30 s or at each error. */
void NLog_Sink_File_Initialize(int32_t minLevel);
void NLog_Sink_File_Write(NLogSink *sink, const NLogEntry *entry);
void NLog_Sink_File_Work(uint64_t now);                     /* each main-loop pass */
uint32_t NLog_Sink_File_DroppedCount(void);                 /* bytes lost since Initialize */

/* The call that puts the log file on the medium (fsync by default); tests
 * replace it to count syncs. */
extern int (*g_NLog_File_Sync)(int fd);

/* Call sites. A level below the compile level costs nothing; every write is
 * asked for through NLog_ShouldLog first. */
#define NLOG_AT(level, tag, format, ...)                                                    \
    do {                                                                                    \
        if ((level) >= NLOG_COMPILE_LEVEL && NLog_ShouldLog((level), (tag)))                \
            NLog_Write((level), (tag), __FILE__, __LINE__, format, ##__VA_ARGS__);          \
    } while (0)

#define NLOG_TRC(tag, format, ...) NLOG_AT(NLOG_LEVEL_TRC, tag, format, ##__VA_ARGS__)
#define NLOG_DBG(tag, format, ...) NLOG_AT(NLOG_LEVEL_DBG, tag, format, ##__VA_ARGS__)
#define NLOG_INF(tag, format, ...) NLOG_AT(NLOG_LEVEL_INF, tag, format, ##__VA_ARGS__)
#define NLOG_WRN(tag, format, ...) NLOG_AT(NLOG_LEVEL_WRN, tag, format, ##__VA_ARGS__)
#define NLOG_ERR(tag, format, ...) NLOG_AT(NLOG_LEVEL_ERR, tag, format, ##__VA_ARGS__)
#define NLOG_FTL(tag, format, ...) NLOG_AT(NLOG_LEVEL_FTL, tag, format, ##__VA_ARGS__)
