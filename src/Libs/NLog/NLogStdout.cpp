/*
 * Prints each entry it is handed to standard output as one escaped line, after Initialize has
 * registered the sink with the logger.
 */
#include "Libs/NLog/NLog.h"

#include "Libs/NLog/NLogLine.h"

#include <stdio.h>

/* Every byte of a line may need four when escaped. */
static char s_StdoutLine[NLOG_LINE_SIZE];
static char s_StdoutEscaped[NLOG_LINE_SIZE * 4];

NLogSink g_NLog_Sink_Stdout = {"stdout", 0, NLog_Sink_Stdout_Write, NULL, NULL};

void NLog_Sink_Stdout_Initialize(int32_t minLevel)
{
    g_NLog_Sink_Stdout.minLevel = minLevel;
    NLog_AddSink(&g_NLog_Sink_Stdout);
}

void NLog_Sink_Stdout_Write(NLogSink *sink, const NLogEntry *entry)
{
    (void)sink;
    if (!entry)
        return;
    size_t length;
    const char *line = NLog_EntryLine(entry, s_StdoutLine, sizeof(s_StdoutLine), &length);
    NLog_EscapeLine(line, length, s_StdoutEscaped, sizeof(s_StdoutEscaped));
    fputs(s_StdoutEscaped, stdout);
    // Escaping left out the line's own ending, so it is written here; the carriage return brings a
    // raw terminal back to the first column.
    fputs("\r\n", stdout);
}
