/* What the local sinks share about turning an entry into the bytes they keep
 * or print. Private to the logger. */
#pragma once

#include "Libs/NLog/NLog.h"

#include <stddef.h>

/* The entry's line: the formatted line in buffer, or the message itself of a
 * raw (tag-less) entry. Its length goes to *length. */
const char *NLog_EntryLine(const NLogEntry *entry, char *buffer, size_t size, size_t *length);

/* Copies a line for a terminal or a file: "\n" becomes "\\n", every other byte
 * below 0x20 and DEL becomes "\\xNN", so text from outside (a method name, a
 * source id) can never start a line of its own. A trailing "\n" or "\r\n" is
 * the line's end, not its text, and is left out; the sink writes its own.
 * Cut to size without splitting an escape; returns the length written. */
size_t NLog_EscapeLine(const char *line, size_t length, char *out, size_t size);
