#include "Libs/NLog/NLog.h"

#include "Libs/NLog/NLogLine.h"
#include "Libs/SystemTime/SystemTime.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

typedef struct NLogTagLevel {
    const char *tag;
    int32_t level;
} NLogTagLevel;

static uint8_t s_Initialized;
static int32_t s_GlobalLevel;
static NLogTagLevel s_TagLevels[NLOG_MAX_TAG_LEVELS];
static int32_t s_TagLevelCount;
static NLogSink *s_Sinks;
static char s_Message[NLOG_MESSAGE_SIZE];

static const char *const s_LevelNames[] = {"TRC", "DBG", "INF", "WRN", "ERR", "FTL", "OFF"};
constexpr int32_t NLOG_LEVEL_NAME_COUNT = (int32_t)(sizeof(s_LevelNames) / sizeof(s_LevelNames[0]));

int NLog_Initialize(void)
{
    if (s_Initialized)
        return 1;
    s_Sinks = NULL;
    s_GlobalLevel = 0;
    s_TagLevelCount = 0;
    s_Initialized = 1;
    return 0;
}

void NLog_AddSink(NLogSink *sink)
{
    if (!sink)
        return;
    NLogSink **link = &s_Sinks;
    for (; *link; link = &(*link)->next) {
        if (*link == sink)
            return;
    }
    sink->next = NULL;
    *link = sink;
}

int NLog_ShouldLog(int32_t level, const char *tag)
{
    if (tag) {
        for (int32_t i = 0; i < s_TagLevelCount; i++) {
            if (s_TagLevels[i].tag == tag)
                return level >= s_TagLevels[i].level;
        }
    }
    return level >= s_GlobalLevel;
}

void NLog_Write(int32_t level, const char *tag, const char *source, uint16_t line, const char *format, ...)
{
    if (!s_Initialized)
        return;

    NLogEntry entry;
    entry.monotonic = SystemMonotonicMS(NULL);
    entry.wall = SystemTimeMS(NULL);
    entry.level = level;
    entry.tag = tag;
    entry.source = source;
    entry.line = line;

    int length = -1;
    if (format) {
        va_list args;
        va_start(args, format);
        length = vsnprintf(s_Message, sizeof(s_Message), format, args);
        va_end(args);
    }
    if (length < 0) {
        s_Message[0] = '\0';
        length = 0;
    } else if (length >= (int)sizeof(s_Message)) {
        length = (int)sizeof(s_Message) - 1;
    }
    entry.message = s_Message;
    entry.messageLength = (uint16_t)length;

    for (NLogSink *sink = s_Sinks; sink; sink = sink->next) {
        if (sink->Write && sink->minLevel <= level)
            sink->Write(sink, &entry);
    }
}

void NLog_FlushAll(void)
{
    for (NLogSink *sink = s_Sinks; sink; sink = sink->next) {
        if (sink->Flush)
            sink->Flush(sink);
    }
}

void NLog_Shutdown(void)
{
    NLog_FlushAll();
    NLogSink *sink = s_Sinks;
    while (sink) {
        NLogSink *next = sink->next;
        sink->next = NULL;
        sink = next;
    }
    s_Sinks = NULL;
    s_TagLevelCount = 0;
    s_Initialized = 0;
}

void NLog_SetGlobalLevel(int32_t level)
{
    s_GlobalLevel = level;
}

int32_t NLog_GetGlobalLevel(void)
{
    return s_GlobalLevel;
}

void NLog_SetTagLevel(const char *tag, int32_t level)
{
    if (!tag)
        return;
    for (int32_t i = 0; i < s_TagLevelCount; i++) {
        NLogTagLevel *item = &s_TagLevels[i];
        if (item->tag == tag || strcmp(item->tag, tag) == 0) {
            /* ShouldLog matches by pointer, so the caller's pointer must win */
            item->tag = tag;
            item->level = level;
            return;
        }
    }
    if (s_TagLevelCount >= NLOG_MAX_TAG_LEVELS)
        return;
    s_TagLevels[s_TagLevelCount].tag = tag;
    s_TagLevels[s_TagLevelCount].level = level;
    s_TagLevelCount++;
}

int NLog_GetCompileLevel(void)
{
    return NLOG_COMPILE_LEVEL;
}

const char *NLog_LevelString(int32_t level)
{
    if (level < 0 || level >= NLOG_LEVEL_NAME_COUNT)
        return "???";
    return s_LevelNames[level];
}

int NLog_LevelFromString(const char *text, int32_t *level)
{
    if (!text)
        return -1;
    for (int32_t i = 0; i < NLOG_LEVEL_NAME_COUNT; i++) {
        if (strcmp(text, s_LevelNames[i]) == 0) {
            if (level)
                *level = i;
            return 0;
        }
    }
    return -1;
}

/* snprintf's result clamped to what actually landed in the buffer. */
static int NLog_Clamp(int written, size_t room)
{
    if (written < 0)
        return -1;
    if ((size_t)written >= room)
        return (int)room - 1;
    return written;
}

int NLog_FormatLine(const NLogEntry *entry, char *buffer, size_t size)
{
    if (!entry || !buffer || size == 0)
        return 0;

    const char *level = NLog_LevelString(entry->level);
    const char *tag = entry->tag ? entry->tag : "-";
    const char *message = entry->message ? entry->message : "";

    time_t seconds = (time_t)(entry->wall / 1000ULL);
    struct tm tm;
    int length;
    if (gmtime_r(&seconds, &tm)) {
        length = snprintf(buffer, size, "{%04d-%02d-%02d %02d:%02d:%02d.%03u}{%s}{%s} %s",
                          tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                          tm.tm_sec, (unsigned)(entry->wall % 1000ULL), level, tag, message);
    } else {
        length = snprintf(buffer, size, "[%s][%s] %s", level, tag, message);
    }
    length = NLog_Clamp(length, size);
    if (length < 0) {
        buffer[0] = '\0';
        return 0;
    }

    if (entry->level >= NLOG_LEVEL_WRN && entry->source && size - (size_t)length >= 2) {
        int suffix = snprintf(buffer + length, size - (size_t)length, " (%s:%u)", entry->source,
                              (unsigned)entry->line);
        suffix = NLog_Clamp(suffix, size - (size_t)length);
        if (suffix > 0)
            length += suffix;
        else
            buffer[length] = '\0';
    }
    return length;
}

const char *NLog_EntryLine(const NLogEntry *entry, char *buffer, size_t size, size_t *length)
{
    if (!entry->tag) {
        *length = entry->message ? entry->messageLength : 0;
        return entry->message ? entry->message : "";
    }
    *length = (size_t)NLog_FormatLine(entry, buffer, size);
    return buffer;
}

size_t NLog_EscapeLine(const char *line, size_t length, char *out, size_t size)
{
    static const char hex[] = "0123456789abcdef";
    if (!out || size == 0)
        return 0;
    if (length >= 2 && line[length - 2] == '\r' && line[length - 1] == '\n')
        length -= 2;
    else if (length >= 1 && line[length - 1] == '\n')
        length -= 1;

    size_t n = 0;
    for (size_t i = 0; i < length; i++) {
        uint8_t c = (uint8_t)line[i];
        if (c >= 0x20 && c != 0x7F) {
            if (n + 1 >= size)
                break;
            out[n++] = (char)c;
        } else if (c == '\n') {
            if (n + 2 >= size)
                break;
            out[n++] = '\\';
            out[n++] = 'n';
        } else {
            if (n + 4 >= size)
                break;
            out[n++] = '\\';
            out[n++] = 'x';
            out[n++] = hex[c >> 4];
            out[n++] = hex[c & 0x0F];
        }
    }
    out[n] = '\0';
    return n;
}
